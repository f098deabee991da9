// The tool's commands run as a user runs them, on the demo recording, and checked against what the
// library answers for the same files.

#include "CliTestSupport.h"

#include "Text.h"

#include <strm/strm.h>
#include <strm/version.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace CliTest;

namespace {

const char* const s_pszReference = "2024-03-14T09:29:45Z";  // the demo's earliest start, its camera's

// The demo recording is made once and shared by the whole suite. Tests put their own files beside
// it under Root() and may overwrite each other's, as with bad.json, so a test has to write what it
// reads and leave the demo folder unchanged.
class CliCommandTest : public ::testing::Test {
protected:
    // The folder must exist before Root() is called. The demo's result is stored rather than
    // checked here; the first test examines its exit code and output.
    static void SetUpTestSuite()
    {
        s_pFolder = new KCTempFolder();
        s_Demo = RunTool({"demo", "demo"}, Root());
        setenv("STRM_PEAK_CACHE_DIR", (Root() / "peaks").c_str(), 1);
    }
    // Deleting by hand ends the folder's life with the suite rather than at program exit. After
    // this, Root() has nothing to refer to.
    static void TearDownTestSuite()
    {
        delete s_pFolder;
        s_pFolder = nullptr;
    }
    static const std::filesystem::path& Root() { return s_pFolder->GetPath(); }
    static std::filesystem::path Demo() { return Root() / "demo"; }
    static std::string Manifest() { return (Demo() / "recording.json").string(); }

    // Relies on the xmllint program. With --noout it prints no document, so the exit status alone
    // gives the verdict.
    static bool IsWellFormedSvg(const std::filesystem::path& svg)
    {
        return Shell("xmllint --noout " + Quote(svg.string())) == 0;
    }
    // Relies on rsvg-convert. A zero exit status is not enough: the result must also begin with
    // the eight bytes of the PNG signature.
    static bool RendersToPng(const std::filesystem::path& svg, const std::filesystem::path& png)
    {
        return Shell("rsvg-convert -o " + Quote(png.string()) + " " + Quote(svg.string())) == 0 &&
               ReadFile(png).compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
    }

    static KCTempFolder* s_pFolder;
    static KCRun s_Demo;
};

KCTempFolder* CliCommandTest::s_pFolder = nullptr;
KCRun CliCommandTest::s_Demo;

// "12.500000" → 12500000 microseconds.
long long ParseMicros(const std::string& text)
{
    // The digits after the point are read as a count of microseconds, so there must be exactly six
    // of them; "12.5" would give 12000005. The sign is taken from the text because the whole part
    // of "-0.500000" is parsed as plain 0 and loses it; with the flag the result is -500000.
    const size_t dot = text.find('.');
    const bool bNegative = !text.empty() && text[0] == '-';
    const long long whole = std::stoll(text.substr(0, dot));
    const long long fraction = dot == std::string::npos ? 0 : std::stoll(text.substr(dot + 1));
    return whole * 1000000 + (bNegative ? -fraction : fraction);
}

// Returns the first match, as a pointer into rows, which therefore has to outlive it, or null if
// no row matches. A column that does not exist makes at() throw instead of counting as no match.
const std::map<std::string, std::string>* FindRow(const std::vector<std::map<std::string, std::string>>& rows,
                                                  const std::string& column, const std::string& value)
{
    for (const auto& row : rows) {
        if (row.at(column) == value)
            return &row;
    }
    return nullptr;
}

// The demo's streams built directly through the library, as a host would.
struct KCLibraryRecording {
    // Holds the streams whose start and end are compared with the tool's "(recording)" row. A demo
    // stream that reached beyond those built here would have to be added for that comparison to
    // hold.
    KCStrmStreamManager m_Manager;
    std::shared_ptr<KCStrmPhysChannel> m_spEcg;
    std::shared_ptr<KCStrmPhysChannel> m_spHeartRate;
    std::vector<std::shared_ptr<KCIStrmChannel>> m_vecAudio;
    // Kept beside the audio channels because it gives the file's raw values, while the channels'
    // own samples carry values stacked for drawing.
    std::shared_ptr<KCSndAudioStreamProxy> m_spProxy;

