/*
 * Serves single samples and range summaries from cached blocks of 128 frames, one block per
 * channel. On a miss, Load has the loader fill a span of interleaved frames unit by unit and keeps
 * that span for later blocks, and Deinterleave cuts one channel's block out of it. Blocks
 * delivered in full are cached; others are served with zeros and tried again. The span and its
 * bounds are members without a lock, so calls must not overlap.
 */
#include "platform/snd/AudioBlocks.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace Snd {

KCSndAudioBlocks::KCSndAudioBlocks(std::uint32_t channels, std::int64_t frames, std::uint32_t unitFrames,
                                   std::size_t cacheBytes, Loader loader)
    : m_nChannels(channels), m_nFrames(frames), m_nUnitFrames(std::max<std::int64_t>(unitFrames, 1)),
      m_nReadFrames(std::max(m_nUnitFrames, kBlockFrames)), m_fnLoader(std::move(loader)),
      m_cache(cacheBytes, Block::kMostSamples * sizeof(std::int32_t))
{
}

std::int32_t KCSndAudioBlocks::Get(std::uint32_t channel, std::int64_t index)
{
    std::int32_t value = 0;
    VisitBlock(channel, index,
               [&](const Block& block) { value = block.GetSamples()[static_cast<std::size_t>(index % kBlockFrames)]; });
    return value;
}

Base::KCMoments<std::int32_t> KCSndAudioBlocks::Scan(std::uint32_t channel, std::int64_t from, std::int64_t to)
{
    Base::KCMoments<std::int32_t> result;
    VisitBlock(channel, from, [&](const Block& block) {
        // Only the block holding `from` is visited, so the range must end within it: 300 to 340 is
        // 40 samples from position 44 of block 2.
        result = Base::ScanMoments(block.GetSamples() + from % kBlockFrames, static_cast<std::size_t>(to - from));
    });
    return result;
}

Base::KCMinMax<std::int32_t> KCSndAudioBlocks::ScanExtremes(std::uint32_t channel, std::int64_t from, std::int64_t to)
{
    Base::KCMinMax<std::int32_t> result = Base::KCMinMax<std::int32_t>::Empty();
    VisitBlock(channel, from, [&](const Block& block) {
        const auto at = static_cast<std::size_t>(from % kBlockFrames);
        result = block.GetExtremes(at, at + static_cast<std::size_t>(to - from));
    });
    return result;
}

KCSndAudioBlocks::Block KCSndAudioBlocks::Load(std::uint32_t channel, std::uint64_t block, bool& whole)
{
    const auto blockStart = static_cast<std::int64_t>(block) * kBlockFrames;
    const std::int64_t count = std::min(kBlockFrames, m_nFrames - blockStart);
    const std::int64_t first = blockStart / m_nReadFrames * m_nReadFrames;
    // A block that ends past m_nDelivered forces a new read even in the same span, so an earlier
    // short read is tried again.
    if (m_vecFrames.empty() || first != m_nFirst || blockStart + count > m_nDelivered) {
        m_nFirst = first;
        const std::int64_t end = std::min(first + m_nReadFrames, m_nFrames);
        m_vecFrames.assign(static_cast<std::size_t>(end - first) * m_nChannels, 0);
        m_nDelivered = first;
        // Stops after a unit that comes back short, because m_nDelivered then differs from the
        // next start; the delivered frames stay one unbroken run.
        for (std::int64_t start = first; start < end && m_nDelivered == start; start += m_nUnitFrames) {
            const std::int64_t want = std::min(m_nUnitFrames, end - start);
            std::int32_t* out = m_vecFrames.data() + static_cast<std::size_t>(start - first) * m_nChannels;
            const std::int64_t got = std::clamp<std::int64_t>(m_fnLoader(start, want, out), 0, want);
            // Clears whatever the loader wrote beyond the frames it reports.
            std::fill(out + static_cast<std::size_t>(got) * m_nChannels, m_vecFrames.data() + m_vecFrames.size(), 0);
            m_nDelivered = start + got;
        }
    }
    whole = blockStart + count <= m_nDelivered;
    // The asked channel is left to VisitBlock, which inserts it after use.
    if (whole)  // the other channels of the block come with it
        for (std::uint32_t c = 0; c < m_nChannels; ++c)
            if (c != channel)
                m_cache.Insert(c, block, Deinterleave(c, blockStart, count));
    return Deinterleave(channel, blockStart, count);
}

KCSndAudioBlocks::Block KCSndAudioBlocks::Deinterleave(std::uint32_t channel, std::int64_t first,
                                                       std::int64_t count) const
{
    std::unique_ptr<std::int32_t[]> samples =
        m_cache.NewBuffer(channel, static_cast<std::uint64_t>(first / kBlockFrames));
    // With 2 channels and a span from frame 0, channel 1 of block 1 starts at 128 * 2 + 1 = 257
    // and goes on in steps of 2.
    const std::int32_t* in = m_vecFrames.data() + static_cast<std::size_t>(first - m_nFirst) * m_nChannels + channel;
    for (std::int64_t i = 0; i < count; ++i, in += m_nChannels)
        samples[static_cast<std::size_t>(i)] = *in;
    return Block(std::move(samples), static_cast<std::size_t>(count));
}

}  // namespace Snd
