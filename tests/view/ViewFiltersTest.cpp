// The display filters, and the columns API under them.

#include "tests/support/TempFolder.h"

#include "Api.h"
#include "Demo.h"
#include "Filters.h"
#include "Layout.h"
#include "Manifest.h"
#include "Progress.h"
#include "Recording.h"
#include "RecordingPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr double s_dTwoPi = 6.283185307179586;

std::vector<double> Sine(double hz, double rate, size_t count, double offset)
{
    std::vector<double> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = offset + std::sin(s_dTwoPi * hz * static_cast<double>(i) / rate);
    return values;
}

// The largest magnitude away from both ends.
double PeakInside(const std::vector<double>& values)
{
    double peak = 0.0;
    for (size_t i = values.size() / 4; i < values.size() * 3 / 4; ++i)
        peak = std::max(peak, std::fabs(values[i]));
    return peak;
}

TEST(ViewFiltersTest, EachFilterPassesWhatItShouldAndStopsTheRest)
{
    struct KCCase {
        const char* m_pszWhat;
        Cli::Filters::Settings m_Settings;
        double m_dHz;
        double m_dOffset;
        double m_dLow;  // bounds of the peak left inside
        double m_dHigh;
    };
    const KCCase cases[] = {
        {"high-pass removes an offset", {0.5, 0, 0}, 10, 100, 0.99, 1.01},
        {"high-pass stops far below", {5, 0, 0}, 0.2, 0, 0, 0.01},
        {"low-pass keeps an offset", {0, 30, 0}, 0.1, 100, 100.9, 101.01},
        {"low-pass stops far above", {0, 5, 0}, 80, 0, 0, 0.01},
        {"notch stops its frequency", {0, 0, 50}, 50, 0, 0, 0.01},
        {"notch passes beside it", {0, 0, 50}, 40, 0, 0.99, 1.01},
        {"zero phase at the cutoff: half the power both ways", {0, 20, 0}, 20, 0, 0.49, 0.51},
    };
    for (const KCCase& c : cases) {
        std::vector<double> values = Sine(c.m_dHz, 256, 256 * 40, c.m_dOffset);
        Cli::Filters::FilterZeroPhase(Cli::Filters::Design(c.m_Settings, 256), values);
        const double peak = PeakInside(values);
        EXPECT_GE(peak, c.m_dLow) << c.m_pszWhat;
        EXPECT_LE(peak, c.m_dHigh) << c.m_pszWhat;
    }
    // A frequency at or above half the rate has no section; nothing asked, nothing changes.
    EXPECT_TRUE(Cli::Filters::Design({0, 128, 0}, 256).empty());
    std::vector<double> values = Sine(3, 256, 100, 1);
    const std::vector<double> before = values;
    Cli::Filters::FilterZeroPhase({}, values);
    EXPECT_EQ(values, before);
    // Started in the steady state of its first value, a constant stays constant through a low-pass.
    std::vector<double> constant(500, 42.0);
    Cli::Filters::FilterZeroPhase(Cli::Filters::Design({0, 10, 50}, 256), constant);
    for (const double value : constant)
        EXPECT_NEAR(value, 42.0, 1e-9);
}

TEST(ViewFiltersTest, ColumnsUnderAFilterAreMarkedAndBadFrequenciesRefused)
{
    TestSupport::TempFolder folder;
    setenv("STRM_PEAK_CACHE_DIR", (folder.GetPath() / "peaks").c_str(), 1);
    const Cli::Manifest manifest = Cli::Manifest::Load(Cli::Demo::Write(folder.GetPath() / "demo"));
    View::RecordingPool pool(manifest, 2, false);
    Cli::Progress silent(false);
    const Cli::Recording recording(manifest, silent);
    const View::Layout layout(recording);
    const View::Api api(pool, layout);
    const auto ask = [&](std::multimap<std::string, std::string> params) {
        params.insert({{"from", "200000000"}, {"lanes", "0"}});
        return api.GetColumns(View::Query(params));
    };
    const auto mode = [](const std::string& answer) { return static_cast<unsigned char>(answer.at(0)); };
    EXPECT_EQ(mode(ask({{"to", "202000000"}, {"columns", "1000"}})), 1U);
    EXPECT_EQ(mode(ask({{"to", "202000000"}, {"columns", "1000"}, {"hp", "500"}})), 3U);
    EXPECT_EQ(mode(ask({{"to", "260000000"}, {"columns", "1000"}, {"notch", "50000"}})), 2U);
    // A frequency above half the lane's rate leaves it as it is.
    EXPECT_EQ(ask({{"to", "202000000"}, {"columns", "1000"}, {"lp", "200000"}}),
              ask({{"to", "202000000"}, {"columns", "1000"}}));
    for (const char* bad : {"0", "-5", "0.5", "abc", "1000000001"}) {
        EXPECT_THROW(ask({{"to", "202000000"}, {"columns", "1000"}, {"hp", bad}}), View::BadRequest) << bad;
    }
}

}  // namespace
