/*
 * Converts between calendar fields, ISO 8601 text and a signed count of microseconds from
 * 1970-01-01 UTC. Parsing moves one cursor from left to right through small helpers, hands the
 * fields to the civil conversion for range checks, then shifts the result by the zone offset.
 * Formatting splits the count back into a day and a time within it. Bad input yields an invalid
 * time, not an exception.
 */
#include <strm/base/KCBaseTime.h>

#include <date/date.h>

#include <cstdio>

namespace {
constexpr long long kMicrosPerSecond = 1000000;
constexpr long long kMicrosPerDay = 86400 * kMicrosPerSecond;
constexpr long long kCivilDayLimit = 11000000;  // about ±30,000 years around the epoch

// Reads exactly `digits` decimal digits at `pos`.
bool ReadDigits(std::string_view text, size_t& pos, size_t digits, int& value)
{
    // On failure `pos` stays where it was, but `value` may already hold part of the number.
    if (pos + digits > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += digits;
    return true;
}

// Consumes `c` only when it comes next, so it serves both as a required check and as a probe for
// an optional separator.
bool Expect(std::string_view text, size_t& pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// Plain division rounds toward zero; this rounds down. One microsecond before the epoch, -1 /
// kMicrosPerDay gives 0, corrected to day -1.
long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
}  // namespace

KCBaseTime KCBaseTime::FromCivil(int year, int month, int day, int hour, int minute, int second,
                                 long long microseconds) noexcept
{
    // Checked before the casts below, because the date types store narrow integers and a day of
    // 257 could wrap to a valid one.
    if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31)
        return KCBaseTime(eInitInvalid);
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // ok() catches days the month lacks, such as 30 February. A leap second (60) and hour 24 are
    // refused.
    if (!ymd.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        microseconds < 0 || microseconds >= kMicrosPerSecond)
        return KCBaseTime(eInitInvalid);
    const long long days = date::sys_days{ymd}.time_since_epoch().count();
    return KCBaseTime(days * kMicrosPerDay + ((hour * 60LL + minute) * 60LL + second) * kMicrosPerSecond +
                      microseconds);
}

KCBaseTime KCBaseTime::FromIso8601(std::string_view text)
{
    const KCBaseTime invalid(eInitInvalid);
    size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, month) ||
        !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, day))
        return invalid;
    long long micros = 0;
    // The time is optional, and a date alone means midnight; seconds may be left out too.
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == 't' || text[pos] == ' ')) {
        ++pos;
        if (!ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, minute))
            return invalid;
        if (Expect(text, pos, ':')) {
            if (!ReadDigits(text, pos, 2, second))
                return invalid;
            if (Expect(text, pos, '.') || Expect(text, pos, ',')) {
                // For ".25" this adds 2 × 100000 and 5 × 10000, giving 250000. After six digits
                // the scale is 0.
                long long scale = 100000;
                size_t digits = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    micros += (text[pos] - '0') * scale;  // digits past the microsecond are dropped
                    scale /= 10;
                    ++pos;
                    ++digits;
                }
                if (digits == 0)
                    return invalid;
            }
        }
    }
    // Text without a zone is taken as UTC.
    long long zoneMicros = 0;
    if (pos < text.size()) {
        if (text[pos] == 'Z' || text[pos] == 'z') {
            ++pos;
        } else if (text[pos] == '+' || text[pos] == '-') {
            const bool negative = text[pos] == '-';
            ++pos;
            int zoneHour = 0, zoneMinute = 0;
            if (!ReadDigits(text, pos, 2, zoneHour))
                return invalid;
            // The result is ignored because the colon is optional: +05:30 and +0530 both work, but
            // the minutes are required.
            Expect(text, pos, ':');
            if (!ReadDigits(text, pos, 2, zoneMinute) || zoneHour > 23 || zoneMinute > 59)
                return invalid;
            zoneMicros = (zoneHour * 60LL + zoneMinute) * 60LL * kMicrosPerSecond;
            if (negative)
                zoneMicros = -zoneMicros;
        }
    }
    if (pos != text.size())
        return invalid;
    KCBaseTime t = FromCivil(year, month, day, hour, minute, second, micros);
    // Local time minus offset is UTC: 12:00+02:00 becomes 10:00.
    if (t.IsValid())
        t -= KCBaseTimeDiff(zoneMicros);
    return t;
}

std::string KCBaseTime::ToIso8601() const
{
    if (!m_bValid)
        return "invalid";
    const long long days = FloorDiv(m_llMicroseconds, kMicrosPerDay);
    // Must precede the narrowing of `days` to int below.
    if (days < -kCivilDayLimit || days > kCivilDayLimit)  // beyond the calendar's years
        return std::to_string(m_llMicroseconds) + "us";
    // Never negative, since `days` was rounded down.
    const long long inDay = m_llMicroseconds - days * kMicrosPerDay;
    const date::year_month_day ymd{date::sys_days{date::days{static_cast<int>(days)}}};
    const long long seconds = inDay / kMicrosPerSecond;
    const long long micros = inDay % kMicrosPerSecond;
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), seconds / 3600,
                          seconds / 60 % 60, seconds % 60);
    if (micros != 0) {
        n += std::snprintf(buffer + n, sizeof buffer - static_cast<size_t>(n), ".%06lld", micros);
        // Turns ".250000" into ".25"; it stops before the point because `micros` has a nonzero
        // digit.
        while (buffer[n - 1] == '0')
            --n;
        buffer[n] = '\0';
    }
    return std::string(buffer, static_cast<size_t>(n)) + "Z";
}
