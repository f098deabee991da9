#include "platform/snd/PeakBuilder.h"

#include "platform/base/Processor.h"
#include "platform/snd/Spread.h"

#include <immintrin.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

namespace Snd {
namespace {

using Sum = KCSndPyramid::BlockSum;

// Any width, any channel count, any block length: every block of a channel in one strided pass.
// Sums of squares of up to 24-bit values fit 64 bits for a block; wider values take 128 bits.
template <typename V, typename S>
KCSndBlockPeaks ScanBlock(const V* in, std::uint32_t stride, std::uint32_t frames) noexcept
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

}  // namespace

void PeakKernels::Baseline16(const std::int16_t* in, std::uint32_t channels, std::uint32_t blockFrames, size_t blocks,
                             KCSndBlockPeaks* out)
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

// The same with AVX2 in one pass: each lane keeps the first place of its extremes as it goes, and
// the lanes of a channel are then combined by swapping lanes at halving distances, down to the
// channel count. Sums and squares by multiply-add on 16-bit pairs, the partner of each pair masked
// to zero where it belongs to another channel (a lone channel keeps it: both are its own, and
// their two squares, up to 2^31, are taken as unsigned).
namespace {

// Lanes `distance` apart swapped: 16-bit lanes for a distance of 8, 4, 2 or 1.
__attribute__((target("avx2"), always_inline)) inline __m256i Swap16(__m256i x, std::uint32_t distance)
{
    switch (distance) {
    case 8: return _mm256_permute2x128_si256(x, x, 0x01);
    case 4: return _mm256_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
    case 2: return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
    default: return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    }
}

// The same for 32-bit lanes, 4, 2 or 1 apart.
__attribute__((target("avx2"), always_inline)) inline __m256i Swap32(__m256i x, std::uint32_t distance)
{
    switch (distance) {
    case 4: return _mm256_permute2x128_si256(x, x, 0x01);
    case 2: return _mm256_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2));
    default: return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1));
    }
}

// The minimum (kMin) or maximum of lanes `distance` apart with the first of its places: a place
// where the value is not the extreme becomes 0xFFFF, which no place reaches.
template <bool kMin>
__attribute__((target("avx2"), always_inline)) inline void CombineLanes(__m256i& value, __m256i& at,
                                                                        std::uint32_t distance)
{
    const __m256i all = _mm256_set1_epi32(-1);
    const __m256i otherValue = Swap16(value, distance);
    const __m256i otherAt = Swap16(at, distance);
    const __m256i best = kMin ? _mm256_min_epi16(value, otherValue) : _mm256_max_epi16(value, otherValue);
    const __m256i mine = _mm256_or_si256(at, _mm256_xor_si256(_mm256_cmpeq_epi16(value, best), all));
    const __m256i theirs = _mm256_or_si256(otherAt, _mm256_xor_si256(_mm256_cmpeq_epi16(otherValue, best), all));
    at = _mm256_min_epu16(mine, theirs);
    value = best;
}

