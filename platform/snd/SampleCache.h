#pragma once

#include "platform/base/MinMaxPyramid.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Snd {

// A cache of aligned blocks of frames (a power of two each, kept interleaved as the loader
// delivers them), so that what a screen asks again — the edges of its columns, tooltips — is
// served without reading or decoding. Set-associative with eight ways and least-recently-used
// replacement, each block in either of two sets that two multiplicative hashes choose, so that
// the evenly spaced edges of a view's columns do not crowd into a few sets. With one set a block,
// a screen's random blocks (2,000 tooltips in 4,096 slots) overfilled a few sets, and least-
// recently-used replacement then missed on every block of such a set at every pass of the pointer;
// with the less used of two, sets are filled evenly.
class KCSndSampleCache {
public:
    // Fills `interleaved` with up to `count` frames from frame `start`; returns the frames loaded.
    using Loader = std::function<std::int64_t(std::int64_t start, std::int64_t count, std::int32_t* interleaved)>;

    // slots: blocks held, rounded up to a whole number of sets. Storage is taken at the first load.
    KCSndSampleCache(std::uint32_t channels, std::int64_t frames, std::uint32_t blockFrames, std::uint32_t slots,
                     Loader loader);

    // The value of sample `index` (0 ≤ index < frames) of `channel` (< channels). Frames the loader
    // could not deliver read as 0.
    std::int32_t Get(std::uint32_t channel, std::int64_t index)
    {
        const std::int32_t* block = Block(index >> m_nShift);
        return block[static_cast<size_t>(index & (m_nBlockFrames - 1)) * m_nChannels + channel];
    }

    // Moments of `channel` over from ≤ index < to, a non-empty range within one block.
    Base::KCMoments<std::int32_t> Scan(std::uint32_t channel, std::int64_t from, std::int64_t to);
    // Minimum and maximum likewise, without the sums.
    Base::KCMinMax<std::int32_t> ScanExtremes(std::uint32_t channel, std::int64_t from, std::int64_t to);

    // Copies up to `count` frames from `start`, all within one block, into `interleaved`; returns
    // the frames copied, fewer where the loader could not deliver them.
    std::int64_t Copy(std::int64_t start, std::int64_t count, std::int32_t* interleaved);

private:
    static constexpr std::uint32_t kWays = 8;

    // The first slot of the set of `block` that `multiplier` chooses.
    size_t SetOf(std::int64_t block, std::uint64_t multiplier) const noexcept
    {
        const std::uint64_t hash = static_cast<std::uint64_t>(block) * multiplier;
        return m_nSetBits == 0 ? 0 : static_cast<size_t>(hash >> (64 - m_nSetBits)) * kWays;
    }

    const std::int32_t* Block(std::int64_t block)
    {
        const size_t sets[2] = {SetOf(block, 0x9E3779B97F4A7C15ull), SetOf(block, 0xC2B2AE3D27D4EB4Full)};
        ++m_nClock;
        for (const size_t first : sets)
            for (size_t slot = first; slot < first + kWays; ++slot)
                if (m_vecTags[slot] == block) {
                    m_vecUsed[slot] = m_nClock;
                    m_nLastDelivered = m_nBlockFrames;
                    return m_vecValues.data() + slot * m_nSlotValues;
                }
        return Load(sets, block);
    }
    const std::int32_t* Load(const size_t (&sets)[2], std::int64_t block);

    std::uint32_t m_nChannels;
    std::int64_t m_nFrames;
    std::uint32_t m_nBlockFrames;
    std::uint32_t m_nShift = 0;
    std::uint32_t m_nSetBits = 0;  // log2 of the number of sets
    size_t m_nSlotValues;
    Loader m_fnLoader;
    std::uint64_t m_nClock = 0;
    std::int64_t m_nLastDelivered = 0;  // frames the loader delivered of the block last asked for
    std::vector<std::int64_t> m_vecTags;  // block held by each slot, −1 when empty
    std::vector<std::uint64_t> m_vecUsed;  // clock of each slot's last use
    std::vector<std::int32_t> m_vecValues;
};

}  // namespace Snd
