/*
 * Checks a block-based summary of sample arrays against plain scans of the same data. Build feeds
 * a vector to the builder in chunks, and BruteForce and BruteMoments give the expected answer for
 * a half-open range [first, last). Range queries take a scan callback, through which the pyramid
 * reads samples that its stored blocks cannot settle, so the vector must outlive the queries. Some
 * tests count the callback's calls, which makes the cost of a query part of what is checked.
 * Others rebuild a pyramid from saved blocks.
 */
#include "platform/base/MinMaxPyramid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

template <typename T>
Base::KCMinMax<T> BruteForce(const std::vector<T>& v, std::uint64_t first, std::uint64_t last)
{
    return Base::ScanMinMax(v.data() + first, static_cast<size_t>(last - first));
}

// Appends v in pieces of chunk samples, the last one shorter where the size is no multiple. chunk
// must be above zero or the loop would not advance. A chunk that is no multiple of block makes
// blocks straddle two Append calls: with 1000 and 64, the first call fills 15 blocks and leaves 40
// samples over.
template <typename T>
Base::KCBaseMinMaxPyramid<T> Build(const std::vector<T>& v, std::uint32_t block, size_t chunk)
{
    typename Base::KCBaseMinMaxPyramid<T>::Builder builder(block);
    for (size_t i = 0; i < v.size(); i += chunk)
        builder.Append(v.data() + i, std::min(chunk, v.size() - i));
    return builder.Finish();
}

}  // namespace

TEST(MinMaxPyramid, EveryRangeMatchesABruteForceScan)
{
    std::mt19937_64 rng(7);
    // 63, 64 and 65 sit around the largest block size, so the last block is short, exactly full,
    // or followed by a block of one sample.
    for (const size_t n : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{5000}, size_t{200003}}) {
        std::vector<std::int16_t> v(n);
        for (auto& x : v)
            x = static_cast<std::int16_t>(rng());
        for (const std::uint32_t block : {1u, 4u, 64u}) {
            const auto pyramid = Build(v, block, 1000);
            ASSERT_EQ(pyramid.GetNrOfSamples(), n);
            int scans = 0;
            auto scan = [&](std::uint64_t from, std::uint64_t to) {
                ++scans;
                EXPECT_LT(from, to);
                EXPECT_LE(to - from, block);
                return BruteForce(v, from, to);
            };
            const auto total = pyramid.GetTotal();
            EXPECT_EQ(total.m_min, BruteForce(v, 0, n).m_min);
            EXPECT_EQ(total.m_max, BruteForce(v, 0, n).m_max);
            for (int k = 0; k < 2000; ++k) {
                std::uint64_t a = rng() % n, b = rng() % (n + 1);
                if (a > b)
                    std::swap(a, b);
                if (a == b)
                    continue;
                scans = 0;
                const auto got = pyramid.GetRange(a, b, scan);
                const auto want = BruteForce(v, a, b);
                ASSERT_EQ(got.m_min, want.m_min) << n << " " << block << " [" << a << "," << b << ")";
                ASSERT_EQ(got.m_max, want.m_max) << n << " " << block << " [" << a << "," << b << ")";
                // Only the partial blocks at the two ends of a range may need reading, so more
                // than two scans would mean that whole blocks were read again.
                EXPECT_LE(scans, 2);
            }
        }
    }
}

TEST(MinMaxPyramid, NaNIsInvalidAndEmptyRangesAreEmpty)
{
    const double nan = std::nan("");
    std::vector<double> v(300, nan);
    v[7] = -2.0;
    v[250] = 5.0;
    const auto pyramid = Build(v, 16, 7);
    auto scan = [&](std::uint64_t from, std::uint64_t to) { return BruteForce(v, from, to); };
    // Blocks of 16 put the -2 in block 0 and the 5 in block 15, both only partly inside [8, 250).
    // Their stored extremes lie outside the range, so the answer must come from reading samples 8
    // to 15 and 240 to 249, which are all NaN.
    EXPECT_TRUE(pyramid.GetRange(8, 250, scan).IsEmpty());
    EXPECT_TRUE(pyramid.GetRange(5, 5, scan).IsEmpty());
    EXPECT_TRUE(pyramid.GetRange(400, 500, scan).IsEmpty());
    const auto all = pyramid.GetRange(0, 1000, scan);  // last is clamped
    EXPECT_EQ(all.m_min, -2.0);
    EXPECT_EQ(all.m_max, 5.0);
    EXPECT_TRUE(Base::KCBaseMinMaxPyramid<double>().GetTotal().IsEmpty());
}

