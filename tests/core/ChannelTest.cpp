/*
 * Checks how a channel turns times into sample indices and back, finds the samples and limits of a
 * time range, and fills sample records. A TableChannel with ten values in memory is bound to a
 * stream; the tests change the channel's rate, values and validity and the stream's offset and
 * stretch, and expect the next call to answer by the new settings. Two channels derived from it
 * have uneven sample times: one brings its own lookup, the other keeps the grid lookup. Outputs
 * often start with a marker such as -7, which shows whether a failed call left them alone.
 */
#include "TestTimes.h"
#include "TableChannel.h"

#include <strm/KCStrmChannel.h>
#include <strm/KCStrmSample.h>
#include <strm/KCStrmStream.h>
#include <strm/base/KCBaseUnit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {
// Ten samples at 0 s to 9 s; values chosen so that every range has its own minimum, maximum and mean.
const std::vector<double> kValues = {5, 3, 8, 1, 9, 2, 7, 4, 6, 0};

struct ChannelFixture : ::testing::Test {
    // Declared before the channel, which is made from it. The channel refers to its stream weakly,
    // so this pointer keeps the stream alive during a test.
    std::shared_ptr<KCStrmStream> stream = std::make_shared<KCStrmStream>(Base::g_uNone, L"stream");
    std::shared_ptr<TableChannel> channel = std::make_shared<TableChannel>(stream, kValues);
};

// The two ends of the range of times and indices, used where arithmetic could overflow.
constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();
}  // namespace

TEST_F(ChannelFixture, SampleIndexForEveryLocation)
{
    // The rate counts samples per second of the channel's own time. The stretch multiplies it on
    // the stream's axis, and the offset is the time of sample 0 there.
    struct Case {
        double rate;
        double stretch;
        long long offsetUs;
        long long timeUs;
        long long before, nearest, after;
    };
    // A time is taken relative to the offset and multiplied by stretch and rate: 1.25 s with
    // stretch 2 is position 2.5, between samples 2 and 3, and the tie goes to the earlier one. At
    // 44100 samples a second, 45 us is position 1.98, but sample 2's time is rounded to 45 us, so
    // the plain floor of 1 has to be corrected to 2.
    const Case cases[] = {
        {1.0, 1.0, 0, 3000000, 3, 3, 3},  // exactly on a sample
        {1.0, 1.0, 0, 3400000, 3, 3, 4},
        {1.0, 1.0, 0, 3600000, 3, 4, 4},
        {1.0, 1.0, 0, 3500000, 3, 3, 4},          // equal distance: the earlier one
        {1.0, 1.0, 0, -500000, -1, -1, 0},        // not clamped below
        {1.0, 1.0, 0, 12200000, 12, 12, 13},      // nor above
        {1.0, 2.0, 0, 1250000, 2, 2, 3},          // stretch doubles the rate on the axis
        {1.0, 1.0, 10000000, 10000000, 0, 0, 0},  // offset
        {1.0, 1.0, 10000000, 9900000, -1, 0, 0},
        {0.0, 1.0, 10000000, 5000000, 0, 0, 1},  // rate 0: every sample at time zero
        {44100.0, 1.0, 0, 45, 2, 2, 2},          // sample 2 lies at 45 us (45.35 rounded)
        {44100.0, 1.0, 0, 44, 1, 2, 2},
        {44100.0, 1.0, 0, 23, 1, 1, 1},  // sample 1 at 23 us (22.68 rounded up)
        {44100.0, 1.0, 0, 22, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " stretch " << c.stretch << " offset " << c.offsetUs
                                          << " time " << c.timeUs);
        // All three settings are written for each case, as the cases share one channel and stream
        // and would otherwise inherit the values of the case before.
        channel->m_dRate = c.rate;
        stream->SetSyncStretch(c.stretch);
        stream->SetSyncOffset(Us(c.offsetUs));
        EXPECT_EQ(channel->GetSampleIndex(Us(c.timeUs), Strm::eSampleLocationBefore), c.before);
        EXPECT_EQ(channel->GetSampleIndex(Us(c.timeUs), Strm::eSampleLocationNearest), c.nearest);
        EXPECT_EQ(channel->GetSampleIndex(Us(c.timeUs), Strm::eSampleLocationAfter), c.after);
        // A location that the enumeration does not have counts as nearest.
        EXPECT_EQ(channel->GetSampleIndex(Us(c.timeUs), static_cast<Strm::ERelativeSampleLocation>(7)), c.nearest);
    }
}

