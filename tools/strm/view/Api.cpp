#include "Api.h"

#include "Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <thread>

namespace View {

using nlohmann::json;

namespace {

void AppendUint32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void AppendDouble(std::string& out, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 64; shift += 8)
        out += static_cast<char>((bits >> shift) & 0xFF);
}

constexpr double s_dNaN = std::numeric_limits<double>::quiet_NaN();

struct ColumnRequest {
    long long m_llFrom = 0;
    long long m_llTo = 0;
    long long m_llColumns = 0;
};

// The samples in view and one on each side, when there are fewer than columns; false otherwise.
bool AppendSamples(const KCIStrmChannel& channel, const ColumnRequest& request, std::string& out)
{
    const long long count = channel.GetNrOfSamples();
    if (count <= 0)
        return false;
    const long long first =
        std::max(channel.GetSampleIndex(KCBaseTimeDiff(request.m_llFrom), Strm::eSampleLocationBefore), 0LL);
    const long long last =
        std::min(channel.GetSampleIndex(KCBaseTimeDiff(request.m_llTo), Strm::eSampleLocationAfter), count - 1);
    if (last < first || last - first >= request.m_llColumns)
        return false;
    AppendUint32(out, 1);
    AppendUint32(out, static_cast<std::uint32_t>(last - first + 1));
    boost::intrusive_ptr<KCStrmSample> sample = channel.GetSample(first);
    for (long long i = first; i <= last; ++i) {
        if (!sample || !channel.GetSample(sample, i)) {
            AppendDouble(out, s_dNaN);
            AppendDouble(out, s_dNaN);
            continue;
        }
        AppendDouble(out, static_cast<double>(sample->m_tdTime.GetTimeDiff()));
        AppendDouble(out, sample->m_bValid ? sample->m_dValue : s_dNaN);
    }
    return true;
}

void AppendColumns(const KCIStrmChannel& channel, const ColumnRequest& request, std::string& out)
{
    AppendUint32(out, 0);
    AppendUint32(out, static_cast<std::uint32_t>(request.m_llColumns));
    const double usPerColumn =
        static_cast<double>(request.m_llTo - request.m_llFrom) / static_cast<double>(request.m_llColumns);
    for (long long i = 0; i < request.m_llColumns; ++i) {
        const KCBaseTimeDiff start(request.m_llFrom + std::llround(static_cast<double>(i) * usPerColumn));
        const KCBaseTimeDiff end(request.m_llFrom + std::llround(static_cast<double>(i + 1) * usPerColumn));
        Strm::SampleRangeValue range;
        if (channel.GetSampleRangeLimits(start, end - start, &range)) {
            AppendDouble(out, range.m_dMin);
            AppendDouble(out, range.m_dMax);
        } else {
            AppendDouble(out, s_dNaN);
            AppendDouble(out, s_dNaN);
        }
    }
}

void AppendLane(const KCIStrmChannel& channel, const ColumnRequest& request, std::string& out)
{
    if (!AppendSamples(channel, request, out))
        AppendColumns(channel, request, out);
}

}  // namespace

std::vector<size_t> Api::GetSignalLanes(const Query& query) const
{
    const std::vector<size_t> lanes = query.GetIndexList("lanes", m_Layout.GetLanes().size(), s_nMaxLanes);
    for (const size_t lane : lanes) {
        if (m_Layout.GetLanes()[lane].m_bSpan)
            throw BadRequest("lane " + std::to_string(lane) + " has no samples");
    }
    return lanes;
}

std::string Api::GetColumns(const Query& query, const std::function<bool()>& overtaken) const
{
    ColumnRequest request;
    request.m_llFrom = query.GetInteger("from", -s_llTimeLimit, s_llTimeLimit);
    request.m_llTo = query.GetInteger("to", -s_llTimeLimit, s_llTimeLimit);
    request.m_llColumns = query.GetInteger("columns", 1, s_llMaxColumns);
    if (request.m_llTo <= request.m_llFrom)
        throw BadRequest("parameter to must lie after from");
    const std::vector<size_t> lanes = GetSignalLanes(query);

    // Lanes are dealt round-robin to the workers, so that each gets a like share of big and small ones.
    // Threads pay only where columns are wide: there a column's edges are read from the file, while
    // narrow columns come from the file's shared block cache, which more threads only contend for; and
    // a worker takes several lanes, since starting it costs too (see bench/tools).
    double samplesPerColumn = 0.0;
    for (const size_t lane : lanes)
        samplesPerColumn = std::max(samplesPerColumn, m_Layout.GetLanes()[lane].m_dRate *
                                                          static_cast<double>(request.m_llTo - request.m_llFrom) /
                                                          1e6 / static_cast<double>(request.m_llColumns));
    const size_t wanted = samplesPerColumn < s_dParallelSamplesPerColumn
                              ? 1
                              : (lanes.size() + s_nLanesPerWorker - 1) / s_nLanesPerWorker;
    const size_t workers = std::min({wanted, m_Pool.GetMaxCopies(),
                                     static_cast<size_t>(std::max(1U, std::thread::hardware_concurrency()))});
    std::vector<std::string> blocks(lanes.size());
    const auto work = [&](size_t worker) {
        const RecordingPool::Lease recording = m_Pool.Borrow();
        for (size_t i = worker; i < lanes.size() && !(overtaken && overtaken()); i += workers)
            AppendLane(Layout::GetChannel(*recording, m_Layout.GetLanes()[lanes[i]]), request, blocks[i]);
    };
    std::vector<std::future<void>> helpers;
    for (size_t worker = 1; worker < workers; ++worker)
        helpers.push_back(std::async(std::launch::async, work, worker));
    if (workers > 0)
        work(0);
    for (std::future<void>& helper : helpers)
        helper.get();
    // Asked once more, since a worker that stopped early left lanes out; once overtaken stays overtaken.
    if (overtaken && overtaken())
        throw Overtaken();

    std::string out;
    for (const std::string& block : blocks)
        out += block;
    return out;
}

std::string Api::GetCursor(const Query& query) const
{
    const long long t = query.GetInteger("t", -s_llTimeLimit, s_llTimeLimit);
    const std::vector<size_t> lanes = GetSignalLanes(query);
    const RecordingPool::Lease recording = m_Pool.Borrow();
    json answer = json::array();
    for (const size_t index : lanes) {
        const Lane& lane = m_Layout.GetLanes()[index];
        const KCIStrmChannel& channel = Layout::GetChannel(*recording, lane);
        const long long sampleIndex = channel.GetSampleIndex(KCBaseTimeDiff(t), Strm::eSampleLocationNearest);
        const boost::intrusive_ptr<KCStrmSample> sample =
            sampleIndex >= 0 && sampleIndex < channel.GetNrOfSamples() ? channel.GetSampleForTooltip(sampleIndex)
                                                                        : nullptr;
        if (!sample) {
            answer.push_back({{"lane", index}, {"text", ""}});
            continue;
        }
        std::string text;
        if (!sample->m_bValid)
            text = "invalid";
        else if (lane.m_bAudio)
            text = Cli::Text::FormatValue(sample->m_dValue, 1) + " dBFS";
        else
            text = Cli::Text::FormatValue(sample->m_dValue, channel.GetPrecision());
        answer.push_back({{"lane", index},
                          {"index", sample->m_nIndex},
                          {"time", sample->m_tdTime.GetTimeDiff()},
                          {"valid", sample->m_bValid},
                          {"value", sample->m_bValid ? json(sample->m_dValue) : json()},
                          {"text", text}});
    }
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace View
