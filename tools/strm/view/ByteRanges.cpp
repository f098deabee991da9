/*
 * Turns a Range header and a file size into byte positions that can be served. Parse walks the
 * comma-separated list once and returns the untouched `whole` on anything malformed or excessive,
 * while well-formed ranges outside the file are skipped. The result starts as unsatisfiable and
 * becomes eParts with the first range kept.
 */
#include "ByteRanges.h"

#include <algorithm>
#include <limits>

namespace View {

namespace {

// Digits only; a value too large for 64 bits saturates, as it lies past the end of any file.
bool ParseNumber(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    constexpr std::uint64_t s_nMax = std::numeric_limits<std::uint64_t>::max();
    value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication, so the sum cannot wrap, and a value at the
        // maximum stays there.
        value = value > (s_nMax - digit) / 10 ? s_nMax : value * 10 + digit;
    }
    return true;
}

std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    return begin == std::string::npos ? std::string() : text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

}  // namespace

ByteRanges ByteRanges::Parse(const std::string& header, std::uint64_t size)
{
    ByteRanges whole;
    const std::string unit = "bytes=";
    if (header.size() < unit.size() || header.compare(0, unit.size(), unit) != 0)
        return whole;
    ByteRanges ranges;
    ranges.m_eAnswer = Answer::eUnsatisfiable;
    std::uint64_t bytes = 0;
    size_t count = 0;
    // The `<=` lets an empty last part through, so "bytes=" and "bytes=0-1," fail the dash check
    // and give the whole file.
    for (size_t begin = unit.size(); begin <= header.size(); ++count) {
        const size_t end = std::min(header.find(',', begin), header.size());
        const std::string part = Trim(header.substr(begin, end - begin));
        begin = end + 1;
        const size_t dash = part.find('-');
        if (dash == std::string::npos || count == s_nMaxParts)
            return whole;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        if (dash == 0) {
            // The last `last` bytes.
            if (!ParseNumber(part.substr(1), last))
                return whole;
            if (last == 0 || size == 0)
                continue;
            // Of 1000 bytes, "-200" gives 800 to 999 and "-5000" gives 0 to 999.
            first = size - std::min(last, size);
            last = size - 1;
        } else {
            if (!ParseNumber(part.substr(0, dash), first))
                return whole;
            if (dash + 1 == part.size())
                last = std::numeric_limits<std::uint64_t>::max();
            else if (!ParseNumber(part.substr(dash + 1), last) || last < first)
                return whole;
            if (first >= size)
                continue;
            last = std::min(last, size - 1);
        }
        // Overlaps count twice: of 100 bytes, "0-59,40-99" adds up to 120 and gives the whole
        // file.
        bytes += last - first + 1;
        if (bytes > size)
            return whole;
        ranges.m_vecParts.emplace_back(first, last);
        ranges.m_eAnswer = Answer::eParts;
    }
    return ranges;
}

}  // namespace View
