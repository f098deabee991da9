#pragma once

#include "platform/snd/PeakFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Snd {

// The blocks of every channel (extremes, their places, sums and sums of squares), straight from
// interleaved frames as they are read: one pass over the reader's buffer, on the values' own
// width, instead of splitting it into channels first. Nothing is reserved up front: the blocks
// grow with the frames actually appended, whatever a header claims.
class KCSndPeakBuilder {
public:
    // blockFrames: a power of two of at most PeakFile::kMaxBlockSize.
    KCSndPeakBuilder(std::uint32_t channels, std::uint32_t blockFrames, std::uint32_t bitsPerSample);

    void Append(const std::int32_t* interleaved, size_t frames);
    // 16-bit values in the host's byte order.
    void Append(const std::int16_t* interleaved, size_t frames);
    // The peaks of every frame appended; a last, partial block counts as one.
    KCSndPeaks Finish();

private:
    template <typename V>
    void AppendValues(const V* interleaved, size_t frames);
    template <typename V>
    void CloseBlock(const V* interleaved, std::uint32_t frames);

    std::uint32_t m_nChannels;
    std::uint32_t m_nBlockFrames;
    std::uint32_t m_nBits;
    std::uint64_t m_nFrames = 0;
    std::vector<std::int32_t> m_vecPending;  // frames of a block not yet whole, interleaved
    std::vector<KCSndChannelPeaks> m_vecChannels;
};

}  // namespace Snd
