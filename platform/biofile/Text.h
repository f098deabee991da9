#pragma once

#include "platform/base/TimeBounds.h"

#include <optional>
#include <string>
#include <string_view>

// Parsing of the fixed-width ASCII fields of signal-file headers and of CSV cells, and the texts
// of their faults.
namespace Bio::Text {

// Without leading and trailing spaces, tabs, carriage returns and NUL bytes.
std::string_view Trim(std::string_view text) noexcept;
// An optionally signed decimal integer and nothing else; nothing on overflow.
std::optional<long long> ParseInteger(std::string_view text) noexcept;
// A finite decimal number ("1", "-0.5", "+2.5e3") and nothing else.
std::optional<double> ParseNumber(std::string_view text) noexcept;
// "[+|-]digits[.digits]" seconds as microseconds, rounded at the seventh decimal; nothing
// when the text has another form or the magnitude reaches kMaxMicroseconds.
std::optional<long long> ParseSeconds(std::string_view text) noexcept;
// UTF-8 where the bytes form it, each other byte taken as Latin-1.
std::wstring Widen(std::string_view text);
// For error texts: microseconds as seconds, "-1.5", "0.000001".
std::string FormatSeconds(long long microseconds);
// For error texts: the field between quotes, trimmed, control bytes as '?', at most 40 bytes.
std::string Quote(std::string_view text);

// Every time of a signal stays below this magnitude, so sums of two times never overflow.
inline constexpr long long kMaxMicroseconds = Base::kMaxMicroseconds;

}  // namespace Bio::Text
