// `strm sync` over a recording made here with known truth: an EDF+ whose TTL channel pulses at
// random intervals for an hour, and a WAV of the same pulses as clicks from a device that started
// 2.5 s later, runs 37 ppm fast, jitters by 0.2 ms, misses 10 % of the pulses and hears 5 % extra clicks.

#include "tests/tools/CliTestSupport.h"

#include "EdfWriter.h"
#include "WavWriter.h"

#include <strm/base/KCBaseTime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using CliTest::ReadFile;
using CliTest::RunTool;
using CliTest::WriteFile;

constexpr int kSeconds = 3600;
// Pulses are placed on whole samples of 2 ms, so the reference itself has no rounding error. A
// click can be moved by up to half an audio sample, 0.125 ms, on top of its jitter.
constexpr int kTtlRate = 500;
constexpr int kAudioRate = 4000;
constexpr double kOffset = 2.5;
constexpr double kDriftPpm = 37.0;
// Must stay equal to "reference" in the manifest below: the start that a fit writes is compared
// with this time plus the fitted offset.
const KCBaseTime kStart = KCBaseTime::FromCivil(2026, 5, 4, 9, 0, 0);

// Tests compare the file with this text byte for byte. The mic entry has neither start nor
// stretch, so a fit has to add them, and the test that writes expects them after the "file" member
// with the same indent of six spaces.
const char* const kManifest = R"({
  "reference": "2026-05-04T09:00:00Z",
  "streams": [
    {"kind": "phys", "file": "ttl.edf"},
    {
      "kind": "audio",
      "name": "mic",
      "file": "mic.wav"
    }
  ]
})";

