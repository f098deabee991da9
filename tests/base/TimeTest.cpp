/*
 * Checks the basic value types: time differences, date-times, units and reference counts. Adding
 * and subtracting time differences wraps at the 64-bit limits, whereas scaling them and converting
 * from double saturates, so the two groups of tests expect opposite results at the same edges.
 * Counts are in microseconds, and an invalid date-time is a state of its own that differences and
 * formatting must handle.
 */
#include <strm/base/KCBaseMathUtils.h>
#include <strm/base/KCBaseRefCount.h>
#include <strm/base/KCBaseStringDefines.h>
#include <strm/base/KCBaseTime.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/base/KCBaseUnit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

static_assert(!std::is_convertible_v<long long, KCBaseTimeDiff>, "a count must not silently become a time");
static_assert(!std::is_convertible_v<long long, KCBaseTime>, "a count must not silently become a date-time");
static_assert(std::is_trivially_copyable_v<KCBaseTimeDiff>);

namespace {
constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();
}  // namespace

TEST(TimeDiff, SumsAndDifferencesWrap)
{
    EXPECT_EQ(KCBaseTimeDiff().GetTimeDiff(), 0);
    EXPECT_EQ((KCBaseTimeDiff(3) + KCBaseTimeDiff(-5)).GetTimeDiff(), -2);
    EXPECT_EQ((KCBaseTimeDiff(kMax) + KCBaseTimeDiff(1)).GetTimeDiff(), kMin);
    EXPECT_EQ((KCBaseTimeDiff(kMin) - KCBaseTimeDiff(1)).GetTimeDiff(), kMax);
    // 2^63 does not fit, so negating the minimum wraps back to the minimum.
    EXPECT_EQ((-KCBaseTimeDiff(kMin)).GetTimeDiff(), kMin);
    EXPECT_LT(KCBaseTimeDiff(-1), KCBaseTimeDiff(0));
}

TEST(TimeDiff, ScalingRoundsAndSaturates)
{
    // divide selects between /= and *=, so both operators share one table of edge cases.
    struct Case {
        long long count;
        double factor;
        bool divide;
        long long expected;
    };
    const Case cases[] = {
        {10, 0.25, false, 3},          // 2.5 rounds away from zero
        {-10, 0.25, false, -3},        // -2.5 likewise
        {1000000, 3.0, true, 333333},  // a third, rounded down
        {kMax, 2.0, false, kMax},      // far past the range
        {kMin, 2.0, false, kMin},
        {kMax, 1.0, false, kMax},   // kMax as a double is exactly 2^63: one past the range
        {kMin, 1.0, false, kMin},   // -2^63 itself is in range
        {kMin, -1.0, false, kMax},  // +2^63
        {kMax, 1.0, true, kMax},    // 2^63 again, by division
        {5, std::nan(""), false, 0},
        {5, 0.0, true, kMax},   // division by zero saturates
        {-5, 0.0, true, kMin},  // towards the sign of the count
        {0, 0.0, true, 0},      // 0/0 is NaN
    };
    for (const Case& c : cases) {
        // Scaling changes the object in place, so each case starts from a fresh one.
        KCBaseTimeDiff t(c.count);
        if (c.divide)
            t /= c.factor;
        else
            t *= c.factor;
        EXPECT_EQ(t.GetTimeDiff(), c.expected) << c.count << (c.divide ? " / " : " * ") << c.factor;
    }
}

TEST(MathUtils, CalculateOffsetRoundsToTheMicrosecond)
{
    // 2 / 44100 s is 45.35 µs, which rounds to 45.
    EXPECT_EQ(KCBaseMathUtils::CalculateOffset(2, 44100.0).GetTimeDiff(), 45);
    EXPECT_EQ(KCBaseMathUtils::CalculateOffset(3, 1.0).GetTimeDiff(), 3000000);
    EXPECT_EQ(KCBaseMathUtils::CalculateOffset(-1, 3.0).GetTimeDiff(), -333333);
    // A rate of zero saturates like the division by zero above.
    EXPECT_EQ(KCBaseMathUtils::CalculateOffset(1, 0.0).GetTimeDiff(), kMax);
    EXPECT_EQ(KCBaseMathUtils::CalculateOffset(kMax, 1e-9).GetTimeDiff(), kMax);
    // Floor goes towards minus infinity, so -0.5 gives -1 and not 0.
    EXPECT_EQ(KCBaseMathUtils::FloorSaturated(-0.5), -1);
    EXPECT_EQ(KCBaseMathUtils::FloorSaturated(1e300), kMax);
    EXPECT_EQ(KCBaseMathUtils::RoundSaturated(-1e300), kMin);
    // The upper bound is exclusive: 2^63 saturates, the largest double below it converts exactly.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // Doubles just under 2^63 are 1024 apart, so this is 2^63 - 1024, which a long long holds
    // exactly.
    const double below = std::nextafter(kTwoTo63, 0.0);
    EXPECT_EQ(KCBaseMathUtils::RoundSaturated(kTwoTo63), kMax);
    EXPECT_EQ(KCBaseMathUtils::FloorSaturated(kTwoTo63), kMax);
    EXPECT_EQ(KCBaseMathUtils::RoundSaturated(below), static_cast<long long>(below));
    EXPECT_EQ(KCBaseMathUtils::FloorSaturated(below), static_cast<long long>(below));
    // The lower bound is inclusive, as -2^63 is itself a long long; here the saturated and the
    // converted result agree.
    EXPECT_EQ(KCBaseMathUtils::RoundSaturated(-kTwoTo63), kMin);
    EXPECT_EQ(KCBaseMathUtils::FloorSaturated(-kTwoTo63), kMin);
}

