/*
 * Holds blocks of interleaved frames in a fixed set of slots and answers scans and copies of short
 * frame ranges from them. Scan, ScanExtremes and Copy turn a frame into a block number and an
 * offset by shift and mask, and take the block's values from Block. Load fills a slot through the
 * loader and records in m_nLastDelivered how many frames really came, which Copy uses to shorten
 * its answer.
 */
#include "platform/snd/SampleCache.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Snd {

KCSndSampleCache::KCSndSampleCache(std::uint32_t channels, std::int64_t frames, std::uint32_t blockFrames,
                                   std::uint32_t slots, Loader loader)
    : m_nChannels(channels), m_nFrames(frames), m_nBlockFrames(blockFrames),
      m_nSlotValues(size_t{channels} * blockFrames), m_fnLoader(std::move(loader))
{
    // The shift and the mask m_nBlockFrames - 1 agree only for a power of two: 256 frames give a
    // shift of 8.
    while ((std::uint32_t{1} << m_nShift) < m_nBlockFrames)
        ++m_nShift;
    size_t sets = 1;
    // Rounds the sets up to a power of two: slots for five sets give 8 sets and 3 set bits.
    while (sets * kWays < slots) {
        sets *= 2;
        ++m_nSetBits;
    }
    m_vecTags.assign(sets * kWays, -1);
    m_vecUsed.assign(sets * kWays, 0);
}

// The returned pointer holds only until a later load reuses the slot.
const std::int32_t* KCSndSampleCache::Load(const size_t (&sets)[2], std::int64_t block)
{
    if (m_vecValues.empty())
        m_vecValues.resize(m_vecTags.size() * m_nSlotValues);
    size_t slot = sets[0];
    for (const size_t first : sets)
        for (size_t s = first; s < first + kWays; ++s)
            if (m_vecUsed[s] < m_vecUsed[slot])
                slot = s;
    const std::int64_t start = block << m_nShift;
    // The last block may be short: of 1000 frames in blocks of 256, block 3 starts at 768 and
    // wants 232.
    const std::int64_t want = std::min<std::int64_t>(m_nBlockFrames, m_nFrames - start);
    std::int32_t* values = m_vecValues.data() + slot * m_nSlotValues;
    const std::int64_t got = std::clamp<std::int64_t>(m_fnLoader(start, want, values), 0, want);
    // Zeros replace whatever the slot's previous block left behind the delivered frames.
    std::fill(values + static_cast<size_t>(got) * m_nChannels, values + m_nSlotValues, 0);
    // a block the loader could not fill is not kept, so that a later read tries again
    m_nLastDelivered = got;
    m_vecTags[slot] = got == want ? block : -1;
    m_vecUsed[slot] = m_nClock;
    return values;
}

Base::KCMoments<std::int32_t> KCSndSampleCache::Scan(std::uint32_t channel, std::int64_t from, std::int64_t to)
{
    // The range must be non-empty and stay within one block, as the pointer just steps through one
    // slot.
    const std::int32_t* in =
        Block(from >> m_nShift) + static_cast<size_t>(from & (m_nBlockFrames - 1)) * m_nChannels + channel;
    Base::KCMoments<std::int32_t> result;
    result.m_minMax = {*in, *in};
    std::int64_t sum = 0;
    // Two squares of the lowest 32-bit value already overflow a signed 64-bit sum.
    Base::KCInt128 squares = 0;
    for (std::int64_t i = from; i < to; ++i, in += m_nChannels) {
        result.m_minMax.m_min = std::min(result.m_minMax.m_min, *in);
        result.m_minMax.m_max = std::max(result.m_minMax.m_max, *in);
        sum += *in;
        squares += static_cast<std::int64_t>(*in) * *in;
    }
    result.m_nCount = static_cast<std::uint64_t>(to - from);
    result.m_sum = sum;
    result.m_sumSquares = squares;
    return result;
}

Base::KCMinMax<std::int32_t> KCSndSampleCache::ScanExtremes(std::uint32_t channel, std::int64_t from, std::int64_t to)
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

std::int64_t KCSndSampleCache::Copy(std::int64_t start, std::int64_t count, std::int32_t* interleaved)
{
    const std::int32_t* values = Block(start >> m_nShift);
    const std::int64_t offset = start & (m_nBlockFrames - 1);
    // With 100 frames delivered and an offset of 88, a count of 50 becomes 12.
    count = std::clamp<std::int64_t>(m_nLastDelivered - offset, 0, count);
    std::memcpy(interleaved, values + static_cast<size_t>(offset) * m_nChannels,
                static_cast<size_t>(count) * m_nChannels * sizeof(std::int32_t));
    return count;
}

}  // namespace Snd
