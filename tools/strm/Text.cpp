#include "Text.h"

#include <strm/base/KCBasePathText.h>

#include <date/date.h>

#include <charconv>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace Cli::Text {

std::string ToUtf8(const std::wstring& text)
{
    constexpr wchar_t s_wcReplacement = 0xFFFD;
    constexpr wchar_t s_wcFirstByte = 0xDC80;  // Base::Utf8ToWide's stand-ins for bytes that are not UTF-8
    constexpr wchar_t s_wcLastByte = 0xDCFF;
    std::wstring shown = text;
    std::replace_if(
        shown.begin(), shown.end(), [](wchar_t wc) { return wc >= s_wcFirstByte && wc <= s_wcLastByte; },
        s_wcReplacement);
    return Base::WideToUtf8(shown);
}

std::string FormatValue(double value, int precision)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    if (precision < 0)
        precision = 0;
    // With at most 12 decimals, and fixed notation used only below 1e9, the text stays well within
    // the buffer.
    if (precision > 12)
        precision = 12;
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Zero is kept out of the exponent form. A value of 0.00005 with precision 2 would print as
    // 0.00 in fixed form, so it becomes 5.00e-05; precision 0 is raised to 1 here.
    if (magnitude >= 1e9 || (magnitude > 0 && magnitude < 1e-4))
        std::snprintf(buffer, sizeof buffer, "%.*e", precision > 0 ? precision : 1, value);
    else
        std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
    return buffer;
}

std::string FormatExact(double value)
{
    char buffer[64];
    // This overload of to_chars gives the shortest round-trip form and ignores the locale. It adds
    // no terminating zero, hence the string built from two pointers.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string();
}

