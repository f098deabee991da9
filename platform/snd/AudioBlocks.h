#pragma once

#include "platform/base/MinMaxPyramid.h"
#include "platform/index/BlockCache.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Snd {

// The samples of an audio file in blocks of the engine's block cache, one block a channel: what a
// screen asks again (the edges of its columns, tooltips) is served without reading or decoding.
// Frames are read in units of `unitFrames` (a span of a compressed codec, sought and decoded in one
// piece at a start of its own); the frames last read serve the next blocks asked for within them,
// and a block read is cached for every channel. Only the blocks asked for are cached: a span's
// other blocks would crowd out a screen's edges.
class KCSndAudioBlocks {
public:
    static constexpr std::int64_t kBlockFrames = 128;
    // Fills `interleaved` with up to `count` frames from frame `start`; returns the frames loaded.
    using Loader = std::function<std::int64_t(std::int64_t start, std::int64_t count, std::int32_t* interleaved)>;

    KCSndAudioBlocks(std::uint32_t channels, std::int64_t frames, std::uint32_t unitFrames, std::size_t cacheBytes,
                     Loader loader);

    // The value of sample `index` (0 ≤ index < frames) of `channel` (< channels). Frames the loader
    // could not deliver read as 0.
    std::int32_t Get(std::uint32_t channel, std::int64_t index);
    // Moments of `channel` over from ≤ index < to, a non-empty range within one block.
    Base::KCMoments<std::int32_t> Scan(std::uint32_t channel, std::int64_t from, std::int64_t to);
    // Minimum and maximum likewise, without the sums.
    Base::KCMinMax<std::int32_t> ScanExtremes(std::uint32_t channel, std::int64_t from, std::int64_t to);

private:
    using Cache = Index::KCBlockCache<std::int32_t, 2>;
    using Block = Cache::KCBlock;
    static_assert(Block::kMostSamples == kBlockFrames);

    // Calls visit(block) with the block of `channel` that holds frame `index`.
    template <typename Visit>
    void VisitBlock(std::uint32_t channel, std::int64_t index, Visit&& visit)
    {
        const auto block = static_cast<std::uint64_t>(index / kBlockFrames);
        if (m_cache.Visit(channel, block, visit))
            return;
        bool whole = false;
        Block samples = Load(channel, block, whole);
        visit(static_cast<const Block&>(samples));
        if (whole)  // else a later read tries again
            m_cache.Insert(channel, block, std::move(samples));
    }
    // The block of `channel` from the frames read (read now where they do not hold it), frames the
    // loader did not deliver as 0, and `whole` true when it delivered all; the block of every other
    // channel is cached.
    Block Load(std::uint32_t channel, std::uint64_t block, bool& whole);
    Block Deinterleave(std::uint32_t channel, std::int64_t first, std::int64_t count) const;

    std::uint32_t m_nChannels;
    std::int64_t m_nFrames;
    std::int64_t m_nUnitFrames;  // the loader's reads: its own starts, at most this many frames
    std::int64_t m_nReadFrames;  // a whole number of both blocks and units
    Loader m_fnLoader;
    Cache m_cache;
    std::int64_t m_nFirst = 0;              // the frame m_vecFrames starts at
    std::int64_t m_nDelivered = 0;          // the end of the frames the loader delivered from there
    std::vector<std::int32_t> m_vecFrames;  // the frames last read, interleaved
};

}  // namespace Snd
