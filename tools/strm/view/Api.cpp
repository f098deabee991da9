#include "Api.h"

#include "ChannelData.h"
#include "Filters.h"
#include "Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

namespace View {

using nlohmann::json;

namespace {

void PutUint32(char* at, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        *at++ = static_cast<char>((value >> shift) & 0xFF);
}

void PutDouble(char* at, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 0; shift < 64; shift += 8)
        *at++ = static_cast<char>((bits >> shift) & 0xFF);
}

constexpr double s_dNaN = std::numeric_limits<double>::quiet_NaN();
constexpr size_t s_nHeaderBytes = 8;
constexpr size_t s_nPairBytes = 16;
constexpr std::uint32_t s_nNotAtThisZoom = 4;

// The samples [range.first, range.second] of a lane, each as its time and value, from `at` on.
void PutSamples(const KCIStrmChannel& channel, std::pair<long long, long long> range, char* at)
{
    boost::intrusive_ptr<KCStrmSample> sample = channel.GetSample(range.first);
    for (long long i = range.first; i <= range.second; ++i, at += s_nPairBytes) {
        if (!sample || !channel.GetSample(sample, i)) {
            PutDouble(at, s_dNaN);
            PutDouble(at + 8, s_dNaN);
            continue;
        }
        PutDouble(at, static_cast<double>(sample->m_tdTime.GetTimeDiff()));
        PutDouble(at + 8, sample->m_bValid ? sample->m_dValue : s_dNaN);
    }
}

// Columns [begin, end) of a lane whose pairs start at `at`.
void PutColumns(const KCIStrmChannel& channel, const Cli::Lanes::ColumnGrid& grid, long long begin, long long end,
                char* at)
{
    const Cli::Lanes::ColumnMeasure columns(channel);
    at += static_cast<size_t>(begin) * s_nPairBytes;
    for (long long column = begin; column < end; ++column, at += s_nPairBytes) {
        const auto extremes = columns.Measure(grid, column);
        PutDouble(at, extremes ? extremes->first : s_dNaN);
        PutDouble(at + 8, extremes ? extremes->second : s_dNaN);
    }
}

// The values of a lane's samples [begin, begin + n): its channel's, without the audio lift, or the sum
// of a derived lane's terms (invalid where one is); NaN for an invalid sample.
void ReadValues(const Cli::Recording& recording, const Layout& layout, const Lane& lane, long long begin,
                std::vector<long long>& times, std::vector<double>& values)
{
    const std::vector<std::pair<size_t, double>> own{{0, 1.0}};
    const auto& terms = lane.m_vecTerms.empty() ? own : lane.m_vecTerms;
    std::fill(values.begin(), values.end(), 0.0);
    for (size_t t = 0; t < terms.size(); ++t) {
        const Lane& source = lane.m_vecTerms.empty() ? lane : layout.GetLanes()[terms[t].first];
        const KCIStrmChannel& channel = Cli::Lanes::GetChannel(recording, source);
        boost::intrusive_ptr<KCStrmSample> sample = channel.GetSample(begin);
        for (size_t k = 0; k < values.size(); ++k) {
            if (!sample || !channel.GetSample(sample, begin + static_cast<long long>(k))) {
                values[k] = s_dNaN;
                continue;
            }
            if (t == 0)
                times[k] = sample->m_tdTime.GetTimeDiff();
            values[k] += sample->m_bValid ? (sample->m_dValue - source.m_dLift) * terms[t].second : s_dNaN;
        }
    }
}

// A lane under a filter, or derived: the samples in view and `settle` on each side are read, filtered
// in runs between invalid samples and gaps (each run apart), and sent as samples (range: those in
// view) or as the columns of the filtered values.
void PutFiltered(const Cli::Recording& recording, const Layout& layout, const Lane& lane,
                 const Cli::Lanes::ColumnGrid& grid, const std::vector<Cli::Filters::Section>& sections,
                 long long settle, std::pair<long long, long long> range, bool bSamples, char* at)
{
    const KCIStrmChannel& channel = Cli::Lanes::GetChannel(recording, lane);
    const long long begin = std::max(range.first - settle, 0LL);
    const long long end = std::min(range.second + settle, channel.GetNrOfSamples() - 1);
    const size_t n = static_cast<size_t>(std::max(end - begin + 1, 0LL));
    std::vector<long long> times(n);
    std::vector<double> values(n, s_dNaN);
    ReadValues(recording, layout, lane, begin, times, values);
    std::vector<double> run;
    for (size_t k = 0, start = 0; k <= n; ++k) {
        const bool bInvalid = k < n && std::isnan(values[k]);
        if (k < n && !bInvalid && !(k > start && Cli::Lanes::IsGap(channel, times[k - 1], times[k])))
            continue;
        run.assign(values.begin() + static_cast<std::ptrdiff_t>(start),
                   values.begin() + static_cast<std::ptrdiff_t>(k));
        Cli::Filters::FilterZeroPhase(sections, run);
        std::copy(run.begin(), run.end(), values.begin() + static_cast<std::ptrdiff_t>(start));
        start = bInvalid ? k + 1 : k;
    }
    const auto shown = [&](size_t k) { return values[k] + lane.m_dLift; };
    if (bSamples) {
        for (long long i = range.first; i <= range.second; ++i, at += s_nPairBytes) {
            const auto k = static_cast<size_t>(i - begin);
            PutDouble(at, static_cast<double>(times[k]));
            PutDouble(at + 8, shown(k));
        }
        return;
    }
    std::vector<double> low(static_cast<size_t>(grid.m_llColumns), s_dNaN);
    std::vector<double> high = low;
    long long column = 0;
    for (size_t k = 0; k < n && column < grid.m_llColumns; ++k) {
        while (column < grid.m_llColumns && times[k] >= grid.GetColumnStart(column + 1))
            ++column;
        if (column == grid.m_llColumns || times[k] < grid.m_llFrom || std::isnan(values[k]))
            continue;
        const auto c = static_cast<size_t>(column);
        low[c] = std::isnan(low[c]) ? shown(k) : std::min(low[c], shown(k));
        high[c] = std::isnan(high[c]) ? shown(k) : std::max(high[c], shown(k));
    }
    for (size_t c = 0; c < low.size(); ++c, at += s_nPairBytes) {
        PutDouble(at, low[c]);
        PutDouble(at + 8, high[c]);
    }
}

}  // namespace

