/*
 * Tests a manager that keeps an ordered list of shared streams and one reference time. Add turns
 * an absolute start into an offset from the reference and writes it into the stream itself, and
 * SetRefTime rewrites those offsets so that the absolute starts stay put. Start, end and
 * selections go through the listed streams, so scripted streams with fixed limits make the results
 * predictable. The fixture sets the reference before each test; tests that need a manager without
 * one build their own.
 */
#include "TestTimes.h"
#include "ScriptedStream.h"

#include <strm/KCStrmSelection.h>
#include <strm/KCStrmStreamManager.h>
#include <strm/KCStrmVideoStream.h>
#include <strm/base/KCBaseTime.h>
#include <strm/base/KCBaseUnit.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
const KCBaseTime kRef = KCBaseTime::FromCivil(2024, 3, 1, 12, 0, 0);
KCBaseTime At(double secondsAfterRef) { return kRef + Sec(secondsAfterRef); }

// The limits are given in seconds and stay as given: the offset that the manager writes does not
// move them, unlike those of a video stream.
std::shared_ptr<ScriptedStream> Scripted(bool hasData, double start, double end)
{
    return std::make_shared<ScriptedStream>(hasData, Sec(start), Sec(end));
}

struct ManagerFixture : ::testing::Test {
    // A fatal failure here keeps the test body from running, so no test computes offsets against a
    // reference that was refused.
    void SetUp() override { ASSERT_TRUE(manager.SetRefTime(kRef)); }
    KCStrmStreamManager manager;
};
}  // namespace

// With no streams the limits are zero, lookups give an empty pointer and removing an unlisted
// stream reports false. The two selection calls at the end have no expectation; they only have to
// return.
TEST(StreamManager, EmptyManager)
{
    KCStrmStreamManager manager;
    EXPECT_EQ(manager.GetNrOfStreams(), 0U);
    EXPECT_EQ(manager.GetStart(), Sec(0));
    EXPECT_EQ(manager.GetEnd(), Sec(0));
    EXPECT_FALSE(manager.Get(0));
    EXPECT_FALSE(manager.Remove(Scripted(true, 0, 1)));
    EXPECT_EQ(manager.GetRefTime(), KCBaseTime(KCBaseTime::EInit(0)));
    manager.AddSelection(Sec(0), Sec(1));
    manager.ClearSelection();
}

// Add returns the position of the new entry, and the offset is start minus reference, so a start
// before the reference gives a negative offset.
TEST_F(ManagerFixture, AddStoresTheStartRelativeToTheReference)
{
    const auto later = Scripted(true, 0, 0);
    const auto earlier = Scripted(true, 0, 0);
    EXPECT_EQ(manager.Add(later, At(10)), 0);
    EXPECT_EQ(manager.Add(earlier, At(-2.5)), 1);
    EXPECT_EQ(later->GetSyncOffset(), Sec(10));
    EXPECT_EQ(earlier->GetSyncOffset(), Sec(-2.5));

    // Refused: an invalid start, an empty pointer. Nothing is listed, nothing touched.
    const auto refused = Scripted(true, 0, 0);
    // The marker 42 makes any write by the refused Add visible; an untouched offset could not be
    // told from one written as zero.
    refused->SetSyncOffset(Sec(42));
    EXPECT_EQ(manager.Add(refused, KCBaseTime(KCBaseTime::eInitInvalid)), -1);
    EXPECT_EQ(refused->GetSyncOffset(), Sec(42));
    EXPECT_EQ(manager.Add(nullptr, At(0)), -1);
    EXPECT_EQ(manager.GetNrOfStreams(), 2U);
}

// Without a reference, the offset is measured from the manager's initial one. The first SetRefTime
// subtracts the distance between the two references, which leaves the expected 7 s.
TEST(StreamManager, OffsetsBeforeTheFirstReferenceAreRebasedLater)
{
    KCStrmStreamManager manager;
    const auto stream = Scripted(true, 0, 0);
    ASSERT_EQ(manager.Add(stream, At(7)), 0);
    ASSERT_TRUE(manager.SetRefTime(kRef));
    EXPECT_EQ(stream->GetSyncOffset(), Sec(7));
}

// Moving the reference from 0 to 5 s takes 5 s off the offset once per entry, not once per stream.
// The single entry goes from 10 to 5; the one listed twice goes from 3 to -2 to -7. Its second Add
// wrote 3 again and did not add to it.
TEST_F(ManagerFixture, SetRefTimeShiftsEveryEntry)
{
    const auto a = Scripted(true, 0, 0);
    const auto twice = Scripted(true, 0, 0);
    manager.Add(a, At(10));
    manager.Add(twice, At(3));
    manager.Add(twice, At(3));  // listed twice: shifted twice

    ASSERT_TRUE(manager.SetRefTime(At(5)));
    EXPECT_EQ(manager.GetRefTime(), At(5));
    EXPECT_EQ(a->GetSyncOffset(), Sec(5));
    EXPECT_EQ(twice->GetSyncOffset(), Sec(-7));

    // An invalid reference is refused as a whole: neither the stored reference nor an offset
    // changes.
    EXPECT_FALSE(manager.SetRefTime(KCBaseTime(KCBaseTime::eInitInvalid)));
    EXPECT_EQ(manager.GetRefTime(), At(5));
    EXPECT_EQ(a->GetSyncOffset(), Sec(5));

    // Only the first entry goes; the stream keeps its offset.
    EXPECT_TRUE(manager.Remove(twice));
    ASSERT_EQ(manager.GetNrOfStreams(), 2U);
    EXPECT_EQ(manager.Get(1), twice);
    EXPECT_EQ(twice->GetSyncOffset(), Sec(-7));
}

