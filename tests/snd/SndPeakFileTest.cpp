#include "platform/snd/PeakFile.h"

#include <gtest/gtest.h>

#include <random>

namespace {

Snd::KCSndPeakFile MakePeaks(std::uint32_t bits, std::uint64_t frames, std::uint32_t channels)
{
    Snd::KCSndPeakFile file;
    auto& h = file.m_header;
    h.m_nAudioFileSize = 123456789;
    h.m_nModifiedSeconds = -5;  // before the epoch
    h.m_nModifiedNanoseconds = 999999999;
    h.m_nFrames = frames;
    h.m_nChannels = channels;
    h.m_nBitsPerSample = bits;
    h.m_nBlockSize = 128;
    h.m_nContentHash = 0xFEDCBA9876543210ull;
    h.m_strAudioPath = "/audio/r\xc3\xa9"
                       "cording.wav";
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1)), hi = (std::int64_t{1} << (bits - 1)) - 1;
    std::mt19937_64 rng(bits);
    const size_t blocks = static_cast<size_t>((frames + 127) / 128);
    file.m_vecChannels.resize(channels);
    for (auto& level : file.m_vecChannels)
        for (size_t b = 0; b < blocks; ++b) {
            // the extremes of the range first, then random values
            const std::int64_t a =
                b == 0 ? lo : lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
            const std::int64_t z =
                b == 0 ? hi : lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
            level.m_vecMin.push_back(static_cast<std::int32_t>(std::min(a, z)));
            level.m_vecMax.push_back(static_cast<std::int32_t>(std::max(a, z)));
        }
    return file;
}

std::optional<Snd::KCSndPeakFile> Parse(std::vector<std::uint8_t> bytes)
{
    return Snd::KCSndPeakFile::Parse(*Base::KCBaseByteSource::FromBuffer(std::move(bytes)));
}

}  // namespace

TEST(PeakFile, RoundTripsEveryBitDepthAtItsByteDepth)
{
    for (const std::uint32_t bits : {8u, 12u, 16u, 20u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        const Snd::KCSndPeakFile file = MakePeaks(bits, 1000, 3);
        const std::vector<std::uint8_t> bytes = file.Serialize();
        // 8 blocks × 2 values × 3 channels at the byte depth, besides header and checksum
        EXPECT_EQ(bytes.size(), 68 + file.m_header.m_strAudioPath.size() + 8 * 2 * 3 * ((bits + 7) / 8) + 8);
        const auto parsed = Parse(bytes);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->m_header == file.m_header);
        ASSERT_EQ(parsed->m_vecChannels.size(), 3u);
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(parsed->m_vecChannels[c].m_vecMin, file.m_vecChannels[c].m_vecMin);
            EXPECT_EQ(parsed->m_vecChannels[c].m_vecMax, file.m_vecChannels[c].m_vecMax);
        }
    }
}

TEST(PeakFile, RefusesEveryTruncationAndEveryFlippedByte)
{
    const std::vector<std::uint8_t> good = MakePeaks(16, 700, 2).Serialize();
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(Parse(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))))
            << n;
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<std::uint8_t> bad = good;
        bad[i] ^= 0x04;
        EXPECT_FALSE(Parse(bad)) << i;
    }
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_FALSE(Parse(longer));
}

TEST(PeakFile, HeaderValuesThatWouldOverflowTheSizeAreRefused)
{
    // frames and channels chosen so that a naive size computation wraps to the real size
    Snd::KCSndPeakFile file = MakePeaks(16, 128, 1);
    std::vector<std::uint8_t> bytes = file.Serialize();
    for (const std::uint64_t frames : {~std::uint64_t{0}, std::uint64_t{1} << 62, (std::uint64_t{1} << 63) + 128}) {
        std::vector<std::uint8_t> bad = bytes;
        for (int i = 0; i < 8; ++i)
            bad[40 + i] = static_cast<std::uint8_t>(frames >> (8 * i));
        EXPECT_FALSE(Parse(bad));
    }
}
