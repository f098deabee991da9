#include "platform/biofile/SampleCodec.h"

#include "platform/base/Processor.h"

#if defined(__x86_64__)
#  include <immintrin.h>
#endif

#include <algorithm>

// The index pass summarises every sample of a file: the loops below are its hot path. Where the
// processor has AVX2 they run in a second, wider build chosen at run time (16-bit samples by a
// kernel of their own); the library itself stays built for the portable baseline. Sanitizer builds
// leave the clones out: their runtimes cannot load a library whose functions are chosen at load time.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) &&               \
    !defined(__SANITIZE_THREAD__)
#  define STRM_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#  define STRM_WIDE_CLONES
#endif

namespace Bio {
namespace {

template <typename Codec>
KCRunSums<typename Codec::Raw> SumRun(const unsigned char* bytes, std::size_t n) noexcept
{
    using Raw = typename Codec::Raw;
    std::int32_t lo = std::numeric_limits<Raw>::max();
    std::int32_t hi = std::numeric_limits<Raw>::lowest();
    std::int64_t sum = 0;
    std::int64_t squares = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t v = Codec::Load(bytes + i * Codec::kBytes);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        squares += static_cast<std::int64_t>(v) * v;
    }
    KCRunSums<Raw> result;
    result.m_min = static_cast<Raw>(lo);
    result.m_max = static_cast<Raw>(hi);
    result.m_sum = sum;
    result.m_sumSquares = squares;
    return result;
}

#if defined(__x86_64__)
// 16-bit samples on 16-bit lanes: extremes by lane, sums by multiply-add with ones on 32-bit lanes
// (moved to 64 bits before they could overflow), and the two squares of each pair by multiply-add
// as well, up to 2^31 together, taken as unsigned into 64-bit lanes. x86 is little-endian: the
// file's bytes are the lanes.
__attribute__((target("avx2"))) KCRunSums<std::int16_t> SumInt16Avx2(const unsigned char* bytes, std::size_t n) noexcept
{
    constexpr std::size_t kLanes = 16;
    constexpr std::size_t kVectorsPerFlush = std::size_t{1} << 14;  // 32-bit sums stay below 2^31
    const std::size_t vectors = n / kLanes;
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
    __m256i lo = _mm256_set1_epi16(std::numeric_limits<std::int16_t>::max());
    __m256i hi = _mm256_set1_epi16(std::numeric_limits<std::int16_t>::lowest());
    __m256i sum = _mm256_setzero_si256();
    __m256i squaresEven = sum;
    __m256i squaresOdd = sum;
    for (std::size_t k = 0; k < vectors;) {
        const std::size_t end = std::min(vectors, k + kVectorsPerFlush);
        __m256i sum32 = _mm256_setzero_si256();
        for (; k < end; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + k * kLanes * 2));
            lo = _mm256_min_epi16(lo, v);
            hi = _mm256_max_epi16(hi, v);
            sum32 = _mm256_add_epi32(sum32, _mm256_madd_epi16(v, ones));
            const __m256i squares = _mm256_madd_epi16(v, v);
            squaresEven = _mm256_add_epi64(squaresEven, _mm256_and_si256(squares, low32));
            squaresOdd = _mm256_add_epi64(squaresOdd, _mm256_srli_epi64(squares, 32));
        }
        sum = _mm256_add_epi64(sum, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(sum32)));
        sum = _mm256_add_epi64(sum, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(sum32, 1)));
    }
    alignas(32) std::int16_t los[kLanes], his[kLanes];
    alignas(32) std::int64_t sums[4], evens[4], odds[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(los), lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(his), hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), sum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(evens), squaresEven);
    _mm256_store_si256(reinterpret_cast<__m256i*>(odds), squaresOdd);
    std::int32_t mn = std::numeric_limits<std::int16_t>::max();
    std::int32_t mx = std::numeric_limits<std::int16_t>::lowest();
    for (std::size_t j = 0; j < kLanes; ++j) {
        mn = std::min<std::int32_t>(mn, los[j]);
        mx = std::max<std::int32_t>(mx, his[j]);
    }
    std::int64_t total = sums[0] + sums[1] + sums[2] + sums[3];
    std::int64_t squares = evens[0] + evens[1] + evens[2] + evens[3] + odds[0] + odds[1] + odds[2] + odds[3];
    for (std::size_t i = vectors * kLanes; i < n; ++i) {
        const std::int32_t v = KCInt16Codec::Load(bytes + i * 2);
        mn = std::min(mn, v);
        mx = std::max(mx, v);
        total += v;
        squares += static_cast<std::int64_t>(v) * v;
    }
    KCRunSums<std::int16_t> result;
    result.m_min = static_cast<std::int16_t>(mn);
    result.m_max = static_cast<std::int16_t>(mx);
    result.m_sum = total;
    result.m_sumSquares = squares;
    return result;
}
#endif

}  // namespace

KCRunSums<std::int16_t> KCInt16Codec::Sum(const unsigned char* bytes, std::size_t n) noexcept
{
#if defined(__x86_64__)
    if (Base::HasAvx2())
        return SumInt16Avx2(bytes, n);
#endif
    return SumRun<KCInt16Codec>(bytes, n);
}

STRM_WIDE_CLONES KCRunSums<std::int32_t> KCInt24Codec::Sum(const unsigned char* bytes, std::size_t n) noexcept
{
    return SumRun<KCInt24Codec>(bytes, n);
}

void KCInt16Codec::Decode(const unsigned char* bytes, std::size_t n, Raw* out) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = Load(bytes + i * kBytes);
}

void KCInt24Codec::Decode(const unsigned char* bytes, std::size_t n, Raw* out) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = Load(bytes + i * kBytes);
}

}  // namespace Bio
