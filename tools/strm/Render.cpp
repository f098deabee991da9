/*
 * Draws a recording as one SVG document: a header with legend, a column of lanes for signals,
 * spans and annotations, selections across all lanes, and a time axis below. The Renderer
 * constructor settles the geometry first, namely picture width, plot area, visible time range and
 * the position of every lane; Render then only draws from it. Times are handled as microseconds
 * relative to the recording's reference and become pixels in X. Signals are drawn either through
 * their samples or as the extremes per pixel column, depending on how dense they are. SVG paints
 * later elements over earlier ones, so the order of the drawing calls decides what lies on top.
 */
#include "Render.h"

#include "Lanes.h"
#include "Recording.h"
#include "SvgWriter.h"
#include "Text.h"
#include "Ticks.h"

#include <strm/base/KCBasePathText.h>
#include <strm/version.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Cli::Render {

namespace {

using Attr = std::string;
using KCPoints = std::vector<std::pair<double, double>>;

// Layout, in pixels.
constexpr double s_dHeaderHeight = 70;
// The bar leaves 7 pixels above and below, which makes it 16 high; time bins are marked in the
// free strip at the top.
constexpr double s_dSpanLaneHeight = 30;
// Holds two label rows with baselines 12 and 25 below the top, and the bars of the spans from 31
// to 39. Changing it means checking the offsets in DrawAnnotations.
constexpr double s_dAnnotationLaneHeight = 44;
constexpr double s_dAnnotationLabelWidth = 180;  // the longest label, in pixels
constexpr double s_dLaneGap = 8;
// The whole distance between groups, not an addition: BuildLanes has already added the lane gap
// and adds only the difference of 8.
constexpr double s_dStreamGap = 16;
constexpr double s_dAxisHeight = 62;
constexpr double s_dMarginRight = 28;
constexpr double s_dTickLabelWidth = 58;  // right part of the label column, for value tick labels
constexpr double s_dNameFont = 13;
constexpr double s_dSmallFont = 11;
// The difference of two times within this limit is at most 2^62 and so still fits into a long
// long.
constexpr long long s_llViewLimit = 1LL << 61;  // microseconds

// Returns the text unchanged when it fits. Otherwise characters are removed from the end until it
// does; if even the dots are too wide, they are all that remains.
std::string Ellipsize(const std::string& text, double fontSize, double width)
{
    if (Ticks::GetTextWidth(text, fontSize) <= width)
        return text;
    // Shortened as wide characters, since cutting UTF-8 bytes could leave half a character. The
    // width is measured with three dots, while the result ends in the single ellipsis character.
    std::wstring wide = Base::Utf8ToWide(text);
    while (!wide.empty() && Ticks::GetTextWidth(Text::ToUtf8(wide) + "...", fontSize) > width)
        wide.pop_back();
    return Text::ToUtf8(wide) + "\xE2\x80\xA6";  // …
}

// The precision falls with the length: 5430 s gives "1 h 30 min", 125 s gives "2 min 5 s", and
// only below one minute are fractions of a second left to FormatSeconds.
std::string FormatDuration(long long us)
{
    const long long totalSeconds = us / 1000000;
    const long long hours = totalSeconds / 3600;
    const long long minutes = (totalSeconds / 60) % 60;
    const long long seconds = totalSeconds % 60;
    if (hours > 0)
        return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
    if (minutes > 0)
        return std::to_string(minutes) + " min " + std::to_string(seconds) + " s";
    return Text::FormatSeconds(KCBaseTimeDiff(us)) + " s";
}

// A point of a drawn signal: a pixel column's range, or one sample (minimum = maximum).
struct Vertex {
    // The horizontal position is already in pixels, but minimum and maximum are still values:
    // their scale is known only after all runs of the lane have been looked at.
    double m_dX = 0.0;
    double m_dMin = 0.0;
    double m_dMax = 0.0;
};
using KCRun = std::vector<Vertex>;

// A lane of the shared model, placed in the picture.
struct Lane {
    Lanes::Lane m_Lane;
    // These three point into the recording and are null where they do not apply, so the kind of
    // the lane must be known before one is used.
    const Stream* m_pStream = nullptr;                 // signal and span lanes
    const AnnotationSource* m_pAnnotations = nullptr;  // annotation lanes
    const KCIStrmChannel* m_pChannel = nullptr;        // signal lanes
    double m_dTop = 0.0;
    double m_dHeight = 0.0;
};

// Made for one picture. It keeps references to the recording and the options, which must both
// outlive it.
class Renderer {
public:
    // The steps build on each other: the width gives the label column, both give the number of
    // pixel columns, and BuildLanes at the end gives the height that Render needs to open the
    // document.
    Renderer(const Recording& recording, const Options& options) : m_Recording(recording), m_Options(options)
    {
        m_dWidth = std::clamp(options.m_nWidth, s_nMinWidth, s_nMaxWidth);
        // The label column takes 13 % of the width within limits: a width of 1600 gives 208, a
        // width of 1000 would give 130 and is raised to 160.
        m_dPlotLeft = std::clamp(std::round(m_dWidth * 0.13), 160.0, 240.0);
        // One column per pixel of the plot area. A width of 1600 leaves 1600 - 208 - 28 = 1364
        // columns.
        m_nColumns = static_cast<int>(m_dWidth - m_dPlotLeft - s_dMarginRight);
        KCBaseTimeDiff from;
        KCBaseTimeDiff to;
        Lanes::GetFullRange(recording, from, to);
        // Far beyond any recording (±73,000 years) times are clamped, so that the view's arithmetic
        // cannot overflow.
        const auto clamp = [](const KCBaseTimeDiff& time) {
            return std::clamp(time.GetTimeDiff(), -s_llViewLimit, s_llViewLimit);
        };
        // Each end can be given by itself; the missing one comes from the full range of the
        // recording.
        m_llFrom = clamp(options.m_tdFrom.value_or(from));
        m_llTo = clamp(options.m_tdTo.value_or(to));
        // An empty or reversed range becomes one second from its start, because X divides by the
        // length of the view. Lowering the start first keeps the end within the limit too.
        if (m_llTo <= m_llFrom) {
            m_llFrom = std::min(m_llFrom, s_llViewLimit - 1000000);
            m_llTo = m_llFrom + 1000000;
        }
        BuildLanes();
    }

