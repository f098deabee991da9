#include "platform/snd/PeakBuilder.h"

#include <algorithm>
#include <cstring>

namespace Snd {
namespace {

using Sum = KCSndPyramid::BlockSum;

// One block of one channel.
struct KCBlock {
    std::int32_t m_nMin;
    std::int32_t m_nMax;
    std::uint32_t m_nMinAt;  // frame in the block of the first sample with the minimum
    std::uint32_t m_nMaxAt;
    Sum m_sum;
    Sum m_squares;
};

// Any width, any channel count, any block length: every block of a channel in one strided pass.
// Sums of squares of up to 24-bit values fit 64 bits for a block; wider values take 128 bits.
template <typename V, typename S>
KCBlock ScanBlock(const V* in, std::uint32_t stride, std::uint32_t frames) noexcept
{
    std::int32_t lo = in[0];
    std::int32_t hi = in[0];
    S sum = 0;
    S squares = 0;
    for (std::uint32_t f = 0; f < frames; ++f) {
        const std::int32_t v = in[size_t{f} * stride];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        squares += static_cast<S>(v) * v;
    }
    std::uint32_t loAt = 0;
    while (in[size_t{loAt} * stride] != lo)
        ++loAt;
    std::uint32_t hiAt = 0;
    while (in[size_t{hiAt} * stride] != hi)
        ++hiAt;
    return {lo, hi, loAt, hiAt, static_cast<Sum>(sum), static_cast<Sum>(squares)};
}

// Whole blocks of 16-bit values whose channel count divides the 16 lanes, so that lane j only
// ever holds channel j % channels: minimum and maximum on 16-bit lanes, sums on 32-bit lanes
// (a block's sum of one lane stays below 2^24), and each square split into its bits above and
// below bit 15 so that their sums stay within 32 bits as well. A second pass over the block,
// which is in the first-level cache by then, finds the first place of each extreme.
typedef std::int16_t KCI16x16 __attribute__((vector_size(32)));
typedef std::int16_t KCI16x8 __attribute__((vector_size(16)));
typedef std::int32_t KCI32x8 __attribute__((vector_size(32)));
constexpr std::uint32_t kLanes16 = 16;

inline __attribute__((always_inline)) void Blocks16Body(const std::int16_t* in, std::uint32_t channels,
                                                        std::uint32_t blockFrames, size_t blocks, KCBlock* out)
{
    const std::uint32_t vectors = blockFrames * channels / kLanes16;
    KCI16x16 lane;
    for (std::uint32_t j = 0; j < kLanes16; ++j)
        lane[j] = static_cast<std::int16_t>(j);
    for (size_t b = 0; b < blocks; ++b, in += size_t{blockFrames} * channels, out += channels) {
        KCI16x16 lo;
        std::memcpy(&lo, in, sizeof lo);
        KCI16x16 hi = lo;
        KCI32x8 sum[2] = {};
        KCI32x8 above[2] = {};
        KCI32x8 below[2] = {};
        for (std::uint32_t k = 0; k < vectors; ++k) {
            KCI16x16 v;
            std::memcpy(&v, in + size_t{k} * kLanes16, sizeof v);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            const KCI16x8 halves[2] = {__builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7),
                                       __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15)};
            for (int h = 0; h < 2; ++h) {
                const KCI32x8 x = __builtin_convertvector(halves[h], KCI32x8);
                const KCI32x8 square = x * x;  // at most 2^30
                sum[h] += x;
                above[h] += square >> 15;
                below[h] += square & 0x7FFF;
            }
        }
        // reduce the lanes per channel, then find the first place of each extreme
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::int32_t mn = lo[c];
            std::int32_t mx = hi[c];
            std::int64_t s = 0;
            std::int64_t sq = 0;
            for (std::uint32_t j = c; j < kLanes16; j += channels) {
                mn = std::min<std::int32_t>(mn, lo[j]);
                mx = std::max<std::int32_t>(mx, hi[j]);
                s += sum[j / 8][j % 8];
                sq += (std::int64_t{above[j / 8][j % 8]} << 15) + below[j / 8][j % 8];
            }
            out[c] = {mn, mx, 0, 0, s, sq};
            for (std::uint32_t j = c; j < kLanes16; j += channels) {
                lo[j] = static_cast<std::int16_t>(mn);
                hi[j] = static_cast<std::int16_t>(mx);
            }
        }
        KCI16x16 loAt = lane | 0x7FFF;
        KCI16x16 hiAt = loAt;
        for (std::uint32_t k = 0; k < vectors; ++k) {
            KCI16x16 v;
            std::memcpy(&v, in + size_t{k} * kLanes16, sizeof v);
            const KCI16x16 at = lane + static_cast<std::int16_t>(k * kLanes16);
            loAt = v == lo && at < loAt ? at : loAt;
            hiAt = v == hi && at < hiAt ? at : hiAt;
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::int32_t first[2] = {0x7FFF, 0x7FFF};
            for (std::uint32_t j = c; j < kLanes16; j += channels) {
                first[0] = std::min<std::int32_t>(first[0], loAt[j]);
                first[1] = std::min<std::int32_t>(first[1], hiAt[j]);
            }
            out[c].m_nMinAt = static_cast<std::uint32_t>(first[0]) / channels;
            out[c].m_nMaxAt = static_cast<std::uint32_t>(first[1]) / channels;
        }
    }
}

