/*
 * Builds pulse trains whose offset, drift, jitter and losses are known, fits them and compares the
 * figures with that truth. RandomPulses makes the reference train, OtherDevice turns it into what
 * a second clock would record, and FitClock gets the second train first and the reference after
 * it. The last test feeds it trains that allow no unique or sensible fit and expects a refusal
 * with a reason. Each test seeds its own generator, so its data don't depend on which other tests
 * ran.
 */
#include <strm/sync/ClockFit.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Strm::Sync::ClockFit;
using Strm::Sync::FitClock;

// Pulses at random intervals over `seconds`, as a reference device records them.
std::vector<double> RandomPulses(std::mt19937& random, double seconds, double meanGap = 1.0)
{
    // Gaps vary from half to one and a half times the mean. The irregular spacing is what makes an
    // alignment unique; an evenly spaced train is refused as ambiguous further down.
    std::uniform_real_distribution<double> gap(0.5 * meanGap, 1.5 * meanGap);
    std::vector<double> pulses;
    for (double t = 1.0; t < seconds; t += gap(random))
        pulses.push_back(t);
    return pulses;
}

// The same pulses as another device sees them: its clock starts `offset` seconds later and runs
// `driftPpm` fast, with Gaussian jitter; a fraction is missed and extra events come in between.
std::vector<double> OtherDevice(std::mt19937& random, const std::vector<double>& pulses, double offset, double driftPpm,
                                double jitter, double missed, double extra)
{
    // The standard requires a positive deviation here, so `jitter` must not be 0.
    std::normal_distribution<double> noise(0.0, jitter);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> seen;
    // With `missed` at 0.0 every pulse is kept, as `unit` never goes below 0. Example: a pulse at
    // 102.5 s with offset 2.5 and 37 ppm is seen at 100 × 1.000037 = 100.0037 s, plus noise.
    for (const double t : pulses)
        if (unit(random) >= missed)
            seen.push_back((t - offset) * (1.0 + driftPpm * 1e-6) + noise(random));
    const auto extras = static_cast<std::size_t>(extra * static_cast<double>(pulses.size()));
    // The range is taken before any extra is added, while front and back are still the first and
    // last pulse seen. At least one pulse must have survived, since both calls are undefined on an
    // empty vector.
    std::uniform_real_distribution<double> anywhere(seen.front(), seen.back());
    for (std::size_t k = 0; k < extras; ++k)
        seen.push_back(anywhere(random));
    std::sort(seen.begin(), seen.end());
    return seen;
}

// Works on its own copy, so the caller's train keeps its times.
std::vector<double> Doubled(std::vector<double> times)
{
    for (double& t : times)
        t *= 2.0;
    return times;
}

TEST(ClockFitTest, RecoversOffsetAndDriftDespiteMissedAndExtraEvents)
{
    std::mt19937 random(23);
    const std::vector<double> reference = RandomPulses(random, 3600.0);
    const std::vector<double> stream = OtherDevice(random, reference, 2.5, 37.0, 0.2e-3, 0.10, 0.05);

    const ClockFit fit = FitClock(stream, reference);
    // A refused fit ends the test here and prints its reason, as the figures below would mean
    // little.
    ASSERT_TRUE(fit.m_bTrusted) << fit.m_strRefusal;
    EXPECT_NEAR(fit.m_dOffset, 2.5, 0.1e-3);
    EXPECT_NEAR(fit.m_dDriftPpm, 37.0, 1.0);
    EXPECT_NEAR(fit.m_dStretch, 1.0 + 37e-6, 1e-6);
    ASSERT_EQ(fit.m_vecSegments.size(), 1u);
    // About 90 % of the pulses are seen; a handful of extras happen to land on a missed pulse.
    EXPECT_NEAR(static_cast<double>(fit.m_nMatched), 0.9 * static_cast<double>(reference.size()),
                0.03 * static_cast<double>(reference.size()));
    // Outliers count as unmatched on both sides: they are in m_vecPairs, but not in m_nMatched.
    EXPECT_EQ(fit.m_nUnmatchedStream, stream.size() - fit.m_nMatched);
    EXPECT_EQ(fit.m_nUnmatchedTo, reference.size() - fit.m_nMatched);
    // The median of the absolute value of Gaussian noise is 0.6745 times its deviation: 0.135 ms
    // for 0.2 ms of jitter.
    EXPECT_NEAR(fit.m_dResidualMedian, 0.6745 * 0.2e-3, 0.03e-3);
    EXPECT_LT(fit.m_dResidualP95, 0.5e-3);
    EXPECT_LE(fit.m_dResidualP95, fit.m_dResidualMax);
    EXPECT_LT(fit.m_dResidualMax, 1.2e-3);
    std::size_t inliers = 0;
    for (const auto& pair : fit.m_vecPairs)
        inliers += pair.m_bOutlier ? 0 : 1;
    EXPECT_EQ(inliers, fit.m_nMatched);
    EXPECT_EQ(fit.m_vecPairs.size(), fit.m_nMatched + fit.m_nOutliers);
}

