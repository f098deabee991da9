#pragma once

#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

class STRM_EXPORT KCBaseMathUtils {
public:
    // The time of sample `index` at `rate` samples per second after sample 0, rounded to the
    // nearest microsecond; saturates at the ends of the range, NaN gives zero.
    static KCBaseTimeDiff CalculateOffset(long long index, double rate) noexcept;

    // Nearest integer, saturating at the ends of the range; NaN gives 0.
    static long long RoundSaturated(double value) noexcept;

    // Largest integer not above value, saturating likewise; NaN gives 0.
    static long long FloorSaturated(double value) noexcept;
};
