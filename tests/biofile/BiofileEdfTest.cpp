// EDF, EDF+C and EDF+D files built byte by byte.

#include "BiofileFixtures.h"

#include "platform/biofile/Signal.h"
#include "platform/biofile/Timeline.h"

#include <strm/base/KCBaseMathUtils.h>

#include <strm/biofile/KCBioBiofile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

namespace {

using namespace BiofileTest;

// Returned by FindLastSampleBefore when no sample qualifies; also what -1 becomes as an unsigned
// index.
constexpr std::uint64_t kAllOnes = std::numeric_limits<std::uint64_t>::max();

KCEdfSignal Signal(const std::string& label, int spr, std::vector<int> digital)
{
    KCEdfSignal s;
    s.m_strLabel = label;
    s.m_nSamplesPerRecord = spr;
    s.m_vecDigital = std::move(digital);
    return s;
}

TEST(BiofileEdfTest, PlainEdfGivesPhysicalValuesOnAnEvenGrid)
{
    KCTempDir dir;
    KCEdfFile edf;
    edf.m_nRecords = 3;
    // Two samples of A in half a second give 4 Hz, one sample every 250000 microseconds.
    edf.m_strDuration = "0.5";
    // The gain is 20 / 2000 = 0.01 with no offset, so 5 becomes 0.05. The 2000 lies above the
    // digital maximum of 1000 and still scales to 20.0: values are not clamped.
    KCEdfSignal a = Signal("A", 2, {0, 100, -100, 2000, 5, 6});
    a.m_strPhysMin = "-10";
    a.m_strPhysMax = "10";
    a.m_strDigMin = "-1000";
    a.m_strDigMax = "1000";
    // The blanks after the label do not count as part of it: "#B" finds this signal below.
    KCEdfSignal b = Signal("B  ", 1, {10, -10, 0});
    // The gain is -10 / 20 = -0.5, so digital 10 becomes -5 and -10 becomes 5. The smallest
    // physical value comes from the largest digital one, and the extremes must swap.
    b.m_strPhysMin = "5";  // physical maximum below the minimum: a negative gain
    b.m_strPhysMax = "-5";
    b.m_strDigMin = "-10";
    b.m_strDigMax = "10";
    edf.m_vecSignals = {a, b};
    const std::filesystem::path path = dir.Write("plain.edf", BuildEdf(edf));

    const KCBioBiofile fileA(path, Bio::eFileModeRead);
    ASSERT_TRUE(fileA.IsValid()) << fileA.GetErrorText();
    EXPECT_TRUE(fileA.GetErrorText().empty());
    EXPECT_EQ(fileA.GetField(KCBioBiofile::ePredefinedFieldFormat), L"EDF");
    EXPECT_EQ(fileA.GetField(KCBioBiofile::ePredefinedFieldLabel), L"A");
    EXPECT_EQ(fileA.GetField(KCBioBiofile::ePredefinedFieldUnit), L"uV");
    EXPECT_EQ(fileA.GetField(KCBioBiofile::ePredefinedFieldTransducer), L"AgAgCl electrode");
    EXPECT_EQ(fileA.GetField(KCBioBiofile::ePredefinedFieldPrefiltering), L"HP:0.1Hz");
    EXPECT_EQ(fileA.GetField(KCBioBiofile::ePredefinedFieldPatient), L"X X X X");
    EXPECT_EQ(fileA.GetField(static_cast<KCBioBiofile::EPredefinedField>(99)), L"");
    ASSERT_EQ(fileA.GetNrOfSamples(), 6);
    EXPECT_DOUBLE_EQ(fileA.GetSampleRate(), 4.0);
    const double expectedA[] = {0.0, 1.0, -1.0, 20.0, 0.05, 0.06};
    for (std::uint64_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(fileA.GetSample(i).m_dValue, expectedA[i], 1e-12);
        EXPECT_EQ(fileA.GetSample(i).m_tdTime.GetTimeDiff(), static_cast<long long>(i) * 250000);
    }
    EXPECT_NEAR(fileA.GetMinValue(), -1.0, 1e-12);
    EXPECT_NEAR(fileA.GetMaxValue(), 20.0, 1e-12);
    EXPECT_EQ(fileA.GetOffset().GetTimeDiff(), 0);
    EXPECT_FALSE(fileA.IsNonEquidistant());
    EXPECT_EQ(fileA.GetStartDateTime(), KCBaseTime::FromCivil(2021, 3, 14, 10, 20, 30));

    // Grid lookup: exact times, between samples, before the first and after the last.
    const struct {
        long long m_llTime;
        // Times are in microseconds. One just short of 250000 belongs to sample 0, and one past
        // the end to the last sample.
        std::uint64_t m_nIndex;
    } lookups[] = {{0, 0}, {249999, 0}, {250000, 1}, {1250000, 5}, {99000000, 5}, {-1, kAllOnes}};
    for (const auto& l : lookups)
        EXPECT_EQ(fileA.FindLastSampleBefore(KCBaseTimeDiff(l.m_llTime)), l.m_nIndex) << l.m_llTime;

    const KCBioBiofile fileB(path.string() + "#B", Bio::eFileModeRead);
    ASSERT_TRUE(fileB.IsValid()) << fileB.GetErrorText();
    EXPECT_NEAR(fileB.GetSample(0).m_dValue, -5.0, 1e-12);
    EXPECT_NEAR(fileB.GetMinValue(), -5.0, 1e-12);
    EXPECT_NEAR(fileB.GetMaxValue(), 5.0, 1e-12);
    double min = 0, max = 0;
    ASSERT_TRUE(fileB.GetSampleRangeStatistic(0, 2, &min, &max));
    EXPECT_NEAR(min, -5.0, 1e-12);
    EXPECT_NEAR(max, 5.0, 1e-12);
}

TEST(BiofileEdfTest, TwoDigitYearsAndTheRecordingFieldsFullYear)
{
    KCTempDir dir;
    // Two-digit years from 85 to 99 mean 1985 to 1999, and 00 to 84 mean 2000 to 2084. 'yy' hands
    // the year to the recording field, here 2091.
    const struct {
        const char* m_szReserved;
        const char* m_szDate;
        const char* m_szRecording;
        int m_nYear;
    } cases[] = {
        {"", "01.02.85", "", 1985},
        {"", "01.02.99", "", 1999},
        {"", "01.02.00", "", 2000},
        {"", "01.02.84", "", 2084},
        {"EDF+C", "01.02.yy", "Startdate 01-FEB-2091 X X X", 2091},
    };
    for (const auto& c : cases) {
        KCEdfFile edf;
        edf.m_strReserved = c.m_szReserved;
        edf.m_strDate = c.m_szDate;
        edf.m_strRecording = c.m_szRecording;
        edf.m_vecSignals = {Signal("A", 2, {1, 2})};
        // The EDF+ case carries an annotation signal with a time-keeping entry for its one record;
        // the plain cases go without.
        if (edf.m_strReserved == "EDF+C") {
            edf.m_vecSignals.push_back(AnnotationSignal());
            edf.m_vecAnnotations = {TimeKeeping("+0")};
        }
        const KCBioBiofile file(dir.Write("year.edf", BuildEdf(edf)), Bio::eFileModeRead);
        ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
        EXPECT_EQ(file.GetStartDateTime(), KCBaseTime::FromCivil(c.m_nYear, 2, 1, 10, 20, 30)) << c.m_szDate;
    }
}

// EDF+D: records at +0.5 s, +1.5 s and +10.5 s (a gap), 4 samples of 1 s each.
KCEdfFile Discontinuous()
{
    KCEdfFile edf;
    edf.m_strReserved = "EDF+D";
    edf.m_nRecords = 3;
    // The -8 opens the third record, right after the gap, so a statistic across the gap has to
    // pick it up.
    edf.m_vecSignals = {Signal("A", 4, {0, 1, 2, 3, 4, 5, 6, 7, -8, 9, 10, 11}), AnnotationSignal()};
    // The second record also holds an ordinary text at 1.7 s, which must not move its onset of 1.5
    // s.
    edf.m_vecAnnotations = {TimeKeeping("+0.5"), TimeKeeping("+1.5") + "+1.7\x14Spindle\x14" + std::string(1, '\0'),
                            TimeKeeping("+10.5")};
    return edf;
}

TEST(BiofileEdfTest, DiscontinuousSampleTimesFollowTheRecordOnsets)
{
    KCTempDir dir;
    const KCBioBiofile file(dir.Write("gap.edf", BuildEdf(Discontinuous())), Bio::eFileModeRead);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
    EXPECT_TRUE(file.IsNonEquidistant());
    EXPECT_EQ(file.GetField(KCBioBiofile::ePredefinedFieldFormat), L"EDF+D");
    // Sample times count from the first sample, and the offset holds its 0.5 s. The third record,
    // at 10.5 s, therefore starts at a relative 10 s.
    EXPECT_EQ(file.GetOffset().GetTimeDiff(), 500000);
    EXPECT_DOUBLE_EQ(file.GetSampleRate(), 4.0);
    ASSERT_EQ(file.GetNrOfSamples(), 12);
    const long long times[] = {0,       250000,  500000,   750000,   1000000,  1250000,
                               1500000, 1750000, 10000000, 10250000, 10500000, 10750000};
    for (std::uint64_t i = 0; i < 12; ++i) {
        EXPECT_EQ(file.GetTimeRelative(i).GetTimeDiff(), times[i]) << i;
        EXPECT_EQ(file.FindLastSampleBefore(KCBaseTimeDiff(times[i])), i);
        EXPECT_EQ(file.FindLastSampleBefore(KCBaseTimeDiff(times[i] + 1)), i);
    }
    EXPECT_EQ(file.FindLastSampleBefore(KCBaseTimeDiff(5000000)), 7u);  // in the gap
    EXPECT_EQ(file.FindLastSampleBefore(KCBaseTimeDiff(-1)), kAllOnes);
    EXPECT_EQ(file.FindLastSampleBefore(KCBaseTimeDiff(std::numeric_limits<long long>::max())), 11u);

    // Outside the file: invalid, and far from every sample on its side.
    const KCBiofileSample before = file.GetSample(kAllOnes);
    const KCBiofileSample after = file.GetSample(12);
    EXPECT_FALSE(before.m_bValid);
    EXPECT_FALSE(after.m_bValid);
    EXPECT_LT(before.m_tdTime.GetTimeDiff(), -(1LL << 60));
    EXPECT_GT(after.m_tdTime.GetTimeDiff(), (1LL << 60));

    double min = 0, max = 0;
    // The range is half-open: sample 10, with digital value 10, is left out, so the maximum is
    // that of sample 9.
    ASSERT_TRUE(file.GetSampleRangeStatistic(7, 10, &min, &max));
    // Maps digital -32768 to 32767 onto -100 to 100: 65535 steps across 200 units.
    const auto physical = [](int digital) { return (digital + 32768) * 200.0 / 65535 - 100.0; };
    EXPECT_NEAR(min, physical(-8), 1e-9);
    EXPECT_NEAR(max, physical(9), 1e-9);
}

TEST(BiofileEdfTest, ContinuousOnsetsGiveAnEvenGridUnlessTheyLeaveGaps)
{
    KCTempDir dir;
    KCEdfFile edf = Discontinuous();
    // Marking the file continuous does not override its onsets: the gap after the second record
    // still counts.
    edf.m_strReserved = "EDF+C";
    const KCBioBiofile gapped(dir.Write("c-gap.edf", BuildEdf(edf)), Bio::eFileModeRead);
    ASSERT_TRUE(gapped.IsValid()) << gapped.GetErrorText();
    EXPECT_TRUE(gapped.IsNonEquidistant());
    EXPECT_EQ(gapped.GetTimeRelative(8).GetTimeDiff(), 10000000);

    // Onsets one record length apart close the gap; sample 8 moves from 10 s to 2 s.
    edf.m_vecAnnotations = {TimeKeeping("+0.5"), TimeKeeping("+1.5"), TimeKeeping("+2.5")};
    const KCBioBiofile even(dir.Write("c.edf", BuildEdf(edf)), Bio::eFileModeRead);
    ASSERT_TRUE(even.IsValid()) << even.GetErrorText();
    EXPECT_FALSE(even.IsNonEquidistant());
    EXPECT_EQ(even.GetOffset().GetTimeDiff(), 500000);
    EXPECT_EQ(even.GetTimeRelative(8).GetTimeDiff(), 2000000);
}

TEST(BiofileEdfTest, UnknownRecordCountAndTrailingPartialRecordReadTheCompleteRecords)
{
    KCTempDir dir;
    KCEdfFile edf;
    edf.m_nRecords = 3;
    edf.m_vecSignals = {Signal("A", 2, {1, 2, 3, 4, 5, 6})};
    const std::string full = BuildEdf(edf);
    const std::string partial = full.substr(0, full.size() - 1);  // the last record is cut short
    const struct {
        const char* m_szCount;
        const std::string& m_bytes;
        std::int64_t m_nSamples;
    } cases[] = {{"-1", full, 6}, {"-1", partial, 4}, {"2", partial, 4}, {"2", full, 4}};
    // -1 leaves the count open, so the length decides: three records, or two when the last misses
    // a byte. A declared 2 stops there even when a third complete record follows.
    for (const auto& c : cases) {
        std::string bytes = c.m_bytes;
        // The count field is 8 bytes wide at offset 236; padding keeps the rest of the header in
        // place.
        bytes.replace(236, 8, Pad(c.m_szCount, 8));
        const KCBioBiofile file(dir.Write("count.edf", bytes), Bio::eFileModeRead);
        ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
        EXPECT_EQ(file.GetNrOfSamples(), c.m_nSamples) << c.m_szCount << " " << bytes.size();
    }
}

TEST(BiofileEdfTest, SelectorsCountDataSignalsAndAWholePathWins)
{
    KCTempDir dir;
    KCEdfFile edf;
    edf.m_strReserved = "EDF+C";
    // The annotation signal comes first in the file, yet "#1" means EEG Fpz: selectors number data
    // signals only.
    edf.m_vecSignals = {AnnotationSignal(), Signal("EEG Fpz", 1, {1}), Signal("Resp", 1, {2})};
    edf.m_vecAnnotations = {TimeKeeping("+0")};
    const std::string bytes = BuildEdf(edf);
    const std::filesystem::path path = dir.Write("sel.edf", bytes);
    const struct {
        std::string m_strSuffix;
        const wchar_t* m_szLabel;
    } cases[] = {{"", L"EEG Fpz"}, {"#1", L"EEG Fpz"}, {"#2", L"Resp"}, {"#EEG Fpz", L"EEG Fpz"}, {"#Resp", L"Resp"}};
    for (const auto& c : cases) {
        const KCBioBiofile file(path.string() + c.m_strSuffix, Bio::eFileModeRead);
        ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
        EXPECT_EQ(file.GetField(KCBioBiofile::ePredefinedFieldLabel), c.m_szLabel) << c.m_strSuffix;
        EXPECT_EQ(file.GetBinFilename(), path);
    }
    // A file whose own name holds '#' is opened as it stands.
    const std::filesystem::path hashed = dir.Write("sel.edf#2", bytes);
    // sel.edf exists too, and splitting at '#' would open its signal 2, Resp. Getting EEG Fpz
    // shows that an existing whole path is taken first.
    const KCBioBiofile whole(hashed, Bio::eFileModeRead);
    ASSERT_TRUE(whole.IsValid()) << whole.GetErrorText();
    EXPECT_EQ(whole.GetField(KCBioBiofile::ePredefinedFieldLabel), L"EEG Fpz");
    EXPECT_EQ(whole.GetBinFilename(), hashed);
}

TEST(BiofileEdfTest, BdfSamplesAreTwentyFourBitTwosComplement)
{
    KCTempDir dir;
    KCEdfFile bdf;
    bdf.m_bBdf = true;
    KCEdfSignal s = Signal("A", 4, {-8388608, 8388607, -1, 123456});
    // Equal digital and physical ranges give a gain of 1 and no offset, so the values show the
    // decoded integers directly. -1 is stored as FF FF FF and needs its sign extended.
    s.m_strDigMin = "-8388608";
    s.m_strDigMax = "8388607";
    s.m_strPhysMin = "-8388608";
    s.m_strPhysMax = "8388607";
    bdf.m_vecSignals = {s};
    const KCBioBiofile file(dir.Write("a.bdf", BuildEdf(bdf)), Bio::eFileModeRead);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
    EXPECT_EQ(file.GetField(KCBioBiofile::ePredefinedFieldFormat), L"BDF");
    const double expected[] = {-8388608, 8388607, -1, 123456};
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(file.GetSample(i).m_dValue, expected[i]);
    EXPECT_DOUBLE_EQ(file.GetMinValue(), -8388608);
    EXPECT_DOUBLE_EQ(file.GetMaxValue(), 8388607);
}

TEST(BiofileEdfTest, ManyOpensOfOneFileAtOnceAndATruncationWhileOpen)
{
    KCTempDir dir;
    const std::filesystem::path path = dir.Write("gap.edf", BuildEdf(Discontinuous()));
    std::vector<std::unique_ptr<KCBioBiofile>> files;
    for (int k = 0; k < 50; ++k)
        files.push_back(std::make_unique<KCBioBiofile>(path, Bio::eFileModeRead));
    std::filesystem::resize_file(path, 10);  // the file is cut while every object holds it
    for (const auto& file : files) {
        // Samples and times must come from what was loaded at opening, as the file now has only 10
        // bytes.
        ASSERT_TRUE(file->IsValid()) << file->GetErrorText();
        EXPECT_EQ(file->GetNrOfSamples(), 12);
        EXPECT_NEAR(file->GetSample(11).m_dValue, files.front()->GetSample(11).m_dValue, 0.0);
        EXPECT_EQ(file->GetTimeRelative(11).GetTimeDiff(), 10750000);
    }
    // A new open sees 10 bytes, fewer than a header.
    const KCBioBiofile cut(path, Bio::eFileModeRead);
    EXPECT_FALSE(cut.IsValid());
}

// Every prefix and many corrupted copies of a small EDF+D file, through the byte-source seam:
// no read outside the bytes, no crash, and a valid result only with at least one complete record,
// read up to the last complete one with a warning.
TEST(BiofileEdfTest, PrefixesAndFlippedBytesNeverCrash)
{
    const KCEdfFile edf = Discontinuous();
    const std::string bytes = BuildEdf(edf);
    const size_t header = 256 * (edf.m_vecSignals.size() + 1);
    const size_t record = (bytes.size() - header) / static_cast<size_t>(edf.m_nRecords);
    // Tries every length from empty to complete. Each outcome follows from the length: below 768
    // bytes no record can exist, and past that each full record adds four samples.
    for (size_t size = 0; size <= bytes.size(); ++size) {
        auto source =
            Base::KCBaseByteSource::FromBuffer(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + size));
        const auto signal = Bio::KCSignal::Read(std::move(source), "", "prefix.edf");
        const size_t records = size < header ? 0 : (size - header) / record;
        ASSERT_EQ(signal->IsValid(), records > 0) << size << ": " << signal->GetErrorText();
        if (!signal->IsValid()) {
            EXPECT_EQ(signal->GetErrorText().rfind("prefix.edf: ", 0), 0u) << signal->GetErrorText();
        } else {
            EXPECT_EQ(signal->GetNrOfSamples(), records * 4) << size;
            // A cut exactly at a record's end warns too, since the header still declares three
            // records.
            EXPECT_EQ(signal->GetWarningText().empty(), size == bytes.size()) << size;
        }
    }
    // A fixed seed repeats the same corruptions on every run, so a failure can be reproduced.
    std::uint32_t state = 12345;
    const auto next = [&state]() { return state = state * 1664525u + 1013904223u; };
    for (int k = 0; k < 3000; ++k) {
        std::vector<std::uint8_t> corrupt(bytes.begin(), bytes.end());
        // One to four bytes are overwritten, wherever they fall: header, samples or annotations.
        // The new byte comes from the generator's top bits, as the low bits of such a generator
        // repeat quickly.
        for (int flips = 1 + static_cast<int>(next() % 4); flips > 0; --flips)
            corrupt[next() % corrupt.size()] = static_cast<std::uint8_t>(next() >> 24);
        auto source = Base::KCBaseByteSource::FromBuffer(std::move(corrupt));
        const KCBioBiofile file(Bio::KCSignal::Read(std::move(source), "", "flip.edf"));
        const auto n = file.GetNrOfSamples();
        double min = 0, max = 0;
        // Whether the file is refused or still read, the statistic must succeed exactly when there
        // are samples.
        EXPECT_EQ(file.GetSampleRangeStatistic(0, n, &min, &max), n > 0);
        // Runs one step past both ends: -1 turns into the largest index, and n is one past the
        // last sample. Both must still get an answer.
        for (std::int64_t i = -1; i <= n; ++i) {
            const std::uint64_t found = file.FindLastSampleBefore(file.GetTimeRelative(static_cast<std::uint64_t>(i)));
            if (i >= 0 && i < n) {
                // Compares times, not indices, because samples may share a time and a later one of
                // them is then found.
                ASSERT_LE(file.GetTimeRelative(found), file.GetTimeRelative(static_cast<std::uint64_t>(i)));
            }
        }
    }
}

}  // namespace