    // Frames come first, selections over them, and the signals, spans and annotations on top, so
    // that a selection tints the background without covering the data.
    std::string Render()
    {
        SvgWriter svg(m_dWidth, m_dHeight);
        AddStyles(svg);
        // The id is what the "url(#plot)" attributes refer to. The area covers the full height, so
        // selection labels above the lanes are not cut off, only what sticks out to the left or
        // right.
        svg.AddClipRect("plot", m_dPlotLeft, 0, m_nColumns, m_dHeight);
        // Must be set before the header and the selections are drawn, since both read it.
        m_vecSelections = m_Recording.GetSelections();
        svg.Rect(0, 0, m_dWidth, m_dHeight, SvgWriter::Attr("class", "page"));
        DrawHeader(svg);
        // Computed from absolute times so that ticks suit the clock and not the start of the
        // recording. The grid lines in the lanes and the axis share this one list and therefore
        // line up.
        const auto ticks = Ticks::GetTimeTicks(Absolute(m_llFrom), Absolute(m_llTo), m_nColumns, s_dSmallFont, 28);
        for (const Lane& lane : m_vecLanes)
            DrawLaneFrame(svg, lane, ticks);
        DrawSelections(svg);
        for (const Lane& lane : m_vecLanes) {
            switch (lane.m_Lane.m_eKind) {
            case Lanes::EKind::eSignal: DrawSignal(svg, lane); break;
            case Lanes::EKind::eSpan: DrawSpan(svg, lane); break;
            case Lanes::EKind::eAnnotations: DrawAnnotations(svg, lane); break;
            }
        }
        DrawTimeAxis(svg, ticks);
        return svg.GetDocument();
    }

private:
    // Microseconds since the epoch for a time on the common axis. Absolute(0) is the reference
    // itself, which is subtracted again to bring a tick back to the axis.
    long long Absolute(long long relative) const
    {
        KCBaseTime time = m_Recording.GetReference();
        time += KCBaseTimeDiff(relative);
        return time.GetMicrosecondsSinceEpoch();
    }

    // Linear from the view to the plot area: with a view of 0 to 10 s, a left edge at 208 and 1364
    // columns, 2.5 s lies at 208 + 0.25 * 1364 = 549.
    double X(long long relativeUs) const
    {
        // Both times are converted before subtracting: times from the recording are not clamped
        // like the view, and a difference of integers could overflow.
        const double fraction =
            (static_cast<double>(relativeUs) - static_cast<double>(m_llFrom)) / static_cast<double>(m_llTo - m_llFrom);
        // Far outside the view a coordinate only needs to stay outside it.
        return m_dPlotLeft + std::clamp(fraction, -1.0, 2.0) * m_nColumns;
    }

    // Places the chosen lanes from top to bottom in the order of the shared model, leaving no
    // empty space for those that the channel patterns drop.
    void BuildLanes()
    {
        double y = s_dHeaderHeight;
        const size_t streams = m_Recording.GetStreams().size();
        size_t lastGroup = 0;
        for (Lanes::Lane& shared : Lanes::Build(m_Recording)) {
            Lane lane;
            const bool bAnnotations = shared.m_eKind == Lanes::EKind::eAnnotations;
            if (bAnnotations) {
                lane.m_pAnnotations = &m_Recording.GetAnnotationSources()[shared.m_nSource];
                // Annotation lanes answer to the fixed name "annotations" and to their own second
                // name.
                if (!IsChosen("annotations", shared.m_strSubName))
                    continue;
            } else {
                lane.m_pStream = &m_Recording.GetStreams()[shared.m_nStream];
                if (shared.m_eKind == Lanes::EKind::eSignal)
                    lane.m_pChannel = &Lanes::GetChannel(m_Recording, shared);
                // A channel without a name of its own is judged by the name of its stream.
                const std::string channelName = shared.m_strSubName.empty() ? shared.m_strName : shared.m_strSubName;
                if (!IsChosen(shared.m_strName, channelName))
                    continue;
            }
            // Each stream and each annotation file is a group of lanes, set apart from the one before.
            const size_t group = bAnnotations ? streams + shared.m_nSource : shared.m_nStream;
            if (!m_vecLanes.empty() && group != lastGroup)
                y += s_dStreamGap - s_dLaneGap;
            lastGroup = group;
            lane.m_dTop = y;
            lane.m_dHeight = shared.m_eKind == Lanes::EKind::eSignal ? m_Options.m_dLaneHeight
                             : bAnnotations                          ? s_dAnnotationLaneHeight
                                                                     : s_dSpanLaneHeight;
            y += lane.m_dHeight + s_dLaneGap;
            // Moves the strings out of the model's lane, so nothing after this line in the loop
            // may read `shared`.
            lane.m_Lane = std::move(shared);
            m_vecLanes.push_back(std::move(lane));
        }
        // Takes off the gap added after the last lane. Without any lane a plot area of 40 pixels
        // remains, giving a bottom of 110 and a picture height of 172.
        m_dLanesBottom = std::max(y - s_dLaneGap, s_dHeaderHeight + 40);
        m_dHeight = m_dLanesBottom + s_dAxisHeight;
    }