    // Names, start times, stretch and frame figures repeat what the demo recording contains. They
    // are written out a second time on purpose, so that the tool is checked against an independent
    // setup; a change to the demo has to be made here too.
    explicit KCLibraryRecording(const std::filesystem::path& demo)
    {
        m_Manager.SetRefTime(KCBaseTime::FromIso8601(s_pszReference));
        auto ecg = std::make_shared<KCStrmPhysStream>(L"ECG", L"uV");
        m_spEcg = std::make_shared<KCStrmPhysChannel>(ecg, demo / "polygraph.edf#ECG", 0);
        ecg->AddChannel(m_spEcg);
        m_Manager.Add(ecg, m_spEcg->GetStartDateTime());

        auto heartRate = std::make_shared<KCStrmPhysStream>(L"Heart rate", L"bpm");
        m_spHeartRate = std::make_shared<KCStrmPhysChannel>(heartRate, demo / "heart_rate.csv", 1);
        heartRate->AddChannel(m_spHeartRate);
        // The tool's sample times for the heart rate agree with the library's only if both apply
        // this same factor.
        heartRate->SetSyncStretch(1.0005);
        m_Manager.Add(heartRate, m_spHeartRate->GetStartDateTime());

        auto audio = std::make_shared<KCStrmAudioStreamPlot>((demo / "room.wav").wstring(), L"Room audio");
        m_spProxy = audio->GetAudioStreamProxy();
        // Index 0 is the channel the tool calls left and index 1 the one it calls right;
        // GetChannels and the raw-value lookups in the tests depend on this order.
        for (std::int32_t k = 0; k < 2; ++k) {
            m_vecAudio.push_back(std::make_shared<KCStrmAudioChannel>(audio, L"", k));
            audio->AddChannel(m_vecAudio.back());
        }
        // 09:33:00 is 195 s after the reference time.
        m_Manager.Add(audio, KCBaseTime::FromIso8601("2024-03-14T09:33:00Z"));

        auto camera = std::make_shared<KCStrmVideoStream>(Base::g_uNone, L"Camera");
        // The three figures belong together: a frame lasts 400000 units of 100 ns, or 40 ms, and
        // 13500 of them fill 540 s.
        camera->Init(400000, 13500, KCBaseTimeDiff::FromSeconds(540));
        m_Manager.Add(camera, KCBaseTime::FromIso8601(s_pszReference));
    }

    // Pairs the names in the tool's channel column with the library's channels. The pointers are
    // borrowed and stay valid as long as this object lives.
    std::vector<std::pair<std::string, const KCIStrmChannel*>> GetChannels() const
    {
        return {{"ECG", m_spEcg.get()},
                {"heart_rate", m_spHeartRate.get()},
                {"left", m_vecAudio[0].get()},
                {"right", m_vecAudio[1].get()}};
    }
};

// What a window holds, counted sample by sample from the library's records: the samples whose times
// t satisfy from <= t < to, their valid values (audio: the file's raw values).
struct KCBruteForce {
    // With a count of zero the other figures remain at 0.0 and mean nothing, so the count has to
    // be looked at first.
    long long m_llCount = 0;
    double m_dMin = 0.0;
    double m_dMax = 0.0;
    double m_dMean = 0.0;
    double m_dStdDev = 0.0;
};

// Walks through all samples of the channel instead of seeking to the window, which is slow but
// leaves no index arithmetic to get wrong. With a proxy, the value at the same sample index is
// taken from the file's raw data; time and validity still come from the channel.
KCBruteForce CountWindow(const KCIStrmChannel& channel, const KCSndAudioStreamProxy* proxy, std::int32_t audioChannel,
                         const KCBaseTimeDiff& from, const KCBaseTimeDiff& to)
{
    std::vector<double> values;
    for (long long i = 0; i < channel.GetNrOfSamples(); ++i) {
        const auto sample = channel.GetSample(i);
        // The window is half-open: a sample exactly at to belongs to the next window, so adjoining
        // windows never count it twice. Invalid samples are left out of the count as well as the
        // figures.
        if (sample->m_tdTime < from || sample->m_tdTime >= to || !sample->m_bValid)
            continue;
        values.push_back(proxy != nullptr ? proxy->GetY(audioChannel, i, KCSndAudioStreamProxy::ePrecisionExact)
                                          : sample->m_dValue);
    }
    KCBruteForce result;
    result.m_llCount = static_cast<long long>(values.size());
    // Leaving early keeps front() and the divisions below away from an empty list.
    if (values.empty())
        return result;
    long double sum = 0;
    // Starting from a real value matters: starting from the default 0.0 would report a minimum of
    // 0 for data that are all positive.
    result.m_dMin = result.m_dMax = values.front();
    for (const double v : values) {
        sum += v;
        result.m_dMin = std::min(result.m_dMin, v);
        result.m_dMax = std::max(result.m_dMax, v);
    }
    // The mean is finished before the squares are summed, in a second pass and in long double, to
    // keep rounding in the reference figures small.
    const long double mean = sum / static_cast<long double>(values.size());
    long double squares = 0;
    for (const double v : values)
        squares += (v - mean) * (v - mean);
    result.m_dMean = static_cast<double>(mean);
    // Divides by the number of values, not by one less. For 1, 2, 3 and 4 the mean is 2.5, the
    // squares add up to 5 and the result is the root of 1.25, about 1.118.
    result.m_dStdDev = static_cast<double>(std::sqrt(squares / static_cast<long double>(values.size())));
    return result;
}

}  // namespace

