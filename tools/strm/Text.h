#pragma once

#include <strm/base/KCBaseTime.h>
#include <strm/base/KCBaseTimeDiff.h>

#include <string>
#include <vector>

namespace Cli::Text {

// Text conversions of the tool: wide strings, numbers, seconds and clock times as printed.
// A wide string as the tool prints it: UTF-8 through Base::WideToUtf8, except that bytes which were
// not UTF-8 where the text came from (Base::Utf8ToWide keeps them) print as U+FFFD, so that every
// text printed, drawn or sent is valid UTF-8.
std::string ToUtf8(const std::wstring& text);

// A value with `precision` decimals; very large or very small magnitudes in exponent form.
std::string FormatValue(double value, int precision);
// The shortest text that reads back as the same double, for machine-readable output.
std::string FormatExact(double value);
// Times for people are rounded to the nearest millisecond, halves upwards, so that a time on the
// axis and its clock time always agree; times for scripts are exact to the microsecond.
// Seconds of a time difference with millisecond decimals, e.g. "-12.500".
std::string FormatSeconds(const KCBaseTimeDiff& time);
// Seconds with six decimals, e.g. "-12.500000".
std::string FormatSecondsExact(const KCBaseTimeDiff& time);
// "YYYY-MM-DD hh:mm:ss.fff" in UTC; "invalid" for an invalid time.
std::string FormatClock(const KCBaseTime& time);
// "YYYY-MM-DD hh:mm:ss.ffffff" in UTC; "invalid" for an invalid time.
std::string FormatClockExact(const KCBaseTime& time);
// A count with thousands separators, e.g. "1,234,567".
std::string FormatCount(long long count);

// Whether all of `text` matches `pattern`, where '*' stands for any run of characters and '?' for
// any one code point; letters A to Z match without regard to case. Linear in the text and the
// pattern, except that each text character costs 1/64 of a word per character of the longest run
// between stars that holds a '?'.
bool MatchesPattern(const std::string& text, const std::string& pattern);
// The comma-separated patterns of an option, trimmed, empty ones left out.
std::vector<std::string> SplitPatterns(const std::string& text);
// "1 stream", "2 streams".
std::string Plural(long long count, const std::string& noun);

// A whole-text parse of a decimal number; false when the text is not one or not finite.
bool ParseDouble(const std::string& text, double& value);

}  // namespace Cli::Text
