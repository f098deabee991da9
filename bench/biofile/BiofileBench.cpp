// Opening every signal of three recordings (8 signals for 24 h, 64 signals at 512 Hz for 8 h, 256
// signals for 1 h) the first time and again from their index, against reading each file once;
// drawing and moments of the 24-hour recording; index lookup on a 10-million-sample EDF+D signal.
// Ratios between benchmarks of the one run are printed at the end.

#include "BiofileFixtures.h"

#include "platform/base/CacheFile.h"
#include "platform/biofile/SampleCodec.h"
#include "platform/biofile/Signal.h"
#include "platform/index/RecordIndex.h"

#include <strm/KCStrmPhysChannel.h>
#include <strm/KCStrmPhysStream.h>
#include <strm/biofile/KCBioBiofile.h>

#include <benchmark/benchmark.h>
#include <edflib.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <random>

namespace {

constexpr int kSignals = 8;
constexpr int kRate = 256;
constexpr int kSeconds = 24 * 3600;
constexpr int kSignal = 3;  // 1-based: the signal that is opened
constexpr long long kSecond = 1000000;
constexpr int kColumns = 2000;

// The recordings take minutes and gigabytes to write: they are written once into this folder and
// reused by later runs. The indexes go to a folder of the run's own.
struct KCFolder {
    std::filesystem::path GetPath() const { return m_path; }
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const
    {
        const std::filesystem::path path = m_path / name;
        if (!std::filesystem::exists(path))
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::filesystem::path m_path = std::filesystem::temp_directory_path() / "strm-bench-biofile";
};

const KCFolder& Folder()
{
    static const KCFolder folder = [] {
        KCFolder f;
        std::filesystem::create_directories(f.m_path);
        return f;
    }();
    return folder;
}

BiofileTest::KCTempDir& IndexFolder()
{
    static BiofileTest::KCTempDir dir;
    ::setenv("STRM_PEAK_CACHE_DIR", dir.GetPath().c_str(), 1);
    return dir;
}

// The 24-hour recording, written once with EDFlib.
const std::filesystem::path& DayFile()
{
    static const std::filesystem::path path = [] {
        const std::filesystem::path p = Folder().GetPath() / "day.edf";
        if (std::filesystem::exists(p))
            return p;
        const int handle = edfopen_file_writeonly(p.c_str(), EDFLIB_FILETYPE_EDFPLUS, kSignals);
        for (int s = 0; s < kSignals; ++s) {
            edf_set_samplefrequency(handle, s, kRate);
            edf_set_physical_minimum(handle, s, -3276.8);
            edf_set_physical_maximum(handle, s, 3276.7);
            edf_set_digital_minimum(handle, s, -32768);
            edf_set_digital_maximum(handle, s, 32767);
            edf_set_label(handle, s, ("EEG " + std::to_string(s + 1)).c_str());
            edf_set_physical_dimension(handle, s, "uV");
        }
        edf_set_startdatetime(handle, 2024, 1, 1, 22, 0, 0);
        std::vector<short> record(kSignals * kRate);
        std::uint32_t state = 1;
        for (int second = 0; second < kSeconds; ++second) {
            for (size_t i = 0; i < record.size(); ++i) {
                state = state * 1664525u + 1013904223u;
                record[i] = static_cast<short>(static_cast<int>(state >> 17) - 16384 + (second % 600) * 20);
            }
            edf_blockwrite_digital_short_samples(handle, record.data());
        }
        edfclose_file(handle);
        return p;
    }();
    return path;
}

// A 10-million-sample EDF+D signal: 100,000 records of 100 samples with gaps between some.
const std::filesystem::path& UnevenFile()
{
    static const std::filesystem::path path = [] {
        BiofileTest::KCEdfFile edf;
        edf.m_strReserved = "EDF+D";
        edf.m_nRecords = 100000;
        BiofileTest::KCEdfSignal s;
        s.m_nSamplesPerRecord = 100;
        s.m_vecDigital.resize(10000000);
        for (size_t i = 0; i < s.m_vecDigital.size(); ++i)
            s.m_vecDigital[i] = static_cast<int>(i % 2000) - 1000;
        edf.m_vecSignals = {s, BiofileTest::AnnotationSignal()};
        long long onset = 0;
        for (int r = 0; r < edf.m_nRecords; ++r) {
            edf.m_vecAnnotations.push_back(BiofileTest::TimeKeeping("+" + std::to_string(onset)));
            onset += r % 7 == 0 ? 3 : 1;
        }
        return Folder().Write("uneven.edf", BiofileTest::BuildEdf(edf));
    }();
    return path;
}

// An EDF+ of `signals` signals at `rate` Hz for `seconds` 1-second records, written record by record.
std::filesystem::path WriteRecording(const std::string& name, int signals, int rate, int seconds)
{
    const std::filesystem::path path = Folder().GetPath() / name;
    if (std::filesystem::exists(path))
        return path;
    BiofileTest::KCEdfFile edf;
    edf.m_strReserved = "EDF+C";
    edf.m_nRecords = 0;
    edf.m_strRecords = std::to_string(seconds);
    for (int s = 0; s < signals; ++s) {
        BiofileTest::KCEdfSignal signal;
        signal.m_strLabel = "E" + std::to_string(s + 1);
        signal.m_nSamplesPerRecord = rate;
        edf.m_vecSignals.push_back(signal);
    }
    edf.m_vecSignals.push_back(BiofileTest::AnnotationSignal(8));
    const std::filesystem::path partial = path.string() + ".part";
    std::ofstream out(partial, std::ios::binary);
    out << BiofileTest::BuildEdf(edf);
    std::vector<std::int16_t> samples(static_cast<size_t>(signals) * rate);
    std::uint32_t state = 1;
    for (int second = 0; second < seconds; ++second) {
        for (auto& v : samples) {
            state = state * 1664525u + 1013904223u;
            v = static_cast<std::int16_t>(static_cast<int>(state >> 17) - 16384 + (second % 600) * 20);
        }
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
        out << BiofileTest::Pad(BiofileTest::TimeKeeping("+" + std::to_string(second)), 16, '\0');
    }
    out.close();
    std::filesystem::rename(partial, path);
    return path;
}

struct KCRecording {
    const char* m_szName;
    int m_nSignals;
    const std::filesystem::path& (*m_fnPath)();
};

const std::filesystem::path& Eeg64()
{
    static const auto p = WriteRecording("eeg64.edf", 64, 512, 8 * 3600);
    return p;
}
const std::filesystem::path& Eeg256()
{
    static const auto p = WriteRecording("eeg256.edf", 256, 256, 3600);
    return p;
}

const KCRecording kRecordings[] = {{"day8", kSignals, DayFile}, {"eeg64", 64, Eeg64}, {"eeg256", 256, Eeg256}};

// 64 signals at 256 Hz for 1 h and for 24 h: what the first redraw of a 10-minute view costs as a
// file grows.
const std::filesystem::path& Hour64()
{
    static const auto p = WriteRecording("hour64.edf", 64, 256, 3600);
    return p;
}
const std::filesystem::path& Day64()
{
    static const auto p = WriteRecording("day64.edf", 64, 256, 24 * 3600);
    return p;
}

// Every byte of the file once, in reads of 128 KiB, as `cat FILE > /dev/null` does.
std::uint64_t ReadWhole(const std::filesystem::path& path)
{
    std::vector<char> buffer(1 << 17);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
        total += static_cast<std::uint64_t>(n);
    ::close(fd);
    return total;
}

// The floor of a first open: reading the file once from the page cache (after one untimed read
// that puts it there).
void BM_ReadFileOnce(benchmark::State& state)
{
    const std::filesystem::path& path = kRecordings[state.range(0)].m_fnPath();
    ReadWhole(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadWhole(path));
    state.SetLabel(kRecordings[state.range(0)].m_szName);
}
BENCHMARK(BM_ReadFileOnce)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every signal of the recording, as a host opens them: each its own object on "file#N", asked for
// the extremes of all its samples as the public file object asks when it is made.
std::vector<std::unique_ptr<Bio::KCSignal>> OpenAll(const KCRecording& recording)
{
    std::vector<std::unique_ptr<Bio::KCSignal>> signals;
    for (int s = 1; s <= recording.m_nSignals; ++s) {
        signals.push_back(Bio::KCSignal::Open(recording.m_fnPath().string() + "#" + std::to_string(s)));
        const auto n = static_cast<std::int64_t>(signals.back()->GetNrOfSamples());
        benchmark::DoNotOptimize(signals.back()->GetRange(0, n));
    }
    return signals;
}

std::filesystem::path IndexOf(const std::filesystem::path& path)
{
    return Base::CacheFile::GetPath(IndexFolder().GetPath(),
                                    std::filesystem::absolute(path).lexically_normal().string(), "sigidx");
}

// The first open: no index yet, every signal of the file.
void BM_FirstOpenAll(benchmark::State& state)
{
    const KCRecording& recording = kRecordings[state.range(0)];
    const std::filesystem::path index = IndexOf(recording.m_fnPath());
    ReadWhole(recording.m_fnPath());  // from the page cache, as the floor is
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(index);
        state.ResumeTiming();
        const auto signals = OpenAll(recording);
        if (!signals.back()->IsValid())
            state.SkipWithError(signals.back()->GetErrorText().c_str());
    }
    state.counters["index_over_file"] = static_cast<double>(std::filesystem::file_size(index)) /
                                        static_cast<double>(std::filesystem::file_size(recording.m_fnPath()));
    state.SetLabel(recording.m_szName);
}
BENCHMARK(BM_FirstOpenAll)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A second process: the index is there, the file objects are new.
void BM_SecondOpenAll(benchmark::State& state)
{
    const KCRecording& recording = kRecordings[state.range(0)];
    OpenAll(recording);
    for (auto _ : state) {
        const auto signals = OpenAll(recording);
        if (signals.back()->GetFile()->GetBytesRead() != 0)
            state.SkipWithError("the records were read again");
    }
    state.SetLabel(recording.m_szName);
}
BENCHMARK(BM_SecondOpenAll)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Part of the second open: reading and verifying the head of the index's cache file (the signals'
// blocks are read later, per signal).
void BM_ReadIndexFile(benchmark::State& state)
{
    const KCRecording& recording = kRecordings[state.range(0)];
    OpenAll(recording);
    for (auto _ : state) {
        const auto stored = Base::CacheFile::KCSectionedFile::Open(
            IndexOf(recording.m_fnPath()), Index::SignalIndex::kMagic, Index::SignalIndex::kVersion);
        if (!stored)
            state.SkipWithError("no index file");
        benchmark::DoNotOptimize(stored);
    }
    state.SetLabel(recording.m_szName);
}
BENCHMARK(BM_ReadIndexFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the second open leaves for later: the same, then one range of every signal, which reads and
// verifies its blocks from the index file and builds its pyramid.
void BM_SecondOpenDrawAll(benchmark::State& state)
{
    const KCRecording& recording = kRecordings[state.range(0)];
    OpenAll(recording);
    for (auto _ : state) {
        const auto signals = OpenAll(recording);
        for (const auto& signal : signals) {
            const auto n = static_cast<std::int64_t>(signal->GetNrOfSamples());
            benchmark::DoNotOptimize(signal->GetRange(1000, n - 1000));
        }
    }
    state.SetLabel(recording.m_szName);
}
BENCHMARK(BM_SecondOpenDrawAll)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"); 0 where there is none.
double ProcessStatus(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) * 1024.0;
    return 0.0;
}

// Resident memory with every signal of the 64-signal file open, after a first open, over the file's size.
void BM_ResidentAllOpen(benchmark::State& state)
{
    const KCRecording& recording = kRecordings[1];
    const double size = static_cast<double>(std::filesystem::file_size(recording.m_fnPath()));
    for (auto _ : state) {
        std::filesystem::remove(IndexOf(recording.m_fnPath()));
        ::malloc_trim(0);  // what earlier benchmarks freed leaves the process before the baseline
        const double before = ProcessStatus("VmRSS");
        const auto signals = OpenAll(recording);
        for (const auto& signal : signals)  // each draws a little, through the block cache
            benchmark::DoNotOptimize(signal->GetRange(1000, 5000000));
        state.counters["resident_over_file"] = (ProcessStatus("VmRSS") - before) / size;
        state.counters["cache_cap_over_file"] =
            static_cast<double>(Index::KCRecordIndex<Bio::KCInt16Codec>::ScreenBytes(64)) / size;
    }
}
BENCHMARK(BM_ResidentAllOpen)->Unit(benchmark::kMillisecond)->Iterations(1);

// Moments of the whole day for its 8 signals.
void BM_MomentsWholeDay(benchmark::State& state)
{
    const auto signals = OpenAll(kRecordings[0]);
    for (auto _ : state)
        for (const auto& signal : signals)
            benchmark::DoNotOptimize(signal->GetMoments(0, static_cast<std::int64_t>(signal->GetNrOfSamples())));
}
BENCHMARK(BM_MomentsWholeDay)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::string Selected(const std::filesystem::path& path) { return path.string() + "#" + std::to_string(kSignal); }

void BM_EdflibReadSignal(benchmark::State& state)
{
    const std::filesystem::path& path = DayFile();
    std::vector<double> values(static_cast<size_t>(kSeconds) * kRate);
    for (auto _ : state) {
        edf_hdr_struct hdr{};
        if (edfopen_file_readonly(path.c_str(), &hdr, EDFLIB_DO_NOT_READ_ANNOTATIONS) != 0) {
            state.SkipWithError("EDFlib cannot open the file");
            return;
        }
        const int n = edfread_physical_samples(hdr.handle, kSignal - 1, static_cast<int>(values.size()), values.data());
        edfclose_file(hdr.handle);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_EdflibReadSignal)->Unit(benchmark::kMillisecond)->UseRealTime();

// The base channel's own per-sample statistic, for comparison.
class KCScanningChannel : public KCStrmPhysChannel {
public:
    using KCStrmPhysChannel::KCStrmPhysChannel;

protected:
    bool GetSampleRangeStatistic(long long first, long long last, Strm::SampleRangeValue* result) const override
    {
        return KCStrmChannel::GetSampleRangeStatistic(first, last, result);
    }
};

template <typename Channel>
struct KCDay {
    std::shared_ptr<KCStrmPhysStream> m_spStream = std::make_shared<KCStrmPhysStream>(L"EEG", L"uV");
    std::shared_ptr<Channel> m_spChannel = std::make_shared<Channel>(m_spStream, Selected(DayFile()), 3);

    KCDay() { m_spStream->AddChannel(m_spChannel); }
};

template <typename Channel>
const KCDay<Channel>& Day()
{
    static const KCDay<Channel> day;
    return day;
}

// kColumns columns across [start, start + span), as a host draws them.
void DrawColumns(const KCStrmChannel& channel, long long start, long long span)
{
    Strm::SampleRangeValue value{};
    for (int c = 0; c < kColumns; ++c) {
        const long long from = start + span * c / kColumns;
        const long long to = start + span * (c + 1) / kColumns;
        benchmark::DoNotOptimize(channel.GetSampleRangeLimits(KCBaseTimeDiff(from), KCBaseTimeDiff(to - from), &value));
    }
    benchmark::DoNotOptimize(value);
}

void BM_ColumnsWholeDay(benchmark::State& state)
{
    const KCStrmChannel& channel = *Day<KCStrmPhysChannel>().m_spChannel;
    for (auto _ : state)
        DrawColumns(channel, 0, kSeconds * kSecond);
}
BENCHMARK(BM_ColumnsWholeDay)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ColumnsWholeDayBaseStatistic(benchmark::State& state)
{
    const KCStrmChannel& channel = *Day<KCScanningChannel>().m_spChannel;
    for (auto _ : state)
        DrawColumns(channel, 0, kSeconds * kSecond);
}
BENCHMARK(BM_ColumnsWholeDayBaseStatistic)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(3);

void BM_ColumnsTenMinutes(benchmark::State& state)
{
    const KCStrmChannel& channel = *Day<KCStrmPhysChannel>().m_spChannel;
    for (auto _ : state)
        DrawColumns(channel, 5 * 3600 * kSecond, 600 * kSecond);
}
BENCHMARK(BM_ColumnsTenMinutes)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RandomRanges(benchmark::State& state)
{
    const KCStrmChannel& channel = *Day<KCStrmPhysChannel>().m_spChannel;
    std::mt19937_64 random(5);
    std::uniform_int_distribution<long long> time(0, kSeconds * kSecond);
    std::vector<std::pair<long long, long long>> ranges(kColumns);
    for (auto& r : ranges) {
        const long long a = time(random);
        const long long b = time(random);
        r = {std::min(a, b), std::max(a, b) - std::min(a, b)};
    }
    Strm::SampleRangeValue value{};
    for (auto _ : state) {
        for (const auto& r : ranges)
            benchmark::DoNotOptimize(
                channel.GetSampleRangeLimits(KCBaseTimeDiff(r.first), KCBaseTimeDiff(r.second), &value));
    }
}
BENCHMARK(BM_RandomRanges)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UnevenSampleIndex(benchmark::State& state)
{
    const auto stream = std::make_shared<KCStrmPhysStream>(L"EEG", L"uV");
    const auto channel = std::make_shared<KCStrmPhysChannel>(stream, UnevenFile(), 3);
    stream->AddChannel(channel);
    if (!channel->IsTimeNonEquidistant() || channel->GetNrOfSamples() != 10000000) {
        state.SkipWithError(channel->GetBioFile()->GetErrorText().c_str());
        return;
    }
    const long long end = channel->GetSample(channel->GetNrOfSamples() - 1)->m_tdTime.GetTimeDiff();
    std::mt19937_64 random(9);
    std::uniform_int_distribution<long long> time(-kSecond, end + kSecond);
    std::vector<KCBaseTimeDiff> times(1 << 16);
    for (auto& t : times)
        t = KCBaseTimeDiff(time(random));
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel->GetSampleIndex(times[k], Strm::eSampleLocationNearest));
        k = (k + 1) & (times.size() - 1);
    }
}
BENCHMARK(BM_UnevenSampleIndex)->Unit(benchmark::kNanosecond);

