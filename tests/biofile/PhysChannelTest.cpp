// The physiological channel: the file's times mapped through the stream's offset and stretch,
// lookups in uneven files, records and range limits from the file.

#include "BiofileFixtures.h"

#include <strm/KCStrmPhysChannel.h>
#include <strm/KCStrmPhysStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using namespace BiofileTest;

// Microseconds in a second, the unit of GetTimeDiff.
constexpr long long kSecond = 1000000;

KCBaseTimeDiff Seconds(double s) { return KCBaseTimeDiff::FromSeconds(s); }

// Samples at relative 0 s, 1 s, 3 s and 6 s; the second one invalid.
class PhysChannelTest : public ::testing::Test {
protected:
    // The members are made in the order of their declaration, so the file exists before the
    // channel opens it. The offset is set afterwards and puts the samples at 10, 11, 13 and 16 s
    // of stream time, the times that the tests below use.
    PhysChannelTest()
        : m_path(m_dir.Write("uneven.csv", "# start: 2020-01-02T03:04:05Z\ntime,Flow\n0,10\n1,\n3,30\n6,-60\n")),
          m_spStream(std::make_shared<KCStrmPhysStream>(L"Resp", L"l/min")),
          m_spChannel(std::make_shared<KCStrmPhysChannel>(m_spStream, m_path, 5))
    {
        m_spStream->SetSyncOffset(KCBaseTimeDiff(10 * kSecond));
        // The stream's own start, end and minimum, asked for below, come from the channels added
        // to it.
        m_spStream->AddChannel(m_spChannel);
    }

    // Declared first, so it is destroyed last, after the channel that reads a file in it.
    KCTempDir m_dir;
    std::filesystem::path m_path;
    std::shared_ptr<KCStrmPhysStream> m_spStream;
    std::shared_ptr<KCStrmPhysChannel> m_spChannel;
};

TEST_F(PhysChannelTest, LookupInUnevenTimesForEveryLocation)
{
    ASSERT_TRUE(m_spChannel->IsValid());
    EXPECT_TRUE(m_spChannel->IsTimeNonEquidistant());
    // The samples lie at 10, 11, 13 and 16 s. 14 s is nearer to sample 2, 15 s to sample 3, and
    // 14.5 s is equally far from both, where the earlier one wins. Outside the file "before" gives
    // -1 and "after" gives 4, the number of samples, but "nearest" stays on a sample that exists.
    const struct {
        double m_dTime;
        long long m_nBefore, m_nNearest, m_nAfter;
    } cases[] = {
        {13.0, 2, 2, 2}, {14.0, 2, 2, 3}, {15.0, 2, 3, 3}, {14.5, 2, 2, 3},
        {10.0, 0, 0, 0}, {9.0, -1, 0, 0}, {99.0, 3, 3, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m_spChannel->GetSampleIndex(Seconds(c.m_dTime), Strm::eSampleLocationBefore), c.m_nBefore)
            << c.m_dTime;
        EXPECT_EQ(m_spChannel->GetSampleIndex(Seconds(c.m_dTime), Strm::eSampleLocationNearest), c.m_nNearest)
            << c.m_dTime;
        EXPECT_EQ(m_spChannel->GetSampleIndex(Seconds(c.m_dTime), Strm::eSampleLocationAfter), c.m_nAfter) << c.m_dTime;
        // A location outside the enumeration is answered as the nearest one.
        EXPECT_EQ(m_spChannel->GetSampleIndex(Seconds(c.m_dTime), static_cast<Strm::ERelativeSampleLocation>(7)),
                  c.m_nNearest);
    }
}

