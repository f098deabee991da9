// Video bytes through the frame index (libavformat over a buffer, packets only), and the same bytes
// as a frame-index cache payload: an index that is built must be ordered, answer each frame's own
// time with that frame, and come back unchanged from its payload; a payload that decodes must too.
#include "platform/base/ByteSource.h"
#include "platform/video/FrameIndex.h"
#include "platform/video/FrameIndexFile.h"
#include "platform/video/MediaFile.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void Check(const Video::KCFrameIndex& index)
{
    const std::vector<std::int64_t>& times = index.GetTimes();
    if (times.empty() || times.front() != 0 || !std::is_sorted(times.begin(), times.end()))
        __builtin_trap();
    if (!(index.GetFrameDuration() >= 1.0) || index.GetLength() < times.back())
        __builtin_trap();
    std::int64_t dropped = 0;
    for (std::int64_t i = 0; i < index.GetNrOfFrames(); ++i) {
        const std::int64_t at = index.GetFrameAt(index.GetTime(i));
        // The frame shown at a frame's time is that frame, or a later one of the same time.
        if (at < i || at >= index.GetNrOfFrames() || index.GetTime(at) != index.GetTime(i))
            __builtin_trap();
        const std::int64_t gap = index.GetGapFrames(i);
        if (gap < 0)
            __builtin_trap();
        dropped = gap > INT64_MAX - dropped ? INT64_MAX : dropped + gap;
    }
    if (dropped != index.GetNrOfDroppedFrames() || index.GetFrameAt(-1) != -1 ||
        index.GetFrameAt(index.GetLength()) != index.GetNrOfFrames())
        __builtin_trap();
    const auto back = Video::FrameIndexFile::DecodePayload(Video::FrameIndexFile::EncodePayload(index));
    if (!back || back->GetTimes() != times || back->GetFrameDuration() != index.GetFrameDuration() ||
        back->GetFirstTick() != index.GetFirstTick() || back->GetWarning() != index.GetWarning())
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (const auto payload = Video::FrameIndexFile::DecodePayload(bytes))
        Check(*payload);
    std::string error;
    const auto media = Video::KCMediaFile::Open(Base::KCBaseByteSource::FromBuffer(bytes), error);
    if (!media) {
        if (error.empty())
            __builtin_trap();  // a refusal says why
        return 0;
    }
    if (const auto index = Video::KCFrameIndex::Build(*media, error))
        Check(*index);
    else if (error.empty())
        __builtin_trap();
    return 0;
}
