/*
 * Ties an audio stream to a proxy for its sound file, which is created at construction and answers
 * the channel count.
 */
#include <strm/KCStrmAudioStreamPlot.h>

KCStrmAudioStreamPlot::KCStrmAudioStreamPlot(const std::wstring& audioFile, const std::wstring& name)
    : KCStrmAudioStreamBase(name), m_spAudioStreamProxy(std::make_shared<KCSndAudioStreamProxy>(audioFile, name))
{
}

// Copies share the same proxy, so a change made through one is seen by the others.
KCStrmAudioStreamPlot::KCStrmAudioStreamPlot(const KCStrmAudioStreamPlot& other) = default;
KCStrmAudioStreamPlot& KCStrmAudioStreamPlot::operator=(const KCStrmAudioStreamPlot& other) = default;
KCStrmAudioStreamPlot::~KCStrmAudioStreamPlot() = default;

const std::shared_ptr<KCSndAudioStreamProxy> KCStrmAudioStreamPlot::GetAudioStreamProxy() const
{
    return m_spAudioStreamProxy;
}

size_t KCStrmAudioStreamPlot::GetNrOfAudioChannels() const
{
    const std::shared_ptr<KCSndAudioStreamProxy> proxy = m_spAudioStreamProxy;
    return proxy->GetNrOfChannels();
}
