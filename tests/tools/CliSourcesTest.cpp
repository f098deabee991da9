// Files and folders as they are, the manifest's whole-file streams, units, time zero, exact windows
// on uneven files, intervals, and output and manifests that are not what they should be.

#include "CliTestSupport.h"

#include "tests/biofile/BiofileFixtures.h"

#include "Text.h"

#include <strm/strm.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

using namespace CliTest;

namespace {

// Runs the built tool on real files and checks its exit code, its CSV or plain output, its error
// messages and the SVG it draws. The tool's own demo command fills one folder for the whole suite,
// and the tests write further files beside that demo. Manifests go through RunManifest, which uses
// the same m.json for each call, so a result belongs to the streams passed in that call. Expected
// values come from small hand-made recordings, from the library reading the same file, or from a
// second run of the tool that must agree with the first. Refused input goes through ExpectMistake,
// which fixes the form of such a message.
class CliSourcesTest : public ::testing::Test {
protected:
    // Runs once before the first test. The demo files are made by the tool itself, so a broken
    // demo command shows up here first.
    static void SetUpTestSuite()
    {
        s_pFolder = new KCTempFolder("strm-cli-sources");
        const KCRun demo = RunTool({"demo", "demo"}, Root());
        ASSERT_EQ(demo.m_nExitCode, 0) << demo.m_strErr;
        // The environment is inherited by the processes started later and also holds for files the
        // tests open through the library, so both keep their peak caches in the suite's folder.
        setenv("STRM_PEAK_CACHE_DIR", (Root() / "peaks").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        delete s_pFolder;
        s_pFolder = nullptr;
    }
    // Valid only between set-up and tear-down, since it dereferences the shared pointer.
    static const std::filesystem::path& Root() { return s_pFolder->GetPath(); }
    // Only joins the name to the folder, so a signal selector may follow it, as in
    // "polygraph.edf#2".
    static std::string Demo(const char* name) { return (Root() / "demo" / name).string(); }
    // The folder is shared by the suite, so a name used here must not clash with a file another
    // test relies on.
    static std::filesystem::path Write(const std::string& name, const std::string& text)
    {
        WriteFile(Root() / name, text);
        return Root() / name;
    }
    // Runs the tool with a manifest of these streams (and more top-level members).
    static KCRun RunManifest(const std::vector<std::string>& command, const std::string& streams,
                             const std::string& more = "")
    {
        // The extra members stand before "streams" and are pasted in as they are, so they must end
        // with a comma.
        Write("m.json", "{" + more + "\"streams\": [" + streams + "]}");
        // The manifest goes right behind the command name and the options follow: {"info",
        // "--csv"} becomes "info m.json --csv".
        std::vector<std::string> args = {command.front(), "m.json"};
        args.insert(args.end(), command.begin() + 1, command.end());
        return RunTool(args, Root());
    }

    // Static because the suite's set-up runs before a fixture object exists.
    static KCTempFolder* s_pFolder;
};

KCTempFolder* CliSourcesTest::s_pFolder = nullptr;

// Keeps the order of the rows and repeated cells. A column that is not in the output throws from
// at(), so a renamed column fails the test instead of passing as empty text.
std::vector<std::string> Column(const std::vector<std::map<std::string, std::string>>& rows, const std::string& name)
{
    std::vector<std::string> cells;
    for (const auto& row : rows)
        cells.push_back(row.at(name));
    return cells;
}

// A mistake of the user exits with 2 and prints exactly one line: it begins with the given start
// and contains the given part anywhere.
void ExpectMistake(const KCRun& run, const std::string& start, const std::string& part)
{
    EXPECT_EQ(run.m_nExitCode, 2);
    // Searching backwards from position 0 can match only at the very beginning.
    EXPECT_EQ(run.m_strErr.rfind(start, 0), 0u) << run.m_strErr;
    EXPECT_NE(run.m_strErr.find(part), std::string::npos) << run.m_strErr;
    EXPECT_EQ(std::count(run.m_strErr.begin(), run.m_strErr.end(), '\n'), 1) << run.m_strErr;
}

}  // namespace

TEST_F(CliSourcesTest, InfoListsEverySignalOfFilesAndFoldersAsTheyAre)
{
    const KCRun files =
        RunTool({"info", Demo("polygraph.edf"), Demo("room.wav"), Demo("heart_rate.csv"), "--csv"}, Root());
    ASSERT_EQ(files.m_nExitCode, 0) << files.m_strErr;
    EXPECT_NE(files.m_strOut.substr(0, files.m_strOut.find('\n')).find("signal,label,unit,rate_hz,samples"),
              std::string::npos);
    const auto rows = ParseCsv(files.m_strOut);
    // Signal numbers begin again at 1 for each file.
    EXPECT_EQ(Column(rows, "signal"), (std::vector<std::string>{"1", "2", "3", "1", "2", "1"}));
    EXPECT_EQ(Column(rows, "label"), (std::vector<std::string>{"ECG", "Resp", "EDA", "left", "right", "heart_rate"}));
    EXPECT_EQ(Column(rows, "unit"), (std::vector<std::string>{"uV", "mV", "uS", "", "", ""}));
    // The rate of heart_rate.csv is left open: its cell is compared with itself.
    EXPECT_EQ(Column(rows, "rate_hz"),
              (std::vector<std::string>{"256", "32", "16", "8000", "8000", rows[5].at("rate_hz")}));
    // 256 samples a second for ten minutes: 256 * 600 = 153600.
    EXPECT_EQ(rows[0].at("samples"), "153600");
    EXPECT_EQ(rows[0].at("start"), "2024-03-14 09:30:00.000000");
    // The end is the time of the last sample, not one period later: 600 s - 1/256 s = 599.99609375
    // s after 09:30.
    EXPECT_EQ(rows[0].at("end"), "2024-03-14 09:39:59.996094");  // the last of 256 samples a second
    EXPECT_EQ(rows[3].at("start"), "") << "an audio file has no date";
    // The library opens the second signal directly, so the expected extremes do not come from the
    // tool under test.
    const KCBioBiofile resp(Demo("polygraph.edf#2"), Bio::EFileMode(1));
    EXPECT_EQ(rows[1].at("min"), Cli::Text::FormatExact(resp.GetMinValue()));
    EXPECT_EQ(rows[1].at("max"), Cli::Text::FormatExact(resp.GetMaxValue()));

    // A folder stands for its signal and audio files in the order of their names.
    const KCRun folder = RunTool({"info", (Root() / "demo").string(), "--csv"}, Root());
    ASSERT_EQ(folder.m_nExitCode, 0) << folder.m_strErr;
    // By file name, heart_rate.csv comes before polygraph.edf and room.wav. The demo's
    // recording.json lies in the same folder but adds no rows.
    EXPECT_EQ(Column(ParseCsv(folder.m_strOut), "label"),
              (std::vector<std::string>{"heart_rate", "ECG", "Resp", "EDA", "left", "right"}));
    std::filesystem::create_directories(Root() / "empty");
    ExpectMistake(RunTool({"info", (Root() / "empty").string()}, Root()), "strm: ", "holds no signal or audio file");
}

TEST_F(CliSourcesTest, AWholeSignalFileInTheManifest)
{
    const std::string edf = "\"" + Demo("polygraph.edf") + "\"";
    const KCRun all = RunManifest({"info", "--csv"}, "{\"kind\": \"phys\", \"file\": " + edf + "}");
    ASSERT_EQ(all.m_nExitCode, 0) << all.m_strErr;
    const auto rows = ParseCsv(all.m_strOut);
    // The listing also has rows of other kinds, so only the "phys" ones are kept.
    const auto streams = [&] {
        std::vector<std::string> names;
        for (const auto& row : rows)
            if (row.at("kind") == "phys")
                names.push_back(row.at("stream") + "/" + row.at("unit"));
        return names;
    };
    // Without a name in the manifest, each stream is called by its signal's label.
    EXPECT_EQ(streams(), (std::vector<std::string>{"ECG/uV", "Resp/mV", "EDA/uS"}));

    const KCRun some = RunManifest({"info", "--csv"}, "{\"kind\": \"phys\", \"name\": \"PSG\", \"file\": " + edf +
                                                          ", \"signals\": [\"e*\", \"R?SP\"]}");
    ASSERT_EQ(some.m_nExitCode, 0) << some.m_strErr;
    std::vector<std::string> names;
    for (const auto& row : ParseCsv(some.m_strOut))
        if (row.at("kind") == "phys")
            names.push_back(row.at("stream"));
    // "e*" picks ECG and EDA regardless of case, "R?SP" picks Resp. The result follows the order
    // of the file, not that of the patterns, and the given name is put in front of each label.
    EXPECT_EQ(names, (std::vector<std::string>{"PSG ECG", "PSG Resp", "PSG EDA"}));

    // Each message names the place in the manifest, counted from zero, so "signals[1]" is the
    // second pattern. For the file that does not exist only the place is checked.
    const struct {
        std::string m_strStream;
        std::string m_strExpected;
    } mistakes[] = {
        {"{\"kind\": \"phys\", \"file\": " + edf + ", \"signals\": [\"ECG\", \"EMG*\"]}",
         "streams[0].signals[1]: \"EMG*\" matches no signal of " + Demo("polygraph.edf") +
             " (its signals: ECG, Resp, EDA)"},
        {"{\"kind\": \"phys\", \"file\": " + edf + ", \"signals\": []}",
         "streams[0].signals: must be a non-empty array"},
        {"{\"kind\": \"phys\", \"file\": " + edf + ", \"signals\": [\"\"]}",
         "streams[0].signals[0]: must be a non-empty"},
        {"{\"kind\": \"phys\", \"name\": \"x\", \"file\": " + edf + ", \"files\": [" + edf + "]}",
         "streams[0].file: give either \"files\""},
        {"{\"kind\": \"phys\", \"name\": \"x\", \"files\": [" + edf + "], \"signals\": [\"E*\"]}",
         "streams[0].signals: picks the signals of \"file\""},
        {"{\"kind\": \"phys\", \"file\": \"nothing.edf\"}", "streams[0].file: "},
    };
    for (const auto& c : mistakes) {
        SCOPED_TRACE(c.m_strStream);
        ExpectMistake(RunManifest({"info"}, c.m_strStream), "strm: m.json: ", c.m_strExpected);
    }
}

TEST_F(CliSourcesTest, AUnitOnlyRenamesAnUnknownUnitOrConvertsAnSiPrefix)
{
    // The library's reading of the same signal, in the file's own microvolts, is the reference for
    // the converted values.
    const KCBioBiofile ecg(Demo("polygraph.edf#ECG"), Bio::EFileMode(1));
    const std::string files = "\"files\": [\"" + Demo("polygraph.edf#ECG") + "\"]";
    const KCRun milli =
        RunManifest({"info", "--csv"}, "{\"kind\": \"phys\", \"name\": \"E\", " + files + ", \"unit\": \"mV\"}");
    ASSERT_EQ(milli.m_nExitCode, 0) << milli.m_strErr;
    const auto rows = ParseCsv(milli.m_strOut);
    // The stream is in the second row, so a shorter listing must stop the test before it is
    // indexed.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("unit"), "mV");
    // 1000 uV are 1 mV. The division and the way through text may differ in the last bits, hence
    // the comparison with a small tolerance.
    EXPECT_DOUBLE_EQ(std::stod(rows[1].at("max")), ecg.GetMaxValue() / 1000);

    // The file spells its unit "uV" and the manifest uses the micro sign; both mean the same, so
    // the values must come out unchanged. The length of 1e6 s reaches far past the ten minutes
    // recorded, so the whole signal is measured.
    const KCRun stats = RunManifest({"stats", "--from", "0", "--length", "1e6", "--csv"},
                                    "{\"kind\": \"phys\", \"name\": \"E\", " + files + ", \"unit\": \"\u00B5V\"}");
    ASSERT_EQ(stats.m_nExitCode, 0) << stats.m_strErr;
    EXPECT_EQ(ParseCsv(stats.m_strOut)[0].at("max"), Cli::Text::FormatExact(ecg.GetMaxValue()));

    ExpectMistake(RunManifest({"info"}, "{\"kind\": \"phys\", \"name\": \"E\", " + files + ", \"unit\": \"degC\"}"),
                  "strm: m.json: streams[0].unit: ", "\"degC\" is neither the unit of");
}

// Files given as they are are told apart by their bytes, not their names.
TEST_F(CliSourcesTest, FilesAreRecognisedByTheirContent)
{
    // The extension .dat says nothing about audio, and .bin below nothing about signals, so only
    // the content can decide how they are opened.
    std::filesystem::copy_file(Demo("room.wav"), Root() / "room.dat",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(Demo("polygraph.edf"), Root() / "poly.bin",
                               std::filesystem::copy_options::overwrite_existing);
    // A tab-separated table with onset, duration and trial_type columns is taken for annotations
    // although it ends in .txt.
    Write("events.txt", "onset\tduration\ttrial_type\n1.5\t0.5\tclap\n");
    const KCRun audio = RunTool({"info", "room.dat", "--csv"}, Root());
    ASSERT_EQ(audio.m_nExitCode, 0) << audio.m_strErr;
    EXPECT_EQ(ParseCsv(audio.m_strOut).at(1).at("label"), "right");
    const KCRun signals = RunTool({"info", "poly.bin", "--csv"}, Root());
    ASSERT_EQ(signals.m_nExitCode, 0) << signals.m_strErr;
    EXPECT_EQ(ParseCsv(signals.m_strOut).at(0).at("label"), "ECG");
    EXPECT_NE(ParseCsv(signals.m_strOut).at(0).at("annotations"), "");
    const KCRun events = RunTool({"annotations", "events.txt", "--csv"}, Root());
    ASSERT_EQ(events.m_nExitCode, 0) << events.m_strErr;
    // Times are printed in seconds with six decimals, and the third column appears under the
    // heading "text" whatever the file calls it.
    EXPECT_EQ(events.m_strOut, "onset,duration,text\n1.500000,0.500000,clap\n");
}

// A trigger channel is listed by its codes (the low 16 bits of the stored values), not only its
// physical extremes.
TEST_F(CliSourcesTest, InfoListsTheCodesOfATriggerChannel)
{
    BiofileTest::KCEdfFile bdf;
    // BDF stores 24-bit samples, which is why the digital limits of the trigger channel below are
    // -8388608 and 8388607.
    bdf.m_bBdf = true;
    bdf.m_nRecords = 2;
    // A stored value combines the set high byte with the code: for code 5 it is 0xFE0005 -
    // 0x1000000 = -131067, a negative number whose low 16 bits are still 5.
    BiofileTest::KCEdfSignal status;
    status.m_strLabel = "Status";
    status.m_strDigMin = "-8388608";
    status.m_strDigMax = "8388607";
    status.m_nSamplesPerRecord = 8;
    // The high byte set throughout; codes 5, 0, 3, 0, 5 begin at samples 2, 4, 9 and 14.
    for (const int code : {0, 0, 5, 5, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 5, 5})
        status.m_vecDigital.push_back(static_cast<int>(0xFE0000u | static_cast<unsigned>(code)) - 0x1000000);
    BiofileTest::KCEdfSignal eeg;
    eeg.m_nSamplesPerRecord = 8;
    // Two records of eight samples, as many as the trigger channel has.
    eeg.m_vecDigital.assign(16, 1);
    bdf.m_vecSignals = {eeg, status};
    Write("status.bdf", BiofileTest::BuildEdf(bdf));
    const KCRun info = RunTool({"info", "status.bdf", "--csv"}, Root());
    ASSERT_EQ(info.m_nExitCode, 0) << info.m_strErr;
    const auto rows = ParseCsv(info.m_strOut);
    EXPECT_EQ(rows.at(0).at("codes"), "");
    // Three events, the codes 5, 3 and 5 at samples 2, 9 and 14. A return to 0 is no event, and a
    // code that occurs twice is listed once. The ordinary signal above has an empty cell.
    EXPECT_EQ(rows.at(1).at("codes"), "3: 5 3");
    const KCRun table = RunTool({"info", "status.bdf"}, Root());
    EXPECT_NE(table.m_strOut.find("3 events: 5 3"), std::string::npos) << table.m_strOut;
}

TEST_F(CliSourcesTest, FilesWithoutADateLieOnARelativeAxis)
{
    // Without a "# start:" line the table has no date.
    Write("nostart.csv", "time,v\n0,1\n1,2\n");
    const std::string csv = "{\"kind\": \"phys\", \"name\": \"c\", \"files\": [\"nostart.csv\"]}";
    const KCRun relative = RunManifest({"info"}, csv);
    ASSERT_EQ(relative.m_nExitCode, 0) << relative.m_strErr;
    EXPECT_NE(relative.m_strOut.find("time 0  the start of the files"), std::string::npos) << relative.m_strOut;

    // An audio file alone is measured, drawn and placed by seconds only.
    const KCRun stats = RunTool({"stats", Demo("room.wav"), "--from", "0", "--length", "1", "--csv"}, Root());
    ASSERT_EQ(stats.m_nExitCode, 0) << stats.m_strErr;
    // One second at 8000 Hz: the sample at exactly 1 s is already outside the window.
    EXPECT_EQ(ParseCsv(stats.m_strOut)[0].at("count"), "8000");
    const KCRun render = RunTool({"render", "nostart.csv", "-o", "x.svg"}, Root());
    ASSERT_EQ(render.m_nExitCode, 0) << render.m_strErr;
    const std::string svg = ReadFile(Root() / "x.svg");
    EXPECT_NE(svg.find("0.000 \xE2\x80\x93 1.000 s (no date-time)"), std::string::npos);
    // A year of 1970 would mean that the relative times had been drawn as dates counted from the
    // epoch.
    EXPECT_EQ(svg.find("1970"), std::string::npos);
    ExpectMistake(RunTool({"stats", Demo("room.wav"), "--from", "2024-03-14T09:30:00Z", "--length", "1"}, Root()),
                  "strm stats: --from 2024-03-14T09:30:00Z: ", "the recording has no date-time");

    // Dated and undated files together have no common zero, except to be listed.
    ExpectMistake(RunTool({"stats", Demo("polygraph.edf"), Demo("room.wav"), "--from", "0", "--length", "1"}, Root()),
                  "strm: no common time zero: ", "polygraph.edf has a start date-time and room.wav has none");
    // Listing needs no shared axis, so the mixture is accepted here and the undated file just has
    // an empty start.
    const KCRun listed = RunTool({"info", Demo("polygraph.edf"), "nostart.csv", "--csv"}, Root());
    ASSERT_EQ(listed.m_nExitCode, 0) << listed.m_strErr;
    EXPECT_EQ(ParseCsv(listed.m_strOut).back().at("start"), "");
    EXPECT_NE(listed.m_strOut.find("has no start date-time"), std::string::npos);
    // A manifest places them: the undated stream starts at time 0.
    const KCRun placed = RunManifest({"info"}, csv, "\"reference\": \"2024-01-01T00:00:00Z\", ");
    // The note tells the user that the stream was placed at time 0 because its file gives no date.
    ASSERT_EQ(placed.m_nExitCode, 0) << placed.m_strErr;
    EXPECT_NE(placed.m_strOut.find("note: c: nostart.csv has no start date-time"), std::string::npos);
}

TEST_F(CliSourcesTest, TimeZeroIsTheFirstSampleAsInfoShowsIt)
{
    // The first record begins 0.3945 s after the header's second; 10 samples a second.
    BiofileTest::KCEdfFile edf;
    // "EDF+C" marks a continuous file; the time-keeping annotations below give the real start of
    // each record, one second apart.
    edf.m_strReserved = "EDF+C";
    edf.m_strRecording = "Startdate 14-MAR-2021 X X X";
    edf.m_nRecords = 2;
    BiofileTest::KCEdfSignal signal;
    signal.m_nSamplesPerRecord = 10;
    signal.m_vecDigital.assign(20, 7);
    edf.m_vecSignals = {signal, BiofileTest::AnnotationSignal()};
    edf.m_vecAnnotations = {BiofileTest::TimeKeeping("+0.3945"), BiofileTest::TimeKeeping("+1.3945")};
    Write("late.edf", BiofileTest::BuildEdf(edf));
    const KCRun stats = RunTool({"stats", "late.edf", "--from", "0", "--length", "0.5", "--csv"}, Root());
    ASSERT_EQ(stats.m_nExitCode, 0) << stats.m_strErr;
    // Counted from the first sample, 0.5 s holds the samples at 0, 0.1, 0.2, 0.3 and 0.4 s.
    // Counted from the header's whole second it would hold only the two at 0.3945 and 0.4945 s.
    EXPECT_EQ(ParseCsv(stats.m_strOut)[0].at("count"), "5");
    const KCRun info = RunTool({"info", "late.edf"}, Root());
    ASSERT_EQ(info.m_nExitCode, 0) << info.m_strErr;
    // The display rounds 30.3945 s to milliseconds.
    EXPECT_NE(info.m_strOut.find("time 0  2021-03-14 10:20:30.395 UTC (the earliest first sample)"), std::string::npos)
        << info.m_strOut;
}

TEST_F(CliSourcesTest, MessagesNameWhatTheUserTypedAndWhy)
{
    ExpectMistake(RunTool({"info", "missing.edf"}, Root()), "strm: ", "missing.edf: No such file or directory");
    // The user typed no signal selector, so the message must not show one.
    EXPECT_EQ(RunTool({"info", "missing.edf"}, Root()).m_strErr.find("#1"), std::string::npos);
    const KCRun render = RunTool({"render", Demo("polygraph.edf"), "-o", "no/such/x.svg"}, Root());
    // An output that cannot be written exits with 1, unlike the mistakes in the input, which exit
    // with 2.
    EXPECT_EQ(render.m_nExitCode, 1);
    EXPECT_NE(render.m_strErr.find("x.svg: cannot be written: No such file or directory"), std::string::npos)
        << render.m_strErr;
    // The message goes on to list the texts that do exist, so the user can correct the pattern.
    ExpectMistake(RunTool({"stats", Demo("polygraph.edf"), "--per", "annotations=NOPE"}, Root()),
                  "strm stats: --per annotations=NOPE: ", "\"NOPE\" matches no annotation (their texts: \"");
}

TEST_F(CliSourcesTest, FloatAudioIsShownAtFullScaleOne)
{
    // Half of full scale, and a sample beyond it.
    std::string data;
    for (const float value : {0.5f, -0.25f, 0.0f, -0.5f}) {
        char bytes[4];
        // Copies the bytes in the machine's own order, which matches WAV on a little-endian
        // processor.
        std::memcpy(bytes, &value, 4);
        data.append(bytes, 4);
    }
    // Narrowing to char keeps the low eight bits, so the bytes are written from the lowest up on
    // any processor.
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const auto le16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    // The RIFF size counts what follows it: 4 for "WAVE", 24 for the format chunk and 8 for the
    // data chunk's header make 36, plus the data. Format 3 is IEEE float, here mono, at 8000 * 4 =
    // 32000 bytes a second.
    Write("float.wav", "RIFF" + le32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + le32(16) + le16(3) +
                           le16(1) + le32(8000) + le32(32000) + le16(4) + le16(32) + "data" +
                           le32(static_cast<std::uint32_t>(data.size())) + data);
    const KCRun info = RunTool({"info", "float.wav", "--csv"}, Root());
    ASSERT_EQ(info.m_nExitCode, 0) << info.m_strErr;
    EXPECT_EQ(ParseCsv(info.m_strOut)[0].at("min"), "-0.5");
    EXPECT_EQ(ParseCsv(info.m_strOut)[0].at("max"), "0.5");
    const KCRun stats = RunTool({"stats", "float.wav", "--from", "0", "--length", "1", "--csv"}, Root());
    ASSERT_EQ(stats.m_nExitCode, 0) << stats.m_strErr;
    // (0.5 - 0.25 + 0 - 0.5) / 4 = -0.0625. The values are exact in binary, so the text can be
    // compared directly.
    EXPECT_EQ(ParseCsv(stats.m_strOut)[0].at("mean"), "-0.0625");
    EXPECT_EQ(ParseCsv(stats.m_strOut)[0].at("peak_fs"), "0.5");
}

TEST_F(CliSourcesTest, WindowsOfUnevenFilesHoldExactlyTheirSamples)
{
    // EDF+D: records of four samples at 0 s, 1 s and (after a gap) 3 s.
    BiofileTest::KCEdfFile edf;
    edf.m_strReserved = "EDF+D";
    edf.m_strRecording = "Startdate 14-MAR-2021 X X X";
    edf.m_nRecords = 3;
    BiofileTest::KCEdfSignal signal;
    // These limits make the physical values equal to the stored numbers, so the expected columns
    // can be read off the list below.
    signal.m_strPhysMin = "-32768";
    signal.m_strPhysMax = "32767";
    // Four samples a second: the third record's 30, 31, 32 and 35 lie at 3, 3.25, 3.5 and 3.75 s,
    // and nothing lies between 1.75 and 3 s.
    signal.m_vecDigital = {0, 1, 2, 3, 10, 11, 12, 13, 30, 31, 32, 35};
    edf.m_vecSignals = {signal, BiofileTest::AnnotationSignal()};
    edf.m_vecAnnotations = {BiofileTest::TimeKeeping("+0"), BiofileTest::TimeKeeping("+1"),
                            BiofileTest::TimeKeeping("+3")};
    Write("gap.edf", BiofileTest::BuildEdf(edf));
    // A CSV with a blank and a NaN cell, and one with values whose sum overflows a double.
    Write("blank.csv", "# start: 2021-03-14T10:20:30Z\ntime,v\n0,1\n0.5,\n1,4\n1.5,NaN\n2,10\n");
    // Adding just two of these values already exceeds the largest double, about 1.8e308, so the
    // mean cannot come from a plain sum.
    Write("huge.csv", "# start: 2021-03-14T10:20:30Z\ntime,v\n0,1.7e308\n1,1.7e308\n2,1.7e308\n");
    // Rows that share a time, at the start and at the end of windows.
    Write("ties.csv", "# start: 2021-03-14T10:20:30Z\ntime,v\n0,1\n0,2\n1,3\n1,4\n1,5\n2,6\n2,7\n");
    // A window includes its start and excludes its end. From 1.75 s, a length of 1.3 reaches 3.05
    // s and holds 13 and 30, mean 21.5; a length of 1.25 ends at exactly 3 s and holds 13 alone.
    // Empty texts stand for cells that must be empty because the window holds no sample.
    const struct {
        const char* m_szFile;
        const char* m_szFrom;
        const char* m_szLength;
        const char* m_szCount;
        const char* m_szMin;
        const char* m_szMax;
        const char* m_szMean;
    } cases[] = {
        {"gap.edf", "2.1", "1.3", "2", "30", "31", "30.5"},   // starts in the gap: nothing from before it
        {"gap.edf", "1.75", "1.3", "2", "13", "30", "21.5"},  // the last sample before the gap and the first after
        {"gap.edf", "1.75", "1.25", "1", "13", "13", "13"},   // the end is not in the window
        {"gap.edf", "0", "4", "12", "0", "35", "15"},         // the last sample of the file counts
        {"gap.edf", "2", "1", "0", "", "", ""},               // the gap alone
        {"blank.csv", "0", "1.5", "2", "1", "4", "2.5"},      // (1 + 4) / 2: the blank cell is no sample value
        {"blank.csv", "0.5", "0.5", "0", "", "", ""},         // only the blank cell
        {"blank.csv", "0", "10", "3", "1", "10", "5"},
        {"huge.csv", "0", "3", "3", "1.7e+308", "1.7e+308", "1.7e+308"},
        {"ties.csv", "1", "1", "3", "3", "5", "4"},    // every row at the start time, none at the end
        {"ties.csv", "0", "1", "2", "1", "2", "1.5"},  // the file's first rows
        {"ties.csv", "0.5", "2", "5", "3", "7", "5"},  // to the last row
        {"ties.csv", "1", "0.000001", "3", "3", "5", "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.m_szFile) + " " + c.m_szFrom);
        const KCRun run =
            RunTool({"stats", c.m_szFile, "--from", c.m_szFrom, "--length", c.m_szLength, "--csv"}, Root());
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
        const auto row = ParseCsv(run.m_strOut).at(0);
        EXPECT_EQ(row.at("count"), c.m_szCount);
        // Writes the expected number in the tool's own exact format, so that "1.7e+308" need not
        // match it letter by letter. An empty text is passed through, since std::stod would throw
        // on it.
        const auto number = [](const std::string& text) {
            return text.empty() ? "" : Cli::Text::FormatExact(std::stod(text));
        };
        EXPECT_EQ(row.at("min"), number(c.m_szMin));
        EXPECT_EQ(row.at("max"), number(c.m_szMax));
        EXPECT_EQ(row.at("mean"), number(c.m_szMean));
        // Only windows with samples must report "ok"; for an empty one the status is left open
        // here.
        EXPECT_EQ(row.at("status"), std::string(c.m_szCount) != "0" ? "ok" : row.at("status"));
    }
    const KCRun empty = RunTool({"stats", "gap.edf", "--from", "2", "--length", "1"}, Root());
    EXPECT_NE(empty.m_strOut.find("no samples"), std::string::npos) << empty.m_strOut;
}

// More intervals than are measured at once, over channels measured on threads of their own (a
// signal file's) and together (an audio file's): every interval's rows in order, channel by channel,
// the last as its own window gives them.
TEST_F(CliSourcesTest, StatsPerManyIntervalsKeepTheirOrder)
{
    std::string events = "onset\tduration\tvalue\n";
    const int count = 9000;
    // The fraction gets its leading zero by adding 100 and dropping the first digit: event 53
    // starts at 175 + 1 s, and 100 + 3 * 2 = 106 leaves "06", so 176.06.
    for (int i = 0; i < count; ++i)
        events += std::to_string(175 + i / 50) + "." + std::to_string(100 + i % 50 * 2).substr(1) + "\t0.5\te" +
                  std::to_string(i) + "\n";  // every 20 ms from 175 s, across the audio's start
    Write("events.tsv", events);
    // The audio starts 180 s after the reference, so the first events lie before it and later ones
    // inside or across its start.
    const std::string streams = "{\"kind\": \"phys\", \"file\": \"" + Demo("polygraph.edf") +
                                "\"}, {\"kind\": \"audio\", \"name\": \"Room\", \"file\": \"" + Demo("room.wav") +
                                "\", \"start\": \"2024-03-14T09:33:00Z\"}";
    const std::string more = "\"reference\": \"2024-03-14T09:30:00Z\", \"annotations\": [\"events.tsv\"], ";
    const KCRun per = RunManifest({"stats", "--per", "annotations", "--csv"}, streams, more);
    ASSERT_EQ(per.m_nExitCode, 0) << per.m_strErr;
    const auto rows = ParseCsv(per.m_strOut);
    const size_t channels = 5;  // three signals, two audio channels
    // 9000 intervals of five channels make 45000 rows; the loop and the comparison at the end
    // depend on this count.
    ASSERT_EQ(rows.size(), count * channels);
    // Row 12 belongs to interval 12 / 5 = 2, shown as 3 because the column counts from 1, with the
    // text "e2" and the channel of row 2.
    for (size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].at("interval"), std::to_string(r / channels + 1)) << r;
        ASSERT_EQ(rows[r].at("channel"), rows[r % channels].at("channel")) << r;
        ASSERT_EQ(rows[r].at("text"), "e" + std::to_string(r / channels)) << r;
    }
    // The last interval's start is taken from the output itself and measured once more as a single
    // window.
    const KCRun last =
        RunManifest({"stats", "--from", rows.back().at("start"), "--length", "0.5", "--csv"}, streams, more);
    ASSERT_EQ(last.m_nExitCode, 0) << last.m_strErr;
    const auto window = ParseCsv(last.m_strOut);
    ASSERT_EQ(window.size(), channels);
    // The cells are compared as text, so mean and deviation must agree in each printed digit,
    // whichever way the channel was measured.
    for (size_t c = 0; c < channels; ++c)
        for (const char* column : {"channel", "count", "min", "max", "mean", "std", "status"})
            EXPECT_EQ(window[c].at(column), rows[rows.size() - channels + c].at(column)) << c << " " << column;
}

TEST_F(CliSourcesTest, StatsPerIntervalAgreeWithTheirWindows)
{
    const std::string manifest = Demo("recording.json");
    const KCRun selections = RunTool({"stats", manifest, "--per", "selections", "--csv"}, Root());
    ASSERT_EQ(selections.m_nExitCode, 0) << selections.m_strErr;
    const auto rows = ParseCsv(selections.m_strOut);
    // The six channels are three signals, two audio channels and the heart rate.
    ASSERT_EQ(rows.size(), 2u * 6u) << "two selections, six channels";
    for (const auto& row : rows) {
        const std::string from = row.at("start");
        // The difference of the two times is passed on in full precision; a rounded length could
        // move a sample across the window's end.
        const std::string length = Cli::Text::FormatExact(std::stod(row.at("end")) - std::stod(from));
        const KCRun window = RunTool({"stats", manifest, "--from", from, "--length", length, "--csv"}, Root());
        for (const auto& same : ParseCsv(window.m_strOut)) {
            // The window measures all channels, so only the row of the same stream and channel is
            // compared.
            if (same.at("stream") != row.at("stream") || same.at("channel") != row.at("channel"))
                continue;
            for (const char* column : {"count", "min", "max", "mean", "std", "status"})
                EXPECT_EQ(same.at(column), row.at(column))
                    << row.at("interval") << " " << row.at("channel") << " " << column;
        }
    }
    const KCRun bins = RunTool({"stats", manifest, "--per", "time-bins", "--csv"}, Root());
    ASSERT_EQ(bins.m_nExitCode, 0) << bins.m_strErr;
    // Three rows, all of the stream that has the bins; the other streams get none.
    EXPECT_EQ(Column(ParseCsv(bins.m_strOut), "stream"), (std::vector<std::string>{"ECG", "ECG", "ECG"}))
        << "time bins measure their own stream only";
    ExpectMistake(RunTool({"stats", manifest, "--per", "weeks"}, Root()), "strm stats: ", "--per must be");
    // The intervals already say what to measure, so a window given as well is refused rather than
    // ignored.
    ExpectMistake(RunTool({"stats", manifest, "--per", "selections", "--from", "1"}, Root()),
                  "strm stats: ", "not --from and --length");
}

TEST_F(CliSourcesTest, ZeroLengthSelectionsAndTimeBinsAreAccepted)
{
    // An "audio-display" stream needs only a name and a duration, so this manifest refers to no
    // file at all.
    const KCRun run = RunManifest(
        {"info", "--csv"},
        "{\"kind\": \"audio-display\", \"name\": \"d\", \"duration\": 9, \"time_bins\": [{\"start\": 3, \"end\": 3}]}",
        "\"reference\": \"2024-01-01T00:00:00Z\", \"selections\": [{\"start\": 5, \"end\": 5}], ");
    ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
    const auto rows = ParseCsv(run.m_strOut);
    const auto kinds = Column(rows, "kind");
    // Both kinds must be present, or the loop below would pass without comparing anything.
    ASSERT_NE(std::find(kinds.begin(), kinds.end(), "selection"), kinds.end());
    ASSERT_NE(std::find(kinds.begin(), kinds.end(), "time bin"), kinds.end());
    for (const auto& row : rows) {
        if (row.at("kind") == "selection" || row.at("kind") == "time bin") {
            EXPECT_EQ(row.at("start s"), row.at("end s"));
        }
    }
}

TEST_F(CliSourcesTest, RenderPicksLanesAndTheirHeight)
{
    const auto lanes = [](const std::string& svg) {
        size_t n = 0;
        // The closing quote is part of the search, so class names that merely begin with "lane"
        // are not counted. Each search starts one character after the last hit.
        for (size_t at = svg.find("class=\"lane\""); at != std::string::npos; at = svg.find("class=\"lane\"", at + 1))
            ++n;
        return n;
    };
    const std::string manifest = Demo("recording.json");
    ASSERT_EQ(RunTool({"render", manifest, "-o", "all.svg"}, Root()).m_nExitCode, 0);
    // The list is split at the comma, the blank after it is ignored, and case does not matter:
    // "e*" finds ECG and EDA, "heart*" the heart rate.
    const KCRun some =
        RunTool({"render", manifest, "-o", "some.svg", "--channels", "e*, heart*", "--lane-height", "40"}, Root());
    ASSERT_EQ(some.m_nExitCode, 0) << some.m_strErr;
    EXPECT_EQ(lanes(ReadFile(Root() / "all.svg")), 9u);
    const std::string picked = ReadFile(Root() / "some.svg");
    EXPECT_EQ(lanes(picked), 3u) << "ECG, EDA, heart rate";
    EXPECT_NE(picked.find("height=\"40\""), std::string::npos);

    // The legend lists what is drawn; one stream is "1 stream".
    const KCRun one = RunTool({"render", Demo("polygraph.edf#ECG"), "-o", "one.svg"}, Root());
    ASSERT_EQ(one.m_nExitCode, 0) << one.m_strErr;
    const std::string single = ReadFile(Root() / "one.svg");
    // The "<" ends the text element right after the word, so "1 streams" would not pass.
    EXPECT_NE(single.find("1 stream<"), std::string::npos);
    // A single file has neither selections nor time bins, so neither may appear in the drawing or
    // its legend.
    EXPECT_EQ(single.find("class=\"selection\""), std::string::npos);
    EXPECT_EQ(single.find("class=\"bin\""), std::string::npos);

    ExpectMistake(RunTool({"render", manifest, "-o", "x.png"}, Root()), "strm render: ", "only SVG is written");
    // After trimming, both halves of this list are empty, which counts as no pattern.
    ExpectMistake(RunTool({"render", manifest, "-o", "x.svg", "--channels", " , "}, Root()),
                  "strm render: ", "--channels needs at least one pattern");
    ExpectMistake(RunTool({"render", manifest, "-o", "x.svg", "--lane-height", "5"}, Root()),
                  "strm render: ", "--lane-height must be a whole number");
    // The refusal must come before the output file is created.
    EXPECT_FALSE(std::filesystem::exists(Root() / "x.png"));
}

TEST_F(CliSourcesTest, SmallMends)
{
    const KCRun unknown = RunTool({"foo"}, Root());
    EXPECT_EQ(unknown.m_nExitCode, 2);
    // The whole of the error output is compared, so nothing may be printed besides this line.
    EXPECT_EQ(unknown.m_strErr, "strm: unknown command \"foo\" (see strm --help)\n");

    std::filesystem::create_directories(Root() / "full");
    WriteFile(Root() / "full" / "mine.txt", "keep");
    ExpectMistake(RunTool({"demo", "full"}, Root()), "strm demo: ", "full is not empty; give --force");
    // The refusal comes before the first demo file is written.
    EXPECT_FALSE(std::filesystem::exists(Root() / "full" / "recording.json"));
    EXPECT_EQ(RunTool({"demo", "full", "--force"}, Root()).m_nExitCode, 0);
    // Even with --force the command leaves files that are not its own as they were.
    EXPECT_EQ(ReadFile(Root() / "full" / "mine.txt"), "keep");
}

TEST_F(CliSourcesTest, FileNamesInAnyScriptOpenWhateverTheLocale)
{
    // Pairs of a demo file and the name, in bytes, that its copy gets.
    const std::vector<std::pair<const char*, std::string>> copies = {
        {"room.wav", "Schlafraum-\xC3\xBC.wav"},            // Latin
        {"room.wav", "\xD1\x81\xD0\xBE\xD0\xBD.wav"},       // Cyrillic
        {"room.wav", "\xD9\x86\xD9\x88\xD9\x85.wav"},       // Arabic
        {"polygraph.edf", "\xE7\x9D\xA1\xE7\x9C\xA0.edf"},  // CJK
        {"room.wav", "raw\xFF.wav"},                        // a byte that is not UTF-8
    };
    const std::filesystem::path folder = Root() / "scripts";
    std::filesystem::create_directories(folder);
    for (const auto& [from, to] : copies)
        std::filesystem::copy_file(Demo(from), folder / to, std::filesystem::copy_options::overwrite_existing);
    const char* const locale = std::getenv("LC_ALL");
    // Copied before the variable is changed, since setenv may invalidate the pointer; afterwards
    // the pointer is only compared with null.
    const std::string previous = locale != nullptr ? locale : "";
    setenv("LC_ALL", "C", 1);
    const KCRun info = RunTool({"info", folder.string(), "--csv"}, Root());
    // The audio files alone: undated, they share a relative axis.
    std::vector<std::string> drawn = {"render", "-o", "scripts.svg"};
    // The EDF copy has a date and the audio has none, and such a mixture would be refused for lack
    // of a common time zero.
    for (const auto& [from, to] : copies)
        if (std::string(from) == "room.wav")
            drawn.push_back((folder / to).string());
    const KCRun render = RunTool(drawn, Root());
    // Restored before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests would then run under the C locale.
    if (locale != nullptr)
        setenv("LC_ALL", previous.c_str(), 1);
    else
        unsetenv("LC_ALL");

    ASSERT_EQ(info.m_nExitCode, 0) << info.m_strErr;
    std::vector<std::string> files;
    // A file has one row per signal, so neighbouring rows with the same file count once.
    for (const std::string& file : Column(ParseCsv(info.m_strOut), "file"))
        if (files.empty() || files.back() != file)
            files.push_back(file);
    ASSERT_EQ(files.size(), copies.size()) << info.m_strOut;
    // Names are compared byte for byte: the listing must give back even the FF byte unchanged,
    // unlike the drawing below.
    for (const auto& [from, to] : copies)
        EXPECT_NE(std::find(files.begin(), files.end(), (folder / to).string()), files.end()) << to;

    // A drawing is UTF-8 throughout: the byte that is not stands as U+FFFD in the lane's name.
    ASSERT_EQ(render.m_nExitCode, 0) << render.m_strErr;
    const std::string svg = ReadFile(Root() / "scripts.svg");
    EXPECT_NE(svg.find("\xD1\x81\xD0\xBE\xD0\xBD.wav"), std::string::npos);
    EXPECT_NE(svg.find("raw\xEF\xBF\xBD.wav"), std::string::npos);
    EXPECT_EQ(svg.find('\xFF'), std::string::npos);
}

TEST_F(CliSourcesTest, ManifestsThatAreNoRegularFileOrTooLargeAreRefusedUnread)
{
    // Opening a FIFO that nobody writes to would wait for ever, so the tool has to look at the
    // kind of file before it opens it.
    ASSERT_EQ(::mkfifo((Root() / "fifo.json").c_str(), 0600), 0);
    ExpectMistake(RunTool({"info", "fifo.json"}, Root()), "strm: fifo.json: ", "is not a regular file (a FIFO)");
    ExpectMistake(RunTool({"info", "/dev/zero.json"}, Root()), "strm: /dev/zero.json: ", "cannot be read");
    // The link has a harmless name but leads to a device that yields bytes without end; the check
    // must apply to the link's target.
    std::filesystem::create_symlink("/dev/zero", Root() / "zero.json");
    ExpectMistake(RunTool({"info", "zero.json"}, Root()),
                  "strm: zero.json: ", "is not a regular file (a character device)");
    // Sparse: larger than the limit without taking the room.
    {
        std::ofstream big(Root() / "big.json", std::ios::binary);
        // Seeking to 2^30 and writing one byte makes the file 1 GiB + 1 byte long, just over the
        // limit. The block closes the stream, so the full size is on disk before the tool looks.
        big.seekp(std::streamoff(1) << 30);
        big.put(' ');
    }
    ExpectMistake(RunTool({"info", "big.json"}, Root()), "strm: big.json: ", "is larger than 1 GiB");
}

// Selections are the recording's: a manifest of more of them than a few megabytes hold, over a
// thousand streams, is listed as a whole, in order of start.
TEST_F(CliSourcesTest, AManifestOfManySelectionsOverManyStreamsIsRead)
{
    std::string streams;
    for (int i = 0; i < 1000; ++i)
        streams += std::string(i == 0 ? "" : ", ") + "{\"kind\": \"audio-display\", \"name\": \"s" + std::to_string(i) +
                   "\", \"duration\": 10}";
    const int count = 131072;
    std::string selections;
    // Written from the last to the first, so the order expected below can only come from sorting.
    // Selection i runs from i.5 to i + 1.
    for (int i = count - 1; i >= 0; --i)
        selections +=
            "{\"start\": " + std::to_string(i) + ".5, \"end\": " + std::to_string(i + 1) + "}" + (i == 0 ? "" : ", ");
    // Makes sure that the text really exceeds 4 MiB; shorter entries would otherwise leave the
    // size untested.
    ASSERT_GT(selections.size(), 4u << 20);
    const KCRun info = RunManifest({"info", "--csv"}, streams,
                                   "\"reference\": \"2024-03-14T09:30:00Z\", \"selections\": [" + selections + "], ");
    ASSERT_EQ(info.m_nExitCode, 0) << info.m_strErr;
    std::vector<std::string> starts;
    for (const auto& row : ParseCsv(info.m_strOut))
        if (row.at("kind") == "selection")
            starts.push_back(row.at("start s"));
    ASSERT_EQ(starts.size(), size_t(count));
    EXPECT_EQ(starts.front(), "0.500000");
    // The last start is 131071.5 s; with the count checked above, this shows that both ends of the
    // list arrived.
    EXPECT_EQ(starts.back(), std::to_string(count - 1) + ".500000");
}

TEST_F(CliSourcesTest, OutputThatCannotBeWrittenFails)
{
    const std::string tool = Quote(STRM_CLI_PATH) + " info " + Quote(Demo("recording.json"));
    const std::string err = (Root() / ".err").string();
    // Writing to /dev/full fails as on a full disk, and ">&-" starts the tool with its standard
    // output closed.
    for (const std::string& redirect : {std::string(" >/dev/full"), std::string(" >&-")}) {
        SCOPED_TRACE(redirect);
        const int status =
            std::system(("cd " + Quote(Root().string()) + " && " + tool + redirect + " 2>" + Quote(err)).c_str());
        // The exit status may be read only if the process ended by itself and not by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string message = ReadFile(err);
        EXPECT_EQ(message.rfind("strm: the output cannot be written: ", 0), 0u) << message;
        // One line only: the failure must not be reported again when the output is closed at exit.
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    }
    // A command that writes nothing to standard output does not fail for its being closed.
    const int status = std::system(("cd " + Quote(Root().string()) + " && " + Quote(STRM_CLI_PATH) + " render " +
                                    Quote(Demo("recording.json")) + " -o closed.svg >&-")
                                       .c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