// An hour of signal is costly to make, so one recording serves the whole suite. Its manifest must
// stay as written here; the test that changes a manifest does so in a folder of its own.
class SyncCommandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pFolder = new CliTest::KCTempFolder("strm-sync");
        // One generator serves pulses, unrelated train and clicks in turn, so one more draw in an
        // earlier step changes all the data after it.
        std::mt19937 random(37);
        // Both bounds are included: 250 to 750 samples, or 0.5 to 1.5 s.
        std::uniform_int_distribution<int> gap(kTtlRate / 2, kTtlRate * 3 / 2);  // samples
        std::vector<int> pulses;
        // Stopping 5 s before the end leaves room for the last pulse and its click.
        for (int at = kTtlRate; at < (kSeconds - 5) * kTtlRate; at += gap(random))
            pulses.push_back(at);
        // Same start and same spread of gaps as the real train. Only the sequence of intervals
        // differs, so a fit to it can't be refused for its count or rate.
        std::vector<int> unrelated;
        for (int at = kTtlRate; at < (kSeconds - 5) * kTtlRate; at += gap(random))
            unrelated.push_back(at);
        WriteTtl(pulses, unrelated);
        WriteClicks(random, pulses);
        WriteFile(Path("recording.json"), kManifest);
    }
    static void TearDownTestSuite() { delete s_pFolder; }

    static std::filesystem::path Path(const std::string& name) { return s_pFolder->GetPath() / name; }

    // TTL: 20 ms pulses at the given samples; TTL2: another train, unrelated.
    static void WriteTtl(const std::vector<int>& pulses, const std::vector<int>& unrelated)
    {
        std::vector<Cli::EdfSignal> signals = {{"TTL", "", "V", 0.0, 5.0, kTtlRate},
                                               {"TTL2", "", "V", 0.0, 5.0, kTtlRate}};
        Cli::EdfWriter writer(Path("ttl.edf"), kStart, 1, kSeconds, signals, "X X X X", "X X X");
        std::vector<std::vector<double>> record(2, std::vector<double>(kTtlRate));
        // For each train, the index of the first pulse that is not over yet. It only moves
        // forward, so the hour is walked once.
        std::size_t next[2] = {0, 0};
        const std::vector<int>* trains[2] = {&pulses, &unrelated};
        for (int second = 0; second < kSeconds; ++second)
            for (int s = 0; s < 2; ++s)
                for (int i = 0; i < kTtlRate; ++i) {
                    const int at = second * kTtlRate + i;
                    const std::vector<int>& train = *trains[s];
                    // A pulse lasts kTtlRate / 50 = 10 samples: one at 500 is high from 500 to 509
                    // and is passed over at 510.
                    while (next[s] < train.size() && train[next[s]] + kTtlRate / 50 <= at)
                        ++next[s];
                    record[static_cast<std::size_t>(s)][static_cast<std::size_t>(i)] =
                        next[s] < train.size() && train[next[s]] <= at ? 5.0 : 0.0;
                    // The record is complete only once the second signal has its last sample.
                    // Every value is set anew each second, so the buffer needs no clearing.
                    if (s == 1 && i == kTtlRate - 1)
                        writer.WriteRecord(record);
                }
        writer.Finish();
    }

    // Clicks of 5 ms at the pulses as the other device's clock sees them, each starting at the
    // sample nearest to its time.
    static void WriteClicks(std::mt19937& random, const std::vector<int>& pulses)
    {
        std::normal_distribution<double> jitter(0.0, 0.2e-3);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<long long> starts;
        for (const int pulse : pulses) {
            // Example: the pulse at sample 51250 is at 102.5 s, which this clock calls 100.0037 s
            // without jitter, so its click starts at frame 400015.
            const double onset = (pulse / double(kTtlRate) - kOffset) * (1.0 + kDriftPpm * 1e-6) + jitter(random);
            // Pulses from before the device started have no positive time and get no click; in the
            // fit they count with the missed ones.
            if (unit(random) >= 0.10 && onset > 0.0)
                starts.push_back(std::llround(onset * kAudioRate));
        }
        std::uniform_int_distribution<long long> anywhere(0, (kSeconds - 10) * static_cast<long long>(kAudioRate));
        // One extra click for every 20 pulses, counted before any are missed, gives the 5 %.
        for (std::size_t k = 0; k < pulses.size() / 20; ++k)
            starts.push_back(anywhere(random));
        // The loop over blocks takes the clicks in order and never goes back, so the extras must
        // be sorted in first.
        std::sort(starts.begin(), starts.end());
        Cli::WavWriter writer(Path("mic.wav"), kAudioRate, 1);
        std::vector<std::int16_t> block(kAudioRate);
        std::size_t next = 0;
        const long long clickFrames = kAudioRate / 200;
        for (long long first = 0; first < static_cast<long long>(kSeconds) * kAudioRate; first += kAudioRate) {
            std::fill(block.begin(), block.end(), std::int16_t{0});
            // Draws the clicks that start before the end of this block, including one left over
            // from the block before.
            while (next < starts.size() && starts[next] < first + kAudioRate) {
                // Cut to the block at both ends: a click at frame 3990 fills 3990 to 3999 here and
                // 4000 to 4009 in the next block. The sign counts from the start of the click, so
                // the wave goes on unbroken over the edge.
                for (long long i = std::max(starts[next], first);
                     i < std::min(starts[next] + clickFrames, first + kAudioRate); ++i)
                    block[static_cast<std::size_t>(i - first)] = (i - starts[next]) % 2 == 0 ? 20000 : -20000;
                // Leaving `next` where it is makes the next block take up this click again.
                if (starts[next] + clickFrames > first + kAudioRate)
                    break;  // the click goes on in the next block
                ++next;
            }
            writer.Write(block.data(), block.size());
        }
        writer.Finish();
    }

    // Runs the fit and returns its one CSV row as column name and text. The checks are EXPECT
    // because ASSERT can't be used in a function that returns a value. With no row the map is
    // empty, and the caller's at() then throws and fails the test.
    static std::map<std::string, std::string> Fit(const std::vector<std::string>& extra = {})
    {
        // The first --events says what to look for in mic, the second what to look for in TTL.
        std::vector<std::string> args = {"sync", "recording.json", "--stream",    "mic",  "--events", "onsets", "--to",
                                         "TTL",  "--events",       "channel=TTL", "--csv"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliTest::KCRun run = RunTool(args, s_pFolder->GetPath());
        EXPECT_EQ(run.m_nExitCode, 0) << run.m_strErr;
        const auto rows = CliTest::ParseCsv(run.m_strOut);
        EXPECT_EQ(rows.size(), 1u) << run.m_strOut;
        return rows.empty() ? std::map<std::string, std::string>() : rows.front();
    }

    static CliTest::KCTempFolder* s_pFolder;
};

CliTest::KCTempFolder* SyncCommandTest::s_pFolder = nullptr;

