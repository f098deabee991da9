// Annotations through the tool: EDF+ and BDF+ files written by an independent writer (EDFlib) and
// read back by it, EDF+D lists built byte by byte, event tables, and their use in manifests.

#include "CliTestSupport.h"

#include "tests/biofile/BiofileFixtures.h"

#include "Text.h"

#include <edflib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace CliTest;
using namespace std::string_literals;

namespace {

// An annotation to be written, in plain seconds from the start of the recording. WriteWithEdflib
// scales both times to EDFlib's units and hands the text on as it is, so the text must already be
// UTF-8.
struct KCEvent {
    double m_dOnset;
    double m_dDuration;  // negative: none
    const char* m_szText;
};

// An EDF+ or BDF+ file of 10 s of one 10 Hz signal with these annotations, by EDFlib.
void WriteWithEdflib(const std::filesystem::path& file, int fileType, const std::vector<KCEvent>& events)
{
    // The last argument counts the ordinary signals; EDFlib adds the channel for annotations
    // itself. A failing ASSERT leaves this function but not the test that called it, so the caller
    // carries on with an incomplete file.
    const int handle = edfopen_file_writeonly(file.c_str(), fileType, 1);
    ASSERT_GE(handle, 0);
    const bool bdf = fileType == EDFLIB_FILETYPE_BDFPLUS;
    // The header fields have to be set before the first samples are written, because EDFlib writes
    // the header at that point. With its default record length of one second, 10 samples per
    // record give 10 Hz.
    ASSERT_EQ(edf_set_samplefrequency(handle, 0, 10), 0);
    ASSERT_EQ(edf_set_physical_maximum(handle, 0, 100), 0);
    ASSERT_EQ(edf_set_physical_minimum(handle, 0, -100), 0);
    // The digital range spans the file's whole integer type, 24 bits in BDF+ and 16 bits in EDF+,
    // while the physical range is the same for both.
    ASSERT_EQ(edf_set_digital_maximum(handle, 0, bdf ? 8388607 : 32767), 0);
    ASSERT_EQ(edf_set_digital_minimum(handle, 0, bdf ? -8388608 : -32768), 0);
    ASSERT_EQ(edf_set_label(handle, 0, "EEG Fz"), 0);
    ASSERT_EQ(edf_set_physical_dimension(handle, 0, "uV"), 0);
    // Expected clock times and manifest offsets in the tests below are derived from this start,
    // 23:10:05.
    ASSERT_EQ(edf_set_startdatetime(handle, 2024, 5, 2, 23, 10, 5), 0);
    std::vector<double> samples(10);
    // A write takes one record, which is one second of signal. Ten rounds give samples 0 to 99 at
    // 0.0 to 9.9 s, and the sine runs on across record borders: r = 2, i = 3 is sample 23.
    for (int r = 0; r < 10; ++r) {
        for (int i = 0; i < 10; ++i)
            samples[static_cast<size_t>(i)] = 50 * std::sin(0.3 * (r * 10 + i));
        ASSERT_EQ(edfwrite_physical_samples(handle, samples.data()), 0);
    }
    // EDFlib takes onset and duration here in units of 100 microseconds, hence 1e4: 2.25 s becomes
    // 22500. Rounding is needed because a product such as 1.0001 * 1e4 need not come out as
    // exactly 10001. A duration of -1 tells EDFlib that there is none, whereas 0 is a real
    // duration.
    for (const KCEvent& event : events)
        ASSERT_EQ(edfwrite_annotation_utf8(handle, std::llround(event.m_dOnset * 1e4),
                                           event.m_dDuration < 0 ? -1 : std::llround(event.m_dDuration * 1e4),
                                           event.m_szText),
                  0);
    // Closing is part of writing: EDFlib completes the file here, annotations included, so it can
    // be read only afterwards.
    ASSERT_EQ(edfclose_file(handle), 0);
}

// What EDFlib reads back (in file order), as `strm annotations --csv` writes it (in onset order).
std::string EdflibCsv(const std::filesystem::path& file)
{
    edf_hdr_struct header{};
    // The failure comes back as text because ASSERT macros need a void function. It differs from
    // any CSV listing, so the caller's comparison fails and shows the reason.
    if (edfopen_file_readonly(file.c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS) != 0)
        return "EDFlib cannot read the file";
    std::vector<edf_annotation_struct> annotations(static_cast<size_t>(header.annotations_in_file));
    for (size_t n = 0; n < annotations.size(); ++n)
        edf_get_annotation(header.handle, static_cast<int>(n), &annotations[n]);
    edfclose_file(header.handle);
    // The sort has to be stable: annotations with equal onsets keep their file order, which is
    // also what the tool is expected to do.
    std::stable_sort(annotations.begin(), annotations.end(),
                     [](const edf_annotation_struct& a, const edf_annotation_struct& b) { return a.onset < b.onset; });
    std::string csv = "onset,duration,text\n";
    // EDFlib reads times back in units of 100 ns, so a tenth of the number is microseconds: 0.5 s
    // arrives as 5000000, becomes 500000 and prints as 0.500000.
    const auto seconds = [](long long units) {  // 100 ns
        return Cli::Text::FormatSecondsExact(KCBaseTimeDiff(units / 10));
    };
    for (const edf_annotation_struct& annotation : annotations) {
        std::string text = annotation.annotation;
        // A text holding a comma, a quote or a line break is put in quotes, with inner quotes
        // doubled; other texts stay bare. The listing is compared character by character, so
        // needless quotes would count as a difference.
        if (text.find_first_of(",\"\n") != std::string::npos) {
            std::string quoted = "\"";
            for (const char c : text)
                quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            text = quoted + "\"";
        }
        // A missing duration leaves its cell empty, while a duration of zero prints as 0.000000,
        // so the two stay distinct.
        csv += seconds(annotation.onset) + "," + (annotation.duration_l < 0 ? "" : seconds(annotation.duration_l)) +
               "," + text + "\n";
    }
    return csv;
}

// Googletest builds a new fixture for each test, so each starts with its own folder and file names
// can be reused between tests. Run passes that folder to the tool, which is why the tests can name
// files relatively.
class CliAnnotationsTest : public ::testing::Test {
protected:
    // Points the peak cache into the test's own folder, so that no cached peaks from elsewhere
    // take part in the results.
    void SetUp() override { setenv("STRM_PEAK_CACHE_DIR", (m_Folder.GetPath() / "peaks").c_str(), 1); }
    std::filesystem::path Write(const std::string& name, const std::string& text) const
    {
        WriteFile(m_Folder.GetPath() / name, text);
        return m_Folder.GetPath() / name;
    }
    KCRun Run(const std::vector<std::string>& args) const { return RunTool(args, m_Folder.GetPath()); }

