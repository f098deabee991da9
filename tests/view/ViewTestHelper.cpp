// The browser test's helper: writes its long recording, and answers, straight from the library, what
// a lane of a recording should show for a view, so that the page's drawing can be checked against it.
//   strm_view_test_helper long DIR
//   strm_view_test_helper annotate MANIFEST   (adds a stream of an annotated EDF+ written beside it)
//   strm_view_test_helper columns MANIFEST LANE FROM TO COLUMNS
// `columns` prints JSON: {"mode": 0, "values": [min, max, ...]} per pixel column, or, when the view holds
// fewer samples than columns, {"mode": 1, "values": [time, value, ...]} per sample; null for none.

#include "ViewRecordings.h"

#include "Manifest.h"
#include "Progress.h"
#include "Recording.h"
#include "Layout.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

void PrintNumber(double value, bool bComma)
{
    if (std::isfinite(value))
        std::printf("%s%.17g", bComma ? "," : "", value);
    else
        std::printf("%snull", bComma ? "," : "");
}

int PrintColumns(char** argv)
{
    Cli::Progress silent(false);
    const Cli::Recording recording(Cli::Manifest::Load(argv[2]), silent);
    const View::Layout layout(recording);
    const KCIStrmChannel& channel = View::Layout::GetChannel(recording, layout.GetLanes().at(std::stoul(argv[3])));
    const long long from = std::stoll(argv[4]);
    const long long to = std::stoll(argv[5]);
    const long long columns = std::stoll(argv[6]);
    const long long count = channel.GetNrOfSamples();
    const long long first = std::max(channel.GetSampleIndex(KCBaseTimeDiff(from), Strm::eSampleLocationBefore), 0LL);
    const long long last = std::min(channel.GetSampleIndex(KCBaseTimeDiff(to), Strm::eSampleLocationAfter), count - 1);
    bool bComma = false;
    if (count > 0 && first <= last && last - first < columns) {
        std::printf("{\"mode\": 1, \"values\": [");
        for (long long i = first; i <= last; ++i) {
            const auto sample = channel.GetSample(i);
            PrintNumber(static_cast<double>(sample->m_tdTime.GetTimeDiff()), bComma);
            PrintNumber(sample->m_bValid ? sample->m_dValue : std::nan(""), true);
            bComma = true;
        }
    } else {
        std::printf("{\"mode\": 0, \"values\": [");
        const double width = static_cast<double>(to - from) / static_cast<double>(columns);
        for (long long i = 0; i < columns; ++i) {
            const long long start = from + std::llround(static_cast<double>(i) * width);
            const long long end = from + std::llround(static_cast<double>(i + 1) * width);
            Strm::SampleRangeValue range;
            const bool bAny = channel.GetSampleRangeLimits(KCBaseTimeDiff(start), KCBaseTimeDiff(end - start), &range);
            PrintNumber(bAny ? range.m_dMin : std::nan(""), bComma);
            PrintNumber(bAny ? range.m_dMax : std::nan(""), true);
            bComma = true;
        }
    }
    std::printf("]}\n");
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
    } catch (const std::exception& e) {
        std::cerr << "strm_view_test_helper: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: strm_view_test_helper long DIR | annotate MANIFEST | columns MANIFEST LANE FROM TO COLUMNS\n";
    return 2;
}
