/*
 * Checks the peak builder and its 16-bit kernels against values worked out independently.
 * ExpectBlocksOf rescans the interleaved samples one channel and one 128-frame block at a time and
 * compares extremes, their places, sums and sums of squares with what Finish returned. Two tests
 * append generated samples and hand the result to it. The last calls the kernels directly and
 * takes its expected blocks from a builder given three channels. The generators are seeded from
 * the channel count, so a failing case repeats with the same samples.
 */
#include "platform/base/Processor.h"
#include "platform/snd/PeakBuilder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Per block of each channel, what a plain scan of the samples says.
void ExpectBlocksOf(const Snd::KCSndPeaks& peaks, const std::vector<std::int32_t>& values, std::uint32_t channels)
{
    // Samples are interleaved, so the value of frame f in channel c sits at f * channels + c.
    const std::uint64_t frames = values.size() / channels;
    ASSERT_EQ(peaks.m_shape.m_nFrames, frames);
    // The counts are asserted before anything is indexed by them. A failed ASSERT returns from
    // this helper only, not from the test that called it.
    ASSERT_EQ(peaks.m_vecChannels.size(), channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        const Snd::KCSndChannelPeaks& p = peaks.m_vecChannels[c];
        // Rounds up so that a partial last block counts: 4813 frames give (4813 + 127) / 128 = 38
        // blocks, the last of 77 frames.
        ASSERT_EQ(p.m_level.size(), (frames + 127) / 128);
        for (size_t b = 0; b < p.m_level.size(); ++b) {
            std::int32_t mn = INT32_MAX, mx = INT32_MIN;
            Snd::KCSndPyramid::BlockSum sum = 0, squares = 0;
            size_t minAt = 0, maxAt = 0;
            for (size_t f = b * 128; f < std::min<std::uint64_t>(frames, b * 128 + 128); ++f) {
                const std::int32_t v = values[f * channels + c];
                // Strictly less, so a later equal value does not move the place. The maximum below
                // follows the same rule.
                if (v < mn) {
                    mn = v;
                    minAt = f - b * 128;
                }
                if (v > mx) {
                    mx = v;
                    maxAt = f - b * 128;
                }
                sum += v;
                // Widened before multiplying, because the square of a 32-bit sample needs up to 63
                // bits.
                squares += static_cast<Snd::KCSndPyramid::BlockSum>(v) * v;
            }
            ASSERT_EQ(p.m_level.m_vecMin[b], mn) << "channel " << c << " block " << b;
            ASSERT_EQ(p.m_level.m_vecMax[b], mx) << "channel " << c << " block " << b;
            ASSERT_TRUE(p.m_level.m_vecSum[b] == sum) << "channel " << c << " block " << b;
            ASSERT_TRUE(p.m_level.m_vecSumSquares[b] == squares) << "channel " << c << " block " << b;
            ASSERT_EQ(p.m_vecMinAt[b], minAt) << "channel " << c << " block " << b;  // the first place
            ASSERT_EQ(p.m_vecMaxAt[b], maxAt) << "channel " << c << " block " << b;
        }
    }
}

}  // namespace

// The 16-bit lanes (channel counts that divide them) and the plain path (the others), fed in
// pieces that do and do not end on blocks, against a plain scan; values repeat so that the first
// of several equal extremes is the one whose place is kept.
TEST(PeakBuilder, GivesEveryBlockOfEveryChannelExactly)
{
    for (const std::uint32_t channels : {1u, 2u, 3u, 4u, 6u, 8u, 16u}) {
        for (const bool sixteen : {true, false}) {
            SCOPED_TRACE(std::to_string(channels) + (sixteen ? " channels, 16-bit input" : " channels, 32-bit input"));
            // 37 whole blocks and 77 frames over, so Finish also has a partial block to deliver.
            const std::uint64_t frames = 128 * 37 + 77;
            std::mt19937 rng(channels);
            std::vector<std::int32_t> values(frames * channels);
            for (std::int32_t& v : values)
                v = static_cast<std::int32_t>(rng() % 7) * 9000 - 27000;  // few distinct values: ties
            // The ends of the 16-bit range go into frame 5 of the first channel and frame 6 of the
            // last. Every value still fits 16 bits, so the narrow copy below loses nothing.
            values[5 * channels] = -32768;
            values[6 * channels + channels - 1] = 32767;
            Snd::KCSndPeakBuilder builder(channels, 128, 16);
            std::vector<std::int16_t> narrow(values.begin(), values.end());
            for (std::uint64_t done = 0; done < frames;) {
                // The pieces come out as 1000, 640, 640, 1000, 640, 640 and 253 frames. The first
                // leaves 104 frames in an unfinished block, so the next piece has to carry on from
                // there.
                const std::uint64_t take = std::min<std::uint64_t>(frames - done, done % 3 == 0 ? 1000 : 128 * 5);
                if (sixteen)
                    builder.Append(narrow.data() + done * channels, take);
                else
                    builder.Append(values.data() + done * channels, take);
                done += take;
            }
            ExpectBlocksOf(builder.Finish(), values, channels);
        }
    }
}

