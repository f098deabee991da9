/*
 * Checks what a sample record stores and how its reference count governs its lifetime. A new
 * record starts with one reference, which an intrusive_ptr adopts; further pointers add their own,
 * and the last release destroys the record. CountedSample makes construction and destruction
 * visible through static counters shared by the tests, so a test resets them before building one.
 */
#include "TableChannel.h"

#include <strm/KCStrmSample.h>
#include <strm/KCStrmStream.h>
#include <strm/base/KCBaseUnit.h>

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

static_assert(!std::is_copy_constructible_v<KCStrmSample>, "sample records are shared, never copied");
static_assert(!std::is_copy_assignable_v<KCStrmSample>);
// The last release happens through a pointer to the base type; without a virtual destructor
// ~CountedSample would not run and the counts would be wrong.
static_assert(std::has_virtual_destructor_v<KCStrmSample>);

namespace {
// Counts constructions and destructions of records.
struct CountedSample : KCStrmSample {
    CountedSample() : KCStrmSample(1, true, Viz::eSampleTypeNone, KCBaseTimeDiff(1), 1.0, true) { ++ms_nBuilt; }
    ~CountedSample() override { ++ms_nDestroyed; }
    static inline int ms_nBuilt = 0;
    static inline int ms_nDestroyed = 0;
};
}  // namespace

TEST(Sample, ConstructorStoresItsArguments)
{
    const boost::intrusive_ptr<KCStrmSample> sample(
        new KCStrmSample(7, true, Viz::eSampleTypeNone, KCBaseTimeDiff(2500000), 1.5, false), false);
    EXPECT_EQ(sample->m_nIndex, 7);
    EXPECT_TRUE(sample->m_bValid);
    EXPECT_EQ(sample->m_eType, Viz::eSampleTypeNone);
    EXPECT_EQ(sample->m_tdTime.GetTimeDiff(), 2500000);
    EXPECT_EQ(sample->m_dValue, 1.5);
    EXPECT_FALSE(sample->m_bDrawn);
    // The second time is no constructor argument and starts at zero.
    EXPECT_EQ(sample->m_tdTime2.GetTimeDiff(), 0);
}

TEST(Sample, LastReleaseDestroysTheRecordOnce)
{
    CountedSample::ms_nBuilt = CountedSample::ms_nDestroyed = 0;
    {
        boost::intrusive_ptr<KCStrmSample> first(new CountedSample, false);  // takes over the initial reference
        {
            boost::intrusive_ptr<KCStrmSample> second = first;
            boost::intrusive_ptr<KCStrmSample> third = second;
            // Three pointers hold the record, so a further reference makes 4. The matching Release
            // restores the count before the inner pointers go.
            EXPECT_EQ(first->AddRef(), 4);
            EXPECT_EQ(first->Release(), 3);
        }
        EXPECT_EQ(CountedSample::ms_nDestroyed, 0);
        EXPECT_EQ(first->AddRef(), 2);
        EXPECT_EQ(first->Release(), 1);
    }
    EXPECT_EQ(CountedSample::ms_nBuilt, 1);
    EXPECT_EQ(CountedSample::ms_nDestroyed, 1);
}

TEST(Sample, ChannelRecordsHoldExactlyTheReceiversReference)
{
    auto stream = std::make_shared<KCStrmStream>(Base::g_uNone, L"stream");
    TableChannel channel(stream, {1, 2, 3});

    boost::intrusive_ptr<KCStrmSample> sample = channel.GetSample(2);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->AddRef(), 2);
    EXPECT_EQ(sample->Release(), 1);

    // Filling a counted record keeps it, its count and its second time.
    CountedSample::ms_nBuilt = CountedSample::ms_nDestroyed = 0;
    boost::intrusive_ptr<KCStrmSample> reused(new CountedSample, false);
    reused->m_tdTime2 = KCBaseTimeDiff(-5);
    // Each pass overwrites the same record, so the value of index 2 remains.
    for (long long index = 0; index < 3; ++index)
        ASSERT_TRUE(channel.GetSample(reused, index));
    EXPECT_EQ(reused->m_dValue, 3);
    EXPECT_EQ(reused->m_tdTime2.GetTimeDiff(), -5);
    EXPECT_EQ(reused->AddRef(), 2);
    EXPECT_EQ(reused->Release(), 1);
    // Drops the only reference. One construction and one destruction show that filling did not
    // replace the record.
    reused.reset();
    EXPECT_EQ(CountedSample::ms_nBuilt, 1);
    EXPECT_EQ(CountedSample::ms_nDestroyed, 1);
}