    // Whether --channels keeps a lane, by its stream's name or its channel's.
    bool IsChosen(const std::string& streamName, const std::string& channelName) const
    {
        // Without patterns everything is kept; otherwise one match is enough. The joined form lets
        // a single pattern name both parts, e.g. "Night ECG".
        if (m_Options.m_vecChannelPatterns.empty())
            return true;
        for (const std::string& pattern : m_Options.m_vecChannelPatterns) {
            if (Text::MatchesPattern(streamName, pattern) || Text::MatchesPattern(channelName, pattern) ||
                Text::MatchesPattern(streamName + " " + channelName, pattern))
                return true;
        }
        return false;
    }

    // Whether an interval reaches into the view.
    bool IsInView(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end) const
    {
        // Both ends are inclusive, so an annotation without duration that lies exactly on the edge
        // of the view still counts.
        return end.GetTimeDiff() >= m_llFrom && start.GetTimeDiff() <= m_llTo;
    }

    // The class names must agree with those used by the drawing methods. The sizes of title, names
    // and small text repeat numbers used for measuring (18, s_dNameFont, s_dSmallFont): if only
    // one side changes, shortened and right-aligned texts no longer fit their place.
    static void AddStyles(SvgWriter& svg)
    {
        svg.AddStyle("text { font-family: 'DejaVu Sans', Verdana, Arial, sans-serif; fill: #1c2833; }");
        svg.AddStyle(".page { fill: #ffffff; }");
        svg.AddStyle(".title { font-size: 18px; font-weight: bold; }");
        svg.AddStyle(".subtitle { font-size: 12px; fill: #566573; }");
        svg.AddStyle(".name { font-size: 13px; font-weight: bold; }");
        svg.AddStyle(".small { font-size: 11px; fill: #566573; }");
        svg.AddStyle(".tick { font-size: 11px; fill: #424949; }");
        svg.AddStyle(".lane { fill: #fbfcfc; stroke: #d5d8dc; stroke-width: 1; }");
        svg.AddStyle(".grid { stroke: #e5e8e8; stroke-width: 1; }");
        svg.AddStyle(".axis { stroke: #7f8c8d; stroke-width: 1; }");
        svg.AddStyle(".selection { fill: #f5b041; fill-opacity: 0.22; }");
        svg.AddStyle(".selection-edge { stroke: #e67e22; stroke-width: 1; stroke-opacity: 0.8; }");
        svg.AddStyle(".bin { fill: #5d6d7e; fill-opacity: 0.75; }");
        svg.AddStyle(".bin-alt { fill: #85929e; fill-opacity: 0.75; }");
        svg.AddStyle(".bin-edge { stroke: #5d6d7e; stroke-width: 1; stroke-dasharray: 3 3; stroke-opacity: 0.6; }");
        svg.AddStyle(".note { font-size: 11px; fill: #909497; font-style: italic; }");
        svg.AddStyle(".span-label { font-size: 11px; fill: #ffffff; }");
        svg.AddStyle(".annotation-span { fill: #5d6d7e; fill-opacity: 0.7; }");
        svg.AddStyle(".annotation-marker { stroke: #5d6d7e; stroke-width: 1.5; }");
        svg.AddStyle(".annotation-label { font-size: 11px; fill: #1c2833; }");
    }

