#include "platform/snd/SampleCache.h"

#include <algorithm>
#include <utility>

namespace Snd {

KCSndSampleCache::KCSndSampleCache(std::uint32_t channels, std::int64_t frames, std::uint32_t blockFrames,
                                   std::uint32_t slots, Loader loader)
    : m_nChannels(channels), m_nFrames(frames), m_nBlockFrames(blockFrames),
      m_nSlotValues(size_t{channels} * blockFrames), m_fnLoader(std::move(loader)), m_vecTags(slots, -1),
      m_vecValues(slots * m_nSlotValues)
{
    while ((std::uint32_t{1} << m_nShift) < m_nBlockFrames)
        ++m_nShift;
}

void KCSndSampleCache::Load(size_t slot, std::int64_t block)
{
    const std::int64_t start = block << m_nShift;
    const std::int64_t want = std::min<std::int64_t>(m_nBlockFrames, m_nFrames - start);
    std::int32_t* values = m_vecValues.data() + slot * m_nSlotValues;
    const std::int64_t got = std::clamp<std::int64_t>(m_fnLoader(start, want, values), 0, want);
    std::fill(values + static_cast<size_t>(got) * m_nChannels, values + m_nSlotValues, 0);
    // a block the loader could not fill is not kept, so a later read tries again
    m_vecTags[slot] = got == want ? block : -1;
}

}  // namespace Snd
