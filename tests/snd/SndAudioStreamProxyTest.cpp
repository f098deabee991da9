/*
 * Checks the audio stream proxy against audio whose samples the tests know, and checks how it
 * keeps its peaks in a cache folder. A typical test writes a file, opens a proxy on it and
 * compares single values, range extremes and range moments with a plain scan of the written
 * vector. The first open of a file builds and saves the peaks and a later one reads them back, so
 * several tests open the same path twice and ask for the peak source. The rest disturb something
 * in between: the peak file, the audio file, the cache folder, the number of processes, or the
 * input itself. The cache folder comes from an environment variable that the fixture sets before
 * each test.
 */
#include "AudioFixture.h"

#include "platform/snd/SoundFile.h"

#include <strm/snd/KCSndAudioStreamProxy.h>
#include <strm/snd/KCSndError.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

using SndTest::Format;

namespace {

// The bit count is both the range of the values written and the depth expected back. Float and
// double files are served at 24 bits, and either type holds every 24-bit value exactly, so they
// too can be compared for equality.
const Format kFormats[] = {
    {"wav_u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, ".wav"},
    {"wav_16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, ".wav"},
    {"wav_24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, ".wav"},
    {"wav_32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, ".wav"},
    {"wav_float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 24, ".wav"},
    {"wav_double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 24, ".wav"},
    {"wav_big_endian_24", SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 24, ".wav"},
    {"wavex_16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16, ".wav"},
    {"aiff_s8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8, ".aiff"},
    {"aiff_24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, ".aiff"},
    {"aiff_little_endian_16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 16, ".aiff"},
    {"w64_16", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 16, ".w64"},  // read by decoding, not from the bytes
    {"flac_16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, ".flac"},
    {"flac_24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, ".flac"},
};

// One parameter of the format test: a row of the table with a channel count.
struct Case {
    Format m_format;
    int m_nChannels;
};

// Names such as wav_16_stereo: gtest accepts only letters, digits and underscores in a parameter's
// name and wants each name once, so the names in the table must keep to that.
std::string Describe(const Case& c)
{
    return std::string(c.m_format.m_szName) + (c.m_nChannels == 1 ? "_mono" : "_stereo");
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return Describe(info.param); }

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << Describe(c); }

// Fourteen formats, each in mono and stereo, give 28 cases.
std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const Format& f : kFormats)
        for (const int channels : {1, 2})
            cases.push_back({f, channels});
    return cases;
}

// An exception from the constructor passes through to the caller, which the tests of bad files
// depend on. The proxy is held by pointer so that a test can close it early or let it outlive a
// scope.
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
    // The file has 20078 frames, which is 156 blocks of 128 and a last one of 110.
    const Case c = GetParam();
    const std::int64_t frames = 20000 + 78;  // even: libsndfile counts the pad byte of an odd 8-bit AIFF as a frame
    const int rate = 22050;
    const std::vector<std::int32_t> values = SndTest::MakeSignal(frames, c.m_nChannels, c.m_format.m_nBits, 11);
    const auto path = File(std::string("a") + c.m_format.m_szExtension);
    SndTest::WriteAudio(path, c.m_format.m_nFormat, c.m_nChannels, rate, c.m_format.m_nBits, values);

    // The order matters: the first open finds no peak file and builds one, the second must find
    // it. Both go through the same checks, so peaks that were saved and loaded have to answer like
    // those just built.
    for (const auto expected :
         {KCSndAudioStreamProxy::ePeakSourceBuiltSaved, KCSndAudioStreamProxy::ePeakSourcePeakFile}) {
        const auto proxy = Open(path);
        EXPECT_EQ(proxy->GetPeakSource(), expected);
        ASSERT_EQ(proxy->GetNrOfChannels(), static_cast<size_t>(c.m_nChannels));
        ASSERT_EQ(proxy->GetNrOfSamples(), frames);
        EXPECT_EQ(proxy->GetSampleRate(), rate);
        const int bits = c.m_format.m_nBits;
        EXPECT_EQ(proxy->GetBitsPerSample(), bits);
        // The limits are worked out in 64 bits because 2^31 does not fit an int32. At 8 bits they
        // are −128 and 127, at 32 bits −2147483648 and 2147483647.
        EXPECT_EQ(proxy->GetMinY(), static_cast<std::int32_t>(-(std::int64_t{1} << (bits - 1))));
        EXPECT_EQ(proxy->GetMaxY(), static_cast<std::int32_t>((std::int64_t{1} << (bits - 1)) - 1));

        // backwards, so that the block cache is exercised out of order
        for (std::int64_t i = frames - 1; i >= 0; --i)
            for (int ch = 0; ch < c.m_nChannels; ++ch)
                ASSERT_EQ(proxy->GetY(ch, i, KCSndAudioStreamProxy::ePrecisionExact),
                          values[static_cast<size_t>(i * c.m_nChannels + ch)])
                    << "frame " << i << " channel " << ch;

        // The seed is fixed, so both opens are asked the same 3000 ranges and a failure can be
        // repeated.
        std::mt19937_64 rng(5);
        for (int k = 0; k < 3000; ++k) {
            const int ch = static_cast<int>(rng() % c.m_nChannels);
            // The start is below the frame count, so each range holds at least one frame and the
            // divisions by n further down are sound.
            std::int64_t first = static_cast<std::int64_t>(rng() % frames);
            // short, block-sized and long ranges, some ending at or past the last frame
            const std::int64_t lengths[] = {1, 2, 127, 128, 129, 1000, 15000, frames};
            // The end may lie past the file: from frame 20000, a length of 1000 asks for 21000.
            // The proxy has to clamp it to 20078, as the reference loop below does.
            const std::int64_t last = first + lengths[rng() % 8];
            std::int32_t lo = INT32_MAX, hi = INT32_MIN;
            long double sum = 0, squares = 0;  // exact: 64-bit mantissas hold these sums
            for (std::int64_t i = first; i < std::min(last, frames); ++i) {
                const std::int32_t v = values[static_cast<size_t>(i * c.m_nChannels + ch)];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v;
                squares += static_cast<long double>(v) * v;
            }
            double mn = 0, mx = 0;
            ASSERT_TRUE(proxy->GetSampleRangeStatistic(ch, first, last, &mn, &mx));
            // A double holds every 32-bit integer exactly, so the extremes are compared without a
            // tolerance.
            ASSERT_EQ(mn, lo) << first << ".." << last;
            ASSERT_EQ(mx, hi) << first << ".." << last;

            const KCBaseRangeMoments m = proxy->GetSampleRangeMoments(ch, first, last);
            const auto n = static_cast<long double>(std::min(last, frames) - first);
            const auto mean = static_cast<double>(sum / n);
            // Rounding can leave the difference slightly below zero when the values are nearly
            // equal, and the root would then be NaN; the max stops that.
            const auto deviation = static_cast<double>(std::sqrt(std::max(0.0L, squares / n - (sum / n) * (sum / n))));
            const auto rms = static_cast<double>(std::sqrt(squares / n));
            // The tolerance grows with full scale, to a billionth of it: about 0.000033 at 16
            // bits. The moments go through division and a square root, so they are not compared
            // for equality like the extremes.
            const double scale = std::ldexp(1.0, bits - 1) * 1e-9;
            ASSERT_EQ(m.m_nCount, std::min(last, frames) - first) << first << ".." << last;
            ASSERT_EQ(m.m_dMin, lo);
            ASSERT_EQ(m.m_dMax, hi);
            ASSERT_NEAR(m.m_dMean, mean, scale) << first << ".." << last;
            ASSERT_NEAR(m.m_dStdDev, deviation, scale) << first << ".." << last;
            ASSERT_NEAR(m.m_dRms, rms, scale) << first << ".." << last;
        }
        EXPECT_EQ(proxy->GetT(0).GetTimeDiff(), 0);
        EXPECT_EQ(proxy->GetT(2).GetTimeDiff(), 91);  // 90.70 µs rounds up
        // The frame count itself is a valid place and gives the end of the audio. 20078 frames at
        // 22050 Hz last 910566.89 µs; adding half the rate before the integer division rounds that
        // to 910567.
        EXPECT_EQ(proxy->GetT(frames).GetTimeDiff(), (frames * 1000000 + rate / 2) / rate);
    }
}

// The generator function turns each case into the last part of the test's name, so a single format
// can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Snd, ProxyFormats, ::testing::ValuesIn(AllCases()), CaseName);

using Proxy = SndTest::TempFolder;

// Bad channels, frames and ranges must be answered with a harmless result, not an exception. A
// single value comes back as 0, a range statistic returns false and leaves its outputs alone, and
// range moments come back with a count of 0.
TEST_F(Proxy, RejectsQueriesOutsideTheFile)
{
    const auto path = File("a.wav");
    SndTest::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 16, SndTest::MakeSignal(1000, 2, 16, 1));
    const auto proxy = Open(path);
    // Read before the bad queries and compared again after them, to show that they leave nothing
    // behind that changes a valid answer.
    const std::int32_t valueOf0 = proxy->GetY(1, 0, KCSndAudioStreamProxy::ePrecisionExact);
    // The file has channels 0 and 1 and frames 0 to 999, so these are the nearest values outside
    // on each side.
    for (const auto& [channel, index] : std::vector<std::pair<int, std::int64_t>>{{-1, 0}, {2, 0}, {0, -1}, {0, 1000}})
        EXPECT_EQ(proxy->GetY(channel, index, KCSndAudioStreamProxy::ePrecisionExact), 0);
    EXPECT_EQ(proxy->GetY(1, 0, KCSndAudioStreamProxy::ePrecisionExact), valueOf0);

    struct Range {
        int m_nChannel;
        std::int64_t m_nFirst, m_nLast;
    };
    // Two odd starting values, neither equal to the other, show after the calls that a refused
    // query wrote to neither output.
    double mn = 42, mx = 43;
    // Two bad channels, an empty range, a reversed one, one starting below zero and one starting
    // just past the last frame. Only the end of a range may lie outside the file.
    for (const Range r :
         {Range{2, 0, 10}, Range{-1, 0, 10}, Range{0, 5, 5}, Range{0, 6, 5}, Range{0, -1, 10}, Range{0, 1000, 1001}})
        EXPECT_FALSE(proxy->GetSampleRangeStatistic(r.m_nChannel, r.m_nFirst, r.m_nLast, &mn, &mx));
    // A missing output pointer also refuses the query, and the other output stays as it was.
    EXPECT_FALSE(proxy->GetSampleRangeStatistic(0, 0, 10, nullptr, &mx));
    EXPECT_EQ(mn, 42);
    EXPECT_EQ(mx, 43);
    // Moments have no return flag, so a count of 0 is how a caller can tell that the range was
    // refused; the minimum and maximum of 0 alone would look like silence.
    for (const Range r :
         {Range{2, 0, 10}, Range{-1, 0, 10}, Range{0, 5, 5}, Range{0, 6, 5}, Range{0, -1, 10}, Range{0, 1000, 1001}}) {
        const KCBaseRangeMoments m = proxy->GetSampleRangeMoments(r.m_nChannel, r.m_nFirst, r.m_nLast);
        EXPECT_EQ(m.m_nCount, 0);
        EXPECT_EQ(m.m_dMin, 0.0);
        EXPECT_EQ(m.m_dMax, 0.0);
        EXPECT_EQ(m.m_dRms, 0.0);
    }
    // a range running past the end is clamped to the last frame
    ASSERT_TRUE(proxy->GetSampleRangeStatistic(0, 999, 5000, &mn, &mx));
    // Only frame 999 is left of the range, so both extremes are that one sample.
    EXPECT_EQ(mn, proxy->GetY(0, 999, KCSndAudioStreamProxy::ePrecisionExact));
    EXPECT_EQ(mx, mn);
}

// Worked out by hand: 0, 1, 2, 3 over and over have mean 1.5, variance 1.25 and mean square 3.5;
// the other channel, 32767 and −32768 in turn, has mean −0.5, deviation 32767.5 and mean square
// (32767² + 32768²) ÷ 2: 0 dB of full scale, to a thousandth.
TEST_F(Proxy, MomentsOfAKnownSignal)
{
    std::vector<std::int32_t> values;
    // 300 frames are 75 whole rounds of 0 to 3, so the mean is exactly 1.5. They are also two
    // blocks of 128 and a rest of 44, so whole and partial blocks both count.
    for (int i = 0; i < 300; ++i) {
        values.push_back(i % 4);
        values.push_back(i % 2 == 0 ? 32767 : -32768);
    }
    const auto path = File("known.wav");
    SndTest::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 16, values);
    for (int open = 0; open < 2; ++open) {  // from the peaks built, then from the peak file
        const auto proxy = Open(path);
        const KCBaseRangeMoments ramp = proxy->GetSampleRangeMoments(0, 0, 300);
        EXPECT_EQ(ramp.m_nCount, 300);
        EXPECT_EQ(ramp.m_dMin, 0.0);
        EXPECT_EQ(ramp.m_dMax, 3.0);
        EXPECT_DOUBLE_EQ(ramp.m_dMean, 1.5);
        EXPECT_DOUBLE_EQ(ramp.m_dStdDev, std::sqrt(1.25));
        EXPECT_DOUBLE_EQ(ramp.m_dRms, std::sqrt(3.5));
        // A range far shorter than a block of 128: the values 1 and 2 lie 0.5 either side of their
        // mean.
        const KCBaseRangeMoments part = proxy->GetSampleRangeMoments(0, 1, 3);  // 1 and 2
        EXPECT_EQ(part.m_nCount, 2);
        EXPECT_DOUBLE_EQ(part.m_dMean, 1.5);
        EXPECT_DOUBLE_EQ(part.m_dStdDev, 0.5);
        const KCBaseRangeMoments square = proxy->GetSampleRangeMoments(1, 0, 5000);  // clamped to 300
        EXPECT_EQ(square.m_nCount, 300);
        EXPECT_DOUBLE_EQ(square.m_dMean, -0.5);
        EXPECT_DOUBLE_EQ(square.m_dStdDev, 32767.5);
        EXPECT_DOUBLE_EQ(square.m_dRms, std::sqrt((32767.0 * 32767.0 + 32768.0 * 32768.0) / 2));
        // The root mean square is about 32767.5 against a full scale of 32768, which is roughly
        // −0.00013 dB and so within the thousandth allowed.
        EXPECT_NEAR(20 * std::log10(square.m_dRms / std::ldexp(1.0, proxy->GetBitsPerSample() - 1)), 0.0, 1e-3);
    }
}

// Float files can hold values that no integer depth can. They are written here directly, since the
// shared writer takes integers and could not express 3.5 or NaN.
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
    // A sample is multiplied by 2^23 and limited to the 24-bit range: 0.5 gives 4194304 and −0.25
    // gives −2097152. 1.0 would give 8388608, one more than the top, so it becomes 8388607, while
    // −1.0 fits exactly. NaN reads as 0, and 1e30 must be limited although it is far beyond any
    // int32.
    const std::int32_t expected[] = {4194304, 8388607, 8388607, -8388608, -8388608, 0, -2097152, 8388607};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(proxy->GetY(0, i, KCSndAudioStreamProxy::ePrecisionExact), expected[i]) << i;
    // The peaks have to be made from the limited values too, or the range would show extremes that
    // no single sample has.
    double mn = 0, mx = 0;
    ASSERT_TRUE(proxy->GetSampleRangeStatistic(0, 0, 8, &mn, &mx));
    EXPECT_EQ(mn, -8388608);
    EXPECT_EQ(mx, 8388607);
}

namespace {

// Gives back the path so that a call can be put straight into Open. An existing file is
// overwritten, and the same seed and length give the same audio.
std::filesystem::path WriteStereo16(const std::filesystem::path& path, std::int64_t frames, unsigned seed)
{
    SndTest::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, 16, SndTest::MakeSignal(frames, 2, 16, seed));
    return path;
}

// The statistic of the whole file and of a few ranges, to tell peaks of different audio apart.
std::vector<double> Fingerprint(const KCSndAudioStreamProxy& proxy)
{
    // For a stereo file this makes 5 ranges × 2 channels × 4 numbers = 40. Tests compare the
    // vectors for exact equality, so peaks built and peaks loaded must agree to the last bit.
    std::vector<double> out;
    const std::int64_t n = proxy.GetNrOfSamples();
    // The file must be longer than 5003 frames, or the last range is refused. With blocks of 128,
    // 1000 to 1100 crosses the edge at 1024 and holds no whole block, while 5003 to 5300 holds one
    // whole block, 5120 to 5248, with a partial one on each side.
    for (const auto& [first, last] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, n}, {100, n / 2}, {n / 3, n}, {1000, 1100}, {5003, 5300}})
        for (std::int32_t ch = 0; ch < static_cast<std::int32_t>(proxy.GetNrOfChannels()); ++ch) {
            double mn = 0, mx = 0;
            // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
            // that returns a value.
            EXPECT_TRUE(proxy.GetSampleRangeStatistic(ch, first, last, &mn, &mx));
            out.push_back(mn);
            out.push_back(mx);
            const KCBaseRangeMoments moments = proxy.GetSampleRangeMoments(ch, first, last);
            out.push_back(moments.m_dMean);
            out.push_back(moments.m_dStdDev);
        }
    return out;
}

}  // namespace

// The first open reports progress from 0 to 1 and leaves one file in the cache folder; the second
// reports nothing and gives the same answers. The peak file may take 6% of the 400000 bytes of
// samples, 24000 bytes: 782 blocks × 2 channels × 14 bytes are 21896, which leaves about 2100 for
// everything else.
TEST_F(Proxy, SecondOpenReadsThePeakFileWithoutDecoding)
{
    const auto path = WriteStereo16(File("a.wav"), 100000, 3);
    std::vector<double> reports;
    // The scope lives to the end of the test, so it also listens during the second open.
    KCSndAudioStreamProxy::ProgressScope scope([&](double fraction) { reports.push_back(fraction); });

    const auto first = Open(path);
    EXPECT_EQ(first->GetPeakSource(), KCSndAudioStreamProxy::ePeakSourceBuiltSaved);
    ASSERT_TRUE(std::filesystem::is_regular_file(first->GetPeakFilePath()));
    EXPECT_EQ(first->GetPeakFilePath().parent_path(), m_pathCache);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    // extremes, their places, sums and sums of squares: 14 bytes per 128 frames of a 16-bit channel
    EXPECT_LE(std::filesystem::file_size(first->GetPeakFilePath()), 100000 * 4 * 6 / 100);

    // Cleared while the scope is still listening, so a list that stays empty means that no
    // progress was reported, not that nobody listened.
    reports.clear();
    const auto second = Open(path);
    EXPECT_EQ(second->GetPeakSource(), KCSndAudioStreamProxy::ePeakSourcePeakFile);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(Fingerprint(*first), Fingerprint(*second));
    // only the peak file itself: no temporary file is left behind
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_pathCache), std::filesystem::directory_iterator()),
              1);
}

