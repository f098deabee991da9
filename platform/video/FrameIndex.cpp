/*
 * Turns the packet times of a video stream into a sorted list of frame times in microseconds from
 * the first frame, then answers which frame shows at a time and where frames are missing. Build
 * reads the packets without decoding them, takes the median step as the frame duration, converts
 * the ticks with ToMicroseconds and hands the result to FromTimes. FromTimes checks the times and
 * fills the index with its length and gap totals. The lookups rely on what it checked: at least
 * one time, the first 0, none descending. Build leaves the media's read position where reading
 * stopped, so a later reader must seek first.
 */
#include "platform/video/FrameIndex.h"

#include "platform/video/MediaFile.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace Video {
namespace {

// __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef __int128 KCInt128;

constexpr std::int64_t kMaxMicroseconds = std::numeric_limits<std::int64_t>::max();

// A non-negative double as a count, saturating at the int64 range.
std::int64_t SaturatingRound(double value) noexcept
{
    // Written as a negated comparison so that NaN also gives 0.
    if (!(value > 0.0))
        return 0;
    // The limit lies just below 2^63 (about 9.223e18), beyond which llround has no defined result.
    if (value >= 9.2e18)
        return kMaxMicroseconds;
    return std::llround(value);
}

}  // namespace

std::optional<std::int64_t> KCFrameIndex::ToMicroseconds(std::int64_t tick) const noexcept
{
    // Exact in 128 bits: a tick difference below 2^64 times a numerator below 2^31 times 10^6 < 2^115.
    const KCInt128 steps = static_cast<KCInt128>(tick) - m_nFirstTick;
    // The magnitude is rounded and the sign put back afterwards, so halves round away from zero on
    // both sides of the first tick. With time base 1001/30000, one step gives (1001000000 + 15000)
    // / 30000 = 33367, and one step back gives -33367.
    const KCInt128 scaled = (steps < 0 ? -steps : steps) * m_timeBase.m_nNumerator * 1000000;
    const KCInt128 rounded = (scaled + m_timeBase.m_nDenominator / 2) / m_timeBase.m_nDenominator;
    if (rounded > kMaxMicroseconds)
        return std::nullopt;
    return steps < 0 ? -static_cast<std::int64_t>(rounded) : static_cast<std::int64_t>(rounded);
}