namespace {

// The even grid's lookup against its definition, the last i with CalculateOffset(i) ≤ t, at and
// around every grid time and at random times, for rates whose periods round either way.
TEST(BiofileTimelineTest, EvenGridLookupMatchesItsDefinition)
{
    // A 44100 Hz period is about 22.68 microseconds and must round; at 2e6 Hz it is half a
    // microsecond, so neighbouring samples can share a time and the last one counts.
    for (const double rate : {256.0, 44100.0, 3.0, 1000.0 / 3.0, 0.7, 1e6 / 7.0, 2e6}) {
        const std::uint64_t n = 3000;
        const Bio::KCEvenTimeline grid(n, rate);
        std::vector<long long> times;
        // Every seventh grid time is tried with its neighbours one microsecond before and after,
        // where a lookup estimated from the rate could be off by one.
        for (std::uint64_t i = 0; i < n; i += 7)
            for (long long d : {-1LL, 0LL, 1LL})
                times.push_back(grid.GetTime(i).GetTimeDiff() + d);
        std::uint32_t state = 99;
        for (int k = 0; k < 300; ++k) {
            state = state * 1664525u + 1013904223u;
            // Scales a number below 1e9 by 1 / 9e8, so times reach up to about 11 percent past
            // GetTime(n); the -5 reaches just before zero.
            times.push_back(static_cast<long long>(state % 1000000000u) * grid.GetTime(n).GetTimeDiff() / 900000000 -
                            5);
        }
        std::int64_t expected = -1;
        // Sorted so that expected only needs to move forward through the grid.
        std::sort(times.begin(), times.end());
        for (const long long t : times) {
            while (expected + 1 < static_cast<std::int64_t>(n) &&
                   KCBaseMathUtils::CalculateOffset(expected + 1, rate).GetTimeDiff() <= t)
                ++expected;
            // No sample is -1 here, a signed result, where the file's own lookup gives the largest
            // unsigned index.
            ASSERT_EQ(grid.FindLastBefore(KCBaseTimeDiff(t)), t < 0 ? -1 : expected) << rate << " " << t;
        }
    }
}

}  // namespace

