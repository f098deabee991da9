/*
 * Describes a video stream by rate, frame count and duration, which come either from Init or from
 * the frame index that OpenMedia reads. With an index loaded, it converts between frame numbers
 * and times on the stream's axis, applying sync offset and stretch. Without one, the frame queries
 * give neutral answers.
 */
#include <strm/KCStrmVideoStream.h>

#include "platform/video/FrameIndex.h"
#include "platform/video/FrameIndexFile.h"

#include <optional>
#include <utility>

KCStrmVideoStream::KCStrmVideoStream(const KCBaseUnit& unit, const std::wstring& name) : KCStrmStream(unit, name) {}

KCStrmVideoStream::KCStrmVideoStream(const KCStrmVideoStream& other) = default;
KCStrmVideoStream& KCStrmVideoStream::operator=(const KCStrmVideoStream& other) = default;
KCStrmVideoStream::~KCStrmVideoStream() = default;

void KCStrmVideoStream::Init(const long long& frameDuration, const long long& frameCount, const KCBaseTimeDiff& length)
{
    // A frame duration of 400000 gives a rate of 25; the duration must not be 0.
    m_dSampleRate = 10000000.0 / static_cast<double>(frameDuration);
    m_nNrOfSamples = frameCount;
    m_tdDuration = length;
}

size_t KCStrmVideoStream::GetNrOfChannels() const { return 0; }

KCBaseTimeDiff KCStrmVideoStream::GetStart() const { return GetSyncOffset(); }

KCBaseTimeDiff KCStrmVideoStream::GetEnd() const { return GetStart() + m_tdDuration; }

Strm::EStreamType KCStrmVideoStream::GetType() const { return Strm::eStreamTypeVideo; }

bool KCStrmVideoStream::HasDataSource() const { return true; }

double KCStrmVideoStream::GetSampleRate() const { return m_dSampleRate; }

long long KCStrmVideoStream::GetNrOfSamples() const { return m_nNrOfSamples; }

std::shared_ptr<KCIStrmChannel> KCStrmVideoStream::GetChannel(std::int32_t /*index*/) const { return {}; }

// A failed open changes only the error text, so media opened earlier stays in use. A successful
// one replaces the figures set by Init.
bool KCStrmVideoStream::OpenMedia(const std::filesystem::path& file)
{
    std::string error;
    std::optional<Video::KCFrameIndex> index = Video::FrameIndexFile::Open(file, error);
    if (!index) {
        m_strMediaError = error;
        return false;
    }
    m_strMediaError.clear();
    m_dSampleRate = index->GetFrameRate();
    m_nNrOfSamples = index->GetNrOfFrames();
    m_tdDuration = KCBaseTimeDiff(index->GetLength());
    // The index is moved from here, so rate, count and length have to be read before this step.
    m_spFrameIndex = std::make_shared<const Video::KCFrameIndex>(std::move(*index));
    m_pathMedia = file;
    return true;
}

bool KCStrmVideoStream::HasMedia() const { return m_spFrameIndex != nullptr; }

const std::filesystem::path& KCStrmVideoStream::GetMediaFile() const { return m_pathMedia; }

const std::string& KCStrmVideoStream::GetMediaError() const { return m_strMediaError; }

const std::string& KCStrmVideoStream::GetMediaWarning() const
{
    // The method returns a reference, so the empty answer needs a string that outlives the call.
    static const std::string s_strNone;
    return m_spFrameIndex ? m_spFrameIndex->GetWarning() : s_strNone;
}

KCBaseTimeDiff KCStrmVideoStream::GetFrameTime(long long index) const
{
    if (!m_spFrameIndex || index < 0 || index >= m_spFrameIndex->GetNrOfFrames())
        return {};
    KCBaseTimeDiff time(m_spFrameIndex->GetTime(index));
    const double stretch = GetSyncStretch();
    if (stretch != 1.0)  // scaling by 1 changes nothing below 2^53 µs and would round above
        time /= stretch;
    return time + GetSyncOffset();
}

// Returns -1 without media; otherwise undoes offset and stretch and asks the index.
long long KCStrmVideoStream::GetFrameAt(const KCBaseTimeDiff& time) const
{
    if (!m_spFrameIndex)
        return -1;
    KCBaseTimeDiff relative = time - GetSyncOffset();
    const double stretch = GetSyncStretch();
    if (stretch != 1.0)
        relative *= stretch;
    long long frame = m_spFrameIndex->GetFrameAt(relative.GetTimeDiff());
    // The axis times are rounded to the microsecond both ways: the frame answered is the one whose
    // own axis time is at or before `time` and whose successor's is after it.
    const long long count = m_spFrameIndex->GetNrOfFrames();
    if (frame >= 0 && frame < count) {
        // With stretch 3, a frame at 40000 µs has the axis time 13333 µs, which scales back to
        // 39999 and finds the frame before; this test moves on to the right one. One step either
        // way makes up for the rounding.
        if (frame + 1 < count && GetFrameTime(frame + 1) <= time)
            ++frame;
        else if (frame > 0 && GetFrameTime(frame) > time)
            --frame;
    }
    return frame;
}

// Here and in the two counts below, 0 can also mean that no media is open; HasMedia tells the
// cases apart.
long long KCStrmVideoStream::GetNrOfMissingFramesBefore(long long index) const
{
    return m_spFrameIndex ? m_spFrameIndex->GetGapFrames(index) : 0;
}

long long KCStrmVideoStream::GetNrOfDroppedFrames() const
{
    return m_spFrameIndex ? m_spFrameIndex->GetNrOfDroppedFrames() : 0;
}

long long KCStrmVideoStream::GetNrOfDropGaps() const { return m_spFrameIndex ? m_spFrameIndex->GetNrOfGaps() : 0; }
