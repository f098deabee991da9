/*
 * Turns seconds into microseconds and scales that count in floating point, rounding with
 * saturation before storing.
 */
#include <strm/base/KCBaseMathUtils.h>
#include <strm/base/KCBaseTimeDiff.h>

KCBaseTimeDiff KCBaseTimeDiff::FromSeconds(double seconds) noexcept
{
    return KCBaseTimeDiff(KCBaseMathUtils::RoundSaturated(seconds * 1e6));
}

KCBaseTimeDiff& KCBaseTimeDiff::operator*=(double factor) noexcept
{
    // Above 2^53 microseconds, about 285 years, the cast to double can lose low bits.
    m_llMicroseconds = KCBaseMathUtils::RoundSaturated(static_cast<double>(m_llMicroseconds) * factor);
    return *this;
}

KCBaseTimeDiff& KCBaseTimeDiff::operator/=(double divisor) noexcept
{
    m_llMicroseconds = KCBaseMathUtils::RoundSaturated(static_cast<double>(m_llMicroseconds) / divisor);
    return *this;
}