TEST_F(CliCommandTest, DemoWritesRendersAndDescribesARecording)
{
    ASSERT_EQ(s_Demo.m_nExitCode, 0) << s_Demo.m_strErr;
    EXPECT_EQ(s_Demo.m_strErr, "") << "no progress output when stderr is not a terminal";
    EXPECT_NE(s_Demo.m_strOut.find("overview.svg"), std::string::npos);
    for (const char* name : {"polygraph.edf", "heart_rate.csv", "room.wav", "recording.json", "overview.svg"})
        EXPECT_TRUE(std::filesystem::is_regular_file(Demo() / name)) << name;
    for (const char* stream :
         {"ECG", "Respiration", "Skin conductance", "Heart rate", "Room audio", "Camera", "Narration"})
        EXPECT_NE(s_Demo.m_strOut.find(stream), std::string::npos) << stream;

    ASSERT_TRUE(IsWellFormedSvg(Demo() / "overview.svg"));
    ASSERT_TRUE(RendersToPng(Demo() / "overview.svg", Root() / "overview.png"));
    const std::string png = ReadFile(Root() / "overview.png");
    // The width is read from bytes 16 to 19, so a shorter file has to stop the test here.
    ASSERT_GT(png.size(), 24u);
    // The detour through unsigned char keeps bytes from 0x80 upwards from turning into huge
    // numbers by sign extension.
    const auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(png[i])); };
    // In a PNG the width follows the 8-byte signature and the length and type of the first chunk,
    // 4 bytes each, with the high byte first. For 1600 the bytes are 0, 0, 6 and 64: 6 * 256 + 64.
    EXPECT_EQ((byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19), 1600u) << "IHDR width";

    const std::string svg = ReadFile(Demo() / "overview.svg");
    // Counts occurrences in the picture's text. The needles include the closing quote, so that
    // class="bin" does not also count class="bin-alt".
    const auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = svg.find(needle); at != std::string::npos; at = svg.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("class=\"lane\""), 9u) << "six channels, two spans and the annotations";
    EXPECT_EQ(count("class=\"annotation-span\""), 6u) << "five spans and the legend's swatch";
    EXPECT_EQ(count("class=\"annotation-marker\""), 3u);
    EXPECT_NE(svg.find(">Central apnoea<"), std::string::npos);
    EXPECT_EQ(count("class=\"selection\""), 3u) << "two selections and the legend's swatch";
    // Bins are drawn in two alternating classes, so only the sum of both gives their number.
    EXPECT_EQ(count("class=\"bin\"") + count("class=\"bin-alt\""), 4u) << "three time bins and the legend's swatch";
}

TEST_F(CliCommandTest, RenderOptionsGiveWellFormedPictures)
{
    // The cases go to the edges of scale: the smallest width allowed, a very wide picture of a
    // short range, and ranges that hold very few samples, far more time than the data, or a gap.
    const std::vector<std::vector<std::string>> cases = {
        {"--width", "480"},
        {"--width", "3000", "--from", "150", "--to", "185"},
        {"--from", "2024-03-14T09:34:10Z", "--to", "2024-03-14T09:34:12Z"},  // single samples per column
        {"--from", "-100000", "--to", "100000"},                             // far beyond the data
        {"--from", "330", "--to", "331"},                                    // inside the heart rate's gap
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto svg = Root() / ("case" + std::to_string(i) + ".svg");
        std::vector<std::string> args = {"render", Manifest(), "-o", svg.string()};
        args.insert(args.end(), cases[i].begin(), cases[i].end());
        // A picture has to pass both programs, since well-formed XML may still be something a
        // renderer cannot draw.
        const KCRun run = RunTool(args, Root());
        ASSERT_EQ(run.m_nExitCode, 0) << i << ": " << run.m_strErr;
        EXPECT_TRUE(IsWellFormedSvg(svg)) << i;
        EXPECT_TRUE(RendersToPng(svg, Root() / ("case" + std::to_string(i) + ".png"))) << i;
    }
}