namespace {

// Milliseconds nearest to `us`, halves upwards; no overflow anywhere in the range.
long long RoundToMilliseconds(long long us)
{
    // Division truncates towards zero, so a negative remainder is moved into 0 to 999 first. For
    // -1500 the pair -1, -500 becomes -2, 500 and the result is -1: the half goes upwards, as it
    // does for positive values.
    long long ms = us / 1000;
    long long rest = us % 1000;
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
    // Negating in unsigned arithmetic also works for the smallest long long, whose magnitude has
    // no signed counterpart. The sign is printed separately, so -500 with 3 decimals gives
    // "-0.500" although its whole part is 0.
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

// Returns the text to print instead of a date when the time lies outside the calendar, or nothing
// when it can be formatted.
std::optional<std::string> CalendarLimit(long long us)
{
    if (us < s_llFirstUs)
        return "before year 0";
    if (us > s_llLastUs)
        return "after year 9999";
    return std::nullopt;
}

}  // namespace

std::string FormatSeconds(const KCBaseTimeDiff& time)
{
    // Integer arithmetic: a double would round large microsecond counts.
    return FormatFixed(RoundToMilliseconds(time.GetTimeDiff()), 3);
}

std::string FormatSecondsExact(const KCBaseTimeDiff& time) { return FormatFixed(time.GetTimeDiff(), 6); }

std::string FormatClock(const KCBaseTime& time)
{
    if (!time.IsValid())
        return "invalid";
    if (const auto limit = CalendarLimit(time.GetMicrosecondsSinceEpoch()))
        return *limit;
    const long long ms = RoundToMilliseconds(time.GetMicrosecondsSinceEpoch());
    // Rounding can carry the last half millisecond of 9999 into year 10000, which the check on the
    // unrounded time lets through.
    if (ms > s_llLastUs / 1000)
        return "after year 9999";
    using namespace std::chrono;
    return date::format("%F %T", date::sys_time<milliseconds>{milliseconds(ms)});
}

std::string FormatClockExact(const KCBaseTime& time)
{
    if (!time.IsValid())
        return "invalid";
    const long long us = time.GetMicrosecondsSinceEpoch();
    if (const auto limit = CalendarLimit(us))
        return *limit;
    using namespace std::chrono;
    return date::format("%F %T", date::sys_time<microseconds>{microseconds(us)});
}

std::string FormatCount(long long count)
{
    const std::string digits = std::to_string(count);
    std::string out;
    const size_t start = (count < 0) ? 1 : 0;
    out.append(digits, 0, start);
    for (size_t i = start; i < digits.size(); ++i) {
        // A comma goes before a digit when a multiple of three digits remains. Starting after the
        // sign keeps "-123" from becoming "-,123".
        if (i > start && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

namespace {

// Code points with A to Z folded to a to z, as patterns compare them.
std::wstring Folded(const std::string& text)
{
    std::wstring folded = Base::Utf8ToWide(text);
    for (wchar_t& c : folded)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return folded;
}

// Whether `piece` (code points and '?') matches text[at, at + piece.size()), which lies inside the text.
bool MatchesAt(std::wstring_view text, size_t at, std::wstring_view piece)
{
    for (size_t k = 0; k < piece.size(); ++k)
        if (piece[k] != L'?' && piece[k] != text[at + k])
            return false;
    return true;
}

// The first place at or after `from` where `piece`, without '?', lies in `text`; npos if none.
// Knuth-Morris-Pratt: every text character is passed once.
size_t FindLiteral(std::wstring_view text, size_t from, std::wstring_view piece)
{
    std::vector<size_t> border(piece.size(), 0);  // per prefix: its longest proper border
    for (size_t i = 1, k = 0; i < piece.size(); ++i) {
        while (k > 0 && piece[i] != piece[k])
            k = border[k - 1];
        if (piece[i] == piece[k])
            ++k;
        border[i] = k;
    }
    for (size_t i = from, k = 0; i < text.size(); ++i) {
        while (k > 0 && text[i] != piece[k])
            k = border[k - 1];
        if (text[i] == piece[k])
            ++k;
        if (k == piece.size())
            return i + 1 - k;
    }
    return std::wstring_view::npos;
}

// The same for a piece with '?': shift-and over bit sets, one bit per piece position, so a text
// character costs piece/64 words. Characters frequent in the piece have whole masks (at most 64 of
// them, by the threshold); the others set their few bits from their position lists.
size_t FindWithWildcards(std::wstring_view text, size_t from, std::wstring_view piece)
{
    const size_t words = (piece.size() + 63) / 64;
    std::vector<std::uint64_t> anyMask(words, 0);  // the positions of '?'
    std::unordered_map<wchar_t, std::vector<size_t>> positions;
    for (size_t j = 0; j < piece.size(); ++j) {
        if (piece[j] == L'?')
            anyMask[j / 64] |= std::uint64_t(1) << (j % 64);
        else
            positions[piece[j]].push_back(j);
    }
    std::unordered_map<wchar_t, std::vector<std::uint64_t>> masks;
    for (const auto& [c, list] : positions) {
        if (list.size() <= words)
            continue;
        std::vector<std::uint64_t> mask = anyMask;
        for (const size_t j : list)
            mask[j / 64] |= std::uint64_t(1) << (j % 64);
        masks.emplace(c, std::move(mask));
    }
    const size_t lastWord = (piece.size() - 1) / 64;
    const std::uint64_t lastBit = std::uint64_t(1) << ((piece.size() - 1) % 64);
    std::vector<std::uint64_t> state(words, 0);  // bit j: piece[0, j] ends at the current character
    std::vector<std::uint64_t> shifted(words, 0);
    for (size_t i = from; i < text.size(); ++i) {
        std::uint64_t carry = 1;  // a match may start at every character
        for (size_t w = 0; w < words; ++w) {
            shifted[w] = (state[w] << 1) | carry;
            carry = state[w] >> 63;
        }
        if (const auto whole = masks.find(text[i]); whole != masks.end()) {
            for (size_t w = 0; w < words; ++w)
                state[w] = shifted[w] & whole->second[w];
        } else {
            for (size_t w = 0; w < words; ++w)
                state[w] = shifted[w] & anyMask[w];
            if (const auto few = positions.find(text[i]); few != positions.end())
                for (const size_t j : few->second)
                    state[j / 64] |= shifted[j / 64] & (std::uint64_t(1) << (j % 64));
        }
        if ((state[lastWord] & lastBit) != 0)
            return i + 1 - piece.size();
    }
    return std::wstring_view::npos;
}

}  // namespace

bool MatchesPattern(const std::string& text, const std::string& pattern)
{
    const std::wstring folded = Folded(text);
    const std::wstring foldedPattern = Folded(pattern);
    const std::wstring_view t = folded;
    const std::wstring_view p = foldedPattern;
    const size_t firstStar = p.find(L'*');
    if (firstStar == std::wstring_view::npos)
        return p.size() == t.size() && MatchesAt(t, 0, p);
    // The pieces before the first star and after the last are anchored at the ends.
    const size_t lastStar = p.rfind(L'*');
    const std::wstring_view head = p.substr(0, firstStar);
    const std::wstring_view tail = p.substr(lastStar + 1);
    if (head.size() + tail.size() > t.size() || !MatchesAt(t, 0, head) || !MatchesAt(t, t.size() - tail.size(), tail))
        return false;
    // Each piece between stars is taken at its first place after the piece before it: a later
    // place never leaves more room for the rest. The text is passed once in all.
    const std::wstring_view middle = t.substr(head.size(), t.size() - head.size() - tail.size());
    size_t at = 0;
    for (size_t start = firstStar + 1; start < lastStar;) {
        const size_t end = p.find(L'*', start);
        const std::wstring_view piece = p.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        const size_t found = piece.find(L'?') == std::wstring_view::npos ? FindLiteral(middle, at, piece)
                                                                         : FindWithWildcards(middle, at, piece);
        if (found == std::wstring_view::npos)
            return false;
        at = found + piece.size();
    }
    return true;
}

std::vector<std::string> SplitPatterns(const std::string& text)
{
    std::vector<std::string> patterns;
    size_t start = 0;
    // The last piece ends at text.size(), which moves start past the end and stops the loop. " C3*
    // , ,ECG" gives "C3*" and "ECG".
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const size_t first = text.find_first_not_of(" \t", start);
        // For a blank piece the first other character is the comma, lies beyond it or does not
        // exist (npos), so nothing is added.
        if (first < comma) {
            const size_t last = text.find_last_not_of(" \t", comma - 1);
            patterns.push_back(text.substr(first, last - first + 1));
        }
        start = comma + 1;
    }
    return patterns;
}

std::string Plural(long long count, const std::string& noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

bool ParseDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    // Text left over, as in "1.5x", fails, and so does an overflow such as "1e999", which parses
    // as infinity. The caller's value is untouched on failure.
    if (end != begin + text.size() || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

}  // namespace Cli::Text
