#include "platform/snd/PeakBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Snd {
namespace {

// Four lanes of 32-bit values (GCC/Clang vector extension). The baseline x86-64 instruction set
// has no packed 32-bit minimum, so it is spelled as compare and blend, which it does have.
typedef std::int32_t KCLanes __attribute__((vector_size(16)));
constexpr size_t kLanes = 4;

KCLanes Load(const std::int32_t* p) noexcept
{
    KCLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
KCLanes Lower(KCLanes a, KCLanes b) noexcept
{
    const KCLanes takeA = a < b;
    return (a & takeA) | (b & ~takeA);
}
KCLanes Higher(KCLanes a, KCLanes b) noexcept
{
    const KCLanes takeA = a > b;
    return (a & takeA) | (b & ~takeA);
}

// Minimum and maximum per channel of `frames` interleaved frames, for channel counts that divide
// the lane count: lane j only ever sees channel j % channels.
void MergeLanes(const std::int32_t* in, size_t frames, std::uint32_t channels, std::int32_t* low, std::int32_t* high)
{
    KCLanes lo[2], hi[2];
    for (size_t j = 0; j < kLanes; ++j) {
        lo[0][j] = lo[1][j] = low[j % channels];
        hi[0][j] = hi[1][j] = high[j % channels];
    }
    const size_t n = frames * channels;
    size_t i = 0;
    for (; i + 2 * kLanes <= n; i += 2 * kLanes)
        for (size_t k = 0; k < 2; ++k) {
            const KCLanes v = Load(in + i + k * kLanes);
            lo[k] = Lower(lo[k], v);
            hi[k] = Higher(hi[k], v);
        }
    for (size_t j = 0; j < kLanes; ++j)
        for (size_t k = 0; k < 2; ++k) {
            low[j % channels] = std::min(low[j % channels], static_cast<std::int32_t>(lo[k][j]));
            high[j % channels] = std::max(high[j % channels], static_cast<std::int32_t>(hi[k][j]));
        }
    for (; i < n; ++i) {
        const size_t c = i % channels;
        low[c] = std::min(low[c], in[i]);
        high[c] = std::max(high[c], in[i]);
    }
}

}  // namespace

KCSndPeakBuilder::KCSndPeakBuilder(std::uint32_t channels, std::uint32_t blockFrames, std::uint64_t expectedFrames)
    : m_nChannels(channels), m_nBlockFrames(blockFrames), m_vecLow(channels, std::numeric_limits<std::int32_t>::max()),
      m_vecHigh(channels, std::numeric_limits<std::int32_t>::min()), m_vecLevels(channels)
{
    const auto blocks = static_cast<size_t>(expectedFrames / blockFrames + 1);
    for (Level& level : m_vecLevels) {
        level.m_vecMin.reserve(blocks);
        level.m_vecMax.reserve(blocks);
    }
}

void KCSndPeakBuilder::Merge(const std::int32_t* in, size_t frames)
{
    if (kLanes % m_nChannels == 0) {
        MergeLanes(in, frames, m_nChannels, m_vecLow.data(), m_vecHigh.data());
        return;
    }
    for (size_t f = 0; f < frames; ++f, in += m_nChannels)
        for (std::uint32_t c = 0; c < m_nChannels; ++c) {
            m_vecLow[c] = std::min(m_vecLow[c], in[c]);
            m_vecHigh[c] = std::max(m_vecHigh[c], in[c]);
        }
}

void KCSndPeakBuilder::CloseBlock()
{
    for (std::uint32_t c = 0; c < m_nChannels; ++c) {
        m_vecLevels[c].m_vecMin.push_back(m_vecLow[c]);
        m_vecLevels[c].m_vecMax.push_back(m_vecHigh[c]);
        m_vecLow[c] = std::numeric_limits<std::int32_t>::max();
        m_vecHigh[c] = std::numeric_limits<std::int32_t>::min();
    }
    m_nInBlock = 0;
}

void KCSndPeakBuilder::Append(const std::int32_t* interleaved, size_t frames)
{
    while (frames > 0) {
        const size_t take = std::min(frames, m_nBlockFrames - m_nInBlock);
        Merge(interleaved, take);
        interleaved += take * m_nChannels;
        frames -= take;
        m_nInBlock += take;
        if (m_nInBlock == m_nBlockFrames)
            CloseBlock();
    }
}

std::vector<KCSndPeakBuilder::Level> KCSndPeakBuilder::Finish()
{
    if (m_nInBlock > 0)
        CloseBlock();
    return std::move(m_vecLevels);
}

}  // namespace Snd
