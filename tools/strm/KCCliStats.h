#pragma once

#include <strm/strm.h>

#include <ostream>
#include <string>
#include <vector>

class KCCliRecording;

// A time interval on the common axis that `strm stats --per` measures.
struct KCCliInterval {
    KCBaseTimeDiff m_tdStart;
    KCBaseTimeDiff m_tdEnd;
    std::string m_strText;                     // an annotation's text, else empty
    const KCIStrmStream* m_pStream = nullptr;  // a time bin's stream, whose channels alone it measures
};

// `strm stats`: per channel the exact statistic of the samples whose times t satisfy
// start ≤ t < end: their count, minimum and maximum (from the file's pyramid), mean and population
// standard deviation; audio as the file's raw values with the peak as a fraction of full scale.
class KCCliStats {
public:
    static void WriteWindow(const KCCliRecording& recording, const KCBaseTimeDiff& from, const KCBaseTimeDiff& length,
                            bool bCsv, std::ostream& out);
    // One row per interval and channel, in the order of the intervals.
    static void WritePerInterval(const KCCliRecording& recording, const std::vector<KCCliInterval>& intervals,
                                 bool bCsv, std::ostream& out);

    // The intervals of `--per selections` and `--per time-bins`: the recording's selections, or every
    // stream's time bins in stream order.
    static std::vector<KCCliInterval> GetSelections(const KCCliRecording& recording);
    static std::vector<KCCliInterval> GetTimeBins(const KCCliRecording& recording);
    // The intervals of `--per annotations[=PATTERN]`: every annotation whose text matches `pattern`
    // (every one for an empty pattern), in onset order.
    static std::vector<KCCliInterval> GetAnnotations(const KCCliRecording& recording, const std::string& pattern);
};