namespace {

// Records larger than one read: the signal is read in pieces, the time keeping on its own.
TEST(BiofileEdfTest, LargeRecordsAreReadInPieces)
{
    KCTempDir dir;
    KCEdfFile edf;
    edf.m_strReserved = "EDF+D";
    edf.m_nRecords = 2;
    KCEdfSignal small = Signal("Small", 3, {1, 2, 3, 4, 5, 6});
    KCEdfSignal large = Signal("Large", 300000, {});
    // Runs through all 65536 digital values several times, so both physical limits, -100 and 100,
    // are reached.
    for (int i = 0; i < 600000; ++i)
        large.m_vecDigital.push_back(i % 65536 - 32768);
    edf.m_vecSignals = {small, large, AnnotationSignal()};
    edf.m_vecAnnotations = {TimeKeeping("+0"), TimeKeeping("+5")};
    const std::filesystem::path path = dir.Write("large.edf", BuildEdf(edf));
    const auto physical = [](int digital) { return (digital + 32768) * 200.0 / 65535 - 100.0; };

    const KCBioBiofile file(path.string() + "#Large", Bio::eFileModeRead);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
    ASSERT_EQ(file.GetNrOfSamples(), 600000);
    for (std::uint64_t i = 0; i < 600000; i += 997)
        ASSERT_NEAR(file.GetSample(i).m_dValue, physical(large.m_vecDigital[i]), 1e-9) << i;
    // Sample 300000 opens the second record, at +5 s.
    EXPECT_EQ(file.GetTimeRelative(300000).GetTimeDiff(), 5000000);
    EXPECT_NEAR(file.GetMinValue(), -100.0, 1e-9);
    EXPECT_NEAR(file.GetMaxValue(), 100.0, 1e-9);

    const KCBioBiofile first(path, Bio::eFileModeRead);
    ASSERT_TRUE(first.IsValid()) << first.GetErrorText();
    // The small signal's second record lies behind the large signal's 600000 bytes; sample 3 opens
    // it, also at 5 s.
    EXPECT_NEAR(first.GetSample(5).m_dValue, physical(6), 1e-9);
    EXPECT_EQ(first.GetTimeRelative(3).GetTimeDiff(), 5000000);
}

// Values read a run at a time are the samples' one by one: across blocks, an invalid CSV cell as
// NaN, and no further than the file.
TEST(BiofileEdfTest, RunsOfValuesAreTheSamplesOneByOne)
{
    KCTempDir dir;
    KCEdfFile edf;
    edf.m_nRecords = 7;
    KCEdfSignal s;
    s.m_nSamplesPerRecord = 300;  // runs cross the 512-sample blocks anywhere
    // Spreads the values over -30000 to 30000 with neighbours far apart, so a shifted read would
    // show.
    for (int i = 0; i < 2100; ++i)
        s.m_vecDigital.push_back((i * 7919) % 60001 - 30000);
    edf.m_vecSignals = {s};
    // The CSV has five rows; an empty cell and a 'NaN' make samples 1 and 3 invalid.
    const KCBioBiofile signals[] = {
        KCBioBiofile(dir.Write("runs.edf", BuildEdf(edf)), Bio::eFileModeRead),
        KCBioBiofile(dir.Write("runs.csv", "time,v\n0,1\n0.5,\n1,3\n1.5,NaN\n2,5\n"), Bio::eFileModeRead)};
    for (const KCBioBiofile& signal : signals) {
        ASSERT_TRUE(signal.IsValid()) << signal.GetErrorText();
        const auto n = static_cast<std::uint64_t>(signal.GetNrOfSamples());
        // The ranges take the whole file, a short run, a block boundary, several blocks, the end
        // and a start past the end. For the CSV with n = 5, starts 511 and 300 lie past the end as
        // well and must read 0.
        for (const auto& [first, count] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                 {0, n}, {1, 3}, {511, 2}, {300, 1500}, {n - 1, 10}, {n, 5}}) {
            // -7 marks cells not written, so the last loop can tell that the buffer past the
            // returned count was left alone.
            std::vector<double> values(count, -7.0);
            const std::uint64_t read = signal.GetSampleValues(first, count, values.data());
            // first >= n is tested first, because n - first would wrap.
            ASSERT_EQ(read, first >= n ? 0 : std::min(count, n - first)) << first;
            for (std::uint64_t i = 0; i < read; ++i) {
                const KCBiofileSample sample = signal.GetSample(first + i);
                if (sample.m_bValid)
                    ASSERT_EQ(values[i], sample.m_dValue) << first + i;
                else
                    ASSERT_TRUE(std::isnan(values[i])) << first + i;
            }
            for (std::uint64_t i = read; i < count; ++i)
                ASSERT_EQ(values[i], -7.0);  // nothing written past the file
        }
    }
}

}  // namespace