// kChannels: the channel count where it is known when compiled (mono and stereo), else 0.
template <std::uint32_t kChannels>
__attribute__((target("avx2"))) void Blocks16Avx2(const std::int16_t* in, std::uint32_t runtimeChannels,
                                                  std::uint32_t blockFrames, size_t blocks, KCSndBlockPeaks* out)
{
    const std::uint32_t channels = kChannels != 0 ? kChannels : runtimeChannels;
    const std::uint32_t vectors = blockFrames * channels / kLanes16;
    const std::uint32_t sumLanes = channels == 1 ? 1 : 2;  // accumulators: even and odd 16-bit lanes apart
    const __m256i onesEven = _mm256_set1_epi32(1);         // 16-bit lanes 1, 0, 1, 0, …
    const __m256i onesOdd = _mm256_set1_epi32(1 << 16);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i maskEven = _mm256_set1_epi32(0xFFFF);
    const __m256i maskOdd = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m256i below15 = _mm256_set1_epi32(0x7FFF);
    const __m256i step = _mm256_set1_epi16(static_cast<std::int16_t>(kLanes16));
    const __m256i lane = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    alignas(32) std::int16_t lo16[kLanes16], hi16[kLanes16], loAt16[kLanes16], hiAt16[kLanes16];
    alignas(32) std::int32_t sums[2][8], above[2][8], below[2][8];
    for (size_t b = 0; b < blocks; ++b, in += size_t{blockFrames} * channels, out += channels) {
        const auto* v256 = reinterpret_cast<const __m256i*>(in);
        __m256i lo = _mm256_loadu_si256(v256);
        __m256i hi = lo;
        __m256i loAt = lane;
        __m256i hiAt = lane;
        __m256i at = lane;
        __m256i sum[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
        __m256i a[2] = {sum[0], sum[0]};
        __m256i z[2] = {sum[0], sum[0]};
        for (std::uint32_t k = 0; k < vectors; ++k, at = _mm256_add_epi16(at, step)) {
            const __m256i v = _mm256_loadu_si256(v256 + k);
            // only a value beyond the lane's extreme moves its place: the first one stays
            loAt = _mm256_blendv_epi8(loAt, at, _mm256_cmpgt_epi16(lo, v));
            hiAt = _mm256_blendv_epi8(hiAt, at, _mm256_cmpgt_epi16(v, hi));
            lo = _mm256_min_epi16(lo, v);
            hi = _mm256_max_epi16(hi, v);
            if (channels == 1) {
                sum[0] = _mm256_add_epi32(sum[0], _mm256_madd_epi16(v, ones));
                const __m256i q = _mm256_madd_epi16(v, v);
                a[0] = _mm256_add_epi32(a[0], _mm256_srli_epi32(q, 15));
                z[0] = _mm256_add_epi32(z[0], _mm256_and_si256(q, below15));
            } else {
                sum[0] = _mm256_add_epi32(sum[0], _mm256_madd_epi16(v, onesEven));
                sum[1] = _mm256_add_epi32(sum[1], _mm256_madd_epi16(v, onesOdd));
                const __m256i qe = _mm256_madd_epi16(v, _mm256_and_si256(v, maskEven));
                const __m256i qo = _mm256_madd_epi16(v, _mm256_and_si256(v, maskOdd));
                a[0] = _mm256_add_epi32(a[0], _mm256_srli_epi32(qe, 15));
                z[0] = _mm256_add_epi32(z[0], _mm256_and_si256(qe, below15));
                a[1] = _mm256_add_epi32(a[1], _mm256_srli_epi32(qo, 15));
                z[1] = _mm256_add_epi32(z[1], _mm256_and_si256(qo, below15));
            }
        }
        // 16-bit lane j holds channel j % channels, and 32-bit lane p of accumulator h the 16-bit
        // lanes 2p + h (both of them for a lone channel): the lanes of one channel are summed or
        // combined until lane c holds channel c
        for (std::uint32_t distance = kLanes16 / 2; distance >= channels; distance /= 2) {
            CombineLanes<true>(lo, loAt, distance);
            CombineLanes<false>(hi, hiAt, distance);
        }
        for (std::uint32_t distance = 4; distance > 0 && 2 * distance >= channels; distance /= 2)
            for (std::uint32_t h = 0; h < sumLanes; ++h) {
                sum[h] = _mm256_add_epi32(sum[h], Swap32(sum[h], distance));
                a[h] = _mm256_add_epi32(a[h], Swap32(a[h], distance));
                z[h] = _mm256_add_epi32(z[h], Swap32(z[h], distance));
            }
        _mm256_store_si256(reinterpret_cast<__m256i*>(lo16), lo);
        _mm256_store_si256(reinterpret_cast<__m256i*>(hi16), hi);
        _mm256_store_si256(reinterpret_cast<__m256i*>(loAt16), loAt);
        _mm256_store_si256(reinterpret_cast<__m256i*>(hiAt16), hiAt);
        for (std::uint32_t h = 0; h < sumLanes; ++h) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(sums[h]), sum[h]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(above[h]), a[h]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(below[h]), z[h]);
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            const std::uint32_t h = c % sumLanes;
            const std::uint32_t p = c / 2;
            out[c] = {lo16[c],
                      hi16[c],
                      static_cast<std::uint16_t>(loAt16[c]) / channels,
                      static_cast<std::uint16_t>(hiAt16[c]) / channels,
                      sums[h][p],
                      (std::int64_t{static_cast<std::uint32_t>(above[h][p])} << 15) + below[h][p]};
        }
    }
}

