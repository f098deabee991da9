// Audio proxy and audio channel on generated 48 kHz stereo recordings: 16-bit WAV of 10 minutes and
// 1 hour, 24-bit and float WAV, 16-bit FLAC and MP3 of 10 minutes. Prints the ratios that
// bench/snd/README.md records.

#include <strm/KCStrmAudioChannel.h>
#include <strm/KCStrmAudioStreamPlot.h>

#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Generates each recording into a temporary folder, registers a set of benchmarks for it, runs
// them all and prints ratios computed from the measured times. The peak cache folder is passed
// through the STRM_PEAK_CACHE_DIR environment variable, which main sets before anything opens a
// proxy. Benchmarks that open from a saved peak file depend on that shared folder, so they either
// warm it themselves or check where the peaks came from. The reporter stores times under the full
// benchmark name, and main looks them up by building the same name again, so registration and
// lookup must change together.
constexpr int kRate = 48000;
// Serves both as the number of overview columns and as the number of tooltip positions. The
// benchmark names spell out 2000, so a new value here calls for new names at registration and at
// lookup.
constexpr int kColumns = 2000;

// Filled by brace lists in main, which depend on the order of these members.
struct Recording {
    // Ends every benchmark name of this recording and so forms part of the key its times are
    // stored under; two recordings with one label would overwrite each other's times.
    std::string m_strLabel;
    std::filesystem::path m_path;
    // Counts frames, one sample for each of the two channels: 10 minutes are 28,800,000 frames.
    long long m_nFrames;
    bool m_bDrift = false;  // a slow triangle under the noise: every column's extreme lies at one of its edges
    // A libsndfile container type combined with a sample type. main compares the whole value to
    // decide which benchmarks suit the recording.
    int m_nFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
};

// Samples the base channel's statistic, one sample at a time, for comparison.
class ScanningAudioChannel : public KCStrmAudioChannel {
public:
    using KCStrmAudioChannel::KCStrmAudioChannel;

protected:
    // The qualified call bypasses virtual dispatch, so KCStrmChannel's own implementation answers
    // instead of one from KCStrmAudioChannel.
    bool GetSampleRangeStatistic(long long first, long long last, Strm::SampleRangeValue* result) const override
    {
        return KCStrmChannel::GetSampleRangeStatistic(first, last, result);
    }
};

// Writes the file in chunks of at most 65,536 frames, so memory use does not grow with the length
// of the recording. The fixed seed gives the same noise on every run. A file that cannot be
// created ends the program, since the benchmarks of this recording all need it.
void Generate(const Recording& r)
{
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = kRate;
    info.format = r.m_nFormat;
    SNDFILE* file = sf_open(r.m_path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // With no handle to ask, a null argument makes libsndfile report the error of the open
        // that just failed.
        std::fprintf(stderr, "%s: %s\n", r.m_path.c_str(), sf_strerror(nullptr));
        std::exit(1);
    }
    // two tones under a slowly swelling envelope, with noise: audio rather than a drift
    std::minstd_rand rng(1);
    // Interleaved stereo: frame i holds its left value at 2 * i and its right value at 2 * i + 1.
    std::vector<double> chunk(2 * 65536);
    const double pi = 3.14159265358979323846;
    // The loop advances by the frames written, so the last chunk may be shorter: 28,800,000 frames
    // make 439 full chunks and one of 29,696.
    for (long long done = 0; done < r.m_nFrames;) {
        const long long n = std::min<long long>(65536, r.m_nFrames - done);
        for (long long i = 0; i < n; ++i) {
            // Time comes from the absolute frame number, not from the position in the chunk, so
            // the tones run on without a jump where chunks meet.
            const double t = static_cast<double>(done + i) / kRate;
            // Swells between 0.10 and 1.00 about every 2.7 s.
            const double envelope = 0.55 + 0.45 * std::sin(2 * pi * 0.37 * t);
            const double tone = 0.6 * std::sin(2 * pi * 440 * t) + 0.3 * std::sin(2 * pi * 97 * t);
            // The remainder lies in 0 to 2000, which becomes -1 to 1 and then -0.08 to 0.08.
            const double noise = (static_cast<double>(rng() % 2001) - 1000.0) / 1000.0 * 0.08;
            // Falls from 1 at t = 0 to -1 at t = 1 and is back at 1 at t = 2, so each straight
            // slope lasts one second.
            const double triangle = std::fabs(std::fmod(t, 2.0) - 1.0) * 2.0 - 1.0;
            // The magnitude stays below 0.98 for the tones (0.9 plus 0.08 of noise) and at 0.66
            // for the drift, so scaling by 26000 cannot clip.
            const double signal = r.m_bDrift ? 0.5 * triangle + 2 * noise : envelope * tone + noise;
            // Rounding puts the values on steps of 1/32768, in the 24-bit and float files as well.
            // A signal of 0.5 gives 13000/32768 on the left and -10000/32768 on the right, so the
            // channels differ in sign and size.
            chunk[static_cast<size_t>(2 * i)] = std::round(26000 * signal) / 32768;
            chunk[static_cast<size_t>(2 * i + 1)] = std::round(-20000 * signal) / 32768;
        }
        // The count is in frames, so n covers 2 * n values of the chunk.
        sf_writef_double(file, chunk.data(), n);
        done += n;
    }
    // Closing completes the header and flushes the data; the file must not be opened for reading
    // before this.
    sf_close(file);
}