TEST_F(CliCommandTest, InfoFiguresAreTheLibrarysAnswers)
{
    const KCRun run = RunTool({"info", Manifest(), "--csv"}, Root());
    ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
    // The comparisons below go through text or whole microseconds, never through a tolerance, so a
    // difference in the last digit is noticed.
    const auto rows = ParseCsv(run.m_strOut);
    const KCLibraryRecording library(Demo());

    for (const auto& [name, channel] : library.GetChannels()) {
        SCOPED_TRACE(name);
        const auto* row = FindRow(rows, "channel", name);
        ASSERT_NE(row, nullptr);
        const long long n = channel->GetNrOfSamples();
        EXPECT_EQ(row->at("samples"), std::to_string(n));
        EXPECT_EQ(row->at("rate Hz"), Cli::Text::FormatExact(channel->GetSampleRate()));
        EXPECT_EQ(ParseMicros(row->at("start s")), channel->GetSample(0)->m_tdTime.GetTimeDiff());
        // The end is the time of the last sample itself, not one sample period later.
        EXPECT_EQ(ParseMicros(row->at("end s")), channel->GetSample(n - 1)->m_tdTime.GetTimeDiff());
        if (name == "left" || name == "right") {
            // Audio: the file's raw values, not the library's stacked drawing values.
            double min = 0;
            double max = 0;
            ASSERT_TRUE(library.m_spProxy->GetSampleRangeStatistic(name == "left" ? 0 : 1, 0, n, &min, &max));
            EXPECT_EQ(row->at("min"), Cli::Text::FormatExact(min));
            EXPECT_EQ(row->at("max"), Cli::Text::FormatExact(max));
            // Peak relative to full scale is the larger excursion to either side, divided by 32768
            // as for 16-bit samples: a minimum of -16384 with a maximum of 12000 gives 0.5.
            EXPECT_EQ(row->at("peak fs"), Cli::Text::FormatExact(std::max(-min, max) / 32768.0));
            continue;
        }
        EXPECT_EQ(row->at("min"), Cli::Text::FormatExact(channel->GetMinValue()));
        EXPECT_EQ(row->at("max"), Cli::Text::FormatExact(channel->GetMaxValue()));
    }
    // From here on the rows are looked up by stream, because spans, selections and the camera are
    // not among the named channels above.
    const auto* span = FindRow(rows, "stream", "(recording)");
    ASSERT_NE(span, nullptr);
    EXPECT_EQ(ParseMicros(span->at("start s")), library.m_Manager.GetStart().GetTimeDiff());
    EXPECT_EQ(ParseMicros(span->at("end s")), library.m_Manager.GetEnd().GetTimeDiff());
    EXPECT_EQ(span->at("start UTC"), "2024-03-14 09:29:45.000000");

    const auto* selection = FindRow(rows, "stream", "(selection 2)");
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(selection->at("start s"), "400.000000");
    EXPECT_EQ(selection->at("end s"), "450.000000");
    const auto* camera = FindRow(rows, "stream", "Camera");
    ASSERT_NE(camera, nullptr);
    // For a video stream the samples column holds the number of frames.
    EXPECT_EQ(camera->at("samples"), "13500");
    EXPECT_EQ(camera->at("end s"), "540.000000");
}

