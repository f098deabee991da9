// Many threads at once, each with streams, channels and proxies of its own on the same signal and
// audio files and one cache folder: while the shared file objects, block caches, signal indexes and
// peak files are built, written and read concurrently, every thread must get exactly the answers
// one thread gets alone; and threads failing to open different bad audio files are each told their
// own file's reason. CI runs this program under ThreadSanitizer.
#include "AudioFixture.h"
#include "BiofileFixtures.h"
#include "tests/support/TempFolder.h"

#include <strm/KCStrmAudioChannel.h>
#include <strm/KCStrmAudioStreamPlot.h>
#include <strm/KCStrmPhysChannel.h>
#include <strm/KCStrmPhysStream.h>
#include <strm/KCStrmSample.h>
#include <strm/snd/KCSndAudioStreamProxy.h>
#include <strm/snd/KCSndError.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using BiofileTest::KCEdfFile;
using BiofileTest::KCEdfSignal;

constexpr int kThreads = 8;
constexpr int kAudioChannels[] = {2, 1};  // room.wav, voice.flac

// Lets every thread go at the same moment, so that the first opens really race.
class StartGate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cvOpen.wait(lock, [this] { return m_bOpen; });
    }
    void Open()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_bOpen = true;
        }
        m_cvOpen.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cvOpen;
    bool m_bOpen = false;
};

KCEdfSignal Noise(const std::string& label, int samplesPerRecord, int records, unsigned seed)
{
    KCEdfSignal signal;
    signal.m_strLabel = label;
    signal.m_nSamplesPerRecord = samplesPerRecord;
    std::mt19937 random(seed);
    for (int i = 0; i < samplesPerRecord * records; ++i)
        signal.m_vecDigital.push_back(static_cast<int>(random() % 65536) - 32768);
    return signal;
}

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("STRM_PEAK_CACHE_DIR", (m_folder / "cache").c_str(), 1);
        KCEdfFile edf;
        edf.m_nRecords = 120;
        edf.m_vecSignals = {Noise("Fp1", 256, 120, 1), Noise("Fp2", 256, 120, 2), Noise("ECG", 64, 120, 3)};
        m_vecSignalPaths = {m_folder.Write("night.edf", BiofileTest::BuildEdf(edf))};
        edf.m_bBdf = true;
        m_vecSignalPaths.push_back(m_folder.Write("night.bdf", BiofileTest::BuildEdf(edf)));
        m_vecSignalPaths.push_back(
            m_folder.Write("oximeter.csv", "time,spo2,hr\n0,97,61\n0.5,,62\n0.75,96,x\n2,95,63\n2.25,97,64\n"));

        m_vecAudioPaths = {m_folder / "room.wav", m_folder / "voice.flac"};
        SndTest::WriteAudio(m_vecAudioPaths[0], SF_FORMAT_WAV | SF_FORMAT_PCM_16, kAudioChannels[0], 8000, 16,
                            SndTest::MakeSignal(150000, kAudioChannels[0], 16, 4));
        SndTest::WriteAudio(m_vecAudioPaths[1], SF_FORMAT_FLAC | SF_FORMAT_PCM_24, kAudioChannels[1], 8000, 24,
                            SndTest::MakeSignal(60000, kAudioChannels[1], 24, 5));
    }
    void TearDown() override { ::unsetenv("STRM_PEAK_CACHE_DIR"); }

    // Everything one thread asks of its own streams: counts, columns of range limits, and samples.
    std::vector<double> Answers() const
    {
        std::vector<std::shared_ptr<KCStrmChannel>> channels;
        std::vector<std::shared_ptr<KCIStrmStream>> streams;
        for (const std::filesystem::path& path : m_vecSignalPaths) {
            const auto stream = std::make_shared<KCStrmPhysStream>(L"EEG", L"uV");
            for (const char* selector : {"#1", "#2", "#3"}) {
                auto channel = std::make_shared<KCStrmPhysChannel>(stream, path.string() + selector, 3);
                stream->AddChannel(channel);
                channels.push_back(channel);
            }
            streams.push_back(stream);
        }
        for (size_t a = 0; a < m_vecAudioPaths.size(); ++a) {
            const auto stream = std::make_shared<KCStrmAudioStreamPlot>(m_vecAudioPaths[a].wstring(), L"Mic");
            for (std::int32_t k = 0; k < kAudioChannels[a]; ++k) {
                auto channel = std::make_shared<KCStrmAudioChannel>(stream, L"ch", k);
                stream->AddChannel(channel);
                channels.push_back(channel);
            }
            streams.push_back(stream);
        }

        std::vector<double> answers;
        for (const std::shared_ptr<KCStrmChannel>& channel : channels) {
            const long long n = channel->GetNrOfSamples();
            answers.push_back(static_cast<double>(n));
            if (n == 0)
                continue;
            const KCBaseTimeDiff first = channel->GetSample(0)->m_tdTime;
            const KCBaseTimeDiff span = channel->GetSample(n - 1)->m_tdTime - first;
            constexpr int kColumns = 211;
            for (int c = 0; c < kColumns; ++c) {
                KCBaseTimeDiff from = span;
                from *= static_cast<double>(c) / kColumns;
                KCBaseTimeDiff width = span;
                width /= kColumns;
                Strm::SampleRangeValue value{};
                answers.push_back(channel->GetSampleRangeLimits(first + from, width, &value) ? 1.0 : 0.0);
                answers.insert(answers.end(), {value.m_dMin, value.m_dMax});
            }
            for (long long i = 0; i < n; i += 1 + n / 97)
                answers.push_back(channel->GetSample(i)->m_dValue);
        }
        return answers;
    }

    // The answers of every thread, asked at once, each thread opening and closing everything
    // `kRounds` times, so that files are opened while other threads close theirs.
    static constexpr int kRounds = 3;
    std::vector<std::vector<double>> AnswersOfThreads() const
    {
        std::vector<std::vector<double>> answers(kThreads * kRounds);
        StartGate gate;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                gate.Wait();
                for (int round = 0; round < kRounds; ++round)
                    answers[static_cast<size_t>(t * kRounds + round)] = Answers();
            });
        gate.Open();
        for (std::thread& thread : threads)
            thread.join();
        return answers;
    }

    TestSupport::TempFolder m_folder{"strm-concurrency"};
    std::vector<std::filesystem::path> m_vecSignalPaths;
    std::vector<std::filesystem::path> m_vecAudioPaths;
};

}  // namespace

