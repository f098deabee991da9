#pragma once

#include <strm/strm.h>

#include <ostream>
#include <string>

class KCCliProgress;
class KCCliRecording;

// `strm stats`: per channel the minimum, maximum and mean of the time range [from, from + length)
// as the channel's GetSampleRangeLimits answers it, or "no samples".
class KCCliStats {
public:
    // A mean computed over many samples shows its progress.
    static void Write(const KCCliRecording& recording, const KCBaseTimeDiff& from, const KCBaseTimeDiff& length,
                      bool bCsv, KCCliProgress& progress, std::ostream& out);

    // The mean of `answer`, the channel's GetSampleRangeLimits for the range, if the channel wrote one
    // (the caller fills m_dMean with NaN before asking). Channels that take their statistic from the file
    // write only the minimum and maximum; then the mean is computed from the valid samples of the same
    // index range, first <= index < last.
    static double GetMean(const KCIStrmChannel& channel, const KCBaseTimeDiff& from, const KCBaseTimeDiff& length,
                          const Strm::SampleRangeValue& answer, KCCliProgress& progress, const std::string& label);
};
