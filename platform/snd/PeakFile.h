#pragma once

#include "platform/base/ByteSource.h"
#include "platform/base/MinMaxPyramid.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Snd {

// What a peak file says about the audio file it was built from; a peak file is used only when
// every field equals that of the audio file being opened.
struct KCSndPeakFileHeader {
    std::uint64_t m_nAudioFileSize = 0;
    std::int64_t m_nModifiedSeconds = 0;
    std::int64_t m_nModifiedNanoseconds = 0;
    std::uint64_t m_nFrames = 0;
    std::uint32_t m_nChannels = 0;
    std::uint32_t m_nBitsPerSample = 0;
    std::uint32_t m_nBlockSize = 0;  // frames per level-0 entry
    std::uint64_t m_nContentHash = 0;  // of the audio file's first and last bytes
    std::string m_strAudioPath;  // absolute

    bool operator==(const KCSndPeakFileHeader& other) const noexcept;
    bool operator!=(const KCSndPeakFileHeader& other) const noexcept { return !(*this == other); }
};

// The peak file of one audio file: the header, then for each audio channel the minimum and
// maximum of every block of frames, each value stored little-endian at the audio's byte depth,
// then a checksum of everything before it. Upper pyramid levels are rebuilt on load.
class KCSndPeakFile {
public:
    using Level = Base::KCBaseMinMaxPyramid<std::int32_t>::Level;
    static constexpr std::uint32_t kFormatVersion = 1;

    KCSndPeakFileHeader m_header;
    std::vector<Level> m_vecChannels;  // level-0 entries, one set per audio channel

    std::vector<std::uint8_t> Serialize() const;
    // Nothing when the bytes are not a complete, consistent peak file whose checksum verifies.
    static std::optional<KCSndPeakFile> Parse(const Base::KCBaseByteSource& source);

    // Writes `bytes` to a temporary file beside `target` (unique per process) and renames it over
    // `target`, so readers see either the old file or the whole new one. False on any failure.
    static bool Save(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes);

    // $STRM_PEAK_CACHE_DIR, else $XDG_CACHE_HOME/strm/peaks, else ~/.cache/strm/peaks; empty when
    // none is known. The folder is created if missing (failure is left to Save to notice).
    static std::filesystem::path GetCacheFolder();
    // The peak file of an audio file in `folder`, named after a hash of the absolute path.
    static std::filesystem::path GetPath(const std::filesystem::path& folder, const std::string& absoluteAudioPath);
    // Fingerprint of an audio file's first and last bytes, so that a file replaced by another of
    // the same size and modification time is noticed.
    static std::uint64_t HashContent(const Base::KCBaseByteSource& source);
};

}  // namespace Snd
