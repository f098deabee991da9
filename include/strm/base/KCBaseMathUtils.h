#pragma once

#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

#include <limits>

// Inline: the conversions between sample index and time run these on every call.
class KCBaseMathUtils {
public:
    // The time of sample `index` at `rate` samples per second after sample 0, rounded to the
    // nearest microsecond; saturates at the ends of the range, NaN gives zero.
    static KCBaseTimeDiff CalculateOffset(long long index, double rate) noexcept
    {
        return KCBaseTimeDiff(RoundSaturated(static_cast<double>(index) * 1e6 / rate));
    }

    // Nearest integer, halves away from zero, saturating at the ends of the range; NaN gives 0.
    static long long RoundSaturated(double value) noexcept
    {
        if (!InRange(value))
            return Saturated(value);
        long long integral = static_cast<long long>(value);             // towards zero
        const double fraction = value - static_cast<double>(integral);  // exact
        if (fraction >= 0.5)
            ++integral;
        else if (fraction <= -0.5)
            --integral;
        return integral;
    }

    // Largest integer not above value, saturating likewise; NaN gives 0.
    static long long FloorSaturated(double value) noexcept
    {
        if (!InRange(value))
            return Saturated(value);
        long long integral = static_cast<long long>(value);
        if (value < static_cast<double>(integral))
            --integral;
        return integral;
    }

private:
    // 2^63 is exact as a double; every double in [−2^63, 2^63) converts without overflow, and
    // those of magnitude 2^52 and more are integers already, so the adjustments above cannot overflow.
    static constexpr double kTwoTo63 = 9223372036854775808.0;

    static bool InRange(double value) noexcept { return value >= -kTwoTo63 && value < kTwoTo63; }
    static long long Saturated(double value) noexcept
    {
        if (value != value)
            return 0;
        return value > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
    }
};