TEST_F(CliCommandTest, StatsCoversExactlyTheSamplesOfTheWindow)
{
    const KCLibraryRecording library(Demo());
    struct KCRange {
        const char* m_pszFrom;
        const char* m_pszLength;
    };
    // A minute of everything, a range ending in the heart rate's run of invalid cells, one inside it,
    // a window of one ECG sample exactly (256 Hz from 15 s), slivers between samples, a range after the
    // data, one given as a clock time, and the last second of the EDF (its last sample counts).
    const KCRange ranges[] = {{"100", "60"},
                              {"240", "10"},
                              {"252", "5"},
                              {"16.5", "0.0039"},
                              {"200.0021", "0.0001"},
                              {"2000", "10"},
                              {"2024-03-14T09:33:30Z", "2.5"},
                              {"614", "1"}};
    for (const KCRange& range : ranges) {
        SCOPED_TRACE(range.m_pszFrom);
        const KCRun run =
            RunTool({"stats", Manifest(), "--from", range.m_pszFrom, "--length", range.m_pszLength, "--csv"}, Root());
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
        // The header is pinned as a whole, so a renamed or reordered column is noticed even where
        // the lookups by name below would still work.
        EXPECT_EQ(run.m_strOut.substr(0, run.m_strOut.find('\n')),
                  "stream,channel,unit,min,max,mean,status,count,std,peak_fs");
        const auto rows = ParseCsv(run.m_strOut);
        double fromSeconds = 0;
        // A value that does not parse as a number is taken as a clock time and turned into an
        // offset from the reference: 09:33:30 becomes 225 s.
        KCBaseTimeDiff from = Cli::Text::ParseDouble(range.m_pszFrom, fromSeconds)
                                  ? KCBaseTimeDiff::FromSeconds(fromSeconds)
                                  : KCBaseTime::FromIso8601(range.m_pszFrom) - KCBaseTime::FromIso8601(s_pszReference);
        const KCBaseTimeDiff to = from + KCBaseTimeDiff::FromSeconds(std::stod(range.m_pszLength));
        for (const auto& [name, channel] : library.GetChannels()) {
            SCOPED_TRACE(name);
            const auto* row = FindRow(rows, "channel", name);
            ASSERT_NE(row, nullptr);
            const bool bAudio = name == "left" || name == "right";
            // For the physiological channels the proxy is null, so the audio channel index passed
            // with it has no effect.
            const KCBruteForce expected =
                CountWindow(*channel, bAudio ? library.m_spProxy.get() : nullptr, name == "right" ? 1 : 0, from, to);
            EXPECT_EQ(row->at("count"), std::to_string(expected.m_llCount));
            // An empty window must say so in its status and leave the figures blank. The loop
            // moves on here because std::stod throws on an empty cell.
            if (expected.m_llCount == 0) {
                EXPECT_NE(row->at("status"), "ok");
                EXPECT_EQ(row->at("min"), "");
                continue;
            }
            EXPECT_EQ(row->at("status"), "ok");
            EXPECT_EQ(row->at("min"), Cli::Text::FormatExact(expected.m_dMin));
            EXPECT_EQ(row->at("max"), Cli::Text::FormatExact(expected.m_dMax));
            // Minimum and maximum are sample values and must match exactly. Mean and deviation
            // gather rounding errors, so they get a tolerance relative to the largest magnitude:
            // with a peak of 1000 the mean may differ by 1e-9.
            const double scale = std::max(std::fabs(expected.m_dMin), std::fabs(expected.m_dMax));
            EXPECT_NEAR(std::stod(row->at("mean")), expected.m_dMean, 1e-12 * scale);
            EXPECT_NEAR(std::stod(row->at("std")), expected.m_dStdDev, 1e-9 * scale);
            EXPECT_EQ(row->at("peak_fs").empty(), !bAudio);
        }
    }
}

