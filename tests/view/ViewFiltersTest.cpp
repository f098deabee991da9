// The display filters and montage lanes, and the columns API under them.

#include "tests/support/TempFolder.h"

#include "Api.h"
#include "Demo.h"
#include "Filters.h"
#include "Layout.h"
#include "Manifest.h"
#include "Progress.h"
#include "Recording.h"
#include "RecordingPool.h"
#include "ViewRecordings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

constexpr double s_dTwoPi = 6.283185307179586;

// A sine of amplitude 1 around `offset`, so an untouched signal peaks at about |offset| + 1.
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
    // Reads the middle half, 2560 to 7679 of 10240 values, since a filter's settling at either end
    // would otherwise set the peak.
    for (size_t i = values.size() / 4; i < values.size() * 3 / 4; ++i)
        peak = std::max(peak, std::fabs(values[i]));
    return peak;
}

TEST(ViewFiltersTest, EachFilterPassesWhatItShouldAndStopsTheRest)
{
    struct KCCase {
        const char* m_pszWhat;
        // High-pass, low-pass and notch frequency in Hz, in this order; 0 leaves that filter out.
        Cli::Filters::Settings m_Settings;
        double m_dHz;
        double m_dOffset;
        double m_dLow;  // bounds of the peak left inside
        double m_dHigh;
    };
    // The bounds follow from the amplitude of 1: a sine that passes peaks near 1, or near 101 on
    // an offset of 100, and one that is stopped stays under 0.01. At the cutoff one pass leaves
    // 1/√2 of the amplitude, and the pass back makes that 1/2.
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
    // Compared for exact equality: an empty list of sections must not even round the values.
    std::vector<double> values = Sine(3, 256, 100, 1);
    const std::vector<double> before = values;
    Cli::Filters::FilterZeroPhase({}, values);
    EXPECT_EQ(values, before);
    // Started in the steady state of its first value, a constant stays constant through a low-pass.
    std::vector<double> constant(500, 42.0);
    // Looks at all 500 values, ends included, where a filter started from zero would still be
    // climbing towards 42.
    Cli::Filters::FilterZeroPhase(Cli::Filters::Design({0, 10, 50}, 256), constant);
    for (const double value : constant)
        EXPECT_NEAR(value, 42.0, 1e-9);
}

TEST(ViewFiltersTest, ColumnsUnderAFilterAreMarkedAndBadFrequenciesRefused)
{
    TestSupport::TempFolder folder;
    // Keeps the peak cache inside this test's folder, so peaks from another run cannot answer; set
    // before the pool and the recording are built.
    setenv("STRM_PEAK_CACHE_DIR", (folder.GetPath() / "peaks").c_str(), 1);
    const Cli::Manifest manifest = Cli::Manifest::Load(Cli::Demo::Write(folder.GetPath() / "demo"));
    View::RecordingPool pool(manifest, 2, false);
    Cli::Progress silent(false);
    const Cli::Recording recording(manifest, silent);
    const View::Layout layout(recording);
    const View::Api api(pool, layout);
    // Takes the parameters by value because it adds the start, 200 s in microseconds, and the lane
    // to them.
    const auto ask = [&](std::multimap<std::string, std::string> params) {
        params.insert({{"from", "200000000"}, {"lanes", "0"}});
        return api.GetColumns(View::Query(params));
    };
    // An answer begins with the lane's mode as a 32-bit number; its first byte is enough for these
    // small values on a little-endian machine.
    const auto mode = [](const std::string& answer) { return static_cast<unsigned char>(answer.at(0)); };
    // The same 2 s window changes from mode 1 to 3 once a filter is on, while 60 s over the same
    // number of columns comes back as mode 2.
    EXPECT_EQ(mode(ask({{"to", "202000000"}, {"columns", "1000"}})), 1U);
    EXPECT_EQ(mode(ask({{"to", "202000000"}, {"columns", "1000"}, {"hp", "500"}})), 3U);
    EXPECT_EQ(mode(ask({{"to", "260000000"}, {"columns", "1000"}, {"notch", "50000"}})), 2U);
    // A frequency above half the lane's rate leaves it as it is.
    EXPECT_EQ(ask({{"to", "202000000"}, {"columns", "1000"}, {"lp", "200000"}}),
              ask({{"to", "202000000"}, {"columns", "1000"}}));
    // Frequencies are whole numbers up to a limit, so a sign, a fraction, text and a value above
    // the limit are refused. The last case gives two values for a single lane.
    for (const char* bad : {"-5", "0.5", "abc", "1000000001", "500,500"}) {
        EXPECT_THROW(ask({{"to", "202000000"}, {"columns", "1000"}, {"hp", bad}}), View::BadRequest) << bad;
    }
    // One value per lane: 0 leaves a lane as it is.
    const auto both = [&](const char* hp) {
        return api.GetColumns(View::Query(
            {{"from", "200000000"}, {"to", "202000000"}, {"columns", "1000"}, {"lanes", "0,1"}, {"hp", hp}}));
    };
    // Lane 0 stays unfiltered and lane 1 is filtered, so the blocks can be told apart against the
    // plain answer below.
    const std::string mixed = both("0,500");
    const std::string plain = both("0");
    EXPECT_EQ(both("500,500"), both("500"));  // a value given for each lane may repeat
    // Blocks follow one another in lane order: 4 bytes of mode, 4 bytes of count, then count × 16
    // bytes. To reach a later lane the earlier ones must be stepped over; a first block of 3 pairs
    // puts the next one at 8 + 48 = 56.
    const auto block = [](const std::string& answer, size_t lane) {
        size_t at = 0;
        for (;; --lane) {
            std::uint32_t mode = 0;
            std::uint32_t count = 0;
            std::memcpy(&mode, answer.data() + at, 4);
            std::memcpy(&count, answer.data() + at + 4, 4);
            if (lane == 0)
                return std::make_pair(mode, answer.substr(at + 8, count * 16));
            at += 8 + count * 16;
        }
    };
    EXPECT_EQ(block(mixed, 0), block(plain, 0));
    EXPECT_EQ(block(mixed, 1).first, 3U);
    EXPECT_EQ(block(plain, 1).first, 1U);
}

