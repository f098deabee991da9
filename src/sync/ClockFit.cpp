/*
 * Estimates the line that maps one clock's times onto another's from two lists of event times,
 * without knowing which events belong together. FitClock filters and sorts both lists and gives
 * them to Fitter, which gets a rough offset from a histogram of time differences, then matches
 * events and refits the line in turn over a growing span. An accepted line takes its events, and
 * the search goes on in the stream events before and after it, so several segments can result. The
 * segment with the most matches supplies the main figures, which must pass several checks to be
 * trusted.
 */
#include <strm/sync/ClockFit.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numeric>
#include <optional>

namespace Strm::Sync {
namespace {

constexpr std::size_t kChunkEvents = 64;  // consecutive stream events whose differences find the offset
constexpr std::size_t kChunks = 5;        // tried at places spread over the stream
// At four bytes a counter the histogram takes at most 8 MiB; beyond that many bins FindChunkOffset
// widens them instead.
constexpr std::size_t kMaxBins = std::size_t{1} << 21;
constexpr std::size_t kMaxSegments = 8;
constexpr double kRejectMads = 4.0;  // outliers lie beyond this many robust deviations
constexpr double kMadToSigma = 1.4826;
constexpr double kResidualFloor = 1e-4;  // seconds: never reject below this, whatever the spread
constexpr double kChanceMedian = 0.25;   // of the tolerance: the median residual of a real match lies well below
constexpr double kAmbiguous = 0.8;       // a second alignment this close to the best leaves the offset open
constexpr double kMaxSeconds = 1e12;     // times beyond (30,000 years) are no events of a recording
constexpr double kMinStretch = 0.5;      // clocks that differ more than twofold are not one clock drifting
constexpr double kMaxStretch = 2.0;

// to = m_dOffset + m_dSlope × stream.
struct Line {
    double m_dOffset = 0.0;
    double m_dSlope = 1.0;
    double At(double stream) const { return m_dOffset + m_dSlope * stream; }
};

// The indexes point into Fitter's sorted lists, not into the caller's; the residual is signed, the
// to time minus the line's prediction.
struct Pair {
    std::size_t m_nStream;
    std::size_t m_nTo;
    double m_dResidual;
    bool m_bOutlier;
};

struct Segment {
    Line m_Line;
    std::vector<Pair> m_vecPairs;
    std::size_t m_nMatched = 0;
    double m_dMedian = 0.0;
    double m_dAmbiguity = 0.0;  // the second alignment's score as a fraction of the best
};

std::vector<double> Finite(const std::vector<double>& times)
{
    std::vector<double> kept;
    kept.reserve(times.size());
    for (const double t : times)
        if (std::fabs(t) <= kMaxSeconds)  // NaN and infinities too are left out
            kept.push_back(t);
    // Binary searches, index ranges and the use of first and last elements as extremes all rest on
    // this order.
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Takes a copy because nth_element reorders it. For an even count the lower middle value is the
// largest one before the upper: {4, 1, 3, 2} gives upper 3 and, before it, 2, hence 2.5.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1)
        return upper;
    return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half)));
}

class Fitter {
public:
    Fitter(std::vector<double> stream, std::vector<double> to, const FitOptions& options)
        : m_vecStream(std::move(stream)), m_vecTo(std::move(to)), m_Options(options),
          m_vecStreamTaken(m_vecStream.size(), false), m_vecToTaken(m_vecTo.size(), false)
    {
    }

