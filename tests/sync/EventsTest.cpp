/*
 * Writes recordings with events at chosen samples, reads them back through the library and expects
 * the event finders to report exactly those times. Levels are sought in an EDF, trigger codes in a
 * BDF and in CSV files, and sound onsets in a WAV. The files lie in one folder shared by the
 * suite, and a file has to be finished before it is opened for reading. Times are compared as
 * whole microseconds without a tolerance, so an error of one sample fails.
 */
#include "tests/support/TempFolder.h"

#include "EdfWriter.h"
#include "WavWriter.h"

#include <strm/strm.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The folder is made once and lives until the last test has run. Tests share it, so their files
// need different names.
class EventsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder must exist before its path goes into the environment. setenv copies the text,
        // so the temporary path string may end with the statement; the 1 replaces a value set
        // outside.
        s_pFolder = new TestSupport::TempFolder("strm-events");
        ::setenv("STRM_PEAK_CACHE_DIR", (s_pFolder->GetPath() / "peaks").c_str(), 1);
    }
    static void TearDownTestSuite() { delete s_pFolder; }
    static std::filesystem::path Path(const std::string& name) { return s_pFolder->GetPath() / name; }

    static TestSupport::TempFolder* s_pFolder;
};

TestSupport::TempFolder* EventsTest::s_pFolder = nullptr;

// Reduces events to their times, so that a failed comparison prints plain numbers. Sample 100 at
// 1000 samples a second is 100,000.
std::vector<long long> Microseconds(const std::vector<Bio::Event>& events)
{
    std::vector<long long> times;
    for (const Bio::Event& event : events)
        times.push_back(event.m_tdTime.GetTimeDiff());
    return times;
}

