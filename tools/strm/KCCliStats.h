#pragma once

#include <strm/base/KCBaseTimeDiff.h>

#include <ostream>

class KCCliRecording;
class KCIStrmChannel;

// `strm stats`: per channel the minimum, maximum and mean of the time range [from, from + length)
// as the channel's GetSampleRangeLimits answers it, or "no samples".
class KCCliStats {
public:
    static void Write(const KCCliRecording& recording, const KCBaseTimeDiff& from, const KCBaseTimeDiff& length,
                      bool bCsv, std::ostream& out);

    // The mean over the samples GetSampleRangeLimits covers. Channels that take their statistic from the
    // file leave the mean unwritten; then it is computed here from the valid samples of the same indices.
    // NaN when the range holds no valid sample.
    static double GetMeanOfRange(const KCIStrmChannel& channel, const KCBaseTimeDiff& from,
                                 const KCBaseTimeDiff& length);
};
