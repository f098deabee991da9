/*
 * Checks how a stream answers for the channels it holds, and how a video stream answers for
 * itself. The fixture cases fill one stream with table-backed channels, then read start, end and
 * extremes back through it. A channel keeps its own reference to the stream it was built for and
 * takes the sync offset from there, so times depend on that stream and not on the one being asked.
 * The video cases use no fixture, because their times come from Init and the sync offset.
 */
#include "TestTimes.h"
#include "TableChannel.h"

#include <strm/KCStrmSelection.h>
#include <strm/KCStrmStream.h>
#include <strm/KCStrmVideoStream.h>
#include <strm/base/KCBaseUnit.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {
const KCBaseUnit kVolt({0, 0, 0, 0, 0, 0, 0, 0, 1}, L"V", 1.0);

// GoogleTest builds a new fixture for each TEST_F, so channels and offsets set in one case don't
// reach the next.
struct StreamFixture : ::testing::Test {
    std::shared_ptr<KCStrmStream> stream = std::make_shared<KCStrmStream>(kVolt, L"EEG");

    // Samples at 1 Hz whose first lies `first` seconds after the stream's zero.
    std::shared_ptr<TableChannel> AddChannel(double first, std::vector<double> values)
    {
        auto channel = std::make_shared<TableChannel>(stream, std::move(values));
        // The shift is added to each sample's time only; the index grid of the channel stays where
        // it was.
        channel->m_tdShift = Sec(first);
        stream->AddChannel(channel);
        return channel;
    }
};
}  // namespace

TEST_F(StreamFixture, NewStream)
{
    EXPECT_EQ(stream->GetSyncStretch(), 1.0);
    EXPECT_EQ(stream->GetSyncOffset(), Sec(0));
    EXPECT_EQ(stream->GetType(), Strm::eStreamTypeUnspecified);
    EXPECT_EQ(stream->GetStreamHandle(), -1);
    EXPECT_EQ(stream->GetNrOfChannels(), 0U);
    EXPECT_FALSE(stream->GetChannel(0));
    EXPECT_FALSE(stream->HasDataSource());
    EXPECT_EQ(stream->GetStart(), Sec(0));
    EXPECT_EQ(stream->GetEnd(), Sec(0));
    // Without channels the extremes are inverted, minimum above maximum, so a caller has to expect
    // an empty range here.
    EXPECT_EQ(stream->GetMinValue(), DBL_MAX);
    EXPECT_EQ(stream->GetMaxValue(), -DBL_MAX);
    EXPECT_EQ(stream->GetName(), L"EEG");
    EXPECT_EQ(stream->GetUnit(), kVolt);
    EXPECT_EQ(stream->GetUnitString(), L"");
    ASSERT_NE(stream->GetSelection(), nullptr);
}

TEST_F(StreamFixture, StoredValuesComeBackUnaltered)
{
    stream->SetSyncOffset(Sec(-3.25));
    stream->SetSyncStretch(-0.5);
    stream->SetType(Strm::eStreamTypeVideo);
    stream->SetStreamHandle(7);
    stream->SetName(L"renamed");
    EXPECT_EQ(stream->GetSyncOffset(), Sec(-3.25));
    EXPECT_EQ(stream->GetSyncStretch(), -0.5);
    EXPECT_EQ(stream->GetType(), Strm::eStreamTypeVideo);
    EXPECT_EQ(stream->GetStreamHandle(), 7);
    EXPECT_EQ(stream->GetName(), L"renamed");
    // The base stream hands back even an arbitrary number cast to the enum, so the setter neither
    // checks nor maps its argument.
    stream->SetType(static_cast<Strm::EStreamType>(1234));
    EXPECT_EQ(static_cast<int>(stream->GetType()), 1234);
}

