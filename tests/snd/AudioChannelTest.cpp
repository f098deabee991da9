/*
 * Checks a channel that shows one audio channel of a file as a band in a stacked plot. Open writes
 * a stereo file, puts a plot stream over it and attaches two channels, through which the tests
 * read samples, ranges and times. A plotted value is the raw sample plus the channel index times a
 * band height taken from the bit depth, while a tooltip turns the unlifted raw value into
 * decibels. Samples come from a proxy the channel shares with its stream, but the sync offset
 * comes from the stream itself, so the last tests cover a stream that has gone, one without a
 * proxy, and none.
 */
#include "AudioFixture.h"

#include <strm/KCStrmAudioChannel.h>
#include <strm/KCStrmAudioStreamDisplay.h>
#include <strm/KCStrmAudioStreamPlot.h>

#include <cfloat>
#include <memory>
#include <random>

namespace {

// Times count in microseconds: at 8000 Hz frame 1 lies at 125, and one second is 1000000.
constexpr long long kSecond = 1000000;

// Exposes the protected per-sample operations and the base class's per-sample statistic.
class OpenAudioChannel : public KCStrmAudioChannel {
public:
    using KCStrmAudioChannel::GetSampleRangeStatistic;
    using KCStrmAudioChannel::GetSampleTime;
    using KCStrmAudioChannel::GetSampleType;
    using KCStrmAudioChannel::GetSampleValue;
    using KCStrmAudioChannel::IsSampleDrawn;
    using KCStrmAudioChannel::IsSampleValid;
    using KCStrmAudioChannel::KCStrmAudioChannel;
    using KCStrmAudioChannel::m_dHeightPerChannel;

    // The qualified call bypasses the audio channel's own range statistic and runs the base
    // class's, which gives the tests an independent answer to compare with. The range is half
    // open: last is not included.
    bool ScanRange(long long first, long long last, Strm::SampleRangeValue* result) const
    {
        return KCStrmChannel::GetSampleRangeStatistic(first, last, result);
    }
};

// The stream and the test both hold the channels, while a channel refers back to its stream
// weakly, so a test that wants the stream gone has to drop m_spStream.
class AudioChannel : public SndTest::TempFolder {
protected:
    // A plot stream over a stereo file of raw values (frame-interleaved), with channels 0 and 1.
    void Open(int format, std::uint16_t bits, const std::vector<std::int32_t>& values, int rate = 8000)
    {
        const auto path = File("a" + std::to_string(m_nFiles++) + (format & SF_FORMAT_FLAC ? ".flac" : ".wav"));
        SndTest::WriteAudio(path, format, 2, rate, bits, values);
        m_spStream = std::make_shared<KCStrmAudioStreamPlot>(path.wstring(), L"Mic");
        // The index k is both the audio channel read from the file and the band it is lifted to. A
        // channel is made with its stream and must then also be added to it, or the stream would
        // not know of it.
        for (std::int32_t k = 0; k < 2; ++k) {
            m_spChannel[k] = std::make_shared<OpenAudioChannel>(m_spStream, L"ch", k);
            m_spStream->AddChannel(m_spChannel[k]);
        }
    }

    // Numbers the files within one test, so that a second Open does not write over the file that
    // the previous stream still has open.
    int m_nFiles = 0;
    std::shared_ptr<KCStrmAudioStreamPlot> m_spStream;
    std::shared_ptr<OpenAudioChannel> m_spChannel[2];
};

}  // namespace

