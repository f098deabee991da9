// Annotations of EDF+D files built byte by byte and of event tables, through the public classes.

#include "BiofileFixtures.h"

#include <strm/biofile/KCBioAnnotationFile.h>
#include <strm/biofile/KCBioBiofile.h>

#include <gtest/gtest.h>

namespace {

using namespace BiofileTest;

// A discontinuous file with a second annotation signal: several texts in one list, a duration, a
// list that is malformed (skipped and counted, the file still read) and the time keeping left out.
TEST(BiofileAnnotationTest, EveryListOfEveryRecordAndSignal)
{
    KCTempDir dir;
    KCEdfFile edf;
    edf.m_strReserved = "EDF+D";
    edf.m_nRecords = 3;
    KCEdfSignal eeg;
    eeg.m_nSamplesPerRecord = 2;
    eeg.m_vecDigital = {1, 2, 3, 4, 5, 6};
    KCEdfSignal second = AnnotationSignal(24);
    edf.m_vecSignals = {AnnotationSignal(32), eeg, second};
    const std::string nul(1, '\0');
    edf.m_vecAnnotations = {
        TimeKeeping("+0") +
            "+0.5\x15"
            "1.25\x14"
            "Apnoea\x14"
            "Desaturation\x14" +
            nul,
        TimeKeeping("+10") + "+10.000001\x14\xC3\xA9veil\x14" + nul,
        TimeKeeping("+20") + "20.5\x14no sign\x14" + nul,
    };
    // BuildEdf fills both annotation signals from the same lists: the second one repeats each text,
    // and its first list, the time keeping of the first signal, is an empty text that is left out.
    const std::filesystem::path path = dir.Write("gap.edf", BuildEdf(edf));
    const KCBioAnnotationFile file(path);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
    const KCBioBiofile signal(path, Bio::eFileModeRead);
    ASSERT_TRUE(signal.IsValid()) << signal.GetErrorText();
    EXPECT_EQ(signal.GetAnnotations().size(), file.GetAnnotations().size());
    std::vector<std::string> texts;
    for (const KCBioAnnotation& a : file.GetAnnotations())
        texts.push_back(a.m_strText + "@" + std::to_string(a.m_tdOnset.GetTimeDiff()) +
                        (a.m_bHasDuration ? "+" + std::to_string(a.m_tdDuration.GetTimeDiff()) : ""));
    // "20.5" without its sign is malformed in both signals.
    const std::vector<std::string> expected = {"Apnoea@500000+1250000", "Desaturation@500000+1250000",
                                               "Apnoea@500000+1250000", "Desaturation@500000+1250000",
                                               "\xC3\xA9veil@10000001", "\xC3\xA9veil@10000001"};
    EXPECT_EQ(texts, expected);
    EXPECT_NE(file.GetWarningText().find("malformed annotations skipped"), std::string::npos) << file.GetWarningText();
    EXPECT_EQ(signal.GetWarningText(), file.GetWarningText());
}

TEST(BiofileAnnotationTest, EventTablesAndFilesWithoutAnnotations)
{
    KCTempDir dir;
    const KCBioAnnotationFile events(dir.Write("events.tsv", "onset\tduration\ttrial_type\n2.5\t1\tgo\n1.0\t\tstop\n"));
    ASSERT_TRUE(events.IsValid()) << events.GetErrorText();
    ASSERT_EQ(events.GetAnnotations().size(), 2u);
    EXPECT_EQ(events.GetAnnotations()[0].m_strText, "stop");  // onset order
    EXPECT_EQ(events.GetAnnotations()[1].m_tdDuration.GetTimeDiff(), 1000000);

    KCEdfFile plain;
    plain.m_vecSignals = {KCEdfSignal()};
    const KCBioAnnotationFile none(dir.Write("plain.edf", BuildEdf(plain)));
    EXPECT_TRUE(none.IsValid()) << none.GetErrorText();
    EXPECT_TRUE(none.GetAnnotations().empty());

    const std::filesystem::path csv = dir.Write("signal.csv", "t,v\n0,1\n");
    const KCBioAnnotationFile signal(csv);
    EXPECT_EQ(signal.GetErrorText(),
              csv.string() + ": neither an EDF+ or BDF+ file nor an event table with an 'onset' column");
}

}  // namespace