TEST_F(StreamFixture, ChannelsInOrderOfAddition)
{
    const auto a = AddChannel(0, {1});
    const auto b = AddChannel(0, {2});
    const auto c = AddChannel(0, {3});
    EXPECT_EQ(stream->GetNrOfChannels(), 3U);
    EXPECT_EQ(stream->GetChannel(0), a);
    EXPECT_EQ(stream->GetChannel(1), b);
    EXPECT_EQ(stream->GetChannel(2), c);
    EXPECT_FALSE(stream->GetChannel(3));
    // The largest size_t would turn into -1 if it were narrowed to a signed index, so this guards
    // the bounds check as well as the plain one-past-the-end case above.
    EXPECT_FALSE(stream->GetChannel(std::numeric_limits<size_t>::max()));
}

TEST_F(StreamFixture, StartEndAndExtremesFollowTheChannels)
{
    // First samples at 2 s and 1 s, last samples at 8 s and 9 s.
    AddChannel(2, std::vector<double>(7, 4.0));
    // The end is the time of the last sample, not one period after it: nine values at 1 Hz from 1
    // s end at 1 + 8 = 9 s.
    const auto second = AddChannel(1, {-1, 5, 0, 0, 0, 0, 0, 0, 3});
    // If this channel counted for times, the start would be -50 s; its values still set both
    // extremes expected below.
    const auto noData = AddChannel(-50, {100, -100});
    noData->m_bHasDataSource = false;
    // With no first sample there is no time to report, so this channel must not pull the start to
    // -60 s.
    AddChannel(-60, {});  // a data source without samples
    EXPECT_TRUE(stream->HasDataSource());
    EXPECT_EQ(stream->GetStart(), Sec(1));
    EXPECT_EQ(stream->GetEnd(), Sec(9));
    // Extremes walk every channel, with or without data.
    EXPECT_EQ(stream->GetMinValue(), -100);
    EXPECT_EQ(stream->GetMaxValue(), 100);

    stream->SetSyncOffset(Sec(5));  // the channels read the new offset
    EXPECT_EQ(stream->GetStart(), Sec(6));
    EXPECT_EQ(stream->GetEnd(), Sec(14));
}

TEST_F(StreamFixture, OnlyChannelWithoutDataSource)
{
    const auto channel = AddChannel(3, {4, -2, 8});
    // The flag changes after the channel was added, so the stream has to ask its channels at each
    // call instead of remembering the answer.
    channel->m_bHasDataSource = false;
    EXPECT_FALSE(stream->HasDataSource());
    EXPECT_EQ(stream->GetStart(), Sec(0));
    EXPECT_EQ(stream->GetEnd(), Sec(0));
    EXPECT_EQ(stream->GetMinValue(), -2);
    EXPECT_EQ(stream->GetMaxValue(), 8);
}

TEST_F(StreamFixture, NaNOnlyStaysWhenTheFirstChannelReportsIt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ordered comparisons with NaN are false, so a NaN cannot displace an earlier number, nor a
    // number an earlier NaN. The result therefore depends on channel order, which the second
    // stream shows by reversing it.
    AddChannel(0, {1, 2});
    AddChannel(0, {nan});
    EXPECT_EQ(stream->GetMinValue(), 1);
    EXPECT_EQ(stream->GetMaxValue(), 2);

    KCStrmStream other(kVolt, L"other");
    other.AddChannel(std::make_shared<TableChannel>(stream, std::vector<double>{nan}));
    other.AddChannel(std::make_shared<TableChannel>(stream, std::vector<double>{1, 2}));
    EXPECT_TRUE(std::isnan(other.GetMinValue()));
    EXPECT_TRUE(std::isnan(other.GetMaxValue()));
}

