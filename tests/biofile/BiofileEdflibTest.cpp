// Our reader against EDFlib's reader on EDF+ and BDF+ files that EDFlib writes.

#include "BiofileFixtures.h"

#include <strm/biofile/KCBioAnnotationFile.h>
#include <strm/biofile/KCBioBiofile.h>

#include <edflib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using BiofileTest::KCTempDir;

// Writes small recordings with EDFlib, then reads them back through EDFlib and through
// KCBioBiofile or KCBioAnnotationFile, with EDFlib's reading as the reference. The signal plan
// fixes labels, units, rates and physical limits, and one writer function turns it into an EDF+ or
// BDF+ file in a temporary folder that each test owns. One test compares samples, times, texts and
// start for both formats, and another checks range minima and maxima against a plain scan of the
// samples. The annotation test writes its own single-signal files. A file has to be closed by the
// writer before a reader opens it.
struct KCSignalPlan {
    const char* m_szLabel;
    const char* m_szUnit;
    int m_nRate;
    // May lie above the maximum, which inverts the signal: the lowest digital value then stands
    // for the largest physical one. Code that needs an ordered pair has to sort the two first.
    double m_dPhysMin;
    double m_dPhysMax;
};

// The rates differ so that the signals take unequal shares of a data record. Over 37 seconds they
// give 9472, 925 and 37 samples.
constexpr KCSignalPlan kSignals[] = {
    {"EEG Fpz-Cz", "uV", 256, -500.0, 500.0},
    {"Resp", "mV", 25, 12.5, -12.5},  // negative gain
    {"Temp", "degC", 1, 30.0, 42.0},
};
constexpr int kSeconds = 37;

// EDFlib's texts keep the header's padding.
std::wstring Wide(const char* text)
{
    std::string s(text);
    // For a text of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole text
    // is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    // Widens byte by byte, which is right for the ASCII labels and units of the plan but would not
    // decode UTF-8.
    return std::wstring(s.begin(), s.end());
}

// Writes a recording with EDFlib; `bdf` selects BDF+ (24-bit) instead of EDF+.
std::filesystem::path WriteWithEdflib(const KCTempDir& dir, bool bdf)
{
    const std::filesystem::path path = dir.GetPath() / (bdf ? "rec.bdf" : "rec.edf");
    const int n = static_cast<int>(std::size(kSignals));
    const int handle = edfopen_file_writeonly(path.c_str(), bdf ? EDFLIB_FILETYPE_BDFPLUS : EDFLIB_FILETYPE_EDFPLUS, n);
    // EXPECT and not ASSERT throughout this function, because gtest's ASSERT macros can't be used
    // in a function that returns a value.
    EXPECT_GE(handle, 0);
    // The largest 24-bit or 16-bit signed value. The digital minimum below is -digMax - 1, so the
    // full range is used, for example -32768 to 32767.
    const int digMax = bdf ? 8388607 : 32767;
    for (int s = 0; s < n; ++s) {
        EXPECT_EQ(edf_set_samplefrequency(handle, s, kSignals[s].m_nRate), 0);
        EXPECT_EQ(edf_set_physical_minimum(handle, s, kSignals[s].m_dPhysMin), 0);
        EXPECT_EQ(edf_set_physical_maximum(handle, s, kSignals[s].m_dPhysMax), 0);
        EXPECT_EQ(edf_set_digital_minimum(handle, s, -digMax - 1), 0);
        EXPECT_EQ(edf_set_digital_maximum(handle, s, digMax), 0);
        EXPECT_EQ(edf_set_label(handle, s, kSignals[s].m_szLabel), 0);
        EXPECT_EQ(edf_set_physical_dimension(handle, s, kSignals[s].m_szUnit), 0);
    }
    EXPECT_EQ(edf_set_startdatetime(handle, 2021, 3, 14, 10, 20, 30), 0);
    EXPECT_EQ(edf_set_subsecond_starttime(handle, 2500000), 0);  // 0.25 s
    std::mt19937 random(7);
    // EDFlib's data record lasts one second by default, so each pass writes one record. The
    // library expects one call per signal, in signal order, with as many samples as the signal's
    // rate; swapping the two loops would mix up the signals.
    for (int second = 0; second < kSeconds; ++second) {
        for (int s = 0; s < n; ++s) {
            std::vector<double> values(static_cast<size_t>(kSignals[s].m_nRate));
            // uniform_real_distribution needs its lower bound first, and "Resp" has its limits
            // reversed: 12.5 and -12.5 become -12.5 and 12.5.
            const double lo = std::min(kSignals[s].m_dPhysMin, kSignals[s].m_dPhysMax);
            const double hi = std::max(kSignals[s].m_dPhysMin, kSignals[s].m_dPhysMax);
            std::uniform_real_distribution<double> value(lo, hi);
            for (double& v : values)
                v = value(random);
            // EDFlib rounds the values to digital steps here, so the test compares with what
            // EDFlib reads back and not with these random numbers.
            EXPECT_EQ(edfwrite_physical_samples(handle, values.data()), 0);
        }
    }
    // The onset counts units of 100 µs, so 50000 is 5 s; -1 means no duration.
    EXPECT_EQ(edfwrite_annotation_utf8(handle, 50000, -1, "Lights off"), 0);
    EXPECT_EQ(edfclose_file(handle), 0);
    return path;
}

