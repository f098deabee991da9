#include "platform/snd/PcmLayout.h"
#include "platform/snd/SoundFile.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

namespace {

void Put32(std::string& s, std::uint32_t v, bool big = false)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * (big ? 3 - i : i)));
}

// A WAV of `bits` per sample and `channels` holding `data`, with an odd-sized chunk (and its pad
// byte) before the data.
std::string WavOf(std::uint16_t bits, std::uint16_t channels, const std::string& data, std::uint32_t declaredDataBytes)
{
    const std::uint32_t frameBytes = channels * (bits / 8u);
    std::string fmt = "fmt ";
    Put32(fmt, 16);
    fmt += std::string{'\x01', '\x00', static_cast<char>(channels), '\x00'};
    Put32(fmt, 8000);
    Put32(fmt, 8000 * frameBytes);
    fmt += std::string{static_cast<char>(frameBytes), '\x00', static_cast<char>(bits), '\x00'};
    std::string body = "WAVE" + fmt + "junk";
    Put32(body, 3);
    body += std::string("abc\0", 4);
    body += "data";
    Put32(body, declaredDataBytes);
    body += data;
    std::string file = "RIFF";
    Put32(file, static_cast<std::uint32_t>(body.size()));
    return file + body;
}

// A 16-bit stereo WAV.
std::string Wav(const std::vector<std::int16_t>& samples, std::uint32_t declaredDataBytes)
{
    std::string data;
    for (const std::int16_t v : samples)
        data += std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    return WavOf(16, 2, data, declaredDataBytes);
}