TEST_F(CliCommandTest, EveryManifestMistakeGetsOneLineAndExitCode2)
{
    const std::string edf = (Demo() / "polygraph.edf").string();
    struct KCCase {
        std::string m_strManifest;
        std::string m_strExpected;  // part of the message
    };
    // Many cases name files such as a.edf that this test never writes and still expect a message
    // about a field, so the fields have to be checked before files are opened. Expected texts
    // carry the path to the faulty field, with indexes from zero. Misspelt fields are refused, not
    // ignored. For the last two cases only the path is pinned, not the wording after it.
    const std::vector<KCCase> cases = {
        {"{\"streams\": [", "malformed JSON: parse error at line 1"},
        {"[]", "(top level): must be a JSON object"},
        {"{}", "missing field \"streams\""},
        {"{\"streams\": {}}", "streams: must be an array"},
        {"{\"streams\": [], \"strems\": []}", "strems: unknown field of the manifest"},
        {"{\"streams\": [], \"reference\": \"yesterday\"}", "reference: is not an ISO 8601 date-time"},
        {"{\"streams\": [7]}", "streams[0]: must be an object, not a number"},
        {"{\"streams\": [{\"name\": \"x\"}]}", "streams[0]: missing field \"kind\""},
        {"{\"streams\": [{\"kind\": \"eeg\", \"name\": \"x\"}]}", "streams[0].kind: unknown kind \"eeg\""},
        {"{\"streams\": [{\"kind\": \"video\", \"name\": 3}]}", "streams[0].name: must be a string, not a number"},
        {"{\"streams\": [{\"kind\": \"phys\", \"name\": \"x\"}]}", "streams[0]: missing field \"files\""},
        {"{\"streams\": [{\"kind\": \"phys\", \"name\": \"x\", \"files\": []}]}",
         "streams[0].files: must be a non-empty"},
        {"{\"streams\": [{\"kind\": \"phys\", \"name\": \"x\", \"files\": [\"a.edf\", 5]}]}",
         "streams[0].files[1]: must be a non-empty file path, not a number"},
        {"{\"streams\": [{\"kind\": \"phys\", \"name\": \"x\", \"files\": [\"a.edf\"], \"precision\": 2.5}]}",
         "streams[0].precision: must be a whole number, not a fraction"},
        {"{\"streams\": [{\"kind\": \"audio\", \"name\": \"x\", \"file\": \"a.wav\", \"files\": []}]}",
         "streams[0].files: unknown field of an audio stream"},
        {"{\"streams\": [{\"kind\": \"audio-display\", \"name\": \"x\", \"duration\": -1}]}",
         "streams[0].duration: must not be negative"},
        {"{\"streams\": [{\"kind\": \"video\", \"name\": \"v\", \"frame_duration_100ns\": 0, \"frames\": 1, "
         "\"length\": 1}]}",
         "streams[0].frame_duration_100ns: must lie between 1 and"},
        {"{\"streams\": [{\"kind\": \"video\", \"name\": \"v\", \"frame_duration_100ns\": 400000, \"frames\": 1, "
         "\"length\": \"long\"}]}",
         "streams[0].length: must be a number of seconds, not a string"},
        {"{\"streams\": [{\"kind\": \"audio-display\", \"name\": \"x\", \"duration\": 1, \"stretch\": 0}]}",
         "streams[0].stretch: must be a number from 0.001 to 1000"},
        {"{\"streams\": [{\"kind\": \"audio-display\", \"name\": \"x\", \"duration\": 1, \"start\": \"noon\"}]}",
         "streams[0].start: is not an ISO 8601 date-time"},
        {"{\"streams\": [{\"kind\": \"audio-display\", \"name\": \"x\", \"duration\": 1, \"time_bins\": [{\"start\": "
         "1}]}]}",
         "streams[0].time_bins[0]: missing field \"end\""},
        {"{\"streams\": [], \"selections\": [{\"start\": 5, \"end\": 1}]}", "selections[0]: end lies before start"},
        {"{\"streams\": [], \"selections\": [{\"start\": 1e300, \"end\": 1e301}]}",
         "selections[0].start: is out of range"},
        {"{\"streams\": [{\"kind\": \"audio\", \"name\": \"x\", \"file\": \"demo/heart_rate.csv\"}]}",
         "streams[0].file: "},
        {"{\"streams\": [{\"kind\": \"audio\", \"name\": \"x\", \"file\": \"missing.wav\"}]}", "streams[0].file: "},
    };
    for (const KCCase& c : cases) {
        SCOPED_TRACE(c.m_strManifest);
        // The manifest is placed in Root() because file paths in it are relative to its own
        // folder; this is how demo/heart_rate.csv is found.
        WriteFile(Root() / "bad.json", c.m_strManifest);
        const KCRun run = RunTool({"info", "bad.json"}, Root());
        EXPECT_EQ(run.m_nExitCode, 2);
        // Nothing may reach standard output before the mistake is found, so a script never
        // receives half a result.
        EXPECT_EQ(run.m_strOut, "");
        EXPECT_EQ(run.m_strErr.rfind("strm: bad.json: ", 0), 0u) << run.m_strErr;
        EXPECT_EQ(std::count(run.m_strErr.begin(), run.m_strErr.end(), '\n'), 1) << run.m_strErr;
        EXPECT_NE(run.m_strErr.find(c.m_strExpected), std::string::npos) << run.m_strErr;
    }
}

TEST_F(CliCommandTest, AnUnreadableSignalFileIsReportedWithTheReadersText)
{
    // In order: a signal number and a signal name that the file does not have, a file of another
    // format, a folder, and a path that does not exist.
    const std::string paths[] = {"demo/polygraph.edf#9", "demo/polygraph.edf#Pulse", "demo/room.wav", "demo",
                                 "nothing-here.edf"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // The first stream and the first file of the second one are readable, so the message has
        // to name streams[1].files[1] and not simply the first entry it meets.
        WriteFile(Root() / "bad.json", "{\"streams\": [{\"kind\": \"phys\", \"name\": \"ok\", \"files\": [\"" +
                                           (Demo() / "polygraph.edf").string() +
                                           "\"]}, {\"kind\": \"phys\", "
                                           "\"name\": \"x\", \"files\": [\"demo/polygraph.edf#1\", \"" +
                                           path + "\"]}]}");
        const std::string manifest = (Root() / "bad.json").string();
        const KCRun run = RunTool({"stats", manifest, "--from", "0", "--length", "1"}, Root());
        // The same path is opened directly through the library to obtain the expected wording. It
        // must be invalid there too, or there would be no error text to compare with.
        const KCBioBiofile reader(Root() / path, Bio::EFileMode(1));
        ASSERT_FALSE(reader.IsValid());
        EXPECT_EQ(run.m_nExitCode, 2);
        EXPECT_EQ(run.m_strErr, "strm: " + manifest + ": streams[1].files[1]: " + reader.GetErrorText() + "\n");
    }
}