// A block of 128 samples of INT32_MIN has a sum of squares of 128 * 2^62 = 2^69, more than 64 bits
// hold. The 300 frames make two such blocks and one of 44 frames, whose maximum is INT32_MAX at
// place 43.
TEST(PeakBuilder, SumsOfFullScale32BitBlocksDoNotOverflow)
{
    std::vector<std::int32_t> values(300, INT32_MIN);
    values[299] = INT32_MAX;
    Snd::KCSndPeakBuilder builder(1, 128, 32);
    builder.Append(values.data(), values.size());
    ExpectBlocksOf(builder.Finish(), values, 1);
}

// Both 16-bit kernels, whichever the processor picks, against the plain scan the builder uses for
// other channel counts: full-scale values, runs of equal extremes, every channel count they take.
TEST(PeakBuilder, BothSixteenBitKernelsGiveThePlainScansBlocks)
{
    for (const std::uint32_t channels : {1u, 2u, 4u, 8u, 16u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const size_t blocks = 9;
        std::mt19937 rng(channels * 7);
        std::vector<std::int16_t> values(blocks * 128 * channels);
        // Ten distinct values from -32768 to 32765, so ties are frequent and the cast never wraps.
        for (std::int16_t& v : values)
            v = static_cast<std::int16_t>(static_cast<int>(rng() % 5) * 16383 - 32768 + static_cast<int>(rng() % 2));
        std::vector<std::int32_t> wide(values.begin(), values.end());
        std::vector<Snd::KCSndPeaks> expected;
        // three channels' worth is never in the lanes: the plain scan, one channel at a time
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::vector<std::int32_t> one;
            for (size_t f = 0; f < blocks * 128; ++f)
                one.push_back(wide[f * channels + c]);
            Snd::KCSndPeakBuilder single(3, 128, 16);
            std::vector<std::int32_t> three;
            for (const std::int32_t v : one)
                three.insert(three.end(), {v, v, v});
            // Append counts frames, not values: each sample was inserted three times, so the
            // length of the single channel is the right count.
            single.Append(three.data(), one.size());
            expected.push_back(single.Finish());
        }
        std::vector<std::pair<const char*, void (*)(const std::int16_t*, std::uint32_t, std::uint32_t, size_t,
                                                    Snd::KCSndBlockPeaks*)>>
            kernels = {{"baseline", Snd::PeakKernels::Baseline16}};
        // The AVX2 kernel may run only where the processor has those instructions; elsewhere the
        // baseline alone is compared.
        if (Base::HasAvx2())
            kernels.emplace_back("AVX2", Snd::PeakKernels::Avx2x16);
        for (const auto& [name, kernel] : kernels) {
            SCOPED_TRACE(name);
            // One entry per block and channel, with the channels of a block side by side: entry b
            // * channels + c.
            std::vector<Snd::KCSndBlockPeaks> out(blocks * channels);
            kernel(values.data(), channels, 128, blocks, out.data());
            for (size_t b = 0; b < blocks; ++b)
                for (std::uint32_t c = 0; c < channels; ++c) {
                    const Snd::KCSndBlockPeaks& got = out[b * channels + c];
                    // The three channels of each expected result hold the same samples, so the
                    // first stands for all of them.
                    const Snd::KCSndChannelPeaks& want = expected[c].m_vecChannels[0];
                    ASSERT_EQ(got.m_nMin, want.m_level.m_vecMin[b]) << "block " << b << " channel " << c;
                    ASSERT_EQ(got.m_nMax, want.m_level.m_vecMax[b]) << "block " << b << " channel " << c;
                    ASSERT_EQ(got.m_nMinAt, want.m_vecMinAt[b]) << "block " << b << " channel " << c;
                    ASSERT_EQ(got.m_nMaxAt, want.m_vecMaxAt[b]) << "block " << b << " channel " << c;
                    ASSERT_TRUE(got.m_sum == want.m_level.m_vecSum[b]) << "block " << b << " channel " << c;
                    ASSERT_TRUE(got.m_squares == want.m_level.m_vecSumSquares[b]) << "block " << b << " channel " << c;
                }
        }
    }
}
