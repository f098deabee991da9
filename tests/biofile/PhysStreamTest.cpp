// The physiological stream: its type and unit texts, its unit and its stream type.

#include <strm/KCStrmPhysStream.h>

#include <gtest/gtest.h>

#include <array>

namespace {

// Only the text differs between calls; the exponent array, with 1 in its last place, and the
// factor 1.0 stay fixed.
KCBaseUnit UnitOf(const std::wstring& text)
{
    return KCBaseUnit(std::array<int, 9>{0, 0, 0, 0, 0, 0, 0, 0, 1}, text, 1.0);
}

TEST(PhysStreamTest, DefaultStreamHasEmptyTextsAndThePhysType)
{
    const KCStrmPhysStream stream;
    EXPECT_EQ(stream.GetName(), L"");
    EXPECT_EQ(stream.GetPhysType(), L"");
    EXPECT_EQ(stream.GetPhysUnit(), L"");
    EXPECT_EQ(stream.GetUnitString(), L"");
    EXPECT_EQ(stream.GetType(), Strm::eStreamTypePhys);
    EXPECT_EQ(stream.GetUnit(), UnitOf(L""));
}

TEST(PhysStreamTest, TextsAreTiedToNameAndUnitOnlyAtConstruction)
{
    KCStrmPhysStream stream(L"EEG", L"uV");
    EXPECT_EQ(stream.GetName(), L"EEG");
    EXPECT_EQ(stream.GetPhysType(), L"EEG");
    EXPECT_EQ(stream.GetPhysUnit(), L"uV");
    EXPECT_EQ(stream.GetUnitString(), L"uV");
    EXPECT_EQ(stream.GetUnit(), UnitOf(L"uV"));

    // The constructor gave L"EEG" to both the name and the type. From here each setter must change
    // its own text alone, so the two drift apart.
    stream.SetPhysType(L"ECG");
    EXPECT_EQ(stream.GetPhysType(), L"ECG");
    EXPECT_EQ(stream.GetName(), L"EEG");
    stream.SetName(L"Chest");
    EXPECT_EQ(stream.GetPhysType(), L"ECG");
    // Both text getters follow the new text, but the unit object stays the one built from L"uV",
    // so texts and GetUnit() differ after this call.
    stream.SetPhysUnit(L"mV");
    EXPECT_EQ(stream.GetPhysUnit(), L"mV");
    EXPECT_EQ(stream.GetUnitString(), L"mV");
    EXPECT_EQ(stream.GetUnit(), UnitOf(L"uV"));
    // The call compiles and is accepted, yet the stream must go on reporting the physiological
    // type.
    stream.SetType(Strm::eStreamTypeVideo);
    EXPECT_EQ(stream.GetType(), Strm::eStreamTypePhys);
}

TEST(PhysStreamTest, CopiesKeepTheirOwnTexts)
{
    KCStrmPhysStream source(L"EEG", L"uV");
    KCStrmPhysStream copy(source);
    // Edits to the copy must not reach the source.
    copy.SetPhysType(L"ECG");
    copy.SetPhysUnit(L"mV");
    EXPECT_EQ(source.GetPhysType(), L"EEG");
    EXPECT_EQ(source.GetUnitString(), L"uV");

    KCStrmPhysStream assigned;
    assigned = source;
    EXPECT_EQ(assigned.GetName(), L"EEG");
    EXPECT_EQ(assigned.GetPhysUnit(), L"uV");
    // Self-assignment must not empty the texts.
    assigned = assigned;
    EXPECT_EQ(assigned.GetPhysType(), L"EEG");
}

}  // namespace