std::vector<size_t> Api::GetSignalLanes(const Query& query) const
{
    const std::vector<size_t> lanes = query.GetIndexList("lanes", m_Layout.GetLanes().size(), s_nMaxLanes);
    for (const size_t lane : lanes) {
        if (m_Layout.GetLanes()[lane].m_eKind != Cli::Lanes::EKind::eSignal)
            throw BadRequest("lane " + std::to_string(lane) + " has no samples");
    }
    return lanes;
}

Api::Api(RecordingPool& pool, const Layout& layout)
    : m_Pool(pool), m_Layout(layout),
      m_upWorkers(std::make_unique<Workers>(
          std::min(pool.GetMaxCopies(), static_cast<size_t>(std::max(1U, std::thread::hardware_concurrency())))))
{
}

Api::~Api() = default;

std::string Api::GetColumns(const Query& query, const std::function<bool()>& overtaken) const
{
    Cli::Lanes::ColumnGrid request;
    request.m_llFrom = query.GetInteger("from", -s_llTimeLimit, s_llTimeLimit);
    request.m_llTo = query.GetInteger("to", -s_llTimeLimit, s_llTimeLimit);
    request.m_llColumns = query.GetInteger("columns", 1, s_llMaxColumns);
    if (request.m_llTo <= request.m_llFrom)
        throw BadRequest("parameter to must lie after from");
    const std::vector<size_t> lanes = GetSignalLanes(query);
    if (static_cast<long long>(lanes.size()) > s_llMaxPairs / request.m_llColumns)
        throw BadRequest("lanes times columns must be at most " + std::to_string(s_llMaxPairs));
    // Per lane: one value for every lane asked, or one each (0: off).
    std::vector<Cli::Filters::Settings> filters(lanes.size());
    for (const auto& [name, member] :
         {std::pair<const char*, double Cli::Filters::Settings::*>{"hp", &Cli::Filters::Settings::m_dHighPass},
          {"lp", &Cli::Filters::Settings::m_dLowPass},
          {"notch", &Cli::Filters::Settings::m_dNotch}}) {
        if (!query.Has(name))
            continue;
        const std::vector<size_t> millihertz =
            query.GetNumberList(name, static_cast<size_t>(s_llMaxFilterMillihertz) + 1, s_nMaxLanes);
        if (millihertz.size() != 1 && millihertz.size() != lanes.size())
            throw BadRequest(std::string("parameter ") + name + " needs one value, or one per lane");
        for (size_t l = 0; l < lanes.size(); ++l)
            filters[l].*member = static_cast<double>(millihertz[millihertz.size() == 1 ? 0 : l]) / 1000.0;
    }

    // Lanes with fewer samples in view than columns send their samples; the others their columns;
    // either filtered where a filter is asked for and the samples to read are few enough. The answer
    // is laid out at once, and the workers write each lane's pairs in their place.
    std::vector<size_t> offsets(lanes.size());
    struct Filtered {
        size_t m_nLane;
        std::pair<long long, long long> m_Range;
        bool m_bSamples;
        std::vector<Cli::Filters::Section> m_vecSections;
        long long m_llSettle;
    };
    std::vector<Filtered> filtered;
    std::vector<std::pair<size_t, std::pair<long long, long long>>> sampled;
    std::vector<size_t> columned;
    std::string out;
    size_t placed = 0;  // pairs laid out
    size_t work = 0;    // pairs and samples filtered, for the number of workers
    {
        const RecordingPool::Lease recording = m_Pool.Borrow();
        std::vector<std::pair<std::uint32_t, std::uint32_t>> headers;
        for (size_t i = 0; i < lanes.size(); ++i) {
            const KCIStrmChannel& channel = Cli::Lanes::GetChannel(*recording, m_Layout.GetLanes()[lanes[i]]);
            size_t pairs = static_cast<size_t>(request.m_llColumns);
            const auto range = Cli::Lanes::FindSamplesInView(channel, request);
            const bool bDerived = !m_Layout.GetLanes()[lanes[i]].m_vecTerms.empty();
            const Cli::Filters::Settings& filter = filters[i];
            if (filter.IsOn() || bDerived) {
                Filtered lane{i, {}, range.has_value(), Cli::Filters::Design(filter, channel.GetSampleRate()), 0};
                lane.m_llSettle = std::llround(filter.GetSettlingSeconds() * channel.GetSampleRate());
                const long long count = channel.GetNrOfSamples();
                lane.m_Range = range ? *range
                                     : std::make_pair(std::max(channel.GetSampleIndex(KCBaseTimeDiff(request.m_llFrom),
                                                                                      Strm::eSampleLocationBefore),
                                                               0LL),
                                                      std::min(channel.GetSampleIndex(KCBaseTimeDiff(request.m_llTo),
                                                                                      Strm::eSampleLocationAfter),
                                                               count - 1));
                const long long read = lane.m_Range.second - lane.m_Range.first + 1 + 2 * lane.m_llSettle;
                if ((bDerived || !lane.m_vecSections.empty()) && lane.m_Range.second >= lane.m_Range.first &&
                    read <= s_llMaxFilteredSamples) {
                    if (range)
                        pairs = static_cast<size_t>(range->second - range->first + 1);
                    headers.emplace_back(range ? 3 : 2, static_cast<std::uint32_t>(pairs));
                    offsets[i] = placed * s_nPairBytes + (i + 1) * s_nHeaderBytes;
                    placed += pairs;
                    work += static_cast<size_t>(read);
                    filtered.push_back(std::move(lane));
                    continue;
                }
                if (bDerived) {
                    // Too many samples to sum at this zoom: nothing drawn.
                    headers.emplace_back(s_nNotAtThisZoom, 0);
                    offsets[i] = placed * s_nPairBytes + (i + 1) * s_nHeaderBytes;
                    continue;
                }
            }
            if (range) {
                sampled.emplace_back(i, *range);
                pairs = static_cast<size_t>(range->second - range->first + 1);
                headers.emplace_back(1, static_cast<std::uint32_t>(pairs));
            } else {
                columned.push_back(i);
                headers.emplace_back(0, static_cast<std::uint32_t>(pairs));
            }
            offsets[i] = placed * s_nPairBytes + (i + 1) * s_nHeaderBytes;
            placed += pairs;
            work += pairs;
        }
        out.resize(placed * s_nPairBytes + lanes.size() * s_nHeaderBytes);
        for (size_t i = 0; i < lanes.size(); ++i) {
            PutUint32(&out[offsets[i] - s_nHeaderBytes], headers[i].first);
            PutUint32(&out[offsets[i] - s_nHeaderBytes + 4], headers[i].second);
        }
    }

    // The work is cut into tasks: a sampled lane, or a run of columns of a lane, with the runs of the
    // same columns of all lanes next to each other, so that lanes of one file drawn at once find the
    // blocks at their columns' edges read for the first of them (see the signal reader's block
    // cache). The workers take the next task as they finish one, so that one slowed down holds up
    // none of the rest, each with a copy of the recording of its own, as a channel is used by one
    // thread at a time.
    const size_t runs = static_cast<size_t>((request.m_llColumns + s_llColumnsPerTask - 1) / s_llColumnsPerTask);
    const size_t whole = filtered.size() + sampled.size();  // tasks of a whole lane, first
    const size_t tasks = whole + runs * columned.size();
    const size_t workers =
        std::clamp<size_t>(work / s_nWorkPerWorker, 1, std::max<size_t>(1, std::min(tasks, m_upWorkers->GetCount())));
    std::atomic<size_t> next{0};
    const auto share = [&](size_t) {
        const RecordingPool::Lease recording = m_Pool.Borrow();
        for (size_t task = next++; task < tasks && !(overtaken && overtaken()); task = next++) {
            if (task < filtered.size()) {
                const Filtered& f = filtered[task];
                const Lane& lane = m_Layout.GetLanes()[lanes[f.m_nLane]];
                PutFiltered(*recording, m_Layout, lane, request, f.m_vecSections, f.m_llSettle, f.m_Range, f.m_bSamples,
                            &out[offsets[f.m_nLane]]);
                continue;
            }
            if (task < whole) {
                const size_t i = sampled[task - filtered.size()].first;
                PutSamples(Cli::Lanes::GetChannel(*recording, m_Layout.GetLanes()[lanes[i]]),
                           sampled[task - filtered.size()].second, &out[offsets[i]]);
                continue;
            }
            const size_t run = (task - whole) / columned.size();
            const size_t i = columned[(task - whole) % columned.size()];
            const KCIStrmChannel& channel = Cli::Lanes::GetChannel(*recording, m_Layout.GetLanes()[lanes[i]]);
            const long long begin = static_cast<long long>(run) * s_llColumnsPerTask;
            PutColumns(channel, request, begin, std::min(begin + s_llColumnsPerTask, request.m_llColumns),
                       &out[offsets[i]]);
        }
    };
    if (workers == 1)
        share(0);
    else
        m_upWorkers->Run(workers, share);
    // Asked once more, since a worker that stopped early left tasks out; once overtaken stays overtaken.
    if (overtaken && overtaken())
        throw Overtaken();
    return out;
}

