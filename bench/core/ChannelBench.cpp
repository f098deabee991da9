// Per-call cost of the base channel's operations, and the baseline for drawing: 2,000 columns of
// GetSampleRangeLimits over 10 million samples through the base per-sample statistic.
#include <strm/KCStrmChannel.h>
#include <strm/KCStrmSample.h>
#include <strm/KCStrmStream.h>
#include <strm/base/KCBaseUnit.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {
// A channel over a table of values at 44.1 kHz that exposes the protected conversions.
class BenchChannel : public KCStrmChannel {
public:
    // The table is filled once here and never resized, so count fixes the length; a negative count
    // would become a huge size_t in the cast.
    BenchChannel(std::shared_ptr<KCIStrmStream> stream, long long count)
        : KCStrmChannel(std::move(stream)), m_vecValues(static_cast<size_t>(count))
    {
        for (size_t i = 0; i < m_vecValues.size(); ++i)
            m_vecValues[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.001) * 100.0);
    }
    using KCStrmChannel::Index2Time;
    using KCStrmChannel::Time2Index;

    long long GetNrOfSamples() const override { return static_cast<long long>(m_vecValues.size()); }
    double GetSampleRate() const override { return 44100.0; }

protected:
    // The index is not checked, so callers must stay within 0 to GetNrOfSamples() - 1.
    double GetSampleValue(long long index) const override { return m_vecValues[static_cast<size_t>(index)]; }
    KCBaseTimeDiff GetSampleTime(long long index) const override { return Index2Time(index); }
    Viz::ESampleType GetSampleType(long long) const override { return Viz::eSampleTypeNone; }
    bool IsSampleDrawn(long long) const override { return true; }
    bool IsSampleValid(long long) const override { return true; }

private:
    std::vector<float> m_vecValues;
};

struct Setup {
    explicit Setup(long long count) : channel(stream, count) { stream->SetSyncOffset(KCBaseTimeDiff(1234567)); }
    // Must stay declared before channel: members are built in declaration order, and the channel's
    // constructor takes this pointer.
    std::shared_ptr<KCStrmStream> stream = std::make_shared<KCStrmStream>(Base::g_uNone, L"bench");
    BenchChannel channel;
};

// A power of two shares no factor with the odd step 7919 in Stride, so all 1,048,576 indices come
// up before one repeats. The first wrap is at i = 133: 1,053,227 - 1,048,576 = 4,651.
constexpr long long kSmall = 1 << 20;
constexpr long long kLarge = 10000000;
constexpr int kColumns = 2000;

// Indices and times walk the channel with a stride so that no answer repeats.
long long Stride(long long i) { return (i * 7919) % kSmall; }

void BM_Index2Time(benchmark::State& state)
{
    // Built ahead of the loop, so filling the table is not timed.
    Setup setup(kSmall);
    long long i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.channel.Index2Time(Stride(++i)));
}
BENCHMARK(BM_Index2Time);

// The factor 13 spreads the times over 0 to 13,631,475 microseconds, about 13.6 s, while the
// channel's samples span about 23.8 s.
void BM_Time2Index(benchmark::State& state)
{
    Setup setup(kSmall);
    long long i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.channel.Time2Index(KCBaseTimeDiff(Stride(++i) * 13)));
}
BENCHMARK(BM_Time2Index);

void BM_GetSampleIndexNearest(benchmark::State& state)
{
    Setup setup(kSmall);
    long long i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            setup.channel.GetSampleIndex(KCBaseTimeDiff(Stride(++i) * 13), Strm::eSampleLocationNearest));
}
BENCHMARK(BM_GetSampleIndexNearest);

void BM_GetSampleNewRecord(benchmark::State& state)
{
    Setup setup(kSmall);
    long long i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(setup.channel.GetSample(Stride(++i)));
}
BENCHMARK(BM_GetSampleNewRecord);

void BM_GetSampleFillRecord(benchmark::State& state)
{
    Setup setup(kSmall);
    // The last false makes the pointer adopt the sample's initial reference; adding another would
    // leave one that is never released.
    boost::intrusive_ptr<KCStrmSample> record(
        new KCStrmSample(0, false, Viz::eSampleTypeNone, KCBaseTimeDiff(0), 0.0, false), false);
    long long i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(setup.channel.GetSample(record, Stride(++i)));
        // Makes the compiler treat the record's memory as read, so the writes into the reused
        // record cannot be dropped.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GetSampleFillRecord);

// One screen of 2,000 columns over the whole channel; each column scans its samples.
void BM_RangeLimitsColumnsBaseStatistic(benchmark::State& state)
{
    Setup setup(kLarge);
    const KCBaseTimeDiff start = setup.channel.Index2Time(0);
    // kLarge is one past the last index, so the span includes the last sample's own interval.
    const KCBaseTimeDiff span = setup.channel.Index2Time(kLarge) - start;
    // About 226.76 s over 2,000 columns gives 113,378 microseconds, or some 5,000 samples each.
    // The division truncates, so the columns stop roughly 1,370 microseconds, about 60 samples,
    // short of the end.
    const KCBaseTimeDiff column(span.GetTimeDiff() / kColumns);
    Strm::SampleRangeValue range;
    for (auto _ : state) {
        for (int c = 0; c < kColumns; ++c) {
            const KCBaseTimeDiff from(start.GetTimeDiff() + c * column.GetTimeDiff());
            benchmark::DoNotOptimize(setup.channel.GetSampleRangeLimits(from, column, &range));
        }
    }
    // Counts samples rather than columns, so the reported rate is samples scanned per second.
    state.SetItemsProcessed(state.iterations() * kLarge);
}
BENCHMARK(BM_RangeLimitsColumnsBaseStatistic)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
