#pragma once

#include <strm/export.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Strm::Sync {

// How a clock fit matches events and when it trusts the result.
struct FitOptions {
    // Seconds: the farthest a matched pair may lie from the fitted line. Coarser than the events' own
    // jitter, finer than half the shortest gap between events.
    double m_dTolerance = 0.025;
    // Matched pairs needed, in all and as a fraction of the shorter list.
    std::size_t m_nMinMatches = 10;
    double m_dMinMatchedFraction = 0.5;
};

// One matched pair of events: its times on both clocks and its distance from its segment's line.
struct MatchedPair {
    double m_dStream = 0.0;    // seconds on the stream's clock
    double m_dTo = 0.0;        // seconds on the clock fitted to
    double m_dResidual = 0.0;  // seconds: to − (offset + stream ÷ stretch)
    bool m_bOutlier = false;   // rejected by the robust line; not counted as matched
    std::size_t m_nSegment = 0;
};

// A stretch of the stream's clock over which one line holds; the clock jumps between segments.
struct ClockSegment {
    double m_dOffset = 0.0;   // seconds: where the stream's time 0 lies on the clock fitted to
    double m_dStretch = 1.0;  // stream seconds per second of the clock fitted to
    double m_dFirst = 0.0;    // the stream times of its first and last matched events
    double m_dLast = 0.0;
    std::size_t m_nMatched = 0;
};

// The line to = offset + stream ÷ stretch fitted to the events of two clocks, with the figures that
// say how far it can be trusted.
struct ClockFit {
    // False when the fit is refused; m_strRefusal then gives the figures that show why.
    bool m_bTrusted = false;
    std::string m_strRefusal;
    // Of the segment with the most matches.
    double m_dOffset = 0.0;
    double m_dStretch = 1.0;
    double m_dDriftPpm = 0.0;                 // (stretch − 1) × 10^6: how much faster the stream's clock runs
    std::vector<ClockSegment> m_vecSegments;  // in stream time order
    std::vector<MatchedPair> m_vecPairs;      // in stream time order, outliers included
    std::size_t m_nMatched = 0;
    std::size_t m_nOutliers = 0;
    std::size_t m_nUnmatchedStream = 0;  // events of either side in no inlier pair
    std::size_t m_nUnmatchedTo = 0;
    // Seconds, of the absolute residuals of the matched pairs; 0 without any.
    double m_dResidualMedian = 0.0;
    double m_dResidualP95 = 0.0;
    double m_dResidualMax = 0.0;
};

// Fits the stream's clock to another from an event list on each (seconds, any order; NaN,
// infinities and times beyond 10^12 s are ignored). Either side may miss events and have extra ones: the offset is
// found from a histogram of event differences, pairs are matched within the tolerance while the matched span grows, the
// line is refitted with outliers rejected, and events left outside it form further segments where the clock jumps. Pure
// arithmetic on the two lists.
STRM_EXPORT ClockFit FitClock(const std::vector<double>& stream, const std::vector<double>& to,
                              const FitOptions& options = FitOptions());

}  // namespace Strm::Sync
