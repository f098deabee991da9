#pragma once

#include "Layout.h"
#include "Query.h"
#include "RecordingPool.h"
#include "Workers.h"

#include <functional>
#include <memory>
#include <string>

namespace View {

// The answers of the viewer's API, apart from HTTP. Times are microseconds on the common axis.
//
// Columns, for one redraw: the lanes asked for, in the order asked, each as
//   uint32 mode, uint32 count, then count pairs of float64, all little-endian;
// mode 0: per pixel column (Cli::Lanes::ColumnGrid) the minimum and maximum of the valid samples whose
//   own times lie in it, NaN when none does;
// mode 1 (columns narrower than the samples, Cli::Lanes::FindSamplesInView): each sample from the last
//   before `from` to the first after `to`, its own time and its value (NaN when invalid);
// modes 2 and 3: the same of the values under the filters asked for (&hp=, &lp=, &notch=: millihertz,
//   one value for every lane or one per lane, 0 for none; Cli::Filters), computed from the samples read, for a lane
//   whose samples in view and around them number at most s_llMaxFilteredSamples; other lanes answer unfiltered (0 or
//   1), as a filtered summary of a whole night is not built. A lane derived by a montage is always computed so, from
//   the sums of its terms' samples, and answers mode 4 without pairs where they are too many.
// Each lane is asked for once; lanes × columns is at most s_llMaxPairs (4,194,304), so that an answer
// holds at most 64 MiB of pairs.
// Large answers are spread over kept worker threads, each with a copy of the recording of its own.
class Api {
public:
    static constexpr long long s_llTimeLimit = 1LL << 61;
    static constexpr long long s_llMaxColumns = 16384;
    static constexpr size_t s_nMaxLanes = 4096;
    static constexpr long long s_llMaxPairs = 1LL << 22;
    // Columns (or samples) per worker thread, at least; columns of a lane per task.
    static constexpr size_t s_nWorkPerWorker = 2048;
    static constexpr long long s_llColumnsPerTask = 200;
    static constexpr long long s_llLevelWindow = 10000;
    static constexpr long long s_llMaxFilteredSamples = 1LL << 21;
    static constexpr long long s_llMaxFilterMillihertz = 1000000000;  // 1 MHz

    // Keeps a worker thread for each copy the pool may lend, up to one per core.
    Api(RecordingPool& pool, const Layout& layout);
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;
    ~Api();

    // ?from=&to=&columns=&lanes=i,j,…[&hp=&lp=&notch=] Asks `overtaken`, when given, between lanes (from any worker
    // thread) and throws Overtaken once it answers true.
    std::string GetColumns(const Query& query, const std::function<bool()>& overtaken = nullptr) const;
    // ?t=&lanes=i,j,…[&window=µs] : per lane the sample nearest to t as a tooltip shows it, JSON; for
    // audio the level (RMS and peak in dBFS) over `window` about t, at least s_llLevelWindow.
    std::string GetCursor(const Query& query) const;

private:
    std::vector<size_t> GetSignalLanes(const Query& query) const;

    RecordingPool& m_Pool;
    const Layout& m_Layout;
    std::unique_ptr<Workers> m_upWorkers;
};

}  // namespace View