TEST_F(ChannelFixture, Time2IndexBracketsTheRoundedGridTimes)
{
    // For a positive rate the answer i satisfies Index2Time(i) <= t < Index2Time(i + 1), also
    // where the grid times were rounded to whole microseconds.
    struct Case {
        double rate;
        double stretch;
        long long offsetUs;
    };
    // The rates give sample intervals of at least 5 us, well above the microsecond to which times
    // are rounded, so neighbouring samples have different times. Offsets of both signs and a
    // stretch that is not a whole number move the rounding about.
    const Case cases[] = {{44100.0, 1.0, 0},      {48000.0, 1.0, -7}, {256.0, 1.0, 123}, {3.0, 1.0, 0},
                          {25.0, 1.001, 5000000}, {1000.0, 0.5, 0},   {200000.0, 1.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " stretch " << c.stretch);
        channel->m_dRate = c.rate;
        stream->SetSyncStretch(c.stretch);
        stream->SetSyncOffset(Us(c.offsetUs));
        int failures = 0;
        // Negative indices are included because rounding towards zero in place of down would go
        // wrong there. The loop gives up after five failures, which keeps a broken conversion from
        // filling the log.
        for (long long i = -1000; i < 200000 && failures < 5; ++i) {
            const KCBaseTimeDiff t = channel->Index2Time(i);
            const KCBaseTimeDiff next = channel->Index2Time(i + 1);
            // Checks the first and the last microsecond that belong to a sample. At 44100 samples
            // a second sample 1 lies at 23 us and sample 2 at 45 us, so both 23 and 44 must give
            // 1.
            if (channel->Time2Index(t) != i || channel->Time2Index(next - Us(1)) != i) {
                ++failures;
                ADD_FAILURE() << "index " << i << " at " << t.GetTimeDiff() << " us";
            }
        }
    }
}

TEST_F(ChannelFixture, ConversionsReadTheStreamAtEveryCall)
{
    EXPECT_EQ(channel->Index2Time(4), Sec(4));
    stream->SetSyncOffset(Sec(10));
    EXPECT_EQ(channel->Index2Time(4), Sec(14));
    EXPECT_EQ(channel->Time2Index(Sec(14)), 4);
    // The stretch shortens the distance from the offset, not the offset itself: 10 + 4 / 2 = 12 s.
    stream->SetSyncStretch(2.0);
    EXPECT_EQ(channel->Index2Time(4), Sec(12));
    EXPECT_EQ(channel->Time2Index(Sec(12)), 4);
    channel->m_dRate = 0.0;  // rate 0: zero for every index, the offset is not added
    EXPECT_EQ(channel->Index2Time(4), Us(0));
    EXPECT_EQ(channel->Index2Time(-3), Us(0));
    // With rate 0 the position is 0 for any time, so 50 s gives sample 0 too.
    EXPECT_EQ(channel->Time2Index(Sec(50)), 0);
}

