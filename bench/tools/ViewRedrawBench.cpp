// `strm view`: the server's time for one redraw at 1,600 px — the min/max columns of every lane in one
// answer — for 8 lanes of a 24-hour 256 Hz EDF+ and 64 lanes of a 64-signal 8-hour 256 Hz EDF+, at the
// zooms whole, 1 h, 1 min and 1 s. Peer in the same run: the same answer from a pool of one copy, so
// worked lane after lane on one thread. The HTTP variant adds the loopback round trip through the
// real server. Files are written once under $TMPDIR (default /tmp).

#include "../../tests/view/ViewRecordings.h"

#include "Manifest.h"
#include "Progress.h"
#include "Recording.h"
#include "Lanes.h"
#include "Api.h"
#include "Layout.h"
#include "Server.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

namespace {

constexpr long long s_llColumns = 1600;

std::filesystem::path Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "strm-view-bench";
}

// One recording served as `strm view` serves it: a pool of copies, its layout, its API and its server.
struct KCServed {
    std::unique_ptr<View::RecordingPool> m_upPool;
    std::unique_ptr<View::RecordingPool> m_upSinglePool;  // the one-thread peer
    std::unique_ptr<Cli::Recording> m_upAlone;
    std::unique_ptr<View::Layout> m_upLayout;
    std::unique_ptr<View::Api> m_upApi;
    std::unique_ptr<View::Api> m_upSingleApi;
    std::unique_ptr<View::Server> m_upServer;
    std::thread m_Thread;
    std::string m_strLanes;
    long long m_llFrom = 0;
    long long m_llTo = 0;

    ~KCServed()
    {
        if (m_upServer) {
            m_upServer->Stop();
            m_Thread.join();
        }
    }
};

KCServed& Served(int signals, int hours)
{
    static std::map<int, std::unique_ptr<KCServed>> s_mapServed;
    std::unique_ptr<KCServed>& served = s_mapServed[signals];
    if (served)
        return *served;
    served = std::make_unique<KCServed>();
    setenv("STRM_PEAK_CACHE_DIR", (Folder() / "peaks").c_str(), 1);
    const std::filesystem::path manifestFile = ViewTest::WriteLongRecording(
        Folder() / (std::to_string(signals) + "x" + std::to_string(hours)), signals, 256, hours);
    const Cli::Manifest manifest = Cli::Manifest::Load(manifestFile);
    served->m_upPool =
        std::make_unique<View::RecordingPool>(manifest, std::max(2U, std::thread::hardware_concurrency()), false);
    served->m_upSinglePool = std::make_unique<View::RecordingPool>(manifest, 1, false);
    Cli::Progress quiet(false);
    served->m_upAlone = std::make_unique<Cli::Recording>(manifest, quiet);
    served->m_upLayout = std::make_unique<View::Layout>(*served->m_upAlone);
    served->m_upApi = std::make_unique<View::Api>(*served->m_upPool, *served->m_upLayout);
    served->m_upSingleApi = std::make_unique<View::Api>(*served->m_upSinglePool, *served->m_upLayout);
    for (size_t lane = 0; lane < served->m_upLayout->GetLanes().size(); ++lane)
        served->m_strLanes += (lane ? "," : "") + std::to_string(lane);
    KCBaseTimeDiff from;
    KCBaseTimeDiff to;
    Cli::Lanes::GetFullRange(*served->m_upAlone, from, to);
    served->m_llFrom = from.GetTimeDiff();
    served->m_llTo = to.GetTimeDiff();
    served->m_upServer = std::make_unique<View::Server>(*served->m_upPool, "127.0.0.1", 0);
    View::Server* server = served->m_upServer.get();
    served->m_Thread = std::thread([server] { server->Serve(); });
    // Every copy the pool may lend is built before timing starts.
    for (int warm = 0; warm < 3; ++warm) {
        const std::multimap<std::string, std::string> params = {{"from", std::to_string(served->m_llFrom)},
                                                                {"to", std::to_string(served->m_llTo)},
                                                                {"columns", std::to_string(s_llColumns)},
                                                                {"lanes", served->m_strLanes}};
        served->m_upApi->GetColumns(View::Query(params));
    }
    return *served;
}

// The view of a zoom level: the whole recording, or `span` µs in its middle.
std::pair<long long, long long> View(const KCServed& served, long long span)
{
    if (span == 0)
        return {served.m_llFrom, served.m_llTo};
    const long long middle = served.m_llFrom + (served.m_llTo - served.m_llFrom) / 2 + 1234567;
    return {middle, middle + span};
}

std::multimap<std::string, std::string> Params(const KCServed& served, long long span)
{
    const auto view = View(served, span);
    return {{"from", std::to_string(view.first)},
            {"to", std::to_string(view.second)},
            {"columns", std::to_string(s_llColumns)},
            {"lanes", served.m_strLanes}};
}

