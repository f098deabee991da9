// Hosts compiled against these headers call virtual operations by slot; these tests fix the slot
// of every virtual operation, and its exact signature, where the Itanium C++ ABI makes the slot
// visible: a pointer to a virtual member holds 1 + the slot's byte offset in the vtable.
#include "TableChannel.h"

#include <strm/KCStrmSample.h>
#include <strm/KCStrmStream.h>
#include <strm/KCStrmVideoStream.h>
#include <strm/StrmInterfaces.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The condition names x86 because ARM variants of this ABI keep the virtual flag in the adjustment
// word instead of the low bit of the first word, so the arithmetic in SlotOf would give wrong
// numbers there.
constexpr bool kSlotsVisible = true;
#else
constexpr bool kSlotsVisible = false;
#endif

// Turns a pointer to a virtual member into its zero-based vtable slot. With 8-byte pointers, slot
// 3 lies at byte offset 24 and is stored as 25, and (25 - 1) / 8 gives 3 again; with 4-byte
// pointers the stored value is 13. The member must be virtual: for a non-virtual one the first
// word is the function's address and the result means nothing. Callers name TMember explicitly,
// which picks one overload and stops the build if no function with exactly that signature exists.
template <typename TMember>
std::ptrdiff_t SlotOf(TMember member)
{
    // Mirrors the ABI's two-word layout of a member pointer. The adjustment to the object pointer
    // does not affect the slot, but it must be here for the sizes to match.
    struct Representation {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    };
    static_assert(sizeof(TMember) == sizeof(Representation));
    Representation representation{};
    // Copying the bytes avoids reading the member pointer through an unrelated type, which would
    // be undefined behaviour.
    std::memcpy(&representation, &member, sizeof representation);
    return static_cast<std::ptrdiff_t>((representation.ptr - 1) / sizeof(void*));
}

using Slots = std::vector<std::pair<std::string, std::ptrdiff_t>>;

// Checks that the listed operations fill adjacent slots from first on, in list order. With first =
// 15, the entry at index 2 must sit in slot 17.
void ExpectConsecutive(const Slots& slots, std::ptrdiff_t first)
{
    // EXPECT rather than ASSERT lets the loop go on after a mismatch. One inserted virtual
    // operation shifts the entries behind it, so the first name reported shows where the order
    // changed.
    for (size_t i = 0; i < slots.size(); ++i)
        EXPECT_EQ(slots[i].second, first + static_cast<std::ptrdiff_t>(i)) << slots[i].first;
}

// Exposes the base channel's protected operations and adds one operation after the destructor.
class SlotChannel : public TableChannel {
public:
    using TableChannel::TableChannel;
    // Has to be a member, because protected operations may only be named from inside a derived
    // class, and there only as &SlotChannel::X, not &TableChannel::X. The resulting pointers
    // convert implicitly to members of TableChannel.
    static Slots Protected()
    {
        using C = TableChannel;
        return {
            {"GetSampleValue", SlotOf<double (C::*)(long long) const>(&SlotChannel::GetSampleValue)},
            {"GetSampleTime", SlotOf<KCBaseTimeDiff (C::*)(long long) const>(&SlotChannel::GetSampleTime)},
            {"GetSampleType", SlotOf<Viz::ESampleType (C::*)(long long) const>(&SlotChannel::GetSampleType)},
            {"IsSampleDrawn", SlotOf<bool (C::*)(long long) const>(&SlotChannel::IsSampleDrawn)},
            {"IsSampleValid", SlotOf<bool (C::*)(long long) const>(&SlotChannel::IsSampleValid)},
            {"GetSampleRangeStatistic", SlotOf<bool (C::*)(long long, long long, Strm::SampleRangeValue*) const>(
                                            &SlotChannel::GetSampleRangeStatistic)},
            {"Time2Index", SlotOf<long long (C::*)(const KCBaseTimeDiff&) const>(&SlotChannel::Time2Index)},
            {"Index2Time", SlotOf<KCBaseTimeDiff (C::*)(long long) const>(&SlotChannel::Index2Time)},
        };
    }
    // Being new in this class, it gets the first slot after everything inherited, so its slot
    // number equals the count of inherited entries.
    virtual int FirstOwnOperation() const { return 0; }
};
}  // namespace