TEST(Channel, WithoutAStreamConversionsAnswerZero)
{
    auto expired = std::make_shared<KCStrmStream>(Base::g_uNone, L"gone");
    expired->SetSyncOffset(Sec(5));
    TableChannel orphan(expired, kValues);
    // Drops the last shared pointer to the stream while the channel still refers to it. The offset
    // of 5 s set above must have no effect from here on.
    expired.reset();
    TableChannel unbound(nullptr, kValues);

    for (TableChannel* channel : {&orphan, &unbound}) {
        EXPECT_EQ(channel->Time2Index(Sec(3.5)), 0);
        EXPECT_EQ(channel->Index2Time(3), Us(0));
        // Even "after" gives 0 here, unlike a channel with a stream and rate 0, where it gives 1.
        for (auto location : {Strm::eSampleLocationBefore, Strm::eSampleLocationNearest, Strm::eSampleLocationAfter})
            EXPECT_EQ(channel->GetSampleIndex(Sec(3.5), location), 0);
        EXPECT_TRUE(channel->GetStream().expired());
        // The samples can still be read without a stream; they just all lie at time zero.
        const auto sample = channel->GetSample(3);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->m_tdTime, Us(0));
        Strm::SampleRangeValue range;
        EXPECT_TRUE(channel->GetSampleRangeLimits(Sec(-1), Sec(2), &range));  // everything sits at index 0
        EXPECT_EQ(range.m_dMin, kValues[0]);
    }
}