// The first pass of all threads builds every index and peak file while the others wait on or race for
// them; the second finds them in the cache. Every round must give what one thread gets alone.
TEST_F(Concurrency, ThreadsOnTheSameFilesGetTheAnswersOfOneThread)
{
    const std::vector<std::vector<double>> cold = AnswersOfThreads();
    const std::vector<std::vector<double>> warm = AnswersOfThreads();
    const std::vector<double> alone = Answers();
    ASSERT_GT(alone.size(), 2000U);
    for (size_t i = 0; i < cold.size(); ++i) {
        EXPECT_EQ(cold[i], alone) << "thread " << i / kRounds << ", round " << i % kRounds << ", cold cache";
        EXPECT_EQ(warm[i], alone) << "thread " << i / kRounds << ", round " << i % kRounds << ", warm cache";
    }
}

// libsndfile keeps the reason of a failed open in one place for the whole process; threads that fail
// to open different files at once must still each be told their own file's reason.
TEST_F(Concurrency, FailingAudioOpensAtOnceEachGetTheirOwnReason)
{
    const std::vector<std::string> badFiles = {
        std::string("RIFF\x24\x00\x00\x00WAVEjunk", 16) + std::string(64, 'x'),
        std::string("FORM\x00\x00\x00@AIFFjunk", 16) + std::string(64, 'y'),
        "fLaC" + std::string(80, '\x7f'),
        "OggS" + std::string(80, '\x01'),
        std::string(84, 'z'),
    };
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> reasons;
    for (size_t i = 0; i < badFiles.size(); ++i) {
        paths.push_back(m_folder.Write("bad" + std::to_string(i), badFiles[i]));
        try {
            KCSndAudioStreamProxy proxy(paths.back().wstring(), L"bad");
            FAIL() << "opened " << paths.back();
        } catch (const KCSndError& error) {
            reasons.push_back(error.what());
        }
    }
    ASSERT_EQ(std::set<std::string>(reasons.begin(), reasons.end()).size(), reasons.size()) << "distinct reasons";

    std::vector<std::vector<std::string>> told(kThreads);
    StartGate gate;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            gate.Wait();
            const std::filesystem::path& path = paths[static_cast<size_t>(t) % paths.size()];
            for (int round = 0; round < 200; ++round) {
                try {
                    KCSndAudioStreamProxy proxy(path.wstring(), L"bad");
                } catch (const KCSndError& error) {
                    told[static_cast<size_t>(t)].push_back(error.what());
                }
            }
        });
    gate.Open();
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const std::string& expected = reasons[static_cast<size_t>(t) % reasons.size()];
        ASSERT_EQ(told[static_cast<size_t>(t)].size(), 200U);
        for (const std::string& reason : told[static_cast<size_t>(t)])
            ASSERT_EQ(reason, expected) << "thread " << t;
    }
}