// Opens a proxy just to learn where the peak file lies. That open can be costly in itself, so the
// caller keeps it out of the timing.
void RemovePeakFile(const std::filesystem::path& audio)
{
    const KCSndAudioStreamProxy proxy(audio.wstring(), L"");
    std::filesystem::remove(proxy.GetPeakFilePath());
}

// Decodes the whole file to integers and drops the result: the yardstick for first_open, which
// main divides by this time. Opening and closing are timed too.
void DecodeWithLibsndfile(benchmark::State& state, const Recording& r)
{
    std::vector<int> buffer(2 * 16384);
    for (auto _ : state) {
        // Made anew for each iteration, because libsndfile expects a cleared format field when it
        // opens a file for reading.
        SF_INFO info{};
        SNDFILE* file = sf_open(r.m_path.c_str(), SFM_READ, &info);
        long long total = 0;
        for (sf_count_t n; (n = sf_readf_int(file, buffer.data(), 16384)) > 0;)
            total += n;
        sf_close(file);
        benchmark::DoNotOptimize(total);
    }
    // Items are frames, so the rate shown is frames per second and can be compared with that of
    // first_open.
    state.SetItemsProcessed(state.iterations() * r.m_nFrames);
}

// The floor of a first open: reading the file's bytes, as `cat` does.
void ReadBytes(benchmark::State& state, const Recording& r)
{
    // Allocated outside the loop, so that the timing holds the reading alone.
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(r.m_path.c_str(), O_RDONLY | O_CLOEXEC);
        long long total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += n;
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
}

// The same bytes read in consecutive parts on as many threads as a first open builds on: where
// this is no faster than one thread, reading is bound by the memory, not by the cores.
void ReadBytesInParts(benchmark::State& state, const Recording& r)
{
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
    // thread and stops at eight.
    const unsigned parts = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const auto size = static_cast<long long>(std::filesystem::file_size(r.m_path));
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (unsigned k = 0; k < parts; ++k)
            threads.emplace_back([&, k] {
                std::vector<char> buffer(1 << 20);
                const int fd = ::open(r.m_path.c_str(), O_RDONLY | O_CLOEXEC);
                // A part's end uses the same formula as the next part's start, so rounding leaves
                // neither gap nor overlap: 10 bytes in 4 parts give 0-2, 2-5, 5-7 and 7-10.
                const long long end = size * (k + 1) / parts;
                for (long long at = size * k / parts; at < end;) {
                    // pread takes its own offset and moves no file position. The minimum keeps the
                    // last read of a part from running into the next one.
                    const ssize_t n = ::pread(fd, buffer.data(), std::min<long long>(buffer.size(), end - at), at);
                    // End of file or an error leaves the loop, which would otherwise never reach
                    // its end.
                    if (n <= 0)
                        break;
                    at += n;
                }
                ::close(fd);
            });
        // The threads use locals of this function by reference, so they must all be joined before
        // the iteration ends.
        for (std::thread& thread : threads)
            thread.join();
    }
    state.counters["threads"] = parts;
}