// A redraw as a host draws with the library's defaults, in a process of its own: `lanes` signals of
// the file, each its own public file object, kColumns columns of range extremes over
// [first, first + span) seconds, across the lanes column by column or lane after lane. Prints the
// open's and each redraw's milliseconds.
int ProbeRedraw(const std::filesystem::path& path, int lanes, bool acrossLanes, double first, double span, int redraws)
{
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point from) {
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    const Clock::time_point open = Clock::now();
    std::vector<std::unique_ptr<KCBioBiofile>> files;
    for (int s = 1; s <= lanes; ++s)
        files.push_back(std::make_unique<KCBioBiofile>(path.string() + "#" + std::to_string(s), Bio::eFileModeRead));
    std::printf("%.3f", ms(open));
    double sink = 0.0;
    for (int r = 0; r < redraws; ++r) {
        const Clock::time_point start = Clock::now();
        const auto column = [&](const KCBioBiofile& file, int c) {
            const double rate = file.GetSampleRate();
            const auto from = static_cast<std::int64_t>((first + span * c / kColumns) * rate);
            const auto to = static_cast<std::int64_t>((first + span * (c + 1) / kColumns) * rate);
            double min = 0, max = 0;
            if (file.GetSampleRangeStatistic(from, to, &min, &max))
                sink += max - min;
        };
        if (acrossLanes) {
            for (int c = 0; c < kColumns; ++c)
                for (const auto& file : files)
                    column(*file, c);
        } else {
            for (const auto& file : files)
                for (int c = 0; c < kColumns; ++c)
                    column(*file, c);
        }
        std::printf(" %.3f", ms(start));
    }
    std::printf("\n");
    return sink == 0.0 ? 1 : 0;
}