// Files long enough to be built in parts on several threads, read from the bytes or decoded by
// a decoder a part: every part boundary and every block near one answers as a scan of the
// written values says, and progress still rises from the opening thread alone.
TEST_F(Proxy, LongFilesBuiltInPartsAnswerExactly)
{
    // Hides the Case of the format test within this function.
    struct Case {
        const char* m_szName;
        int m_nFormat;
        int m_nChannels;
        std::uint16_t m_nBits;
    };
    for (const Case c : {Case{"16-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16},
                         Case{"24-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 24},
                         Case{"FLAC 16-bit mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16}}) {
        SCOPED_TRACE(c.m_szName);
        const std::int64_t frames = (std::int64_t{9} << 20) + 77;  // four parts, the last one short
        const std::vector<std::int32_t> values = SndTest::MakeSignal(frames, c.m_nChannels, c.m_nBits, 8);
        const auto path = File(c.m_nFormat & SF_FORMAT_FLAC ? "long.flac" : "long.wav");
        SndTest::WriteAudio(path, c.m_nFormat, c.m_nChannels, 48000, c.m_nBits, values);
        std::vector<double> reports;
        const std::thread::id opener = std::this_thread::get_id();
        bool otherThread = false;
        std::unique_ptr<KCSndAudioStreamProxy> proxy;
        {
            // The scope closes right after the open, while the proxy declared outside it lives on
            // for the queries. The flag is only ever raised, so a single report from another
            // thread is enough to fail the test.
            KCSndAudioStreamProxy::ProgressScope scope([&](double f) {
                reports.push_back(f);
                otherThread = otherThread || std::this_thread::get_id() != opener;
            });
            proxy = Open(path);
        }
        EXPECT_FALSE(otherThread);
        ASSERT_GE(reports.size(), 3u);
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_EQ(reports.back(), 1.0);

        std::mt19937_64 rng(3);
        std::vector<std::int64_t> firsts;
        // The test takes the part edges as a quarter of the file rounded down to whole blocks:
        // 9437261 ÷ 4 gives 2359315, and 18432 blocks of 128 give 2359296. The offsets start
        // ranges on that edge, one frame to either side, and about one block away.
        for (std::int64_t part = 1; part < 4; ++part)
            for (const std::int64_t d : {-300, -129, -128, -1, 0, 1, 127, 128})
                firsts.push_back(frames / 4 / 128 * 128 * part + d);
        // With the 24 starts around the edges these make 64, each tried with three lengths. The
        // longest, 70000, spans hundreds of whole blocks; a length of 1 is a single frame.
        for (int k = 0; k < 40; ++k)
            firsts.push_back(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(frames)));
        for (const std::int64_t first : firsts)
            for (const std::int64_t length : {std::int64_t{1}, std::int64_t{200}, std::int64_t{70000}}) {
                const std::int64_t last = std::min(frames, first + length);
                // The channel follows from the start, so in stereo even starts ask the left values
                // of the vector and odd ones the right.
                const int ch = static_cast<int>(first % c.m_nChannels);
                std::int32_t lo = INT32_MAX, hi = INT32_MIN;
                long double sum = 0;
                for (std::int64_t i = first; i < last; ++i) {
                    const std::int32_t v = values[static_cast<size_t>(i * c.m_nChannels + ch)];
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                    sum += v;
                }
                double mn = 0, mx = 0;
                ASSERT_TRUE(proxy->GetSampleRangeStatistic(ch, first, last, &mn, &mx));
                ASSERT_EQ(mn, lo) << first << ".." << last;
                ASSERT_EQ(mx, hi) << first << ".." << last;
                const KCBaseRangeMoments m = proxy->GetSampleRangeMoments(ch, first, last);
                ASSERT_EQ(m.m_nCount, last - first);
                ASSERT_NEAR(m.m_dMean, static_cast<double>(sum / (last - first)), 1e-6) << first << ".." << last;
            }
        // The proxy is closed first, so the open below has to rely on what was saved in the cache
        // folder.
        proxy.reset();
        EXPECT_EQ(Open(path)->GetPeakSource(), KCSndAudioStreamProxy::ePeakSourcePeakFile);
    }
}

// Parts decoded apart that disagree where they meet (a decoder of the test's making flips a bit of
// the first value after each seek) are thrown away: the file is decoded again by one decoder in
// order, and its moments are those of the values written.
TEST_F(Proxy, PartsThatDisagreeAtASeamAreDecodedAgainInOrder)
{
    // The seam exists only if the file is decoded in more than one part. A count of 0, which the
    // standard allows when the number is unknown, skips the test as well.
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: the file is decoded in one part";
    const std::int64_t frames = (std::int64_t{4} << 20) + 77;  // two parts
    const std::vector<std::int32_t> values = SndTest::MakeSignal(frames, 1, 16, 5);
    const auto path = File("seam.flac");
    SndTest::WriteAudio(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, 16, values);
    long double sum = 0;
    for (const std::int32_t v : values)
        sum += v;
    // The flag is static and so affects every decoder in the process. It is raised for the open
    // alone, so that the query below and later tests decode normally.
    Snd::KCSndSoundFile::s_bFlipAfterSeekForTests = true;
    std::unique_ptr<KCSndAudioStreamProxy> proxy = Open(path);
    Snd::KCSndSoundFile::s_bFlipAfterSeekForTests = false;
    const KCBaseRangeMoments moments = proxy->GetSampleRangeMoments(0, 0, frames);
    ASSERT_EQ(moments.m_nCount, frames);
    // A single value off by 1 would move the mean by 1 ÷ 4194381, about 0.00000024, which is far
    // more than the tolerance. One flipped bit left in the peaks would therefore show.
    EXPECT_NEAR(moments.m_dMean, static_cast<double>(sum / frames), 1e-10);
}

// Hundreds of channels: reads and the sample caches shrink their frames instead of growing with
// the channel count, read from the bytes (WAV) and decoded (W64) alike.
TEST_F(Proxy, ManyChannelsAnswerExactly)
{
    // A 16-bit frame of 300 channels takes 600 bytes, so a buffer of a fixed number of frames
    // would grow 150 times over stereo.
    const int channels = 300;
    const std::int64_t frames = 3000;
    const std::vector<std::int32_t> values = SndTest::MakeSignal(frames, channels, 16, 12);
    for (const auto& [name, format] : {std::pair<const char*, int>{"many.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                       std::pair<const char*, int>{"many.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16}}) {
        SCOPED_TRACE(name);
        SndTest::WriteAudio(File(name), format, channels, 8000, 16, values);
        const auto proxy = Open(File(name));
        ASSERT_EQ(proxy->GetNrOfChannels(), static_cast<size_t>(channels));
        // The first two channels, one in the middle and the last, so that a wrong stride between
        // channels shows.
        for (const int ch : {0, 1, 150, 299})
            for (const std::int64_t first : {std::int64_t{0}, std::int64_t{127}, std::int64_t{1500}, frames - 1}) {
                // The start at frame 2999 leaves a range of one frame, the others run for 700.
                const std::int64_t last = std::min(frames, first + 700);
                std::int32_t lo = INT32_MAX, hi = INT32_MIN;
                for (std::int64_t i = first; i < last; ++i) {
                    lo = std::min(lo, values[static_cast<size_t>(i * channels + ch)]);
                    hi = std::max(hi, values[static_cast<size_t>(i * channels + ch)]);
                }
                double mn = 0, mx = 0;
                ASSERT_TRUE(proxy->GetSampleRangeStatistic(ch, first, last, &mn, &mx));
                EXPECT_EQ(mn, lo);
                EXPECT_EQ(mx, hi);
                EXPECT_EQ(proxy->GetY(ch, first, KCSndAudioStreamProxy::ePrecisionExact),
                          values[static_cast<size_t>(first * channels + ch)]);
            }
    }
}

// Only the innermost living scope hears the progress of an open. When it ends, the one around it
// takes over again.
TEST_F(Proxy, ProgressScopesNestAndEndWithTheirLifetime)
{
    int outer = 0, inner = 0;
    KCSndAudioStreamProxy::ProgressScope a([&](double) { ++outer; });
    {
        KCSndAudioStreamProxy::ProgressScope b([&](double) { ++inner; });
        // The returned proxy is dropped at once; only the reports made while opening matter here.
        Open(WriteStereo16(File("a.wav"), 5000, 1));
    }
    EXPECT_GT(inner, 0);
    EXPECT_EQ(outer, 0);
    // This must be a file not opened before. Opening a.wav again would read its peak file, which
    // reports no progress, and the outer count would stay 0.
    Open(WriteStereo16(File("b.wav"), 5000, 2));
    EXPECT_GT(outer, 0);
}

// The peak file is rebuilt, and the answers follow the audio, whenever the peak file does not
// match the audio file or does not verify.
TEST_F(Proxy, RebuildsAPeakFileThatDoesNotMatchOrVerify)
{
    const auto path = WriteStereo16(File("a.wav"), 30000, 1);
    // The temporary proxy is gone after this line, so nothing holds the peak file open while it is
    // overwritten below.
    const std::filesystem::path peak = Open(path)->GetPeakFilePath();
    const std::string good = SndTest::ReadBytes(peak);

    struct Damage {
        const char* m_szName;
        std::function<void()> m_fnApply;
    };
    // Each entry starts from the good bytes, not from the damage before it, so the entries do not
    // depend on their order. The lambdas refer to the local path and bytes and must not outlive
    // them.
    const Damage damages[] = {
        {"truncated", [&] { SndTest::WriteBytes(peak, good.substr(0, good.size() - 100)); }},
        {"one flipped value byte",
         [&] {
             std::string b = good;
             b[b.size() / 2] ^= 0x10;
             SndTest::WriteBytes(peak, b);
         }},
        {"flipped header byte",
         [&] {
             std::string b = good;
             b[20] ^= 0x01;
             SndTest::WriteBytes(peak, b);
         }},
        {"empty", [&] { SndTest::WriteBytes(peak, ""); }},
        {"garbage", [&] { SndTest::WriteBytes(peak, std::string(good.size(), 'x')); }},
    };
    // Taken while the peak file is still intact.
    const std::vector<double> expected = Fingerprint(*Open(path));
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.m_szName);
        d.m_fnApply();
        const auto proxy = Open(path);
        // The answers must be asked for before the source is checked: a damaged value in the
        // middle of the file is noticed only when its section is read, and only then does the
        // source change to rebuilt.
        EXPECT_EQ(Fingerprint(*proxy), expected);  // a damaged section is found when it is read
        EXPECT_EQ(proxy->GetPeakSource(), KCSndAudioStreamProxy::ePeakSourceBuiltSaved);
        // The rebuilt file equals the first byte for byte, so building peaks for an unchanged
        // audio file must be repeatable, with nothing in the file that differs from one build to
        // the next.
        EXPECT_EQ(SndTest::ReadBytes(peak), good);
    }
}

// The peaks must follow the audio even where the file looks the same from outside, and also when
// its length changes.
TEST_F(Proxy, RebuildsWhenTheAudioFileChanges)
{
    const auto path = WriteStereo16(File("a.wav"), 30000, 1);
    const std::vector<double> before = Fingerprint(*Open(path));

    // other audio of the same size, with the old modification time put back
    struct stat st {};
    // Taken before the file is overwritten, to have the old times for putting back.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    WriteStereo16(path, 30000, 2);
    // Both times go back to the nanosecond. Size and modification time now match the old file, so
    // a check of those two alone would accept the old peaks.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const auto same = Open(path);
    EXPECT_EQ(same->GetPeakSource(), KCSndAudioStreamProxy::ePeakSourceBuiltSaved);
    const std::vector<double> after = Fingerprint(*same);
    // Shows that the two seeds really differ in the answers, and that the new ones come from the
    // new audio.
    EXPECT_NE(after, before);

    // a longer file
    WriteStereo16(path, 40000, 2);
    const auto longer = Open(path);
    EXPECT_EQ(longer->GetPeakSource(), KCSndAudioStreamProxy::ePeakSourceBuiltSaved);
    // The length has to come from the new file as well, not from anything saved for the old one.
    EXPECT_EQ(longer->GetNrOfSamples(), 40000);
}

// Without a usable cache folder the proxy still opens and answers the same; it merely keeps its
// peaks in memory.
TEST_F(Proxy, WorksFromMemoryWhenTheCacheFolderCannotBeWritten)
{
    const auto path = WriteStereo16(File("a.wav"), 30000, 1);
    // Made with the fixture's normal cache folder, before the variable is pointed elsewhere.
    const std::vector<double> expected = Fingerprint(*Open(path));
    // a folder below a regular file can be neither created nor written, whoever runs the test
    SndTest::WriteBytes(File("plain"), "x");
    ::setenv("STRM_PEAK_CACHE_DIR", File("plain/peaks").c_str(), 1);
    // The second round shows that nothing was saved by the first: the peaks are built in memory
    // once more.
    for (int i = 0; i < 2; ++i) {
        const auto proxy = Open(path);
        EXPECT_EQ(proxy->GetPeakSource(), KCSndAudioStreamProxy::ePeakSourceBuiltInMemory);
        EXPECT_EQ(Fingerprint(*proxy), expected);
    }
}

// The folder is looked up at each open, in this order: the program's own variable, then
// XDG_CACHE_HOME, then .cache under HOME. The test removes them one after another and checks where
// the peak file goes.
TEST_F(Proxy, CacheFolderFollowsTheEnvironment)
{
    const auto path = WriteStereo16(File("a.wav"), 1000, 1);
    ::unsetenv("STRM_PEAK_CACHE_DIR");
    const char* oldXdg = std::getenv("XDG_CACHE_HOME");
    // Copied because the text that getenv points to may change once the variable is set.
    // Afterwards the old pointer is only compared with null.
    const std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";

    ::setenv("XDG_CACHE_HOME", File("xdg").c_str(), 1);
    EXPECT_EQ(Open(path)->GetPeakFilePath().parent_path(), File("xdg/strm/peaks"));
    ::unsetenv("XDG_CACHE_HOME");
    ::setenv("HOME", File("home").c_str(), 1);
    const auto proxy = Open(path);
    EXPECT_EQ(proxy->GetPeakFilePath().parent_path(), File("home/.cache/strm/peaks"));
    // The folder is new, so the peaks are built again although the same audio already has a peak
    // file elsewhere.
    EXPECT_EQ(proxy->GetPeakSource(), KCSndAudioStreamProxy::ePeakSourceBuiltSaved);

    ::setenv("HOME", savedHome.c_str(), 1);
    // The environment belongs to the whole process, so later tests would see a change left behind.
    // If the variable was not set before, it stays unset.
    if (oldXdg != nullptr)
        ::setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
}

// Several processes opening the same new file at once each build and save the peaks; none may
// see or leave a broken peak file.
TEST_F(Proxy, ConcurrentFirstOpensFromSeveralProcesses)
{
    const auto path = WriteStereo16(File("a.wav"), 400000, 9);
    std::vector<double> expected;
    {
        ::setenv("STRM_PEAK_CACHE_DIR", File("reference").c_str(), 1);
        // The reference answers use another cache folder. In the fixture's own one they would
        // leave a peak file, and the children would have nothing to race for.
        expected = Fingerprint(*Open(path));
        ::setenv("STRM_PEAK_CACHE_DIR", m_pathCache.c_str(), 1);
    }
    std::vector<pid_t> children;
    // The first round races to create the peak file. A round starts only after all children of the
    // one before have ended, so the later rounds race on a file that exists.
    for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 6; ++k) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            // The child reports through its exit status alone: 0 for equal answers, 1 for
            // different ones, 2 for an exception. It catches everything and leaves with _exit, so
            // that it neither returns into gtest nor runs the destructors of the test's objects,
            // which belong to the parent.
            if (pid == 0) {
                int status = 0;
                try {
                    status = Fingerprint(*Open(path)) == expected ? 0 : 1;
                } catch (...) {
                    status = 2;
                }
                ::_exit(status);
            }
            children.push_back(pid);
        }
        for (const pid_t pid : children) {
            int status = -1;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // A child killed by a signal has no exit status, so it is tested first whether the
            // child ended by itself.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        // These children have been waited for; waiting for them again in the next round would
        // fail.
        children.clear();
    }
    // After all the races one good peak file must be left, with no temporary file beside it.
    const auto proxy = Open(path);
    EXPECT_EQ(proxy->GetPeakSource(), KCSndAudioStreamProxy::ePeakSourcePeakFile);
    EXPECT_EQ(Fingerprint(*proxy), expected);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_pathCache), std::filesystem::directory_iterator()),
              1);
}

