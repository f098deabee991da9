/*
 * Turns doubles into whole numbers that stop at the limits of long long, and sample indexes into
 * microsecond offsets.
 */
#include <strm/base/KCBaseMathUtils.h>

#include <cmath>
#include <limits>

namespace {
// 2^63 is exact as a double; every double below it converts without overflow.
constexpr double kTwoTo63 = 9223372036854775808.0;

long long SaturateIntegral(double integral) noexcept
{
    if (std::isnan(integral))
        return 0;
    if (integral >= kTwoTo63)
        return std::numeric_limits<long long>::max();
    // Strict, because -2^63 itself is representable.
    if (integral < -kTwoTo63)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(integral);
}
}  // namespace

long long KCBaseMathUtils::RoundSaturated(double value) noexcept { return SaturateIntegral(std::round(value)); }

long long KCBaseMathUtils::FloorSaturated(double value) noexcept { return SaturateIntegral(std::floor(value)); }

KCBaseTimeDiff KCBaseMathUtils::CalculateOffset(long long index, double rate) noexcept
{
    // Index 1 at rate 44100 is 22.68, so 23 microseconds; index 0 at rate 0 is NaN and gives 0.
    return KCBaseTimeDiff(RoundSaturated(static_cast<double>(index) * 1e6 / rate));
}
