/*
 * Runs the command-line tool through RunTool on small generated videos and checks exit codes,
 * printed text and parsed CSV. The fixture first writes one video with two frames missing into a
 * folder of its own, and its tests hand that folder to the tool, so commands, messages and
 * manifests can use bare file names. The last test does without the fixture: it writes an EDF file
 * of pulses and a video that lights up on those same pulses, then compares the offset that sync
 * reports with the one built in.
 */
#include "VideoMaker.h"

#include "tests/tools/CliTestSupport.h"

#include "EdfWriter.h"

#include <strm/base/KCBaseTime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using CliTest::KCRun;
using CliTest::ParseCsv;
using CliTest::RunTool;
using VideoTest::Drop;
using VideoTest::MakeVideo;

// Frames 2 and 3 of eight are missing.
class VideoCommand : public ::testing::Test {
protected:
    // Eight frames of 40 ms make 0.32 s; without frames 2 and 3, six remain, at 0, 0.04, 0.16,
    // 0.20, 0.24 and 0.28 s.
    VideoCommand() { MakeVideo(m_Folder, "camera.mkv", Drop({2, 3}), "-c:v mpeg4", 8 / 25.0); }

    // Initialised before the constructor body runs, which needs the folder to write the video
    // into.
    TestSupport::TempFolder m_Folder{"strm-video-cli"};
};

TEST_F(VideoCommand, FramesCsvIsTheContract)
{
    const KCRun run = RunTool({"frames", "camera.mkv", "--csv"}, m_Folder.GetPath());
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_strErr;
    // The first column numbers the frames that are in the file, not those filmed: row 2 is the
    // original frame 4, at 4 × 0.04 = 0.16 s. It lies 0.12 s, or three frame lengths, after row 1,
    // hence two missing.
    EXPECT_EQ(run.m_strOut, "frame,time_s,gap_frames\n"
                            "0,0.000000,0\n"
                            "1,0.040000,0\n"
                            "2,0.160000,2\n"
                            "3,0.200000,0\n"
                            "4,0.240000,0\n"
                            "5,0.280000,0\n");
    // The second run reads the index from the cache folder and answers the same.
    EXPECT_EQ(RunTool({"frames", "camera.mkv", "--csv"}, m_Folder.GetPath()).m_strOut, run.m_strOut);
}

TEST_F(VideoCommand, FramesTableForPeople)
{
    const KCRun run = RunTool({"frames", "camera.mkv"}, m_Folder.GetPath());
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_strErr;
    // The measured rate is not frames over length, which would give 6 / 0.32 = 18.75; the gap is
    // left out of it. The length runs to the end of the last frame, 0.28 + 0.04 s.
    EXPECT_EQ(run.m_strOut.substr(0, run.m_strOut.find('\n')),
              "camera.mkv: 6 frames, 25.000 frames/s measured, 0.320 s; 2 frames dropped in 1 gap");
    // The spaces are part of the check: they pin the column widths of the row that follows the
    // gap.
    EXPECT_NE(run.m_strOut.find("    2   0.160           2\n"), std::string::npos) << run.m_strOut;
}

TEST_F(VideoCommand, FramesErrors)
{
    m_Folder.Write("text.mkv", "text");
    struct Case {
        std::vector<std::string> m_vecArgs;
        const char* m_pszError;
    };
    // The first case is a file that exists but holds no video; the other two are wrong argument
    // lists, one too short and one too long. All must exit with 2.
    for (const Case& c :
         {Case{{"frames", "text.mkv"}, "strm: text.mkv: not a media file that can be read"}, Case{{"frames"}, "VIDEO"},
          Case{{"frames", "camera.mkv", "camera.mkv"}, "strm frames: unexpected argument"}}) {
        const KCRun run = RunTool(c.m_vecArgs, m_Folder.GetPath());
        EXPECT_EQ(run.m_nExitCode, 2);
        EXPECT_NE(run.m_strErr.find(c.m_pszError), std::string::npos) << run.m_strErr;
    }
}

// A video file given as it is, whatever its name, is a video stream.
TEST_F(VideoCommand, InfoOfAVideoFileAsItIs)
{
    // The new extension says nothing about the content, so the kind has to be found from the
    // bytes.
    std::filesystem::copy_file(m_Folder / "camera.mkv", m_Folder / "camera.bin");
    const KCRun run = RunTool({"info", "camera.bin", "--csv"}, m_Folder.GetPath());
    ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
    const auto rows = ParseCsv(run.m_strOut);
    ASSERT_EQ(rows.size(), 1U) << run.m_strOut;
    EXPECT_EQ(rows[0].at("label"), "video");
    EXPECT_EQ(rows[0].at("rate_hz"), "25");
    EXPECT_EQ(rows[0].at("samples"), "6");
    EXPECT_EQ(rows[0].at("warning"), "2 in 1 gap dropped");
}