    // Segments over the stream events [first, last), each accepted one taking its events; the first
    // is always returned (accepted or not) so that a refusal has figures.
    void Fit(std::size_t first, std::size_t last, std::vector<Segment>& segments)
    {
        if (last - first < std::max<std::size_t>(m_Options.m_nMinMatches, 2) || segments.size() >= kMaxSegments)
            return;
        std::optional<Segment> segment = FitSegment(first, last);
        if (!segment)
            return;
        const bool bAccepted = IsSound(*segment);
        if (!bAccepted && !segments.empty())
            return;
        // The extremes start crossed, so a segment without inliers leaves spanFirst greater than
        // spanLast and the recursion stops below.
        std::size_t spanFirst = last;
        std::size_t spanLast = first;
        for (const Pair& pair : segment->m_vecPairs)
            if (!pair.m_bOutlier) {
                spanFirst = std::min(spanFirst, pair.m_nStream);
                spanLast = std::max(spanLast, pair.m_nStream);
                // Only inliers are taken. An outlier's to event stays free, and its stream event
                // can be matched again if it lies outside the inliers' span.
                m_vecStreamTaken[pair.m_nStream] = true;
                m_vecToTaken[pair.m_nTo] = true;
            }
        segments.push_back(std::move(*segment));
        if (!bAccepted || spanFirst > spanLast)
            return;
        // The stream side is split by index, the to side only by the taken marks. The earlier part
        // goes first and may use up kMaxSegments before the later part is tried; the list is
        // therefore not in time order.
        Fit(first, spanFirst, segments);
        Fit(spanLast + 1, last, segments);
    }

    // Residuals spread evenly over the tolerance have a median of half of it, and the limit is set
    // at a quarter: with a tolerance of 20 ms, chance gives about 10 ms and at most 5 ms is
    // accepted.
    bool IsSound(const Segment& segment) const
    {
        return segment.m_nMatched >= m_Options.m_nMinMatches &&
               segment.m_dMedian <= kChanceMedian * m_Options.m_dTolerance && segment.m_dAmbiguity < kAmbiguous;
    }

    const std::vector<double>& GetStream() const { return m_vecStream; }
    const std::vector<double>& GetTo() const { return m_vecTo; }

private:
    struct Coarse {
        double m_dOffset = 0.0;
        std::size_t m_nCentre = 0;  // the stream event in the middle of the chunk that found it
        std::size_t m_nScore = 0;
        double m_dAmbiguity = 0.0;
    };

    std::optional<Segment> FitSegment(std::size_t first, std::size_t last)
    {
        std::vector<double> free;
        for (std::size_t j = 0; j < m_vecTo.size(); ++j)
            if (!m_vecToTaken[j])
                free.push_back(m_vecTo[j]);
        if (free.empty())
            return std::nullopt;
        const Coarse coarse = FindOffset(first, last, free);
        if (coarse.m_nScore == 0)
            return std::nullopt;

        Segment segment;
        segment.m_dAmbiguity = coarse.m_dAmbiguity;
        segment.m_Line = Line{coarse.m_dOffset, 1.0};
        // Grow the matched span from the chunk outwards, doubling it, so that the slope is known well
        // enough before events far away are matched with it.
        const std::size_t chunkFirst = coarse.m_nCentre - std::min(coarse.m_nCentre - first, kChunkEvents / 2);
        const std::size_t chunkLast = std::min(last - 1, coarse.m_nCentre + kChunkEvents / 2);
        const double centre = m_vecStream[coarse.m_nCentre];
        // The tolerance is the least half width: a chunk of equal times would otherwise give 0,
        // which doubling never enlarges, and the loop would not end.
        double half =
            std::max({m_vecStream[chunkLast] - centre, centre - m_vecStream[chunkFirst], m_Options.m_dTolerance});
        // With a slope wrong by 0.0001 the line misses by 10 ms at 100 s from the centre but by 1
        // s at 10,000 s; each round corrects it on the nearer events first.
        for (;;) {
            // Judged before the match, so the round that covers the whole range is still carried
            // out.
            const bool bWhole = centre - half <= m_vecStream[first] && centre + half >= m_vecStream[last - 1];
            segment.m_vecPairs = Match(first, last, centre - half, centre + half, segment.m_Line);
            RejectOutliers(segment);
            if (bWhole)
                break;
            half *= 2.0;
        }
        // Refit over the whole range until the inliers settle.
        for (int pass = 0; pass < 3; ++pass) {
            const std::size_t before = segment.m_nMatched;
            segment.m_vecPairs = Match(first, last, m_vecStream[first], m_vecStream[last - 1], segment.m_Line);
            RejectOutliers(segment);
            if (segment.m_nMatched == before)
                break;
        }
        return segment;
    }