TEST_F(ChannelFixture, DegenerateRatesAndTimesStayDefined)
{
    // Negative rates or stretches, NaN and infinities, and times at the ends of the range:
    // answers are saturated floors, never undefined behaviour (the sanitizer build checks).
    struct Case {
        double rate;
        double stretch;
        long long timeUs;
        long long expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The position is rate times stretch times seconds, rounded down: -3.4 becomes -4, not -3. NaN
    // gives index 0, and infinity the largest index. The last case has a product so small that a
    // double holds it as 0.
    const Case cases[] = {
        {1.0, -1.0, 3400000, -4},  // a negative stretch mirrors the grid; no correction is tried
        {-1.0, 1.0, 3400000, -4},  {1.0, nan, 3400000, 0}, {nan, 1.0, 3400000, 0},
        {1.0, inf, 3400000, kMax}, {1.0, inf, 0, 0},  // inf × 0 is NaN
        {1e-300, 1e-300, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " stretch " << c.stretch << " time " << c.timeUs);
        channel->m_dRate = c.rate;
        stream->SetSyncStretch(c.stretch);
        EXPECT_EQ(channel->Time2Index(Us(c.timeUs)), c.expected);
        // The results are not compared. The calls are made so that a sanitizer can report an
        // overflow on the way, with the extreme indices as the likeliest cause.
        for (long long index : {kMin, -1LL, 0LL, 1LL, kMax})
            channel->Index2Time(index);
        for (auto location : {Strm::eSampleLocationBefore, Strm::eSampleLocationNearest, Strm::eSampleLocationAfter})
            channel->GetSampleIndex(Us(c.timeUs), location);
        Strm::SampleRangeValue range;
        // The start plus the longest length lies past the largest time for each of the positive
        // starts, so the end of the range must not come from a plain addition.
        channel->GetSampleRangeLimits(Us(c.timeUs), Us(kMax), &range);
    }
    stream->SetSyncStretch(inf);
    channel->m_dRate = 1.0;
    EXPECT_EQ(channel->GetSampleIndex(Sec(3.4), Strm::eSampleLocationAfter), kMax);  // i + 1 saturates

    stream->SetSyncStretch(1.0);
    channel->m_dRate = 44100.0;
    // The largest time, about 9.2e12 s, is near index 4.07e17 at this rate. That fits 64 bits, so
    // the index here is a real one and not a saturated end.
    const long long late = channel->Time2Index(Us(kMax));
    const long long early = channel->Time2Index(Us(kMin));
    EXPECT_GT(late, 0);
    EXPECT_LE(channel->Index2Time(late), Us(kMax));
    EXPECT_LT(early, 0);
}

TEST_F(ChannelFixture, RangeLimits)
{
    struct Case {
        double rate;
        double start, length;  // seconds
        bool found;
        double min, max, mean;
    };
    // The statistic runs from the sample at or before the start up to, not including, the one at
    // or before the end, so adjoining ranges share none. For 2.5 s and 4 s these are samples 2 to
    // 5, with the values 8, 1, 9 and 2 and the mean 20 / 4 = 5. For -1 s and 20 s the ends are
    // clamped to 0 and 9. Sample 9 with its value 0 then stays out, so the minimum is 1 and the
    // mean 45 / 9 = 5.
    const Case cases[] = {
        {1.0, 2.5, 4.0, true, 1, 9, 5},    // samples 2 to 5: sample 2 (before the start) in, 6 out
        {1.0, 2.0, 2.0, true, 1, 8, 4.5},  // [2, 4) and [4, 6) share no sample
        {1.0, 4.0, 2.0, true, 2, 9, 5.5}, {1.0, -1.0, 20.0, true, 1, 9, 5},  // clamped to 0..9, statistic of 0 to 8
        {1.0, 8.5, 5.0, true, 6, 6, 6},                                      // sample 8 alone
        {1.0, 3.0, 0.5, true, 1, 1, 1},                                      // a single sample in the range
        {1.0, 9.4, 3.0, true, 0, 0, 0},    // single after clamping; nearest to the start is sample 9
        {1.0, 9.6, 3.0, false, 0, 0, 0},   // single after clamping; nearest is sample 10, which does not exist
        {1.0, 2.2, 0.5, false, 0, 0, 0},   // no sample in the range
        {1.0, -2.0, 2.5, false, 0, 0, 0},  // nearest to the start is sample -2
        {1.0, -3.0, 2.0, false, 0, 0, 0},  // ends before the first sample
        {1.0, 10.0, 1.0, false, 0, 0, 0},  // starts after the last
        {0.0, -1.0, 3.0, true, 5, 5, 5},   // rate 0: sample 0 at time zero lies in the range
        {0.0, -5.0, 1.0, false, 0, 0, 0},  // rate 0: the range ends before time zero
        {0.0, 5.0, 1.0, false, 0, 0, 0},   // rate 0: the range starts after time zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rate " << c.rate << " start " << c.start << " length " << c.length);
        channel->m_dRate = c.rate;
        // No value in the table is -7, so the marker shows that a range without samples writes
        // none of the three fields.
        Strm::SampleRangeValue range{-7, -7, -7};
        ASSERT_EQ(channel->GetSampleRangeLimits(Sec(c.start), Sec(c.length), &range), c.found);
        if (c.found) {
            EXPECT_DOUBLE_EQ(range.m_dMin, c.min);
            EXPECT_DOUBLE_EQ(range.m_dMax, c.max);
            EXPECT_DOUBLE_EQ(range.m_dMean, c.mean);
        } else {
            EXPECT_EQ(range.m_dMin, -7);
            EXPECT_EQ(range.m_dMax, -7);
            EXPECT_EQ(range.m_dMean, -7);
        }
    }
    // A null output is answered with false, although the range itself holds samples.
    EXPECT_FALSE(channel->GetSampleRangeLimits(Sec(2), Sec(4), nullptr));
}

TEST_F(ChannelFixture, RangeLimitsSkipInvalidSamples)
{
    // Samples 3 and 4 hold 1 and 9, the smallest and the largest value between samples 2 and 5, so
    // counting them by mistake would change the limits below.
    channel->m_vecValid[3] = false;
    channel->m_vecValid[4] = false;
    Strm::SampleRangeValue range{-7, -7, -7};
    EXPECT_FALSE(channel->GetSampleRangeLimits(Sec(3), Sec(0.5), &range));  // the single sample is invalid
    EXPECT_FALSE(channel->GetSampleRangeLimits(Sec(3), Sec(2), &range));    // every sample of [3, 5) is invalid
    EXPECT_EQ(range.m_dMin, -7);
    EXPECT_EQ(range.m_dMean, -7);
    ASSERT_TRUE(channel->GetSampleRangeLimits(Sec(2), Sec(4), &range));  // 2 and 5 remain
    EXPECT_EQ(range.m_dMin, 2);
    EXPECT_EQ(range.m_dMax, 8);
    // The mean divides by the number of valid samples: (8 + 2) / 2, not by the four samples of the
    // range.
    EXPECT_EQ(range.m_dMean, 5);

    // The arguments are a first index and one past the last, so 5, 5 is empty and 6, 5 is
    // reversed. Both are answered with false.
    EXPECT_FALSE(channel->GetSampleRangeStatistic(5, 5, &range));
    EXPECT_FALSE(channel->GetSampleRangeStatistic(6, 5, &range));

    // A channel without values has no range limits, but its overall minimum and maximum are
    // defined as 0.
    TableChannel empty(stream, {});
    EXPECT_FALSE(empty.GetSampleRangeLimits(Sec(-10), Sec(100), &range));
    EXPECT_EQ(empty.GetMinValue(), 0.0);
    EXPECT_EQ(empty.GetMaxValue(), 0.0);
}

namespace {
// Samples at their own, uneven times; the lookup searches them, as a file-backed channel would.
class UnevenChannel : public TableChannel {
public:
    // Needs one time for each value, in ascending order: the lookup stops at the first time that
    // is too late, and GetSampleTime throws when an index has no time.
    UnevenChannel(std::shared_ptr<KCIStrmStream> stream, std::vector<double> values, std::vector<KCBaseTimeDiff> times)
        : TableChannel(std::move(stream), std::move(values)), m_vecTimes(std::move(times))
    {
    }
    bool IsTimeNonEquidistant() const override { return true; }
    // Finds the last sample at or before the time by a walk from the front, then chooses between
    // it and the next one. For 2 s with samples at 0, 1, 5 and 6 s, "before" is 1, "after" is 2,
    // and "nearest" is 1, as the distances are 1 s and 3 s.
    long long GetSampleIndex(const KCBaseTimeDiff& time, Strm::ERelativeSampleLocation location) const override
    {
        long long before = -1;
        // The count is checked before the time is read, so a time after the last sample ends the
        // walk within the table.
        while (before + 1 < GetNrOfSamples() && m_vecTimes[static_cast<size_t>(before + 1)] <= time)
            ++before;
        // A time exactly on a sample gives that sample for each location. Without this "after"
        // would go one too far. Among equal times it is the last one.
        if (before >= 0 && m_vecTimes[static_cast<size_t>(before)] == time)
            return before;
        if (location == Strm::eSampleLocationBefore)
            return before;
        // With no sample on one side there is no distance to compare. Before the first sample
        // "nearest" is 0; after the last it is the number of samples, an index without a sample.
        if (location == Strm::eSampleLocationAfter || before < 0 || before + 1 == GetNrOfSamples())
            return before + 1;
        const auto dBefore = (time - m_vecTimes[static_cast<size_t>(before)]).GetTimeDiff();
        const auto dAfter = (m_vecTimes[static_cast<size_t>(before + 1)] - time).GetTimeDiff();
        // At equal distances the earlier sample wins, as it does on the grid.
        return dBefore <= dAfter ? before : before + 1;
    }

protected:
    // Replaces the grid time by the sample's own one. The range limits check this time when a
    // range comes down to a single sample.
    KCBaseTimeDiff GetSampleTime(long long index) const override { return m_vecTimes.at(static_cast<size_t>(index)); }

private:
    std::vector<KCBaseTimeDiff> m_vecTimes;
};
}  // namespace

TEST_F(ChannelFixture, RangeLimitsOfUnevenChannelsCheckTheSampleTime)
{
    // Sample 2 lies at 5 s although the grid of rate 1 would put it at 2 s.
    UnevenChannel uneven(stream, {10, 11, 12, 13}, {Sec(0), Sec(1), Sec(5), Sec(6)});
    Strm::SampleRangeValue range{-7, -7, -7};
    ASSERT_TRUE(uneven.GetSampleRangeLimits(Sec(5), Sec(0.5), &range));
    EXPECT_EQ(range.m_dMin, 12);
    EXPECT_EQ(range.m_dMean, 12);
    EXPECT_FALSE(uneven.GetSampleRangeLimits(Sec(2), Sec(0.5), &range));  // sample 1 at 1 s lies before the range
    // The lookup gives sample 0 for 0.5 s and sample 2 for 5.5 s, and the latter is excluded. So
    // 10 and 11 remain, although sample 2 at 5 s lies within the range.
    ASSERT_TRUE(uneven.GetSampleRangeLimits(Sec(0.5), Sec(5), &range));   // the derived lookup gives samples 0 and 1
    EXPECT_EQ(range.m_dMin, 10);
    EXPECT_EQ(range.m_dMax, 11);
}

// Own times that the grid lookup of rate 1 misjudges: runs of equal times and a long gap.
class ShuffledTimesChannel : public TableChannel {
public:
    // Unlike the class above, it does not override GetSampleIndex, so an index from the lookup can
    // be far from the sample that lies at that time.
    ShuffledTimesChannel(std::shared_ptr<KCIStrmStream> stream, std::vector<double> values,
                         std::vector<KCBaseTimeDiff> times)
        : TableChannel(std::move(stream), std::move(values)), m_vecTimes(std::move(times))
    {
    }
    bool IsTimeNonEquidistant() const override { return true; }

protected:
    KCBaseTimeDiff GetSampleTime(long long index) const override { return m_vecTimes.at(static_cast<size_t>(index)); }

private:
    std::vector<KCBaseTimeDiff> m_vecTimes;
};

TEST_F(ChannelFixture, SampleWindowHoldsExactlyTheSamplesInsideIt)
{
    // At rate 1 the grid puts 9 s at index 9, but the sample at 9 s is index 7. Samples 0 to 2 and
    // 4 to 6 share a time, so a window must take such a run whole or leave it out whole.
    const std::vector<KCBaseTimeDiff> times = {Sec(0), Sec(0), Sec(0), Sec(1.5), Sec(2),
                                               Sec(2), Sec(2), Sec(9), Sec(9.5), Sec(11)};
    ShuffledTimesChannel shuffled(stream, kValues, times);
    // The casts give both entries one type, which the braced list needs.
    for (const TableChannel* subject :
         {static_cast<const TableChannel*>(channel.get()), static_cast<const TableChannel*>(&shuffled)}) {
        // Steps of a quarter second are exact in a double, so starts fall exactly on sample times
        // such as 1.5 s and 9.5 s, where a window's edge decides. Lengths of -1 and 0 must give an
        // empty window, and 20 s from -1 s holds all the samples.
        for (double from = -1.0; from <= 12.0; from += 0.25) {
            for (const double length : {-1.0, 0.0, 0.25, 1.0, 3.0, 20.0}) {
                const KCBaseTimeDiff start = Sec(from);
                const KCBaseTimeDiff end = start + Sec(length);
                // -9 is no possible answer, so an output that was not written shows up.
                long long first = -9;
                long long last = -9;
                subject->GetSampleWindow(start, Sec(length), &first, &last);
                // The expected window comes from a scan of all samples, as a first index and one
                // past the last. For 2 s to 3 s on the uneven channel it is 4 and 7. Any sample
                // that is found makes expectedLast at least 1, so 0 stands for none.
                long long expectedFirst = subject->GetNrOfSamples();
                long long expectedLast = 0;
                for (long long i = 0; i < subject->GetNrOfSamples(); ++i) {
                    const boost::intrusive_ptr<KCStrmSample> sample = subject->GetSample(i);
                    if (sample->m_tdTime < start || !(sample->m_tdTime < end))
                        continue;
                    expectedFirst = std::min(expectedFirst, i);
                    expectedLast = i + 1;
                }
                SCOPED_TRACE(testing::Message() << "from " << from << " s, length " << length << " s");
                if (expectedLast == 0) {
                    // An empty window is known by its equal ends; where they lie is left open.
                    EXPECT_EQ(first, last);
                } else {
                    EXPECT_EQ(first, expectedFirst);
                    EXPECT_EQ(last, expectedLast);
                }
            }
        }
    }
}

// A range of zero length exactly on a sample's time holds that sample: on the grid of an even
// channel, at the sample's own time on an uneven one (not at the grid's time there).
TEST_F(ChannelFixture, ZeroLengthRangesOnASampleHoldIt)
{
    channel->m_dRate = 1.0;
    UnevenChannel uneven(stream, {10, 11, 12, 13}, {Sec(0), Sec(1), Sec(5), Sec(6)});
    struct Case {
        const KCIStrmChannel* m_pChannel;
        double m_dTime;
        bool m_bFound;
        double m_dValue;
    };
    // The uneven channel's sample 2 lies at 5 s. A range there finds its value 12, and a range at
    // 2 s, where the grid would put it, finds nothing. At 3.5 s the even channel has no sample.
    const Case cases[] = {
        {channel.get(), 0.0, true, 5},  {channel.get(), 3.0, true, 1}, {channel.get(), 9.0, true, 0},
        {channel.get(), 3.5, false, 0}, {&uneven, 5.0, true, 12},      {&uneven, 6.0, true, 13},
        {&uneven, 2.0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.m_pChannel == &uneven ? "uneven " : "even ") << c.m_dTime);
        Strm::SampleRangeValue range{-7, -7, -7};
        ASSERT_EQ(c.m_pChannel->GetSampleRangeLimits(Sec(c.m_dTime), Sec(0), &range), c.m_bFound);
        if (c.m_bFound) {
            EXPECT_EQ(range.m_dMin, c.m_dValue);
            EXPECT_EQ(range.m_dMax, c.m_dValue);
            EXPECT_EQ(range.m_dMean, c.m_dValue);
        }
    }
}

