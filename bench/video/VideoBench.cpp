// The frame index of one video through the public video stream: the first build from the packets,
// the second open from the cache file, and the frame at a time.
//   strm_video_bench [benchmark options] VIDEO
#include <strm/KCStrmVideoStream.h>
#include <strm/base/KCBaseUnit.h>

#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

namespace {

// main sets both paths before it runs the benchmarks, which read them here because a benchmark
// function receives nothing but its State.
std::filesystem::path g_pathVideo;
std::filesystem::path g_pathCache;

// Empties the folder but keeps it, since the environment variable set in main goes on pointing
// there.
void ClearCache()
{
    for (const auto& entry : std::filesystem::directory_iterator(g_pathCache))
        std::filesystem::remove(entry.path());
}

void OpenOrFail(KCStrmVideoStream& video, benchmark::State& state)
{
    if (!video.OpenMedia(g_pathVideo))
        state.SkipWithError(video.GetMediaError().c_str());
}

void FirstBuild(benchmark::State& state)
{
    for (auto _ : state) {
        // Emptying the cache and constructing the stream stay off the clock. The stream's
        // destructor runs at the end of the loop body, after ResumeTiming, so it is counted.
        state.PauseTiming();
        ClearCache();
        KCStrmVideoStream video(Base::g_uNone, L"video");
        state.ResumeTiming();
        OpenOrFail(video, state);
        state.counters["frames"] = static_cast<double>(video.GetNrOfSamples());
    }
}

void SecondOpen(benchmark::State& state)
{
    // This untimed open goes through the cache first, so the benchmark does not depend on
    // first_build having run, for instance when a filter selects it alone.
    KCStrmVideoStream warm(Base::g_uNone, L"video");
    OpenOrFail(warm, state);
    for (auto _ : state) {
        KCStrmVideoStream video(Base::g_uNone, L"video");
        OpenOrFail(video, state);
        benchmark::DoNotOptimize(video.GetNrOfSamples());
    }
}

void FrameAt(benchmark::State& state)
{
    KCStrmVideoStream video(Base::g_uNone, L"video");
    OpenOrFail(video, state);
    // The fixed seed makes repeated runs ask for the same times.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<long long> pick(0, (video.GetEnd() - video.GetStart()).GetTimeDiff());
    // The times are drawn ahead so that the random generator is not measured. The count must stay
    // a power of two for the index mask below: after 4095, 4096 & 4095 gives 0 again.
    std::vector<KCBaseTimeDiff> times(4096);
    for (KCBaseTimeDiff& time : times)
        time = KCBaseTimeDiff(pick(random));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(video.GetFrameAt(times[i]));
        i = (i + 1) & (times.size() - 1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has taken the options it recognises out of argv, so just the program name and the
    // video path may be left.
    if (argc != 2) {
        std::fprintf(stderr, "usage: strm_video_bench [benchmark options] VIDEO\n");
        return 2;
    }
    g_pathVideo = argv[1];
    // The folder object has to outlive RunSpecifiedBenchmarks, and the variable has to be set
    // before a benchmark opens the video.
    const TestSupport::TempFolder folder("strm-video-bench");
    g_pathCache = folder.GetPath();
    ::setenv("STRM_PEAK_CACHE_DIR", g_pathCache.c_str(), 1);
    benchmark::RegisterBenchmark("first_build", FirstBuild)->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("second_open", SecondOpen)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("frame_at_time", FrameAt)->Unit(benchmark::kNanosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
