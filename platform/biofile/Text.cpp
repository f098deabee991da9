/*
 * Reads numbers and times out of character fields, widens byte strings to wide characters, and
 * formats times and fields for messages. The three parsers share one pattern: Trim the field, take
 * off a leading plus, convert, and answer nothing unless the conversion used up the whole
 * remainder. They report failure by an empty optional and do not throw. No state is kept between
 * calls, so the functions may be called in any order.
 */
#include "platform/biofile/Text.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace Bio::Text {

// The result is a view into the caller's bytes, so it lives no longer than they do; a field of
// blanks alone gives an empty view.
std::string_view Trim(std::string_view text) noexcept
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<long long> ParseInteger(std::string_view text) noexcept
{
    text = Trim(text);
    // std::from_chars accepts a minus but no plus.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first foreign character and still reports success, so "12a" is
    // refused only because ptr falls short of end. Overflow arrives in ec.
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<double> ParseNumber(std::string_view text) noexcept
{
    text = Trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() ||
        !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '-' || text.front() == '.'))
        return std::nullopt;  // rejects "nan", "inf" and a doubled sign
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // "-inf" gets past the first-character test and from_chars parses it; isfinite is what turns
    // it away.
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Works in integers throughout, so no decimal is lost to floating point: "1.2345678" gives
// 1000000, then 234567 from six decimals, and the 8 rounds it up to 1234568.
std::optional<long long> ParseSeconds(std::string_view text) noexcept
{
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    const bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-')
        text.remove_prefix(1);
    long long micro = 0;
    size_t pos = 0;
    size_t digits = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos, ++digits) {
        micro = micro * 10 + (text[pos] - '0');
        // Tested after each digit, which keeps the next multiplication by ten and the later one by
        // 1000000 from overflowing.
        if (micro >= kMaxMicroseconds / 1000000)
            return std::nullopt;
    }
    micro *= 1000000;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        long long scale = 100000;
        for (size_t place = 0; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]));
             ++pos, ++digits, ++place) {
            const int digit = text[pos] - '0';
            if (place < 6) {
                micro += digit * scale;
                scale /= 10;
            } else if (place == 6 && digit >= 5) {
                ++micro;  // rounds at the seventh decimal
            }
        }
    }
    // Digits on both sides of the point count together, so ".5" and "5." pass while "." and "+"
    // fail.
    if (digits == 0 || pos != text.size())
        return std::nullopt;
    // The sign comes last, so halves round away from zero: "-0.0000005" gives -1.
    return negative ? -micro : micro;
}

std::wstring Widen(std::string_view text)
{
    std::wstring result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        const unsigned char lead = byte(i);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        // The length test comes before the loop, so a sequence cut off by the end of the text is
        // never read past it.
        bool ok = length != 0 && i + length <= text.size();
        for (size_t k = 1; ok && k < length; ++k) {
            ok = (byte(i + k) & 0xC0) == 0x80;
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        // The minimum per length refuses overlong forms, such as C0 80 for zero; surrogates are
        // refused too.
        ok = ok && code >= kMinimum[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!ok) {
            result.push_back(static_cast<wchar_t>(lead));
            // Only the lead byte is consumed, so the bytes after it get their own chance to start
            // a sequence.
            ++i;
            continue;
        }
        result.push_back(static_cast<wchar_t>(code));
        i += length;
    }
    return result;
}

std::string FormatSeconds(long long microseconds)
{
    // Negating in unsigned arithmetic keeps the lowest long long defined.
    const unsigned long long magnitude = microseconds < 0 ? 0ULL - static_cast<unsigned long long>(microseconds)
                                                          : static_cast<unsigned long long>(microseconds);
    // The sign is written apart because -500000 has zero whole seconds and would otherwise lose
    // it.
    std::string text = (microseconds < 0 ? "-" : "") + std::to_string(magnitude / 1000000);
    if (const unsigned long long fraction = magnitude % 1000000; fraction != 0) {
        std::string digits = std::to_string(fraction);
        // Leading zeros restore the place value: 1500 becomes "001500", then "0.0015".
        digits.insert(0, 6 - digits.size(), '0');
        text += "." + digits.substr(0, digits.find_last_not_of('0') + 1);
    }
    return text;
}

std::string Quote(std::string_view text)
{
    constexpr size_t kLongest = 40;
    text = Trim(text);
    std::string quoted = "'";
    for (size_t i = 0; i < text.size() && i < kLongest; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        quoted += c >= 0x20 && c != 0x7F ? text[i] : '?';
    }
    // The length is that of the trimmed text, so exactly 40 bytes get no ellipsis.
    return quoted + (text.size() > kLongest ? "...'" : "'");
}

}  // namespace Bio::Text
