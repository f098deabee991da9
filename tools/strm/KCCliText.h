#pragma once

#include <strm/base/KCBaseTime.h>
#include <strm/base/KCBaseTimeDiff.h>

#include <string>
#include <vector>

// Text conversions of the tool: UTF-8 and wide strings, numbers, seconds and clock times.
class KCCliText {
public:
    // Invalid UTF-8 sequences become U+FFFD.
    static std::wstring FromUtf8(const std::string& text);
    static std::string ToUtf8(const std::wstring& text);

    // A value with `precision` decimals; very large or very small magnitudes in exponent form.
    static std::string FormatValue(double value, int precision);
    // The shortest text that reads back as the same double, for machine-readable output.
    static std::string FormatExact(double value);
    // Times for people are rounded to the nearest millisecond, halves upwards, so that a time on the
    // axis and its clock time always agree; times for scripts are exact to the microsecond.
    // Seconds of a time difference with millisecond decimals, e.g. "-12.500".
    static std::string FormatSeconds(const KCBaseTimeDiff& time);
    // Seconds with six decimals, e.g. "-12.500000".
    static std::string FormatSecondsExact(const KCBaseTimeDiff& time);
    // "YYYY-MM-DD hh:mm:ss.fff" in UTC; "invalid" for an invalid time.
    static std::string FormatClock(const KCBaseTime& time);
    // "YYYY-MM-DD hh:mm:ss.ffffff" in UTC; "invalid" for an invalid time.
    static std::string FormatClockExact(const KCBaseTime& time);
    // A count with thousands separators, e.g. "1,234,567".
    static std::string FormatCount(long long count);

    // Whether all of `text` matches `pattern`, where '*' stands for any run of characters and '?' for
    // any one; letters A to Z match without regard to case.
    static bool MatchesPattern(const std::string& text, const std::string& pattern);
    // The comma-separated patterns of an option, trimmed, empty ones left out.
    static std::vector<std::string> SplitPatterns(const std::string& text);
    // "1 stream", "2 streams".
    static std::string Plural(long long count, const std::string& noun);

    // A whole-text parse of a decimal number; false when the text is not one or not finite.
    static bool ParseDouble(const std::string& text, double& value);
};