void Redraw(benchmark::State& state, bool bOneThread)
{
    KCServed& served = Served(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const View::Query query(Params(served, state.range(2)));
    const View::Api& api = bOneThread ? *served.m_upSingleApi : *served.m_upApi;
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string answer = api.GetColumns(query);
        bytes = answer.size();
        benchmark::DoNotOptimize(answer.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Redraw(benchmark::State& state) { Redraw(state, false); }

// A redraw under a 0.3 Hz high-pass and a 50 Hz notch, computed from the samples read: a 30 s epoch
// and 5 min, as a scorer looks at them.
void BM_RedrawFiltered(benchmark::State& state)
{
    KCServed& served = Served(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::multimap<std::string, std::string> params = Params(served, state.range(2));
    params.insert({{"hp", "300"}, {"notch", "50000"}});
    const View::Query query(params);
    for (auto _ : state) {
        const std::string answer = served.m_upApi->GetColumns(query);
        benchmark::DoNotOptimize(answer.data());
    }
}

// A redraw at 1 h in a part of the recording not drawn just before: each iteration takes the next of
// the recording's whole hours in turn, more than the block cache holds, so every column edge is read
// from the file (in the page cache) as a viewer panning by an hour reads it. Third argument 1: on one
// thread, the peer.
void BM_RedrawNewPlace(benchmark::State& state)
{
    KCServed& served = Served(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const long long hour = 3600000000LL;
    const long long hours = (served.m_llTo - served.m_llFrom) / hour;
    long long next = 0;
    for (auto _ : state) {
        const long long from = served.m_llFrom + 1234567 + (next++ % hours) * hour;
        const View::Query query(std::multimap<std::string, std::string>{{"from", std::to_string(from)},
                                                                        {"to", std::to_string(from + hour)},
                                                                        {"columns", std::to_string(s_llColumns)},
                                                                        {"lanes", served.m_strLanes}});
        const std::string answer = (state.range(2) ? served.m_upSingleApi : served.m_upApi)->GetColumns(query);
        benchmark::DoNotOptimize(answer.data());
    }
}

void BM_RedrawOneThread(benchmark::State& state) { Redraw(state, true); }

void BM_RedrawOverHttp(benchmark::State& state)
{
    KCServed& served = Served(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto view = View(served, state.range(2));
    const std::string host = "127.0.0.1:" + std::to_string(served.m_upServer->GetPort());
    const std::string path = "/api/columns?from=" + std::to_string(view.first) + "&to=" + std::to_string(view.second) +
                             "&columns=" + std::to_string(s_llColumns) + "&lanes=" + served.m_strLanes +
                             "&token=" + served.m_upServer->GetToken().GetText();
    httplib::Client client("127.0.0.1", served.m_upServer->GetPort());
    client.set_keep_alive(true);
    for (auto _ : state) {
        const auto result = client.Get(path.c_str(), {{"Host", host}});
        if (!result || result->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(result->body.data());
    }
}

// The columns of every lane on one thread, straight from the channels of one copy: the exact windows
// the viewer draws (Cli::Lanes::ColumnMeasure) beside GetSampleRangeLimits over the same columns.
void Columns(benchmark::State& state, bool bExact)
{
    KCServed& served = Served(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto view = View(served, state.range(2));
    const Cli::Lanes::ColumnGrid grid{view.first, view.second, s_llColumns};
    std::vector<const KCIStrmChannel*> channels;
    for (const Cli::Lanes::Lane& lane : served.m_upLayout->GetLanes())
        channels.push_back(&Cli::Lanes::GetChannel(*served.m_upAlone, lane));
    for (auto _ : state) {
        double sum = 0.0;
        for (const KCIStrmChannel* channel : channels) {
            const Cli::Lanes::ColumnMeasure columns(*channel);
            for (long long c = 0; c < s_llColumns; ++c) {
                if (bExact) {
                    if (const auto extremes = columns.Measure(grid, c))
                        sum += extremes->second - extremes->first;
                    continue;
                }
                const KCBaseTimeDiff start(grid.GetColumnStart(c));
                Strm::SampleRangeValue range;
                if (channel->GetSampleRangeLimits(start, KCBaseTimeDiff(grid.GetColumnStart(c + 1)) - start, &range))
                    sum += range.m_dMax - range.m_dMin;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_ExactColumnsOneThread(benchmark::State& state) { Columns(state, true); }
void BM_RangeLimitsOneThread(benchmark::State& state) { Columns(state, false); }

// signals, hours, span in µs (0: the whole recording).
void Zooms(benchmark::internal::Benchmark* benchmark)
{
    for (const auto& file : {std::pair<int, int>{8, 24}, std::pair<int, int>{64, 8}}) {
        for (const long long span : {0LL, 3600000000LL, 60000000LL, 1000000LL})
            benchmark->Args({file.first, file.second, span});
    }
    benchmark->Unit(benchmark::kMillisecond)->MinTime(0.3);
}

}  // namespace

BENCHMARK(BM_Redraw)->Apply(Zooms);
BENCHMARK(BM_RedrawFiltered)
    ->Args({64, 8, 30000000})
    ->Args({64, 8, 300000000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3);
BENCHMARK(BM_RedrawNewPlace)
    ->Args({8, 24, 0})
    ->Args({64, 8, 0})
    ->Args({64, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.3);
BENCHMARK(BM_RedrawOverHttp)->Apply(Zooms);
BENCHMARK(BM_RedrawOneThread)->Apply(Zooms);
BENCHMARK(BM_ExactColumnsOneThread)->Apply(Zooms);
BENCHMARK(BM_RangeLimitsOneThread)->Apply(Zooms);
BENCHMARK_MAIN();