    // The offset of the densest bin of differences to − stream, over chunks of consecutive stream
    // events; with a slope near 1 the true offset collects nearly a whole chunk in one bin.
    Coarse FindOffset(std::size_t first, std::size_t last, const std::vector<double>& free)
    {
        const std::size_t count = last - first;
        const std::size_t chunk = std::min(kChunkEvents, count);
        // No more chunks than there are different starts: 66 events allow three chunks of 64,
        // starting at 0, 1 and 2, and up to 64 events allow one.
        const std::size_t chunks = std::min(kChunks, count - chunk + 1);
        Coarse best;
        for (std::size_t c = 0; c < chunks; ++c) {
            // Spreads the starts evenly from the first event to the last full chunk: 1000 events
            // give 0, 234, 468, 702 and 936.
            const std::size_t start = first + (chunks == 1 ? 0 : (count - chunk) * c / (chunks - 1));
            const Coarse found = FindChunkOffset(start, start + chunk, free);
            if (found.m_nScore > best.m_nScore)
                best = found;
        }
        return best;
    }

    Coarse FindChunkOffset(std::size_t start, std::size_t end, const std::vector<double>& free)
    {
        const double lowest = free.front() - m_vecStream[end - 1];
        const double span = (free.back() - m_vecStream[start]) - lowest;
        // Half the tolerance, so that a pair of bins is as wide as the tolerance. At 20 ms a bin
        // is 10 ms and the limit on bins covers about 5.8 hours of differences; a longer span gets
        // wider bins. The negated comparison also catches a quotient that is infinite or not a
        // number.
        double width = 0.5 * m_Options.m_dTolerance;
        if (!(span / width < static_cast<double>(kMaxBins - 2)))
            width = span / static_cast<double>(kMaxBins - 2);
        const std::size_t bins = static_cast<std::size_t>(span / width) + 2;
        m_vecCounts.assign(bins, 0);
        for (std::size_t i = start; i < end; ++i) {
            const double base = -m_vecStream[i] - lowest;
            for (const double t : free) {
                // Clamped at both ends because rounding can carry a difference past the edges, and
                // neither a negative value nor an index beyond the counts may be used.
                const auto bin = static_cast<std::size_t>(std::max(0.0, (t + base) / width));
                ++m_vecCounts[std::min(bin, bins - 1)];
            }
        }
        // A pair of neighbouring bins, so that an offset on a bin edge is not split in two.
        std::size_t bestBin = 0;
        std::uint32_t bestScore = 0;
        // A true offset that puts 30 differences in bin k and 34 in the next scores 64 here. The
        // strict comparison keeps the lowest offset on a tie.
        for (std::size_t k = 0; k + 1 < bins; ++k) {
            const std::uint32_t score = m_vecCounts[k] + m_vecCounts[k + 1];
            if (score > bestScore) {
                bestScore = score;
                bestBin = k;
            }
        }
        // Pairs of bins starting within four of the best are passed over, since they can hold the
        // flanks of the same peak: for a best bin of 100 those from 96 to 104. Evenly spaced
        // events repeat the peak: two lists of 64 with equal steps, shifted by one step, still
        // share 63, an ambiguity of 0.98.
        std::uint32_t second = 0;
        for (std::size_t k = 0; k + 1 < bins; ++k)
            if (k + 4 < bestBin || k > bestBin + 4)
                second = std::max(second, m_vecCounts[k] + m_vecCounts[k + 1]);

        // The mean of the differences in the best pair of bins.
        const double from = lowest + width * static_cast<double>(bestBin);
        const double until = from + 2.0 * width;
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t i = start; i < end; ++i) {
            const double s = m_vecStream[i];
            for (auto it = std::lower_bound(free.begin(), free.end(), s + from); it != free.end() && *it - s < until;
                 ++it) {
                sum += *it - s;
                ++n;
            }
        }
        Coarse coarse;
        coarse.m_nScore = bestScore;
        coarse.m_dOffset = n > 0 ? sum / static_cast<double>(n) : from + width;
        coarse.m_nCentre = start + (end - start) / 2;
        coarse.m_dAmbiguity = bestScore > 0 ? static_cast<double>(second) / static_cast<double>(bestScore) : 1.0;
        return coarse;
    }

    // Each free stream event within [from, until] claims its nearest free to event within the
    // tolerance of the line; a to event claimed twice keeps the nearer claim.
    std::vector<Pair> Match(std::size_t first, std::size_t last, double from, double until, const Line& line)
    {
        constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
        m_vecClaims.assign(m_vecTo.size(), kNone);
        std::vector<Pair> pairs;
        for (std::size_t i = first; i < last; ++i) {
            const double s = m_vecStream[i];
            if (s < from || s > until || m_vecStreamTaken[i])
                continue;
            const double predicted = line.At(s);
            // The first to event not before the prediction. The nearest free one is sought upwards
            // and downwards from here, each way ending at the first free event or at the
            // tolerance.
            const auto at =
                static_cast<std::size_t>(std::lower_bound(m_vecTo.begin(), m_vecTo.end(), predicted) - m_vecTo.begin());
            std::size_t nearest = kNone;
            for (std::size_t j = at; j < m_vecTo.size() && m_vecTo[j] - predicted <= m_Options.m_dTolerance; ++j)
                if (!m_vecToTaken[j]) {
                    nearest = j;
                    break;
                }
            for (std::size_t j = at; j-- > 0 && predicted - m_vecTo[j] <= m_Options.m_dTolerance;)
                if (!m_vecToTaken[j]) {
                    if (nearest == kNone || predicted - m_vecTo[j] < m_vecTo[nearest] - predicted)
                        nearest = j;
                    break;
                }
            if (nearest == kNone)
                continue;
            const double residual = m_vecTo[nearest] - predicted;
            std::size_t& claim = m_vecClaims[nearest];
            // The loser is not offered its second nearest event. The winner takes over the same
            // place in pairs, so the claim's index stays right.
            if (claim != kNone) {
                Pair& held = pairs[claim];
                if (std::fabs(held.m_dResidual) <= std::fabs(residual))
                    continue;
                held = Pair{i, nearest, residual, false};
                continue;
            }
            claim = pairs.size();
            pairs.push_back(Pair{i, nearest, residual, false});
        }
        // A claim taken over can leave a later stream event at an earlier place; FitClock reads
        // the first and last inlier of a segment from this order.
        std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.m_nStream < b.m_nStream; });
        return pairs;
    }

    // Least squares over the inliers, then outliers marked beyond kRejectMads robust deviations of
    // the residuals, until the inliers settle.
    void RejectOutliers(Segment& segment) const
    {
        std::vector<Pair>& pairs = segment.m_vecPairs;
        for (int pass = 0; pass < 20; ++pass) {
            FitLine(segment);
            std::vector<double> absolute;
            for (Pair& pair : pairs) {
                // Outliers are measured too, against the new line, so that they can come back as
                // inliers.
                pair.m_dResidual = m_vecTo[pair.m_nTo] - segment.m_Line.At(m_vecStream[pair.m_nStream]);
                if (!pair.m_bOutlier)
                    absolute.push_back(std::fabs(pair.m_dResidual));
            }
            // Four deviations are 5.93 times the median: 1 ms gives a limit of 5.93 ms, 5 ms would
            // give 29.7 ms and is cut to a tolerance of 20 ms, and 0 gives the floor of 0.1 ms, so
            // that perfect matches do not reject the rest over rounding.
            const double limit = std::min(m_Options.m_dTolerance,
                                          std::max(kRejectMads * kMadToSigma * Median(absolute), kResidualFloor));
            bool bChanged = false;
            for (Pair& pair : pairs) {
                const bool bOutlier = std::fabs(pair.m_dResidual) > limit;
                bChanged = bChanged || bOutlier != pair.m_bOutlier;
                pair.m_bOutlier = bOutlier;
            }
            if (!bChanged)
                break;
        }
        std::vector<double> absolute;
        for (const Pair& pair : pairs)
            if (!pair.m_bOutlier)
                absolute.push_back(std::fabs(pair.m_dResidual));
        segment.m_nMatched = absolute.size();
        segment.m_dMedian = Median(std::move(absolute));
    }

    // The line through the inliers; the slope stays as it is until three pairs span some time.
    void FitLine(Segment& segment) const
    {
        double meanS = 0.0;
        double meanT = 0.0;
        std::size_t n = 0;
        for (const Pair& pair : segment.m_vecPairs)
            if (!pair.m_bOutlier) {
                meanS += m_vecStream[pair.m_nStream];
                meanT += m_vecTo[pair.m_nTo];
                ++n;
            }
        if (n == 0)
            return;
        meanS /= static_cast<double>(n);
        meanT /= static_cast<double>(n);
        // Deviations from the means are summed rather than the times themselves: the square of a
        // time near 1.7e9 s needs more digits than a double holds. Times 0, 1, 2 matched to 5,
        // 6.1, 7.2 give sxx 2, sxy 2.2, slope 1.1 and offset 5.
        double sxx = 0.0;
        double sxy = 0.0;
        for (const Pair& pair : segment.m_vecPairs)
            if (!pair.m_bOutlier) {
                const double dx = m_vecStream[pair.m_nStream] - meanS;
                sxx += dx * dx;
                sxy += dx * (m_vecTo[pair.m_nTo] - meanT);
            }
        // Two pairs fix a slope exactly and would leave no residual to show a wrong match; pairs
        // all at one time would divide by zero.
        if (n >= 3 && sxx > 0.0)
            segment.m_Line.m_dSlope = sxy / sxx;
        segment.m_Line.m_dOffset = meanT - segment.m_Line.m_dSlope * meanS;
    }

    // Members are initialised in this order: the taken marks get their sizes from the two lists,
    // which must come first.
    std::vector<double> m_vecStream;
    std::vector<double> m_vecTo;
    FitOptions m_Options;
    std::vector<bool> m_vecStreamTaken;
    std::vector<bool> m_vecToTaken;
    std::vector<std::uint32_t> m_vecCounts;
    std::vector<std::size_t> m_vecClaims;
};

