/*
 * Turns a recording into an ordered list of lanes and works out what a signal lane shows in a
 * given time range. Build fixes the order and colours and stores indices that lead back to the
 * recording's streams, channels and annotation sources. A signal is drawn from single samples
 * where FindSamplesInView returns a range, and otherwise column by column through ColumnMeasure;
 * both take the same ColumnGrid, so they agree on the column width. FindSamplesInView and IsGap
 * share the threshold of 1.5 sample periods.
 */
#include "Lanes.h"

#include "LaneStyle.h"
#include "Recording.h"
#include "Text.h"

#include <algorithm>
#include <cmath>

namespace Cli::Lanes {

namespace {

// A gap: a step between successive samples longer than this many sample periods.
constexpr double s_dGapPeriods = 1.5;

}  // namespace

// The stored indices refer to the recording's own lists, so the lanes fit only the recording they
// were built from. A null channel is skipped without renumbering, so lane positions and channel
// indices can differ.
std::vector<Lane> Build(const Recording& recording)
{
    std::vector<Lane> lanes;
    const auto& streams = recording.GetStreams();
    for (size_t s = 0; s < streams.size(); ++s) {
        const KCIStrmStream& stream = *streams[s].m_spStream;
        const EStreamKind kind = streams[s].m_pEntry->m_eKind;
        Lane lane;
        lane.m_nStream = s;
        lane.m_strName = Text::ToUtf8(stream.GetName());
        lane.m_pszColor = LaneStyle::GetColor(s);
        if (kind == EStreamKind::eVideo || kind == EStreamKind::eAudioDisplay) {
            lane.m_eKind = EKind::eSpan;
            lane.m_strUnit = kind == EStreamKind::eVideo ? "video" : "audio, display only";
            lanes.push_back(std::move(lane));
            continue;
        }
        const auto* audio = dynamic_cast<const KCStrmAudioStreamPlot*>(&stream);
        for (size_t c = 0; c < stream.GetNrOfChannels(); ++c) {
            const std::shared_ptr<KCIStrmChannel> channel = stream.GetChannel(c);
            if (!channel)
                continue;
            // The stream's lane is a template: each channel gets a copy, because the copy is moved
            // into the list while the template is needed again for the next channel.
            Lane signal = lane;
            signal.m_nChannel = c;
            signal.m_dRate = channel->GetSampleRate();
            const std::string channelName = Text::ToUtf8(channel->GetName());
            // A channel named like its stream gets no sub-name, so the same text is not shown
            // twice.
            if (channelName != signal.m_strName)
                signal.m_strSubName = channelName;
            signal.m_strUnit = Text::ToUtf8(stream.GetUnitString());
            if (audio != nullptr) {
                const LaneStyle::AudioFullScale fullScale =
                    LaneStyle::GetAudioFullScale(*audio->GetAudioStreamProxy(), c);
                signal.m_bAudio = true;
                signal.m_dLift = fullScale.m_dLift;
                signal.m_dScale = fullScale.m_dScale;
                signal.m_strUnit = "full scale";
            }
            lanes.push_back(std::move(signal));
        }
    }
    const auto& sources = recording.GetAnnotationSources();
    for (size_t k = 0; k < sources.size(); ++k) {
        Lane lane;
        lane.m_eKind = EKind::eAnnotations;
        lane.m_nSource = k;
        lane.m_strName = "Annotations";
        lane.m_strSubName = sources[k].m_strName;
        // Annotation colours continue after the streams' colours: with three streams, the first
        // annotation source takes colour index 3.
        lane.m_pszColor = LaneStyle::GetColor(streams.size() + k);
        lanes.push_back(std::move(lane));
    }
    return lanes;
}

void GetFullRange(const Recording& recording, KCBaseTimeDiff& from, KCBaseTimeDiff& to)
{
    const KCStrmStreamManager& manager = recording.GetManager();
    bool bAny = false;
    // The first interval replaces whatever the caller passed in, so the incoming values of from
    // and to do not matter; later intervals can only widen the range.
    const auto include = [&](const KCBaseTimeDiff& start, const KCBaseTimeDiff& end) {
        from = bAny ? std::min(from, start) : start;
        to = bAny ? std::max(to, end) : end;
        bAny = true;
    };
    for (const Stream& stream : recording.GetStreams()) {
        if (stream.m_spStream->HasDataSource())
            include(manager.GetStart(), manager.GetEnd());
        else if (stream.m_pEntry->m_eKind == EStreamKind::eAudioDisplay)
            include(stream.m_spStream->GetStart(), stream.m_spStream->GetEnd());
    }
    for (const AnnotationSource& source : recording.GetAnnotationSources()) {
        for (const Annotation& annotation : source.m_Annotations)
            include(annotation.m_tdStart, annotation.m_tdEnd);
    }
    // With nothing to include, both ends are set to a default time difference instead of keeping
    // the caller's values.
    if (!bAny) {
        from = KCBaseTimeDiff();
        to = KCBaseTimeDiff();
    }
}

// The lane must be a signal lane of this same recording; neither index is checked here. Build has
// already dropped null channels, so its signal lanes lead to existing ones.
const KCIStrmChannel& GetChannel(const Recording& recording, const Lane& lane)
{
    return *recording.GetStreams()[lane.m_nStream].m_spStream->GetChannel(lane.m_nChannel);
}

// Each edge is computed from its index, not by adding widths, so rounding errors do not build up.
// From 0 to 1,000,000 µs in 3 columns the edges are 0, 333333, 666667 and 1000000. The number of
// columns must not be zero.
long long ColumnGrid::GetColumnStart(long long column) const
{
    const double usPerColumn = static_cast<double>(m_llTo - m_llFrom) / static_cast<double>(m_llColumns);
    return m_llFrom + KCBaseMathUtils::RoundSaturated(static_cast<double>(column) * usPerColumn);
}

std::optional<std::pair<long long, long long>> FindSamplesInView(const KCIStrmChannel& channel, const ColumnGrid& grid)
{
    const long long count = channel.GetNrOfSamples();
    if (count <= 0)
        return std::nullopt;
    // The first index is held at 0 or above and the last at count - 1 or below, so a view beyond
    // one end of the samples may leave last below first, which means nothing to draw.
    const long long first =
        std::max(channel.GetSampleIndex(KCBaseTimeDiff(grid.m_llFrom), Strm::eSampleLocationBefore), 0LL);
    const long long last =
        std::min(channel.GetSampleIndex(KCBaseTimeDiff(grid.m_llTo), Strm::eSampleLocationAfter), count - 1);
    if (last < first)
        return std::nullopt;
    const double rate = channel.GetSampleRate();
    // Microseconds per column times samples per second gives millionths of a sample per column,
    // hence the factor 1e6. At 256 Hz, 10 s in 1000 columns gives 2.56e6, above 1.5e6, so columns
    // are used; 5 s gives 1.28e6, so single samples are used if fewer than 2000 intervals lie in
    // view.
    const double usPerColumn = static_cast<double>(grid.m_llTo - grid.m_llFrom) / static_cast<double>(grid.m_llColumns);
    // Bursts of an uneven channel denser than its rate are drawn in columns all the same.
    const bool bFine = rate > 0.0 ? usPerColumn * rate < s_dGapPeriods * 1e6 && last - first < 2 * grid.m_llColumns
                                  : last - first < grid.m_llColumns;
    if (!bFine)
        return std::nullopt;
    return std::make_pair(first, last);
}

// Keeps plain pointers to the channel, which must therefore outlive this object. The casts pick
// the source that Measure reads: the signal file for a physiological channel, the audio channel
// otherwise.
ColumnMeasure::ColumnMeasure(const KCIStrmChannel& channel)
    : m_pChannel(dynamic_cast<const KCStrmChannel*>(&channel)),
      m_pAudio(dynamic_cast<const KCStrmAudioChannel*>(&channel))
{
    if (const auto* phys = dynamic_cast<const KCStrmPhysChannel*>(&channel))
        m_spBioFile = phys->GetBioFile();
}

std::optional<std::pair<double, double>> ColumnMeasure::Measure(const ColumnGrid& grid, long long column) const
{
    const KCBaseTimeDiff start(grid.GetColumnStart(column));
    // The length runs to the next column's rounded start, so neighbouring columns meet exactly and
    // no sample is counted twice or lost between them.
    const KCBaseTimeDiff length = KCBaseTimeDiff(grid.GetColumnStart(column + 1)) - start;
    if (m_spBioFile) {
        // The window's extremes alone: its moments would cost the sums of its edge blocks too.
        long long first = 0;
        long long last = 0;
        m_pChannel->GetSampleWindow(start, length, &first, &last);
        double min = 0.0;
        double max = 0.0;
        // The window is half-open, so equal indices mean that no sample lies in the column. A
        // failed statistic is likewise reported as an empty column.
        if (first >= last || !m_spBioFile->GetSampleRangeStatistic(first, last, &min, &max))
            return std::nullopt;
        return std::make_pair(min, max);
    }
    KCBaseRangeMoments moments;
    if (m_pAudio == nullptr || !m_pAudio->GetSampleWindowMoments(start, length, &moments))
        return std::nullopt;
    return std::make_pair(moments.m_dMin, moments.m_dMax);
}

bool IsGap(const KCIStrmChannel& channel, long long beforeUs, long long afterUs)
{
    const double rate = channel.GetSampleRate();
    // An evenly timed channel has no gaps by definition. Otherwise, at 100 Hz, samples 15000 µs
    // apart give exactly 1.5e6 and are still joined, while 15001 µs is a gap.
    return channel.IsTimeNonEquidistant() && rate > 0.0 &&
           static_cast<double>(afterUs - beforeUs) * rate > s_dGapPeriods * 1e6;
}

}  // namespace Cli::Lanes
