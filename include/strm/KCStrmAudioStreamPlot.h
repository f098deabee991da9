#pragma once

#include <strm/KCStrmAudioStreamBase.h>
#include <strm/export.h>
#include <strm/snd/KCSndAudioStreamProxy.h>

#include <cstddef>
#include <memory>
#include <string>

// An audio recording read through an audio proxy, which the stream creates and shares with its
// copies and its audio channels. The stream itself reads nothing.
class STRM_EXPORT KCStrmAudioStreamPlot : public KCStrmAudioStreamBase {
public:
    // audioFile and name build the proxy, in this order; name is also the stream's name. An
    // exception of the proxy (a file that cannot be read) passes to the caller.
    KCStrmAudioStreamPlot(const std::wstring& audioFile, const std::wstring& name);
    KCStrmAudioStreamPlot(const KCStrmAudioStreamPlot& other);
    KCStrmAudioStreamPlot& operator=(const KCStrmAudioStreamPlot& other);
    ~KCStrmAudioStreamPlot() override;

    const std::shared_ptr<KCSndAudioStreamProxy> GetAudioStreamProxy() const;
    size_t GetNrOfAudioChannels() const;

protected:
    std::shared_ptr<KCSndAudioStreamProxy> m_spAudioStreamProxy;
};