TEST_F(ChannelFixture, MinAndMaxCoverEverySampleValidOrNot)
{
    EXPECT_EQ(channel->GetMinValue(), 0);
    EXPECT_EQ(channel->GetMaxValue(), 9);
    // The whole channel's minimum takes in invalid samples, unlike the range limits, which skip
    // them. It was asked for once before this change, so it may not be remembered from that call.
    channel->m_vecValues[6] = -100;
    channel->m_vecValid[6] = false;
    EXPECT_EQ(channel->GetMinValue(), -100);

    TableChannel single(stream, {2.5});
    EXPECT_EQ(single.GetMinValue(), 2.5);
    EXPECT_EQ(single.GetMaxValue(), 2.5);
}

TEST_F(ChannelFixture, SampleRecordsCarryThePerSampleAnswers)
{
    stream->SetSyncOffset(Sec(10));
    // An invalid sample still gets a full record with its stored value; just m_bValid differs.
    channel->m_vecValid[5] = false;
    for (long long index : {4LL, 5LL}) {
        const boost::intrusive_ptr<KCStrmSample> sample = channel->GetSample(index);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->m_nIndex, index);
        EXPECT_EQ(sample->m_tdTime, Sec(10.0 + static_cast<double>(index)));
        EXPECT_EQ(sample->m_dValue, kValues[static_cast<size_t>(index)]);
        EXPECT_EQ(sample->m_eType, Viz::eSampleTypeNone);
        EXPECT_EQ(sample->m_bDrawn, index % 2 == 0);
        EXPECT_EQ(sample->m_bValid, index != 5);
        EXPECT_EQ(sample->m_tdTime2, Us(0));

        const auto tooltip = channel->GetSampleForTooltip(index);
        ASSERT_TRUE(tooltip);
        // The tooltip's record is a separate object with the same contents, so changing one does
        // not alter the other.
        EXPECT_NE(tooltip, sample);
        EXPECT_EQ(tooltip->m_dValue, sample->m_dValue);
        EXPECT_EQ(tooltip->m_tdTime, sample->m_tdTime);
    }
    // Indices outside the table give an empty pointer, the extreme ones included, so they must be
    // rejected before they are used for any arithmetic.
    for (long long index : {-1LL, 10LL, kMax, kMin}) {
        EXPECT_FALSE(channel->GetSample(index));
        EXPECT_FALSE(channel->GetSampleForTooltip(index));
    }
}