TEST_F(StreamFixture, EmptyChannelPointersAreSkipped)
{
    stream->AddChannel(nullptr);
    AddChannel(2, {3, 4});
    // A null pointer still takes a slot and is counted, so code that loops over the channels must
    // test each one before use.
    EXPECT_EQ(stream->GetNrOfChannels(), 2U);
    EXPECT_FALSE(stream->GetChannel(0));
    EXPECT_TRUE(stream->HasDataSource());
    EXPECT_EQ(stream->GetStart(), Sec(2));
    EXPECT_EQ(stream->GetEnd(), Sec(3));
    EXPECT_EQ(stream->GetMinValue(), 3);
    EXPECT_EQ(stream->GetMaxValue(), 4);
}

TEST_F(StreamFixture, SelectionCallsReachTheOwnSelection)
{
    stream->AddInterval(Sec(5), Sec(6));
    // Added second but earlier in time: the search must find 1 s first, whatever the order of
    // insertion.
    stream->AddInterval(Sec(1), Sec(2));
    stream->AddTimeBin(Sec(9), Sec(10));
    const KCStrmSelection* selection = stream->GetSelection();
    ASSERT_TRUE(selection->GotoFirstExceeding(Sec(0)));
    EXPECT_EQ(selection->ItemStart(), Sec(1));
    KCStrmSelectionItem* bin = nullptr;
    ASSERT_TRUE(selection->GetFirstTimeBin(&bin));
    EXPECT_EQ(bin->GetStart(), Sec(9));

    // Dropping the time bins leaves the intervals in place; it takes ClearSelection to empty
    // those. The pointer in `bin` is not read again after this.
    stream->ResetTimeBins();
    EXPECT_FALSE(selection->GetFirstTimeBin(&bin));
    EXPECT_TRUE(selection->GotoFirstExceeding(Sec(0)));
    stream->ClearSelection();
    EXPECT_FALSE(selection->GotoFirstExceeding(Sec(0)));
}

TEST_F(StreamFixture, CopiesShareChannelsButNotTheSelection)
{
    const auto channel = AddChannel(0, {1, 2, 3});
    stream->AddInterval(Sec(1), Sec(2));
    stream->SetSyncOffset(Sec(10));
    stream->SetStreamHandle(3);

    auto copy = std::make_shared<KCStrmStream>(*stream);
    EXPECT_EQ(copy->GetChannel(0), channel);
    EXPECT_EQ(copy->GetSyncOffset(), Sec(10));
    EXPECT_EQ(copy->GetStreamHandle(), 3);
    EXPECT_EQ(copy->GetUnit(), kVolt);

    // This lies before the original's interval, so a search from -10 s would hit it first if both
    // streams shared one selection.
    copy->AddInterval(Sec(-5), Sec(-4));
    ASSERT_TRUE(stream->GetSelection()->GotoFirstExceeding(Sec(-10)));
    EXPECT_EQ(stream->GetSelection()->ItemStart(), Sec(1));  // the copy's interval is not there
    ASSERT_TRUE(copy->GetSelection()->GotoFirstExceeding(Sec(-10)));
    EXPECT_EQ(copy->GetSelection()->ItemStart(), Sec(-5));

    // The shared channel goes on reading the stream it was built for.
    copy->SetSyncOffset(Sec(100));
    EXPECT_EQ(copy->GetStart(), Sec(10));
    // The first sample lies at 0 s, so the copy's start equals the original's offset, 10 s and
    // then 20 s, while its own 100 s has no effect.
    stream->SetSyncOffset(Sec(20));
    EXPECT_EQ(copy->GetStart(), Sec(20));

    KCStrmStream assigned(Base::g_uNone, L"assigned");
    assigned = *copy;
    EXPECT_EQ(assigned.GetName(), L"EEG");
    EXPECT_EQ(assigned.GetChannel(0), channel);
    const KCStrmStream& self = assigned;
    // Self-assignment must keep the channel and the interval; clearing the target before copying
    // from the source would lose both.
    assigned = self;
    EXPECT_EQ(assigned.GetNrOfChannels(), 1U);
    ASSERT_TRUE(assigned.GetSelection()->GotoFirstExceeding(Sec(-10)));
    EXPECT_EQ(assigned.GetSelection()->ItemStart(), Sec(-5));
}