    void DrawHeader(SvgWriter& svg) const
    {
        const std::string& title = m_Recording.GetManifest().GetTitle();
        // Limited to 60 % of the width and measured at the font size of the title class.
        svg.Text(12, 28, Ellipsize(title.empty() ? "Recording" : title, 18, m_dWidth * 0.6),
                 SvgWriter::Attr("class", "title"));
        KCBaseTime from = m_Recording.GetReference();
        from += KCBaseTimeDiff(m_llFrom);
        KCBaseTime to = m_Recording.GetReference();
        to += KCBaseTimeDiff(m_llTo);
        // Without any date-time the clock would show times at the epoch, so the range is given in
        // seconds instead.
        const std::string span = m_Recording.IsRelative()
                                     ? Text::FormatSeconds(KCBaseTimeDiff(m_llFrom)) + " \xE2\x80\x93 " +
                                           Text::FormatSeconds(KCBaseTimeDiff(m_llTo)) + " s (no date-time)"
                                     : Text::FormatClock(from) + " \xE2\x80\x93 " + Text::FormatClock(to) + " UTC";
        // Counts the streams of the recording, including those whose lanes the channel patterns
        // have dropped.
        const std::string subtitle = span + "  \xC2\xB7  " + FormatDuration(m_llTo - m_llFrom) + "  \xC2\xB7  " +
                                     Text::Plural(static_cast<long long>(m_Recording.GetStreams().size()), "stream");
        svg.Text(12, 50, subtitle, SvgWriter::Attr("class", "subtitle"));

        // Legend, right-aligned on the subtitle's line.
        double x = m_dWidth - s_dMarginRight;
        // Works from right to left: the label is placed first, then the swatch before it, and `x`
        // is left where the next entry ends. The first call is therefore the rightmost entry.
        const auto legend = [&](const std::string& label, const std::string& swatchClass) {
            x -= Ticks::GetTextWidth(label, s_dSmallFont);
            svg.Text(x, 50, label, SvgWriter::Attr("class", "small"));
            x -= 20;
            svg.Rect(x, 40, 14, 12, SvgWriter::Attr("class", swatchClass));
            x -= 18;
        };
        // Only what the picture shows.
        bool bBins = false;
        // Looks only at lanes that were kept, so bins of a dropped stream do not bring their
        // legend entry into the picture.
        for (const Lane& lane : m_vecLanes) {
            if (lane.m_pStream == nullptr)
                continue;
            for (const KCStrmSelectionItem& bin : Recording::GetTimeBins(*lane.m_pStream->m_spStream))
                bBins = bBins || IsInView(bin.GetStart(), bin.GetEnd());
        }
        bool bSelections = false;
        // Selections cross all lanes, so here only the time range matters.
        for (const KCStrmSelectionItem& item : m_vecSelections)
            bSelections = bSelections || IsInView(item.GetStart(), item.GetEnd());
        bool bAnnotations = false;
        for (const Lane& lane : m_vecLanes) {
            if (lane.m_pAnnotations != nullptr)
                bAnnotations = bAnnotations || !GetAnnotationsInView(*lane.m_pAnnotations).empty();
        }
        if (bAnnotations)
            legend("annotation", "annotation-span");
        if (bBins)
            legend("time bin", "bin");
        if (bSelections)
            legend("selection", "selection");
    }

    // Background, grid lines and the names on the left. The value axis is not part of it, because
    // its scale depends on the samples and is found in DrawSignal.
    void DrawLaneFrame(SvgWriter& svg, const Lane& lane, const std::vector<Ticks::Tick>& ticks) const
    {
        svg.Rect(m_dPlotLeft, lane.m_dTop, m_nColumns, lane.m_dHeight, SvgWriter::Attr("class", "lane"));
        for (const Ticks::Tick& tick : ticks) {
            // Tick values are doubles since the epoch. Whole microseconds are exact up to 2^53,
            // about 285 years from the epoch, so the way back to the axis loses nothing for
            // ordinary dates.
            const double x = X(static_cast<long long>(tick.m_dValue) - Absolute(0));
            svg.Line(x, lane.m_dTop, x, lane.m_dTop + lane.m_dHeight, SvgWriter::Attr("class", "grid"));
        }
        // Signal lanes keep the right part of the label column free for tick labels: with the plot
        // at 208 the names get 138 pixels, in other lanes 188.
        const double labelWidth =
            m_dPlotLeft - 12 - (lane.m_Lane.m_eKind == Lanes::EKind::eSignal ? s_dTickLabelWidth : 8);
        const double nameLine = lane.m_Lane.m_eKind == Lanes::EKind::eSignal ? 17 : 13;
        double y = lane.m_dTop + nameLine;
        svg.Text(12, y, Ellipsize(lane.m_Lane.m_strName, s_dNameFont, labelWidth), SvgWriter::Attr("class", "name"));
        const double lineStep = lane.m_Lane.m_eKind == Lanes::EKind::eSignal ? 15 : 13;
        if (!lane.m_Lane.m_strSubName.empty()) {
            y += lineStep;
            svg.Text(12, y, Ellipsize(lane.m_Lane.m_strSubName, s_dSmallFont, labelWidth),
                     SvgWriter::Attr("class", "small"));
        }
        // The unit is left out when its line would fall below the lane. In a span lane of 30
        // pixels the name is at 13 and a second name at 26, so a unit at 39 is dropped.
        if (!lane.m_Lane.m_strUnit.empty() && y + lineStep <= lane.m_dTop + lane.m_dHeight) {
            y += lineStep;
            svg.Text(12, y, Ellipsize(lane.m_Lane.m_strUnit, s_dSmallFont, labelWidth),
                     SvgWriter::Attr("class", "small"));
        }
    }

    // Both ways of drawing a signal ask for the same grid, so the choice between them and the
    // measuring refer to the same columns.
    Lanes::ColumnGrid GetGrid() const { return {m_llFrom, m_llTo, m_nColumns}; }

    // The envelope of a dense signal: per pixel column the extremes of the samples in it. Runs of
    // columns with data are joined; a column without valid samples breaks the run (a pause in the
    // recording, or invalid samples).
    std::vector<KCRun> GetColumnRuns(const Lane& lane) const
    {
        const Lanes::ColumnMeasure columns(*lane.m_pChannel);
        const Lanes::ColumnGrid grid = GetGrid();
        // Starts with one empty run to append to. The last run can also stay empty, so whoever
        // reads the list has to allow for that.
        std::vector<KCRun> runs(1);
        for (int i = 0; i < m_nColumns; ++i) {
            const auto extremes = columns.Measure(grid, i);
            // Infinite or NaN extremes count as no data: a single one would spoil the value range
            // of the whole lane.
            if (!extremes || !std::isfinite(extremes->first) || !std::isfinite(extremes->second)) {
                // Opens a new run only after one with data, so a long pause does not leave one
                // empty run per column.
                if (!runs.back().empty())
                    runs.emplace_back();
                continue;
            }
            // The half pixel puts the point in the middle of its column.
            runs.back().push_back({m_dPlotLeft + i + 0.5, Shown(lane, extremes->first), Shown(lane, extremes->second)});
        }
        return runs;
    }