    KCTempFolder m_Folder{"strm-cli-annotations"};
};

// Shared by two tests whose expected rows, counts and wildcard matches are worked out from these
// values; a change here has to be carried through to both.
const std::vector<KCEvent> s_vecEvents = {
    {0.5, 30, "Sleep stage W"},
    {2.25, -1, "Arousal, \"spontaneous\""},
    {2.25, 0, "Snore"},                                  // a tie: file order
    {1.0001, -1, "\xC3\xA9veil \xE2\x86\x92 stage N1"},  // written later, shown in onset order
    {9.5, 0.5, "Lights on"},
};

}  // namespace

TEST_F(CliAnnotationsTest, EdfAndBdfAnnotationsAsTheIndependentReaderSeesThem)
{
    for (const int fileType : {EDFLIB_FILETYPE_EDFPLUS, EDFLIB_FILETYPE_BDFPLUS}) {
        SCOPED_TRACE(fileType);
        const auto file = m_Folder.GetPath() / (fileType == EDFLIB_FILETYPE_EDFPLUS ? "a.edf" : "a.bdf");
        WriteWithEdflib(file, fileType, s_vecEvents);
        const KCRun run = Run({"annotations", file.string(), "--csv"});
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
        EXPECT_EQ(run.m_strOut, EdflibCsv(file));
        // The literal listing backs up the comparison with EDFlib: a mistake shared by the tool
        // and EdflibCsv would pass the first check but not this one.
        EXPECT_EQ(run.m_strOut, "onset,duration,text\n"
                                "0.500000,30.000000,Sleep stage W\n"
                                "1.000100,,\xC3\xA9veil \xE2\x86\x92 stage N1\n"
                                "2.250000,,\"Arousal, \"\"spontaneous\"\"\"\n"
                                "2.250000,0.000000,Snore\n"
                                "9.500000,0.500000,Lights on\n");
    }
    // For people: clock times from the header's start; several files are told apart.
    const KCRun both = Run({"annotations", "a.edf", "a.bdf"});
    ASSERT_EQ(both.m_nExitCode, 0) << both.m_strErr;
    // The first annotation lies 0.5 s after the header's start of 23:10:05.
    EXPECT_NE(both.m_strOut.find("2024-05-02 23:10:05.500"), std::string::npos) << both.m_strOut;
    const KCRun csv = Run({"annotations", "a.edf", "a.bdf", "--csv"});
    EXPECT_EQ(csv.m_strOut.substr(0, csv.m_strOut.find('\n')), "onset,duration,text,file");
    // One header line and five annotations from each of the two files make 11 lines.
    EXPECT_EQ(std::count(csv.m_strOut.begin(), csv.m_strOut.end(), '\n'), 11);
}