TEST_F(AudioChannel, StacksChannelsByTheirBandHeight)
{
    // 8-bit: −128..127, h = 255 × 1.1
    Open(SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, {100, 100, -128, 127, 127, -128, 0, 0});
    // Both channels report the limits of the whole stack, not of their own band: from -128 up to
    // 127 + 280.5 = 407.5. The eight values written make four samples, since a sample is one
    // frame.
    for (const auto& ch : m_spChannel) {
        EXPECT_DOUBLE_EQ(ch->m_dHeightPerChannel, 280.5);
        EXPECT_EQ(ch->GetMinValue(), -128.0);
        EXPECT_DOUBLE_EQ(ch->GetMaxValue(), 407.5);
        EXPECT_EQ(ch->GetNrOfSamples(), 4);
        EXPECT_EQ(ch->GetSampleRate(), 8000.0);
    }
    EXPECT_EQ(m_spChannel[0]->GetSampleValue(0), 100.0);
    // The same raw 100 as in channel 0, lifted by one band: 100 + 280.5.
    EXPECT_DOUBLE_EQ(m_spChannel[1]->GetSampleValue(0), 380.5);
    EXPECT_DOUBLE_EQ(m_spChannel[1]->GetSampleValue(2), 152.5);  // bottom of band 1
    EXPECT_DOUBLE_EQ(m_spChannel[0]->GetSample(2)->m_dValue, 127.0);
    EXPECT_DOUBLE_EQ(m_spChannel[1]->GetSample(1)->m_dValue, 407.5);  // top of band 1
    // The stream's limits are those of the stack too, so the plot has room for both bands.
    EXPECT_EQ(m_spStream->GetMinValue(), -128.0);
    EXPECT_DOUBLE_EQ(m_spStream->GetMaxValue(), 407.5);

    // the same for 32-bit, whose range does not fit a 32-bit difference
    Open(SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, {INT32_MIN, INT32_MAX});
    EXPECT_DOUBLE_EQ(m_spChannel[0]->m_dHeightPerChannel, 4294967295.0 * 1.1);
}

TEST_F(AudioChannel, RangeStatisticIsLiftedAndLeavesTheMeanAlone)
{
    // Five frames; the 100 in the last one would show up as the maximum if a range took in its end
    // index.
    Open(SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, {-5, -5, 7, 7, 0, 0, 3, 3, 100, 100});
    // Raw extremes of frames 0 to 3 are -5 and 7; channel 1 adds 280.5 to each.
    const double expected[2][2] = {{-5, 7}, {275.5, 287.5}};
    for (int k = 0; k < 2; ++k) {
        // The 99 is a marker: the statistic fills in the extremes but must not touch the mean.
        Strm::SampleRangeValue r{1, 2, 99};
        ASSERT_TRUE(m_spChannel[k]->GetSampleRangeStatistic(0, 4, &r));
        EXPECT_DOUBLE_EQ(r.m_dMin, expected[k][0]);
        EXPECT_DOUBLE_EQ(r.m_dMax, expected[k][1]);
        EXPECT_EQ(r.m_dMean, 99);
        // through the time range: samples at 0 and 375 µs; the one at or before the end is left out
        Strm::SampleRangeValue t{1, 2, 99};
        // The second argument is a length, not an end time. 0 + 500 µs falls exactly on frame 4,
        // which is excluded, so the result equals that of indices 0 to 4.
        ASSERT_TRUE(m_spChannel[k]->GetSampleRangeLimits(KCBaseTimeDiff(0), KCBaseTimeDiff(500), &t));
        EXPECT_DOUBLE_EQ(t.m_dMin, expected[k][0]);
        EXPECT_DOUBLE_EQ(t.m_dMax, expected[k][1]);
        EXPECT_EQ(t.m_dMean, 99);
        Strm::SampleRangeValue none{1, 2, 3};
        // An empty range returns false and leaves the caller's result as it was.
        EXPECT_FALSE(m_spChannel[k]->GetSampleRangeStatistic(3, 3, &none));
        EXPECT_EQ(none.m_dMin, 1);
    }
}