// Crossings at block edges of the walk (64, 65,536 samples) and at the very ends are found at
// their exact samples.
TEST_F(EventsTest, ThresholdCrossingsAreFoundAtTheirSamples)
{
    constexpr int kRate = 1000;
    constexpr int kSeconds = 200;
    // The last change is at the last sample of the file (200 × 1000 − 1). The value is high for
    // the single sample 131071, so a rise and a fall lie on either side of a block edge.
    const std::vector<int> changes = {100, 4096, 65536, 65600, 131071, 131072, 199999};  // up, down, up, …
    Cli::EdfWriter writer(Path("square.edf"), KCBaseTime::FromCivil(2026, 1, 2, 3, 4, 5), 1, kSeconds,
                          {{"TTL", "", "V", -1.0, 1.0, kRate}}, "X X X X", "X X X");
    // Both live outside the loop over records, so the level carries on from one record into the
    // next.
    std::size_t next = 0;
    double value = 0.0;
    for (int second = 0; second < kSeconds; ++second) {
        std::vector<std::vector<double>> record(1);
        for (int i = second * kRate; i < (second + 1) * kRate; ++i) {
            if (next < changes.size() && changes[next] == i) {
                value = 1.0 - value;
                ++next;
            }
            record[0].push_back(value);
        }
        writer.WriteRecord(record);
    }
    writer.Finish();
    const KCBioBiofile signal(Path("square.edf"), Bio::EFileMode::eFileModeRead);
    ASSERT_TRUE(signal.IsValid()) << signal.GetErrorText();

    struct Case {
        const char* m_szName;
        Bio::ThresholdOptions m_Options;
        std::vector<long long> m_vecMicroseconds;
    };
    // The gap counts from the last event reported, not from the last crossing: 65.536 s is dropped
    // as too close to 0.1 s, yet 131.071 s is kept although it follows the dropped one by only
    // 65.5 s. The rise at 199.999 s is again too close, by 68.9 s. A sample equal to the level
    // counts as having reached it.
    const std::vector<Case> cases = {
        {"rising", {0.5, Bio::EEdge::eRising, 0.0}, {100000, 65536000, 131071000, 199999000}},
        {"falling", {0.5, Bio::EEdge::eFalling, 0.0}, {4096000, 65600000, 131072000}},
        {"a gap of 70 s", {0.5, Bio::EEdge::eRising, 70.0}, {100000, 131071000}},
        {"a level above every value", {1.5, Bio::EEdge::eRising, 0.0}, {}},
        {"a level at the high value", {1.0, Bio::EEdge::eRising, 0.0}, {100000, 65536000, 131071000, 199999000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Microseconds(Bio::FindThresholdEvents(signal, c.m_Options)), c.m_vecMicroseconds) << c.m_szName;
}

// A 24-bit BDF Status channel whose high byte is set (so its stored values are negative) and whose
// physical range is not its digital one: the codes come from the stored values.
TEST_F(EventsTest, TriggerCodesAreTheStoredValuesMasked)
{
    constexpr int kSamples = 100000;
    // Pairs of first sample and code; a code holds until the next pair. 5 changes to 7 with no
    // zero between them, and 0x1234 lasts for one sample.
    const std::vector<std::pair<int, std::uint32_t>> codes = {{10, 5}, {20, 0},         {30, 5},
                                                              {31, 7}, {70000, 0x1234}, {70001, 0}};
    // Header fields have fixed widths and are filled up with spaces; a longer text would be cut.
    auto field = [](std::string text, std::size_t width) {
        text.resize(width, ' ');
        return text;
    };
    // The first byte is a literal of its own because the B of BIOSEMI is a hex digit and would be
    // read as part of the escape. This part comes to 256 bytes, and the one channel adds another
    // 256.
    std::string header = std::string("\xff") + "BIOSEMI" + field("X X X X", 80) +
                         field("Startdate 02-JAN-2026 X X X", 80) + "02.01.2603.04.05" + field("512", 8) +
                         field("24BIT", 44) + field("1", 8) + field("1", 8) + field("1", 4);
    header += field("Status", 16) + field("Triggers and Status", 80) + field("Boolean", 8) + field("-1", 8) +
              field("1", 8) + field("-8388608", 8) + field("8388607", 8) + field("No filtering", 80) +
              field(std::to_string(kSamples), 8) + field("", 32);
    // One field of a wrong width would shift all that follow it, so nothing is read from such a
    // header.
    ASSERT_EQ(header.size(), 512u);
    std::string data;
    std::uint32_t code = 0;
    std::size_t next = 0;
    for (int i = 0; i < kSamples; ++i) {
        if (next < codes.size() && codes[next].first == i)
            code = codes[next++].second;
        // The three bytes go out lowest first: code 5 is stored as 05 00 FE.
        const std::uint32_t stored = 0xFE0000u | code;
        for (int b = 0; b < 3; ++b)
            data += static_cast<char>((stored >> (8 * b)) & 0xFF);
    }
    // The stream is a temporary, so the file is closed at the end of this statement and complete
    // when it is opened below.
    std::ofstream(Path("status.bdf"), std::ios::binary) << header << data;
    const KCBioBiofile signal(Path("status.bdf"), Bio::EFileMode::eFileModeRead);
    ASSERT_TRUE(signal.IsValid()) << signal.GetErrorText();
    // The answered values stay physical: stored 0xFE0005 is −131,067 of −8,388,608 … 8,388,607 over −1 … 1.
    const double gain = 2.0 / 16777215.0;
    // The second term is the physical value of stored 0; it puts the highest stored value,
    // 8388607, at exactly 1.
    EXPECT_DOUBLE_EQ(signal.GetSample(10).m_dValue, gain * -131067.0 + (1.0 - gain * 8388607.0));

    struct Case {
        std::uint32_t m_nMask;
        std::vector<std::pair<long long, std::int64_t>> m_vecEvents;  // µs (100,000 samples a second), code
    };
    // An event is a change of the masked value to another one that is not zero; a return to zero
    // gives none. Mask 0x2 sees only the 7, since neither 5 nor 0x1234 has that bit.
    const std::vector<Case> cases = {
        {0xFFFF, {{100, 5}, {300, 5}, {310, 7}, {700000, 0x1234}}},
        {0xFF, {{100, 5}, {300, 5}, {310, 7}, {700000, 0x34}}},
        {0x2, {{310, 2}}},
        {0x10000, {}},  // a bit of the high byte, set from the first sample on
    };
    for (const Case& c : cases) {
        std::string error;
        std::vector<std::pair<long long, std::int64_t>> events;
        for (const Bio::Event& event : Bio::FindTriggerEvents(signal, c.m_nMask, error))
            events.emplace_back(event.m_tdTime.GetTimeDiff(), event.m_nCode);
        EXPECT_EQ(error, "");
        std::vector<std::pair<long long, std::int64_t>> expected;
        for (const auto& [at, value] : c.m_vecEvents)
            expected.emplace_back(at, value);
        EXPECT_EQ(events, expected) << "mask " << c.m_nMask;
    }

    // CSV values are codes when they are whole numbers.
    std::ofstream(Path("codes.csv")) << "time,trig\n0,0\n0.5,3\n1,3\n1.5,0\n2,4\n";
    // The 1.5 is no whole number, so the channel gives an error and no events.
    std::ofstream(Path("volts.csv")) << "time,trig\n0,0\n0.5,1.5\n1,0\n";
    std::string error;
    EXPECT_EQ(Microseconds(Bio::FindTriggerEvents(KCBioBiofile(Path("codes.csv"), Bio::EFileMode::eFileModeRead),
                                                  0xFFFF, error)),
              (std::vector<long long>{500000, 2000000}));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(
        Bio::FindTriggerEvents(KCBioBiofile(Path("volts.csv"), Bio::EFileMode::eFileModeRead), 0xFFFF, error).empty());
    EXPECT_NE(error.find("not whole stored values"), std::string::npos) << error;

    // Case doesn't matter, and the word may have a number after it or another word before it.
    for (const wchar_t* label : {L"Status", L"TRIGGER", L"Stim 1", L"DC trigger"})
        EXPECT_TRUE(Bio::IsTriggerLabel(label)) << Base::WideToUtf8(label);
    EXPECT_FALSE(Bio::IsTriggerLabel(L"EEG Fz"));
}

TEST_F(EventsTest, AudioOnsetsFollowTheLevelTheGapAndTheChannel)
{
    constexpr int kRate = 8000;
    std::vector<std::int16_t> frames(2 * 10 * kRate, 0);  // stereo, 10 s
    // Adds a square wave with a period of 8 frames, 1 kHz at this rate, to one channel of the
    // interleaved frames. The range must end within the 10 s, as nothing checks the index.
    auto sound = [&](int channel, int first, int count, std::int16_t amplitude) {
        for (int i = first; i < first + count; ++i)
            frames[static_cast<std::size_t>(2 * i + channel)] =
                static_cast<std::int16_t>((i - first) % 8 < 4 ? amplitude : -amplitude);
    };
    sound(0, 8000, 1600, 16000);  // a 200 ms beep at 1 s
    sound(1, 24000, 40, 20000);   // two clicks 50 ms apart at 3 s
    sound(1, 24400, 40, 20000);
    // 1036 of 32768 is −30 dB: below a level of −20 dB (about 3277) and above one of −40 dB (about
    // 328).
    sound(0, 40003, 40, 1036);   // a quiet click at -30 dBFS
    sound(0, 65536, 40, 30000);  // a click on the edge of the walk's first block
    Cli::WavWriter writer(Path("beeps.wav"), kRate, 2);
    writer.Write(frames.data(), frames.size() / 2);
    writer.Finish();
    const KCSndAudioStreamProxy audio(Base::PathToWide(Path("beeps.wav")), L"beeps");

    struct Case {
        const char* m_szName;
        Snd::OnsetOptions m_Options;
        std::vector<long long> m_vecFrames;
    };
    // The options are level in dB, gap in seconds and channel, where −1 takes in both channels. In
    // the defaults the second click is too close to the first to count, and the quiet click is
    // below the level.
    const std::vector<Case> cases = {
        {"defaults", {}, {8000, 24000, 65536}},
        {"a short gap", {-20.0, 0.02, -1}, {8000, 24000, 24400, 65536}},
        {"a low level", {-40.0, 0.1, -1}, {8000, 24000, 40003, 65536}},
        // The quiet between the clicks lasts 361 frames (45.1 ms): found only where it is sought.
        {"a gap just longer than the quiet", {-20.0, 0.048, 1}, {24000}},
        {"a gap just shorter than the quiet", {-20.0, 0.044, 1}, {24000, 24400}},
        {"the left channel", {-20.0, 0.1, 0}, {8000, 65536}},
        {"the right channel", {-20.0, 0.1, 1}, {24000}},
        {"no such channel", {-20.0, 0.1, 2}, {}},
        {"above full scale", {1.0, 0.1, -1}, {}},
    };
    // Expected frames become times through the stream's own GetT, so both sides are rounded in the
    // same way.
    for (const Case& c : cases) {
        std::vector<long long> expected;
        for (const long long frame : c.m_vecFrames)
            expected.push_back(audio.GetT(frame).GetTimeDiff());
        std::vector<long long> found;
        for (const KCBaseTimeDiff& onset : Snd::FindOnsets(audio, c.m_Options))
            found.push_back(onset.GetTimeDiff());
        EXPECT_EQ(found, expected) << c.m_szName;
    }
}

}  // namespace