TEST_F(CliCommandTest, EveryArgumentMistakeGetsOneLine)
{
    const std::string m = Manifest();
    struct KCCase {
        std::vector<std::string> m_vecArgs;
        int m_nExitCode;
        std::string m_strExpected;
    };
    // Mistakes in arguments and unreadable input give exit code 2; an output that cannot be
    // written, in an otherwise correct call, gives 1. The short option -o is reported under its
    // long name, --output.
    const std::vector<KCCase> cases = {
        {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
        {{"info"}, 2, "strm info: missing MANIFEST"},
        {{"info", m, m}, 2, "must be given alone"},
        {{"info", m, "--bogus"}, 2, "unknown option --bogus"},
        {{"info", m, "--csv=yes"}, 2, "--csv takes no value"},
        {{"info", "no-such.json"}, 2, "no-such.json: cannot be read"},
        {{"info", (Demo() / "x.json").string()}, 2, "x.json: cannot be read (no such file)"},
        {{"stats", m, "--from", "1"}, 2, "--from and --length are required"},
        {{"stats", m, "--from", "soon", "--length", "1"}, 2, "--from must be seconds"},
        {{"stats", m, "--from", "1", "--length", "-1"}, 2, "--length must be a non-negative number"},
        {{"render", m}, 2, "-o FILE.svg is required"},
        {{"render", m, "-o"}, 2, "--output needs a value"},
        {{"render", m, "-o", "x.svg", "--width", "wide"}, 2, "--width must be a whole number"},
        {{"render", m, "-o", "x.svg", "--width", "10"}, 2, "--width must be a whole number from 480"},
        {{"render", m, "-o", "x.svg", "--from", "10", "--to", "5"}, 2, "--to must lie after --from"},
        {{"render", m, "-o", (Root() / "no-folder" / "x.svg").string()}, 1, "cannot be written"},
        {{"demo", "a", "b"}, 2, "unexpected argument \"b\""},
    };
    for (const KCCase& c : cases) {
        SCOPED_TRACE(c.m_vecArgs.front() + " " + c.m_strExpected);
        const KCRun run = RunTool(c.m_vecArgs, Root());
        EXPECT_EQ(run.m_nExitCode, c.m_nExitCode);
        // The prefix is checked without a colon because some messages name the command after it,
        // as in "strm info: missing MANIFEST".
        EXPECT_EQ(run.m_strErr.rfind("strm", 0), 0u) << run.m_strErr;
        EXPECT_EQ(std::count(run.m_strErr.begin(), run.m_strErr.end(), '\n'), 1) << run.m_strErr;
        EXPECT_NE(run.m_strErr.find(c.m_strExpected), std::string::npos) << run.m_strErr;
    }
    // A call without arguments gets the usage text on standard error with exit code 2, unlike
    // --help, which prints to standard output and succeeds.
    const KCRun bare = RunTool({}, Root());
    EXPECT_EQ(bare.m_nExitCode, 2);
    EXPECT_EQ(bare.m_strErr.rfind("usage: strm", 0), 0u);
}

TEST_F(CliCommandTest, HelpOnEveryCommandAndVersion)
{
    // A new command has to be added to this list by hand to have its help checked.
    for (const char* command : {"info", "stats", "render", "annotations", "demo"}) {
        const KCRun run = RunTool({command, "--help"}, Root());
        EXPECT_EQ(run.m_nExitCode, 0) << command;
        EXPECT_EQ(run.m_strOut.rfind(std::string("usage: strm ") + command, 0), 0u) << run.m_strOut;
    }
    EXPECT_EQ(RunTool({"--help"}, Root()).m_strOut.rfind("usage: strm <command>", 0), 0u);
    const KCRun version = RunTool({"--version"}, Root());
    EXPECT_EQ(version.m_nExitCode, 0);
    // Compared with the library's own version macro, so a new version number needs no change here.
    EXPECT_EQ(version.m_strOut, std::string("strm ") + STRM_VERSION_STRING + "\n");
}

TEST_F(CliCommandTest, ManifestDefaultsAndPathsRelativeToItsFolder)
{
    // Type, unit and start come from the file; the reference defaults to the earliest start.
    std::filesystem::create_directories(Root() / "elsewhere" / "sub");
    std::filesystem::create_directories(Root() / "cwd");
    struct KCCase {
        std::string m_strReference;  // JSON member or empty
        std::string m_strStart;      // expected start of the stream, seconds
    };
    // The respiration signal starts at 09:30:00 UTC. A reference ten seconds later gives -10;
    // 10:29:30.5 at +01:00 is 09:29:30.5 UTC and gives 29.5. Without a reference the only stream
    // defines it and starts at 0.
    const KCCase cases[] = {{"", "0.000000"},
                            {"\"reference\": \"2024-03-14T09:30:10Z\",", "-10.000000"},
                            {"\"reference\": \"2024-03-14T10:29:30.5+01:00\",", "29.500000"}};
    for (const KCCase& c : cases) {
        SCOPED_TRACE(c.m_strReference);
        // From the manifest's folder, ../../demo leads to the demo recording; from the working
        // directory, cwd, the same path would lead out of Root(). Success therefore shows which
        // folder is used.
        WriteFile(Root() / "elsewhere" / "sub" / "m.json",
                  "{" + c.m_strReference +
                      " \"title\": \"Night <1> & \\\"friends\\\"\", \"streams\": [{\"kind\": "
                      "\"phys\", \"name\": \"Atmung \xC3\xBC\", \"files\": [\"../../demo/polygraph.edf#Resp\"]}]}");
        const KCRun run = RunTool({"info", "../elsewhere/sub/m.json", "--csv"}, Root() / "cwd");
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
        const auto rows = ParseCsv(run.m_strOut);
        const auto* stream = FindRow(rows, "stream", "Atmung \xC3\xBC");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->at("unit"), "mV");
        EXPECT_EQ(stream->at("start s"), c.m_strStart);
    }
    const auto svg = Root() / "cwd" / "m.svg";
    // Uses the manifest left by the last round of the loop. The output path, unlike those inside
    // the manifest, counts from the working directory.
    const KCRun render = RunTool({"render", "../elsewhere/sub/m.json", "-o", "m.svg"}, Root() / "cwd");
    ASSERT_EQ(render.m_nExitCode, 0) << render.m_strErr;
    EXPECT_TRUE(IsWellFormedSvg(svg)) << "names with markup characters are escaped";
    EXPECT_NE(ReadFile(svg).find("Night &lt;1&gt; &amp; &quot;friends&quot;"), std::string::npos);
}