// Drawing statistics through the channel against the base class's per-sample scan of the same
// file, for PCM files read from their bytes and for FLAC read by decoding.
TEST_F(AudioChannel, StatisticsMatchAScanOfEverySample)
{
    for (const auto& [format, bits] :
         std::vector<std::pair<int, std::uint16_t>>{{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
                                                    {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
                                                    {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 24},
                                                    {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16}}) {
        SCOPED_TRACE(format);
        // The 17 extra frames keep the length off a round number: 132317 frames, or 3000385 µs.
        const long long frames = 44100 * 3 + 17;
        Open(format, bits, SndTest::MakeSignal(frames, 2, bits, 8), 44100);
        std::mt19937_64 rng(3);
        const long long total = frames * kSecond / 44100;
        for (int i = 0; i < 400; ++i) {
            const auto& ch = m_spChannel[rng() % 2];
            // Starts run from half a second before the first sample to half a second past the end,
            // so ranges that overhang the file at either side are tried as well.
            const long long start =
                static_cast<long long>(rng() % static_cast<std::uint64_t>(total + kSecond)) - kSecond / 2;
            // One length in four stays below 200 µs, under nine samples at 44100 Hz; the others
            // reach up to a third of the file.
            const long long length =
                static_cast<long long>(rng() % static_cast<std::uint64_t>(i % 4 == 0 ? 200 : total / 3));
            Strm::SampleRangeValue fast{0, 0, 0}, slow{0, 0, 0};
            const bool hasFast = ch->GetSampleRangeLimits(KCBaseTimeDiff(start), KCBaseTimeDiff(length), &fast);
            // Repeats by hand the step from times to indices: both ends go to the sample at or
            // before them and are then clamped to the file. The scan below needs valid indices.
            const long long first =
                std::max(0LL, ch->GetSampleIndex(KCBaseTimeDiff(start), Strm::eSampleLocationBefore));
            const long long last =
                std::min(frames - 1, static_cast<long long>(ch->GetSampleIndex(KCBaseTimeDiff(start + length),
                                                                               Strm::eSampleLocationBefore)));
            // Ranges that hold no sample after clamping are not compared.
            if (last - first >= 1) {
                ASSERT_TRUE(hasFast);
                ASSERT_TRUE(ch->ScanRange(first, last, &slow));
                // Exact equality is meant: the fast path must find the very same extremes, not
                // close ones.
                ASSERT_EQ(fast.m_dMin, slow.m_dMin) << start << " " << length;
                ASSERT_EQ(fast.m_dMax, slow.m_dMax) << start << " " << length;
            }
        }
    }
}

TEST_F(AudioChannel, TooltipCarriesTheLevelInDecibelsFullScale)
{
    Open(SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, {64, 0, -128, 0, 127, 0, 1, 0, 0, 0, 5, 5});
    // Levels are 20·log10(|raw| / 128) for 8 bits: 64 gives -6.0206 and -128 gives 0. A raw 0 has
    // no logarithm and is shown as one step, 20·log10(1 / 128) = -42.144, the same as raw 1.
    const double levels[] = {-6.0206, 0.0, -0.0681, -42.144, -42.144};
    for (int i = 0; i < 5; ++i) {
        const auto tip = m_spChannel[0]->GetSampleForTooltip(i);
        ASSERT_TRUE(tip);
        EXPECT_NEAR(tip->m_dValue, levels[i], 5e-4) << i;
        // channel 1 reads the raw value, not the lifted one: all zeros
        EXPECT_NEAR(m_spChannel[1]->GetSampleForTooltip(i)->m_dValue, -42.144, 5e-4);
    }
    m_spStream->SetSyncOffset(KCBaseTimeDiff(kSecond));
    const auto tip = m_spChannel[1]->GetSampleForTooltip(5);
    const auto plain = m_spChannel[1]->GetSample(5);
    ASSERT_TRUE(tip && plain);
    // The tooltip sample must be an object of its own, because its value is in decibels while the
    // plain sample keeps the plotted value. Everything else, including the time with the sync
    // offset, is equal.
    EXPECT_NE(tip.get(), plain.get());
    EXPECT_EQ(tip->m_nIndex, 5);
    EXPECT_EQ(tip->m_tdTime, plain->m_tdTime);
    EXPECT_EQ(tip->m_eType, plain->m_eType);
    EXPECT_EQ(tip->m_bValid, plain->m_bValid);
    EXPECT_EQ(tip->m_bDrawn, plain->m_bDrawn);
    EXPECT_NEAR(tip->m_dValue, 20 * std::log10(5.0 / 128), 1e-12);
    // The file has six frames, so -1 and 6 lie just outside and yield no sample.
    EXPECT_FALSE(m_spChannel[0]->GetSampleForTooltip(-1));
    EXPECT_FALSE(m_spChannel[0]->GetSampleForTooltip(6));

    for (const auto& [format, bits, level] : std::vector<std::tuple<int, std::uint16_t, double>>{
             {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, -90.309}, {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, -138.474}}) {
        // Silence shows the floor of each depth: 20·log10(1 / 32768) = -90.309 for 16 bits, and 1
        // / 8388608 gives -138.474 for 24.
        Open(format, bits, {0, 0});
        EXPECT_NEAR(m_spChannel[0]->GetSampleForTooltip(0)->m_dValue, level, 5e-4);
    }
}

TEST_F(AudioChannel, EverySampleIsValidDrawnAndUntyped)
{
    Open(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, {1, 2, 3, 4});
    // The file has two frames, so -1, 2 and 1000 show that these answers do not depend on the
    // index being in range.
    for (const long long i : {-1LL, 0LL, 1LL, 2LL, 1000LL}) {
        EXPECT_EQ(m_spChannel[1]->GetSampleType(i), Viz::eSampleTypeNone);
        EXPECT_TRUE(m_spChannel[1]->IsSampleDrawn(i));
        EXPECT_TRUE(m_spChannel[1]->IsSampleValid(i));
    }
}

TEST_F(AudioChannel, SampleTimesTakeTheSyncOffsetButNotTheStretch)
{
    // At 44100 Hz a sample lasts about 22.68 µs, so sample times do not fall on whole microseconds
    // and the way back from time to index has to allow for rounding.
    Open(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, SndTest::MakeSignal(50000, 2, 16, 1), 44100);
    const auto& ch = m_spChannel[1];
    const auto proxy = m_spStream->GetAudioStreamProxy();
    for (const long long i : {0LL, 1LL, 2LL, 12345LL, 49999LL}) {
        const auto sample = ch->GetSample(i);
        EXPECT_EQ(sample->m_tdTime, proxy->GetT(i));
        // a sample's own time finds the sample, whichever way is asked
        for (const auto location :
             {Strm::eSampleLocationBefore, Strm::eSampleLocationNearest, Strm::eSampleLocationAfter})
            EXPECT_EQ(ch->GetSampleIndex(sample->m_tdTime, location), i);
    }
    m_spStream->SetSyncOffset(KCBaseTimeDiff(kSecond));
    // A stretch of 2 would double the distances between samples if it were applied; the times
    // below move by the offset alone.
    m_spStream->SetSyncStretch(2.0);
    for (const long long i : {0LL, 7LL, 49999LL})
        EXPECT_EQ(ch->GetSample(i)->m_tdTime.GetTimeDiff(), proxy->GetT(i).GetTimeDiff() + kSecond);
    EXPECT_EQ(m_spStream->GetStart().GetTimeDiff(), kSecond);
    // The end is the time of the last sample, 49999, not one sample period after it.
    EXPECT_EQ(m_spStream->GetEnd().GetTimeDiff(), proxy->GetT(49999).GetTimeDiff() + kSecond);
}

TEST_F(AudioChannel, CopiesAndOrphansKeepReadingTheProxy)
{
    Open(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, {10, 20, 30, 40});
    const OpenAudioChannel copy(*m_spChannel[1]);
    // Starts out as band 0, so the lifted value below proves that assignment carries over the
    // channel index along with the proxy.
    OpenAudioChannel assigned(*m_spChannel[0]);
    assigned = *m_spChannel[1];
    for (const OpenAudioChannel* c : {&copy, const_cast<const OpenAudioChannel*>(&assigned)}) {
        EXPECT_DOUBLE_EQ(c->GetSampleValue(1), 40 + 65535 * 1.1);
        EXPECT_EQ(c->GetStream().lock(), m_spStream);
    }
    // the channel keeps the proxy alive after the stream has gone; times then lack the offset
    const auto channel = m_spChannel[1];
    // Set before the stream goes, so that a time without the extra second shows the offset was
    // read from the stream and not stored in the channel.
    m_spStream->SetSyncOffset(KCBaseTimeDiff(kSecond));
    m_spStream.reset();
    m_spChannel[0].reset();
    m_spChannel[1].reset();
    // The two copies above are still alive here, so this also shows that a copied channel does not
    // hold on to the stream.
    EXPECT_TRUE(channel->GetStream().expired());
    EXPECT_EQ(channel->GetNrOfSamples(), 2);
    EXPECT_DOUBLE_EQ(channel->GetSampleValue(0), 20 + 65535 * 1.1);
    // One frame at 8000 Hz, without the offset of one second.
    EXPECT_EQ(channel->GetSampleTime(1).GetTimeDiff(), 125);
    EXPECT_TRUE(channel->GetSampleForTooltip(1));
}

// On a stream that is not a plot stream, or on none, the channel has no proxy and answers like a
// channel without samples.
TEST_F(AudioChannel, WithoutAProxyAnswersLikeAnEmptyChannel)
{
    auto display = std::make_shared<KCStrmAudioStreamDisplay>();
    for (const std::shared_ptr<KCIStrmStream>& stream :
         {std::shared_ptr<KCIStrmStream>(display), std::shared_ptr<KCIStrmStream>()}) {
        const auto ch = std::make_shared<OpenAudioChannel>(stream, L"x", 0);
        // The null stream has nothing to add to; there the channel is tested on its own.
        if (stream)
            stream->AddChannel(ch);
        EXPECT_EQ(ch->GetNrOfSamples(), 0);
        EXPECT_EQ(ch->GetSampleRate(), 0.0);
        EXPECT_EQ(ch->GetMinValue(), 0.0);
        EXPECT_EQ(ch->GetMaxValue(), 0.0);
        EXPECT_FALSE(ch->GetSample(0));
        EXPECT_FALSE(ch->GetSampleForTooltip(0));
        Strm::SampleRangeValue r{1, 2, 3};
        EXPECT_FALSE(ch->GetSampleRangeLimits(KCBaseTimeDiff(0), KCBaseTimeDiff(kSecond), &r));
        EXPECT_FALSE(ch->GetSampleRangeStatistic(0, 10, &r));
        // The failed calls must leave the result untouched.
        EXPECT_EQ(r.m_dMin, 1);
        EXPECT_EQ(ch->GetSampleValue(0), 0.0);
        EXPECT_EQ(ch->GetSampleTime(3).GetTimeDiff(), 0);
        EXPECT_EQ(ch->GetSampleIndex(KCBaseTimeDiff(kSecond), Strm::eSampleLocationNearest), 0);
    }
    // A channel without samples must not disturb the limits of the stream it was added to.
    EXPECT_EQ(display->GetStart().GetTimeDiff(), 0);
    EXPECT_EQ(display->GetMinValue(), 0.0);
}

TEST_F(AudioChannel, AnAudioChannelIndexBeyondTheFileReadsNothing)
{
    Open(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, {10, 20, 30, 40});
    const OpenAudioChannel ch(m_spStream, L"c", 5);
    // The raw value reads as 0, but the lift to band 5 still applies.
    EXPECT_DOUBLE_EQ(ch.GetSampleValue(0), 5 * 65535 * 1.1);
    Strm::SampleRangeValue r{1, 2, 3};
    EXPECT_FALSE(ch.GetSampleRangeStatistic(0, 2, &r));
    // Frame 0 exists, so a tooltip sample is returned, with the level of a raw 0 at 16 bits.
    EXPECT_NEAR(ch.GetSampleForTooltip(0)->m_dValue, -90.309, 5e-4);
}
