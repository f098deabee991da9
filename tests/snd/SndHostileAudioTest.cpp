// Audio files and cache entries that must not hang, exhaust or confuse the proxy: FIFOs, headers
// that claim far more audio than the file holds, names in many scripts, failing opens on many
// threads at once.
#include "AudioFixture.h"

#include <strm/base/KCBasePathText.h>
#include <strm/snd/KCSndAudioStreamProxy.h>
#include <strm/snd/KCSndError.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <future>
#include <map>
#include <thread>

namespace {

using Proxy = KCSndAudioStreamProxy;
using Hostile = SndTest::TempFolder;

std::unique_ptr<Proxy> Open(const std::filesystem::path& path)
{
    return std::make_unique<Proxy>(Base::PathToWide(path), L"");
}

// The reason an open gives, or "" when it succeeds.
std::string ReasonOf(const std::filesystem::path& path)
{
    try {
        Open(path);
        return "";
    } catch (const KCSndError& e) {
        return e.GetReason();
    }
}

// Runs `open` and fails instead of hanging when it does not return within seconds; a FIFO
// then gets a writer so that whatever blocks on it is released.
void ExpectReturns(const std::filesystem::path& fifo, std::function<void()> open)
{
    std::future<void> done = std::async(std::launch::async, std::move(open));
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        ADD_FAILURE() << "blocked on " << fifo;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    done.get();
}

}  // namespace

