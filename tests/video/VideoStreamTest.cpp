/*
 * Opens a generated video in a stream object and checks its rate, its frame counts and the
 * conversion between frame numbers and times in both directions. The video is made once for the
 * suite and shared, because the tests only read it. Frames 5, 6 and 30 are dropped, so 47 remain,
 * with gaps before the stored frames 5 and 28; the expected values in the tests follow from these
 * positions.
 */
#include "VideoMaker.h"

#include <strm/KCStrmStreamManager.h>
#include <strm/KCStrmVideoStream.h>
#include <strm/base/KCBaseUnit.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using VideoTest::Drop;
using VideoTest::MakeVideo;

// 50 frames at 25 frames/s without frames 5, 6 and 30.
class VideoStreamMedia : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so ffmpeg is started once and not for each
    // test.
    static void SetUpTestSuite()
    {
        s_pFolder = new TestSupport::TempFolder("strm-video");
        s_pathVideo = MakeVideo(*s_pFolder, "camera.mkv", Drop({5, 6, 30}));
    }
    static void TearDownTestSuite()
    {
        delete s_pFolder;
        s_pFolder = nullptr;
    }

    // A pointer, so that the folder's life ends with the suite rather than with the program.
    static TestSupport::TempFolder* s_pFolder;
    static std::filesystem::path s_pathVideo;
};
TestSupport::TempFolder* VideoStreamMedia::s_pFolder = nullptr;
std::filesystem::path VideoStreamMedia::s_pathVideo;

TEST_F(VideoStreamMedia, OpenMediaSetsWhatInitSets)
{
    KCStrmVideoStream video(Base::g_uNone, L"Camera");
    ASSERT_TRUE(video.OpenMedia(s_pathVideo)) << video.GetMediaError();
    EXPECT_TRUE(video.HasMedia());
    EXPECT_EQ(video.GetMediaFile(), s_pathVideo);
    EXPECT_DOUBLE_EQ(video.GetSampleRate(), 25.0);
    EXPECT_EQ(video.GetNrOfSamples(), 47);
    // 50 frames of 40000 µs: dropped frames still count towards the length, though not towards the
    // number of samples.
    EXPECT_EQ(video.GetEnd() - video.GetStart(), KCBaseTimeDiff(2000000));
    EXPECT_EQ(video.GetNrOfDroppedFrames(), 3);
    EXPECT_EQ(video.GetNrOfDropGaps(), 2);
    EXPECT_EQ(video.GetNrOfMissingFramesBefore(5), 2);
    // Two frames are already missing by then, so stored frame 27 is the original 29 and stored
    // frame 28 the original 31.
    EXPECT_EQ(video.GetNrOfMissingFramesBefore(28), 1);
    EXPECT_EQ(video.GetNrOfMissingFramesBefore(27), 0);

    // A copy shares the index; Init afterwards changes what Init sets, not the frames.
    KCStrmVideoStream copy(video);
    copy.Init(400000, 10, KCBaseTimeDiff(400000));
    EXPECT_EQ(copy.GetNrOfSamples(), 10);
    EXPECT_EQ(copy.GetFrameTime(46), video.GetFrameTime(46));
}

TEST_F(VideoStreamMedia, FailureLeavesTheStreamAsItWas)
{
    KCStrmVideoStream video(Base::g_uNone, L"Camera");
    // Gives the stream values the failed open could disturb; the checks below expect exactly these
    // back.
    video.Init(400000, 150, KCBaseTimeDiff(6000000));
    EXPECT_FALSE(video.OpenMedia(s_pFolder->Write("text.mkv", "not a video")));
    EXPECT_NE(video.GetMediaError().find("text.mkv: not a media file that can be read"), std::string::npos)
        << video.GetMediaError();
    EXPECT_FALSE(video.HasMedia());
    EXPECT_EQ(video.GetNrOfSamples(), 150);
    EXPECT_DOUBLE_EQ(video.GetSampleRate(), 25.0);
    EXPECT_EQ(video.GetEnd(), KCBaseTimeDiff(6000000));
    // Without media there are no frames to look up: the answers are -1 and a zero time, not an
    // error.
    EXPECT_EQ(video.GetFrameAt(KCBaseTimeDiff(0)), -1);
    EXPECT_EQ(video.GetFrameTime(0), KCBaseTimeDiff());
    EXPECT_EQ(video.GetNrOfDroppedFrames(), 0);
}

// Frame times follow the stream's offset and stretch as a signal's sample times do (file time ÷
// stretch + offset), and every frame's own time gives that frame back, whatever the rounding.
TEST_F(VideoStreamMedia, FramesOnTheAxisWithOffsetAndStretch)
{
    // Rounding bites at a stretch of 3: frame 1 at 40000 µs lands on 13333, and 13333 × 3 = 39999
    // lies before that frame, so plainly inverting the time would give frame 0.
    for (const double stretch : {1.0, 1.0005, 0.999963, 3.0}) {
        SCOPED_TRACE(stretch);
        auto video = std::make_shared<KCStrmVideoStream>(Base::g_uNone, L"Camera");
        ASSERT_TRUE(video->OpenMedia(s_pathVideo));
        video->SetSyncStretch(stretch);
        KCStrmStreamManager manager;
        manager.SetRefTime(KCBaseTime(1700000000000000LL));
        manager.Add(video, KCBaseTime(1700000012500000LL));  // 12.5 s after the reference
        const KCBaseTimeDiff offset(12500000);
        ASSERT_EQ(video->GetSyncOffset(), offset);
        const long long n = video->GetNrOfSamples();
        for (long long i = 0; i < n; ++i) {
            // Puts the dropped frames back into the count: stored frame 5 is at 7 × 40000 µs,
            // stored frame 28 at 31 × 40000 µs.
            const long long file = (i + (i >= 5 ? 2 : 0) + (i >= 28 ? 1 : 0)) * 40000;
            const KCBaseTimeDiff time = video->GetFrameTime(i);
            EXPECT_EQ(time, offset + KCBaseTimeDiff(std::llround(file / stretch))) << i;
            EXPECT_EQ(video->GetFrameAt(time), i) << i;
            // One microsecond earlier the previous frame still shows; before frame 0 that is -1.
            EXPECT_EQ(video->GetFrameAt(time - KCBaseTimeDiff(1)), i - 1) << i;
        }
        EXPECT_EQ(video->GetFrameAt(offset - KCBaseTimeDiff(1)), -1);
        // Past the end the answer is the frame count, which tells it apart from the -1 before the
        // start.
        EXPECT_EQ(video->GetFrameAt(offset + KCBaseTimeDiff(std::llround(2000000 / stretch)) + KCBaseTimeDiff(1)), n);
        EXPECT_EQ(video->GetFrameTime(-1), KCBaseTimeDiff());
        EXPECT_EQ(video->GetFrameTime(n), KCBaseTimeDiff());
        // Moving the reference 10 s later moves the frames 10 s earlier on the axis.
        manager.SetRefTime(KCBaseTime(1700000010000000LL));
        // The start is now 12.5 - 10 = 2.5 s after the reference. Frame 0 has file time 0, so the
        // stretch plays no part.
        EXPECT_EQ(video->GetFrameTime(0), KCBaseTimeDiff(2500000));
        EXPECT_EQ(video->GetFrameAt(KCBaseTimeDiff(2500000)), 0);
    }
}

}  // namespace