// A file cut short while it is open is read as far as it goes, never with a fault.
TEST_F(Proxy, SurvivesTheFileShrinkingWhileOpen)
{
    // One format is read from the bytes and one through a decoder, since the two meet the missing
    // half in different ways.
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}) {
        const auto path = File(format & SF_FORMAT_FLAC ? "a.flac" : "a.wav");
        const std::vector<std::int32_t> values = SndTest::MakeSignal(60000, 2, 16, 6);
        SndTest::WriteAudio(path, format, 2, 8000, 16, values);
        const auto proxy = Open(path);
        // The proxy is already open and has seen the full length; the file loses its second half
        // under it.
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
        long long same = 0;
        // Every seventh frame makes 8572 reads across the whole length, also where the file no
        // longer reaches. Values there may be anything, but each call has to return.
        for (long long i = 0; i < 60000; i += 7)
            same += proxy->GetY(1, i, KCSndAudioStreamProxy::ePrecisionExact) == values[static_cast<size_t>(2 * i + 1)];
        // At least 2858 of the reads must match. Half the file would give about 4286, so the bound
        // leaves room for what a decoder loses near the cut.
        EXPECT_GT(same, 60000 / 7 / 3);  // the part that is left still reads
        double mn = 0, mx = 0;
        // Only success is asked of the ranges, not their values. The last one runs from 59940 to
        // 61440 and is clamped to the length known from the open.
        for (long long first = 0; first < 60000; first += 999)
            EXPECT_TRUE(proxy->GetSampleRangeStatistic(0, first, first + 1500, &mn, &mx));
    }
}