TEST_F(CliAnnotationsTest, DiscontinuousListsAndEventTables)
{
    // EDF+D: the second record after a gap, several texts in one list, a negative onset.
    BiofileTest::KCEdfFile edf;
    edf.m_strReserved = "EDF+D";
    edf.m_strRecording = "Startdate 14-MAR-2021 X X X";
    edf.m_nRecords = 2;
    edf.m_vecSignals = {BiofileTest::KCEdfSignal(), BiofileTest::AnnotationSignal(40)};
    // Within a list, \x15 introduces the duration and \x14 ends the onset part and each text; a
    // zero byte closes the list. The s suffix keeps that zero byte in the string. The literals are
    // split because a hex escape would otherwise swallow a following hex digit, such as the B of
    // Before or the 3.
    edf.m_vecAnnotations = {BiofileTest::TimeKeeping("+0") + "-0.5\x14"
                                                             "Before\x14\0"s,
                            BiofileTest::TimeKeeping("+20") + "+20.5\x15"
                                                              "3\x14N2\x14"
                                                              "Spindle\x14\0"s};
    Write("d.edf", BiofileTest::BuildEdf(edf));
    const KCRun discontinuous = Run({"annotations", "d.edf", "--csv"});
    ASSERT_EQ(discontinuous.m_nExitCode, 0) << discontinuous.m_strErr;
    // Onsets count from the start of the file, not of their record: 20.5 stays 20.5 although its
    // record begins at 20 s. The two texts of one list become two rows with the same onset and
    // duration.
    EXPECT_EQ(discontinuous.m_strOut, "onset,duration,text\n-0.500000,,Before\n20.500000,3.000000,N2\n"
                                      "20.500000,3.000000,Spindle\n");

    Write("events.tsv", "onset\tduration\ttrial_type\n4\t1.5\tgo\n1\tn/a\tstop\n");
    Write("events.csv", "# start: 2021-03-14T10:20:35Z\nonset,label\n2,cue\n");
    const KCRun tables = Run({"annotations", "events.tsv", "events.csv", "--csv"});
    ASSERT_EQ(tables.m_nExitCode, 0) << tables.m_strErr;
    // Rows are sorted by onset within a file, but files keep the order of the command line, so the
    // cue at 2 s follows the go at 4 s. The n/a and the absent duration column both give an empty
    // cell.
    EXPECT_EQ(tables.m_strOut, "onset,duration,text,file\n1.000000,,stop,events.tsv\n4.000000,1.500000,go,events.tsv\n"
                               "2.000000,,cue,events.csv\n");

    // An event table alone is a recording too: its annotations make the picture's time range.
    const KCRun alone = Run({"render", "events.csv", "-o", "e.svg"});
    ASSERT_EQ(alone.m_nExitCode, 0) << alone.m_strErr;
    EXPECT_NE(ReadFile(m_Folder.GetPath() / "e.svg").find(">cue<"), std::string::npos);

    // A folder stands for its EDF and event files; what is no annotation file is a mistake.
    const KCRun folder = Run({"annotations", m_Folder.GetPath().string(), "--csv"});
    ASSERT_EQ(folder.m_nExitCode, 0) << folder.m_strErr;
    // The sum is the header, three rows from d.edf, one from events.csv and two from events.tsv.
    // The picture e.svg, which lies in the same folder, adds neither a row nor an error.
    EXPECT_EQ(std::count(folder.m_strOut.begin(), folder.m_strOut.end(), '\n'), 1 + 3 + 1 + 2);
    Write("signal.csv", "time,v\n0,1\n");
    const KCRun signal = Run({"annotations", "signal.csv"});
    EXPECT_EQ(signal.m_nExitCode, 2);
    EXPECT_NE(signal.m_strErr.find("signal.csv: neither an EDF+"), std::string::npos) << signal.m_strErr;
    EXPECT_EQ(std::count(signal.m_strErr.begin(), signal.m_strErr.end(), '\n'), 1);
}

