#include "platform/biofile/SampleCodec.h"

#include <algorithm>

// The index pass summarises every sample of a file: the loops below are its hot path. Where the
// processor has AVX2 they run in a second, wider build chosen at load time; the library itself stays
// built for the portable baseline.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#define STRM_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define STRM_WIDE_CLONES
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

}  // namespace

STRM_WIDE_CLONES KCRunSums<std::int16_t> KCInt16Codec::Sum(const unsigned char* bytes, std::size_t n) noexcept
{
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