    // The lift is taken off before scaling: with a lift of 2 and a scale of 1000 a value of 2.5 is
    // shown as 500. Both ways of drawing pass through here, so the value axis fits either.
    static double Shown(const Lane& lane, double value) { return (value - lane.m_Lane.m_dLift) * lane.m_Lane.m_dScale; }

    // A signal whose columns are narrower than its samples, drawn through its samples at their own
    // times; invalid samples and gaps break the line. Empty when it is drawn in columns.
    std::vector<KCRun> GetSampleRuns(const Lane& lane) const
    {
        // The caller tells two results apart: an empty list means the signal is to be drawn in
        // columns, while a list with one empty run means samples were in view but none was valid.
        const KCIStrmChannel& channel = *lane.m_pChannel;
        std::vector<KCRun> runs;
        const auto range = Lanes::FindSamplesInView(channel, GetGrid());
        if (!range)
            return runs;
        runs.emplace_back();
        // This object is passed to the call in the loop for each index in turn. If it is null, the
        // loop does not run at all.
        boost::intrusive_ptr<KCStrmSample> sample = channel.GetSample(range->first);
        long long previous = 0;
        for (long long i = range->first; sample && i <= range->second; ++i) {
            channel.GetSample(sample, i);
            const long long time = sample->m_tdTime.GetTimeDiff();
            // The first sample has no predecessor, so the gap test starts with the second. A break
            // is only made after a run with data, which keeps invalid stretches from piling up
            // empty runs.
            if ((!sample->m_bValid || (i > range->first && Lanes::IsGap(channel, previous, time))) &&
                !runs.back().empty())
                runs.emplace_back();
            // Also updated for invalid samples, so a gap is measured between neighbouring samples
            // and not between valid ones.
            previous = time;
            if (!sample->m_bValid)
                continue;
            const double value = Shown(lane, sample->m_dValue);
            runs.back().push_back({X(time), value, value});
        }
        return runs;
    }

    void DrawSignal(SvgWriter& svg, const Lane& lane) const
    {
        // Tries the sample form first and falls back to columns only when that list is empty,
        // which does not happen for a range of invalid samples.
        std::vector<KCRun> runs = GetSampleRuns(lane);
        if (runs.empty())
            runs = GetColumnRuns(lane);
        // The value range of what is in view (the samples just outside it draw the lines to the edges).
        double low = std::numeric_limits<double>::infinity();
        // The limits start the wrong way round, so `low > high` afterwards means that no vertex
        // lay inside the plot.
        double high = -low;
        for (const KCRun& run : runs) {
            for (const Vertex& vertex : run) {
                if (vertex.m_dX >= m_dPlotLeft && vertex.m_dX <= m_dPlotLeft + m_nColumns) {
                    low = std::min(low, vertex.m_dMin);
                    high = std::max(high, vertex.m_dMax);
                }
            }
        }
        const double top = lane.m_dTop + 6;
        const double bottom = lane.m_dTop + lane.m_dHeight - 6;
        if (low > high) {
            // Time bins belong to the stream and not to its samples, so they are drawn even when
            // there is nothing else to show.
            svg.BeginGroup(SvgWriter::Attr("clip-path", "url(#plot)"));
            DrawTimeBins(svg, lane);
            svg.EndGroup();
            svg.Text(m_dPlotLeft + m_nColumns / 2.0, lane.m_dTop + lane.m_dHeight / 2 + 4, "no samples in this range",
                     SvgWriter::Attr("class", "note") + SvgWriter::Attr("text-anchor", "middle"));
            return;
        }
        if (lane.m_Lane.m_bAudio) {
            // Audio is centred on zero: values from -0.2 to 0.5 give a range of -0.5 to 0.5. The
            // lower bound of 0.001 keeps silence a flat line with a scale that can be divided by.
            high = std::max({std::fabs(low), std::fabs(high), 1e-3});
            low = -high;
        }
        // A constant signal would make the range zero, and Y divides by it. A constant 37 is
        // widened by 1.85 to 35.15 and 38.85, a constant 0 to -1 and 1.
        if (high - low <= std::fabs(high) * 1e-9) {
            const double pad = std::max(std::fabs(high) * 0.05, 1.0);
            low -= pad;
            high += pad;
        }
        const double pad = (high - low) * 0.06;
        low -= pad;
        high += pad;
        // Turns the direction around, because pixels count downwards: `low` lies at the bottom and
        // `high` at the top. It refers to the limits after the padding.
        const auto Y = [&](double value) { return bottom - (value - low) / (high - low) * (bottom - top); };

        // Outside the clipped group, since the tick labels stand to the left of the plot area and
        // would be cut away.
        DrawValueAxis(svg, lane, low, high, Y);
        svg.BeginGroup(SvgWriter::Attr("clip-path", "url(#plot)"));
        DrawTimeBins(svg, lane);
        // The stroke is needed besides the fill: a run drawn through samples has equal upper and
        // lower edges, so its shape has no area and only the outline is seen.
        const std::string style = SvgWriter::Attr("fill", lane.m_Lane.m_pszColor) +
                                  SvgWriter::Attr("fill-opacity", "0.55") +
                                  SvgWriter::Attr("stroke", lane.m_Lane.m_pszColor) +
                                  SvgWriter::Attr("stroke-width", "1") + SvgWriter::Attr("stroke-linejoin", "round");
        for (const KCRun& run : runs) {
            if (run.size() == 1) {
                // A lone value, e.g. the last sample before a gap: a small mark so that it shows.
                const double yMax = Y(run.front().m_dMax);
                svg.Rect(run.front().m_dX - 1.5, yMax - 1.5, 3, Y(run.front().m_dMin) - yMax + 3,
                         SvgWriter::Attr("fill", lane.m_Lane.m_pszColor));
                continue;
            }
            // The upper edge left to right, then the lower edge back: one shape per run.
            KCPoints outline;
            // Each vertex gives a point on the way out and one on the way back: three vertices
            // make six points.
            outline.reserve(2 * run.size());
            for (const Vertex& vertex : run)
                outline.emplace_back(vertex.m_dX, Y(vertex.m_dMax));
            for (auto it = run.rbegin(); it != run.rend(); ++it)
                outline.emplace_back(it->m_dX, Y(it->m_dMin));
            // An empty run can remain at the end of the list and has no shape to draw.
            if (!run.empty())
                svg.Polygon(outline, style);
        }
        svg.EndGroup();
    }

