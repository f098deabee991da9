#include "platform/snd/SampleCache.h"

#include <algorithm>
#include <utility>

namespace Snd {

KCSndSampleCache::KCSndSampleCache(std::uint32_t channels, std::int64_t frames, std::uint32_t blockFrames,
                                   std::uint32_t slots, Loader loader)
    : m_nChannels(channels), m_nFrames(frames), m_nBlockFrames(blockFrames),
      m_nSlotValues(size_t{channels} * blockFrames), m_fnLoader(std::move(loader)), m_vecTags(slots, -1),
      m_vecValues(slots * m_nSlotValues), m_vecInterleaved(m_nSlotValues)
{
    while ((std::uint32_t{1} << m_nShift) < m_nBlockFrames)
        ++m_nShift;
}

void KCSndSampleCache::Load(size_t slot, std::int64_t block)
{
    const std::int64_t start = block << m_nShift;
    const std::int64_t want = std::min<std::int64_t>(m_nBlockFrames, m_nFrames - start);
    const std::int64_t got = std::clamp<std::int64_t>(m_fnLoader(start, want, m_vecInterleaved.data()), 0, want);
    std::int32_t* values = m_vecValues.data() + slot * m_nSlotValues;
    const auto n = static_cast<size_t>(got);
    if (m_nChannels == 1) {
        std::copy_n(m_vecInterleaved.data(), n, values);
    } else {
        for (std::uint32_t c = 0; c < m_nChannels; ++c) {
            std::int32_t* out = values + size_t{c} * m_nBlockFrames;
            const std::int32_t* in = m_vecInterleaved.data() + c;
            for (size_t i = 0; i < n; ++i)
                out[i] = in[i * m_nChannels];
        }
    }
    for (std::uint32_t c = 0; c < m_nChannels; ++c)
        std::fill(values + size_t{c} * m_nBlockFrames + n, values + size_t{c + 1} * m_nBlockFrames, 0);
    // a block the loader could not fill is not kept, so a later read tries again
    m_vecTags[slot] = got == want ? block : -1;
}

}  // namespace Snd
