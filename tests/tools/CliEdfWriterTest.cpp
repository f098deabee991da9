// The demo's EDF+ writer checked by an independent reader (EDFlib) and by the library's own.

#include "CliTestSupport.h"

#include "EdfWriter.h"

#include <strm/strm.h>

#include <edflib.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace CliTest;

// Writes a five-record EDF+ file with two signals and three annotations, then reads it back twice.
// EDFlib checks the header, the ECG samples and the annotations; the library's own reader checks
// the clipped belt signal and its times. The writer lives in an inner scope and is finished there,
// so both readers open a complete file.
TEST(CliEdfWriterTest, IndependentReadersSeeTheSignalsAndTimesWritten)
{
    KCTempFolder folder;
    const auto file = folder.GetPath() / "w.edf";
    const std::vector<Cli::EdfSignal> signals = {{"ECG", "electrodes", "uV", -3000, 3000, 256},
                                                 {"Resp", "belt", "mV", -1000, 1000, 32}};
    const int records = 5;
    {
        // The 2 is the record length in seconds, so 256 and 32 samples a record mean 128 Hz and 16
        // Hz.
        Cli::EdfWriter writer(file, KCBaseTime::FromIso8601("2031-12-31T23:59:58Z"), 2, records, signals, "X X X X",
                              "X X X");
        for (int r = 0; r < records; ++r) {
            std::vector<std::vector<double>> values(2);
            // The phase runs on across records, so sample k of the file is 1000 * sin(0.01 * k),
            // which the check below recomputes without knowing about records.
            for (int i = 0; i < 256; ++i)
                values[0].push_back(1000 * std::sin(0.01 * (r * 256 + i)));
            for (int i = 0; i < 32; ++i)
                values[1].push_back(r * 100 + i - 5000);  // below the range: clipped to its minimum
            // Annotations in two records: a span, and an instant beside one in the same record.
            std::vector<Cli::EdfAnnotation> marks;
            // Onsets count from the start of the file, not of the record: record 1 covers 2 s to 4
            // s.
            if (r == 1)
                marks = {{2.5, 1.25, "Arousal"}};
            if (r == 3)
                marks = {{6, std::nullopt, "Lights on"}, {7.000001, std::nullopt, "\xC3\x84rger"}};
            writer.WriteRecord(values, marks);
        }
        writer.Finish();
    }

    edf_hdr_struct header{};
    ASSERT_EQ(edfopen_file_readonly(file.c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS), 0) << header.filetype;
    EXPECT_EQ(header.filetype, EDFLIB_FILETYPE_EDFPLUS);
    EXPECT_EQ(header.edfsignals, 2);
    EXPECT_EQ(header.datarecords_in_file, records);
    EXPECT_EQ(header.datarecord_duration, 2 * 10000000LL);
    EXPECT_EQ(header.startdate_year, 2031);
    EXPECT_EQ(header.starttime_hour, 23);
    EXPECT_EQ(header.starttime_second, 58);
    EXPECT_STREQ(header.signalparam[0].label, "ECG             ");
    EXPECT_STREQ(header.signalparam[1].physdimension, "mV      ");
    EXPECT_EQ(header.signalparam[0].smp_in_file, 256 * records);
    std::vector<double> ecg(256 * records);
    ASSERT_EQ(edfread_physical_samples(header.handle, 0, 256 * records, ecg.data()), 256 * records);
    // A stride of 97 lands on different places within the records. The tolerance, about 0.09 uV,
    // is one digital step of a 16-bit range from -3000 to 3000.
    for (size_t i = 0; i < ecg.size(); i += 97)
        EXPECT_NEAR(ecg[i], 1000 * std::sin(0.01 * static_cast<double>(i)), 6000.0 / 65535) << i;
    ASSERT_EQ(header.annotations_in_file, 3);
    const struct {
        long long m_llOnset;     // 100 ns
        long long m_llDuration;  // 100 ns, −10,000,000 for none
        const char* m_szText;
    } expected[] = {
        {25000000, 12500000, "Arousal"}, {60000000, -10000000, "Lights on"}, {70000010, -10000000, "\xC3\x84rger"}};
    // EDFlib counts in 100 ns units, so 7.000001 s must come back as 70000010: the microsecond
    // survives.
    for (int n = 0; n < 3; ++n) {
        edf_annotation_struct annotation{};
        ASSERT_EQ(edf_get_annotation(header.handle, n, &annotation), 0);
        EXPECT_EQ(annotation.onset, expected[n].m_llOnset) << n;
        EXPECT_EQ(annotation.duration_l, expected[n].m_llDuration) << n;
        EXPECT_STREQ(annotation.annotation, expected[n].m_szText) << n;
    }
    edfclose_file(header.handle);

    const KCBioBiofile reader(file.string() + "#Resp", Bio::EFileMode(1));
    ASSERT_TRUE(reader.IsValid()) << reader.GetErrorText();
    EXPECT_EQ(reader.GetNrOfSamples(), 32 * records);
    EXPECT_EQ(reader.GetSampleRate(), 16.0);
    EXPECT_EQ(reader.GetStartDateTime(), KCBaseTime::FromIso8601("2031-12-31T23:59:58Z"));
    EXPECT_NEAR(reader.GetMinValue(), -1000, 1e-9);
    // Sample 32 opens the second record: 32 / 16 Hz = 2 s, in microseconds.
    EXPECT_EQ(reader.GetTimeRelative(32).GetTimeDiff(), 2000000);
}