    // A template so that the local function of DrawSignal can be passed in directly; labels and
    // signal thus use the very same scale.
    template <typename ToY>
    void DrawValueAxis(SvgWriter& svg, const Lane& lane, double low, double high, ToY Y) const
    {
        // About one tick per 24 pixels but room for at least three: a lane of 120 pixels allows
        // five.
        const int maxTicks = std::max(3, static_cast<int>(lane.m_dHeight / 24));
        for (const Ticks::Tick& tick : Ticks::GetValueTicks(low, high, maxTicks)) {
            const double y = Y(tick.m_dValue);
            svg.Line(m_dPlotLeft, y, m_dPlotLeft + m_nColumns, y, SvgWriter::Attr("class", "grid"));
            svg.Line(m_dPlotLeft - 4, y, m_dPlotLeft, y, SvgWriter::Attr("class", "axis"));
            svg.Text(m_dPlotLeft - 7, y + 4, tick.m_strLabel,
                     SvgWriter::Attr("class", "tick") + SvgWriter::Attr("text-anchor", "end"));
        }
    }

    void DrawSpan(SvgWriter& svg, const Lane& lane) const
    {
        const KCIStrmStream& stream = *lane.m_pStream->m_spStream;
        const long long start = stream.GetStart().GetTimeDiff();
        const long long end = stream.GetEnd().GetTimeDiff();
        const double x0 = X(start);
        // A span shorter than a pixel at this zoom still gets a bar one pixel wide.
        const double x1 = std::max(X(end), x0 + 1);
        const double y = lane.m_dTop + 7;
        const double height = lane.m_dHeight - 14;
        svg.BeginGroup(SvgWriter::Attr("clip-path", "url(#plot)"));
        DrawTimeBins(svg, lane);
        svg.Rect(x0, y, x1 - x0, height,
                 SvgWriter::Attr("fill", lane.m_Lane.m_pszColor) + SvgWriter::Attr("fill-opacity", "0.8") +
                     SvgWriter::Attr("rx", "3"));
        svg.EndGroup();
        std::string label = FormatDuration(end - start);
        // Only a video adds rate and frame count; other spans show just their duration. A whole
        // rate is written without decimals, e.g. 25, and another with two, e.g. 29.97.
        if (const auto* video = dynamic_cast<const KCStrmVideoStream*>(&stream)) {
            const double rate = video->GetSampleRate();
            label = Text::FormatValue(rate, rate == std::floor(rate) ? 0 : 2) + " fps  \xC2\xB7  " +
                    Text::FormatCount(video->GetNrOfSamples()) + " frames  \xC2\xB7  " + label;
        }
        // The label goes where the bar is visible.
        const double visible0 = std::max(x0, m_dPlotLeft);
        // For a bar outside the view this lies left of `visible0`. The width is then negative and
        // the label is left out, as it is when the text does not fit with 6 pixels on either side.
        const double visible1 = std::min(x1, m_dPlotLeft + m_nColumns);
        if (visible1 - visible0 >= Ticks::GetTextWidth(label, s_dSmallFont) + 12)
            svg.Text(visible0 + 6, y + height / 2 + 4, label, SvgWriter::Attr("class", "span-label"));
    }

    // Goes through the whole source and tests both ends, since a long span that began before the
    // view can still reach into it. The onset order is kept, which the labelling relies on.
    std::vector<Annotation> GetAnnotationsInView(const AnnotationSource& source) const
    {
        std::vector<Annotation> visible;
        for (Annotation annotation : source.m_Annotations) {
            if (IsInView(annotation.m_tdStart, annotation.m_tdEnd))
                visible.push_back(std::move(annotation));
        }
        return visible;
    }

