#pragma once

#include "platform/base/ByteSource.h"
#include "platform/base/CacheFile.h"
#include "platform/base/MinMaxPyramid.h"

#include <cstdint>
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

// The peak file of one audio file, inside the cache-file envelope (the audio file's identity and
// a checksum): the shape, then per audio channel its extremes at the audio's byte depth, their
// places in the block (one byte each), the sums and the sums of squares (exact integers, each in
// the fewest bytes that hold any block of the shape), all little-endian. Upper pyramid levels are
// rebuilt on load.
namespace PeakFile {

constexpr std::string_view kMagic = "STRMPEAK";
constexpr std::uint32_t kFormatVersion = 2;
constexpr std::uint32_t kMaxBlockSize = 256;  // a place in the block fits one byte
constexpr std::string_view kExtension = "peak";

// The bytes of the payload of peaks of `shape`.
size_t PayloadSize(const KCSndPeakShape& shape);
// The whole peak file. `payload` may bring the buffer for the payload, already allocated (its
// contents do not matter); the payload is written on up to `threads` threads.
std::vector<std::uint8_t> Serialize(const Base::KCBaseFileIdentity& identity, const KCSndPeaks& peaks,
                                    std::vector<std::uint8_t> payload = {}, unsigned threads = 1);

struct KCParsed {
    Base::KCBaseFileIdentity m_identity;
    KCSndPeaks m_peaks;
};
// Nothing unless the bytes are one whole, consistent peak file of this version whose checksum
// verifies and whose every block is possible for audio of its shape.
// Decoded on up to `threads` threads.
std::optional<KCParsed> Parse(const Base::KCBaseByteSource& source, unsigned threads = 1);

}  // namespace PeakFile
}  // namespace Snd
