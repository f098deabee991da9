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
// mode 0: per pixel column [from + i·w, from + (i+1)·w) (w = (to − from) / columns, rounded to the
//   microsecond as `strm render` does) the minimum and maximum GetSampleRangeLimits answers, NaN when
//   it answers nothing;
// mode 1 (the view holds fewer samples than columns): each sample from the last before `from` to the
//   first after `to`, its own time and its value (NaN when invalid).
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

    // Keeps a worker thread for each copy the pool may lend, up to one per core.
    Api(RecordingPool& pool, const Layout& layout);
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;
    ~Api();

    // ?from=&to=&columns=&lanes=i,j,… Asks `overtaken`, when given, between lanes (from any worker thread)
    // and throws Overtaken once it answers true.
    std::string GetColumns(const Query& query, const std::function<bool()>& overtaken = nullptr) const;
    // ?t=&lanes=i,j,… : per lane the sample nearest to t as a tooltip shows it, JSON.
    std::string GetCursor(const Query& query) const;

private:
    std::vector<size_t> GetSignalLanes(const Query& query) const;

    RecordingPool& m_Pool;
    const Layout& m_Layout;
    std::unique_ptr<Workers> m_upWorkers;
};

}  // namespace View
