// Opening and drawing a 24-hour, 256 Hz, 8-signal EDF+ recording, against EDFlib on the same file;
// index lookup on a 10-million-sample EDF+D signal; peak memory of one open signal.
// Ratios between benchmarks of the one run are printed at the end.

#include "BiofileFixtures.h"

#include <strm/KCStrmPhysChannel.h>
#include <strm/KCStrmPhysStream.h>

#include <benchmark/benchmark.h>
#include <edflib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>

// Allocation accounting for the memory figure: bytes held now and the most held since a reset.
// Each block starts with a header of `align` bytes that records the size asked for.
namespace {
std::atomic<long long> g_llHeld{0};
std::atomic<long long> g_llPeak{0};

void* Allocate(std::size_t size, std::size_t align = 16)
{
    void* block = std::aligned_alloc(align, (size + 2 * align - 1) / align * align);
    if (block == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const long long held = g_llHeld.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = g_llPeak.load();
    while (held > peak && !g_llPeak.compare_exchange_weak(peak, held)) {
    }
    return static_cast<char*>(block) + align;
}

void Free(void* p, std::size_t align = 16) noexcept
{
    if (p == nullptr)
        return;
    void* block = static_cast<char*>(p) - align;
    g_llHeld.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(block)));
    std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return Allocate(size, static_cast<std::size_t>(align)); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, std::align_val_t align) noexcept { Free(p, static_cast<std::size_t>(align)); }
void operator delete(void* p, std::size_t, std::align_val_t align) noexcept
{
    Free(p, static_cast<std::size_t>(align));
}

namespace {

constexpr int kSignals = 8;
constexpr int kRate = 256;
constexpr int kSeconds = 24 * 3600;
constexpr int kSignal = 3;  // 1-based: the signal that is opened
constexpr long long kSecond = 1000000;
constexpr int kColumns = 2000;

BiofileTest::KCTempDir& Folder()
{
    static BiofileTest::KCTempDir dir;
    return dir;
}

// The 24-hour recording, written once with EDFlib.
const std::filesystem::path& DayFile()
{
    static const std::filesystem::path path = [] {
        const std::filesystem::path p = Folder().GetPath() / "day.edf";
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

void BM_OpenChannelWithMinMax(benchmark::State& state)
{
    const std::string path = Selected(DayFile());
    const auto stream = std::make_shared<KCStrmPhysStream>(L"EEG", L"uV");
    for (auto _ : state) {
        const KCStrmPhysChannel channel(stream, path, 3);
        benchmark::DoNotOptimize(channel.GetMinValue() + channel.GetMaxValue());
        if (channel.GetNrOfSamples() != static_cast<long long>(kSeconds) * kRate)
            state.SkipWithError("the signal was not read");
    }
}
BENCHMARK(BM_OpenChannelWithMinMax)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Peak bytes allocated while one signal is opened and held, over the signal's share of the file.
void BM_OpenPeakMemory(benchmark::State& state)
{
    const std::string path = Selected(DayFile());
    const auto stream = std::make_shared<KCStrmPhysStream>(L"EEG", L"uV");
    const double share = static_cast<double>(kSeconds) * kRate * 2;
    for (auto _ : state) {
        const long long before = g_llHeld.load();
        g_llPeak.store(before);
        const KCStrmPhysChannel channel(stream, path, 3);
        state.counters["peak_over_share"] = static_cast<double>(g_llPeak.load() - before) / share;
        state.counters["held_over_share"] = static_cast<double>(g_llHeld.load() - before) / share;
    }
}
BENCHMARK(BM_OpenPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Console output, plus each benchmark's real time per iteration for the ratios.
class KCRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            m_mapTimes[run.benchmark_name()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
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
    benchmark::Initialize(&argc, argv);
    KCRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* a, const char* b) {
        const double x = reporter.Get(a), y = reporter.Get(b);
        return x > 0 && y > 0 ? x / y : 0.0;
    };
    std::printf("\nopen with min/max ÷ EDFlib full read:        %.3f  (target ≤ 0.2)\n",
                ratio("BM_OpenChannelWithMinMax/", "BM_EdflibReadSignal/"));
    std::printf("base statistic ÷ pyramid, 2,000 day columns: %.0f  (target ≥ 1000)\n",
                ratio("BM_ColumnsWholeDayBaseStatistic/", "BM_ColumnsWholeDay/"));
    std::printf("2,000 day columns:                           %.3f ms  (target < 0.3 ms)\n",
                reporter.Get("BM_ColumnsWholeDay/") * 1e3);
    benchmark::Shutdown();
    return 0;
}