TEST_F(ManagerFixture, GetAndRemoveByPosition)
{
    const auto a = Scripted(true, 0, 0), b = Scripted(true, 0, 0), c = Scripted(true, 0, 0);
    EXPECT_EQ(manager.Add(a, At(0)), 0);
    EXPECT_EQ(manager.Add(b, At(0)), 1);
    EXPECT_EQ(manager.Add(c, At(0)), 2);
    EXPECT_FALSE(manager.Get(-1));
    EXPECT_FALSE(manager.Get(3));
    // Removal closes the gap, so c moves from position 2 to 1. A position returned by Add holds
    // only until an earlier entry is removed.
    EXPECT_TRUE(manager.Remove(b));
    EXPECT_FALSE(manager.Remove(b));
    EXPECT_EQ(manager.Get(0), a);
    EXPECT_EQ(manager.Get(1), c);
    EXPECT_FALSE(manager.Get(2));

    std::weak_ptr<KCIStrmStream> watch = a;
    manager.RemoveAll();
    EXPECT_EQ(manager.GetNrOfStreams(), 0U);
    EXPECT_FALSE(watch.expired());  // the host still holds it
    EXPECT_EQ(manager.GetRefTime(), kRef);
}

// Streams without data are left out of both limits. The silent one spans -100 to 100 and would win
// both if it counted, and its m_nAsked must stay 0 throughout.
TEST_F(ManagerFixture, StartAndEndOverStreamsWithData)
{
    const auto silent = Scripted(false, -100, 100);
    manager.Add(silent, At(0));
    EXPECT_EQ(manager.GetStart(), Sec(0));
    EXPECT_EQ(manager.GetEnd(), Sec(0));
    EXPECT_EQ(silent->m_nAsked, 0);

    manager.Add(Scripted(true, 3, 7), At(0));
    manager.Add(Scripted(true, 1, 9), At(0));
    EXPECT_EQ(manager.GetStart(), Sec(1));
    EXPECT_EQ(manager.GetEnd(), Sec(9));
    EXPECT_EQ(silent->m_nAsked, 0);

    // A video stream always counts; its start is its offset.
    auto video = std::make_shared<KCStrmVideoStream>(Base::g_uNone, L"camera");
    video->Init(400000, 250, Sec(10));
    manager.Add(video, At(-4));
    EXPECT_EQ(manager.GetStart(), Sec(-4));
    // Moving the reference back by 10 s turns the video's offset of -4 into 6, and its length of
    // 10 s puts the end at 16, past the scripted 9.
    ASSERT_TRUE(manager.SetRefTime(At(-10)));
    EXPECT_EQ(video->GetStart(), Sec(6));
    EXPECT_EQ(manager.GetEnd(), Sec(16));  // the video's end now lies after every scripted one
}

// A copy takes the list and the reference, but the streams are shared and hold the offsets. Moving
// the copy's reference to 4 s turns 10 into 6 for both managers, while the original's reference
// stays where it was.
TEST_F(ManagerFixture, CopiesShareTheirStreams)
{
    const auto stream = Scripted(true, 0, 0);
    manager.Add(stream, At(10));

    KCStrmStreamManager copy(manager);
    EXPECT_EQ(copy.Get(0), stream);
    EXPECT_EQ(copy.GetRefTime(), kRef);
    ASSERT_TRUE(copy.SetRefTime(At(4)));
    EXPECT_EQ(manager.Get(0)->GetSyncOffset(), Sec(6));
    EXPECT_EQ(manager.GetRefTime(), kRef);

    KCStrmStreamManager assigned;
    assigned = copy;
    EXPECT_EQ(assigned.GetRefTime(), At(4));
    EXPECT_EQ(assigned.Get(0), stream);
    // Self-assignment must keep the entry; clearing the list before copying would leave none.
    const KCStrmStreamManager& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.GetNrOfStreams(), 1U);

    std::weak_ptr<KCIStrmStream> watch = stream;
    {
        KCStrmStreamManager scoped(manager);
    }
    EXPECT_EQ(manager.Get(0), stream);
    EXPECT_FALSE(watch.expired());
}

// Unlike the limits, selections are passed on to streams without data as well.
TEST_F(ManagerFixture, SelectionsReachEveryStream)
{
    const auto withData = Scripted(true, 0, 0);
    const auto without = Scripted(false, 0, 0);
    manager.Add(withData, At(0));
    manager.Add(without, At(0));
    manager.AddSelection(Sec(2), Sec(3));
    for (const auto& stream : {withData, without}) {
        // GotoFirstExceeding sets the current item that ItemStart and ItemEnd read, so it has to
        // succeed first.
        ASSERT_TRUE(stream->GetSelection()->GotoFirstExceeding(Sec(0)));
        EXPECT_EQ(stream->GetSelection()->ItemStart(), Sec(2));
        EXPECT_EQ(stream->GetSelection()->ItemEnd(), Sec(3));
    }
    manager.ClearSelection();
    for (const auto& stream : {withData, without})
        EXPECT_FALSE(stream->GetSelection()->GotoFirstExceeding(Sec(0)));
}
