#pragma once

#include <strm/export.h>

#include <cstdint>

// A signed count of microseconds. Sums and differences wrap (two's complement) instead of
// overflowing; scaling by a double rounds to the nearest microsecond and saturates.
class STRM_EXPORT KCBaseTimeDiff {
public:
    constexpr KCBaseTimeDiff() noexcept = default;
    constexpr explicit KCBaseTimeDiff(long long microseconds) noexcept : m_llMicroseconds(microseconds) {}

    // Seconds rounded to the nearest microsecond; saturates, NaN gives zero.
    static KCBaseTimeDiff FromSeconds(double seconds) noexcept;

    constexpr long long GetTimeDiff() const noexcept { return m_llMicroseconds; }
    constexpr double GetSeconds() const noexcept { return static_cast<double>(m_llMicroseconds) * 1e-6; }

    constexpr KCBaseTimeDiff& operator+=(const KCBaseTimeDiff& other) noexcept
    {
        m_llMicroseconds =
            Wrap(static_cast<std::uint64_t>(m_llMicroseconds) + static_cast<std::uint64_t>(other.m_llMicroseconds));
        return *this;
    }
    constexpr KCBaseTimeDiff& operator-=(const KCBaseTimeDiff& other) noexcept
    {
        m_llMicroseconds =
            Wrap(static_cast<std::uint64_t>(m_llMicroseconds) - static_cast<std::uint64_t>(other.m_llMicroseconds));
        return *this;
    }
    KCBaseTimeDiff& operator*=(double factor) noexcept;
    KCBaseTimeDiff& operator/=(double divisor) noexcept;

    friend constexpr KCBaseTimeDiff operator+(KCBaseTimeDiff a, const KCBaseTimeDiff& b) noexcept { return a += b; }
    friend constexpr KCBaseTimeDiff operator-(KCBaseTimeDiff a, const KCBaseTimeDiff& b) noexcept { return a -= b; }
    friend constexpr KCBaseTimeDiff operator-(const KCBaseTimeDiff& a) noexcept { return KCBaseTimeDiff() - a; }

    friend constexpr bool operator==(const KCBaseTimeDiff& a, const KCBaseTimeDiff& b) noexcept
    {
        return a.m_llMicroseconds == b.m_llMicroseconds;
    }
    friend constexpr bool operator!=(const KCBaseTimeDiff& a, const KCBaseTimeDiff& b) noexcept
    {
        return a.m_llMicroseconds != b.m_llMicroseconds;
    }
    friend constexpr bool operator<(const KCBaseTimeDiff& a, const KCBaseTimeDiff& b) noexcept
    {
        return a.m_llMicroseconds < b.m_llMicroseconds;
    }
    friend constexpr bool operator<=(const KCBaseTimeDiff& a, const KCBaseTimeDiff& b) noexcept
    {
        return a.m_llMicroseconds <= b.m_llMicroseconds;
    }
    friend constexpr bool operator>(const KCBaseTimeDiff& a, const KCBaseTimeDiff& b) noexcept
    {
        return a.m_llMicroseconds > b.m_llMicroseconds;
    }
    friend constexpr bool operator>=(const KCBaseTimeDiff& a, const KCBaseTimeDiff& b) noexcept
    {
        return a.m_llMicroseconds >= b.m_llMicroseconds;
    }

private:
    static constexpr long long Wrap(std::uint64_t bits) noexcept
    {
        // Converting an out-of-range unsigned value to signed is well defined from C++20 on and
        // implementation-defined (two's complement on every supported compiler) before; spelled out here.
        return bits <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<long long>(bits)
                                                             : -static_cast<long long>(~bits) - 1;
    }

    long long m_llMicroseconds = 0;
};