// A manifest's video stream with a file alone takes rate, frames and length from it; typed-in
// values stand as before.
TEST_F(VideoCommand, ManifestVideoFile)
{
    // The second stream names the same file but types in its own values: 400000 × 100 ns is 40 ms
    // a frame, and 150 such frames make the 6 s given as length.
    m_Folder.Write("m.json", R"({"reference": "2024-01-01T00:00:00Z", "streams": [
        {"kind": "video", "name": "Camera", "file": "camera.mkv", "start": "2024-01-01T00:00:10Z"},
        {"kind": "video", "name": "Typed", "file": "camera.mkv", "frame_duration_100ns": 400000, "frames": 150,
         "length": 6}]})");
    const KCRun run = RunTool({"info", "m.json", "--csv"}, m_Folder.GetPath());
    ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
    const auto rows = ParseCsv(run.m_strOut);
    ASSERT_GE(rows.size(), 2U);
    EXPECT_EQ(rows[0].at("stream"), "Camera");
    EXPECT_EQ(rows[0].at("samples"), "6");
    EXPECT_EQ(rows[0].at("rate Hz"), "25");
    EXPECT_EQ(rows[0].at("start s"), "10.000000");
    // The start lies 10 s after the reference, and the file adds its 0.32 s, dropped frames
    // included.
    EXPECT_EQ(rows[0].at("end s"), "10.320000");
    EXPECT_EQ(rows[0].at("dropped frames"), "2");
    EXPECT_EQ(rows[1].at("samples"), "150");
    EXPECT_EQ(rows[1].at("end s"), "6.000000");
    // Empty rather than 0: with typed-in values the two gaps of the file are not reported.
    EXPECT_EQ(rows[1].at("dropped frames"), "");

    const KCRun table = RunTool({"info", "m.json"}, m_Folder.GetPath());
    EXPECT_NE(table.m_strOut.find("2 in 1 gap"), std::string::npos) << table.m_strOut;

    m_Folder.Write("bad.json", R"({"reference": "2024-01-01T00:00:00Z", "streams": [
        {"kind": "video", "name": "Camera", "file": "missing.mkv"}]})");
    const KCRun bad = RunTool({"info", "bad.json"}, m_Folder.GetPath());
    EXPECT_EQ(bad.m_nExitCode, 2);
    // The message leads from the manifest to the entry at fault, then gives the reason for the
    // file itself.
    EXPECT_NE(bad.m_strErr.find("bad.json: streams[0].file: "), std::string::npos) << bad.m_strErr;
    EXPECT_NE(bad.m_strErr.find("missing.mkv: cannot be read"), std::string::npos) << bad.m_strErr;
}

// A camera that started 2.5 s after the EEG sees an LED lit for 0.12 s on every TTL pulse, and
// drops a few frames: `strm sync` places it within half a frame.
TEST(VideoSync, AnLedOnTheTtlPulsesPlacesTheCameraWithinHalfAFrame)
{
    TestSupport::TempFolder folder("strm-video-sync");
    constexpr int kSeconds = 60;
    constexpr int kRate = 250;
    constexpr double kOffset = 2.5;
    // The seed is fixed, so the pulses repeat from run to run. Uneven gaps matter: an evenly
    // spaced train would fit itself again when shifted by one period.
    std::mt19937 random(23);
    std::uniform_real_distribution<double> gap(1.0, 2.5);
    std::vector<double> pulses;
    // The first pulse comes 0.5 s after the camera starts and the last before 58 s, so all flashes
    // fall inside the 57.5 s of video.
    for (double t = 3.0; t < kSeconds - 2.0; t += gap(random))
        pulses.push_back(t);

    Cli::EdfWriter writer(folder / "ttl.edf", KCBaseTime::FromCivil(2026, 5, 4, 9, 0, 0), 1, kSeconds,
                          {{"TTL", "", "V", 0.0, 5.0, kRate}}, "X X X X", "X X X");
    std::vector<std::vector<double>> record(1, std::vector<double>(kRate));
    for (int second = 0; second < kSeconds; ++second) {
        for (int i = 0; i < kRate; ++i) {
            const double t = second + static_cast<double>(i) / kRate;
            // A pulse of 0.02 s spans about five samples at 250 Hz and jumps from 0 to 5 V, across
            // the level of 2.5 that sync is given below.
            record[0][static_cast<size_t>(i)] =
                std::any_of(pulses.begin(), pulses.end(), [t](double p) { return t >= p && t < p + 0.02; }) ? 5.0 : 0.0;
        }
        writer.WriteRecord(record);
    }
    writer.Finish();

    std::string lit;
    // Flash times are on the camera's own clock: the pulse at 3.0 s lights the square from 0.5 to
    // 0.62 s. The terms are added because the filter is on while the sum is not zero.
    for (const double p : pulses)
        lit += (lit.empty() ? "" : "+") + std::string("between(t\\,") + std::to_string(p - kOffset) + "\\," +
               std::to_string(p - kOffset + 0.12) + ")";
    MakeVideo(folder, "camera.mkv",
              "drawbox=x=8:y=8:w=8:h=8:color=white:t=fill:enable='" + lit + "'," + Drop({100, 101, 700}), "-c:v mpeg4",
              kSeconds - kOffset);
    folder.Write("m.json", R"({"reference": "2026-05-04T09:00:00Z", "streams": [
        {"kind": "phys", "file": "ttl.edf"},
        {"kind": "video", "name": "cam", "file": "camera.mkv"}]})");
    // The manifest gives the camera no start, so the 2.5 s can be found only from the events. The
    // region is exactly the square drawn above.
    const KCRun run = RunTool({"sync", "m.json", "--stream", "cam", "--events", "roi=8,8,8,8", "--to", "TTL",
                               "--events", "channel=TTL,level=2.5", "--csv"},
                              folder.GetPath());
    ASSERT_EQ(run.m_nExitCode, 0) << run.m_strErr;
    const auto fit = ParseCsv(run.m_strOut).at(0);
    // Half of a 40 ms frame is 0.02 s.
    EXPECT_NEAR(std::stod(fit.at("offset_s")), kOffset, 0.02);
    EXPECT_EQ(fit.at("unmatched_stream"), "0");
}

}  // namespace