namespace {

std::string Decibels(double fullScaleFraction)
{
    if (!(fullScaleFraction > 0.0))
        return "silence";
    return Cli::Text::FormatValue(20.0 * std::log10(fullScaleFraction), 1) + " dBFS";
}

// An audio channel's level about t: RMS and peak of the valid samples in a window of `window` µs (at
// least 10 ms) centred there, in dBFS; empty when the window holds none.
std::string GetAudioLevel(const Cli::Recording& recording, const Lane& lane, long long t, long long window)
{
    window = std::max(window, Api::s_llLevelWindow);
    const Cli::ChannelData data(recording.GetStreams()[lane.m_nStream], lane.m_nChannel);
    const auto [first, last] = data.FindWindow(KCBaseTimeDiff(t - window / 2), KCBaseTimeDiff(t - window / 2 + window));
    const Cli::RangeStatistic statistic = data.Measure(first, last);
    if (statistic.m_llCount == 0)
        return std::string();
    const double rms = std::sqrt(statistic.m_dStdDev * statistic.m_dStdDev + statistic.m_dMean * statistic.m_dMean);
    return "RMS " + Decibels(rms * lane.m_dScale) + ", peak " + Decibels(statistic.m_dPeakFullScale.value_or(0.0));
}

}  // namespace

