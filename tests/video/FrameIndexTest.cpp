#include "VideoMaker.h"

#include "platform/base/CacheFile.h"
#include "platform/video/FrameIndex.h"
#include "platform/video/FrameIndexFile.h"

#include <strm/base/KCBasePathText.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

using Video::KCFrameIndex;
using VideoTest::Drop;
using VideoTest::MakeVideo;
using VideoTest::TimesWithout;

KCFrameIndex Open(const std::filesystem::path& file)
{
    std::string error;
    std::optional<KCFrameIndex> index = Video::FrameIndexFile::Open(file, error);
    if (!index)
        ADD_FAILURE() << error;
    return index ? std::move(*index) : *KCFrameIndex::FromTimes({0}, 1.0, {1, 1}, 0, "", error);
}

std::vector<std::int64_t> Gaps(const KCFrameIndex& index)
{
    std::vector<std::int64_t> gaps;
    for (std::int64_t i = 0; i < index.GetNrOfFrames(); ++i)
        gaps.push_back(index.GetGapFrames(i));
    return gaps;
}

// Dropped frames are seen in every container, exactly where they are, and B-frames' packets, which
// come in decoding order, are put into presentation order.
TEST(FrameIndex, DroppedFramesAreFoundExactlyInEveryContainer)
{
    const TestSupport::TempFolder folder("strm-video");
    const std::set<int> dropped{5, 17, 18, 30, 31, 32};
    struct Case {
        const char* m_pszName;
        const char* m_pszOutput;
    };
    for (const Case& c :
         {Case{"drop.mp4", "-c:v mpeg4"}, Case{"drop.mkv", "-c:v mpeg4"}, Case{"drop.avi", "-c:v mpeg4"},
          Case{"drop-b.mp4", "-c:v libx264 -bf 3 -g 12"}, Case{"drop.webm", "-c:v libvpx -deadline realtime"}}) {
        SCOPED_TRACE(c.m_pszName);
        const KCFrameIndex index = Open(MakeVideo(folder, c.m_pszName, Drop(dropped), c.m_pszOutput));
        EXPECT_EQ(index.GetTimes(), TimesWithout(50, dropped));
        std::vector<std::int64_t> gaps(index.GetNrOfFrames(), 0);
        gaps[5] = 1;   // frame 6 follows frame 4
        gaps[16] = 2;  // frame 19 follows 16
        gaps[27] = 3;  // frame 33 follows 29
        EXPECT_EQ(Gaps(index), gaps);
        EXPECT_EQ(index.GetNrOfDroppedFrames(), 6);
        EXPECT_EQ(index.GetNrOfGaps(), 3);
        EXPECT_DOUBLE_EQ(index.GetFrameRate(), 25.0);
        EXPECT_EQ(index.GetLength(), 2000000);
        EXPECT_EQ(index.GetWarning(), "");
    }
}

// Ten frames at 10 frames/s, then twenty at 30 of which the 21st is dropped: the frame duration is the
// median step, so the slow part shows as two frames missing before each of its frames, the drop as one.
TEST(FrameIndex, VariableFrameRateWithADroppedFrame)
{
    const TestSupport::TempFolder folder("strm-video");
    const KCFrameIndex index =
        Open(MakeVideo(folder, "vfr.mp4", "settb=1/30000,setpts='if(lt(N,10),N*3,20+N)/TB/30'," + Drop({20}),
                       "-enc_time_base 1/30000 -c:v mpeg4 -video_track_timescale 30000", 30.0 / 25.0));
    ASSERT_EQ(index.GetNrOfFrames(), 29);
    for (int i = 0; i < 29; ++i) {
        const int n = i < 20 ? i : i + 1;  // the frame's number before the drop
        EXPECT_EQ(index.GetTime(i), std::llround((n < 10 ? 3 * n : 20 + n) * 1e6 / 30)) << i;
        EXPECT_EQ(index.GetGapFrames(i), i >= 1 && i <= 10 ? 2 : i == 20 ? 1 : 0) << i;
    }
    EXPECT_NEAR(index.GetFrameRate(), 30.0, 1e-9);
    EXPECT_EQ(index.GetNrOfDroppedFrames(), 21);
    EXPECT_EQ(index.GetNrOfGaps(), 11);
}

TEST(FrameIndex, FrameAtTime)
{
    std::string error;
    // A gap of two frames after frame 1, and a frame that repeats its predecessor's time.
    const auto index = KCFrameIndex::FromTimes({0, 40000, 160000, 200000, 200000}, 40000.0, {1, 1000}, 7, "", error);
    ASSERT_TRUE(index) << error;
    struct Case {
        std::int64_t m_nTime;
        std::int64_t m_nFrame;
    };
    for (const Case& c : {Case{-1, -1}, Case{0, 0}, Case{39999, 0}, Case{40000, 1}, Case{159999, 1}, Case{160000, 2},
                          Case{200000, 4}, Case{239999, 4}, Case{240000, 5}, Case{INT64_MAX, 5}, Case{INT64_MIN, -1}})
        EXPECT_EQ(index->GetFrameAt(c.m_nTime), c.m_nFrame) << c.m_nTime;
    EXPECT_EQ(index->GetGapFrames(2), 2);
    EXPECT_EQ(index->GetGapFrames(4), 0);
    EXPECT_EQ(index->GetNrOfDroppedFrames(), 2);
    EXPECT_EQ(index->ToMicroseconds(7 + 3), 3000);
    EXPECT_EQ(index->ToMicroseconds(7 - 3), -3000);
}

