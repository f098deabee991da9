#pragma once

#include "platform/base/ByteSource.h"
#include "platform/video/FrameIndex.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Video {

// The frame index of a video file kept in the cache folder, in the cache-file envelope (the video
// file's identity and a checksum over all): a payload of the frame count, the frame duration, the
// time base, the first frame's tick, the warning text, then every frame's time (doc/frame-index.md).
namespace FrameIndexFile {

constexpr std::string_view kMagic = "STRMFRMS";
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::string_view kExtension = "frames";

std::vector<std::uint8_t> EncodePayload(const KCFrameIndex& index);
// Nothing unless the bytes are one whole payload of a valid index.
std::optional<KCFrameIndex> DecodePayload(const std::vector<std::uint8_t>& payload);

// The index of the video in `source`: from the cache file when one verifies for this file as it is,
// else from the file's packets, then saved for the next process (kept in memory alone when it cannot
// be). Nothing with `error` set when the file cannot be read as a video.
std::optional<KCFrameIndex> Open(std::shared_ptr<const Base::KCBaseByteSource> source, const std::string& absolutePath,
                                 std::string& error);
// Open of the regular file at `file`; `error` names the file.
std::optional<KCFrameIndex> Open(const std::filesystem::path& file, std::string& error);

}  // namespace FrameIndexFile
}  // namespace Video
