// A clock fit of 10,000 events on each side, and the onsets of an hour of 48 kHz stereo audio with a
// click about every second, against reading the file's bytes as `cat` does. The WAV is written once
// under $TMPDIR (default /tmp); the first-open figure removes its peak file before every run.

#include "WavWriter.h"

#include <strm/strm.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int kAudioRate = 48000;
constexpr int kAudioSeconds = 3600;

std::filesystem::path Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "strm-sync-bench";
}

// Pulses at random intervals, and the same seen by a device 2.5 s late, 37 ppm fast, with 0.2 ms
// jitter, 10 % missed and 5 % extra.
struct Trains {
    std::vector<double> m_vecStream;
    std::vector<double> m_vecTo;
};

const Trains& EventTrains()
{
    static const Trains trains = [] {
        Trains made;
        std::mt19937 random(10000);
        std::uniform_real_distribution<double> gap(0.5, 1.5);
        std::normal_distribution<double> jitter(0.0, 0.2e-3);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        double t = 1.0;
        while (made.m_vecTo.size() < 10000) {
            made.m_vecTo.push_back(t);
            t += gap(random);
        }
        for (const double pulse : made.m_vecTo)
            if (unit(random) >= 0.10)
                made.m_vecStream.push_back((pulse - 2.5) * (1.0 + 37e-6) + jitter(random));
        std::uniform_real_distribution<double> anywhere(0.0, t);
        while (made.m_vecStream.size() < 10000)
            made.m_vecStream.push_back(anywhere(random));
        std::sort(made.m_vecStream.begin(), made.m_vecStream.end());
        return made;
    }();
    return trains;
}

// A 5 ms click in both channels about every second, silence (a little noise) between.
const std::filesystem::path& Audio()
{
    static const std::filesystem::path file = [] {
        const std::filesystem::path folder = Folder();
        std::filesystem::create_directories(folder);
        setenv("STRM_PEAK_CACHE_DIR", (folder / "peaks").c_str(), 1);
        const std::filesystem::path wav = folder / "clicks.wav";
        if (std::filesystem::exists(wav))
            return wav;
        Cli::WavWriter writer(wav, kAudioRate, 2);
        std::mt19937 random(48000);
        std::uniform_int_distribution<int> noise(-40, 40);
        std::uniform_int_distribution<int> place(0, kAudioRate / 2);
        std::vector<std::int16_t> block(2 * kAudioRate);
        for (int second = 0; second < kAudioSeconds; ++second) {
            for (std::int16_t& value : block)
                value = static_cast<std::int16_t>(noise(random));
            const int at = place(random);
            for (int i = at; i < at + kAudioRate / 200; ++i)
                block[2 * i] = block[2 * i + 1] = static_cast<std::int16_t>(i % 2 == 0 ? 20000 : -20000);
            writer.Write(block.data(), kAudioRate);
        }
        writer.Finish();
        return wav;
    }();
    return file;
}

void fit_10000_events(benchmark::State& state)
{
    const Trains& trains = EventTrains();
    for (auto _ : state) {
        const Strm::Sync::ClockFit fit = Strm::Sync::FitClock(trains.m_vecStream, trains.m_vecTo);
        benchmark::DoNotOptimize(fit.m_dOffset);
        if (!fit.m_bTrusted)
            state.SkipWithError(fit.m_strRefusal.c_str());
    }
}
BENCHMARK(fit_10000_events)->Unit(benchmark::kMillisecond);

// The floor: every byte of the file read in 1 MiB pieces.
void read_bytes(benchmark::State& state)
{
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(Audio().c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<std::size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(read_bytes)->Unit(benchmark::kMillisecond);

// What a first open costs without looking for onsets: decoding and building the peaks.
void first_open_alone(benchmark::State& state)
{
    const std::wstring file = Base::PathToWide(Audio());
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(Folder() / "peaks");
        state.ResumeTiming();
        const KCSndAudioStreamProxy audio(file, L"clicks");
        benchmark::DoNotOptimize(audio.GetNrOfSamples());
    }
}
BENCHMARK(first_open_alone)->Unit(benchmark::kMillisecond);

void Onsets(benchmark::State& state, bool bFirstOpen)
{
    const std::wstring file = Base::PathToWide(Audio());
    {
        const KCSndAudioStreamProxy warm(file, L"clicks");
    }  // a peak file for the second opens
    std::size_t onsets = 0;
    for (auto _ : state) {
        if (bFirstOpen) {
            state.PauseTiming();
            std::filesystem::remove_all(Folder() / "peaks");
            state.ResumeTiming();
        }
        const KCSndAudioStreamProxy audio(file, L"clicks");
        onsets = Snd::FindOnsets(audio, Snd::OnsetOptions()).size();
        benchmark::DoNotOptimize(onsets);
    }
    if (onsets != kAudioSeconds)
        state.SkipWithError("not one onset per click");
}

void onsets_first_open(benchmark::State& state) { Onsets(state, true); }
void onsets_second_open(benchmark::State& state) { Onsets(state, false); }
BENCHMARK(onsets_first_open)->Unit(benchmark::kMillisecond);
BENCHMARK(onsets_second_open)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Audio();  // written before anything is timed
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