TEST(MinMaxPyramid, RebuildsFromSavedBlocksAndRefusesMismatches)
{
    std::vector<std::int32_t> v(1000);
    // 7919 and 1000 share no factor, so the values are a permutation of -500 to 499. The cast
    // comes before the subtraction because size_t would wrap below zero.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int32_t>((i * 7919) % 1000) - 500;
    const auto built = Build(v, 32, 100);
    auto restored = Base::KCBaseMinMaxPyramid<std::int32_t>::FromBlocks(32, 1000, built.GetBlocks());
    ASSERT_TRUE(restored);
    auto scan = [&](std::uint64_t from, std::uint64_t to) { return BruteForce(v, from, to); };
    EXPECT_EQ(restored->GetRange(10, 990, scan).m_min, built.GetRange(10, 990, scan).m_min);
    // 1000 samples in blocks of 32 make 32 blocks; 1100 samples would need 35, and blocks of 48
    // only 21, so neither call fits the saved arrays.
    EXPECT_FALSE(Base::KCBaseMinMaxPyramid<std::int32_t>::FromBlocks(32, 1100, built.GetBlocks()));
    EXPECT_FALSE(Base::KCBaseMinMaxPyramid<std::int32_t>::FromBlocks(48, 1000, built.GetBlocks()));
}

namespace {

// Exact count, sum and sum of squares of the valid values, in the widest arithmetic at hand.
template <typename T>
Base::KCMoments<T> BruteMoments(const std::vector<T>& v, std::uint64_t first, std::uint64_t last)
{
    Base::KCMoments<T> m;
    for (std::uint64_t i = first; i < last; ++i) {
        if (v[i] != v[i])
            continue;
        ++m.m_nCount;
        m.m_sum += static_cast<typename Base::KCMoments<T>::Wide>(v[i]);
        // Widening one factor first makes the product itself wide; an int32 square near 2^62 would
        // overflow in 32 bits.
        m.m_sumSquares += static_cast<typename Base::KCMoments<T>::Wide>(v[i]) * v[i];
    }
    m.m_minMax = BruteForce(v, first, last);
    return m;
}

template <typename T>
void ExpectExactMoments(const std::vector<T>& v, std::uint32_t block, int ranges)
{
    const auto pyramid = Build(v, block, 777);
    ASSERT_TRUE(pyramid.HasMoments());
    auto scan = [&](std::uint64_t from, std::uint64_t to) { return Base::ScanMoments(v.data() + from, to - from); };
    std::mt19937_64 rng(11);
    const std::uint64_t n = v.size();
    for (int k = 0; k < ranges; ++k) {
        // The first round covers the whole vector. Later ones may draw a == b, which is not
        // skipped: count and sums must then match those of an empty range.
        std::uint64_t a = k == 0 ? 0 : rng() % n, b = k == 0 ? n : rng() % (n + 1);
        if (a > b)
            std::swap(a, b);
        const auto got = pyramid.GetMoments(a, b, scan);
        const auto want = BruteMoments(v, a, b);
        ASSERT_EQ(got.m_nCount, want.m_nCount) << "[" << a << "," << b << ")";
        ASSERT_TRUE(got.m_sum == want.m_sum) << "[" << a << "," << b << ")";
        ASSERT_TRUE(got.m_sumSquares == want.m_sumSquares) << "[" << a << "," << b << ")";
        if (want.m_nCount > 0) {
            ASSERT_EQ(got.m_minMax.m_min, want.m_minMax.m_min);
            ASSERT_EQ(got.m_minMax.m_max, want.m_minMax.m_max);
        }
    }
}

}  // namespace

TEST(MinMaxPyramid, MomentsOfEveryRangeAreExact)
{
    std::mt19937_64 rng(5);
    std::vector<std::int16_t> edf(100003);
    for (auto& x : edf)
        x = static_cast<std::int16_t>(rng());
    ExpectExactMoments(edf, 64, 2000);

    // full-scale 32-bit values: a block's squares alone pass the 64-bit range
    std::vector<std::int32_t> loud(70001);
    // Each square is close to 2^62, so a block of 128 sums to about 2^69.
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = i % 3 == 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    ExpectExactMoments(loud, 128, 500);

    std::vector<double> csv(5000);
    for (size_t i = 0; i < csv.size(); ++i)
        csv[i] = i % 7 == 3 ? std::nan("") : static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 8.0;
    ExpectExactMoments(csv, 16, 2000);  // eighths sum exactly in long double
}

