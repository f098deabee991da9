/*
 * Checks that peak files survive a round trip and that damaged or impossible ones are refused.
 * MakePeaks builds real peaks from random samples, Serialize turns them into bytes, and the bytes
 * are read back either whole through Parse or section by section through KCSndStoredPeaks.
 * Sections takes a written file apart so that a test can alter its head or payload, and Wrap puts
 * it together again with checksums that match the altered content. That separates two kinds of
 * refusal: bytes that fail their checksum, and content that verifies but contradicts itself.
 */
#include "platform/snd/PeakBuilder.h"
#include "platform/snd/PeakFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// Gives the same value on each call, so tests can write a file with one call and compare what they
// read with another.
Base::KCBaseFileIdentity Identity()
{
    Base::KCBaseFileIdentity identity;
    identity.m_nSize = 123456789;
    identity.m_nModifiedSeconds = -5;  // before the epoch
    identity.m_nModifiedNanoseconds = 999999999;
    identity.m_arrContentHash = {0xFEDCBA9876543210ull, 42};
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "c" of "cording" would become part of \xa9.
    identity.m_strAbsolutePath = "/audio/r\xc3\xa9"
                                 "cording.wav";
    return identity;
}

// Peaks of random values of `bits` that reach both ends of the range.
Snd::KCSndPeaks MakePeaks(std::uint32_t bits, std::uint64_t frames, std::uint32_t channels)
{
    // Worked out in 64 bits so that 32-bit samples do not overflow: hi - lo + 1 is then 2^32. For
    // 8 bits the range is -128 to 127.
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1));
    const std::int64_t hi = (std::int64_t{1} << (bits - 1)) - 1;
    std::mt19937_64 rng(bits);
    std::vector<std::int32_t> values(frames * channels);
    for (std::int32_t& v : values)
        v = static_cast<std::int32_t>(lo + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(hi - lo + 1)));
    // Random values might miss the ends of the range, so the first two samples are set to them.
    // This needs at least two values in all.
    values[0] = static_cast<std::int32_t>(lo);
    values[1] = static_cast<std::int32_t>(hi);
    // The builder gets the same bit depth as the samples; the widths of the stored fields depend
    // on it.
    Snd::KCSndPeakBuilder builder(channels, 128, bits);
    builder.Append(values.data(), frames);
    return builder.Finish();
}

std::optional<Snd::PeakFile::KCParsed> Parse(const std::vector<std::uint8_t>& bytes, unsigned threads = 1)
{
    return Snd::PeakFile::Parse(Base::KCBaseByteSource::FromBuffer(bytes), threads);
}

std::optional<Snd::PeakFile::KCSndStoredPeaks> OpenStored(const std::vector<std::uint8_t>& bytes)
{
    return Snd::PeakFile::KCSndStoredPeaks::Open(Base::KCBaseByteSource::FromBuffer(bytes));
}

// The head and sections of a peak file, as written.
struct Sections {
    std::vector<std::uint8_t> m_vecHead;
    std::vector<std::vector<std::uint8_t>> m_vecSections;

    explicit Sections(const std::vector<std::uint8_t>& bytes)
    {
        const auto file = Base::CacheFile::KCSectionedFile::Open(Base::KCBaseByteSource::FromBuffer(bytes),
                                                                 Snd::PeakFile::kMagic, Snd::PeakFile::kFormatVersion);
        // A constructor cannot use ASSERT, which returns a value-less result from the function, so
        // the failure is recorded and the members stay empty.
        EXPECT_TRUE(file);
        if (!file)
            return;
        m_vecHead = file->GetHead();
        for (size_t i = 0; i < file->GetNrOfSections(); ++i)
            m_vecSections.push_back(file->ReadSection(i).value());
    }
    // Passing another version gives a file that is well formed apart from its version number.
    std::vector<std::uint8_t> Wrap(std::uint32_t version = Snd::PeakFile::kFormatVersion) const
    {
        return Base::CacheFile::WrapSections(Snd::PeakFile::kMagic, version, Identity(), m_vecHead, m_vecSections);
    }
};

