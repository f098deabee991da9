/*
 * Converts between UTF-8 and wide strings, formats numbers and times, and matches and splits
 * patterns. The functions keep no state and can be called in any order. Bad input is turned into
 * replacement characters or fixed words instead of an exception; ParseDouble alone reports it
 * through its result. Both time families share integer helpers: the millisecond forms go through
 * RoundToMilliseconds first, while the exact forms use the microseconds as they are.
 * MatchesPattern compares wide strings made by FromUtf8, so it works on characters and not on
 * bytes.
 */
#include "KCCliText.h"

#include <date/date.h>

#include <charconv>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr wchar_t s_wcReplacement = 0xFFFD;

// Appends one code point as one to four bytes: the lead byte holds the length and the top bits,
// each further byte six more bits. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code)
{
    // Surrogates and codes above U+10FFFF have no UTF-8 form, so they are replaced before the
    // length is chosen.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = s_wcReplacement;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::wstring KCCliText::FromUtf8(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t code = 0;
        // The smallest code that needs this many bytes. It exposes overlong forms: C0 AF decodes
        // to 0x2F, which is below 0x80 and is refused.
        char32_t minimum = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, code = lead & 0x07, minimum = 0x10000;
        } else {
            // A continuation byte without a lead, or a byte from F8 up, cannot start a sequence.
            out += s_wcReplacement;
            ++i;
            continue;
        }
        // The last byte of the sequence must lie within the text. E2 82 at the end fails here,
        // since 0 + 2 is not below 2.
        bool bOk = i + static_cast<size_t>(extra) < text.size();
        for (int k = 1; bOk && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                bOk = false;
            else
                code = (code << 6) | (next & 0x3F);
        }
        if (!bOk || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            // Skips only the lead byte, so that a good character after a broken sequence survives:
            // C3 41 gives U+FFFD and then "A".
            out += s_wcReplacement;
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(code);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string KCCliText::ToUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text)
        AppendUtf8(out, static_cast<char32_t>(wc));
    return out;
}

std::string KCCliText::FormatValue(double value, int precision)
{
    // Handled here so that the spelling of NaN and infinity does not depend on the C library.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    if (precision < 0)
        precision = 0;
    // Together with the switch to exponent form at 1e9, this limit keeps the text well within the
    // buffer.
    if (precision > 12)
        precision = 12;
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Small values change form because fixed decimals would hide them: 0.00005 with two decimals
    // prints as 5.00e-05, not 0.00. Zero itself stays fixed. The exponent form keeps at least one
    // decimal, so 1234567890 with precision 0 gives 1.2e+09.
    if (magnitude >= 1e9 || (magnitude > 0 && magnitude < 1e-4))
        std::snprintf(buffer, sizeof buffer, "%.*e", precision > 0 ? precision : 1, value);
    else
        std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
    return buffer;
}

std::string KCCliText::FormatExact(double value)
{
    char buffer[64];
    // Unlike printf, to_chars ignores the locale, so the decimal separator is a point everywhere.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

namespace {

// Milliseconds nearest to `us`, halves upwards; no overflow anywhere in the range.
long long RoundToMilliseconds(long long us)
{
    long long ms = us / 1000;
    long long rest = us % 1000;
    // Division truncates towards zero, so a negative remainder is moved into 0 to 999 first. For
    // -1500 this gives -2 and 500, which rounds up to -1.
    if (rest < 0) {
        --ms;
        rest += 1000;
    }
    return rest >= 500 ? ms + 1 : ms;
}

// "[-]S.ddd…" of a count in units of 10^-decimals seconds.
std::string FormatFixed(long long units, int decimals)
{
    long long scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    // Negating in unsigned arithmetic also works for the lowest long long. The sign is printed
    // separately, as -500 with three decimals has the whole part 0 and must still read "-0.500".
    const unsigned long long magnitude =
        units < 0 ? 0ULL - static_cast<unsigned long long>(units) : static_cast<unsigned long long>(units);
    const auto unsignedScale = static_cast<unsigned long long>(scale);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%llu.%0*llu", units < 0 ? "-" : "", magnitude / unsignedScale, decimals,
                  magnitude % unsignedScale);
    return buffer;
}

// The calendar is written for years 0 to 9999; nothing outside.
constexpr long long s_llFirstUs = -62167219200000000LL;  // 0000-01-01T00:00:00Z
constexpr long long s_llLastUs = 253402300799999999LL;   // 9999-12-31T23:59:59.999999Z

// Gives the text to print instead of a date, or nothing when the time lies within the calendar;
// both limits belong to it.
std::optional<std::string> CalendarLimit(long long us)
{
    if (us < s_llFirstUs)
        return "before year 0";
    if (us > s_llLastUs)
        return "after year 9999";
    return std::nullopt;
}

}  // namespace

