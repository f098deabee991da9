// The block cache of a signal file: what it hands out is what was put in, it keeps to its size,
// a block in use outlives many that are not, and a block's extremes of any part are exact.

#include "platform/index/BlockCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

using Cache = Index::KCBlockCache<std::int16_t>;

// A block whose samples say which signal and block they belong to.
Cache::KCBlock Made(std::size_t signal, std::uint64_t block, std::size_t count)
{
    auto samples = std::make_unique<std::int16_t[]>(Cache::KCBlock::kMostSamples);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(signal * 1000 + block % 997 + i);
    return Cache::KCBlock(std::move(samples), count);
}

bool HoldsIntact(const Cache& cache, std::size_t signal, std::uint64_t block, std::size_t count)
{
    bool intact = false;
    const bool held = cache.Visit(signal, block, [&](const Cache::KCBlock& samples) {
        intact = samples.GetCount() == count;
        for (std::size_t i = 0; i < samples.GetCount() && intact; ++i)
            intact = samples.GetSamples()[i] == static_cast<std::int16_t>(signal * 1000 + block % 997 + i);
    });
    EXPECT_TRUE(!held || intact) << signal << " " << block;
    return held;
}

// Far more blocks than fit go in, in an order that crowds some shards and leaves holes: every block
// found is intact, no more are held than the size allows, and the newest are there.
TEST(BlockCacheTest, KeepsToItsSizeAndHandsOutWhatWentIn)
{
    struct KCCase {
        std::size_t m_nCapacity;
        std::size_t m_nSignals;
        std::uint64_t m_nBlocks;
    };
    for (const KCCase& c : {KCCase{1 << 20, 64, 2000}, KCCase{1 << 16, 3, 50000}, KCCase{256 << 10, 1, 9000}}) {
        const Cache cache(c.m_nCapacity, 512 * sizeof(std::int16_t));
        std::mt19937 random(static_cast<unsigned>(c.m_nBlocks));
        std::vector<std::pair<std::size_t, std::uint64_t>> order;
        for (std::uint64_t b = 0; b < c.m_nBlocks; ++b)
            for (std::size_t s = 0; s < c.m_nSignals; ++s)
                order.emplace_back(s, b);
        std::shuffle(order.begin(), order.end(), random);
        for (const auto& [signal, block] : order) {
            cache.Insert(signal, block, Made(signal, block, 512 - block % 3));
            cache.Insert(signal, block, Made(signal, block, 512 - block % 3));  // a second read of it is passed over
        }
        std::size_t held = 0;
        for (const auto& [signal, block] : order)
            held += HoldsIntact(cache, signal, block, 512 - block % 3) ? 1 : 0;
        EXPECT_LE(held * 510 * sizeof(std::int16_t), c.m_nCapacity) << c.m_nCapacity;
        EXPECT_GE(held * 2 * 512 * sizeof(std::int16_t), c.m_nCapacity / 2) << c.m_nCapacity;
        EXPECT_TRUE(HoldsIntact(cache, order.back().first, order.back().second, 512 - order.back().second % 3));
    }
}

// A block visited between inserts survives a stream of blocks forty times the size of the cache.
TEST(BlockCacheTest, ABlockInUseOutlivesTheUnused)
{
    const Cache cache(64 << 10, 512 * sizeof(std::int16_t));
    cache.Insert(7, 0, Made(7, 0, 512));
    for (std::uint64_t b = 1; b < 2600; ++b) {
        ASSERT_TRUE(HoldsIntact(cache, 7, 0, 512)) << b;
        cache.Insert(7, b, Made(7, b, 512));
    }
    EXPECT_FALSE(HoldsIntact(cache, 7, 1, 512));
}

// A cache too small for one block holds none, and says so.
TEST(BlockCacheTest, TooSmallForABlockHoldsNone)
{
    const Cache cache(1000, 512 * sizeof(std::int16_t));
    cache.Insert(0, 0, Made(0, 0, 512));
    EXPECT_FALSE(HoldsIntact(cache, 0, 0, 512));
}

// The extremes of every part of a block, against a scan: noise, a ramp whose extremes sit at the
// cut ends, a constant, and a short last block.
TEST(BlockCacheTest, ABlocksExtremesOfAnyPartAreExact)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    const std::vector<std::pair<const char*, std::function<std::int16_t(std::size_t)>>> shapes = {
        {"noise", [&](std::size_t) { return static_cast<std::int16_t>(noise(random)); }},
        {"ramp", [](std::size_t i) { return static_cast<std::int16_t>(i * 37 % 1000 - 500); }},
        {"constant", [](std::size_t) { return std::int16_t{-7}; }},
    };
    for (const auto& [name, shape] : shapes) {
        for (const std::size_t count : {std::size_t{512}, std::size_t{333}, std::size_t{64}, std::size_t{1}}) {
            auto samples = std::make_unique<std::int16_t[]>(Cache::KCBlock::kMostSamples);
            for (std::size_t i = 0; i < count; ++i)
                samples[i] = shape(i);
            const std::vector<std::int16_t> copy(samples.get(), samples.get() + count);
            const Cache::KCBlock block(std::move(samples), count);
            for (std::size_t from = 0; from < count; ++from)
                for (std::size_t to = from + 1; to <= count; ++to) {
                    const auto [lo, hi] = std::minmax_element(copy.begin() + from, copy.begin() + to);
                    const Base::KCMinMax<std::int16_t> extremes = block.GetExtremes(from, to);
                    ASSERT_EQ(extremes.m_min, *lo) << name << " " << count << " " << from << " " << to;
                    ASSERT_EQ(extremes.m_max, *hi) << name << " " << count << " " << from << " " << to;
                }
        }
    }
}

}  // namespace