TEST_F(ChannelFixture, FillingFormReusesTheRecord)
{
    // The second argument, false, makes the pointer take over the reference that a new record
    // starts with. Adding another would leave the count at 2 after this line, and the record would
    // not be freed.
    boost::intrusive_ptr<KCStrmSample> record(new KCStrmSample(99, false, Viz::eSampleTypeNone, Sec(99), 99.0, true),
                                              false);
    record->m_tdTime2 = Us(42);
    KCStrmSample* const address = record.get();

    ASSERT_TRUE(channel->GetSample(record, 4));
    EXPECT_EQ(record.get(), address);
    EXPECT_EQ(record->m_nIndex, 4);
    EXPECT_EQ(record->m_tdTime, Sec(4));
    EXPECT_EQ(record->m_dValue, 9);
    EXPECT_TRUE(record->m_bValid);
    EXPECT_TRUE(record->m_bDrawn);
    // Filling does not touch m_tdTime2, so a caller that reuses a record keeps the old value
    // there.
    EXPECT_EQ(record->m_tdTime2, Us(42));
    // AddRef answers the new count, so 2 means that there was one reference before. The Release
    // below takes this extra one back.
    EXPECT_EQ(record->AddRef(), 2);  // still only the one reference held by `record`
    EXPECT_EQ(record->Release(), 1);

    for (long long index : {-1LL, 10LL}) {
        // An index without a sample gives false and leaves the record with the answers for index
        // 4, so callers must look at the result before they read it.
        EXPECT_FALSE(channel->GetSample(record, index));
        EXPECT_EQ(record->m_nIndex, 4);
        EXPECT_EQ(record->m_dValue, 9);
    }
    boost::intrusive_ptr<KCStrmSample> none;
    // With no record to fill the call fails; it does not create one.
    EXPECT_FALSE(channel->GetSample(none, 4));
    EXPECT_FALSE(none);
}