using Blocks16Fn = void (*)(const std::int16_t*, std::uint32_t, std::uint32_t, size_t, KCSndBlockPeaks*);

Blocks16Fn SelectBlocks16(std::uint32_t channels) noexcept
{
    if (!Base::HasAvx2())
        return PeakKernels::Baseline16;
    return channels == 1 ? Blocks16Avx2<1> : channels == 2 ? Blocks16Avx2<2> : Blocks16Avx2<0>;
}

bool FitsLanes16(std::uint32_t channels) noexcept { return channels <= kLanes16 && kLanes16 % channels == 0; }

// `n` blocks, `stride` apart, written from block `at` on.
void Put(KCSndChannelPeaks& channel, size_t at, const KCSndBlockPeaks* blocks, size_t stride, size_t n) noexcept
{
    KCSndPyramid::Level& level = channel.m_level;
    for (size_t i = 0; i < n; ++i, blocks += stride) {
        level.m_vecMin[at + i] = blocks->m_nMin;
        level.m_vecMax[at + i] = blocks->m_nMax;
        level.m_vecSum[at + i] = blocks->m_sum;
        level.m_vecSumSquares[at + i] = blocks->m_squares;
        channel.m_vecMinAt[at + i] = static_cast<std::uint8_t>(blocks->m_nMinAt);
        channel.m_vecMaxAt[at + i] = static_cast<std::uint8_t>(blocks->m_nMaxAt);
    }
}

}  // namespace

void PeakKernels::Avx2x16(const std::int16_t* in, std::uint32_t channels, std::uint32_t blockFrames, size_t blocks,
                          KCSndBlockPeaks* out)
{
    SelectBlocks16(channels)(in, channels, blockFrames, blocks, out);
}

KCSndPeakBuilder::KCSndPeakBuilder(std::uint32_t channels, std::uint32_t blockFrames, std::uint32_t bitsPerSample)
    : m_nChannels(channels), m_nBlockFrames(blockFrames), m_nBits(bitsPerSample), m_pTarget(&m_own)
{
    m_own.m_vecChannels.resize(channels);
    m_vecPending.reserve(size_t{channels} * blockFrames);
}

KCSndPeakBuilder::KCSndPeakBuilder(std::uint32_t channels, std::uint32_t blockFrames, std::uint32_t bitsPerSample,
                                   KCSndPeaks& target, size_t firstBlock)
    : m_nChannels(channels), m_nBlockFrames(blockFrames), m_nBits(bitsPerSample), m_pTarget(&target),
      m_nNextBlock(firstBlock)
{
    m_vecPending.reserve(size_t{channels} * blockFrames);
}

void SizePeaks(KCSndPeaks& peaks, std::uint32_t channels, size_t blocks, unsigned threads)
{
    peaks.m_vecChannels.resize(channels);
    // the fresh memory's pages are touched as the vectors are zeroed, each vector on any thread
    std::vector<std::function<void()>> fields;
    auto size = [&](auto& values) { fields.emplace_back([&values, blocks] { values.resize(blocks); }); };
    for (KCSndChannelPeaks& channel : peaks.m_vecChannels) {
        size(channel.m_level.m_vecSum);
        size(channel.m_level.m_vecSumSquares);
        size(channel.m_level.m_vecMin);
        size(channel.m_level.m_vecMax);
        size(channel.m_vecMinAt);
        size(channel.m_vecMaxAt);
    }
    RunSpread(fields, threads);
}