void ExpectEqual(const Snd::KCSndPeaks& a, const Snd::KCSndPeaks& b)
{
    EXPECT_TRUE(a.m_shape == b.m_shape);
    // Asserted, not merely expected, because the loop indexes both lists by the count of the
    // first.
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
        // Writing what was read must give the same bytes, so nothing is lost or reordered on the
        // way. The thread count must not change the bytes or the peaks either.
        EXPECT_EQ(Snd::PeakFile::Serialize(parsed->m_identity, parsed->m_peaks), bytes);
        const auto parallel = Parse(bytes, 4);
        ASSERT_TRUE(parallel);
        ExpectEqual(parallel->m_peaks, peaks);
        EXPECT_EQ(Snd::PeakFile::Serialize(Identity(), peaks, 4), bytes);  // written on several threads
    }
}

TEST(PeakFile, RefusesEveryTruncationAndEveryFlippedByte)
{
    const std::vector<std::uint8_t> good = Snd::PeakFile::Serialize(Identity(), MakePeaks(16, 700, 2));
    // Every proper prefix is tried, from the empty file to the one lacking only its last byte.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(Parse(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))))
            << n;
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<std::uint8_t> bad = good;
        // Changes a single bit in one byte, so each position of the file has to be covered by some
        // check.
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
    // 16-bit, one channel, two blocks: the head is the shape (20 bytes); the first section holds
    // minima, maxima (2 bytes each), places of the minima, of the maxima (1 byte each), the second
    // the sums (3 bytes) and the sums of squares (5 bytes)
    const Sections good(Snd::PeakFile::Serialize(Identity(), MakePeaks(16, 200, 1)));
    // The offsets in the cases below rest on this layout, so a change to the format stops the test
    // here instead of making it alter the wrong bytes.
    ASSERT_EQ(good.m_vecHead.size(), 20u);
    ASSERT_EQ(good.m_vecSections.size(), 2u);
    ASSERT_EQ(good.m_vecSections[0].size(), 2u * (2 + 2 + 1 + 1));
    ASSERT_EQ(good.m_vecSections[1].size(), 2u * (3 + 5));
    // Overwrites `bytes` bytes at `at` in little-endian order, lowest byte first. The vector is
    // not grown, so the range must already exist.
    auto put = [](std::vector<std::uint8_t>& p, size_t at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            p[at + static_cast<size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    struct Case {
        const char* m_szName;
        std::function<void(Sections&)> m_fnChange;
    };
    // Head offsets are 0 for frames, 8 for channels, 12 for bits and 16 for block size. 257 frames
    // would need three blocks where the sections hold two. With 200 frames the second block has
    // 72, places 0 to 71, so 72 is the first place outside it. The sum 0x7FFFFF is 8388607, while
    // 128 samples of 32767 reach only 4194176. Five bytes of 0xFF read as -1.
    const Case cases[] = {
        {"frames that overflow the size", [&](Sections& f) { put(f.m_vecHead, 0, ~std::uint64_t{0}, 8); }},
        {"frames of 2^62", [&](Sections& f) { put(f.m_vecHead, 0, std::uint64_t{1} << 62, 8); }},
        {"more frames than blocks", [&](Sections& f) { put(f.m_vecHead, 0, 257, 8); }},
        {"no channels", [&](Sections& f) { put(f.m_vecHead, 8, 0, 4); }},
        {"a channel without its sections", [&](Sections& f) { put(f.m_vecHead, 8, 2, 4); }},
        {"33 bits", [&](Sections& f) { put(f.m_vecHead, 12, 33, 4); }},
        {"a block size not a power of two", [&](Sections& f) { put(f.m_vecHead, 16, 96, 4); }},
        {"a block size beyond a byte's places", [&](Sections& f) { put(f.m_vecHead, 16, 512, 4); }},
        {"a longer head", [&](Sections& f) { f.m_vecHead.push_back(0); }},
        {"a section missing", [&](Sections& f) { f.m_vecSections.pop_back(); }},
        {"a section one byte short", [&](Sections& f) { f.m_vecSections[1].pop_back(); }},
        {"minimum above maximum",
         [&](Sections& f) {
             // Sets the first block's minimum to 32767 and, at offset 4 where the maxima begin,
             // its maximum to -32768.
             put(f.m_vecSections[0], 0, 0x7FFF, 2);
             put(f.m_vecSections[0], 4, 0x8000, 2);
         }},
        {"a place beyond the last, short block", [&](Sections& f) { f.m_vecSections[0][2 * 4 + 1] = 72; }},
        {"a sum beyond the block's maximum", [&](Sections& f) { put(f.m_vecSections[1], 0, 0x7FFFFF, 3); }},
        {"a negative sum of squares", [&](Sections& f) { put(f.m_vecSections[1], 2 * 3, 0xFFFFFFFFFFull, 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_szName);
        // Each case starts from a fresh copy, so changes do not add up.
        Sections bad = good;
        c.m_fnChange(bad);
        EXPECT_FALSE(Parse(bad.Wrap()));
    }
    // The unchanged sections pass through the same Wrap and are accepted, so the refusals above
    // come from the changes and not from the wrapping.
    EXPECT_TRUE(Parse(good.Wrap()));
    // a peak file of the previous version is not read
    EXPECT_FALSE(Parse(good.Wrap(Snd::PeakFile::kFormatVersion - 1)));
}

// Opening reads and verifies the head alone; each section is read, verified and judged when it is
// asked for, so that a damaged section fails that channel's part only.
TEST(PeakFile, SectionsAreVerifiedWhenRead)
{
    const Snd::KCSndPeaks peaks = MakePeaks(24, 1000, 2);
    const std::vector<std::uint8_t> bytes = Snd::PeakFile::Serialize(Identity(), peaks);
    const Sections good(bytes);
    // Two sections per channel: 2 * c holds the extremes and 2 * c + 1 the sums.
    ASSERT_EQ(good.m_vecSections.size(), 4u);
    for (size_t damaged = 0; damaged < good.m_vecSections.size(); ++damaged) {
        for (const bool flipped : {true, false}) {
            SCOPED_TRACE(std::to_string(damaged) + (flipped ? " flipped" : " impossible"));
            std::vector<std::uint8_t> wrapped;
            if (flipped) {
                // the sections end the file: a byte of section `damaged` under the good checksums
                wrapped = bytes;
                // Walks back from the end of the file over the damaged section and those after it,
                // which leaves `at` on the first byte of the damaged one.
                size_t at = bytes.size();
                for (size_t i = damaged; i < good.m_vecSections.size(); ++i)
                    at -= good.m_vecSections[i].size();
                wrapped[at + 5] ^= 0x20;
            } else {
                // The last of the 8 blocks has 1000 - 896 = 104 frames, so a place of 200 lies
                // outside it. In a section of sums the last byte is the top byte of the last sum
                // of squares, and 0x80 there sets its sign.
                Sections bad = good;
                // checksums that verify over blocks that contradict themselves: the last block's place
                // of its maximum beyond it, or its sum of squares below zero
                bad.m_vecSections[damaged].back() = damaged % 2 == 0 ? 200 : 0x80;
                wrapped = bad.Wrap();
            }
            // Opening must succeed whichever section is damaged, and still give the right identity
            // and shape.
            const auto stored = OpenStored(wrapped);
            ASSERT_TRUE(stored);
            EXPECT_TRUE(stored->GetIdentity() == Identity());
            EXPECT_TRUE(stored->GetShape() == peaks.m_shape);
            for (std::uint32_t c = 0; c < 2; ++c) {
                Snd::KCSndChannelPeaks channel;
                const bool extremes = stored->ReadExtremes(c, channel);
                EXPECT_EQ(extremes, damaged != 2 * c);
                // ReadSums takes the level that ReadExtremes filled, so without the extremes this
                // channel's sums are not asked for. The loop goes on, because the other channel
                // must still read.
                if (!extremes)
                    continue;
                EXPECT_EQ(channel.m_level.m_vecMin, peaks.m_vecChannels[c].m_level.m_vecMin);
                EXPECT_EQ(channel.m_vecMaxAt, peaks.m_vecChannels[c].m_vecMaxAt);
                std::vector<Snd::KCSndPyramid::BlockSum> sums, squares;
                EXPECT_EQ(stored->ReadSums(c, channel.m_level, sums, squares), damaged != 2 * c + 1);
                if (damaged != 2 * c + 1) {
                    EXPECT_TRUE(squares == peaks.m_vecChannels[c].m_level.m_vecSumSquares);
                }
            }
            // Parse reads the whole file, so one bad section is enough for it to refuse
            // everything.
            EXPECT_FALSE(Parse(wrapped));
        }
    }
}