TEST(VideoStream, NewStream)
{
    auto video = std::make_shared<KCStrmVideoStream>(Base::g_uNone, L"camera");
    EXPECT_EQ(video->GetSampleRate(), 25.0);
    EXPECT_EQ(video->GetNrOfSamples(), 0);
    EXPECT_EQ(video->GetNrOfChannels(), 0U);
    EXPECT_EQ(video->GetType(), Strm::eStreamTypeVideo);
    EXPECT_TRUE(video->HasDataSource());
    EXPECT_EQ(video->GetStart(), Sec(0));
    video->SetSyncOffset(Sec(-2));
    EXPECT_EQ(video->GetStart(), Sec(-2));
    // Before Init the video has no length, so its end coincides with its start.
    EXPECT_EQ(video->GetEnd(), Sec(-2));
}

TEST(VideoStream, InitPlacesTheVideo)
{
    auto video = std::make_shared<KCStrmVideoStream>(Base::g_uNone, L"camera");
    // The first argument is the frame period in 100 ns units: 10,000,000 / 400,000 = 25 frames per
    // second. The last is the duration, which puts the end at 10 + 6 = 16 s.
    video->Init(400000, 150, Sec(6));
    video->SetSyncOffset(Sec(10));
    EXPECT_EQ(video->GetSampleRate(), 25.0);
    EXPECT_EQ(video->GetNrOfSamples(), 150);
    EXPECT_EQ(video->GetStart(), Sec(10));
    EXPECT_EQ(video->GetEnd(), Sec(16));
    // Unlike the base stream, a video stream ignores the type it is given.
    video->SetType(Strm::eStreamTypePhys);
    EXPECT_EQ(video->GetType(), Strm::eStreamTypeVideo);

    const KCStrmVideoStream copy(*video);
    EXPECT_EQ(copy.GetSampleRate(), 25.0);
    EXPECT_EQ(copy.GetNrOfSamples(), 150);
    EXPECT_EQ(copy.GetStart(), Sec(10));
    EXPECT_EQ(copy.GetEnd(), Sec(16));

    KCStrmVideoStream assigned(Base::g_uNone, L"other");
    assigned = copy;
    EXPECT_EQ(assigned.GetEnd(), Sec(16));
    EXPECT_EQ(assigned.GetName(), L"camera");

    // A zero period gives an infinite rate instead of an error.
    video->Init(0, 1, Sec(1));
    EXPECT_TRUE(std::isinf(video->GetSampleRate()));
    // Negative input is kept as given. The end is offset plus duration, 10 - 1 = 9 s, and isn't
    // worked out from count and rate, as -1 / -25 would give 10.04 s.
    video->Init(-400000, -1, Sec(-1));
    EXPECT_EQ(video->GetSampleRate(), -25.0);
    EXPECT_EQ(video->GetNrOfSamples(), -1);
    EXPECT_EQ(video->GetEnd(), Sec(9));
}

TEST(VideoStream, TwoChannelLookups)
{
    auto video = std::make_shared<KCStrmVideoStream>(Base::g_uNone, L"camera");
    auto channel = std::make_shared<TableChannel>(video, std::vector<double>{1.0});
    video->AddChannel(channel);
    // The added channel is stored but not counted, so a loop bounded by this number never reaches
    // it.
    EXPECT_EQ(video->GetNrOfChannels(), 0U);
    for (std::int32_t index : {0, 1, -1})
        EXPECT_FALSE(video->GetChannel(index));        // the video's own lookup
    // The argument's type picks the overload: a plain 0 would select the video's own lookup and
    // return an empty pointer.
    EXPECT_EQ(video->GetChannel(size_t{0}), channel);  // the stream interface's lookup
    const std::shared_ptr<KCIStrmStream> asInterface = video;
    EXPECT_EQ(asInterface->GetChannel(0), channel);
}