// A file that cannot be read must be refused when it is opened, with a message that starts with
// its path and goes on with a reason.
TEST_F(Proxy, BadFilesThrowAMessageNamingTheFileAndTheReason)
{
    // Sound files come first, so that the cut ones below start with a real header and fail at the
    // place meant.
    SndTest::WriteAudio(File("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 16,
                        SndTest::MakeSignal(50000, 2, 16, 4));
    SndTest::WriteAudio(File("good.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 8000, 16,
                        SndTest::MakeSignal(50000, 2, 16, 4));
    const std::string wav = SndTest::ReadBytes(File("good.wav"));
    const std::string flac = SndTest::ReadBytes(File("good.flac"));
    // The flag tells a file that does not exist from one that exists and is empty; the bytes are
    // the same for both.
    struct Bad {
        const char* m_szFile;
        std::string m_strBytes;
        bool m_bCreate;
    };
    const Bad bads[] = {
        {"missing.wav", "", false},
        {"empty.wav", "", true},
        {"header-cut.wav", wav.substr(0, 30), true},
        {"data-cut.wav", wav.substr(0, wav.size() / 2), true},
        {"garbage.wav", std::string(5000, '\x5a'), true},
        {"stream-cut.flac", flac.substr(0, flac.size() / 2), true},
        {"header-only.flac", flac.substr(0, 200), true},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.m_szFile);
        const auto path = File(bad.m_szFile);
        if (bad.m_bCreate)
            SndTest::WriteBytes(path, bad.m_strBytes);
        try {
            Open(path);
            // Reached only if the constructor did not throw.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the message begins with the path, a colon and a space.
            EXPECT_EQ(message.rfind(path.string() + ": ", 0), 0u) << message;
            // Colon and space take two of the ten characters, so a reason of at least nine has to
            // follow.
            EXPECT_GT(message.size(), path.string().size() + 10) << message;
            // Callers may catch the standard type, but the object thrown must be the library's own
            // error, which also carries the file.
            EXPECT_NE(dynamic_cast<const KCSndError*>(&e), nullptr);
        }
    }
    EXPECT_THROW(Open(m_pathRoot), KCSndError);  // a folder
    try {
        // The name of the stream is given as wide text and must appear in the message as UTF-8,
        // where é is the two bytes C3 A9.
        KCSndAudioStreamProxy proxy(File("missing.wav").wstring(), L"Mic \u00e9");
    } catch (const KCSndError& e) {
        EXPECT_EQ(e.GetFile(), File("missing.wav").string());
        EXPECT_NE(std::string(e.what()).find("(audio stream \"Mic \xc3\xa9\")"), std::string::npos) << e.what();
    }
}
