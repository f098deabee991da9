// The one block cache, of signal blocks (16-bit, 512 samples) and audio blocks (32-bit, 128): what
// it hands out is what was put in, against a reference of what went in under eviction; it keeps to
// its size; a block in use outlives many that are not; a full shard whose every block was used
// still takes a new one; and a block's extremes of any part are exact.

#include "platform/index/BlockCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <thread>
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

// Random inserts and visits of blocks of a few signals, far more than fit, each block's contents
// changing from one insert to the next: every block found holds what went in last under its key,
// and no more bytes are held than the cache's size.
template <typename Raw, std::size_t kParts>
void ExpectLikeTheReference(std::size_t capacity)
{
    using Blocks = Index::KCBlockCache<Raw, kParts>;
    using Block = typename Blocks::KCBlock;
    constexpr std::size_t kSamples = Block::kMostSamples;
    const Blocks cache(capacity, kSamples * sizeof(Raw));
    std::map<std::pair<std::size_t, std::uint64_t>, std::pair<int, std::size_t>> reference;  // seed, count
    const auto value = [](std::size_t signal, std::uint64_t block, int seed, std::size_t i) {
        return static_cast<Raw>(seed * 7 + static_cast<int>(signal * 31 + block % 101 + i));
    };
    std::mt19937 random(static_cast<unsigned>(capacity));
    std::uniform_int_distribution<std::uint64_t> blockOf(0, capacity / (kSamples * sizeof(Raw)));
    std::size_t hits = 0;
    for (int step = 0; step < 40000; ++step) {
        const std::size_t signal = random() % 5;
        const std::uint64_t block = blockOf(random);
        const auto known = reference.find({signal, block});
        bool intact = true;
        const bool held = cache.Visit(signal, block, [&](const Block& samples) {
            intact = known != reference.end() && samples.GetCount() == known->second.second;
            for (std::size_t i = 0; intact && i < samples.GetCount(); ++i)
                intact = samples.GetSamples()[i] == value(signal, block, known->second.first, i);
        });
        ASSERT_TRUE(intact) << step;
        hits += held ? 1 : 0;
        if (!held) {
            const int seed = step % 50;
            const std::size_t count = kSamples - static_cast<std::size_t>(step % 3);
            auto samples = std::unique_ptr<Raw[]>(new Raw[kSamples]);
            for (std::size_t i = 0; i < count; ++i)
                samples[i] = value(signal, block, seed, i);
            cache.Insert(signal, block, Block(std::move(samples), count));
            reference[{signal, block}] = {seed, count};
        }
    }
    std::size_t bytes = 0;
    for (const auto& [key, value] : reference)
        bytes += cache.Visit(key.first, key.second, [](const Block&) {}) ? value.second * sizeof(Raw) : 0;
    EXPECT_LE(bytes, capacity);
    EXPECT_GT(hits, 40000u / 10);  // a fifth of the blocks fit: about as many are found
}

TEST(BlockCacheTest, SignalAndAudioBlocksAnswerAsTheReference)
{
    for (const std::size_t capacity : {std::size_t{64} << 10, std::size_t{1} << 20}) {
        SCOPED_TRACE(capacity);
        ExpectLikeTheReference<std::int16_t, 8>(capacity);
        ExpectLikeTheReference<std::int32_t, 2>(capacity);
    }
}

// A shard full of blocks every one of which was used since the clock hand last passed takes one more:
// the hand clears what it passes, drops one block, and the new one is held.
TEST(BlockCacheTest, AFullShardOfUsedBlocksTakesOneMore)
{
    constexpr std::size_t kBlocks = 16;  // too few for a second shard
    const auto cache = std::make_shared<Cache>(kBlocks * 512 * sizeof(std::int16_t), 512 * sizeof(std::int16_t));
    for (std::uint64_t b = 0; b < kBlocks; ++b)
        cache->Insert(0, b, Made(0, b, 512));
    for (std::uint64_t b = 0; b < kBlocks; ++b)
        ASSERT_TRUE(HoldsIntact(*cache, 0, b, 512)) << b;
    std::promise<void> inserted;
    std::future<void> done = inserted.get_future();
    std::thread([cache, &inserted] {
        cache->Insert(0, kBlocks, Made(0, kBlocks, 512));
        inserted.set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the clock hand never stops";
    EXPECT_TRUE(HoldsIntact(*cache, 0, kBlocks, 512));
    std::size_t held = 0;
    for (std::uint64_t b = 0; b < kBlocks; ++b)
        held += HoldsIntact(*cache, 0, b, 512) ? 1 : 0;
    EXPECT_EQ(held, kBlocks - 1);
}

}  // namespace