// One lane's pairs of a columns answer.
std::vector<std::pair<double, double>> Pairs(const std::string& answer, std::uint32_t& mode)
{
    std::uint32_t count = 0;
    std::memcpy(&mode, answer.data(), 4);
    std::memcpy(&count, answer.data() + 4, 4);
    std::vector<std::pair<double, double>> pairs(count);
    // Each pair is two doubles, 16 bytes, copied as they lie. Just the first block is read, so
    // callers ask for a single lane.
    std::memcpy(pairs.data(), answer.data() + 8, count * 16);
    return pairs;
}

TEST(ViewMontageTest, BipolarAndAverageLanesAreTheSumsOfTheirTermsSampleBySample)
{
    TestSupport::TempFolder folder;
    setenv("STRM_PEAK_CACHE_DIR", (folder.GetPath() / "peaks").c_str(), 1);
    const std::filesystem::path file = ViewTest::WriteLongRecording(folder.GetPath() / "night", 3, 16, 1);
    // The temporary stream closes at the end of the statement, so the montage file is complete
    // before the layout is built. Of the three bipolar entries only the first can become a lane:
    // one names an unknown signal and one is not a pair.
    std::ofstream(folder.GetPath() / "night" / "recording.montage.json")
        << R"({"bipolar": [["EEG 1", "EEG 2"], ["EEG 1", "Fz"], ["EEG 3"]], "average": ["EEG 1", "EEG 2", "EEG 3"]})";
    const Cli::Manifest manifest = Cli::Manifest::Load(file);
    View::RecordingPool pool(manifest, 2, false);
    Cli::Progress silent(false);
    const Cli::Recording recording(manifest, silent);
    const View::Layout layout(recording);
    // The order matters below: lanes 0 to 2 are the signals, 3 is the bipolar lane and 4 to 6 are
    // the signals against their average.
    ASSERT_EQ(layout.GetLanes().size(), 7U);  // 3 signals, 1 bipolar, 3 against their average
    EXPECT_EQ(layout.GetLanes()[3].m_strName, "EEG 1 \xE2\x88\x92 EEG 2");
    EXPECT_EQ(layout.GetLanes()[6].m_strName, "EEG 3 \xE2\x88\x92 average");
    const std::string description = layout.GetDescription();
    // The quotes are looked for in escaped form because the message sits inside JSON text.
    EXPECT_NE(description.find("\\\"Fz\\\" names no signal lane"), std::string::npos) << description;
    EXPECT_NE(description.find("bipolar[2] is not a pair of names"), std::string::npos);

    const View::Api api(pool, layout);
    // Reads a sample straight from the recording, past the columns API, as the reference for the
    // derived lanes.
    const auto value = [&](size_t lane, long long i) {
        return Cli::Lanes::GetChannel(recording, layout.GetLanes()[lane]).GetSample(i)->m_dValue;
    };
    // Single samples over 10 s, then columns over the whole hour.
    std::uint32_t mode = 0;
    const auto samples = Pairs(
        api.GetColumns(View::Query({{"from", "600000000"}, {"to", "610000000"}, {"columns", "1000"}, {"lanes", "3"}})),
        mode);
    EXPECT_EQ(mode, 3U);
    ASSERT_EQ(samples.size(), 16U * 10 + 1);  // the first lies at `from`, the last one after `to`
    for (size_t k = 0; k < samples.size(); ++k) {
        // The window starts at 600 s, which is sample 9600 at 16 samples a second.
        const long long i = 16 * 600 + static_cast<long long>(k);
        // Exact, since the lane is a single subtraction of the same two doubles.
        EXPECT_EQ(samples[k].second, value(0, i) - value(1, i)) << k;
    }
    const auto columns = Pairs(
        api.GetColumns(View::Query({{"from", "0"}, {"to", "3600000000"}, {"columns", "360"}, {"lanes", "6"}})), mode);
    EXPECT_EQ(mode, 2U);
    ASSERT_EQ(columns.size(), 360U);
    // Checks the first, an early and the last column. Each spans 3600 / 360 = 10 s, or 160
    // samples, so column 17 covers samples 2720 to 2879.
    for (const size_t c : {0U, 17U, 359U}) {
        double low = 1e300;
        double high = -1e300;
        for (long long i = 160 * static_cast<long long>(c); i < 160 * static_cast<long long>(c + 1); ++i) {
            // Lane 6 is the third signal less the mean of all three. The mean has to be taken at
            // each sample before looking for the extremes; the extremes of the single signals
            // would not give them.
            const double derived = value(2, i) - (value(0, i) + value(1, i) + value(2, i)) / 3.0;
            low = std::min(low, derived);
            high = std::max(high, derived);
        }
        // A small tolerance, as the sum may be rounded in another order than here.
        EXPECT_NEAR(columns[c].first, low, 1e-9) << c;
        EXPECT_NEAR(columns[c].second, high, 1e-9) << c;
    }
    const nlohmann::json cursor =
        nlohmann::json::parse(api.GetCursor(View::Query({{"t", "600000000"}, {"lanes", "3"}})));
    EXPECT_EQ(cursor[0]["index"], 9600);
    EXPECT_EQ(cursor[0]["value"], value(0, 9600) - value(1, 9600));
}

}  // namespace
