// Peak files under attack: cut short, bit-flipped, left stale by a replaced audio file, raced for by
// several processes, and a cache that cannot be written.
#include "AudioFixture.h"

#include <strm/snd/KCSndAudioStreamProxy.h>

#include "platform/base/ByteSource.h"
#include "platform/snd/PeakFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

using Proxy = KCSndAudioStreamProxy;
constexpr int kFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

class PeakFault : public SndTest::TempFolder {
protected:
    static std::unique_ptr<Proxy> Open(const std::filesystem::path& path)
    {
        return std::make_unique<Proxy>(path.wstring(), L"audio");
    }

    // True when the proxy's answers are those of `values` (frame-interleaved, `channels` wide):
    // samples spread over the file, and extremes and moments of ranges over many spans, exact.
    static bool AnswersAre(const Proxy& proxy, const std::vector<std::int32_t>& values, int channels)
    {
        const auto frames = static_cast<long long>(values.size()) / channels;
        if (proxy.GetNrOfSamples() != frames)
            return false;
        for (int c = 0; c < channels; ++c) {
            for (long long i = 0; i < frames; i += frames / 61 + 1)
                if (proxy.GetY(c, i, Proxy::ePrecisionExact) != values[static_cast<size_t>(i * channels + c)])
                    return false;
            for (long long first = 0; first < frames; first += frames / 13 + 7) {
                const long long last = std::min(frames, first + frames / 5 + 3);
                std::int32_t mn = INT32_MAX, mx = INT32_MIN;
                for (long long i = first; i < last; ++i) {
                    mn = std::min(mn, values[static_cast<size_t>(i * channels + c)]);
                    mx = std::max(mx, values[static_cast<size_t>(i * channels + c)]);
                }
                double pmn = 0, pmx = 0;
                if (!proxy.GetSampleRangeStatistic(c, first, last, &pmn, &pmx) || pmn != mn || pmx != mx)
                    return false;
                const KCBaseRangeMoments moments = proxy.GetSampleRangeMoments(c, first, last);
                if (moments.m_nCount != last - first || moments.m_dMin != mn || moments.m_dMax != mx)
                    return false;
            }
        }
        return true;
    }

    std::vector<std::filesystem::path> CacheFiles() const
    {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_pathCache, ec))
            files.push_back(entry.path());
        return files;
    }
};

// Every cut and every flipped byte is found by the size and checksum checks: the peaks are rebuilt
// from the audio, saved again whole, and every answer is exact.
TEST_F(PeakFault, TruncatedOrFlippedPeakFileIsRebuilt)
{
    const auto audio = File("a.wav");
    const std::vector<std::int32_t> values = SndTest::MakeSignal(200000, 2, 16, 11);
    SndTest::WriteAudio(audio, kFormat, 2, 8000, 16, values);
    std::filesystem::path peak;
    {
        const auto proxy = Open(audio);
        ASSERT_EQ(proxy->GetPeakSource(), Proxy::ePeakSourceBuiltSaved);
        peak = proxy->GetPeakFilePath();
    }
    const std::string good = SndTest::ReadBytes(peak);
    ASSERT_GT(good.size(), 1000u);

    std::vector<std::string> damaged;
    for (size_t k = 0; k < 16; ++k)
        damaged.push_back(good.substr(0, good.size() * k / 16));
    damaged.push_back(good + '\0');
    // A flipped byte in every header field, in the path, across the peaks and in the checksum.
    std::vector<size_t> positions = {0, 8, 12, 16, 24, 32, 40, 48, 52, 56, 64, 70};
    for (size_t k = 1; k < 32; ++k)
        positions.push_back(good.size() * k / 32);
    positions.push_back(good.size() - 1);
    for (const size_t at : positions) {
        for (const unsigned char mask : {0x01, 0x80}) {
            std::string bytes = good;
            bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ mask);
            damaged.push_back(bytes);
        }
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE("damaged peak file " + std::to_string(i) + " of " + std::to_string(damaged[i].size()) + " bytes");
        SndTest::WriteBytes(peak, damaged[i]);
        EXPECT_FALSE(Snd::PeakFile::Parse(Base::KCBaseByteSource::FromBuffer({damaged[i].begin(), damaged[i].end()})));
        // damage in the head is found at the open, in a channel's section when that is first read
        const auto proxy = Open(audio);
        EXPECT_TRUE(AnswersAre(*proxy, values, 2));
        EXPECT_EQ(proxy->GetPeakSource(), Proxy::ePeakSourceBuiltSaved);
        EXPECT_EQ(SndTest::ReadBytes(peak), good);
    }
}

