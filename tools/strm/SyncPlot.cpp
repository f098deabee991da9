/*
 * Draws the residuals of a clock fit as a fixed-size SVG scatter plot and returns the document as
 * text. One pass over the pairs finds the time span and the largest residual, and two mappings
 * built from these turn seconds and milliseconds into pixels. Drawing order matters, since SVG
 * paints later elements over earlier ones: the frame and ticks come first, then the zero line, the
 * segment bounds and the pairs.
 */
#include "SyncPlot.h"

#include "SvgWriter.h"
#include "Text.h"
#include "Ticks.h"

#include <algorithm>
#include <cmath>

namespace Cli::Sync {
namespace {

constexpr double kWidth = 960.0;
constexpr double kHeight = 360.0;
constexpr double kLeft = 72.0;
constexpr double kRight = 16.0;
constexpr double kTop = 40.0;
constexpr double kBottom = 40.0;

}  // namespace

std::string PlotResiduals(const Strm::Sync::ClockFit& fit, const std::string& title)
{
    double first = 0.0;
    double last = 1.0;
    double extreme = 0.0;  // ms
    if (!fit.m_vecPairs.empty()) {
        first = last = fit.m_vecPairs.front().m_dTo;
        for (const Strm::Sync::MatchedPair& pair : fit.m_vecPairs) {
            first = std::min(first, pair.m_dTo);
            last = std::max(last, pair.m_dTo);
            extreme = std::max(extreme, std::fabs(pair.m_dResidual) * 1e3);
        }
    }
    // A single pair, or pairs that all share one time, would leave a span of 0 for x() to divide
    // by.
    if (!(last > first))
        last = first + 1.0;
    // The axis is symmetric with a tenth of headroom: a largest residual of 5 ms gives ±5.5 ms,
    // and 0 lands at y = 180, mid-frame. Without any residual above 0 it falls back to ±1 ms, so
    // that y() never divides by 0.
    const double range = extreme > 0.0 ? extreme * 1.1 : 1.0;
    const double plotWidth = kWidth - kLeft - kRight;
    const double plotHeight = kHeight - kTop - kBottom;
    const auto x = [&](double seconds) { return kLeft + (seconds - first) / (last - first) * plotWidth; };
    const auto y = [&](double ms) { return kTop + (range - ms) / (2.0 * range) * plotHeight; };

    SvgWriter svg(kWidth, kHeight);
    svg.AddStyle("text { font: 12px sans-serif; fill: #333; } .axis { stroke: #999; } .zero { stroke: #666; "
                 "stroke-dasharray: 4 3; } .pair { fill: #1f6fb4; } .outlier { fill: #d9480f; } .jump { stroke: "
                 "#2b8a3e; }");
    svg.Text(kLeft, 20.0, title);
    svg.Rect(kLeft, kTop, plotWidth, plotHeight, SvgWriter::Attr("fill", "none") + SvgWriter::Attr("class", "axis"));
    for (const Ticks::Tick& tick : Ticks::GetValueTicks(-range, range, 7)) {
        svg.Line(kLeft - 4.0, y(tick.m_dValue), kLeft, y(tick.m_dValue), SvgWriter::Attr("class", "axis"));
        svg.Text(kLeft - 6.0, y(tick.m_dValue) + 4.0, tick.m_strLabel, SvgWriter::Attr("text-anchor", "end"));
    }
    for (const Ticks::Tick& tick : Ticks::GetValueTicks(first, last, 8)) {
        svg.Line(x(tick.m_dValue), kTop + plotHeight, x(tick.m_dValue), kTop + plotHeight + 4.0,
                 SvgWriter::Attr("class", "axis"));
        svg.Text(x(tick.m_dValue), kTop + plotHeight + 16.0, tick.m_strLabel, SvgWriter::Attr("text-anchor", "middle"));
    }
    svg.Text(kLeft + plotWidth / 2.0, kHeight - 6.0, "seconds on the common axis",
             SvgWriter::Attr("text-anchor", "middle"));
    svg.Text(14.0, kTop + plotHeight / 2.0, "residual (ms)",
             SvgWriter::Attr("transform", "rotate(-90 14 " + SvgWriter::Number(kTop + plotHeight / 2.0) + ")") +
                 SvgWriter::Attr("text-anchor", "middle"));
    svg.Line(kLeft, y(0.0), kLeft + plotWidth, y(0.0), SvgWriter::Attr("class", "zero"));
    // The first segment has no jump before it, so the lines start with the second.
    for (std::size_t k = 1; k < fit.m_vecSegments.size(); ++k) {
        const Strm::Sync::ClockSegment& segment = fit.m_vecSegments[k];
        // With offset 2, stretch 1.25 and first time 50 the line stands at 2 + 50 / 1.25 = 42 s.
        const double at = segment.m_dOffset + segment.m_dFirst / segment.m_dStretch;
        svg.Line(x(at), kTop, x(at), kTop + plotHeight, SvgWriter::Attr("class", "jump"));
    }
    // Outliers go last so that they stay visible where they overlap inliers.
    for (const bool bOutliers : {false, true}) {
        svg.BeginGroup(SvgWriter::Attr("class", bOutliers ? "outlier" : "pair"));
        for (const Strm::Sync::MatchedPair& pair : fit.m_vecPairs)
            if (pair.m_bOutlier == bOutliers)
                svg.Rect(x(pair.m_dTo) - 1.5, y(pair.m_dResidual * 1e3) - 1.5, 3.0, 3.0);
        svg.EndGroup();
    }
    return svg.GetDocument();
}

}  // namespace Cli::Sync