// Times opening a proxy that has no peak file to start from. The file is removed before each
// iteration, since the open before it may have left one.
void FirstOpen(benchmark::State& state, const Recording& r)
{
    for (auto _ : state) {
        state.PauseTiming();
        RemovePeakFile(r.m_path);
        state.ResumeTiming();
        const KCSndAudioStreamProxy proxy(r.m_path.wstring(), L"bench");
        benchmark::DoNotOptimize(proxy.GetNrOfSamples());
    }
    state.SetItemsProcessed(state.iterations() * r.m_nFrames);
    // Opened once more after the timing, to find the peak file and measure its size.
    const KCSndAudioStreamProxy proxy(r.m_path.wstring(), L"bench");
    // The base is 4 bytes a frame, 16-bit stereo, whatever the recording's real format, so the
    // percentages compare across formats. For 10 minutes it is 115,200,000 bytes, and a peak file
    // of 1,152,000 bytes would show as 1.
    state.counters["peak_file_percent"] = 100.0 *
                                          static_cast<double>(std::filesystem::file_size(proxy.GetPeakFilePath())) /
                                          static_cast<double>(r.m_nFrames * 4);
}

// The first open where the peak file cannot be saved (the cache folder lies under a plain file):
// beside first_open, what saving the peak file costs.
void FirstOpenInMemory(benchmark::State& state, const Recording& r)
{
    // main must have set the variable, as a string cannot be built from null. The value is copied
    // because setenv below may invalidate the pointer, and it is put back at the end for the
    // benchmarks that follow.
    const std::string cache = std::getenv("STRM_PEAK_CACHE_DIR");
    // A plain file by this name makes it impossible to create a folder beneath it, so nothing can
    // be saved and no peak file has to be removed between iterations.
    const std::filesystem::path blocker = r.m_path.parent_path() / "not-a-folder";
    if (FILE* file = std::fopen(blocker.c_str(), "w"); file != nullptr)
        std::fclose(file);
    ::setenv("STRM_PEAK_CACHE_DIR", (blocker / "peaks").c_str(), 1);
    for (auto _ : state) {
        const KCSndAudioStreamProxy proxy(r.m_path.wstring(), L"bench");
        if (proxy.GetPeakSource() != KCSndAudioStreamProxy::ePeakSourceBuiltInMemory)
            state.SkipWithError("the peak file was saved");
    }
    ::setenv("STRM_PEAK_CACHE_DIR", cache.c_str(), 1);
}

void SecondOpen(benchmark::State& state, const Recording& r)
{
    {
        // Makes sure a peak file exists before timing starts, also when a filter left out the
        // first opens. The scope closes this proxy before the loop.
        const KCSndAudioStreamProxy warm(r.m_path.wstring(), L"bench");
    }
    for (auto _ : state) {
        const KCSndAudioStreamProxy proxy(r.m_path.wstring(), L"bench");
        if (proxy.GetPeakSource() != KCSndAudioStreamProxy::ePeakSourcePeakFile)
            state.SkipWithError("the peak file was not used");
    }
}

// The overview's columns as start and end times: a view that leaves a little at either end, so
// that column edges fall inside peak blocks.
std::vector<std::pair<KCBaseTimeDiff, KCBaseTimeDiff>> ColumnTimes(const Recording& r)
{
    // In microseconds, about 1.23 s.
    const long long viewStart = 1234567;
    // Ten minutes give 600,000,000 - 2 * 1,234,567 = 597,530,866 µs, or about 14,341 samples a
    // column.
    const long long view = static_cast<long long>(r.m_nFrames) * 1000000 / kRate - 2 * viewStart;
    std::vector<std::pair<KCBaseTimeDiff, KCBaseTimeDiff>> columns;
    // Multiplying before dividing keeps the rounding from adding up, and one column's end equals
    // the next one's start: column 0 runs from 1,234,567 to 1,533,332.
    for (int c = 0; c < kColumns; ++c)
        columns.emplace_back(KCBaseTimeDiff(viewStart + view * c / kColumns),
                             KCBaseTimeDiff(viewStart + view * (c + 1) / kColumns));
    return columns;
}

