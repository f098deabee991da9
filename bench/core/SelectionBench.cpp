// Filling selections: intervals inserted by start into one selection, and one interval at a time
// into every stream through the manager. The floor is appending as many time bins, which costs an
// allocation and a list link per item and no search.
#include <strm/KCStrmSelection.h>
#include <strm/KCStrmStreamManager.h>
#include <strm/KCStrmVideoStream.h>
#include <strm/base/KCBaseTime.h>
#include <strm/base/KCBaseUnit.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {
constexpr long long kSelections = 128 * 1024;

// Starts in a scrambled order with repeats, as a host importing events from several sources adds them.
std::vector<long long> ScrambledStarts(long long count)
{
    std::mt19937_64 random(12);
    std::uniform_int_distribution<long long> start(0, count * 1000);
    std::vector<long long> starts(static_cast<size_t>(count));
    for (long long& value : starts)
        value = start(random);
    return starts;
}

void BM_SelectionAddScrambled(benchmark::State& state)
{
    const std::vector<long long> starts = ScrambledStarts(state.range(0));
    for (auto _ : state) {
        KCStrmSelection selection;
        for (long long start : starts)
            selection.Add(KCBaseTimeDiff(start), KCBaseTimeDiff(start + 500));
        benchmark::DoNotOptimize(selection);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectionAddScrambled)->Arg(kSelections)->Unit(benchmark::kMillisecond);

void BM_SelectionAddAscending(benchmark::State& state)
{
    for (auto _ : state) {
        KCStrmSelection selection;
        for (long long i = 0; i < state.range(0); ++i)
            selection.Add(KCBaseTimeDiff(i * 1000), KCBaseTimeDiff(i * 1000 + 500));
        benchmark::DoNotOptimize(selection);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectionAddAscending)->Arg(kSelections)->Unit(benchmark::kMillisecond);

void BM_SelectionAppendTimeBinsFloor(benchmark::State& state)
{
    const std::vector<long long> starts = ScrambledStarts(state.range(0));
    for (auto _ : state) {
        KCStrmSelection selection;
        for (long long start : starts)
            selection.AddTimeBin(KCBaseTimeDiff(start), KCBaseTimeDiff(start + 500));
        benchmark::DoNotOptimize(selection);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SelectionAppendTimeBinsFloor)->Arg(kSelections)->Unit(benchmark::kMillisecond);

// 1,000 streams, each given the same 2,000 intervals by the manager's AddSelection.
void BM_ManagerAddSelection(benchmark::State& state)
{
    const long long streams = state.range(0);
    const std::vector<long long> starts = ScrambledStarts(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        KCStrmStreamManager manager;
        for (long long i = 0; i < streams; ++i)
            manager.Add(std::make_shared<KCStrmVideoStream>(Base::g_uNone, L"camera"), KCBaseTime(0));
        state.ResumeTiming();
        for (long long start : starts)
            manager.AddSelection(KCBaseTimeDiff(start), KCBaseTimeDiff(start + 500));
        state.PauseTiming();
        manager = KCStrmStreamManager();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * streams * state.range(1));
}
BENCHMARK(BM_ManagerAddSelection)->Args({1000, 2000})->Unit(benchmark::kMillisecond);
}  // namespace
