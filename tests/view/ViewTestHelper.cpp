// The browser test's helper: writes its long recording, and answers, straight from the library, what
// a lane of a recording should show for a view, so that the page's drawing can be checked against it.
//   strm_view_test_helper long DIR
//   strm_view_test_helper annotate MANIFEST   (adds a stream of an annotated EDF+ written beside it)
//   strm_view_test_helper columns MANIFEST LANE FROM TO COLUMNS
//   strm_view_test_helper samples MANIFEST LANE FROM TO
// `columns` prints JSON: {"mode": 0, "values": [min, max, ...]} per pixel column, or, where the lane is
// drawn through single samples, {"mode": 1, "values": [time, value, ...]} per sample; null for none.

#include "ViewRecordings.h"

#include "Manifest.h"
#include "Progress.h"
#include "Recording.h"
#include "Layout.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>
#include <string>

namespace {

void PrintNumber(double value, bool bComma)
{
    if (std::isfinite(value))
        std::printf("%s%.17g", bComma ? "," : "", value);
    else
        std::printf("%snull", bComma ? "," : "");
}

// The samples of the lane by a scan of their own times, without the library's windows: per column
// the extremes of the valid samples in it; or, where the page draws single samples, those samples.
int PrintColumns(char** argv)
{
    Cli::Progress silent(false);
    const Cli::Recording recording(Cli::Manifest::Load(argv[2]), silent);
    const View::Layout layout(recording);
    const KCIStrmChannel& channel = Cli::Lanes::GetChannel(recording, layout.GetLanes().at(std::stoul(argv[3])));
    const Cli::Lanes::ColumnGrid grid{std::stoll(argv[4]), std::stoll(argv[5]), std::stoll(argv[6])};
    bool bComma = false;
    if (const auto range = Cli::Lanes::FindSamplesInView(channel, grid)) {
        std::printf("{\"mode\": 1, \"values\": [");
        for (long long i = range->first; i <= range->second; ++i) {
            const auto sample = channel.GetSample(i);
            PrintNumber(static_cast<double>(sample->m_tdTime.GetTimeDiff()), bComma);
            PrintNumber(sample->m_bValid ? sample->m_dValue : std::nan(""), true);
            bComma = true;
        }
        std::printf("]}\n");
        return 0;
    }
    std::vector<double> low(static_cast<size_t>(grid.m_llColumns), std::nan(""));
    std::vector<double> high = low;
    long long column = 0;
    const long long count = channel.GetNrOfSamples();
    for (long long i = 0; i < count; ++i) {
        const auto sample = channel.GetSample(i);
        const long long time = sample->m_tdTime.GetTimeDiff();
        while (column < grid.m_llColumns && time >= grid.GetColumnStart(column + 1))
            ++column;
        if (column == grid.m_llColumns)
            break;
        if (time < grid.m_llFrom || !sample->m_bValid)
            continue;
        const auto c = static_cast<size_t>(column);
        low[c] = std::isnan(low[c]) ? sample->m_dValue : std::min(low[c], sample->m_dValue);
        high[c] = std::isnan(high[c]) ? sample->m_dValue : std::max(high[c], sample->m_dValue);
    }
    std::printf("{\"mode\": 0, \"values\": [");
    for (size_t c = 0; c < low.size(); ++c) {
        PrintNumber(low[c], bComma);
        PrintNumber(high[c], true);
        bComma = true;
    }
    std::printf("]}\n");
    return 0;
}

// The samples of the lane whose own times t satisfy FROM ≤ t < TO, as {"times": [...], "values": [...]}.
int PrintSamples(char** argv)
{
    Cli::Progress silent(false);
    const Cli::Recording recording(Cli::Manifest::Load(argv[2]), silent);
    const View::Layout layout(recording);
    const KCIStrmChannel& channel = Cli::Lanes::GetChannel(recording, layout.GetLanes().at(std::stoul(argv[3])));
    const long long from = std::stoll(argv[4]);
    const long long to = std::stoll(argv[5]);
    std::string times;
    std::string values;
    for (long long i = 0; i < channel.GetNrOfSamples(); ++i) {
        const auto sample = channel.GetSample(i);
        const long long time = sample->m_tdTime.GetTimeDiff();
        if (time < from || time >= to)
            continue;
        char number[64];
        std::snprintf(number, sizeof number, "%s%lld", times.empty() ? "" : ",", time);
        times += number;
        std::snprintf(number, sizeof number, "%s%.17g", values.empty() ? "" : ",",
                      sample->m_bValid ? sample->m_dValue : 0.0);
        values += number;
    }
    std::printf("{\"times\": [%s], \"values\": [%s]}\n", times.c_str(), values.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "long" && argc == 3) {
            std::cout << ViewTest::WriteLongRecording(argv[2], 8, 128, 24).string() << "\n";
            return 0;
        }
        if (command == "annotate" && argc == 3) {
            ViewTest::AddAnnotatedStream(argv[2]);
            return 0;
        }
        if (command == "columns" && argc == 7)
            return PrintColumns(argv);
        if (command == "samples" && argc == 6)
            return PrintSamples(argv);
    } catch (const std::exception& e) {
        std::cerr << "strm_view_test_helper: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: strm_view_test_helper long DIR | annotate MANIFEST | columns MANIFEST LANE FROM TO COLUMNS | "
                 "samples MANIFEST LANE FROM TO\n";
    return 2;
}
