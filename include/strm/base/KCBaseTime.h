#pragma once

#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

#include <string>
#include <string_view>

// An absolute date-time: microseconds since 1970-01-01T00:00:00Z, or invalid.
class STRM_EXPORT KCBaseTime {
public:
    enum EInit : int {
        eInitEpoch = 0,  // valid, at the epoch
        eInitInvalid = 1,
    };

    explicit KCBaseTime(EInit init = eInitInvalid) noexcept : m_bValid(init == eInitEpoch) {}
    explicit KCBaseTime(long long microsecondsSinceEpoch) noexcept
        : m_llMicroseconds(microsecondsSinceEpoch), m_bValid(true)
    {
    }

    // A civil UTC date-time; invalid when a field is out of its range.
    static KCBaseTime FromCivil(int year, int month, int day, int hour, int minute, int second,
                                long long microseconds = 0) noexcept;
    // ISO 8601 "YYYY-MM-DDThh:mm:ss[.ffffff][Z|±hh:mm]" (a space may stand for T; no zone means UTC).
    // Invalid when the text is not such a date-time.
    static KCBaseTime FromIso8601(std::string_view text);
    // "YYYY-MM-DDThh:mm:ss[.ffffff]Z", the fraction only when it is not zero; "invalid" for an invalid time.
    std::string ToIso8601() const;

    bool IsValid() const noexcept { return m_bValid; }
    long long GetMicrosecondsSinceEpoch() const noexcept { return m_llMicroseconds; }

    KCBaseTime& operator+=(const KCBaseTimeDiff& diff) noexcept
    {
        m_llMicroseconds = (KCBaseTimeDiff(m_llMicroseconds) + diff).GetTimeDiff();
        return *this;
    }
    KCBaseTime& operator-=(const KCBaseTimeDiff& diff) noexcept
    {
        m_llMicroseconds = (KCBaseTimeDiff(m_llMicroseconds) - diff).GetTimeDiff();
        return *this;
    }
    friend KCBaseTime operator+(KCBaseTime t, const KCBaseTimeDiff& d) noexcept { return t += d; }

    // a − b; zero when either is invalid.
    friend KCBaseTimeDiff operator-(const KCBaseTime& a, const KCBaseTime& b) noexcept
    {
        if (!a.m_bValid || !b.m_bValid)
            return KCBaseTimeDiff();
        return KCBaseTimeDiff(a.m_llMicroseconds) - KCBaseTimeDiff(b.m_llMicroseconds);
    }
    friend bool operator==(const KCBaseTime& a, const KCBaseTime& b) noexcept
    {
        return a.m_bValid == b.m_bValid && (!a.m_bValid || a.m_llMicroseconds == b.m_llMicroseconds);
    }
    friend bool operator!=(const KCBaseTime& a, const KCBaseTime& b) noexcept { return !(a == b); }

private:
    long long m_llMicroseconds = 0;
    bool m_bValid = false;
};