// The address of a destructor cannot be taken, so its place is pinned from both sides: the
// interface fills slots 0 to 14, the protected operations 15 to 22, and the first operation of a
// derived class must land on 25. Another virtual operation anywhere in the bases would push that
// last number up.
TEST(SlotOrder, ChannelInterfaceThenBaseChannel)
{
    // GTEST_SKIP returns from the function it stands in, so it has to be in the test body itself,
    // ahead of the first expectation.
    if (!kSlotsVisible)
        GTEST_SKIP() << "slots are only visible under the Itanium ABI on x86";
    using I = KCIStrmChannel;
    using Location = Strm::ERelativeSampleLocation;
    using SamplePtr = boost::intrusive_ptr<KCStrmSample>;
    // GetSample is overloaded; the spelled-out member types tell the two apart, and their relative
    // order counts as well.
    ExpectConsecutive(
        {
            {"GetName", SlotOf<std::wstring (I::*)() const>(&I::GetName)},
            {"GetNrOfSamples", SlotOf<long long (I::*)() const>(&I::GetNrOfSamples)},
            {"GetMinValue", SlotOf<double (I::*)() const>(&I::GetMinValue)},
            {"GetMaxValue", SlotOf<double (I::*)() const>(&I::GetMaxValue)},
            {"GetStream", SlotOf<std::weak_ptr<KCIStrmStream> (I::*)() const>(&I::GetStream)},
            {"GetSampleIndex", SlotOf<long long (I::*)(const KCBaseTimeDiff&, Location) const>(&I::GetSampleIndex)},
            {"GetSample(index)", SlotOf<SamplePtr (I::*)(long long) const>(&I::GetSample)},
            {"GetSample(record, index)", SlotOf<bool (I::*)(SamplePtr&, long long) const>(&I::GetSample)},
            {"GetSampleForTooltip", SlotOf<SamplePtr (I::*)(long long) const>(&I::GetSampleForTooltip)},
            {"GetSampleRate", SlotOf<double (I::*)() const>(&I::GetSampleRate)},
            {"GetChannelsSampleType", SlotOf<Viz::ESampleType (I::*)() const>(&I::GetChannelsSampleType)},
            {"GetPrecision", SlotOf<std::int32_t (I::*)() const>(&I::GetPrecision)},
            {"HasDataSource", SlotOf<bool (I::*)() const>(&I::HasDataSource)},
            {"IsTimeNonEquidistant", SlotOf<bool (I::*)() const>(&I::IsTimeNonEquidistant)},
            {"GetSampleRangeLimits",
             SlotOf<bool (I::*)(const KCBaseTimeDiff&, const KCBaseTimeDiff&, Strm::SampleRangeValue*) const>(
                 &I::GetSampleRangeLimits)},
        },
        0);
    ExpectConsecutive(SlotChannel::Protected(), 15);
    // Slots 23 and 24 are the destructor's two entries; a derived channel's own operations follow.
    EXPECT_EQ(SlotOf(&SlotChannel::FirstOwnOperation), 25);
}