// The figures of ProbeRedraw run as a process of its own (this program, started again).
std::vector<double> RunProbe(const std::filesystem::path& path, int lanes, bool acrossLanes, double first, double span,
                             int redraws)
{
    static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = self + " --probe-redraw " + path.string() + " " + std::to_string(lanes) +
                                (acrossLanes ? " across " : " lanes ") + std::to_string(first) + " " +
                                std::to_string(span) + " " + std::to_string(redraws);
    std::vector<double> figures;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        for (double x; std::fscanf(out, "%lf", &x) == 1;)
            figures.push_back(x);
        ::pclose(out);
    }
    return figures;
}

struct KCRedrawCase {
    const char* m_szName;
    const std::filesystem::path& (*m_fnPath)();
    bool m_bAcross;
    double m_dFirst;  // seconds
    double m_dSpan;   // seconds
};

const KCRedrawCase kRedraws[] = {
    {"eeg64 whole, across lanes", Eeg64, true, 0, 8 * 3600},
    {"eeg64 whole, lane after lane", Eeg64, false, 0, 8 * 3600},
    {"hour64 10 min", Hour64, true, 1800, 600},
    {"day64 10 min", Day64, true, 43200, 600},
};

// A fresh process opens the 64 signals (their index present) and draws five times: the time is the
// first redraw, counters give the open and the median of the later ones.
void BM_RedrawFreshProcess(benchmark::State& state)
{
    const KCRedrawCase& c = kRedraws[state.range(0)];
    const std::filesystem::path& path = c.m_fnPath();
    const double span = c.m_dSpan;
    RunProbe(path, 64, c.m_bAcross, c.m_dFirst, span, 1);  // the index, and the file in the page cache
    std::vector<double> later;
    double open = 0;
    for (auto _ : state) {
        std::vector<double> figures = RunProbe(path, 64, c.m_bAcross, c.m_dFirst, span, 5);
        if (figures.size() != 6) {
            state.SkipWithError("the probe failed");
            break;
        }
        state.SetIterationTime(figures[1] / 1e3);
        open = figures[0];
        later.insert(later.end(), figures.begin() + 2, figures.end());
    }
    std::sort(later.begin(), later.end());
    state.counters["open_ms"] = open;
    state.counters["later_ms"] = later.empty() ? 0.0 : later[later.size() / 2];
    state.SetLabel(c.m_szName);
}
BENCHMARK(BM_RedrawFreshProcess)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Console output, plus each benchmark's real time per iteration for the ratios.
class KCRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            m_mapTimes[run.benchmark_name()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (const auto later = run.counters.find("later_ms"); later != run.counters.end())
                m_mapTimes["later:" + run.benchmark_name()] = later->second.value / 1e3;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Get(const std::string& prefix) const
    {
        for (const auto& [name, seconds] : m_mapTimes)
            if (name.rfind(prefix, 0) == 0)
                return seconds;
        return 0.0;
    }

private:
    std::map<std::string, double> m_mapTimes;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 8 && std::string(argv[1]) == "--probe-redraw")
        return ProbeRedraw(argv[2], std::atoi(argv[3]), std::string(argv[4]) == "across", std::atof(argv[5]),
                           std::atof(argv[6]), std::atoi(argv[7]));
    benchmark::Initialize(&argc, argv);
    IndexFolder();
    KCRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Printed only when the benchmarks it needs ran.
    const auto ratio = [&](const char* text, const char* a, const char* b, double scale) {
        const double x = reporter.Get(a), y = b != nullptr ? reporter.Get(b) : 1.0;
        if (x > 0 && y > 0)
            std::printf(text, x / y * scale);
    };
    std::printf("\n");
    for (int r = 0; r < 3; ++r) {
        const std::string arg = "/" + std::to_string(r) + "/";
        std::printf("%-7s first open of all signals / reading the file once: %.3f  (target <= 1.5)\n",
                    kRecordings[r].m_szName,
                    reporter.Get("BM_FirstOpenAll" + arg) / std::max(reporter.Get("BM_ReadFileOnce" + arg), 1e-12));
        std::printf("%-7s second open / first open:                          %.4f (target <= 0.05)\n",
                    kRecordings[r].m_szName,
                    reporter.Get("BM_SecondOpenAll" + arg) / std::max(reporter.Get("BM_FirstOpenAll" + arg), 1e-12));
        std::printf("%-7s   of which reading and verifying the index's head:  %.4f\n", kRecordings[r].m_szName,
                    reporter.Get("BM_ReadIndexFile" + arg) / std::max(reporter.Get("BM_FirstOpenAll" + arg), 1e-12));
        std::printf("%-7s second open and one range of every signal / first: %.4f\n", kRecordings[r].m_szName,
                    reporter.Get("BM_SecondOpenDrawAll" + arg) /
                        std::max(reporter.Get("BM_FirstOpenAll" + arg), 1e-12));
    }
    ratio("2,000 day columns:                           %.3f ms  (target < 0.3 ms)\n", "BM_ColumnsWholeDay/", nullptr,
          1e3);
    ratio("2,000 ten-minute columns:                    %.3f ms  (target < 1 ms)\n", "BM_ColumnsTenMinutes/", nullptr,
          1e3);
    ratio("moments of the whole day, 8 signals:         %.3f ms  (target < 1 ms)\n", "BM_MomentsWholeDay/", nullptr,
          1e3);
    const auto redraw = [&](int c) { return "BM_RedrawFreshProcess/" + std::to_string(c) + "/"; };
    const auto later = [&](int c) { return reporter.Get("later:" + redraw(c)); };
    if (later(0) > 0) {
        std::printf("eeg64 whole redraw, fresh process: first %.1f ms, later %.1f ms (target <= 10 ms), first / later "
                    "%.2f (target <= 3)\n",
                    reporter.Get(redraw(0)) * 1e3, later(0) * 1e3, reporter.Get(redraw(0)) / later(0));
        std::printf("lane after lane / across lanes, later redraws: %.2f (target <= 1.2)\n", later(1) / later(0));
        std::printf("first redraw of 10 min, day64 / hour64: %.2f (target <= 1.2)\n",
                    reporter.Get(redraw(3)) / std::max(reporter.Get(redraw(2)), 1e-12));
    }
    benchmark::Shutdown();
    return 0;
}