// A section found damaged when the audio no longer reads as it did, so that the peaks cannot be
// built again: what was read before is still served, what is lost answers nothing, and samples read.
TEST_F(PeakFault, DamagedSectionOverShrunkAudioAnswersNothing)
{
    const auto audio = File("a.wav");
    const std::vector<std::int32_t> values = SndTest::MakeSignal(200000, 2, 16, 3);
    SndTest::WriteAudio(audio, kFormat, 2, 8000, 16, values);
    const std::filesystem::path peak = Open(audio)->GetPeakFilePath();
    const auto proxy = Open(audio);
    ASSERT_EQ(proxy->GetPeakSource(), Proxy::ePeakSourcePeakFile);
    double mn = 0, mx = 0;
    ASSERT_TRUE(proxy->GetSampleRangeStatistic(0, 0, 100000, &mn, &mx));

    std::string bad = SndTest::ReadBytes(peak);
    const size_t sums = (200000 + 127) / 128 * (3 + 5);  // the last section: the last channel's sums
    bad[bad.size() - sums - 10] ^= 0x01;                 // the last channel's extremes
    SndTest::WriteBytes(peak, bad);                      // the same file, which the proxy holds open
    std::filesystem::resize_file(audio, std::filesystem::file_size(audio) / 2);

    EXPECT_EQ(proxy->GetSampleRangeMoments(1, 0, 100000).m_nCount, 0);
    EXPECT_FALSE(proxy->GetSampleRangeStatistic(1, 0, 100000, &mn, &mx));
    EXPECT_TRUE(proxy->GetSampleRangeStatistic(0, 50, 150000, &mn, &mx));
    EXPECT_EQ(proxy->GetSampleRangeMoments(0, 0, 100000).m_nCount, 0);
    EXPECT_EQ(proxy->GetY(1, 1000, Proxy::ePrecisionExact), values[2 * 1000 + 1]);
}

// An audio file replaced by another of the same size and modification time: the content hash of
// its first and last blocks tells them apart, so the old peaks are not served.
TEST_F(PeakFault, ReplacedAudioWithSameSizeAndTimeIsNotServedStalePeaks)
{
    const auto audio = File("a.wav");
    const std::vector<std::int32_t> original = SndTest::MakeSignal(300000, 1, 16, 1);
    struct Case {
        const char* m_szName;
        std::vector<std::int32_t> m_vecValues;
    };
    std::vector<Case> cases = {{"other content throughout", SndTest::MakeSignal(300000, 1, 16, 2)},
                               {"one sample in the first block", original},
                               {"one sample in the last block", original}};
    cases[1].m_vecValues[5] = cases[1].m_vecValues[5] == 1000 ? -1000 : 1000;
    cases[2].m_vecValues[299990] = cases[2].m_vecValues[299990] == 1000 ? -1000 : 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_szName);
        SndTest::WriteAudio(audio, kFormat, 1, 8000, 16, original);
        ASSERT_TRUE(AnswersAre(*Open(audio), original, 1));
        struct stat before {};
        ASSERT_EQ(::stat(audio.c_str(), &before), 0);

        SndTest::WriteAudio(audio, kFormat, 1, 8000, 16, c.m_vecValues);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, audio.c_str(), times, 0), 0);
        struct stat after {};
        ASSERT_EQ(::stat(audio.c_str(), &after), 0);
        ASSERT_EQ(after.st_size, before.st_size);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

        const auto proxy = Open(audio);
        EXPECT_NE(proxy->GetPeakSource(), Proxy::ePeakSourcePeakFile);
        EXPECT_TRUE(AnswersAre(*proxy, c.m_vecValues, 1));
    }
}