std::string Api::GetCursor(const Query& query) const
{
    const long long t = query.GetInteger("t", -s_llTimeLimit, s_llTimeLimit);
    const long long window = query.Has("window") ? query.GetInteger("window", 0, s_llTimeLimit) : 0;
    const std::vector<size_t> lanes = GetSignalLanes(query);
    const RecordingPool::Lease recording = m_Pool.Borrow();
    json answer = json::array();
    for (const size_t index : lanes) {
        const Lane& lane = m_Layout.GetLanes()[index];
        const KCIStrmChannel& channel = Cli::Lanes::GetChannel(*recording, lane);
        const long long sampleIndex = channel.GetSampleIndex(KCBaseTimeDiff(t), Strm::eSampleLocationNearest);
        boost::intrusive_ptr<KCStrmSample> sample = sampleIndex >= 0 && sampleIndex < channel.GetNrOfSamples()
                                                        ? channel.GetSampleForTooltip(sampleIndex)
                                                        : nullptr;
        if (!sample) {
            answer.push_back({{"lane", index}, {"text", ""}});
            continue;
        }
        if (!lane.m_vecTerms.empty()) {
            std::vector<long long> times(1);
            std::vector<double> values(1);
            ReadValues(*recording, m_Layout, lane, sampleIndex, times, values);
            sample->m_bValid = !std::isnan(values[0]);
            sample->m_dValue = values[0];
        }
        std::string text;
        if (!sample->m_bValid)
            text = "invalid";
        else if (lane.m_bAudio)
            text = GetAudioLevel(*recording, lane, t, window);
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
