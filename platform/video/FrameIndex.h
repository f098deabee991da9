#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Video {

class KCMediaFile;

// A rational time base of a video stream: one tick lasts m_nNumerator / m_nDenominator seconds.
struct KCTimeBase {
    std::int32_t m_nNumerator = 0;
    std::int32_t m_nDenominator = 0;
};

// Every frame of a video in presentation order: its presentation time in microseconds from the
// first frame, as the container's packets give it (no frame is decoded), so that a variable frame
// rate and frames that were never recorded are seen as they are. The frame duration is the median
// of the steps between frames; a step above 1.5 durations is a gap where frames are missing.
class KCFrameIndex {
public:
    // The index of the media's video stream, from one pass over its packets; nothing with `error` set
    // when the packets give no frames or no usable times. A file that ends in the middle of its packets
    // gives the frames before the fault, and GetWarning says so.
    static std::optional<KCFrameIndex> Build(const KCMediaFile& media, std::string& error);
    // An index of these times (µs, non-decreasing, the first 0, at least one) and this frame duration
    // (µs, at least 1) in a stream of this time base whose first frame lies at `firstTick`, with what
    // was left out of it (`warning`); nothing with `error` set when they are not such.
    static std::optional<KCFrameIndex> FromTimes(std::vector<std::int64_t> times, double frameDuration,
                                                 const KCTimeBase& timeBase, std::int64_t firstTick,
                                                 std::string warning, std::string& error);

    std::int64_t GetNrOfFrames() const noexcept { return static_cast<std::int64_t>(m_vecTimes.size()); }
    const std::vector<std::int64_t>& GetTimes() const noexcept { return m_vecTimes; }
    // µs of frame `i` (0 ≤ i < GetNrOfFrames()) from the first frame.
    std::int64_t GetTime(std::int64_t i) const noexcept { return m_vecTimes[static_cast<size_t>(i)]; }
    // The frame shown at `time` (µs from the first frame): the last one whose time is at or before it;
    // −1 before the first frame, GetNrOfFrames() from the end of the last frame on.
    std::int64_t GetFrameAt(std::int64_t time) const noexcept;
    // Frame durations missing just before frame `i`: 0 unless its step exceeds 1.5 durations, then
    // the step in durations, rounded, less the one it takes.
    std::int64_t GetGapFrames(std::int64_t i) const noexcept;

    double GetFrameDuration() const noexcept { return m_dFrameDuration; }  // µs
    double GetFrameRate() const noexcept { return 1e6 / m_dFrameDuration; }
    // From the first frame to the end of the last: its time plus one frame duration, in µs.
    std::int64_t GetLength() const noexcept { return m_nLength; }
    std::int64_t GetNrOfDroppedFrames() const noexcept { return m_nDroppedFrames; }
    std::int64_t GetNrOfGaps() const noexcept { return m_nGaps; }
    // What the file's packets held that is not in the index (a damaged end, packets without a time).
    const std::string& GetWarning() const noexcept { return m_strWarning; }

    const KCTimeBase& GetTimeBase() const noexcept { return m_timeBase; }
    std::int64_t GetFirstTick() const noexcept { return m_nFirstTick; }
    // µs from the first frame of a presentation time in ticks of the time base; nothing beyond the µs range.
    std::optional<std::int64_t> ToMicroseconds(std::int64_t tick) const noexcept;

private:
    KCFrameIndex() = default;

    std::vector<std::int64_t> m_vecTimes;
    KCTimeBase m_timeBase;
    std::int64_t m_nFirstTick = 0;
    double m_dFrameDuration = 0.0;
    std::int64_t m_nLength = 0;
    std::int64_t m_nDroppedFrames = 0;
    std::int64_t m_nGaps = 0;
    std::string m_strWarning;
};

}  // namespace Video