// The channel type is the only difference between the fast overview and the per-sample base.
// Stream and channel live through all iterations, so later passes can profit from what earlier
// ones cached.
template <typename Channel>
void Overview(benchmark::State& state, const Recording& r)
{
    auto stream = std::make_shared<KCStrmAudioStreamPlot>(r.m_path.wstring(), L"bench");
    auto channel = std::make_shared<Channel>(stream, L"L", 0);
    stream->AddChannel(channel);
    const auto columns = ColumnTimes(r);
    for (auto _ : state) {
        for (const auto& [start, end] : columns) {
            Strm::SampleRangeValue value{0, 0, 0};
            benchmark::DoNotOptimize(channel->GetSampleRangeLimits(start, end - start, &value));
        }
    }
}

// The overview drawn once on a proxy just opened from its peak file: no sample is cached yet.
void OverviewFirstDraw(benchmark::State& state, const Recording& r)
{
    // Computed once up front; only the stream and channel have to be new in each iteration.
    const auto columns = ColumnTimes(r);
    for (auto _ : state) {
        state.PauseTiming();
        auto stream = std::make_shared<KCStrmAudioStreamPlot>(r.m_path.wstring(), L"bench");
        auto channel = std::make_shared<KCStrmAudioChannel>(stream, L"L", 0);
        stream->AddChannel(channel);
        state.ResumeTiming();
        for (const auto& [start, end] : columns) {
            Strm::SampleRangeValue value{0, 0, 0};
            benchmark::DoNotOptimize(channel->GetSampleRangeLimits(start, end - start, &value));
        }
    }
}

// The sample ranges of the overview's columns, as the base channel finds them.
std::vector<std::pair<long long, long long>> ColumnRanges(const KCStrmAudioChannel& channel, const Recording& r)
{
    // Start and end are looked up with the same rule, so neighbouring columns share the index at
    // their common edge.
    std::vector<std::pair<long long, long long>> ranges;
    for (const auto& [start, end] : ColumnTimes(r))
        ranges.emplace_back(channel.GetSampleIndex(start, Strm::eSampleLocationBefore),
                            channel.GetSampleIndex(end, Strm::eSampleLocationBefore));
    return ranges;
}

// The parts of the overview's cost: the base channel's two index lookups per column ...
void OverviewLookups(benchmark::State& state, const Recording& r)
{
    auto stream = std::make_shared<KCStrmAudioStreamPlot>(r.m_path.wstring(), L"bench");
    auto channel = std::make_shared<KCStrmAudioChannel>(stream, L"L", 0);
    stream->AddChannel(channel);
    const auto columns = ColumnTimes(r);
    for (auto _ : state) {
        for (const auto& [start, end] : columns) {
            benchmark::DoNotOptimize(channel->GetSampleIndex(start, Strm::eSampleLocationBefore));
            benchmark::DoNotOptimize(channel->GetSampleIndex(end, Strm::eSampleLocationBefore));
        }
    }
}

// ... the proxy's exact range statistic over the columns' sample ranges ...
void OverviewProxy(benchmark::State& state, const Recording& r)
{
    auto stream = std::make_shared<KCStrmAudioStreamPlot>(r.m_path.wstring(), L"bench");
    auto channel = std::make_shared<KCStrmAudioChannel>(stream, L"L", 0);
    stream->AddChannel(channel);
    const std::shared_ptr<KCSndAudioStreamProxy> proxy = stream->GetAudioStreamProxy();
    // Converted before the loop, so the index lookups, which have a benchmark of their own, are
    // not counted here as well.
    const std::vector<std::pair<long long, long long>> ranges = ColumnRanges(*channel, r);
    for (auto _ : state) {
        for (const auto& [first, last] : ranges) {
            double min = 0.0;
            double max = 0.0;
            benchmark::DoNotOptimize(proxy->GetSampleRangeStatistic(0, first, last, &min, &max));
        }
    }
}