void Blocks16Baseline(const std::int16_t* in, std::uint32_t channels, std::uint32_t blockFrames, size_t blocks,
                      KCBlock* out)
{
    Blocks16Body(in, channels, blockFrames, blocks, out);
}

__attribute__((target("avx2"))) void Blocks16Avx2(const std::int16_t* in, std::uint32_t channels,
                                                  std::uint32_t blockFrames, size_t blocks, KCBlock* out)
{
    Blocks16Body(in, channels, blockFrames, blocks, out);
}

using Blocks16Fn = void (*)(const std::int16_t*, std::uint32_t, std::uint32_t, size_t, KCBlock*);

Blocks16Fn SelectBlocks16() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? Blocks16Avx2 : Blocks16Baseline;
}

bool FitsLanes16(std::uint32_t channels) noexcept { return channels <= kLanes16 && kLanes16 % channels == 0; }

void Push(KCSndChannelPeaks& channel, const KCBlock& block)
{
    KCSndPyramid::Level& level = channel.m_level;
    level.m_vecMin.push_back(block.m_nMin);
    level.m_vecMax.push_back(block.m_nMax);
    level.m_vecSum.push_back(block.m_sum);
    level.m_vecSumSquares.push_back(block.m_squares);
    channel.m_vecMinAt.push_back(static_cast<std::uint8_t>(block.m_nMinAt));
    channel.m_vecMaxAt.push_back(static_cast<std::uint8_t>(block.m_nMaxAt));
}

}  // namespace

KCSndPeakBuilder::KCSndPeakBuilder(std::uint32_t channels, std::uint32_t blockFrames, std::uint32_t bitsPerSample)
    : m_nChannels(channels), m_nBlockFrames(blockFrames), m_nBits(bitsPerSample), m_vecChannels(channels)
{
    m_vecPending.reserve(size_t{channels} * blockFrames);
}

template <typename V>
void KCSndPeakBuilder::CloseBlock(const V* in, std::uint32_t frames)
{
    for (std::uint32_t c = 0; c < m_nChannels; ++c)
        Push(m_vecChannels[c], m_nBits <= 24 ? ScanBlock<V, std::int64_t>(in + c, m_nChannels, frames)
                                             : ScanBlock<V, Sum>(in + c, m_nChannels, frames));
}

template <typename V>
void KCSndPeakBuilder::AppendValues(const V* in, size_t frames)
{
    m_nFrames += frames;
    // first complete a block begun by an earlier call
    if (!m_vecPending.empty()) {
        const size_t have = m_vecPending.size() / m_nChannels;
        const size_t take = std::min<size_t>(frames, m_nBlockFrames - have);
        m_vecPending.insert(m_vecPending.end(), in, in + take * m_nChannels);
        in += take * m_nChannels;
        frames -= take;
        if (m_vecPending.size() < size_t{m_nBlockFrames} * m_nChannels)
            return;
        CloseBlock(m_vecPending.data(), m_nBlockFrames);
        m_vecPending.clear();
    }
    const size_t whole = frames / m_nBlockFrames;
    if constexpr (sizeof(V) == 2) {
        if (FitsLanes16(m_nChannels) && whole > 0) {
            static const Blocks16Fn blocks16 = SelectBlocks16();
            std::vector<KCBlock> out(whole * m_nChannels);
            blocks16(in, m_nChannels, m_nBlockFrames, whole, out.data());
            for (size_t b = 0; b < whole; ++b)
                for (std::uint32_t c = 0; c < m_nChannels; ++c)
                    Push(m_vecChannels[c], out[b * m_nChannels + c]);
            in += whole * m_nBlockFrames * m_nChannels;
            frames -= whole * m_nBlockFrames;
        }
    }
    for (; frames >= m_nBlockFrames; frames -= m_nBlockFrames, in += size_t{m_nBlockFrames} * m_nChannels)
        CloseBlock(in, m_nBlockFrames);
    m_vecPending.insert(m_vecPending.end(), in, in + frames * m_nChannels);
}

void KCSndPeakBuilder::Append(const std::int32_t* interleaved, size_t frames) { AppendValues(interleaved, frames); }

void KCSndPeakBuilder::Append(const std::int16_t* interleaved, size_t frames) { AppendValues(interleaved, frames); }

KCSndPeaks KCSndPeakBuilder::Finish()
{
    if (!m_vecPending.empty()) {
        CloseBlock(m_vecPending.data(), static_cast<std::uint32_t>(m_vecPending.size() / m_nChannels));
        m_vecPending.clear();
    }
    KCSndPeaks peaks;
    peaks.m_shape = {m_nFrames, m_nChannels, m_nBits, m_nBlockFrames};
    peaks.m_vecChannels = std::move(m_vecChannels);
    return peaks;
}

}  // namespace Snd
