#include "platform/snd/PeakBuilder.h"
#include "platform/snd/PeakFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

Base::KCBaseFileIdentity Identity()
{
    Base::KCBaseFileIdentity identity;
    identity.m_nSize = 123456789;
    identity.m_nModifiedSeconds = -5;  // before the epoch
    identity.m_nModifiedNanoseconds = 999999999;
    identity.m_arrContentHash = {0xFEDCBA9876543210ull, 42};
    identity.m_strAbsolutePath = "/audio/r\xc3\xa9"
                                 "cording.wav";
    return identity;
}

// Peaks of random values of `bits` that reach both ends of the range.
Snd::KCSndPeaks MakePeaks(std::uint32_t bits, std::uint64_t frames, std::uint32_t channels)
{
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
    const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
    std::mt19937_64 rng(bits);
    std::vector<std::int32_t> values(frames * channels);
    for (std::int32_t& v : values)
        v = static_cast<std::int32_t>(lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1)));
    values[0] = static_cast<std::int32_t>(lo);
    values[1] = static_cast<std::int32_t>(hi);
    Snd::KCSndPeakBuilder builder(channels, 128, bits);
    builder.Append(values.data(), frames);
    return builder.Finish();
}

std::optional<Snd::PeakFile::KCParsed> Parse(const std::vector<std::uint8_t>& bytes)
{
    return Snd::PeakFile::Parse(*Base::KCBaseByteSource::FromBuffer(bytes));
}

void ExpectEqual(const Snd::KCSndPeaks& a, const Snd::KCSndPeaks& b)
{
    EXPECT_TRUE(a.m_shape == b.m_shape);
    ASSERT_EQ(a.m_vecChannels.size(), b.m_vecChannels.size());
    for (size_t c = 0; c < a.m_vecChannels.size(); ++c) {
        const auto& x = a.m_vecChannels[c];
        const auto& y = b.m_vecChannels[c];
        EXPECT_EQ(x.m_level.m_vecMin, y.m_level.m_vecMin);
        EXPECT_EQ(x.m_level.m_vecMax, y.m_level.m_vecMax);
        EXPECT_TRUE(x.m_level.m_vecSum == y.m_level.m_vecSum);
        EXPECT_TRUE(x.m_level.m_vecSumSquares == y.m_level.m_vecSumSquares);
        EXPECT_EQ(x.m_vecMinAt, y.m_vecMinAt);
        EXPECT_EQ(x.m_vecMaxAt, y.m_vecMaxAt);
    }
}

}  // namespace

TEST(PeakFile, RoundTripsEveryBitDepth)
{
    for (const std::uint32_t bits : {8u, 12u, 16u, 20u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        const Snd::KCSndPeaks peaks = MakePeaks(bits, 1000, 3);
        const std::vector<std::uint8_t> bytes = Snd::PeakFile::Serialize(Identity(), peaks);
        const auto parsed = Parse(bytes);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->m_identity == Identity());
        ExpectEqual(parsed->m_peaks, peaks);
        EXPECT_EQ(Snd::PeakFile::Serialize(parsed->m_identity, parsed->m_peaks), bytes);
        const auto parallel = Snd::PeakFile::Parse(*Base::KCBaseByteSource::FromBuffer(bytes), 4);
        ASSERT_TRUE(parallel);
        ExpectEqual(parallel->m_peaks, peaks);
        // written on several threads into a buffer brought along, whatever it held
        EXPECT_EQ(Snd::PeakFile::Serialize(Identity(), peaks, std::vector<std::uint8_t>(bytes.size(), 0xAB), 4), bytes);
    }
}

TEST(PeakFile, RefusesEveryTruncationAndEveryFlippedByte)
{
    const std::vector<std::uint8_t> good = Snd::PeakFile::Serialize(Identity(), MakePeaks(16, 700, 2));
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

// Payloads whose checksum verifies but whose content no audio could have: a shape whose size
// computation would overflow, and blocks that contradict themselves.
TEST(PeakFile, RefusesWhatNoAudioOfItsShapeCouldGive)
{
    // 16-bit, one channel, two blocks: shape (20 bytes), minima, maxima (2 bytes each), places
    // of the minima, of the maxima (1 byte each), sums (3 bytes), sums of squares (5 bytes)
    const Snd::KCSndPeaks peaks = MakePeaks(16, 200, 1);
    const std::vector<std::uint8_t> good = Snd::PeakFile::Serialize(Identity(), peaks);
    const auto unwrapped =
        Base::CacheFile::Unwrap(*Base::KCBaseByteSource::FromBuffer(good), Snd::PeakFile::kMagic,
                                Snd::PeakFile::kFormatVersion);
    ASSERT_TRUE(unwrapped);
    const std::vector<std::uint8_t> payload = unwrapped->m_vecPayload;
    ASSERT_EQ(payload.size(), 20u + 2 * (2 + 2 + 1 + 1 + 3 + 5));
    auto put = [](std::vector<std::uint8_t>& p, size_t at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            p[at + static_cast<size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    struct Case {
        const char* m_szName;
        std::function<void(std::vector<std::uint8_t>&)> m_fnChange;
    };
    const Case cases[] = {
        {"frames that overflow the size", [&](auto& p) { put(p, 0, ~std::uint64_t{0}, 8); }},
        {"frames of 2^62", [&](auto& p) { put(p, 0, std::uint64_t{1} << 62, 8); }},
        {"more frames than blocks", [&](auto& p) { put(p, 0, 257, 8); }},
        {"no channels", [&](auto& p) { put(p, 8, 0, 4); }},
        {"33 bits", [&](auto& p) { put(p, 12, 33, 4); }},
        {"a block size not a power of two", [&](auto& p) { put(p, 16, 96, 4); }},
        {"a block size beyond a byte's places", [&](auto& p) { put(p, 16, 512, 4); }},
        {"minimum above maximum",
         [&](auto& p) {
             put(p, 20, 0x7FFF, 2);
             put(p, 24, 0x8000, 2);
         }},
        {"a place beyond the last, short block", [&](auto& p) { p[20 + 2 * 4 + 1] = 72; }},
        {"a sum beyond the block's maximum", [&](auto& p) { put(p, 20 + 2 * 6, 0x7FFFFF, 3); }},
        {"a negative sum of squares", [&](auto& p) { put(p, 20 + 2 * 9, 0xFFFFFFFFFFull, 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_szName);
        std::vector<std::uint8_t> bad = payload;
        c.m_fnChange(bad);
        EXPECT_FALSE(Parse(Base::CacheFile::Wrap(Snd::PeakFile::kMagic, Snd::PeakFile::kFormatVersion, Identity(), bad)));
    }
    EXPECT_TRUE(Parse(Base::CacheFile::Wrap(Snd::PeakFile::kMagic, Snd::PeakFile::kFormatVersion, Identity(), payload)));
    // a peak file of the previous version is not read
    EXPECT_FALSE(Parse(Base::CacheFile::Wrap(Snd::PeakFile::kMagic, Snd::PeakFile::kFormatVersion - 1, Identity(),
                                             payload)));
}