TEST_F(Hostile, AFifoAsTheAudioFileIsRefusedWithoutBlocking)
{
    const auto fifo = File("live.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ExpectReturns(fifo, [&] { EXPECT_EQ(ReasonOf(fifo), "not a regular file (a FIFO)"); });
}

// Peak-file names are predictable, so anyone may put a FIFO at one: the open must neither block
// on it nor give up; the peaks are built and saved over it.
TEST_F(Hostile, AFifoAtThePeakFilePathIsPassedOver)
{
    const auto audio = File("a.wav");
    const std::vector<std::int32_t> values = SndTest::MakeSignal(5000, 2, 16, 3);
    SndTest::WriteAudio(audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 16, values);
    const std::filesystem::path peak = Open(audio)->GetPeakFilePath();
    std::filesystem::remove(peak);
    ASSERT_EQ(::mkfifo(peak.c_str(), 0600), 0);
    ExpectReturns(peak, [&] {
        const auto proxy = Open(audio);
        EXPECT_EQ(proxy->GetPeakSource(), Proxy::ePeakSourceBuiltSaved);
        EXPECT_EQ(proxy->GetY(1, 4321, Proxy::ePrecisionExact), values[2 * 4321 + 1]);
    });
    EXPECT_TRUE(std::filesystem::is_regular_file(peak));
}

// A header may claim any length: an MP3 whose Xing header counts 2^32 − 1 MPEG frames (libsndfile
// then reports 2.5·10^12 frames) and a FLAC whose stream information claims 2^36 − 1 samples. The
// open reads what is there and reports the file as truncated; nothing is sized by the claim.
TEST_F(Hostile, HeadersClaimingHugeLengthsAreReportedNotAllocated)
{
    const std::vector<std::int32_t> values = SndTest::MakeSignal(8000, 1, 16, 1);
    SndTest::WriteAudio(File("short.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 8000, 16, values);
    SndTest::WriteAudio(File("short.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 8000, 16, values);
    std::string mp3 = SndTest::ReadBytes(File("short.mp3"));
    const size_t xing = mp3.find("Xing");
    ASSERT_NE(xing, std::string::npos);
    ASSERT_TRUE(mp3[xing + 7] & 1);  // the frame count is present
    mp3.replace(xing + 8, 4, "\xFF\xFF\xFF\xFF");
    SndTest::WriteBytes(File("huge.mp3"), mp3);
    std::string flac = SndTest::ReadBytes(File("short.flac"));
    ASSERT_EQ(flac.substr(0, 4), "fLaC");
    // STREAMINFO follows its 4-byte block header; the 36-bit sample count ends at its byte 18
    flac[8 + 13] = static_cast<char>(flac[8 + 13] | 0x0F);
    flac.replace(8 + 14, 4, "\xFF\xFF\xFF\xFF");
    SndTest::WriteBytes(File("huge.flac"), flac);

    for (const char* name : {"huge.mp3", "huge.flac"}) {
        SCOPED_TRACE(name);
        SF_INFO info{};
        SNDFILE* file = sf_open(File(name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        sf_close(file);
        EXPECT_GT(info.frames, sf_count_t{1} << 32);  // what libsndfile takes from the header
        const std::string reason = ReasonOf(File(name));
        EXPECT_NE(reason.find("truncated"), std::string::npos) << reason;
    }
}

// Names in several scripts, astral characters and bytes that are not UTF-8 open as they are,
// also with a UTF-8 locale set; a missing one is named in UTF-8.
TEST_F(Hostile, NamesInEveryScriptOpen)
{
    const char* const locales[] = {"C", "C.UTF-8"};
    const std::string names[] = {"r\xC3\xA9"
                                 "cording.wav",
                                 "\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81\xD1\x8C.wav",  // Cyrillic
                                 "\xE9\x8C\xB2\xE9\x9F\xB3.wav",                          // CJK
                                 "\xD8\xAA\xD8\xB3\xD8\xAC\xD9\x8A\xD9\x84.wav",          // Arabic
                                 "\xF0\x9F\x8E\x99.wav",                                  // beyond the basic plane
                                 "raw\xFF\xFE.wav"};                                      // not UTF-8
    const std::vector<std::int32_t> values = SndTest::MakeSignal(3000, 1, 16, 7);
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* locale : locales) {
        if (std::setlocale(LC_ALL, locale) == nullptr)
            continue;
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(locale) + " " + name);
            const std::filesystem::path path = m_pathRoot / Base::Utf8ToPath(name);
            SndTest::WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 16, values);
            const auto proxy = std::make_unique<Proxy>(Base::PathToWide(path), L"Mic");
            EXPECT_EQ(proxy->GetFilePath(), path);
            EXPECT_EQ(proxy->GetY(0, 2999, Proxy::ePrecisionExact), values[2999]);
            std::filesystem::remove(path);
            try {
                Open(path);
                ADD_FAILURE() << "no exception";
            } catch (const KCSndError& e) {
                EXPECT_EQ(e.GetFile(), Base::PathToUtf8(path));
            }
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// libsndfile keeps the reason of a failed open in one variable for the whole process: threads
// opening different bad files (and good ones) at once must each get the reason of their own file.
TEST_F(Hostile, ConcurrentFailingOpensEachReportTheirOwnReason)
{
    SndTest::WriteAudio(File("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 16,
                        SndTest::MakeSignal(2000, 1, 16, 2));
    const std::string wav = SndTest::ReadBytes(File("good.wav"));
    SndTest::WriteBytes(File("garbage.wav"), std::string(4000, 'z'));
    SndTest::WriteBytes(File("header-cut.wav"), wav.substr(0, 30));
    SndTest::WriteBytes(File("empty.wav"), "");
    std::string noData = wav.substr(0, 36) + "junk" + std::string(4, '\0');
    SndTest::WriteBytes(File("no-data.wav"), noData);
    const std::vector<std::string> files = {"good.wav", "garbage.wav", "header-cut.wav", "empty.wav", "no-data.wav"};
    std::map<std::string, std::string> expected;
    for (const std::string& f : files)
        expected[f] = ReasonOf(File(f));
    EXPECT_EQ(expected["good.wav"], "");
    size_t distinct = 0;
    for (const auto& [file, reason] : expected)
        distinct += reason.empty() ? 0 : 1;
    ASSERT_GE(distinct, 3u);

    std::vector<std::thread> threads;
    std::vector<std::string> wrong(8);
    for (size_t t = 0; t < threads.capacity() || threads.size() < 8; ++t) {
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < 60 && wrong[t].empty(); ++k) {
                const std::string& f = files[(t + k) % files.size()];
                const std::string reason = ReasonOf(File(f));
                if (reason != expected[f])
                    wrong[t] = f + ": \"" + reason + "\" instead of \"" + expected[f] + "\"";
            }
        });
        if (threads.size() == 8)
            break;
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& w : wrong)
        EXPECT_TRUE(w.empty()) << w;
}

// Codecs that cannot seek decode forward, from a fresh open when the frame asked lies behind: every
// sample read in any order, and every range, is what one decoding pass from the start gives.
TEST_F(Hostile, CodecsThatCannotSeekServeWhatADecodingPassGives)
{
    const struct {
        const char* m_szName;
        int m_nFormat;
    } codecs[] = {{"g721.au", SF_FORMAT_AU | SF_FORMAT_G721_32}, {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610}};
    for (const auto& codec : codecs) {
        SCOPED_TRACE(codec.m_szName);
        const std::int64_t frames = 30000;
        SndTest::WriteAudio(File(codec.m_szName), codec.m_nFormat, 1, 8000, 16, SndTest::MakeSignal(frames, 1, 16, 3));
        SF_INFO info{};
        SNDFILE* file = sf_open(File(codec.m_szName).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::vector<int> decoded(static_cast<size_t>(info.frames));
        ASSERT_EQ(sf_readf_int(file, decoded.data(), info.frames), info.frames);
        sf_close(file);

        const KCSndAudioStreamProxy proxy(Base::Utf8ToWide(File(codec.m_szName).string()), L"phone");
        ASSERT_EQ(proxy.GetNrOfSamples(), info.frames);
        for (std::int64_t i = info.frames - 1; i >= 0; i -= 997)  // backwards: each read lies behind the last
            ASSERT_EQ(proxy.GetY(0, i, KCSndAudioStreamProxy::ePrecisionExact), decoded[static_cast<size_t>(i)] >> 16)
                << "frame " << i;
        for (std::int64_t first = info.frames - 5000; first > 0; first -= 4321) {
            double lo = 0, hi = 0;
            ASSERT_TRUE(proxy.GetSampleRangeStatistic(0, first, first + 333, &lo, &hi));
            const auto range = std::minmax_element(decoded.begin() + first, decoded.begin() + first + 333);
            EXPECT_EQ(lo, *range.first >> 16);
            EXPECT_EQ(hi, *range.second >> 16);
        }
    }
}