// The parameter is true for BDF+ and false for EDF+.
class BiofileEdflibTest : public ::testing::TestWithParam<bool> {};

TEST_P(BiofileEdflibTest, ValuesTimesTextsAndStartMatchEdflib)
{
    KCTempDir dir;
    const std::filesystem::path path = WriteWithEdflib(dir, GetParam());
    edf_hdr_struct hdr{};
    ASSERT_EQ(edfopen_file_readonly(path.c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS), 0);
    // EDFlib leaves annotation signals out of this count, so it must equal the plan's size. The
    // loop below relies on that when it indexes kSignals.
    ASSERT_EQ(hdr.edfsignals, static_cast<int>(std::size(kSignals)));

    for (int s = 0; s < hdr.edfsignals; ++s) {
        SCOPED_TRACE(kSignals[s].m_szLabel);
        const edf_param_struct& param = hdr.signalparam[s];
        std::vector<double> expected(static_cast<size_t>(param.smp_in_file));
        ASSERT_EQ(edfseek(hdr.handle, s, 0, EDFSEEK_SET), 0);
        ASSERT_EQ(edfread_physical_samples(hdr.handle, s, static_cast<int>(expected.size()), expected.data()),
                  static_cast<int>(expected.size()));

        // By number and by label: the same signal.
        const KCBioBiofile byNumber(path.string() + "#" + std::to_string(s + 1), Bio::eFileModeRead);
        // The label may contain a space, as in "#EEG Fpz-Cz". The number form above counts from 1,
        // while EDFlib's signal index counts from 0.
        const KCBioBiofile byLabel(path.string() + "#" + kSignals[s].m_szLabel, Bio::eFileModeRead);
        for (const KCBioBiofile* file : {&byNumber, &byLabel}) {
            ASSERT_TRUE(file->IsValid()) << file->GetErrorText();
            // The name comes back without the "#" part that chose the signal.
            EXPECT_EQ(file->GetBinFilename(), path);
            EXPECT_EQ(file->GetField(KCBioBiofile::ePredefinedFieldLabel), Wide(param.label));
            EXPECT_EQ(file->GetField(KCBioBiofile::ePredefinedFieldUnit), Wide(param.physdimension));
            EXPECT_EQ(file->GetField(KCBioBiofile::ePredefinedFieldFormat), GetParam() ? L"BDF+C" : L"EDF+C");
            ASSERT_EQ(file->GetNrOfSamples(), param.smp_in_file);
            // The record duration is in units of 100 ns, and EDFLIB_TIME_DIMENSION is the number
            // of those in a second. 256 samples in a record of 10000000 units give 256 Hz.
            const double rate = static_cast<double>(param.smp_in_datarecord) * EDFLIB_TIME_DIMENSION /
                                static_cast<double>(hdr.datarecord_duration);
            EXPECT_DOUBLE_EQ(file->GetSampleRate(), rate);
            EXPECT_FALSE(file->IsNonEquidistant());
        }
        const KCBioBiofile& file = byNumber;
        for (size_t i = 0; i < expected.size(); ++i) {
            const KCBiofileSample sample = file.GetSample(i);
            ASSERT_TRUE(sample.m_bValid);
            // The tolerance is relative above 1 and absolute below. At 500 uV it is 5e-7, far less
            // than one 24-bit step of about 6e-5, so a value off by a single step fails.
            ASSERT_NEAR(sample.m_dValue, expected[i], 1e-9 * std::max(1.0, std::fabs(expected[i]))) << i;
            // Times are whole microseconds, each rounded from the index and not summed up, so no
            // error builds up. At 256 Hz sample 1 is at 3906 (from 3906.25) and sample 2 at 7813
            // (from 7812.5).
            ASSERT_EQ(sample.m_tdTime.GetTimeDiff(), std::llround(static_cast<double>(i) * 1e6 / file.GetSampleRate()));
            ASSERT_EQ(file.GetTimeRelative(i), sample.m_tdTime);
            // The search includes a sample lying exactly at the given time, even where that time
            // was rounded.
            ASSERT_EQ(file.FindLastSampleBefore(sample.m_tdTime), i);
        }
        const auto [lo, hi] = std::minmax_element(expected.begin(), expected.end());
        EXPECT_NEAR(file.GetMinValue(), *lo, 1e-9 * std::max(1.0, std::fabs(*lo)));
        EXPECT_NEAR(file.GetMaxValue(), *hi, 1e-9 * std::max(1.0, std::fabs(*hi)));

        // Start: the header's whole seconds, and the sub-second start as the offset.
        EXPECT_EQ(file.GetStartDateTime(),
                  KCBaseTime::FromCivil(hdr.startdate_year, hdr.startdate_month, hdr.startdate_day, hdr.starttime_hour,
                                        hdr.starttime_minute, hdr.starttime_second));
        // From units of 100 ns to microseconds: 2500000 becomes 250000.
        EXPECT_EQ(file.GetOffset().GetTimeDiff(), hdr.starttime_subsecond / 10);
    }
    edfclose_file(hdr.handle);
}