// The four sync operations and the twenty of the stream interface are checked as one run, slots 0
// to 23, so the stream's table must continue the sync interface's without a gap.
TEST(SlotOrder, StreamInterfacesThenVideoStream)
{
    if (!kSlotsVisible)
        GTEST_SKIP() << "slots are only visible under the Itanium ABI on x86";
    using S = KCIStrmStream;
    using Time = const KCBaseTimeDiff&;
    ExpectConsecutive(
        {
            {"GetSyncStretch", SlotOf<double (KCIStrmSync::*)() const>(&KCIStrmSync::GetSyncStretch)},
            {"SetSyncStretch", SlotOf<void (KCIStrmSync::*)(double)>(&KCIStrmSync::SetSyncStretch)},
            {"GetSyncOffset", SlotOf<KCBaseTimeDiff (KCIStrmSync::*)() const>(&KCIStrmSync::GetSyncOffset)},
            {"SetSyncOffset", SlotOf<void (KCIStrmSync::*)(Time)>(&KCIStrmSync::SetSyncOffset)},
            {"GetNrOfChannels", SlotOf<size_t (S::*)() const>(&S::GetNrOfChannels)},
            {"AddChannel", SlotOf<void (S::*)(std::shared_ptr<KCIStrmChannel>)>(&S::AddChannel)},
            {"GetChannel", SlotOf<std::shared_ptr<KCIStrmChannel> (S::*)(size_t) const>(&S::GetChannel)},
            {"GetStart", SlotOf<KCBaseTimeDiff (S::*)() const>(&S::GetStart)},
            {"GetEnd", SlotOf<KCBaseTimeDiff (S::*)() const>(&S::GetEnd)},
            {"GetMinValue", SlotOf<double (S::*)() const>(&S::GetMinValue)},
            {"GetMaxValue", SlotOf<double (S::*)() const>(&S::GetMaxValue)},
            {"GetSelection", SlotOf<const KCStrmSelection* (S::*)() const>(&S::GetSelection)},
            {"AddInterval", SlotOf<void (S::*)(Time, Time)>(&S::AddInterval)},
            {"AddTimeBin", SlotOf<void (S::*)(Time, Time)>(&S::AddTimeBin)},
            {"ClearSelection", SlotOf<void (S::*)()>(&S::ClearSelection)},
            {"SetSelectionDataSource", SlotOf<void (S::*)(KCIStrmSelectionSource*)>(&S::SetSelectionDataSource)},
            {"GetUnit", SlotOf<KCBaseUnit (S::*)() const>(&S::GetUnit)},
            {"GetUnitString", SlotOf<std::wstring (S::*)() const>(&S::GetUnitString)},
            {"GetName", SlotOf<std::wstring (S::*)() const>(&S::GetName)},
            {"SetName", SlotOf<void (S::*)(const std::wstring&)>(&S::SetName)},
            {"GetType", SlotOf<Strm::EStreamType (S::*)() const>(&S::GetType)},
            {"SetType", SlotOf<void (S::*)(Strm::EStreamType)>(&S::SetType)},
            {"GetStreamHandle", SlotOf<std::int32_t (S::*)() const>(&S::GetStreamHandle)},
            {"HasDataSource", SlotOf<bool (S::*)() const>(&S::HasDataSource)},
        },
        0);
    // Slots 24 and 25 are the destructor's; the video stream's own operations follow.
    using V = KCStrmVideoStream;
    // GetChannel taking an int32 is a separate virtual operation with its own slot, 28; it does
    // not replace the size_t overload in slot 6. Starting at 26 also fixes that only two entries
    // lie between HasDataSource and these.
    ExpectConsecutive(
        {
            {"GetSampleRate", SlotOf<double (V::*)() const>(&V::GetSampleRate)},
            {"GetNrOfSamples", SlotOf<long long (V::*)() const>(&V::GetNrOfSamples)},
            {"GetChannel(int32)", SlotOf<std::shared_ptr<KCIStrmChannel> (V::*)(std::int32_t) const>(&V::GetChannel)},
        },
        26);
}

TEST(SlotOrder, SampleRecordAndSelectionSource)
{
    if (!kSlotsVisible)
        GTEST_SKIP() << "slots are only visible under the Itanium ABI on x86";
    using R = KCStrmSample;
    using Src = KCIStrmSelectionSource;
    // Starting at 0 means that no other virtual function, a virtual destructor included, may be
    // declared ahead of AddRef.
    ExpectConsecutive({{"AddRef", SlotOf<std::int32_t (R::*)()>(&KCStrmSample::AddRef)},
                       {"Release", SlotOf<std::int32_t (R::*)()>(&KCStrmSample::Release)}},
                      0);
    // Hosts implement this interface themselves, as RecordingSource does in the selection tests,
    // so here the order fixes which host function a call from the selection reaches.
    ExpectConsecutive(
        {{"FindFirstExceeding", SlotOf<long long (Src::*)(const KCBaseTimeDiff&)>(&Src::FindFirstExceeding)},
         {"GetItem", SlotOf<bool (Src::*)(long long, KCStrmSelectionItem*)>(&Src::GetItem)}},
        0);
}