std::string Milliseconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g ms", seconds * 1e3);
    return text;
}

std::string Figures(const ClockFit& fit, std::size_t streamEvents, std::size_t toEvents, const FitOptions& options)
{
    return "matched " + std::to_string(fit.m_nMatched) + " of " + std::to_string(streamEvents) + " stream and " +
           std::to_string(toEvents) + " reference events (" + std::to_string(fit.m_nOutliers) +
           " outliers), residual median " + Milliseconds(fit.m_dResidualMedian) + ", 95th percentile " +
           Milliseconds(fit.m_dResidualP95) + ", max " + Milliseconds(fit.m_dResidualMax) + ", tolerance " +
           Milliseconds(options.m_dTolerance);
}

std::string Percent(double fraction)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g %%", fraction * 100.0);
    return text;
}

}  // namespace

ClockFit FitClock(const std::vector<double>& stream, const std::vector<double>& to, const FitOptions& options)
{
    // Written as a negation so that a tolerance that is not a number is refused too. The bin width
    // comes from it and is divided by, so this stands before any fit.
    if (!(options.m_dTolerance > 0.0 && options.m_dTolerance < 1e6)) {
        ClockFit refused;
        refused.m_strRefusal = "refused: the tolerance must be a positive number of seconds";
        return refused;
    }
    Fitter fitter(Finite(stream), Finite(to), options);
    const std::size_t streamEvents = fitter.GetStream().size();
    const std::size_t toEvents = fitter.GetTo().size();
    std::vector<Segment> segments;
    fitter.Fit(0, streamEvents, segments);

    ClockFit fit;
    if (!segments.empty() && !fitter.IsSound(segments.front()))
        segments.resize(1);  // a refused first segment is kept only for its figures
    const auto firstEvent = [](const Segment& segment) {
        return segment.m_vecPairs.empty() ? std::numeric_limits<std::size_t>::max()
                                          : segment.m_vecPairs.front().m_nStream;
    };
    std::sort(segments.begin(), segments.end(),
              [&](const Segment& a, const Segment& b) { return firstEvent(a) < firstEvent(b); });
    std::vector<double> absolute;
    // Chosen after the sort, so it is a position in time order, as is the segment number k stored
    // with each pair; the earlier of two equals wins.
    std::size_t primary = 0;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const Segment& segment = segments[k];
        ClockSegment out;
        out.m_dOffset = segment.m_Line.m_dOffset;
        // The slope is to time per stream time and the stretch its inverse: a slope of 0.9999
        // gives about 1.0001, reported as a drift of about 100 ppm.
        out.m_dStretch = 1.0 / segment.m_Line.m_dSlope;
        out.m_nMatched = segment.m_nMatched;
        bool bFirst = true;
        for (const Pair& pair : segment.m_vecPairs) {
            const double s = fitter.GetStream()[pair.m_nStream];
            fit.m_vecPairs.push_back(MatchedPair{s, fitter.GetTo()[pair.m_nTo], pair.m_dResidual, pair.m_bOutlier, k});
            if (pair.m_bOutlier) {
                ++fit.m_nOutliers;
                continue;
            }
            absolute.push_back(std::fabs(pair.m_dResidual));
            out.m_dFirst = bFirst ? s : out.m_dFirst;
            out.m_dLast = s;
            bFirst = false;
        }
        if (segment.m_nMatched > segments[primary].m_nMatched)
            primary = k;
        fit.m_vecSegments.push_back(out);
    }
    // An outlier of one segment may lie among another's events, so joining the segments does not
    // keep the times in order.
    std::sort(fit.m_vecPairs.begin(), fit.m_vecPairs.end(),
              [](const MatchedPair& a, const MatchedPair& b) { return a.m_dStream < b.m_dStream; });
    std::sort(absolute.begin(), absolute.end());
    fit.m_nMatched = absolute.size();
    // Outliers count as unmatched. An event is an inlier of one segment at most, so the
    // subtractions cannot go below zero.
    fit.m_nUnmatchedStream = streamEvents - fit.m_nMatched;
    fit.m_nUnmatchedTo = toEvents - fit.m_nMatched;
    if (!absolute.empty()) {
        fit.m_dResidualMedian = Median(absolute);
        // The nearest rank, rounded up: of 20 values (1900 + 99) / 100 is 19, so the 19th; a
        // single value gives index 0.
        fit.m_dResidualP95 = absolute[(absolute.size() * 95 + 99) / 100 - 1];
        fit.m_dResidualMax = absolute.back();
    }
    if (!fit.m_vecSegments.empty()) {
        fit.m_dOffset = fit.m_vecSegments[primary].m_dOffset;
        fit.m_dStretch = fit.m_vecSegments[primary].m_dStretch;
        fit.m_dDriftPpm = (fit.m_dStretch - 1.0) * 1e6;
    }

    const std::size_t shorter = std::min(streamEvents, toEvents);
    // The first check that fails gives the reason. Empty lists must come first, since the fraction
    // divides by the shorter length. Matches are counted over all segments, while median, stretch
    // and ambiguity are the primary's. The stretch test is negated so that a value that is not a
    // number fails it.
    std::string reason;
    if (streamEvents == 0 || toEvents == 0)
        reason = streamEvents == 0 ? "the stream has no events" : "the reference has no events";
    else if (fit.m_nMatched < options.m_nMinMatches)
        reason = "too few matches (at least " + std::to_string(options.m_nMinMatches) + " are needed)";
    else if (static_cast<double>(fit.m_nMatched) < options.m_dMinMatchedFraction * static_cast<double>(shorter))
        reason = "only " + Percent(static_cast<double>(fit.m_nMatched) / static_cast<double>(shorter)) +
                 " of the shorter list matched (at least " + Percent(options.m_dMinMatchedFraction) + " are needed)";
    else if (segments[primary].m_dMedian > kChanceMedian * options.m_dTolerance)
        reason = "the residuals are no closer than chance matches within the tolerance would be";
    else if (!(fit.m_dStretch >= kMinStretch && fit.m_dStretch <= kMaxStretch))
        reason = "the stretch " + std::to_string(fit.m_dStretch) + " is no clock drift";
    else if (segments[primary].m_dAmbiguity >= kAmbiguous)
        reason = "the offset is ambiguous: another alignment matches " + Percent(segments[primary].m_dAmbiguity) +
                 " as many events (evenly spaced events cannot be told apart)";
    fit.m_bTrusted = reason.empty();
    // A refused fit keeps its offset, stretch and pairs, so a reader has to look at m_bTrusted
    // first.
    if (!fit.m_bTrusted)
        fit.m_strRefusal = "refused: " + reason + "; " + Figures(fit, streamEvents, toEvents, options);
    return fit;
}

}  // namespace Strm::Sync