// The exact mean, deviation and RMS of each column's samples.
void OverviewMoments(benchmark::State& state, const Recording& r)
{
    auto stream = std::make_shared<KCStrmAudioStreamPlot>(r.m_path.wstring(), L"bench");
    auto channel = std::make_shared<KCStrmAudioChannel>(stream, L"L", 0);
    // The proxy is called directly, so the channel serves only to turn column times into sample
    // ranges.
    const std::shared_ptr<KCSndAudioStreamProxy> proxy = stream->GetAudioStreamProxy();
    const std::vector<std::pair<long long, long long>> ranges = ColumnRanges(*channel, r);
    for (auto _ : state)
        for (const auto& [first, last] : ranges)
            benchmark::DoNotOptimize(proxy->GetSampleRangeMoments(0, first, last));
}

// ... and, as the floor of a column whose edge must be read, one 512-byte pread at each column's
// end edge straight from the file.
void EdgePreads(benchmark::State& state, const Recording& r)
{
    auto stream = std::make_shared<KCStrmAudioStreamPlot>(r.m_path.wstring(), L"bench");
    auto channel = std::make_shared<KCStrmAudioChannel>(stream, L"L", 0);
    // The stream and channel are needed for these ranges alone; the timed reads go past them to
    // the file.
    const std::vector<std::pair<long long, long long>> ranges = ColumnRanges(*channel, r);
    const int fd = ::open(r.m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the recording");
        return;
    }
    std::vector<char> buffer(512);
    // 128 frames of 16-bit stereo fill 512 bytes, and 44 bytes is the size of a plain WAV header.
    // The division rounds down to the block holding the edge: index 1000 gives block 7 and offset
    // 44 + 3584 = 3628. This arithmetic fits 16-bit WAV only, which is why main registers it for
    // no other format.
    for (auto _ : state)
        for (const auto& range : ranges)
            benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), 44 + range.second / 128 * 512));
    ::close(fd);
}

// The fixed seed gives both tooltip benchmarks the same positions in the same order. The remainder
// keeps each index below the frame count, which must not be zero.
std::vector<long long> TooltipIndices(const Recording& r)
{
    std::mt19937_64 rng(2);
    std::vector<long long> indices(kColumns);
    for (auto& i : indices)
        i = static_cast<long long>(rng() % static_cast<unsigned long long>(r.m_nFrames));
    return indices;
}

// The tooltips again and again, once their blocks are cached: a pointer moved back and forth.
void Tooltips(benchmark::State& state, const Recording& r)
{
    auto stream = std::make_shared<KCStrmAudioStreamPlot>(r.m_path.wstring(), L"bench");
    auto channel = std::make_shared<KCStrmAudioChannel>(stream, L"R", 1);
    const std::vector<long long> indices = TooltipIndices(r);
    for (const long long i : indices)  // the first pass, measured apart
        benchmark::DoNotOptimize(channel->GetSampleForTooltip(i));
    for (auto _ : state)
        for (const long long i : indices)
            benchmark::DoNotOptimize(channel->GetSampleForTooltip(i));
}

// The same tooltips once, on a proxy just opened from its peak file: every block is read or
// decoded for the first time.
void TooltipsFirstPass(benchmark::State& state, const Recording& r)
{
    const std::vector<long long> indices = TooltipIndices(r);
    for (auto _ : state) {
        state.PauseTiming();
        auto stream = std::make_shared<KCStrmAudioStreamPlot>(r.m_path.wstring(), L"bench");
        auto channel = std::make_shared<KCStrmAudioChannel>(stream, L"R", 1);
        state.ResumeTiming();
        for (const long long i : indices)
            benchmark::DoNotOptimize(channel->GetSampleForTooltip(i));
    }
}