    // Spans as bars and instants as markers, each labelled where its label fits in one of two rows
    // without touching another; more annotations than a few per pixel column become a density strip.
    void DrawAnnotations(SvgWriter& svg, const Lane& lane) const
    {
        const std::vector<Annotation> visible = GetAnnotationsInView(*lane.m_pAnnotations);
        const double right = m_dPlotLeft + m_nColumns;
        svg.BeginGroup(SvgWriter::Attr("clip-path", "url(#plot)"));
        // The strip takes over above one annotation per four pixel columns: with 1364 columns 341
        // are drawn singly and 342 as a density.
        if (visible.size() * 4 > static_cast<size_t>(m_nColumns)) {
            DrawAnnotationDensity(svg, lane, visible);
            svg.EndGroup();
            svg.Text(m_dPlotLeft + 6, lane.m_dTop + 12,
                     Text::FormatCount(static_cast<long long>(visible.size())) + " annotations: their density",
                     SvgWriter::Attr("class", "note"));
            return;
        }
        const double barTop = lane.m_dTop + lane.m_dHeight - 13;
        // Where the last label of each row ends. The start value lies far to the left, so the
        // first label fits in either row.
        double rowEnds[] = {-1e300, -1e300};
        for (const Annotation& annotation : visible) {
            const double x0 = X(annotation.m_tdStart.GetTimeDiff());
            const double x1 = X(annotation.m_tdEnd.GetTimeDiff());
            // The width in pixels decides, not the duration: a short span becomes a marker too
            // when the view is wide.
            if (x1 - x0 >= 1) {
                svg.Rect(x0, barTop, x1 - x0, 8, SvgWriter::Attr("class", "annotation-span"));
            } else {
                svg.Line(x0, lane.m_dTop + 2, x0, lane.m_dTop + lane.m_dHeight - 2,
                         SvgWriter::Attr("class", "annotation-marker"));
            }
            if (annotation.m_strText.empty())
                continue;
            const std::string label = Ellipsize(annotation.m_strText, s_dSmallFont, s_dAnnotationLabelWidth);
            // The label of a span that began before the view starts at the left edge of the plot
            // and not outside it.
            const double x = std::max(x0, m_dPlotLeft) + 3;
            const double width = Ticks::GetTextWidth(label, s_dSmallFont);
            // Prefers the upper row and wants 6 pixels of distance. When neither row has room, the
            // label is dropped but its bar or marker stays. Comparing with the last end is enough,
            // because the annotations come in onset order.
            for (size_t row = 0; row < 2; ++row) {
                if (x < rowEnds[row] + 6 || x + width > right)
                    continue;
                svg.Text(x, lane.m_dTop + 12 + 13 * static_cast<double>(row), label,
                         SvgWriter::Attr("class", "annotation-label"));
                rowEnds[row] = x + width;
                break;
            }
        }
        svg.EndGroup();
    }

    // Per pixel column how many annotations reach into it, as the strength of the lane's colour.
    void DrawAnnotationDensity(SvgWriter& svg, const Lane& lane, const std::vector<Annotation>& visible) const
    {
        // Holds changes instead of counts, so a long span costs two steps and not one per column.
        // A span over columns 3 to 5 adds 1 at 3 and takes 1 off at 6. The extra element takes the
        // end of a span that reaches the last column.
        std::vector<long long> change(static_cast<size_t>(m_nColumns) + 1, 0);
        const auto column = [&](const KCBaseTimeDiff& time) {
            // Limited to the plot, so spans that reach beyond the view count from its first or up
            // to its last column.
            return static_cast<size_t>(
                std::clamp(std::floor(X(time.GetTimeDiff()) - m_dPlotLeft), 0.0, static_cast<double>(m_nColumns - 1)));
        };
        for (const Annotation& annotation : visible) {
            ++change[column(annotation.m_tdStart)];
            --change[column(annotation.m_tdEnd) + 1];
        }
        std::vector<long long> counts(static_cast<size_t>(m_nColumns));
        long long running = 0;
        // Starts at 1 because the opacity divides by it.
        long long most = 1;
        for (size_t c = 0; c < counts.size(); ++c) {
            // The running sum of the changes is the number of annotations over this column.
            running += change[c];
            counts[c] = running;
            most = std::max(most, running);
        }
        // Runs of equal counts are one rectangle each.
        for (size_t c = 0; c < counts.size();) {
            size_t end = c + 1;
            while (end < counts.size() && counts[end] == counts[c])
                ++end;
            if (counts[c] > 0) {
                char opacity[16];
                // From 0.15 upwards, so that a single annotation stays visible: a count of 1 where
                // the highest is 5 gives 0.320, the highest itself 1.000.
                std::snprintf(opacity, sizeof opacity, "%.3f",
                              0.15 + 0.85 * static_cast<double>(counts[c]) / static_cast<double>(most));
                // Starts 16 pixels below the top, under the line of text that DrawAnnotations
                // writes there.
                svg.Rect(m_dPlotLeft + static_cast<double>(c), lane.m_dTop + 16, static_cast<double>(end - c),
                         lane.m_dHeight - 20,
                         SvgWriter::Attr("class", "annotation-density") +
                             SvgWriter::Attr("fill", lane.m_Lane.m_pszColor) +
                             SvgWriter::Attr("fill-opacity", opacity));
            }
            c = end;
        }
    }