TEST_F(CliCommandTest, TimesAtTheEndsOfTheCalendarStillRender)
{
    // Combines extremes that strain the time arithmetic: the largest 64-bit frame count, a stream
    // of about 317 years starting in the last second of 9999, an empty one at the start of year 1,
    // and the smallest stretch allowed. Without a reference, times count from the earliest start,
    // so the offsets span nearly ten thousand years.
    const std::string manifest =
        "{\"streams\": [{\"kind\": \"video\", \"name\": \"v\", \"frame_duration_100ns\": 1, \"frames\": "
        "9223372036854775807, \"length\": 1e10, \"start\": \"9999-12-31T23:59:59Z\"}, {\"kind\": "
        "\"audio-display\", \"name\": \"d\", \"duration\": 0, \"start\": \"0001-01-01T00:00:00Z\"}, {\"kind\": "
        "\"phys\", \"name\": \"p\", \"files\": [\"demo/heart_rate.csv\"], \"stretch\": 0.001}]}";
    WriteFile(Root() / "far.json", manifest);
    // The empty range lets the tool choose the time span from the data; the second one asks for
    // about 317 years to either side of the reference.
    for (const auto& range : std::vector<std::vector<std::string>>{{}, {"--from", "-1e10", "--to", "1e10"}}) {
        std::vector<std::string> args = {"render", "far.json", "-o", "far.svg"};
        args.insert(args.end(), range.begin(), range.end());
        const KCRun run = RunTool(args, Root());
        ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
        EXPECT_TRUE(IsWellFormedSvg(Root() / "far.svg"));
    }
    EXPECT_EQ(RunTool({"info", "far.json"}, Root()).m_nExitCode, 0);
}