// Keeps each run's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Leaves out aggregates and failed runs, so a failed benchmark looks like one that never ran.
    // Dividing by the unit's multiplier yields seconds: 250 ms / 1000 = 0.25. With repetitions the
    // last run of a name replaces the earlier ones.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_mapSeconds[run.benchmark_name()] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        // The console table still comes from the base class.
        ConsoleReporter::ReportRuns(runs);
    }
    // Gives 0 for a name without a stored time, because it was filtered out, failed or was not
    // registered for that format. Callers test for this before they divide.
    double Seconds(const std::string& name) const
    {
        const auto it = m_mapSeconds.find(name);
        return it == m_mapSeconds.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_mapSeconds;
};

}  // namespace

int main(int argc, char** argv)
{
    // Must stay in scope until the benchmarks have run, as the recordings and the peak cache lie
    // in it.
    const TestSupport::TempFolder folder("strm-snd-bench");
    const std::filesystem::path& root = folder.GetPath();
    ::setenv("STRM_PEAK_CACHE_DIR", (root / "peaks").c_str(), 1);

    const long long tenMinutes = 10LL * 60 * kRate;
    const std::vector<Recording> recordings = {
        {"wav_10min", root / "10min.wav", tenMinutes},
        {"wav_1h", root / "1h.wav", 6 * tenMinutes},
        {"wav24_10min", root / "10min-24.wav", tenMinutes, false, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"wavfloat_10min", root / "10min-float.wav", tenMinutes, false, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"flac_10min", root / "10min.flac", tenMinutes, false, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"mp3_10min", root / "10min.mp3", tenMinutes, false, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"wav_10min_drift", root / "10min-drift.wav", tenMinutes, true},
    };
    // the benchmarks that run a fixed number of times, by name
    auto fixed = [](const std::string& name, const Recording& r) {
        const bool once = name == "overview_2000_columns_per_sample_base";
        // The library adds the iteration count to the name of a benchmark with a fixed count,
        // giving for example first_open/wav_1h/iterations:2. The counts here must match those
        // passed to Iterations below, or the lookup finds nothing and the ratio prints as 0.
        return name + "/" + r.m_strLabel + "/iterations:" + (once ? "1" : r.m_nFrames > tenMinutes ? "2" : "4");
    };
    // Every recording is written here, before the command line is parsed, so a filter shortens the
    // run but not this step.
    for (const Recording& r : recordings) {
        Generate(r);
        const std::string& l = r.m_strLabel;
        // Repeats the rule in the lambda above; change both together.
        const int reps = r.m_nFrames > tenMinutes ? 2 : 4;
        const bool pcm16 = r.m_nFormat == (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        benchmark::RegisterBenchmark(("read_bytes/" + l).c_str(), ReadBytes, r)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(reps);
        if (pcm16)
            benchmark::RegisterBenchmark(("read_bytes_in_parts/" + l).c_str(), ReadBytesInParts, r)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(reps);
        benchmark::RegisterBenchmark(("decode_libsndfile/" + l).c_str(), DecodeWithLibsndfile, r)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(reps);
        benchmark::RegisterBenchmark(("first_open/" + l).c_str(), FirstOpen, r)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(reps);
        benchmark::RegisterBenchmark(("first_open_in_memory/" + l).c_str(), FirstOpenInMemory, r)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(reps);
        // Without a fixed count the library chooses the iterations itself and the name gets no
        // suffix, so this time is looked up by its plain name.
        benchmark::RegisterBenchmark(("second_open/" + l).c_str(), SecondOpen, r)->Unit(benchmark::kMillisecond);
        if (pcm16 || r.m_nFormat == (SF_FORMAT_FLAC | SF_FORMAT_PCM_16)) {
            benchmark::RegisterBenchmark(("overview_2000_columns/" + l).c_str(), Overview<KCStrmAudioChannel>, r)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("overview_2000_columns_first_draw/" + l).c_str(), OverviewFirstDraw, r)
                ->Unit(benchmark::kMicrosecond);
            // One iteration only, because visiting each sample of every column is slow; the name
            // lambda has a special case for it.
            benchmark::RegisterBenchmark(("overview_2000_columns_per_sample_base/" + l).c_str(),
                                         Overview<ScanningAudioChannel>, r)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
            benchmark::RegisterBenchmark(("overview_2000_columns_index_lookups/" + l).c_str(), OverviewLookups, r)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("overview_2000_columns_proxy_statistic/" + l).c_str(), OverviewProxy, r)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("overview_2000_columns_moments/" + l).c_str(), OverviewMoments, r)
                ->Unit(benchmark::kMicrosecond);
            if (pcm16)
                benchmark::RegisterBenchmark(("pread_2000_column_edges/" + l).c_str(), EdgePreads, r)
                    ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("tooltips_2000_random/" + l).c_str(), Tooltips, r)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("tooltips_2000_random_first_pass/" + l).c_str(), TooltipsFirstPass, r)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(reps);
        }
    }

    // Takes the library's own options out of the arguments, so it has to come before the run.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter makes the run both print its table and fill the map read below.
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nRatios of this run:\n");
    for (const Recording& r : recordings) {
        const std::string& l = r.m_strLabel;
        const double bytes = reporter.Seconds(fixed("read_bytes", r));
        const double decode = reporter.Seconds(fixed("decode_libsndfile", r));
        const double first = reporter.Seconds(fixed("first_open", r));
        const double inMemory = reporter.Seconds(fixed("first_open_in_memory", r));
        // Times are kept in seconds, hence the factor 1e3 for milliseconds. The tests for zero
        // avoid a division when a filter left out the yardstick.
        std::printf("  %-15s first open %.1f ms = %.2fx reading the bytes (%.1f ms), %.2fx libsndfile's decode "
                    "(%.1f ms); without saving the peak file %.1f ms; second open %.3f ms\n",
                    l.c_str(), 1e3 * first, bytes > 0 ? first / bytes : 0.0, 1e3 * bytes,
                    decode > 0 ? first / decode : 0.0, 1e3 * decode, 1e3 * inMemory,
                    1e3 * reporter.Seconds("second_open/" + l));
        // Zero for recordings that are not 16-bit WAV, as the benchmark is not registered for
        // them, and the line is then left out.
        if (const double parts = reporter.Seconds(fixed("read_bytes_in_parts", r)); parts > 0)
            std::printf("  %-15s reading the bytes in parts on all the first open's threads %.1f ms\n", "",
                        1e3 * parts);
        // Zero for formats without overview benchmarks; the rest of the loop divides by this
        // value, so they are skipped.
        const double overview = reporter.Seconds("overview_2000_columns/" + l);
        if (overview <= 0)
            continue;
        const double base = reporter.Seconds(fixed("overview_2000_columns_per_sample_base", r));
        // Shown as a share of the overview's time: 0.5 ms of lookups in a 2 ms overview print as
        // 25%. Lookups and statistic are timed in separate runs, so the two shares need not add up
        // to 100.
        const double lookups = reporter.Seconds("overview_2000_columns_index_lookups/" + l);
        const double statistic = reporter.Seconds("overview_2000_columns_proxy_statistic/" + l);
        std::printf("  %-15s overview %.3f ms (%.0fx the per-sample base; first draw %.3f ms) = index lookups %.0f%% + "
                    "proxy statistic %.0f%%; moments %.3f ms; tooltips %.3f ms (first pass %.1f ms)\n",
                    "", 1e3 * overview, base / overview,
                    1e3 * reporter.Seconds("overview_2000_columns_first_draw/" + l), 100.0 * lookups / overview,
                    100.0 * statistic / overview, 1e3 * reporter.Seconds("overview_2000_columns_moments/" + l),
                    1e3 * reporter.Seconds("tooltips_2000_random/" + l),
                    1e3 * reporter.Seconds(fixed("tooltips_2000_random_first_pass", r)));
    }
    return 0;
}