TEST_F(SyncCommandTest, RecoversTheOffsetAndDriftOfClicksOverAnHour)
{
    const auto fit = Fit();
    // Tighter than the 0.2 ms jitter of a single click, which some 3,200 matches together allow.
    EXPECT_NEAR(std::stod(fit.at("offset_s")), kOffset, 0.1e-3);
    EXPECT_NEAR(std::stod(fit.at("drift_ppm")), kDriftPpm, 1.0);
    EXPECT_NEAR(std::stod(fit.at("stretch")), 1.0 + kDriftPpm * 1e-6, 1e-6);
    // Matched and unmatched_to add up to all the TTL pulses. The extra clicks are measured against
    // that sum as well, because they were made as a share of the pulses and not of the clicks.
    const double matched = std::stod(fit.at("matched"));
    const double unmatchedTo = std::stod(fit.at("unmatched_to"));
    EXPECT_NEAR(unmatchedTo / (matched + unmatchedTo), 0.10, 0.02);  // the missed pulses
    const double unmatchedStream = std::stod(fit.at("unmatched_stream"));
    EXPECT_NEAR(unmatchedStream / (matched + unmatchedTo), 0.05, 0.02);  // the extra clicks
    // The residual columns are in milliseconds, while offset_s is in seconds.
    EXPECT_LT(std::stod(fit.at("residual_median_ms")), 0.3);
    EXPECT_LT(std::stod(fit.at("residual_p95_ms")), 1.0);
    EXPECT_EQ(fit.at("segments"), "1");

    // Without --csv the figures come as a table, and here the options of both event kinds are
    // spelled out. The clicks reach 20000 of 32768, about −4 dB, well above −12, and 2.5 V is
    // halfway up a pulse.
    const CliTest::KCRun table = RunTool({"sync", "recording.json", "--stream", "mic", "--events", "onsets,level=-12",
                                          "--to", "TTL", "--events", "channel=TTL,level=2.5,edge=rising"},
                                         s_pFolder->GetPath());
    ASSERT_EQ(table.m_nExitCode, 0) << table.m_strErr;
    for (const char* figure : {"offset", "stretch", "drift", "matched", "unmatched", "residual median",
                               "residual 95th percentile", "residual max", "onsets in mic.wav", "crossings of TTL"})
        EXPECT_NE(table.m_strOut.find(figure), std::string::npos) << figure << "\n" << table.m_strOut;
}

TEST_F(SyncCommandTest, RefusesUnrelatedTrainsWithTheFigures)
{
    // Asks for --write and --plot on purpose: a refusal must leave the manifest alone but still
    // draw the plot, marked as refused.
    const CliTest::KCRun run = RunTool({"sync", "recording.json", "--stream", "mic", "--events", "onsets", "--to",
                                        "TTL2", "--events", "channel=TTL2", "--write", "--plot", "refused.svg"},
                                       s_pFolder->GetPath());
    EXPECT_EQ(run.m_nExitCode, 2);
    EXPECT_NE(run.m_strErr.find("refused"), std::string::npos) << run.m_strErr;
    EXPECT_NE(run.m_strErr.find("residual median"), std::string::npos) << run.m_strErr;
    EXPECT_EQ(ReadFile(Path("recording.json")), kManifest);  // nothing written
    EXPECT_NE(ReadFile(Path("refused.svg")).find("(refused)"), std::string::npos);
}

TEST_F(SyncCommandTest, MistakesInTheCommandAreNamed)
{
    // The arguments follow `sync recording.json`; the message is a part of what must appear on the
    // error output.
    struct Case {
        std::vector<std::string> m_vecArgs;
        const char* m_szMessage;
    };
    // Some limits come from the recording: the WAV is mono, so `onsets=2` names a channel it
    // lacks, and no signal is labelled EMG. Mask 0x1000000 needs 25 bits, one more than a 24-bit
    // stored value has.
    const std::vector<Case> cases = {
        {{"--stream", "cam", "--events", "onsets", "--to", "TTL", "--events", "channel=TTL"}, "no stream of that name"},
        {{"--stream", "mic", "--events", "onsets"}, "are required"},
        {{"--stream", "mic", "--events", "clicks", "--to", "TTL", "--events", "channel=TTL"}, "unknown kind of events"},
        {{"--stream", "mic", "--events", "onsets,level=3", "--to", "TTL", "--events", "channel=TTL"},
         "dB of full scale"},
        {{"--stream", "mic", "--events", "onsets=2", "--to", "TTL", "--events", "channel=TTL"},
         "the audio has 1 channel"},
        {{"--stream", "mic", "--events", "onsets", "--to", "TTL", "--events", "channel=TTL,edge=up"},
         "rising or falling"},
        {{"--stream", "mic", "--events", "onsets", "--to", "TTL", "--events", "channel=EMG"}, "no signal is labelled"},
        {{"--stream", "mic", "--events", "channel=TTL", "--to", "TTL", "--events", "channel=TTL"}, "read signal files"},
        {{"--stream", "mic", "--events", "onsets", "--to", "TTL", "--events", "roi=1,2,3"}, "roi= needs X,Y,W,H"},
        {{"--stream", "mic", "--events", "onsets", "--to", "TTL", "--events", "trigger,mask=0x1000000"}, "mask"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"sync", "recording.json"};
        args.insert(args.end(), c.m_vecArgs.begin(), c.m_vecArgs.end());
        const CliTest::KCRun run = RunTool(args, s_pFolder->GetPath());
        // The same exit code as for a refused fit, so only the message tells the two apart.
        EXPECT_EQ(run.m_nExitCode, 2) << c.m_szMessage;
        EXPECT_NE(run.m_strErr.find(c.m_szMessage), std::string::npos) << run.m_strErr;
    }
}

