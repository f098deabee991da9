// `strm render` of a manifest with a 24-hour, 8-signal, 256 Hz EDF+ and a 1-hour 48 kHz stereo WAV at
// 1,600 px, against building the same recording (opening every file) alone; and `strm stats --per` of
// 100,000 intervals over the EDF+'s 8 signals, against opening it alone. The files are written once
// under $TMPDIR (default /tmp) and the audio's peak file is built before timing starts.

#include "ChannelData.h"
#include "EdfWriter.h"
#include "Manifest.h"
#include "Progress.h"
#include "Recording.h"
#include "Render.h"
#include "Stats.h"
#include "WavWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <streambuf>

namespace {

constexpr int s_nSignals = 8;
constexpr int s_nRate = 256;
// Records last one second, so this is both the record count (86,400) and the day's length in
// seconds; DayIntervals relies on that when it multiplies by 1,000,000 to get microseconds.
constexpr long long s_llRecords = 24 * 3600;
constexpr int s_nAudioRate = 48000;
constexpr int s_nAudioSeconds = 3600;

std::filesystem::path Folder()
{
    // An empty TMPDIR counts as unset, so the path never becomes relative to the working directory
    // by that route.
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "strm-cli-bench";
}

void WriteEdf(const std::filesystem::path& file)
{
    std::vector<Cli::EdfSignal> signals;
    for (int s = 0; s < s_nSignals; ++s)
        signals.push_back({"EEG " + std::to_string(s + 1), "AgAgCl", "uV", -500, 500, s_nRate});
    // The writer is told the record count up front, and the loop below runs to the same constant;
    // change them together.
    Cli::EdfWriter writer(file, KCBaseTime::FromIso8601("2024-03-14T22:00:00Z"), 1, s_llRecords, signals, "X X X X",
                          "X X X");
    std::vector<std::vector<double>> record(s_nSignals, std::vector<double>(s_nRate));
    for (long long r = 0; r < s_llRecords; ++r) {
        for (int s = 0; s < s_nSignals; ++s) {
            // The amplitude swings slowly between 20 and 100, at a different pace for each signal,
            // so that the signals differ and windows across the day do not all measure the same.
            const double amplitude = 60 + 40 * std::sin(static_cast<double>(r) / (600.0 + 50 * s));
            // Signal s completes s + 2 whole cycles in each record, so the sine's phase meets at
            // record borders. The offset (r % 97) - 48 steps from -48 to 48, which keeps values
            // within about 148 of zero, well inside the declared -500 to 500.
            for (int i = 0; i < s_nRate; ++i)
                record[s][i] = amplitude * std::sin(2 * 3.14159265358979 * (s + 2) * i / s_nRate) + (r % 97) - 48;
        }
        writer.WriteRecord(record);
    }
    writer.Finish();
}

void WriteWav(const std::filesystem::path& file)
{
    Cli::WavWriter writer(file, s_nAudioRate, 2);
    // One second of interleaved stereo: left at even indexes, right at odd ones. Write is given
    // the number of frames, half the number of samples in the block.
    std::vector<std::int16_t> block(2 * s_nAudioRate);
    for (int second = 0; second < s_nAudioSeconds; ++second) {
        // Four loud seconds, then three quiet ones. Loud seconds peak at 8,000, 16,000 or 24,000,
        // all of which fit in 16 bits; second 5 has 5 % 7 = 5 and so drops to 300.
        const double loudness = (second % 7 < 4) ? 8000.0 * (1 + second % 3) : 300.0;
        for (int i = 0; i < s_nAudioRate; ++i) {
            const double t = static_cast<double>(i) / s_nAudioRate;
            // The time restarts at 0 in each block, yet the tones do not jump in phase, because
            // 220 and 330 Hz both fit whole cycles into one second.
            block[2 * i] = static_cast<std::int16_t>(loudness * std::sin(2 * 3.14159265358979 * 220 * t));
            block[2 * i + 1] = static_cast<std::int16_t>(0.5 * loudness * std::sin(2 * 3.14159265358979 * 330 * t));
        }
        writer.Write(block.data(), s_nAudioRate);
    }
    writer.Finish();
}

// The manifest; writes the data files first when they are missing.
const Cli::Manifest& Manifest()
{
    // The static initializer runs once per process, on the first call. The benchmarks call this
    // before their timing loops, so writing files and building peaks is not measured.
    static const Cli::Manifest manifest = [] {
        const std::filesystem::path folder = Folder();
        std::filesystem::create_directories(folder);
        // This has to be set before the primer recording opens the audio, and it replaces any
        // value already in the environment.
        setenv("STRM_PEAK_CACHE_DIR", (folder / "peaks").c_str(), 1);
        // A data file that exists is reused as it is, so a change to the constants or the signal
        // formulas takes effect only after the folder is deleted. The manifests are rewritten on
        // each run.
        if (!std::filesystem::exists(folder / "day.edf"))
            WriteEdf(folder / "day.edf");
        if (!std::filesystem::exists(folder / "hour.wav"))
            WriteWav(folder / "hour.wav");
        std::string files;
        for (int s = 1; s <= s_nSignals; ++s)
            files += std::string(s > 1 ? ", " : "") + "\"day.edf#" + std::to_string(s) + "\"";
        // The stream is a temporary, destroyed at the end of this statement, so the manifest is
        // flushed and closed before Load reads it.
        std::ofstream(folder / "day.json")
            << "{ \"streams\": [ { \"kind\": \"phys\", \"name\": \"EEG\", \"files\": [" << files << "] },\n"
            << "  { \"kind\": \"audio\", \"name\": \"Room\", \"file\": \"hour.wav\",\n"
            << "    \"start\": \"2024-03-15T03:00:00Z\" } ],\n"
            << "  \"selections\": [ { \"start\": 3600, \"end\": 7200 } ] }\n";
        Cli::Manifest loaded = Cli::Manifest::Load(folder / "day.json");
        Cli::Progress quiet(false);
        const Cli::Recording primer(loaded, quiet);  // builds the audio's peak file
        return loaded;
    }();
    return manifest;
}

// Every signal of the day's EDF+ as a stream of its own, as `{"kind": "phys", "file": ...}` gives them.
const Cli::Manifest& SignalsManifest()
{
    static const Cli::Manifest manifest = [] {
        Manifest();  // writes the files
        std::ofstream(Folder() / "signals.json")
            << "{ \"streams\": [ { \"kind\": \"phys\", \"file\": \"day.edf\" } ] }\n";
        return Cli::Manifest::Load(Folder() / "signals.json");
    }();
    return manifest;
}

// Output that costs its formatting and nothing else.
class KCNullBuffer : public std::streambuf {
protected:
    // Returning anything but eof tells the stream that the character was taken; eof would set its
    // error state and make later output skip its formatting.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

constexpr int s_nIntervals = 100000;

// 100,000 intervals of 0.2 s to 1.5 s spread over the day, as scored events are.
std::vector<Cli::Stats::Interval> DayIntervals()
{
    std::vector<Cli::Stats::Interval> intervals;
    const long long step = s_llRecords * 1000000 / s_nIntervals;
    for (long long i = 0; i < s_nIntervals; ++i) {
        // The step is 864,000 µs and the shift stays below half of it, so starts strictly
        // increase, while the longer intervals can overlap the next one. For i = 1 the start is
        // 864,000 + 7,919 = 871,919 and the end 871,919 + 200,000 + 104,729 = 1,176,648.
        const long long start = i * step + (i * 7919) % (step / 2);
        intervals.push_back(
            {KCBaseTimeDiff(start), KCBaseTimeDiff(start + 200000 + (i * 104729) % 1300000), "", nullptr});
    }
    return intervals;
}

void BM_OpenSignalsAlone(benchmark::State& state)
{
    const Cli::Manifest& manifest = SignalsManifest();
    Cli::Progress quiet(false);
    for (auto _ : state) {
        const Cli::Recording recording(manifest, quiet);
        benchmark::DoNotOptimize(recording.GetStreams().data());
    }
}

// The floor: the readers' answers alone, every interval's window and moments on every channel.
void BM_StatsPerIntervalMeasureOnly(benchmark::State& state)
{
    const Cli::Manifest& manifest = SignalsManifest();
    const std::vector<Cli::Stats::Interval> intervals = DayIntervals();
    Cli::Progress quiet(false);
    const Cli::Recording recording(manifest, quiet);
    std::vector<Cli::ChannelData> channels;
    for (const Cli::Stream& stream : recording.GetStreams())
        channels.emplace_back(stream, 0);
    for (auto _ : state) {
        long long count = 0;
        for (const Cli::Stats::Interval& interval : intervals) {
            for (const Cli::ChannelData& channel : channels) {
                const auto [first, last] = channel.FindWindow(interval.m_tdStart, interval.m_tdEnd);
                // Summing the counts and handing the total to DoNotOptimize keeps the compiler
                // from dropping the measurements.
                count += channel.Measure(first, last).m_llCount;
            }
        }
        benchmark::DoNotOptimize(count);
    }
}

// Opens the recording in each iteration, so subtract BM_OpenSignalsAlone for the cost of the
// statistics, then compare that with BM_StatsPerIntervalMeasureOnly to see what is spent beyond
// measuring.
void BM_StatsPerIntervalIncludingOpen(benchmark::State& state)
{
    const Cli::Manifest& manifest = SignalsManifest();
    const std::vector<Cli::Stats::Interval> intervals = DayIntervals();
    Cli::Progress quiet(false);
    KCNullBuffer sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        const Cli::Recording recording(manifest, quiet);
        Cli::Stats::WritePerInterval(recording, intervals, state.range(0) != 0, out);
    }
    // One row per interval and signal, 800,000 in all; the 8 has to follow s_nSignals.
    state.counters["rows"] = static_cast<double>(intervals.size()) * 8;
}

void BM_OpenFilesAlone(benchmark::State& state)
{
    const Cli::Manifest& manifest = Manifest();
    Cli::Progress quiet(false);
    for (auto _ : state) {
        const Cli::Recording recording(manifest, quiet);
        benchmark::DoNotOptimize(recording.GetStreams().data());
    }
}

// Opens and renders in each iteration; the difference from BM_OpenFilesAlone, which uses the same
// manifest, is the cost of rendering.
void BM_RenderIncludingOpen(benchmark::State& state)
{
    const Cli::Manifest& manifest = Manifest();
    Cli::Progress quiet(false);
    size_t bytes = 0;
    for (auto _ : state) {
        const Cli::Recording recording(manifest, quiet);
        Cli::Render::Options options;
        options.m_nWidth = 1600;
        const std::string svg = Cli::Render::ToSvg(recording, options);
        bytes = svg.size();
        benchmark::DoNotOptimize(svg.data());
    }
    state.counters["svg_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_OpenFilesAlone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RenderIncludingOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenSignalsAlone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatsPerIntervalMeasureOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
// The argument reaches WritePerInterval as its flag: 1 here, 0 in the next registration, reported
// under the name csv.
BENCHMARK(BM_StatsPerIntervalIncludingOpen)->Arg(1)->ArgName("csv")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatsPerIntervalIncludingOpen)->Arg(0)->ArgName("csv")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