// An audio file edited in place in its middle, beyond the hashed first and last 64 KiB: only its
// new modification time tells, and the peaks of the old content must not be served.
TEST_F(PeakFault, InPlaceEditInTheMiddleIsNotServedStalePeaks)
{
    const auto audio = File("a.wav");
    std::vector<std::int32_t> values = SndTest::MakeSignal(300000, 1, 16, 4);
    for (std::int32_t& v : values)
        v = std::clamp(v, -30000, 30000);
    SndTest::WriteAudio(audio, kFormat, 1, 8000, 16, values);
    ASSERT_GT(std::filesystem::file_size(audio), 4 * 64 * 1024u);
    ASSERT_EQ(Open(audio)->GetPeakSource(), Proxy::ePeakSourceBuiltSaved);
    struct stat before {};
    ASSERT_EQ(::stat(audio.c_str(), &before), 0);

    const long long middle = 150000;
    values[middle] = 32767;
    const int fd = ::open(audio.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char bytes[2] = {'\xFF', '\x7F'};
    ASSERT_EQ(::pwrite(fd, bytes, 2, 44 + 2 * middle), 2);  // the canonical 44-byte header
    ::close(fd);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_sec += 1;  // a later time, whatever the file system's resolution
    ASSERT_EQ(::utimensat(AT_FDCWD, audio.c_str(), times, 0), 0);

    const auto proxy = Open(audio);
    EXPECT_NE(proxy->GetPeakSource(), Proxy::ePeakSourcePeakFile);
    double mn = 0, mx = 0;
    ASSERT_TRUE(proxy->GetSampleRangeStatistic(0, middle - 1000, middle + 1000, &mn, &mx));
    EXPECT_EQ(mx, 32767);
    EXPECT_TRUE(AnswersAre(*proxy, values, 1));
}

// Four processes open the same new, long audio file at the same moment: each builds or loads the
// peaks and answers exactly, and what is left in the cache is one peak file that verifies.
TEST_F(PeakFault, FourProcessesOpeningOneNewFileAtOnce)
{
    const auto audio = File("long.wav");
    const std::vector<std::int32_t> values = SndTest::MakeSignal(4'000'000, 1, 16, 3);
    SndTest::WriteAudio(audio, kFormat, 1, 44100, 16, values);

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            const bool started = ::read(go[0], &c, 1) == 0;  // all start when the pipe closes
            bool right = false;
            try {
                right = started && AnswersAre(*Open(audio), values, 1);
            } catch (...) {
            }
            ::_exit(right ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    const std::vector<std::filesystem::path> files = CacheFiles();
    ASSERT_EQ(files.size(), 1u);  // no temporary file left behind
    const auto proxy = Open(audio);
    EXPECT_EQ(proxy->GetPeakSource(), Proxy::ePeakSourcePeakFile);
    EXPECT_EQ(proxy->GetPeakFilePath(), files.front());
    EXPECT_TRUE(AnswersAre(*proxy, values, 1));
}

// A cache that cannot take the peak file: the proxy builds the peaks in memory, answers exactly,
// and leaves no partial file behind.
TEST_F(PeakFault, UnwritableCacheWorksFromMemory)
{
    const auto audio = File("a.wav");
    const std::vector<std::int32_t> values = SndTest::MakeSignal(500000, 2, 16, 5);
    SndTest::WriteAudio(audio, kFormat, 2, 8000, 16, values);

    struct Case {
        const char* m_szName;
        bool m_bNeedsNonRoot;
        void (*m_fnBreak)(const std::filesystem::path& cache);
        void (*m_fnMend)(const std::filesystem::path& cache);
    } const cases[] = {
        {"read-only folder", true,
         [](const std::filesystem::path& cache) {
             std::filesystem::create_directories(cache);
             using std::filesystem::perms;
             std::filesystem::permissions(cache, perms::owner_read | perms::owner_exec);
         },
         [](const std::filesystem::path& cache) {
             std::filesystem::permissions(cache, std::filesystem::perms::owner_all);
         }},
        {"folder is a file", false, [](const std::filesystem::path& cache) { SndTest::WriteBytes(cache, "x"); },
         [](const std::filesystem::path& cache) { std::filesystem::remove(cache); }},
        // A full disk, simulated by a file size limit of 4 KB: writes beyond it fail with EFBIG.
        {"full disk", false,
         [](const std::filesystem::path&) {
             std::signal(SIGXFSZ, SIG_IGN);
             const struct rlimit limit = {4096, RLIM_INFINITY};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         [](const std::filesystem::path&) {
             const struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
             ::setrlimit(RLIMIT_FSIZE, &limit);
             std::signal(SIGXFSZ, SIG_DFL);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_szName);
        if (c.m_bNeedsNonRoot && ::geteuid() == 0)
            continue;  // permissions do not bind root
        std::error_code ec;
        std::filesystem::remove_all(m_pathCache, ec);
        c.m_fnBreak(m_pathCache);
        {
            const auto proxy = Open(audio);
            EXPECT_EQ(proxy->GetPeakSource(), Proxy::ePeakSourceBuiltInMemory);
            EXPECT_TRUE(AnswersAre(*proxy, values, 2));
        }
        c.m_fnMend(m_pathCache);
        EXPECT_TRUE(CacheFiles().empty());
    }
}

}  // namespace
