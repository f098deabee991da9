#include "VideoMaker.h"

#include "tests/tools/CliTestSupport.h"

#include <gtest/gtest.h>

namespace {

using CliTest::KCRun;
using CliTest::ParseCsv;
using CliTest::RunTool;
using VideoTest::Drop;
using VideoTest::MakeVideo;

// Frames 2 and 3 of eight are missing.
class VideoCommand : public ::testing::Test {
protected:
    VideoCommand() { MakeVideo(m_Folder, "camera.mkv", Drop({2, 3}), "-c:v mpeg4", 8 / 25.0); }

    TestSupport::TempFolder m_Folder{"strm-video-cli"};
};

TEST_F(VideoCommand, FramesCsvIsTheContract)
{
    const KCRun run = RunTool({"frames", "camera.mkv", "--csv"}, m_Folder.GetPath());
    EXPECT_EQ(run.m_nExitCode, 0) << run.m_strErr;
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
    EXPECT_EQ(run.m_strOut.substr(0, run.m_strOut.find('\n')),
              "camera.mkv: 6 frames, 25.000 frames/s measured, 0.320 s; 2 frames dropped in 1 gap");
    EXPECT_NE(run.m_strOut.find("    2   0.160           2\n"), std::string::npos) << run.m_strOut;
}

TEST_F(VideoCommand, FramesErrors)
{
    m_Folder.Write("text.mkv", "text");
    struct Case {
        std::vector<std::string> m_vecArgs;
        const char* m_pszError;
    };
    for (const Case& c :
         {Case{{"frames", "text.mkv"}, "strm: text.mkv: not a media file that can be read"}, Case{{"frames"}, "VIDEO"},
          Case{{"frames", "camera.mkv", "camera.mkv"}, "strm frames: unexpected argument"}}) {
        const KCRun run = RunTool(c.m_vecArgs, m_Folder.GetPath());
        EXPECT_EQ(run.m_nExitCode, 2);
        EXPECT_NE(run.m_strErr.find(c.m_pszError), std::string::npos) << run.m_strErr;
    }
}

// A manifest's video stream with a file alone takes rate, frames and length from it; typed-in
// values stand as before.
TEST_F(VideoCommand, ManifestVideoFile)
{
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
    EXPECT_EQ(rows[0].at("end s"), "10.320000");
    EXPECT_EQ(rows[0].at("dropped frames"), "2");
    EXPECT_EQ(rows[1].at("samples"), "150");
    EXPECT_EQ(rows[1].at("end s"), "6.000000");
    EXPECT_EQ(rows[1].at("dropped frames"), "");

    const KCRun table = RunTool({"info", "m.json"}, m_Folder.GetPath());
    EXPECT_NE(table.m_strOut.find("2 in 1 gap"), std::string::npos) << table.m_strOut;

    m_Folder.Write("bad.json", R"({"reference": "2024-01-01T00:00:00Z", "streams": [
        {"kind": "video", "name": "Camera", "file": "missing.mkv"}]})");
    const KCRun bad = RunTool({"info", "bad.json"}, m_Folder.GetPath());
    EXPECT_EQ(bad.m_nExitCode, 2);
    EXPECT_NE(bad.m_strErr.find("bad.json: streams[0].file: "), std::string::npos) << bad.m_strErr;
    EXPECT_NE(bad.m_strErr.find("missing.mkv: cannot be read"), std::string::npos) << bad.m_strErr;
}

}  // namespace
