#include "VideoMaker.h"

#include "platform/video/FrameIndexFile.h"
#include <strm/video/LedFlashes.h>

#include <gtest/gtest.h>

namespace {

using VideoTest::MakeVideo;

// A white 8×8 square at (8, 8) lit on frames 10–14, 40–44 and 73–77 of a 25 frames/s black video
// from which frames 20, 21 and 60 were dropped: onsets at 0.4 s, 1.6 s and 2.92 s.
const char* const s_pszFlashes =
    "drawbox=x=8:y=8:w=8:h=8:color=white:t=fill:enable='between(n,10,14)+between(n,40,44)+between(n,73,77)',"
    "select='not(eq(n,20)+eq(n,21)+eq(n,60))'";
const std::vector<long long> s_vecOnsets{400000, 1600000, 2920000};

TEST(LedFlashes, OnsetsAreTheFramesWhereTheSquareLightsUp)
{
    const TestSupport::TempFolder folder("strm-video");
    struct Case {
        const char* m_pszName;
        const char* m_pszOutput;
    };
    for (const Case& c :
         {Case{"led.mp4", "-c:v libx264 -bf 3 -pix_fmt yuv420p"}, Case{"led.mkv", "-c:v mpeg4 -q:v 3"},
          Case{"led-10bit.mkv", "-c:v ffv1 -pix_fmt yuv422p10le"}, Case{"led-rgb.mkv", "-c:v png -pix_fmt rgb24"},
          Case{"led-gbr.mkv", "-c:v ffv1 -pix_fmt gbrp"}}) {
        SCOPED_TRACE(c.m_pszName);
        const std::filesystem::path video = MakeVideo(folder, c.m_pszName, s_pszFlashes, c.m_pszOutput, 4.0);
        std::string error;
        // The level halfway between the darkest and brightest frame, and levels given, a region
        // larger than the square (a dimmer mean) and one that reaches past the frame's edge.
        EXPECT_EQ(Video::FindLedFlashes(video, {8, 8, 8, 8}, std::nullopt, error), s_vecOnsets);
        EXPECT_EQ(error, "");
        EXPECT_EQ(Video::FindLedFlashes(video, {8, 8, 8, 8}, 128.0, error), s_vecOnsets);
        EXPECT_EQ(Video::FindLedFlashes(video, {0, 0, 24, 24}, std::nullopt, error), s_vecOnsets);
        EXPECT_EQ(Video::FindLedFlashes(video, {-8, -8, 32, 32}, 25.0, error), s_vecOnsets);
        // No frame is brighter than full scale: no flash, and no error.
        EXPECT_TRUE(Video::FindLedFlashes(video, {8, 8, 8, 8}, 255.0, error).empty());
        EXPECT_EQ(error, "");
        // A region the square never lights.
        EXPECT_TRUE(Video::FindLedFlashes(video, {40, 30, 8, 8}, std::nullopt, error).empty());
        EXPECT_EQ(error, "");
        // On the clock of the frame index.
        const auto index = Video::FrameIndexFile::Open(video, error);
        ASSERT_TRUE(index);
        for (const long long onset : s_vecOnsets)
            EXPECT_EQ(index->GetTime(index->GetFrameAt(onset)), onset);
    }
}

TEST(LedFlashes, BadRegionsAndFilesGiveErrors)
{
    const TestSupport::TempFolder folder("strm-video");
    const std::filesystem::path video = MakeVideo(folder, "v.mkv", "", "-c:v mpeg4", 0.4);
    const std::filesystem::path palette = MakeVideo(folder, "palette.mkv", "", "-c:v png -pix_fmt pal8", 0.4);
    struct Case {
        std::filesystem::path m_path;
        Video::KCRegion m_region;
        const char* m_pszError;
    };
    for (const Case& c :
         {Case{video, {64, 0, 8, 8}, "lies outside the 64×48 frame"}, Case{video, {0, -8, 8, 8}, "lies outside"},
          Case{video, {0, 0, 0, 8}, "positive width and height"},
          Case{video, {2147483647, 2147483647, 2147483647, 2147483647}, "lies outside"},
          Case{palette, {0, 0, 8, 8}, "pixel format pal8 has no luma or 8- to 16-bit RGB"},
          Case{folder / "missing.mkv", {0, 0, 8, 8}, "cannot be read"},
          Case{folder.Write("text.mkv", "text"), {0, 0, 8, 8}, "not a media file"}}) {
        std::string error;
        EXPECT_TRUE(Video::FindLedFlashes(c.m_path, c.m_region, std::nullopt, error).empty());
        EXPECT_NE(error.find(c.m_pszError), std::string::npos) << error;
        EXPECT_EQ(error.rfind(c.m_path.string(), 0), 0U) << error;
    }
}

}  // namespace