TEST(MinMaxPyramid, MeanAndStandardDeviationOfMappedValues)
{
    // a day of 24-bit samples near full scale at 256 Hz: Σx² is far beyond 64 bits
    const std::uint64_t n = 86400ull * 256;
    std::vector<std::int32_t> v(static_cast<size_t>(n));
    // Half the samples lie 2 below the mean of 8388605 and half 2 above, so the deviation is 2.
    // That variance of 4 sits beside squares near 7e13, where subtracting rounded sums would lose
    // it.
    for (std::uint64_t i = 0; i < n; ++i)
        v[i] = (i & 1) != 0 ? 8388607 : 8388603;
    const auto pyramid = Build(v, 512, 1 << 16);
    const auto m = pyramid.GetMoments(
        0, n, [&](std::uint64_t from, std::uint64_t to) { return Base::ScanMoments(v.data() + from, to - from); });
    ASSERT_EQ(m.m_nCount, n);
    EXPECT_DOUBLE_EQ(m.Mean(1.0, 0.0), 8388605.0);
    EXPECT_DOUBLE_EQ(m.StdDev(1.0), 2.0);  // exact despite the mean's size
    EXPECT_DOUBLE_EQ(m.Mean(-0.5, 10.0), -0.5 * 8388605.0 + 10.0);
    EXPECT_DOUBLE_EQ(m.StdDev(-0.5), 1.0);
    EXPECT_DOUBLE_EQ(m.Rms(1.0, -8388605.0), 2.0);

    const std::vector<double> huge(3, 1.7e308);  // finite values: no overflow to infinity
    const auto h = Build(huge, 2, 3).GetMoments(0, 3, [&](std::uint64_t from, std::uint64_t to) {
        return Base::ScanMoments(huge.data() + from, to - from);
    });
    EXPECT_DOUBLE_EQ(h.Mean(1.0, 0.0), 1.7e308);
    EXPECT_TRUE(std::isfinite(h.StdDev(1.0)));
    EXPECT_LT(h.StdDev(1.0), 1e300);
    EXPECT_EQ(Base::KCMoments<double>().Mean(1.0, 5.0), 0.0);

    // squares beyond the largest double still give finite figures
    const std::vector<double> wide{1e300, 3e300};
    const auto w = Build(wide, 2, 2).GetMoments(0, 2, [&](std::uint64_t from, std::uint64_t to) {
        return Base::ScanMoments(wide.data() + from, to - from);
    });
    EXPECT_DOUBLE_EQ(w.Mean(1.0, 0.0), 2e300);
    // The deviation divides by the count: both values lie 1e300 from the mean. The squares 1 and 9
    // average to 5, hence the root of 5 below.
    EXPECT_DOUBLE_EQ(w.StdDev(1.0), 1e300);
    EXPECT_DOUBLE_EQ(w.Rms(1.0, 0.0), std::sqrt(5.0) * 1e300);
}

TEST(MinMaxPyramid, SavedSumsMustBeCompleteAndConsistent)
{
    std::vector<double> v(100, 1.0);
    const auto built = Build(v, 16, 100);
    using Pyramid = Base::KCBaseMinMaxPyramid<double>;
    ASSERT_TRUE(Pyramid::FromBlocks(16, 100, built.GetBlocks()));
    auto blocks = built.GetBlocks();
    blocks.m_vecCount.back() = 5;  // the last block holds 4 samples
    EXPECT_FALSE(Pyramid::FromBlocks(16, 100, blocks));
    blocks = built.GetBlocks();
    blocks.m_vecSum.pop_back();
    EXPECT_FALSE(Pyramid::FromBlocks(16, 100, blocks));
    blocks = built.GetBlocks();
    // Dropping sums, squares and counts together is accepted, unlike dropping a single entry, and
    // leaves a pyramid without moments.
    blocks.m_vecSum.clear();
    blocks.m_vecSumSquares.clear();
    blocks.m_vecCount.clear();
    const auto extremesOnly = Pyramid::FromBlocks(16, 100, blocks);
    ASSERT_TRUE(extremesOnly);
    EXPECT_FALSE(extremesOnly->HasMoments());
}

TEST(MinMaxPyramid, PartialEdgesAreReadOnlyWhenTheyCanReachBeyondTheWholeBlocks)
{
    std::vector<std::int16_t> v(64 * 10, 0);
    v[64 * 5] = 100;  // a whole block in the middle holds the extremes
    v[64 * 5 + 1] = -100;
    const auto pyramid = Build(v, 64, 64);
    int scans = 0;
    auto scan = [&](std::uint64_t from, std::uint64_t to) {
        ++scans;
        return BruteForce(v, from, to);
    };
    // The range covers blocks 1 to 8 whole and parts of blocks 0 and 9. Those two hold only zeros,
    // inside the -100 to 100 found in block 5, so neither can change the result.
    const auto quiet = pyramid.GetRange(10, 64 * 9 + 10, scan);
    EXPECT_EQ(scans, 0);
    EXPECT_EQ(quiet.m_min, -100);
    EXPECT_EQ(quiet.m_max, 100);

    v[64 * 9 + 5] = 101;   // inside the tail's part: must be read and found
    v[64 * 9 + 40] = 102;  // beyond the range: its block reaches further, but it is not in the range
    const auto loud = Build(v, 64, 64);
    scans = 0;
    // Block 9 now stores 102, above the 100 of the whole blocks, so its samples 576 to 585 are
    // scanned and give 101. Block 0 still cannot matter, which keeps the count at one.
    EXPECT_EQ(loud.GetRange(10, 64 * 9 + 10, scan).m_max, 101);
    EXPECT_EQ(scans, 1);
}
