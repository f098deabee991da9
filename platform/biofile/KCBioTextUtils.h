#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Bio {

// Parsing of the fixed-width ASCII fields of signal-file headers and of CSV cells.
class KCBioTextUtils {
public:
    // Without leading and trailing spaces, tabs, carriage returns and NUL bytes.
    static std::string_view Trim(std::string_view text) noexcept;
    // An optionally signed decimal integer and nothing else; nothing on overflow.
    static std::optional<long long> ParseInteger(std::string_view text) noexcept;
    // A finite decimal number ("1", "-0.5", "+2.5e3") and nothing else.
    static std::optional<double> ParseNumber(std::string_view text) noexcept;
    // "[+|-]digits[.digits]" seconds as microseconds, rounded at the seventh decimal; nothing
    // when the text has another form or the magnitude reaches kMaxMicroseconds.
    static std::optional<long long> ParseSeconds(std::string_view text) noexcept;
    // UTF-8 where the bytes form it, each other byte taken as Latin-1.
    static std::wstring Widen(std::string_view text);
    // For error texts: microseconds as seconds, "-1.5", "0.000001".
    static std::string FormatSeconds(long long microseconds);
    // For error texts: the field between quotes, trimmed, control bytes as '?', at most 40 bytes.
    static std::string Quote(std::string_view text);

    // Every time of a signal stays below this magnitude, so sums of two times never overflow.
    static constexpr long long kMaxMicroseconds = 1LL << 61;
};

}  // namespace Bio