KCSndPeaks JoinPeaks(std::vector<KCSndPeaks> parts)
{
    KCSndPeaks joined = std::move(parts.front());
    size_t blocks = 0;
    for (const KCSndPeaks& part : parts)
        blocks += part.m_vecChannels.empty() ? 0 : part.m_vecChannels.front().m_level.size();
    // room for all at once, and each part's memory given back as soon as it is in
    auto append = [blocks](auto& to, auto& from) {
        to.reserve(blocks);
        to.insert(to.end(), from.begin(), from.end());
        std::decay_t<decltype(from)>().swap(from);
    };
    for (size_t k = 1; k < parts.size(); ++k) {
        joined.m_shape.m_nFrames += parts[k].m_shape.m_nFrames;
        for (size_t c = 0; c < joined.m_vecChannels.size(); ++c) {
            KCSndChannelPeaks& into = joined.m_vecChannels[c];
            KCSndChannelPeaks& part = parts[k].m_vecChannels[c];
            append(into.m_level.m_vecMin, part.m_level.m_vecMin);
            append(into.m_level.m_vecMax, part.m_level.m_vecMax);
            append(into.m_level.m_vecSum, part.m_level.m_vecSum);
            append(into.m_level.m_vecSumSquares, part.m_level.m_vecSumSquares);
            append(into.m_vecMinAt, part.m_vecMinAt);
            append(into.m_vecMaxAt, part.m_vecMaxAt);
        }
    }
    return joined;
}

size_t KCSndPeakBuilder::Room(size_t blocks)
{
    const size_t at = m_nNextBlock;
    if (m_pTarget == &m_own) {
        SizePeaks(m_own, m_nChannels, at + blocks);  // grows geometrically
    } else if (at + blocks > m_pTarget->m_vecChannels.front().m_level.size()) {
        throw std::length_error("more blocks than the peaks were sized for");
    }
    m_nNextBlock += blocks;
    return at;
}

template <typename V>
void KCSndPeakBuilder::CloseBlock(const V* in, std::uint32_t frames)
{
    const size_t at = Room(1);
    for (std::uint32_t c = 0; c < m_nChannels; ++c) {
        const KCSndBlockPeaks block = m_nBits <= 24 ? ScanBlock<V, std::int64_t>(in + c, m_nChannels, frames)
                                                    : ScanBlock<V, Sum>(in + c, m_nChannels, frames);
        Put(m_pTarget->m_vecChannels[c], at, &block, 1, 1);
    }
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
            const Blocks16Fn blocks16 = SelectBlocks16(m_nChannels);
            m_vecBlocks.resize(whole * m_nChannels);
            blocks16(in, m_nChannels, m_nBlockFrames, whole, m_vecBlocks.data());
            const size_t at = Room(whole);
            for (std::uint32_t c = 0; c < m_nChannels; ++c)
                Put(m_pTarget->m_vecChannels[c], at, m_vecBlocks.data() + c, m_nChannels, whole);
            in += whole * m_nBlockFrames * m_nChannels;
            frames -= whole * m_nBlockFrames;
        }
    }
    for (; frames >= m_nBlockFrames; frames -= m_nBlockFrames, in += size_t{m_nBlockFrames} * m_nChannels)
        CloseBlock(in, m_nBlockFrames);
    m_vecPending.insert(m_vecPending.end(), in, in + frames * m_nChannels);
}

void KCSndPeakBuilder::Append(const std::int32_t* interleaved, size_t frames)
{
    if (m_nBits > 16 || !FitsLanes16(m_nChannels)) {
        AppendValues(interleaved, frames);
        return;
    }
    // values of up to 16 bits (decoded, or converted from narrower bytes) take the 16-bit lanes
    constexpr size_t kPiece = 4096;
    m_vecNarrow.resize(kPiece * m_nChannels);
    for (size_t done = 0; done < frames;) {
        const size_t take = std::min(kPiece, frames - done);
        const std::int32_t* in = interleaved + done * m_nChannels;
        for (size_t i = 0; i < take * m_nChannels; ++i)
            m_vecNarrow[i] = static_cast<std::int16_t>(in[i]);  // within range: at most 16 bits
        AppendValues(m_vecNarrow.data(), take);
        done += take;
    }
}