TEST(ClockFitTest, DisplacedPairsAreRejectedAsOutliers)
{
    std::mt19937 random(5);
    const std::vector<double> reference = RandomPulses(random, 600.0);
    std::vector<double> stream = OtherDevice(random, reference, -40.0, -12.0, 0.1e-3, 0.0, 0.0);
    // Gaps are at least 0.5 s, so a shift of 8 ms leaves the train in order.
    for (std::size_t k = 10; k < stream.size(); k += 50)
        stream[k] += 8e-3;  // within the tolerance, far beyond the jitter
    // Rounds up to the number of indices the loop visits: for 600 events, 639 / 50 = 12, which are
    // 10, 60 … 560.
    const std::size_t displaced = (stream.size() - 10 + 49) / 50;

    const ClockFit fit = FitClock(stream, reference);
    ASSERT_TRUE(fit.m_bTrusted) << fit.m_strRefusal;
    EXPECT_EQ(fit.m_nOutliers, displaced);
    EXPECT_EQ(fit.m_nMatched, stream.size() - displaced);
    EXPECT_NEAR(fit.m_dOffset, -40.0, 0.05e-3);
    // The displaced pairs are about 8 ms off, so this bound holds only if the residuals leave
    // outliers out.
    EXPECT_LT(fit.m_dResidualMax, 1e-3);
}

TEST(ClockFitTest, AClockJumpSplitsTheFitIntoSegments)
{
    std::mt19937 random(7);
    const std::vector<double> reference = RandomPulses(random, 1200.0);
    std::vector<double> stream = OtherDevice(random, reference, 3.0, 20.0, 0.1e-3, 0.05, 0.0);
    // Two thirds of the events come before the jump, which makes the first segment clearly the
    // larger one.
    const std::size_t jump = stream.size() * 2 / 3;
    for (std::size_t k = jump; k < stream.size(); ++k)
        stream[k] += 0.75;  // the device's clock was set back by 0.75 s

    const ClockFit fit = FitClock(stream, reference);
    ASSERT_TRUE(fit.m_bTrusted) << fit.m_strRefusal;
    ASSERT_EQ(fit.m_vecSegments.size(), 2u);
    EXPECT_NEAR(fit.m_vecSegments[0].m_dOffset, 3.0, 0.1e-3);
    // After the jump the stream's time 0 lies 0.75 s earlier on the reference.
    EXPECT_NEAR(fit.m_vecSegments[1].m_dOffset, 3.0 - 0.75 / (1.0 + 20e-6), 0.1e-3);
    EXPECT_LT(fit.m_vecSegments[0].m_dLast, fit.m_vecSegments[1].m_dFirst);
    EXPECT_DOUBLE_EQ(fit.m_dOffset, fit.m_vecSegments[0].m_dOffset);  // the one with the most matches
    EXPECT_GT(fit.m_nMatched, stream.size() * 9 / 10);
}

TEST(ClockFitTest, UntrustworthyFitsAreRefusedWithTheirFigures)
{
    std::mt19937 random(11);
    const std::vector<double> reference = RandomPulses(random, 1800.0);
    // Shifted by any whole second this train nearly matches itself again, so no single offset
    // stands out.
    std::vector<double> periodic;
    for (int k = 0; k < 600; ++k)
        periodic.push_back(1.0 + k);
    // m_szReason is a part of the refusal text; plain "refused: " accepts any reason.
    struct Case {
        const char* m_szName;
        std::vector<double> m_vecStream;
        std::vector<double> m_vecTo;
        const char* m_szReason;
    };
    const std::vector<Case> cases = {
        {"unrelated trains", RandomPulses(random, 1800.0), reference, "refused: "},
        {"evenly spaced pulses", periodic, periodic, "ambiguous"},
        {"too few events", {1.0, 2.5, 4.0}, {1.0, 2.5, 4.0}, "too few matches"},
        {"no events", {}, reference, "the stream has no events"},
        {"only infinities and absurd times",
         reference,
         {std::numeric_limits<double>::infinity(), -1e300, 1e13},
         "the reference has no events"},
        {"a clock at twice the rate", reference, Doubled(reference), "refused: "},
    };
    for (const Case& c : cases) {
        const ClockFit fit = FitClock(c.m_vecStream, c.m_vecTo);
        EXPECT_FALSE(fit.m_bTrusted) << c.m_szName;
        EXPECT_NE(fit.m_strRefusal.find(c.m_szReason), std::string::npos) << c.m_szName << ": " << fit.m_strRefusal;
        EXPECT_NE(fit.m_strRefusal.find("residual median"), std::string::npos) << c.m_szName;
    }
    // Even a train matched with itself is refused when the tolerance is zero.
    Strm::Sync::FitOptions zero;
    zero.m_dTolerance = 0.0;
    EXPECT_FALSE(FitClock(reference, reference, zero).m_bTrusted);
}

}  // namespace