    // Expects a lane with a stream, so it is not for annotation lanes, and a clipped group opened
    // by the caller, as bins may reach beyond the plot.
    void DrawTimeBins(SvgWriter& svg, const Lane& lane) const
    {
        const auto bins = Recording::GetTimeBins(*lane.m_pStream->m_spStream);
        for (size_t b = 0; b < bins.size(); ++b) {
            const double x0 = X(bins[b].GetStart().GetTimeDiff());
            const double x1 = X(bins[b].GetEnd().GetTimeDiff());
            // The two classes alternate so that bins which touch can be told apart. A bin narrower
            // than a pixel is drawn one pixel wide.
            svg.Rect(x0, lane.m_dTop + 1, std::max(x1 - x0, 1.0), 4,
                     SvgWriter::Attr("class", b % 2 == 0 ? "bin" : "bin-alt"));
            for (const double x : {x0, x1})
                svg.Line(x, lane.m_dTop + 5, x, lane.m_dTop + lane.m_dHeight, SvgWriter::Attr("class", "bin-edge"));
        }
    }

    // One tinted area over the whole column of lanes with its number above. The list must have
    // been filled by Render.
    void DrawSelections(SvgWriter& svg) const
    {
        const double top = s_dHeaderHeight - 2;
        double lastLabelRight = -1e9;
        int number = 0;
        svg.BeginGroup(SvgWriter::Attr("clip-path", "url(#plot)"));
        for (const KCStrmSelectionItem& item : m_vecSelections) {
            // Counts selections outside the view as well, so a selection keeps its number whatever
            // part of the recording is drawn.
            ++number;
            const double x0 = X(item.GetStart().GetTimeDiff());
            const double x1 = std::max(X(item.GetEnd().GetTimeDiff()), x0 + 1);
            svg.Rect(x0, top, x1 - x0, m_dLanesBottom - top, SvgWriter::Attr("class", "selection"));
            for (const double x : {x0, x1})
                svg.Line(x, top, x, m_dLanesBottom, SvgWriter::Attr("class", "selection-edge"));
            const std::string label = "S" + std::to_string(number);
            const double labelX = std::max(x0, m_dPlotLeft) + 3;
            const bool bVisible = x1 > m_dPlotLeft && x0 < m_dPlotLeft + m_nColumns;
            // A label is left out when it would touch the one before or start within 16 pixels of
            // the right edge; the numbering goes on regardless.
            if (bVisible && labelX >= lastLabelRight + 4 && labelX < m_dPlotLeft + m_nColumns - 16) {
                svg.Text(labelX, top - 3, label, SvgWriter::Attr("class", "small"));
                lastLabelRight = labelX + Ticks::GetTextWidth(label, s_dSmallFont);
            }
        }
        svg.EndGroup();
    }

    // Uses the ticks of the lane grid. Tick marks sit just below the last lane, labels under them,
    // and a second line for the date or day.
    void DrawTimeAxis(SvgWriter& svg, const std::vector<Ticks::Tick>& ticks) const
    {
        const double y = m_dLanesBottom + 6;
        svg.Line(m_dPlotLeft, y, m_dPlotLeft + m_nColumns, y, SvgWriter::Attr("class", "axis"));
        for (const Ticks::Tick& tick : ticks) {
            const double x = X(static_cast<long long>(tick.m_dValue) - Absolute(0));
            svg.Line(x, y, x, y + 5, SvgWriter::Attr("class", "axis"));
            // A label at the right edge ends there instead of running off the picture.
            const bool bAtEdge = x + Ticks::GetTextWidth(tick.m_strLabel, s_dSmallFont) / 2 > m_dWidth - 2;
            svg.Text(bAtEdge ? m_dWidth - 2 : x, y + 18, tick.m_strLabel,
                     SvgWriter::Attr("class", "tick") + SvgWriter::Attr("text-anchor", bAtEdge ? "end" : "middle"));
            // On a relative axis the clock counts from time 0 at the epoch: days are counted, not dated.
            const long long day = static_cast<long long>(tick.m_dValue) / (86400LL * 1000000LL);
            const std::string subLabel = !m_Recording.IsRelative()                ? tick.m_strSubLabel
                                         : tick.m_strSubLabel.empty() || day == 0 ? std::string()
                                                                                  : "day " + std::to_string(day + 1);
            if (!subLabel.empty())
                svg.Text(x, y + 32, subLabel,
                         SvgWriter::Attr("class", "small") + SvgWriter::Attr("text-anchor", "middle"));
        }
        svg.Text(m_dWidth - s_dMarginRight, m_dHeight - 6, std::string("strm ") + STRM_VERSION_STRING,
                 SvgWriter::Attr("class", "note") + SvgWriter::Attr("text-anchor", "end"));
    }

    const Recording& m_Recording;
    const Options& m_Options;
    // Fetched once at the beginning of Render, for the header and the drawing of the selections.
    std::vector<KCStrmSelectionItem> m_vecSelections;
    double m_dWidth = 0;
    double m_dHeight = 0;
    double m_dPlotLeft = 0;
    double m_dLanesBottom = 0;
    int m_nColumns = 0;
    // The ends of the view in microseconds from the reference. After the constructor the first is
    // always below the second.
    long long m_llFrom = 0;
    long long m_llTo = 0;
    std::vector<Lane> m_vecLanes;
};

}  // namespace

bool IsSvgFile(const std::filesystem::path& file)
{
    // Only the ending is looked at, in any case of letters: "night.SVG" counts, a name without an
    // ending does not. The cast to unsigned char is needed because std::tolower is undefined for
    // negative values.
    std::string extension = Base::PathToUtf8(file.extension());
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".svg";
}

// The renderer lives only for this expression, so its references to the arguments cannot outlast
// them.
std::string ToSvg(const Recording& recording, const Options& options) { return Renderer(recording, options).Render(); }

}  // namespace Cli::Render