void KCSndPeakBuilder::Append(const std::int16_t* interleaved, size_t frames) { AppendValues(interleaved, frames); }

KCSndPeaks KCSndPeakBuilder::Finish()
{
    if (!m_vecPending.empty()) {
        CloseBlock(m_vecPending.data(), static_cast<std::uint32_t>(m_vecPending.size() / m_nChannels));
        m_vecPending.clear();
    }
    KCSndPeaks peaks;
    if (m_pTarget == &m_own)
        peaks = std::move(m_own);
    peaks.m_shape = {m_nFrames, m_nChannels, m_nBits, m_nBlockFrames};
    return peaks;
}

template <typename V>
std::int64_t AppendOverlapped(KCSndPeakBuilder& builder, std::uint32_t channels, std::int64_t from, std::int64_t to,
                              std::int64_t chunkFrames,
                              const std::function<std::int64_t(std::int64_t, std::int64_t, V*)>& read,
                              const std::function<void(std::int64_t)>& progress)
{
    // A ring of buffers changes hands, each either being filled here (frames −1) or waiting for or
    // under summarising over there (its frames). Not two: on a busy machine waking the other
    // thread can take longer than a chunk takes to decode, and with two buffers the decoder then
    // waited at every chunk; with a ring it runs ahead.
    constexpr int kBuffers = 8;
    std::vector<std::vector<V>> buffers(kBuffers, std::vector<V>(static_cast<size_t>(chunkFrames) * channels));
    std::int64_t frames[kBuffers];
    std::fill(std::begin(frames), std::end(frames), -1);
    bool finished = false;
    std::exception_ptr failure;
    std::mutex mutex;
    std::condition_variable changed;
    auto summarise = [&] {
        for (int k = 0;; k = (k + 1) % kBuffers) {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return frames[k] >= 0 || finished || failure; });
            if (frames[k] < 0 || failure)
                return;
            lock.unlock();
            try {
                builder.Append(buffers[k].data(), static_cast<size_t>(frames[k]));
            } catch (...) {
                lock.lock();
                failure = std::current_exception();
                changed.notify_all();
                return;
            }
            lock.lock();
            frames[k] = -1;
            changed.notify_all();
        }
    };
    std::thread summariser;
    try {
        summariser = std::thread(summarise);
    } catch (const std::system_error&) {
        // no thread to be had: read and summarise in turn
        std::int64_t start = from;
        for (std::int64_t got;
             start < to && (got = read(start, std::min(chunkFrames, to - start), buffers[0].data())) > 0;
             start += got) {
            builder.Append(buffers[0].data(), static_cast<size_t>(got));
            progress(start + got);
        }
        return start;
    }
    std::int64_t start = from;
    std::exception_ptr readFailure;
    try {
        for (int k = 0; start < to; k = (k + 1) % kBuffers) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return frames[k] < 0 || failure; });
                if (failure)
                    break;
            }
            const std::int64_t got = read(start, std::min(chunkFrames, to - start), buffers[k].data());
            if (got <= 0)
                break;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                frames[k] = got;
            }
            changed.notify_all();
            start += got;
            progress(start);
        }
    } catch (...) {
        readFailure = std::current_exception();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    changed.notify_all();
    summariser.join();
    if (readFailure)
        std::rethrow_exception(readFailure);
    if (failure)
        std::rethrow_exception(failure);
    return start;
}

template std::int64_t AppendOverlapped(KCSndPeakBuilder&, std::uint32_t, std::int64_t, std::int64_t, std::int64_t,
                                       const std::function<std::int64_t(std::int64_t, std::int64_t, std::int32_t*)>&,
                                       const std::function<void(std::int64_t)>&);
template std::int64_t AppendOverlapped(KCSndPeakBuilder&, std::uint32_t, std::int64_t, std::int64_t, std::int64_t,
                                       const std::function<std::int64_t(std::int64_t, std::int64_t, std::int16_t*)>&,
                                       const std::function<void(std::int64_t)>&);

}  // namespace Snd