TEST_F(CliAnnotationsTest, ManifestsShowAndUseAnnotations)
{
    WriteWithEdflib(m_Folder.GetPath() / "psg.edf", EDFLIB_FILETYPE_EDFPLUS, s_vecEvents);
    // Onsets of an event table without a start count from the reference; one with a start from it.
    Write("apnoea.tsv", "onset\tduration\tvalue\n3\t2\tObstructive apnoea\n6\t1\tHypopnoea\n");
    const std::string streams = "\"streams\": [{\"kind\": \"phys\", \"file\": \"psg.edf\", \"time_bins\": "
                                "[{\"annotations\": \"Sleep stage *\"}]}]";
    Write("m.json",
          "{\"reference\": \"2024-05-02T23:10:00Z\", " + streams +
              ", \"annotations\": [\"psg.edf\", {\"file\": \"apnoea.tsv\", \"start\": \"2024-05-02T23:10:05Z\"}],"
              " \"selections\": [{\"annotations\": \"*apnoea\"}, {\"start\": 1, \"end\": 2}]}");
    // The reference lies 5 s before the signal's start, so the times of psg.edf move by 5 s: the
    // sleep stage from 0.5 to 30.5 s shows up at 5.5 to 35.5 s.
    const KCRun info = Run({"info", "m.json", "--csv"});
    ASSERT_EQ(info.m_nExitCode, 0) << info.m_strErr;
    const auto rows = ParseCsv(info.m_strOut);
    std::vector<std::string> spans;
    for (const auto& row : rows)
        if (row.at("kind") != "phys" && row.at("kind") != "")
            spans.push_back(row.at("stream") + " " + row.at("kind") + " " + row.at("channels") + " " +
                            row.at("start s") + " " + row.at("end s"));
    // Selections are numbered by start time, not by their order in the manifest. The pattern
    // *apnoea leaves out Hypopnoea, which does not end in those letters. The annotations of
    // psg.edf end at 35.5 s, the latest end of them all, yet the recording still ends with its
    // last sample at 14.9 s.
    EXPECT_EQ(spans, (std::vector<std::string>{
                         "(recording) span  5.000000 14.900000",  // the signal's ten seconds from 23:10:05
                         "(selection 1) selection  1.000000 2.000000",
                         "(selection 2) selection  8.000000 10.000000",  // the apnoea, 3 s after the table's start
                         "EEG Fz time bin  5.500000 35.500000",
                         "psg.edf annotations 5 5.500000 35.500000",
                         "apnoea.tsv annotations 2 8.000000 12.000000",
                     }));

    // The wider pattern matches two texts, the sleep stage and the instant at 1.0001 s. Samples 5
    // to 99 lie in the first interval, which gives 95.
    const KCRun per = Run({"stats", "m.json", "--per", "annotations=*stage*", "--csv"});
    ASSERT_EQ(per.m_nExitCode, 0) << per.m_strErr;
    const auto perRows = ParseCsv(per.m_strOut);
    ASSERT_EQ(perRows.size(), 2u);
    EXPECT_EQ(perRows[0].at("start"), "5.500000");
    EXPECT_EQ(perRows[0].at("count"), "95") << "from 0.5 s to the end of the signal";
    EXPECT_EQ(perRows[1].at("end"), perRows[1].at("start")) << "an instant is an empty interval";
    EXPECT_EQ(perRows[1].at("status"), "no samples");

    const KCRun render = Run({"render", "m.json", "-o", "m.svg"});
    ASSERT_EQ(render.m_nExitCode, 0) << render.m_strErr;
    const std::string svg = ReadFile(m_Folder.GetPath() / "m.svg");
    EXPECT_NE(svg.find(">Obstructive apnoea<"), std::string::npos);
    EXPECT_NE(svg.find(">annotation<"), std::string::npos) << "the legend";

    // Annotation intervals need annotation files; what cannot be read names its entry.
    Write("m.json", "{" + streams + "}");
    const KCRun none = Run({"info", "m.json"});
    EXPECT_EQ(none.m_nExitCode, 2);
    EXPECT_NE(none.m_strErr.find("m.json: streams[0].time_bins[0].annotations: the manifest names no \"annotations\""),
              std::string::npos)
        << none.m_strErr;
    Write("m.json", "{" + streams + ", \"annotations\": [\"psg.edf\", {\"file\": \"nothing.tsv\"}]}");
    const KCRun missing = Run({"info", "m.json"});
    EXPECT_EQ(missing.m_nExitCode, 2);
    // Indexes in messages count from zero, so the second entry is annotations[1]. Comparing
    // rfind(..., 0) with 0 means that the text begins with this prefix.
    EXPECT_EQ(missing.m_strErr.rfind("strm: m.json: annotations[1].file: ", 0), 0u) << missing.m_strErr;
}

TEST_F(CliAnnotationsTest, ThousandsOfAnnotationsBecomeADensityStrip)
{
    std::string tsv = "onset\tduration\tlabel\n";
    // The last onset is 4999 * 0.0019 = 9.4981 s, so the events stay within the ten seconds of the
    // signal they are drawn with.
    for (int i = 0; i < 5000; ++i)
        tsv += std::to_string(i * 0.0019) + "\t0\tspike " + std::to_string(i) + "\n";
    Write("spikes.tsv", tsv);
    WriteWithEdflib(m_Folder.GetPath() / "psg.edf", EDFLIB_FILETYPE_EDFPLUS, {});
    const KCRun run = Run({"render", "psg.edf", "spikes.tsv", "-o", "s.svg"});
    ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
    const std::string svg = ReadFile(m_Folder.GetPath() / "s.svg");
    EXPECT_NE(svg.find("class=\"annotation-density\""), std::string::npos);
    // The search text is a prefix of many labels, spike 1 as well as spike 10 or spike 1234, so
    // one such label in the picture is enough to fail.
    EXPECT_EQ(svg.find("spike 1"), std::string::npos) << "no labels in a strip";
    EXPECT_NE(svg.find("5,000 annotations"), std::string::npos);
}