TEST(FrameIndex, InvalidTimesAreRefused)
{
    struct Case {
        std::vector<std::int64_t> m_vecTimes;
        double m_dDuration;
        Video::KCTimeBase m_timeBase;
    };
    for (const Case& c :
         {Case{{}, 40000.0, {1, 25}}, Case{{5, 10}, 40000.0, {1, 25}}, Case{{0, 10, 5}, 40000.0, {1, 25}},
          Case{{0, 10}, 0.5, {1, 25}}, Case{{0, 10}, std::nan(""), {1, 25}}, Case{{0, 10}, INFINITY, {1, 25}},
          Case{{0, 10}, 40000.0, {0, 25}}, Case{{0, 10}, 40000.0, {1, -25}}}) {
        std::string error;
        EXPECT_FALSE(KCFrameIndex::FromTimes(c.m_vecTimes, c.m_dDuration, c.m_timeBase, 0, "", error));
        EXPECT_FALSE(error.empty());
    }
    // The largest times and durations saturate instead of overflowing.
    std::string error;
    const auto huge = KCFrameIndex::FromTimes({0, INT64_MAX}, 1e300, {1, 1}, 0, "", error);
    ASSERT_TRUE(huge) << error;
    EXPECT_EQ(huge->GetLength(), INT64_MAX);
    EXPECT_EQ(huge->GetGapFrames(1), 0);
    EXPECT_EQ(huge->GetFrameAt(INT64_MAX), 1);
    const auto tiny = KCFrameIndex::FromTimes({0, INT64_MAX}, 1.0, {1, 1}, 0, "", error);
    ASSERT_TRUE(tiny) << error;
    EXPECT_EQ(tiny->GetNrOfDroppedFrames(), INT64_MAX - 1);
}

