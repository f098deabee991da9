#include "platform/base/MinMaxPyramid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

template <typename T>
Base::KCMinMax<T> BruteForce(const std::vector<T>& v, std::uint64_t first, std::uint64_t last)
{
    return Base::ScanMinMax(v.data() + first, static_cast<size_t>(last - first));
}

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
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int32_t>((i * 7919) % 1000) - 500;
    const auto built = Build(v, 32, 100);
    auto restored = Base::KCBaseMinMaxPyramid<std::int32_t>::FromBlocks(32, 1000, built.GetBlocks());
    ASSERT_TRUE(restored);
    auto scan = [&](std::uint64_t from, std::uint64_t to) { return BruteForce(v, from, to); };
    EXPECT_EQ(restored->GetRange(10, 990, scan).m_min, built.GetRange(10, 990, scan).m_min);
    EXPECT_FALSE(Base::KCBaseMinMaxPyramid<std::int32_t>::FromBlocks(32, 1100, built.GetBlocks()));
    EXPECT_FALSE(Base::KCBaseMinMaxPyramid<std::int32_t>::FromBlocks(48, 1000, built.GetBlocks()));
}
