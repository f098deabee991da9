#include "platform/biofile/SampleCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

template <typename Codec>
Bio::KCRunSums<typename Codec::Raw> PlainSums(const unsigned char* bytes, std::size_t n)
{
    Bio::KCRunSums<typename Codec::Raw> sums;
    for (std::size_t i = 0; i < n; ++i) {
        const typename Codec::Raw v = Codec::Load(bytes + i * Codec::kBytes);
        sums.m_min = std::min(sums.m_min, v);
        sums.m_max = std::max(sums.m_max, v);
        sums.m_sum += v;
        sums.m_sumSquares += static_cast<std::int64_t>(v) * v;
    }
    return sums;
}

// Runs of every length around the vector widths up to `longest`, at odd byte offsets, of random
// values with full-scale stretches (the largest squares) against a plain loop.
template <typename Codec>
void CheckRuns(std::size_t longest)
{
    std::mt19937 rng(5);
    std::vector<unsigned char> bytes((longest + 1) * Codec::kBytes + 1);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(rng());
    // little-endian stretches of the most negative value (the largest squares) and of the most
    // positive, the latter long enough to overflow 32-bit sums of lanes that are not moved on
    auto stretch = [&](std::size_t from, std::size_t to, bool negative) {
        for (std::size_t i = from; i < to; ++i) {
            unsigned char* at = &bytes[1 + i * Codec::kBytes];
            std::fill_n(at, Codec::kBytes, negative ? 0x00 : 0xFF);
            at[Codec::kBytes - 1] = negative ? 0x80 : 0x7F;
        }
    };
    stretch(1000, 1200, true);
    stretch(2000, longest - 1000, false);
    for (const std::size_t n :
         std::vector<std::size_t>{0, 1, 15, 16, 17, 31, 32, 33, 200, 256, 511, 512, 513, 4096, longest}) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{1001}}) {
            SCOPED_TRACE(std::to_string(n) + " samples from byte " + std::to_string(offset));
            const unsigned char* at = bytes.data() + offset;
            const std::size_t count = std::min(n, (bytes.size() - offset) / Codec::kBytes);
            const auto fast = Codec::Sum(at, count);
            const auto plain = PlainSums<Codec>(at, count);
            EXPECT_EQ(fast.m_min, plain.m_min);
            EXPECT_EQ(fast.m_max, plain.m_max);
            EXPECT_EQ(fast.m_sum, plain.m_sum);
            EXPECT_EQ(fast.m_sumSquares, plain.m_sumSquares);
        }
    }
}

}  // namespace

TEST(SampleCodec, RunSumsEqualAPlainLoop)
{
    CheckRuns<Bio::KCInt16Codec>(600000);  // past the point where the 16-bit kernel moves its narrow sums on
    CheckRuns<Bio::KCInt24Codec>(65536);   // the longest run whose sums of 24-bit squares fit 64 bits
}
