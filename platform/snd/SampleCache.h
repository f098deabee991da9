#pragma once

#include "platform/base/MinMaxPyramid.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Snd {

// A small direct-mapped cache of blocks of decoded frames, so that neighbouring reads (the
// edges of adjacent drawing columns, tooltips near each other) are served by one load. Blocks
// are aligned, hold a power of two of frames, and are kept interleaved as the loader delivers them.
class KCSndSampleCache {
public:
    // Fills `interleaved` with up to `count` frames from frame `start`; returns the frames loaded.
    using Loader = std::function<std::int64_t(std::int64_t start, std::int64_t count, std::int32_t* interleaved)>;

    KCSndSampleCache(std::uint32_t channels, std::int64_t frames, std::uint32_t blockFrames, std::uint32_t slots,
                     Loader loader);

    std::uint32_t GetBlockFrames() const noexcept { return m_nBlockFrames; }

    // The value of sample `index` (0 ≤ index < frames) of `channel` (< channels). Frames the loader
    // could not deliver read as 0.
    std::int32_t Get(std::uint32_t channel, std::int64_t index)
    {
        const std::int32_t* block = Block(index >> m_nShift);
        return block[static_cast<size_t>(index & (m_nBlockFrames - 1)) * m_nChannels + channel];
    }

    // Minimum and maximum of `channel` over from ≤ index < to, a non-empty range within one block.
    Base::KCMinMax<std::int32_t> Scan(std::uint32_t channel, std::int64_t from, std::int64_t to)
    {
        const std::int32_t* in =
            Block(from >> m_nShift) + static_cast<size_t>(from & (m_nBlockFrames - 1)) * m_nChannels + channel;
        Base::KCMinMax<std::int32_t> result{*in, *in};
        for (std::int64_t i = from + 1; i < to; ++i) {
            in += m_nChannels;
            result.m_min = std::min(result.m_min, *in);
            result.m_max = std::max(result.m_max, *in);
        }
        return result;
    }

private:
    const std::int32_t* Block(std::int64_t block)
    {
        const size_t slot = static_cast<size_t>(block) % m_vecTags.size();
        if (m_vecTags[slot] != block)
            Load(slot, block);
        return m_vecValues.data() + slot * m_nSlotValues;
    }
    void Load(size_t slot, std::int64_t block);

    std::uint32_t m_nChannels;
    std::int64_t m_nFrames;
    std::uint32_t m_nBlockFrames;
    std::uint32_t m_nShift = 0;
    size_t m_nSlotValues;
    Loader m_fnLoader;
    std::vector<std::int64_t> m_vecTags;  // block held by each slot, −1 when empty
    std::vector<std::int32_t> m_vecValues;
};

}  // namespace Snd