// The index is saved beside the signal indexes and peak files, read back on the next open as long
// as the video is the same file, and rebuilt when the cache file or the video changes.
TEST(FrameIndex, CacheFileServesTheSameFileOnly)
{
    const TestSupport::TempFolder folder("strm-video");
    const std::filesystem::path video = MakeVideo(folder, "v.mkv", Drop({3}));
    const KCFrameIndex first = Open(video);
    const std::string absolute = Base::PathToUtf8(std::filesystem::absolute(video).lexically_normal());
    const std::filesystem::path cache = Base::CacheFile::GetPath(Base::CacheFile::GetFolder(), absolute, "frames");
    ASSERT_TRUE(std::filesystem::is_regular_file(cache));

    // A cache file that claims other times for this very file is believed: proof that it is read.
    std::string error;
    const auto other = KCFrameIndex::FromTimes({0, 1000}, 1000.0, {1, 1000}, 0, "", error);
    auto stored = Base::CacheFile::Read(cache, Video::FrameIndexFile::kMagic, Video::FrameIndexFile::kFormatVersion);
    ASSERT_TRUE(stored);
    const auto identity = stored->m_identity;
    ASSERT_TRUE(Base::CacheFile::Save(cache, Base::CacheFile::Wrap(Video::FrameIndexFile::kMagic,
                                                                   Video::FrameIndexFile::kFormatVersion, identity,
                                                                   Video::FrameIndexFile::EncodePayload(*other))));
    EXPECT_EQ(Open(video).GetTimes(), other->GetTimes());

    // A damaged cache file is rebuilt.
    std::vector<char> bytes = VideoTest::ReadBytes(cache);
    bytes[bytes.size() / 2] ^= 1;
    std::ofstream(cache, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(Open(video).GetTimes(), first.GetTimes());

    // Another video under the same name is indexed anew.
    MakeVideo(folder, "v.mkv", Drop({3, 4}));
    EXPECT_EQ(Open(video).GetTimes(), TimesWithout(50, {3, 4}));
}

TEST(FrameIndex, PayloadRoundTripAndDamage)
{
    std::string error;
    const auto index = KCFrameIndex::FromTimes({0, 40000, 120000}, 40000.0, {1, 90000}, -3600, "a note", error);
    ASSERT_TRUE(index) << error;
    const std::vector<std::uint8_t> payload = Video::FrameIndexFile::EncodePayload(*index);
    const auto back = Video::FrameIndexFile::DecodePayload(payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetTimes(), index->GetTimes());
    EXPECT_EQ(back->GetFirstTick(), -3600);
    EXPECT_EQ(back->GetTimeBase().m_nDenominator, 90000);
    EXPECT_EQ(back->GetWarning(), "a note");
    EXPECT_EQ(back->GetNrOfDroppedFrames(), 1);
    for (size_t size = 0; size < payload.size(); ++size)
        EXPECT_FALSE(Video::FrameIndexFile::DecodePayload({payload.begin(), payload.begin() + size})) << size;
    std::vector<std::uint8_t> longer = payload;
    longer.push_back(0);
    EXPECT_FALSE(Video::FrameIndexFile::DecodePayload(longer));
    std::vector<std::uint8_t> hugeCount = payload;
    hugeCount[7] = 0x7F;  // a frame count no payload holds
    EXPECT_FALSE(Video::FrameIndexFile::DecodePayload(hugeCount));
}

// Hostile and broken files give an error that names the file and the fault, never a crash.
TEST(FrameIndex, HostileFilesGiveClearErrors)
{
    const TestSupport::TempFolder folder("strm-video");
    const std::filesystem::path fast = MakeVideo(folder, "fast.mp4", "", "-c:v mpeg4 -movflags +faststart");
    const std::vector<char> fastBytes = VideoTest::ReadBytes(fast);
    const std::string fastText(fastBytes.begin(), fastBytes.end());
    const size_t mdat = fastText.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    // Matroska counts time in units of its timecode scale (1 ms); 1 ns puts 25 frames/s 40 ns apart.
    const std::filesystem::path mkv = MakeVideo(folder, "v.mkv", "");
    std::vector<char> mkvBytes = VideoTest::ReadBytes(mkv);
    const std::string mkvText(mkvBytes.begin(), mkvBytes.end());
    const size_t scale = mkvText.find("\x2A\xD7\xB1\x83\x0F\x42\x40");
    ASSERT_NE(scale, std::string::npos);
    mkvBytes[scale + 4] = 0;
    mkvBytes[scale + 5] = 0;
    mkvBytes[scale + 6] = 1;
    std::ofstream(folder / "nanoseconds.mkv", std::ios::binary)
        .write(mkvBytes.data(), static_cast<std::streamsize>(mkvBytes.size()));
    // A playlist that names a real video beside it must not make the reader open it.
    folder.Write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfast.mp4\n#EXT-X-ENDLIST\n");
    folder.Write("concat.txt", "ffconcat version 1.0\nfile 'fast.mp4'\n");
    folder.Write("text.mp4", "not a video at all\n");
    folder.Write("empty.mp4", "");
    std::filesystem::create_directory(folder / "folder.mp4");
    VideoTest::RunFfmpeg("-f lavfi -i sine=d=0.2 '" + (folder / "sound.wav").string() + "'");
    VideoTest::CutCopy(fast, folder / "header-only.mp4", mdat + 4);
    VideoTest::CutCopy(MakeVideo(folder, "moov-last.mp4", ""), folder / "moov-lost.mp4", 2000);

    struct Case {
        const char* m_pszName;
        const char* m_pszError;
    };
    for (const Case& c :
         {Case{"missing.mp4", "cannot be read (No such file or directory)"}, Case{"folder.mp4", "not a regular file"},
          Case{"text.mp4", "not a media file that can be read"}, Case{"empty.mp4", "not a media file that can be read"},
          Case{"sound.wav", "no video stream"},
          Case{"header-only.mp4", "the video holds no frames (its container announces 50: the file is cut)"},
          Case{"moov-lost.mp4", "not a media file that can be read"},
          Case{"nanoseconds.mkv", "less than a microsecond apart"},
          Case{"list.m3u8", "not a media file that can be read"},
          Case{"concat.txt", "not a media file that can be read"}}) {
        std::string error;
        EXPECT_FALSE(Video::FrameIndexFile::Open(folder / c.m_pszName, error)) << c.m_pszName;
        EXPECT_NE(error.find(c.m_pszName), std::string::npos) << error;
        EXPECT_NE(error.find(c.m_pszError), std::string::npos) << error;
    }
}

// A file cut inside its packets gives the frames before the cut, and says that it may be cut.
TEST(FrameIndex, CutFileGivesTheFramesBeforeTheCut)
{
    const TestSupport::TempFolder folder("strm-video");
    for (const char* name : {"cut.mp4", "cut.mkv"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path whole =
            MakeVideo(folder, std::string("whole-") + name, "noise=alls=60:allf=t", "-c:v mpeg4 -movflags +faststart");
        const KCFrameIndex all = Open(whole);
        const KCFrameIndex cut = Open(VideoTest::CutCopy(whole, folder / name, std::filesystem::file_size(whole) / 2));
        ASSERT_GT(cut.GetNrOfFrames(), 10);
        ASSERT_LT(cut.GetNrOfFrames(), all.GetNrOfFrames());
        EXPECT_TRUE(std::equal(cut.GetTimes().begin(), cut.GetTimes().end(), all.GetTimes().begin()));
        EXPECT_NE(cut.GetWarning().find("it may be cut"), std::string::npos) << cut.GetWarning();
        EXPECT_EQ(all.GetWarning(), "");
    }
}

}  // namespace