std::optional<KCFrameIndex> KCFrameIndex::Build(const KCMediaFile& media, std::string& error)
{
    std::string warning;
    const AVStream& stream = *media.GetVideoStream();
    const KCTimeBase timeBase{stream.time_base.num, stream.time_base.den};
    if (timeBase.m_nNumerator <= 0 || timeBase.m_nDenominator <= 0) {
        error = "the video's time base " + std::to_string(timeBase.m_nNumerator) + "/" +
                std::to_string(timeBase.m_nDenominator) + " is not a positive fraction of a second";
        return std::nullopt;
    }
    const KCPacket packet = NewPacket();
    if (!packet) {
        error = "not enough memory to read the file";
        return std::nullopt;
    }
    std::vector<std::int64_t> ticks;
    std::int64_t withoutTime = 0;
    std::int64_t damaged = 0;
    std::int64_t packets = 0;  // of the video stream, those that hold no frame included
    std::int64_t lastDuration = 0;
    int code = 0;
    while ((code = av_read_frame(media.GetContext(), packet.get())) >= 0) {
        // Counted before the filters below, so that empty or discarded packets do not make the
        // file look shorter than its container announces.
        packets += packet->stream_index == media.GetVideoStreamIndex() ? 1 : 0;
        // An empty packet holds no picture (some containers mark a frame that was not recorded so).
        if (packet->stream_index == media.GetVideoStreamIndex() && packet->size > 0 &&
            (packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
            // The decoding time stands in where a packet has no presentation time.
            const std::int64_t tick = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (tick == AV_NOPTS_VALUE)
                ++withoutTime;
            else
                ticks.push_back(tick);
            if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0)
                ++damaged;
            if (packet->duration > 0)
                lastDuration = packet->duration;
        }
        // Each packet read holds a reference, whichever stream it belongs to; without this release
        // its buffer would leak.
        av_packet_unref(packet.get());
    }
    // A read error keeps the ticks gathered so far; it is fatal only when there are none, and the
    // warning then joins the error text.
    if (code != AVERROR_EOF)
        warning = "the file is damaged after " + std::to_string(ticks.size()) + " frames (" + ErrorText(code) +
                  "): only those are indexed";
    // A container that announces more frames than its packets hold may be cut short (some also count
    // frames that were never recorded, so only with a damaged packet is that said to be a cut).
    const bool bFewer = stream.nb_frames > packets;
    if (ticks.empty()) {
        error = withoutTime > 0 ? "the video's packets carry no presentation times" : "the video holds no frames";
        if (bFewer)
            error += " (its container announces " + std::to_string(stream.nb_frames) + ": the file is cut)";
        if (!warning.empty())
            error += "; " + warning;
        return std::nullopt;
    }
    const auto note = [&warning](const std::string& text) { warning += (warning.empty() ? "" : "; ") + text; };
    if (withoutTime > 0)
        note(std::to_string(withoutTime) + " packet" + (withoutTime == 1 ? "" : "s") +
             " without a presentation time left out");
    if (damaged > 0)
        note(damaged == 1 ? "1 frame has an incomplete packet"
                          : std::to_string(damaged) + " frames have incomplete packets");
    // nb_frames is 0 when the container gives no count, which leaves bFewer false. bCut also
    // suppresses the duration check further down, so a cut is reported once.
    const bool bCut = bFewer && damaged > 0;
    if (bCut)
        note("the container announces " + std::to_string(stream.nb_frames) + " frames, the file holds " +
             std::to_string(ticks.size()) + " (it may be cut)");
    // Packets arrive in decoding order, which differs from presentation order where frames refer
    // to later ones: times 0, 3, 1, 2 become 0, 1, 2, 3.
    std::sort(ticks.begin(), ticks.end());

    // The median step in ticks (differences of sorted values, taken unsigned so none overflows).
    std::uint64_t durationTicks = 0;
    if (ticks.size() > 1) {
        std::vector<std::uint64_t> steps(ticks.size() - 1);
        for (size_t i = 1; i < ticks.size(); ++i)
            steps[i - 1] = static_cast<std::uint64_t>(ticks[i]) - static_cast<std::uint64_t>(ticks[i - 1]);
        // Only the middle element is needed, so a full sort is spared. Ticks 0, 1001, 2002, 5005
        // give steps 1001, 1001, 3003 and the median 1001, which the gap does not disturb.
        std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
        durationTicks = steps[steps.size() / 2];
        if (durationTicks == 0) {
            error = "most of the video's frames share their presentation time with another (its time base " +
                    std::to_string(timeBase.m_nNumerator) + "/" + std::to_string(timeBase.m_nDenominator) +
                    " s is too coarse for its frames)";
            return std::nullopt;
        }
    } else {
        // A single frame has no step to measure, so the last positive packet duration serves, or 0
        // when there was none.
        durationTicks = static_cast<std::uint64_t>(lastDuration);
    }
    double duration = static_cast<double>(durationTicks) * timeBase.m_nNumerator * 1e6 / timeBase.m_nDenominator;
    // Reached only for a single frame, as a zero median has already returned. A rate of 25/1 gives
    // 40000; with no rate either, the duration stays 0 and FromTimes refuses it.
    if (durationTicks == 0 && stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0)
        duration = 1e6 * stream.avg_frame_rate.den / stream.avg_frame_rate.num;

    // A scratch index holding just what ToMicroseconds reads; the one returned is built by
    // FromTimes.
    KCFrameIndex index;
    index.m_timeBase = timeBase;
    index.m_nFirstTick = ticks.front();
    std::vector<std::int64_t> times(ticks.size());
    for (size_t i = 0; i < ticks.size(); ++i) {
        const std::optional<std::int64_t> time = index.ToMicroseconds(ticks[i]);
        if (!time) {
            error = "the video's frame times span more than the range of microseconds (its time base is " +
                    std::to_string(timeBase.m_nNumerator) + "/" + std::to_string(timeBase.m_nDenominator) + " s)";
            return std::nullopt;
        }
        times[i] = *time;
    }
    // A file of this video alone whose container says it lasts longer than its frames may be cut too.
    const AVFormatContext& context = *media.GetContext();
    const double end = static_cast<double>(times.back()) + duration;
    // The container's duration is in microseconds too. With frames of 40000 ending at 1000000, the
    // note appears above 1060000. Other streams could outlast the video, hence the single-stream
    // condition.
    if (!bCut && context.nb_streams == 1 && context.duration != AV_NOPTS_VALUE &&
        static_cast<double>(context.duration) > end + 1.5 * duration) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "the container says the video lasts %.3f s, its frames end at %.3f s (it may be cut)",
                      static_cast<double>(context.duration) * 1e-6, end * 1e-6);
        note(text);
    }
    return FromTimes(std::move(times), duration, timeBase, ticks.front(), std::move(warning), error);
}

