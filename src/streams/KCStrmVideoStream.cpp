/*
 * Describes a video as a stream without channels: its span is the sync offset plus a given length,
 * and its rate and frame count come from Init.
 */
#include <strm/KCStrmVideoStream.h>

KCStrmVideoStream::KCStrmVideoStream(const KCBaseUnit& unit, const std::wstring& name) : KCStrmStream(unit, name) {}

KCStrmVideoStream::KCStrmVideoStream(const KCStrmVideoStream& other) = default;
KCStrmVideoStream& KCStrmVideoStream::operator=(const KCStrmVideoStream& other) = default;
KCStrmVideoStream::~KCStrmVideoStream() = default;

void KCStrmVideoStream::Init(const long long& frameDuration, const long long& frameCount, const KCBaseTimeDiff& length)
{
    // A frame duration of 400000 gives a rate of 25.
    m_dSampleRate = 10000000.0 / static_cast<double>(frameDuration);
    m_nNrOfSamples = frameCount;
    m_tdDuration = length;
}

size_t KCStrmVideoStream::GetNrOfChannels() const { return 0; }

KCBaseTimeDiff KCStrmVideoStream::GetStart() const { return GetSyncOffset(); }

KCBaseTimeDiff KCStrmVideoStream::GetEnd() const { return GetStart() + m_tdDuration; }

Strm::EStreamType KCStrmVideoStream::GetType() const { return Strm::eStreamTypeVideo; }

// The base would look for a channel with data and find none; answering true keeps the video in the
// manager's GetStart and GetEnd.
bool KCStrmVideoStream::HasDataSource() const { return true; }

double KCStrmVideoStream::GetSampleRate() const { return m_dSampleRate; }

long long KCStrmVideoStream::GetNrOfSamples() const { return m_nNrOfSamples; }

std::shared_ptr<KCIStrmChannel> KCStrmVideoStream::GetChannel(std::int32_t /*index*/) const { return {}; }