TEST_F(PhysChannelTest, StretchMapsStreamTimeOntoFileTime)
{
    EXPECT_EQ(m_spChannel->GetSample(3)->m_tdTime.GetTimeDiff(), 16 * kSecond);
    // Stream time is the offset plus the file's time divided by the stretch: sample 3, at 6 s in
    // the file, moves from 16 s to 10 + 6 / 2 = 13 s. The channel is not made anew, so it has to
    // ask the stream at each call.
    m_spStream->SetSyncStretch(2.0);
    EXPECT_EQ(m_spChannel->GetSampleIndex(Seconds(12.0), Strm::eSampleLocationBefore), 2);  // relative 4 s
    EXPECT_EQ(m_spChannel->GetSampleIndex(Seconds(13.0), Strm::eSampleLocationBefore), 3);
    EXPECT_EQ(m_spChannel->GetSample(3)->m_tdTime.GetTimeDiff(), 13 * kSecond);
    EXPECT_EQ(m_spStream->GetStart().GetTimeDiff(), 10 * kSecond);
    // The end is the time of the last sample, not one sample interval later.
    EXPECT_EQ(m_spStream->GetEnd().GetTimeDiff(), 13 * kSecond);
}

TEST_F(PhysChannelTest, RecordsTextsAndTheFileObject)
{
    // The name is the file's column name, not the stream's "Resp". The precision is the
    // constructor's last argument.
    EXPECT_EQ(m_spChannel->GetName(), L"Flow");
    EXPECT_EQ(m_spChannel->GetPrecision(), 5);
    EXPECT_EQ(m_spChannel->GetFileName(), m_path);
    EXPECT_TRUE(m_spChannel->HasDataSource());
    EXPECT_EQ(m_spChannel->GetNrOfSamples(), 4);
    EXPECT_EQ(m_spChannel->GetMinValue(), -60.0);
    EXPECT_EQ(m_spChannel->GetMaxValue(), 30.0);
    EXPECT_EQ(m_spStream->GetMinValue(), -60.0);

    const auto invalid = m_spChannel->GetSample(1);
    ASSERT_TRUE(invalid);
    EXPECT_FALSE(invalid->m_bValid);
    // The empty cell still gets a record, with its own time and the value 0, so callers have to
    // look at m_bValid before they use the value.
    EXPECT_EQ(invalid->m_dValue, 0.0);
    EXPECT_EQ(invalid->m_tdTime.GetTimeDiff(), 11 * kSecond);
    EXPECT_EQ(invalid->m_eType, Viz::eSampleTypeNone);
    EXPECT_TRUE(invalid->m_bDrawn);
    // Index 4 is one past the last sample. It gives an empty pointer, as a negative index does.
    EXPECT_FALSE(m_spChannel->GetSample(4));
    EXPECT_FALSE(m_spChannel->GetSample(-1));

    // The start is the date in the file; the stream's offset of 10 s is not added.
    EXPECT_EQ(m_spChannel->GetStartDateTime(), KCBaseTime::FromCivil(2020, 1, 2, 3, 4, 5));

    const KCStrmPhysChannel copy(*m_spChannel);
    EXPECT_EQ(copy.GetBioFile(), m_spChannel->GetBioFile());
    EXPECT_EQ(copy.GetName(), L"Flow");
    // A file that cannot be opened gives an invalid channel without samples, not an exception.
    KCStrmPhysChannel assigned(m_spStream, m_dir.GetPath() / "missing.edf", 1);
    EXPECT_FALSE(assigned.IsValid());
    EXPECT_EQ(assigned.GetNrOfSamples(), 0);
    Strm::SampleRangeValue none{1, 2, 3};
    EXPECT_FALSE(assigned.GetSampleRangeLimits(KCBaseTimeDiff(), KCBaseTimeDiff(kSecond), &none));
    // On failure the caller's values stay as they were.
    EXPECT_EQ(none.m_dMin, 1.0);
    // The assignment replaces the invalid state as a whole: the channel now has the copy's file
    // and is valid.
    assigned = copy;
    EXPECT_EQ(assigned.GetBioFile(), m_spChannel->GetBioFile());
    EXPECT_TRUE(assigned.IsValid());
}

