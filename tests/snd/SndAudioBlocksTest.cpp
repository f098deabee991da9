// The audio samples in blocks of the one block cache: a screen's places stay cached, the blocks
// of every channel are kept, a compressed span is decoded once, and a block the loader could not
// fill is read again.

#include "platform/snd/AudioBlocks.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// The value the loader gives sample `frame` of `channel`.
std::int32_t ValueAt(std::int64_t frame, std::uint32_t channel)
{
    return static_cast<std::int32_t>(frame * 3 + channel);
}

}  // namespace

// A pointer moved back and forth over a screen's random places, fewer than the cache holds: after
// the first pass every block is served from the cache, each value as the loader gave it.
TEST(AudioBlocks, RandomBlocksBelowCapacityStayCached)
{
    constexpr std::uint32_t kChannels = 2;
    constexpr std::uint32_t kBlock = 128;
    constexpr std::int64_t kFrames = std::int64_t{1} << 26;
    std::int64_t loads = 0;
    Snd::KCSndAudioBlocks cache(kChannels, kFrames, kBlock, 4096 * kBlock * kChannels * sizeof(std::int32_t),
                                [&](std::int64_t start, std::int64_t count, std::int32_t* out) {
                                    ++loads;
                                    for (std::int64_t f = 0; f < count; ++f)
                                        for (std::uint32_t c = 0; c < kChannels; ++c)
                                            out[f * kChannels + c] = ValueAt(start + f, c);
                                    return count;
                                });
    std::mt19937_64 rng(2);
    std::vector<std::int64_t> places(2000);
    std::set<std::int64_t> blocks;
    for (std::int64_t& place : places) {
        place = static_cast<std::int64_t>(rng() % kFrames);
        blocks.insert(place / kBlock);
    }
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        loads = 0;
        for (const std::int64_t place : places) {
            ASSERT_EQ(cache.Get(1, place), ValueAt(place, 1));
            ASSERT_EQ(cache.Get(0, place), ValueAt(place, 0));  // read with the other
        }
        EXPECT_EQ(loads, pass == 0 ? static_cast<std::int64_t>(blocks.size()) : 0);
    }
}

// A block the loader could not fill reads as zeros beyond what it gave, and is asked for again.
TEST(AudioBlocks, ABlockLoadedShortIsLoadedAgain)
{
    int loads = 0;
    Snd::KCSndAudioBlocks cache(1, 1000, 128, 64 << 10, [&](std::int64_t start, std::int64_t count, std::int32_t* out) {
        ++loads;
        const std::int64_t given = loads == 1 ? count / 2 : count;
        for (std::int64_t f = 0; f < given; ++f)
            out[f] = ValueAt(start + f, 0);
        return given;
    });
    EXPECT_EQ(cache.Get(0, 200), 0);  // beyond the first half that the loader gave
    EXPECT_EQ(cache.Get(0, 200), ValueAt(200, 0));
    EXPECT_EQ(cache.Get(0, 201), ValueAt(201, 0));
    EXPECT_EQ(loads, 2);
}

// A compressed file's span of several blocks is decoded once for all its blocks of every channel,
// and the moments and extremes of part of a block are those of the values loaded.
TEST(AudioBlocks, ASpanDecodedOnceServesItsBlocks)
{
    int loads = 0;
    Snd::KCSndAudioBlocks cache(3, 100000, 4096, 1 << 20,
                                [&](std::int64_t start, std::int64_t count, std::int32_t* out) {
                                    ++loads;
                                    EXPECT_EQ(start % 4096, 0);  // a span is sought at its own start
                                    for (std::int64_t f = 0; f < count; ++f)
                                        for (std::uint32_t c = 0; c < 3; ++c)
                                            out[f * 3 + c] = ValueAt(start + f, c) * (f % 2 == 0 ? 1 : -1);
                                    return count;
                                });
    for (std::int64_t frame = 8192; frame < 8192 + 4096; frame += 37)
        for (std::uint32_t c = 0; c < 3; ++c)
            ASSERT_EQ(cache.Get(c, frame), ValueAt(frame, c) * (frame % 2 == 0 ? 1 : -1));
    EXPECT_EQ(loads, 1);
    const Base::KCMoments<std::int32_t> moments = cache.Scan(2, 8200, 8203);
    EXPECT_EQ(moments.m_nCount, 3u);
    EXPECT_EQ(static_cast<std::int64_t>(moments.m_sum), ValueAt(8200, 2) - ValueAt(8201, 2) + ValueAt(8202, 2));
    const Base::KCMinMax<std::int32_t> extremes = cache.ScanExtremes(2, 8200, 8203);
    EXPECT_EQ(extremes.m_min, -ValueAt(8201, 2));
    EXPECT_EQ(extremes.m_max, ValueAt(8202, 2));
    EXPECT_EQ(loads, 1);
    cache.Get(0, 99999);  // the last span, short of a whole one
    EXPECT_EQ(loads, 2);
}
