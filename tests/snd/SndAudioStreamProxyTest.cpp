#include "AudioFixture.h"

#include <strm/snd/KCSndAudioStreamProxy.h>
#include <strm/snd/KCSndError.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>

using SndTest::Format;

namespace {

const Format kFormats[] = {
    {"wav_u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, ".wav"},
    {"wav_16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, ".wav"},
    {"wav_24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, ".wav"},
    {"wav_32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, ".wav"},
    {"wav_float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 24, ".wav"},
    {"wav_double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 24, ".wav"},
    {"aiff_s8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8, ".aiff"},
    {"aiff_24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, ".aiff"},
    {"flac_16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, ".flac"},
    {"flac_24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, ".flac"},
};

struct Case {
    Format m_format;
    int m_nChannels;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.m_format.m_szName) + (info.param.m_nChannels == 1 ? "_mono" : "_stereo");
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const Format& f : kFormats)
        for (const int channels : {1, 2})
            cases.push_back({f, channels});
    return cases;
}

std::unique_ptr<KCSndAudioStreamProxy> Open(const std::filesystem::path& path)
{
    return std::make_unique<KCSndAudioStreamProxy>(path.wstring(), L"test stream");
}

class ProxyFormats : public SndTest::TempFolder, public ::testing::WithParamInterface<Case> {};

}  // namespace

// Every sample, every range statistic and every time of each format and layout against the values
// written, on a file whose length is not a multiple of any block size.
TEST_P(ProxyFormats, ServesTheWrittenValuesExactly)
{
    const Case c = GetParam();
    const std::int64_t frames = 20000 + 78;  // even: libsndfile counts the pad byte of an odd 8-bit AIFF as a frame
    const int rate = 22050;
    const std::vector<std::int32_t> values = SndTest::MakeSignal(frames, c.m_nChannels, c.m_format.m_nBits, 11);
    const auto path = File(std::string("a") + c.m_format.m_szExtension);
    SndTest::WriteAudio(path, c.m_format.m_nFormat, c.m_nChannels, rate, c.m_format.m_nBits, values);

    for (const auto expected : {KCSndAudioStreamProxy::ePeakSourceBuiltSaved, KCSndAudioStreamProxy::ePeakSourcePeakFile}) {
        const auto proxy = Open(path);
        EXPECT_EQ(proxy->GetPeakSource(), expected);
        ASSERT_EQ(proxy->GetNrOfChannels(), static_cast<size_t>(c.m_nChannels));
        ASSERT_EQ(proxy->GetNrOfSamples(), frames);
        EXPECT_EQ(proxy->GetSampleRate(), rate);
        const int bits = c.m_format.m_nBits;
        EXPECT_EQ(proxy->GetBitsPerSample(), bits);
        EXPECT_EQ(proxy->GetMinY(), static_cast<std::int32_t>(-(std::int64_t{1} << (bits - 1))));
        EXPECT_EQ(proxy->GetMaxY(), static_cast<std::int32_t>((std::int64_t{1} << (bits - 1)) - 1));

        // backwards, so that the block cache is exercised out of order
        for (std::int64_t i = frames - 1; i >= 0; --i)
            for (int ch = 0; ch < c.m_nChannels; ++ch)
                ASSERT_EQ(proxy->GetY(ch, i, KCSndAudioStreamProxy::ePrecisionExact),
                          values[static_cast<size_t>(i * c.m_nChannels + ch)])
                    << "frame " << i << " channel " << ch;

        std::mt19937_64 rng(5);
        for (int k = 0; k < 3000; ++k) {
            const int ch = static_cast<int>(rng() % c.m_nChannels);
            std::int64_t first = static_cast<std::int64_t>(rng() % frames);
            // short, block-sized and long ranges, some ending at or past the last frame
            const std::int64_t lengths[] = {1, 2, 127, 128, 129, 1000, 15000, frames};
            const std::int64_t last = first + lengths[rng() % 8];
            std::int32_t lo = INT32_MAX, hi = INT32_MIN;
            for (std::int64_t i = first; i < std::min(last, frames); ++i) {
                lo = std::min(lo, values[static_cast<size_t>(i * c.m_nChannels + ch)]);
                hi = std::max(hi, values[static_cast<size_t>(i * c.m_nChannels + ch)]);
            }
            double mn = 0, mx = 0;
            ASSERT_TRUE(proxy->GetSampleRangeStatistic(ch, first, last, &mn, &mx));
            ASSERT_EQ(mn, lo) << first << ".." << last;
            ASSERT_EQ(mx, hi) << first << ".." << last;
        }
        EXPECT_EQ(proxy->GetT(0).GetTimeDiff(), 0);
        EXPECT_EQ(proxy->GetT(2).GetTimeDiff(), 91);  // 90.70 µs rounds up
        EXPECT_EQ(proxy->GetT(frames).GetTimeDiff(), (frames * 1000000 + rate / 2) / rate);
    }
}

INSTANTIATE_TEST_SUITE_P(Snd, ProxyFormats, ::testing::ValuesIn(AllCases()), CaseName);

using Proxy = SndTest::TempFolder;

TEST_F(Proxy, RejectsQueriesOutsideTheFile)
{
    const auto path = File("a.wav");
    SndTest::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 16, SndTest::MakeSignal(1000, 2, 16, 1));
    const auto proxy = Open(path);
    const std::int32_t valueOf0 = proxy->GetY(1, 0, KCSndAudioStreamProxy::ePrecisionExact);
    for (const auto& [channel, index] : std::vector<std::pair<int, std::int64_t>>{{-1, 0}, {2, 0}, {0, -1}, {0, 1000}})
        EXPECT_EQ(proxy->GetY(channel, index, KCSndAudioStreamProxy::ePrecisionExact), 0);
    EXPECT_EQ(proxy->GetY(1, 0, KCSndAudioStreamProxy::ePrecisionExact), valueOf0);

    struct Range {
        int m_nChannel;
        std::int64_t m_nFirst, m_nLast;
    };
    double mn = 42, mx = 43;
    for (const Range r : {Range{2, 0, 10}, Range{-1, 0, 10}, Range{0, 5, 5}, Range{0, 6, 5}, Range{0, -1, 10},
                          Range{0, 1000, 1001}})
        EXPECT_FALSE(proxy->GetSampleRangeStatistic(r.m_nChannel, r.m_nFirst, r.m_nLast, &mn, &mx));
    EXPECT_FALSE(proxy->GetSampleRangeStatistic(0, 0, 10, nullptr, &mx));
    EXPECT_EQ(mn, 42);
    EXPECT_EQ(mx, 43);
    // a range running past the end is clamped to the last frame
    ASSERT_TRUE(proxy->GetSampleRangeStatistic(0, 999, 5000, &mn, &mx));
    EXPECT_EQ(mn, proxy->GetY(0, 999, KCSndAudioStreamProxy::ePrecisionExact));
    EXPECT_EQ(mx, mn);
}

TEST_F(Proxy, FloatSamplesBeyondFullScaleAreClampedTo24Bits)
{
    const auto path = File("f.wav");
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = 1000;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const float samples[] = {0.5f, 1.0f, 3.5f, -1.0f, -7.0f, std::nanf(""), -0.25f, 1e30f};
    ASSERT_EQ(sf_writef_float(file, samples, 8), 8);
    sf_close(file);

    const auto proxy = Open(path);
    const std::int32_t expected[] = {4194304, 8388607, 8388607, -8388608, -8388608, 0, -2097152, 8388607};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(proxy->GetY(0, i, KCSndAudioStreamProxy::ePrecisionExact), expected[i]) << i;
    double mn = 0, mx = 0;
    ASSERT_TRUE(proxy->GetSampleRangeStatistic(0, 0, 8, &mn, &mx));
    EXPECT_EQ(mn, -8388608);
    EXPECT_EQ(mx, 8388607);
}