TEST_F(PhysChannelTest, RangeLimitsComeFromTheFileAndUseSampleTimesOnUnevenFiles)
{
    // The samples run from the one at or before the start up to, not including, the one at or
    // before the end. For 10 s and 6 s the end falls on sample 3, so its -60 stays out and the
    // minimum is 10. When both ends give the same sample, its own time must lie in the range: 13.5
    // s to 14.5 s gives sample 2 twice, but 13 s is before the start, so nothing is found.
    const struct {
        double m_dStart, m_dLength;
        bool m_bOk;
        double m_dMin, m_dMax;
    } cases[] = {
        {10.0, 6.0, true, 10.0, 30.0},  // samples 0 ≤ i < 3, the invalid one skipped
        {10.0, 3.0, true, 10.0, 10.0},  // samples 0 and 1 (invalid)
        {11.0, 0.5, false, 0, 0},       // only sample 1, which is invalid
        {13.0, 0.5, true, 30.0, 30.0},  // only sample 2, at the range's start by its own time
        {13.5, 1.0, false, 0, 0},       // between samples 2 and 3
        {5.0, 1.0, false, 0, 0},        // before the file
        {17.0, 1.0, false, 0, 0},       // after the file
    };
    for (const auto& c : cases) {
        // 0.5 is no expected limit, so it shows that a range without valid samples leaves the
        // output alone.
        Strm::SampleRangeValue value{0.5, 0.5, 0.25};
        ASSERT_EQ(m_spChannel->GetSampleRangeLimits(Seconds(c.m_dStart), Seconds(c.m_dLength), &value), c.m_bOk)
            << c.m_dStart;
        EXPECT_EQ(value.m_dMin, c.m_bOk ? c.m_dMin : 0.5) << c.m_dStart;
        EXPECT_EQ(value.m_dMax, c.m_bOk ? c.m_dMax : 0.5) << c.m_dStart;
    }
    // A statistic from the file leaves the mean as the caller put it.
    Strm::SampleRangeValue value{0, 0, 42.0};
    ASSERT_TRUE(m_spChannel->GetSampleRangeLimits(Seconds(10.0), Seconds(6.0), &value));
    EXPECT_EQ(value.m_dMin, 10.0);
    EXPECT_EQ(value.m_dMax, 30.0);
    EXPECT_EQ(value.m_dMean, 42.0);
}

// The exact window takes the samples whose own times lie in it, where the range limits take those
// at or before each end; its moments come from the file.
TEST_F(PhysChannelTest, WindowMomentsHoldTheSamplesInsideTheWindow)
{
    // The window includes its start and excludes its end. One microsecond more than 6 s lets in
    // the sample at 16 s, and the mean becomes (10 + 30 - 60) / 3. The invalid sample is neither
    // counted nor averaged. In the last case a stretch of 2 halves the distances from 10 s, and
    // the sample at 13 s lies on the excluded end.
    const struct {
        double m_dStretch, m_dStart, m_dLength;
        long long m_nCount;
        double m_dMin, m_dMax, m_dMean;
    } cases[] = {
        {1.0, 10.0, 6.0, 2, 10.0, 30.0, 20.0},             // samples at 10, 11 (invalid) and 13 s
        {1.0, 10.0, 6.000001, 3, -60.0, 30.0, -20.0 / 3},  // and the one at 16 s
        {1.0, 13.0, 0.5, 1, 30.0, 30.0, 30.0},
        {1.0, 11.0, 0.5, 0, 0, 0, 0},           // only the invalid sample
        {1.0, 13.5, 1.0, 0, 0, 0, 0},           // between samples
        {1.0, 16.0, 0.0, 0, 0, 0, 0},           // no length
        {2.0, 11.5, 1.5, 1, 30.0, 30.0, 30.0},  // stretched: samples at 10, 10.5, 11.5 and 13 s
    };
    for (const auto& c : cases) {
        m_spStream->SetSyncStretch(c.m_dStretch);
        // Made anew for each case, since a window without samples is expected to leave count,
        // limits and mean at 0.
        KCBaseRangeMoments moments;
        EXPECT_EQ(m_spChannel->GetSampleWindowMoments(Seconds(c.m_dStart), Seconds(c.m_dLength), &moments),
                  c.m_nCount > 0)
            << c.m_dStart;
        EXPECT_EQ(moments.m_nCount, c.m_nCount) << c.m_dStart;
        EXPECT_EQ(moments.m_dMin, c.m_dMin) << c.m_dStart;
        EXPECT_EQ(moments.m_dMax, c.m_dMax) << c.m_dStart;
        EXPECT_DOUBLE_EQ(moments.m_dMean, c.m_dMean) << c.m_dStart;
    }
}