std::unique_ptr<Base::KCBaseByteSource> Source(const std::string& bytes)
{
    return Base::KCBaseByteSource::FromBuffer(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace

TEST(PcmLayout, FindsTheDataAfterPaddedChunksAndReadsIt)
{
    const std::vector<std::int16_t> samples = {0, -1, 32767, -32768, 1234, -4321};
    const auto source = Source(Wav(samples, 12));
    const auto layout = Snd::KCSndPcmLayout::Find(*source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 3);
    ASSERT_TRUE(layout);
    EXPECT_FALSE(layout->IsTruncated());
    std::int32_t out[6] = {};
    std::vector<std::uint8_t> scratch;
    ASSERT_EQ(layout->Read(*source, 0, 3, out, scratch), 3);
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(out[i], samples[i]);
    ASSERT_EQ(layout->Read(*source, 2, 5, out, scratch), 1);  // clamped to the frames
    EXPECT_EQ(out[1], -4321);
    EXPECT_EQ(layout->Read(*source, 3, 1, out, scratch), 0);
}

TEST(PcmLayout, TellsATruncatedFileFromOneStillBeingWritten)
{
    const std::vector<std::int16_t> samples(8, 7);
    struct Case {
        std::uint32_t m_nDeclared;
        bool m_bTruncated;
    };
    for (const Case c : {Case{16, false}, Case{1000, true}, Case{0, false}, Case{0xFFFFFFFFu, false}}) {
        const auto source = Source(Wav(samples, c.m_nDeclared));
        const auto layout = Snd::KCSndPcmLayout::Find(*source, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 4);
        ASSERT_TRUE(layout) << c.m_nDeclared;
        EXPECT_EQ(layout->IsTruncated(), c.m_bTruncated) << c.m_nDeclared;
    }
}

TEST(PcmLayout, RefusesWhatItCannotVouchFor)
{
    const std::string good = Wav(std::vector<std::int16_t>(8, 1), 16);
    std::string hugeChunk = good;
    hugeChunk[40] = '\xFF';  // the junk chunk's size: the walk leaves the file and finds no data
    hugeChunk[41] = '\xFF';
    hugeChunk[42] = '\xFF';
    hugeChunk[43] = '\x7F';
    struct Case {
        const char* m_szName;
        std::string m_strBytes;
        int m_nFormat;
        std::int64_t m_nFrames;
    };
    const Case cases[] = {
        {"more frames than bytes", good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 5},
        {"a compressed sub-type", good, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2},
        {"another container", good, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4},
        {"a chunk size beyond the file", hugeChunk, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4},
        {"a header cut short", good.substr(0, 30), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4},
        {"no RIFF", "RIFX" + good.substr(4, 4) + "WAVX" + good.substr(12), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Snd::KCSndPcmLayout::Find(*Source(c.m_strBytes), c.m_nFormat, 2, c.m_nFrames)) << c.m_szName;
}

// Each sample width and byte order read from the bytes as libsndfile would give it; unsigned
// 8-bit samples are centred by the reader itself, not by a fallback to decoding.
TEST(PcmLayout, ReadsEveryWidthAsRawValues)
{
    struct Case {
        const char* m_szName;
        int m_nFormat;
        std::uint16_t m_nBits;
        std::string m_strData;
        std::vector<std::int32_t> m_vecValues;
    };
    const Case cases[] = {
        {"unsigned 8-bit",
         SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
         8,
         std::string("\x00\x80\xFF\x01\x7F\x81", 6),
         {-128, 0, 127, -127, -1, 1}},
        {"16-bit",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         16,
         std::string("\x00\x80\xFF\x7F\xFF\xFF\x01\x00", 8),
         {-32768, 32767, -1, 1}},
        {"24-bit",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         24,
         std::string("\x00\x00\x80\xFF\xFF\x7F\xFE\xFF\xFF", 9),
         {-8388608, 8388607, -2}},
        {"32-bit",
         SF_FORMAT_WAV | SF_FORMAT_PCM_32,
         32,
         std::string("\x00\x00\x00\x80\xFF\xFF\xFF\x7F", 8),
         {INT32_MIN, INT32_MAX}},
        // 0.5, −1, 2 (beyond full scale), NaN, 2^−24 (half a 24-bit step, rounded away from zero)
        {"float",
         SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         32,
         std::string("\x00\x00\x00\x3F\x00\x00\x80\xBF\x00\x00\x00\x40\x00\x00\xC0\x7F\x00\x00\x80\x33", 20),
         {4194304, -8388608, 8388607, 0, 1}},
        {"double",
         SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
         64,
         std::string("\x00\x00\x00\x00\x00\x00\xE0\xBF\x00\x00\x00\x00\x00\x00\xF0\x3F", 16),
         {-4194304, 8388607}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_szName);
        const auto source = Source(WavOf(c.m_nBits, 1, c.m_strData, static_cast<std::uint32_t>(c.m_strData.size())));
        const auto n = static_cast<std::int64_t>(c.m_vecValues.size());
        const auto layout = Snd::KCSndPcmLayout::Find(*source, c.m_nFormat, 1, n);
        ASSERT_TRUE(layout);
        std::vector<std::int32_t> out(c.m_vecValues.size());
        std::vector<std::uint8_t> scratch;
        ASSERT_EQ(layout->Read(*source, 0, n, out.data(), scratch), n);
        EXPECT_EQ(out, c.m_vecValues);
        EXPECT_EQ(layout->HasSixteenBitSamples(), c.m_nBits == 16);
        if (c.m_nBits == 16) {
            std::vector<std::int16_t> narrow(out.size());
            ASSERT_EQ(layout->Read16(*source, 0, n, narrow.data()), n);
            EXPECT_EQ(std::vector<std::int32_t>(narrow.begin(), narrow.end()), c.m_vecValues);
        }
    }
}

// Floats are converted several at a time: each value, wherever it falls in a group, reads as the
// reference conversion of one float says — halves of a 24-bit step either side of zero, the
// largest float below a half step, values just inside and beyond full scale, infinities, NaNs of
// either sign and payload, signed zeros and subnormals.
TEST(PcmLayout, FloatsReadAsTheReferenceConversionInEveryPlace)
{
    const std::uint32_t edges[] = {
        0x33800000, 0xB3800000,                          // ±2^−24: half a step
        0x337FFFFF, 0xB37FFFFF,                          // just below half a step
        0x34400000, 0xB4400000,                          // ±1.5 steps
        0x3F7FFFFF, 0xBF7FFFFF,                          // just below ±1
        0x3F800000, 0xBF800000, 0x3F800001, 0xBF800001,  // ±1 and just beyond
        0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000,  // the largest finite, ±infinity
        0x7FC00000, 0xFFC00000, 0x7F800001, 0xFFFFFFFF,  // NaNs
        0x00000000, 0x80000000, 0x00000001, 0x807FFFFF,  // zeros, subnormals
        0x3EFFFFFF, 0x4B000000, 0xCB000001,              // just below 0.5, 2^23 and beyond
    };
    std::vector<std::uint32_t> bits;
    for (int shift = 0; shift < 4; ++shift) {  // each value in every place of a group of four
        bits.insert(bits.end(), static_cast<size_t>(shift), 0x3E800000);
        bits.insert(bits.end(), std::begin(edges), std::end(edges));
    }
    std::string data;
    std::vector<std::int32_t> expected;
    for (const std::uint32_t b : bits) {
        Put32(data, b);
        float f = 0;
        std::memcpy(&f, &b, sizeof f);
        expected.push_back(Snd::FloatToRaw(f, 8388608.0));
    }
    const auto source = Source(WavOf(32, 1, data, static_cast<std::uint32_t>(data.size())));
    const auto n = static_cast<std::int64_t>(bits.size());
    const auto layout = Snd::KCSndPcmLayout::Find(*source, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, n);
    ASSERT_TRUE(layout);
    std::vector<std::int32_t> out(bits.size());
    std::vector<std::uint8_t> scratch;
    ASSERT_EQ(layout->Read(*source, 0, n, out.data(), scratch), n);
    EXPECT_EQ(out, expected);
}