std::optional<KCFrameIndex> KCFrameIndex::FromTimes(std::vector<std::int64_t> times, double frameDuration,
                                                    const KCTimeBase& timeBase, std::int64_t firstTick,
                                                    std::string warning, std::string& error)
{
    // Equal neighbouring times pass.
    if (times.empty() || times.front() != 0 || !std::is_sorted(times.begin(), times.end())) {
        error = times.empty() ? "the video holds no frames" : "the frame times are not in presentation order from 0";
        return std::nullopt;
    }
    // The negated comparison also catches NaN. GetGapFrames divides by this duration.
    if (!(frameDuration >= 1.0) || !std::isfinite(frameDuration)) {
        error = std::isfinite(frameDuration) && frameDuration > 0.0
                    ? "the video's frames are less than a microsecond apart"
                    : "the video's frame duration is not known (a single frame without a duration)";
        return std::nullopt;
    }
    if (timeBase.m_nNumerator <= 0 || timeBase.m_nDenominator <= 0) {
        error = "the video's time base is not a positive fraction of a second";
        return std::nullopt;
    }
    KCFrameIndex index;
    index.m_vecTimes = std::move(times);
    index.m_dFrameDuration = frameDuration;
    index.m_timeBase = timeBase;
    index.m_nFirstTick = firstTick;
    index.m_strWarning = std::move(warning);
    const std::int64_t last = index.m_vecTimes.back();
    const std::int64_t step = SaturatingRound(frameDuration);
    // Compared before adding, so the sum cannot overflow. Frames at 0 and 40000 lasting 40000 each
    // give a length of 80000.
    index.m_nLength = last > kMaxMicroseconds - step ? kMaxMicroseconds : last + step;
    // Runs after the times and duration are set, since GetGapFrames reads both.
    for (std::int64_t i = 1; i < index.GetNrOfFrames(); ++i) {
        if (const std::int64_t missing = index.GetGapFrames(i); missing > 0) {
            ++index.m_nGaps;
            index.m_nDroppedFrames = missing > kMaxMicroseconds - index.m_nDroppedFrames
                                         ? kMaxMicroseconds
                                         : index.m_nDroppedFrames + missing;
        }
    }
    return index;
}

// Gives -1 before the start and the number of frames from the end on. With times 0, 40000, 80000
// and length 120000, time 40000 gives 1, 119999 gives 2 and 120000 gives 3.
std::int64_t KCFrameIndex::GetFrameAt(std::int64_t time) const noexcept
{
    if (time < 0)
        return -1;
    // (A length that saturated at the last frame's time still shows that frame there.)
    if (time >= m_nLength && m_nLength > m_vecTimes.back())
        return GetNrOfFrames();
    // The last frame starting at or before the time: within a gap the earlier frame stays, and of
    // frames sharing a time the last wins. The first time being 0 keeps the result from going
    // below 0.
    return static_cast<std::int64_t>(std::upper_bound(m_vecTimes.begin(), m_vecTimes.end(), time) -
                                     m_vecTimes.begin()) -
           1;
}

std::int64_t KCFrameIndex::GetGapFrames(std::int64_t i) const noexcept
{
    if (i <= 0 || i >= GetNrOfFrames())
        return 0;
    const double steps = static_cast<double>(GetTime(i) - GetTime(i - 1)) / m_dFrameDuration;
    // A step up to one and a half durations counts as jitter. With a duration of 40000, a step of
    // 120000 is 3 durations, so 2 frames are missing; one of 60000 is exactly 1.5 and counts none.
    return steps > 1.5 ? std::max<std::int64_t>(1, SaturatingRound(steps) - 1) : 0;
}

}  // namespace Video
