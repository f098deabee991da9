#pragma once

#include "platform/snd/PeakFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Snd {

// One block of one channel, as the builder's kernels give it.
struct KCSndBlockPeaks {
    std::int32_t m_nMin;
    std::int32_t m_nMax;
    std::uint32_t m_nMinAt;  // frame in the block of the first sample with the minimum
    std::uint32_t m_nMaxAt;
    KCSndPyramid::BlockSum m_sum;
    KCSndPyramid::BlockSum m_squares;
};

// The kernels behind the builder's 16-bit lanes, each for whole blocks of interleaved 16-bit
// values whose channel count divides 16: `out` receives blocks × channels entries, block by block.
namespace PeakKernels {
void Baseline16(const std::int16_t* in, std::uint32_t channels, std::uint32_t blockFrames, size_t blocks,
                KCSndBlockPeaks* out);
// Only where Base::HasAvx2().
void Avx2x16(const std::int16_t* in, std::uint32_t channels, std::uint32_t blockFrames, size_t blocks,
             KCSndBlockPeaks* out);
}  // namespace PeakKernels

// The blocks of every channel (extremes, their places, sums and sums of squares), straight from
// interleaved frames as they are read: one pass over the reader's buffer, on the values' own
// width, instead of splitting it into channels first. Nothing is reserved up front: the blocks
// grow with the frames actually appended, whatever a header claims.
class KCSndPeakBuilder {
public:
    // Blocks go into peaks of the builder's own. blockFrames: a power of two of at most
    // PeakFile::kMaxBlockSize.
    KCSndPeakBuilder(std::uint32_t channels, std::uint32_t blockFrames, std::uint32_t bitsPerSample);
    // Blocks go into `target` from block `firstBlock` on, where SizePeaks made room for them, so
    // that builders of consecutive parts of one file fill one set of blocks at once.
    KCSndPeakBuilder(std::uint32_t channels, std::uint32_t blockFrames, std::uint32_t bitsPerSample, KCSndPeaks& target,
                     size_t firstBlock);
    KCSndPeakBuilder(const KCSndPeakBuilder&) = delete;
    KCSndPeakBuilder& operator=(const KCSndPeakBuilder&) = delete;

    // Values of at most the builder's bits per sample.
    void Append(const std::int32_t* interleaved, size_t frames);
    // 16-bit values in the host's byte order.
    void Append(const std::int16_t* interleaved, size_t frames);
    // The peaks of every frame appended; a last, partial block counts as one. Building into a
    // target, only their shape: the blocks are in the target.
    KCSndPeaks Finish();

private:
    template <typename V>
    void AppendValues(const V* interleaved, size_t frames);
    template <typename V>
    void CloseBlock(const V* interleaved, std::uint32_t frames);
    // The first of `blocks` new blocks, made room for.
    size_t Room(size_t blocks);

    std::uint32_t m_nChannels;
    std::uint32_t m_nBlockFrames;
    std::uint32_t m_nBits;
    std::uint64_t m_nFrames = 0;
    std::vector<std::int32_t> m_vecPending;    // frames of a block not yet whole, interleaved
    std::vector<KCSndBlockPeaks> m_vecBlocks;  // whole blocks of one append, channel by channel
    std::vector<std::int16_t> m_vecNarrow;     // values of up to 16 bits, on their way to the 16-bit lanes
    KCSndPeaks m_own;
    KCSndPeaks* m_pTarget;
    size_t m_nNextBlock = 0;
};

// Appends to `builder` the frames that `read(start, count, interleaved)` delivers from `from` up
// to `to`, `chunkFrames` at a time: reading (decoding) goes on in the calling thread while another
// thread summarises the chunk read before, so that the two overlap. `progress(frames)` is called
// on the calling thread after each chunk. Returns the frame where reading stopped: `to` when every
// frame was delivered. Exceptions of the summarising thread reach the caller. V: std::int32_t, or
// std::int16_t for values of 16 bits.
template <typename V>
std::int64_t AppendOverlapped(KCSndPeakBuilder& builder, std::uint32_t channels, std::int64_t from, std::int64_t to,
                              std::int64_t chunkFrames,
                              const std::function<std::int64_t(std::int64_t, std::int64_t, V*)>& read,
                              const std::function<void(std::int64_t)>& progress);

// The peaks of consecutive parts of one recording, every part but the last of whole blocks, as
// one.
KCSndPeaks JoinPeaks(std::vector<KCSndPeaks> parts);

// Sizes every channel of `peaks` to `blocks` blocks, on up to `threads` threads.
void SizePeaks(KCSndPeaks& peaks, std::uint32_t channels, size_t blocks, unsigned threads = 1);

}  // namespace Snd