// The fitted clock goes into the manifest in place, and the axis it gives is the one that the same
// figures typed in give.
TEST_F(SyncCommandTest, WritesTheFitIntoTheManifestAndItsAxisIsATypedInOne)
{
    // The signal files are only linked, but the manifest is a real file of its own, so --write
    // can't reach the one the other tests share.
    CliTest::KCTempFolder copy("strm-sync-write");
    for (const char* name : {"ttl.edf", "mic.wav"})
        std::filesystem::create_symlink(Path(name), copy.GetPath() / name);
    WriteFile(copy.GetPath() / "recording.json", kManifest);
    const CliTest::KCRun run = RunTool({"sync", "recording.json", "--stream", "mic", "--events", "onsets", "--to",
                                        "TTL", "--events", "channel=TTL", "--csv", "--write", "--plot", "fit.svg"},
                                       copy.GetPath());
    ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
    const auto fit = CliTest::ParseCsv(run.m_strOut).at(0);

    // Built from the digits of the CSV output, so the manifest must hold the very figures that
    // were printed. `entry` has to occur in kManifest exactly as spelled here.
    std::string expected = kManifest;
    const std::string entry = "\"file\": \"mic.wav\"";
    expected.insert(expected.find(entry) + entry.size(),
                    ",\n      \"start\": \"" + fit.at("start") + "\",\n      \"stretch\": " + fit.at("stretch"));
    EXPECT_EQ(ReadFile(copy.GetPath() / "recording.json"), expected);
    // An offset of 2.5 s means a start 2,500,000 µs after the reference. They agree to the
    // microsecond, so neither text may be rounded more coarsely than that.
    EXPECT_EQ(KCBaseTime::FromIso8601(fit.at("start")).GetMicrosecondsSinceEpoch() - kStart.GetMicrosecondsSinceEpoch(),
              std::llround(std::stod(fit.at("offset_s")) * 1e6));

    const std::string svg = ReadFile(copy.GetPath() / "fit.svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("matched"), std::string::npos);

    // A second fit over the written manifest changes it no more than rounding does.
    const CliTest::KCRun again = RunTool({"sync", "recording.json", "--stream", "mic", "--events", "onsets", "--to",
                                          "TTL", "--events", "channel=TTL", "--csv"},
                                         copy.GetPath());
    ASSERT_EQ(again.m_nExitCode, 0) << again.m_strErr;
    // The offset is again the full 2.5 s from the reference, not what remains after the start now
    // in the manifest.
    EXPECT_NEAR(std::stod(CliTest::ParseCsv(again.m_strOut).at(0).at("offset_s")), std::stod(fit.at("offset_s")), 2e-6);

    // The same figures, but on one line and with stretch and start ahead of the file, so the order
    // of members can't matter.
    WriteFile(copy.GetPath() / "typed.json",
              "{\"reference\": \"2026-05-04T09:00:00Z\", \"streams\": [{\"kind\": \"phys\", \"file\": \"ttl.edf\"}, "
              "{\"kind\": \"audio\", \"name\": \"mic\", \"stretch\": " +
                  fit.at("stretch") + ", \"start\": \"" + fit.at("start") + "\", \"file\": \"mic.wav\"}]}");
    // One range begins before the mic's first sample at about 2.5 s, one at a fraction finer than
    // a millisecond in the middle, and one lies near the end, where an error in the stretch has
    // grown largest.
    for (const char* from : {"0", "1799.9995", "3590"}) {
        const std::vector<std::string> args = {"--from", from, "--length", "7.25", "--csv"};
        std::vector<std::string> fitted = {"stats", "recording.json"};
        std::vector<std::string> typed = {"stats", "typed.json"};
        fitted.insert(fitted.end(), args.begin(), args.end());
        typed.insert(typed.end(), args.begin(), args.end());
        const CliTest::KCRun a = RunTool(fitted, copy.GetPath());
        const CliTest::KCRun b = RunTool(typed, copy.GetPath());
        ASSERT_EQ(a.m_nExitCode, 0) << a.m_strErr;
        EXPECT_EQ(a.m_strOut, b.m_strOut);
        // Two outputs that both lacked the mic would be equal too.
        EXPECT_NE(a.m_strOut.find("mic"), std::string::npos);
    }
}

}  // namespace
