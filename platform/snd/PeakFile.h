#pragma once

#include "platform/base/ByteSource.h"
#include "platform/base/CacheFile.h"
#include "platform/base/MinMaxPyramid.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace Snd {

using KCSndPyramid = Base::KCBaseMinMaxPyramid<std::int32_t>;

// The shape of the audio the peaks describe; peaks serve only audio of the same shape.
struct KCSndPeakShape {
    std::uint64_t m_nFrames = 0;
    std::uint32_t m_nChannels = 0;
    std::uint32_t m_nBitsPerSample = 0;
    std::uint32_t m_nBlockSize = 0;  // frames per block, a power of two of at most kMaxBlockSize

    bool operator==(const KCSndPeakShape& other) const noexcept
    {
        return m_nFrames == other.m_nFrames && m_nChannels == other.m_nChannels &&
               m_nBitsPerSample == other.m_nBitsPerSample && m_nBlockSize == other.m_nBlockSize;
    }
    bool operator!=(const KCSndPeakShape& other) const noexcept { return !(*this == other); }
};

// The blocks of one audio channel: minimum, maximum, sum and sum of squares of every block, and
// where in its block a sample with the block's minimum and one with its maximum lie, so that a
// partial block holding that sample needs no read for that extreme.
struct KCSndChannelPeaks {
    KCSndPyramid::Level m_level;
    std::vector<std::uint8_t> m_vecMinAt;
    std::vector<std::uint8_t> m_vecMaxAt;
};

struct KCSndPeaks {
    KCSndPeakShape m_shape;
    std::vector<KCSndChannelPeaks> m_vecChannels;
};

// The peak file of one audio file, a sectioned cache file (the audio file's identity, and a
// checksum for the head and for each section): the head holds the shape; then each audio channel
// has two sections, its extremes at the audio's byte depth followed by their places in the block
// (one byte each), and its sums followed by its sums of squares (exact integers, each in the fewest
// bytes that hold any block of the shape), all little-endian. A reader opens the head alone and
// reads a channel's sections when it first needs them. Upper pyramid levels are rebuilt on load.
// Layout: doc/peak-file.md
namespace PeakFile {

constexpr std::string_view kMagic = "STRMPEAK";
constexpr std::uint32_t kFormatVersion = 4;
constexpr std::uint32_t kMaxBlockSize = 256;  // a place in the block fits one byte
constexpr std::string_view kExtension = "peak";

// The whole peak file, its sections written on up to `threads` threads.
std::vector<std::uint8_t> Serialize(const Base::KCBaseFileIdentity& identity, const KCSndPeaks& peaks,
                                    unsigned threads = 1);
// The same written to `target` as Base::CacheFile::Save does, without joining the sections first.
bool Save(const std::filesystem::path& target, const Base::KCBaseFileIdentity& identity, const KCSndPeaks& peaks,
          unsigned threads = 1);

// A peak file whose head verified and whose sections have the sizes its shape implies; the
// sections are read, verified and decoded when asked for.
class KCSndStoredPeaks {
public:
    static std::optional<KCSndStoredPeaks> Open(std::shared_ptr<const Base::KCBaseByteSource> source);
    // The peak file at `path`, as Base::CacheFile::KCSectionedFile opens it (trusted, closed between reads).
    static std::optional<KCSndStoredPeaks> Open(const std::filesystem::path& path);

    const Base::KCBaseFileIdentity& GetIdentity() const noexcept { return m_file.GetIdentity(); }
    const KCSndPeakShape& GetShape() const noexcept { return m_shape; }
    // The extremes of channel `c` and their places into `channel`; false when its section cannot
    // be read whole, does not verify, or holds a block no audio of the shape could have.
    bool ReadExtremes(std::uint32_t c, KCSndChannelPeaks& channel) const;
    // The sums and sums of squares of channel `c`, whose extremes are `extremes`; false likewise,
    // also for sums that those extremes rule out.
    bool ReadSums(std::uint32_t c, const KCSndPyramid::Level& extremes, std::vector<KCSndPyramid::BlockSum>& sums,
                  std::vector<KCSndPyramid::BlockSum>& squares) const;

private:
    static std::optional<KCSndStoredPeaks> FromFile(std::optional<Base::CacheFile::KCSectionedFile> file);
    KCSndStoredPeaks(Base::CacheFile::KCSectionedFile file, const KCSndPeakShape& shape)
        : m_file(std::move(file)), m_shape(shape)
    {
    }

    Base::CacheFile::KCSectionedFile m_file;
    KCSndPeakShape m_shape;
};

struct KCParsed {
    Base::KCBaseFileIdentity m_identity;
    KCSndPeaks m_peaks;
};
// Every section of the peak file at once, on up to `threads` threads: nothing unless the bytes
// are one whole, consistent peak file of this version whose checksums verify and whose every
// block is possible for audio of its shape.
std::optional<KCParsed> Parse(std::shared_ptr<const Base::KCBaseByteSource> source, unsigned threads = 1);

}  // namespace PeakFile
}  // namespace Snd