// An evenly spaced EDF signal drawn in columns: every column's range matches a scan of its samples.
TEST(PhysChannelEvenTest, ColumnsMatchAScanOfTheirSamples)
{
    KCTempDir dir;
    KCEdfFile edf;
    edf.m_nRecords = 40;
    KCEdfSignal s;
    s.m_nSamplesPerRecord = 50;
    // A fixed seed gives the same signal in each run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int i = 0; i < 2000; ++i)
        s.m_vecDigital.push_back(static_cast<int>(random() % 60000) - 30000);
    edf.m_vecSignals = {s};
    const auto stream = std::make_shared<KCStrmPhysStream>(L"EEG", L"uV");
    stream->SetSyncOffset(KCBaseTimeDiff(-3 * kSecond));
    std::vector<std::shared_ptr<KCStrmPhysChannel>> channels;
    const std::filesystem::path path = dir.Write("even.edf", BuildEdf(edf));
    for (int k = 0; k < 4; ++k) {  // several channels on one file at once
        channels.push_back(std::make_shared<KCStrmPhysChannel>(stream, path, 3));
        stream->AddChannel(channels.back());
    }
    const KCStrmPhysChannel& channel = *channels[2];
    ASSERT_TRUE(channel.IsValid());
    EXPECT_FALSE(channel.IsTimeNonEquidistant());
    EXPECT_DOUBLE_EQ(channel.GetSampleRate(), 50.0);
    // The reference for the scan is read sample by sample, without the range lookup under test.
    std::vector<double> values;
    for (long long i = 0; i < channel.GetNrOfSamples(); ++i)
        values.push_back(channel.GetSample(i)->m_dValue);
    const KCBaseTimeDiff start(-3 * kSecond);
    // At 50 samples a second one sample takes 20000 microseconds. 100 columns hold 20 samples
    // each, 2000 hold one each, and 5000 are 8000 microseconds wide, so some have no sample of
    // their own. 7 does not divide the 40 s, so its column edges fall between samples.
    for (int columns : {7, 100, 2000, 5000}) {
        const long long width = 40 * kSecond / columns;
        for (int c = 0; c < columns; ++c) {
            const KCBaseTimeDiff from = start + KCBaseTimeDiff(c * width);
            Strm::SampleRangeValue value{};
            const bool ok = channel.GetSampleRangeLimits(from, KCBaseTimeDiff(width), &value);
            const long long first = channel.GetSampleIndex(from, Strm::eSampleLocationBefore);
            const long long last = channel.GetSampleIndex(from + KCBaseTimeDiff(width), Strm::eSampleLocationBefore);
            if (last - first >= 1) {
                ASSERT_TRUE(ok);
                // The sample at `last` belongs to the next column, so neighbouring columns share
                // none.
                const auto [lo, hi] = std::minmax_element(values.begin() + first, values.begin() + last);
                ASSERT_EQ(value.m_dMin, *lo) << columns << " " << c;
                ASSERT_EQ(value.m_dMax, *hi) << columns << " " << c;
            } else if (ok) {
                ASSERT_EQ(value.m_dMin,
                          values[static_cast<size_t>(channel.GetSampleIndex(from, Strm::eSampleLocationNearest))]);
            }
        }
    }
    EXPECT_EQ(stream->GetStart().GetTimeDiff(), -3 * kSecond);
    // The last of the 2000 samples lies 1999 * 20000 = 39980000 microseconds after the first.
    EXPECT_EQ(stream->GetEnd().GetTimeDiff(), -3 * kSecond + 39980000);
}

}  // namespace