// The instantiated suite is named "EdfAndBdf/BiofileEdflibTest", which keeps it apart from the
// plain TESTs that use the same suite name.
INSTANTIATE_TEST_SUITE_P(EdfAndBdf, BiofileEdflibTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BdfPlus" : "EdfPlus"; });

TEST(BiofileEdflibTest, RangeStatisticIsExactOverRandomRanges)
{
    KCTempDir dir;
    const std::filesystem::path path = WriteWithEdflib(dir, false);
    const KCBioBiofile file(path, Bio::eFileModeRead);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
    const auto n = file.GetNrOfSamples();
    std::vector<double> values(static_cast<size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        values[static_cast<size_t>(i)] = file.GetSample(static_cast<std::uint64_t>(i)).m_dValue;
    std::mt19937 random(3);
    // Reaches past both ends, so that ranges partly or wholly outside the signal occur too.
    std::uniform_int_distribution<std::int64_t> index(-5, n + 5);
    for (int k = 0; k < 2000; ++k) {
        std::int64_t first = index(random);
        // Every fourth range is short, 1 to 197 samples long. The others draw both ends
        // independently and may be empty or reversed.
        std::int64_t last = k % 4 == 0 ? first + 1 + k % 200 : index(random);
        double min = 7.0, max = 7.0;
        const bool ok = file.GetSampleRangeStatistic(first, last, &min, &max);
        // The call above got the raw bounds; clamping them here gives the range it should have
        // answered for. From -3 to 2 leaves samples 0 and 1, and nothing left means the call must
        // return false.
        first = std::max<std::int64_t>(first, 0);
        last = std::min(last, n);
        ASSERT_EQ(ok, first < last) << first << " " << last;
        if (!ok) {
            // A range without samples must leave the caller's variable as it was.
            EXPECT_EQ(min, 7.0);
            continue;
        }
        const auto [lo, hi] = std::minmax_element(values.begin() + first, values.begin() + last);
        // Exact equality holds because both sides come from our reader's own values, with no
        // second conversion in between.
        ASSERT_EQ(min, *lo) << first << " " << last;
        ASSERT_EQ(max, *hi) << first << " " << last;
    }
}

// Annotations written by EDFlib's writer into EDF+ and BDF+ files, against EDFlib's own reading of
// them: onsets and durations to the microsecond, UTF-8 texts, onset order with ties in file order.
TEST(BiofileEdflibTest, AnnotationsMatchEdflib)
{
    KCTempDir dir;
    struct KCNote {
        long long m_onset;     // 100 µs
        long long m_duration;  // 100 µs, −1 for none
        const char* m_szText;
    } const notes[] = {
        {93000, -1, "Lights on"},
        {15000, 20000, "Sleep stage W"},
        {30001, -1, "Arousal \xC3\xA4\xE2\x82\xAC \xF0\x9F\x98\x80"},
        {30001, 5, "second at the same onset"},
        {0, -1, "Recording starts"},
    };
    for (const bool bdf : {false, true}) {
        SCOPED_TRACE(bdf ? "BDF+" : "EDF+");
        const std::filesystem::path path = dir.GetPath() / (bdf ? "notes.bdf" : "notes.edf");
        const int handle =
            edfopen_file_writeonly(path.c_str(), bdf ? EDFLIB_FILETYPE_BDFPLUS : EDFLIB_FILETYPE_EDFPLUS, 1);
        ASSERT_GE(handle, 0);
        const int digMax = bdf ? 8388607 : 32767;
        ASSERT_EQ(edf_set_samplefrequency(handle, 0, 10), 0);
        ASSERT_EQ(edf_set_physical_minimum(handle, 0, -1.0), 0);
        ASSERT_EQ(edf_set_physical_maximum(handle, 0, 1.0), 0);
        ASSERT_EQ(edf_set_digital_minimum(handle, 0, -digMax - 1), 0);
        ASSERT_EQ(edf_set_digital_maximum(handle, 0, digMax), 0);
        ASSERT_EQ(edf_set_label(handle, 0, "EEG"), 0);
        ASSERT_EQ(edf_set_startdatetime(handle, 2022, 5, 6, 7, 8, 9), 0);
        std::vector<double> values(10, 0.25);
        // Twelve seconds of signal, so the latest note, at 9.3 s, falls inside the recording.
        for (int second = 0; second < 12; ++second)
            ASSERT_EQ(edfwrite_physical_samples(handle, values.data()), 0);
        for (const KCNote& note : notes)
            ASSERT_EQ(edfwrite_annotation_utf8(handle, note.m_onset, note.m_duration, note.m_szText), 0);
        ASSERT_EQ(edfclose_file(handle), 0);

        edf_hdr_struct hdr{};
        ASSERT_EQ(edfopen_file_readonly(path.c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS), 0);
        std::vector<KCBioAnnotation> expected;
        for (long long k = 0; k < hdr.annotations_in_file; ++k) {
            edf_annotation_struct note{};
            ASSERT_EQ(edf_get_annotation(hdr.handle, static_cast<int>(k), &note), 0);
            KCBioAnnotation a;
            a.m_tdOnset = KCBaseTimeDiff(note.onset / 10);
            // EDFlib hands the duration over as text too, and an empty text marks a note without
            // one.
            a.m_bHasDuration = note.duration[0] != 0;
            a.m_tdDuration = KCBaseTimeDiff(a.m_bHasDuration ? note.duration_l / 10 : 0);
            a.m_strText = note.annotation;
            expected.push_back(a);
        }
        edfclose_file(hdr.handle);
        // EDFlib's order is the file's, not that of the onsets. The sort must be stable, or the
        // two notes at 30001 could change places.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const KCBioAnnotation& a, const KCBioAnnotation& b) { return a.m_tdOnset < b.m_tdOnset; });
        ASSERT_EQ(expected.size(), std::size(notes));

        const KCBioAnnotationFile file(path);
        ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
        EXPECT_EQ(file.GetWarningText(), "");
        EXPECT_EQ(file.GetStartDateTime(), KCBaseTime::FromCivil(2022, 5, 6, 7, 8, 9));
        const KCBioBiofile signal(path, Bio::eFileModeRead);
        const std::vector<KCBioAnnotation> read = file.GetAnnotations();
        // The annotation reader and the signal reader must give the same list for the same file.
        for (const std::vector<KCBioAnnotation>* got : {&read, &signal.GetAnnotations()}) {
            ASSERT_EQ(got->size(), expected.size());
            for (size_t k = 0; k < expected.size(); ++k) {
                SCOPED_TRACE(expected[k].m_strText);
                EXPECT_EQ((*got)[k].m_tdOnset, expected[k].m_tdOnset);
                EXPECT_EQ((*got)[k].m_bHasDuration, expected[k].m_bHasDuration);
                if (expected[k].m_bHasDuration) {
                    EXPECT_EQ((*got)[k].m_tdDuration, expected[k].m_tdDuration);
                }
                EXPECT_EQ((*got)[k].m_strText, expected[k].m_strText);
            }
        }
        // A fixed value that doesn't depend on EDFlib's reading: the onset 15000 is 1.5 s, and it
        // comes second after the note at 0.
        EXPECT_EQ(file.GetAnnotations()[1].m_tdOnset.GetTimeDiff(), 1500000);
        EXPECT_EQ(file.GetAnnotations()[2].m_strText, notes[2].m_szText);  // ties in file order
    }
}

}  // namespace