std::string KCCliText::FormatSeconds(const KCBaseTimeDiff& time)
{
    // Integer arithmetic: a double would round large microsecond counts.
    return FormatFixed(RoundToMilliseconds(time.GetTimeDiff()), 3);
}

std::string KCCliText::FormatSecondsExact(const KCBaseTimeDiff& time)
{
    return FormatFixed(time.GetTimeDiff(), 6);
}

std::string KCCliText::FormatClock(const KCBaseTime& time)
{
    if (!time.IsValid())
        return "invalid";
    if (const auto limit = CalendarLimit(time.GetMicrosecondsSinceEpoch()))
        return *limit;
    const long long ms = RoundToMilliseconds(time.GetMicrosecondsSinceEpoch());
    // Rounding can carry a time that passed the first check into year 10000: 23:59:59.999500 on
    // the last day becomes the next midnight.
    if (ms > s_llLastUs / 1000)
        return "after year 9999";
    using namespace std::chrono;
    // The duration type decides the decimals that %T prints: three for milliseconds, six for the
    // microseconds of FormatClockExact.
    return date::format("%F %T", date::sys_time<milliseconds>{milliseconds(ms)});
}

std::string KCCliText::FormatClockExact(const KCBaseTime& time)
{
    if (!time.IsValid())
        return "invalid";
    const long long us = time.GetMicrosecondsSinceEpoch();
    if (const auto limit = CalendarLimit(us))
        return *limit;
    using namespace std::chrono;
    return date::format("%F %T", date::sys_time<microseconds>{microseconds(us)});
}

std::string KCCliText::FormatCount(long long count)
{
    const std::string digits = std::to_string(count);
    std::string out;
    const size_t start = (count < 0) ? 1 : 0;
    out.append(digits, 0, start);
    for (size_t i = start; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three. The test against `start`
        // prevents one before the first digit, as in "123" or "-123".
        if (i > start && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

bool KCCliText::MatchesPattern(const std::string& text, const std::string& pattern)
{
    const std::wstring t = FromUtf8(text);
    const std::wstring p = FromUtf8(pattern);
    const auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    // Greedy with one step back: on a mismatch the last '*' takes one more character.
    size_t ti = 0;
    size_t pi = 0;
    size_t starP = std::wstring::npos;
    size_t starT = 0;
    while (ti < t.size()) {
        // A '*' in the pattern is kept out of the literal comparison, or a '*' in the text would
        // use it up as a plain character.
        if (pi < p.size() && (p[pi] == L'?' || (p[pi] != L'*' && fold(p[pi]) == fold(t[ti])))) {
            ++ti;
            ++pi;
        } else if (pi < p.size() && p[pi] == L'*') {
            starP = pi++;
            starT = ti;
        } else if (starP != std::wstring::npos) {
            // For "aab" against "*ab", the second "a" fails against "b"; the star then takes the
            // first "a" and the match restarts at the second.
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest. An empty pattern thus matches only an empty text.
    while (pi < p.size() && p[pi] == L'*')
        ++pi;
    return pi == p.size();
}

std::vector<std::string> KCCliText::SplitPatterns(const std::string& text)
{
    std::vector<std::string> patterns;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const size_t first = text.find_first_not_of(" \t", start);
        // The search for a non-blank may run past the comma or find nothing; either way the piece
        // is blank and is dropped. When the test holds, comma is at least 1, so comma - 1 cannot
        // wrap.
        if (first < comma) {
            const size_t last = text.find_last_not_of(" \t", comma - 1);
            patterns.push_back(text.substr(first, last - first + 1));
        }
        start = comma + 1;
    }
    return patterns;
}

std::string KCCliText::Plural(long long count, const std::string& noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

bool KCCliText::ParseDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    // The parse must stop exactly at the end, so "1.5x" fails, as does a trailing blank. On
    // failure `value` keeps its old content.
    if (end != begin + text.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}