TEST(Time, EpochInvalidAndDifferences)
{
    const KCBaseTime epoch(KCBaseTime::eInitEpoch);
    const KCBaseTime invalid(KCBaseTime::eInitInvalid);
    EXPECT_TRUE(epoch.IsValid());
    EXPECT_EQ(epoch.GetMicrosecondsSinceEpoch(), 0);
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_EQ(static_cast<int>(KCBaseTime::eInitEpoch), 0);

    KCBaseTime later = epoch;
    later += KCBaseTimeDiff(2500000);
    EXPECT_EQ((later - epoch).GetTimeDiff(), 2500000);
    EXPECT_EQ((epoch - later).GetTimeDiff(), -2500000);
    // A difference with an invalid time on either side is zero, so callers must test IsValid to
    // tell it from two equal times.
    EXPECT_EQ((later - invalid).GetTimeDiff(), 0);
    EXPECT_EQ((invalid - later).GetTimeDiff(), 0);
}

TEST(Time, Iso8601ParseAndFormat)
{
    struct Case {
        const char* text;
        long long micros;  // since the epoch
        const char* formatted;
    };
    // Offsets are taken off to reach UTC: 13:44:02 at +01:00 and 10:14:02 at -02:30 both mean
    // 12:44:02Z. A text without a zone is read as UTC, and a missing time of day as midnight.
    // Formatting writes Z and drops trailing zeros of the fraction. Times before 1970 count below
    // zero, so a quarter second before the epoch is -250000.
    const Case valid[] = {
        {"1970-01-01T00:00:00Z", 0, "1970-01-01T00:00:00Z"},
        {"2009-12-10T12:44:02.5Z", 1260449042500000, "2009-12-10T12:44:02.5Z"},
        {"2009-12-10 13:44:02.000001+01:00", 1260449042000001, "2009-12-10T12:44:02.000001Z"},
        {"2009-12-10T10:14:02-0230", 1260449042000000, "2009-12-10T12:44:02Z"},
        {"1969-12-31T23:59:59.75", -250000, "1969-12-31T23:59:59.75Z"},
        {"2024-02-29", 1709164800000000, "2024-02-29T00:00:00Z"},
        {"2024-02-29T08:30", 1709195400000000, "2024-02-29T08:30:00Z"},
    };
    for (const Case& c : valid) {
        const KCBaseTime t = KCBaseTime::FromIso8601(c.text);
        ASSERT_TRUE(t.IsValid()) << c.text;
        EXPECT_EQ(t.GetMicrosecondsSinceEpoch(), c.micros) << c.text;
        EXPECT_EQ(t.ToIso8601(), c.formatted) << c.text;
    }
    // In turn: no text, a leap day in a common year, month 13, hour 24, a point without digits, an
    // unknown zone letter, a one-digit month, an offset beyond a day, and a word.
    for (const char* bad : {"", "2023-02-29T00:00:00Z", "2023-13-01", "2023-01-01T24:00:00", "2023-01-01T00:00:00.",
                            "2023-01-01T00:00:00Q", "2023-1-01", "2023-01-01T00:00:00+25:00", "yesterday"})
        EXPECT_FALSE(KCBaseTime::FromIso8601(bad).IsValid()) << bad;
    EXPECT_EQ(KCBaseTime(KCBaseTime::eInitInvalid).ToIso8601(), "invalid");
}

TEST(Unit, ValueSemanticsAndNone)
{
    const KCBaseUnit uV({0, 0, 0, 0, 0, 0, 0, 0, 1}, L"uV", 1.0);
    KCBaseUnit copy = uV;
    EXPECT_EQ(copy, uV);
    EXPECT_EQ(copy.GetText(), L"uV");
    EXPECT_NE(uV, Base::g_uNone);
    EXPECT_TRUE(Base::g_uNone.GetText().empty());
    EXPECT_TRUE(KCBaseStringDefinesTraits<wchar_t>::ms_strEmpty.empty());
}

namespace {
// Makes destruction visible from outside. It keeps a reference to the caller's counter, which must
// outlive the object.
struct Counted : KCBaseRefCount {
    explicit Counted(int& destroyed) : m_destroyed(destroyed) {}
    ~Counted() override { ++m_destroyed; }
    int& m_destroyed;
};
}  // namespace

TEST(RefCount, CreatorsReferenceIsTakenOverAndTheLastReleaseDestroys)
{
    int destroyed = 0;
    auto* object = new Counted(destroyed);
    // The count starts at 1 for the creator, so the first AddRef gives 2.
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    // The first call is found through the argument's type, the second by its boost name; together
    // they leave the count at 1.
    intrusive_ptr_add_ref(object);
    boost::intrusive_ptr_release(object);
    EXPECT_EQ(destroyed, 0);
    // Drops the creator's reference and destroys the object, so the pointer must not be used after
    // this line.
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}
