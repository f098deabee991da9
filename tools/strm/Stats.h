#pragma once

#include <strm/strm.h>

#include <ostream>
#include <string>
#include <vector>

namespace Cli {
class Recording;
}

namespace Cli::Stats {

// `strm stats`: per channel the exact statistic of the samples whose times t satisfy
// start ≤ t < end: their count, minimum and maximum (from the file's pyramid), mean and population
// standard deviation; audio as the file's raw values with the peak as a fraction of full scale.

// A time interval on the common axis that `strm stats --per` measures.
struct Interval {
    KCBaseTimeDiff m_tdStart;
    KCBaseTimeDiff m_tdEnd;
    std::string m_strText;                     // an annotation's text, else empty
    const KCIStrmStream* m_pStream = nullptr;  // a time bin's stream, whose channels alone it measures
};

void WriteWindow(const Recording& recording, const KCBaseTimeDiff& from, const KCBaseTimeDiff& length, bool bCsv,
                 std::ostream& out);
// One row per interval and channel, in the order of the intervals.
void WritePerInterval(const Recording& recording, const std::vector<Interval>& intervals, bool bCsv, std::ostream& out);

// The intervals of `--per selections` and `--per time-bins`: the recording's selections, or every
// stream's time bins in stream order.
std::vector<Interval> GetSelections(const Recording& recording);
std::vector<Interval> GetTimeBins(const Recording& recording);
// The intervals of `--per annotations[=PATTERN]`: every annotation whose text matches `pattern`
// (every one for an empty pattern), in onset order.
std::vector<Interval> GetAnnotations(const Recording& recording, const std::string& pattern);

}  // namespace Cli::Stats