TEST_F(ChannelFixture, PropertiesAndCopies)
{
    EXPECT_EQ(channel->GetName(), L"");
    EXPECT_EQ(channel->GetColor(), 0U);
    EXPECT_EQ(channel->GetPrecision(), 3);
    EXPECT_EQ(channel->GetChannelsSampleType(), Viz::eSampleTypeNone);
    EXPECT_FALSE(channel->IsTimeNonEquidistant());
    EXPECT_EQ(channel->GetStream().lock(), stream);

    channel->SetName(L"EEG Fp1");
    channel->SetColor(0xFF00FFU);
    // A negative precision is stored as given, not clamped.
    channel->SetPrecision(-2);
    TableChannel copy(*channel);
    EXPECT_EQ(copy.GetName(), L"EEG Fp1");
    EXPECT_EQ(copy.GetColor(), 0xFF00FFU);
    EXPECT_EQ(copy.GetPrecision(), -2);
    EXPECT_EQ(copy.GetStream().lock(), stream);

    // Starts without a stream, which shows that assignment takes over the binding as well as the
    // name.
    TableChannel other(nullptr, {}, 1.0);
    other = copy;
    EXPECT_EQ(other.GetName(), L"EEG Fp1");
    EXPECT_EQ(other.GetStream().lock(), stream);
    // Copies share the stream but not the properties, so renaming one leaves the original as it
    // was.
    copy.SetName(L"changed");
    EXPECT_EQ(channel->GetName(), L"EEG Fp1");
}
