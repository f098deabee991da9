/*
 * Turns the raw text of request parameters into checked numbers, number lists and hex strings,
 * throwing BadRequest at the first fault. The getters fetch their text through GetOne, which
 * insists on exactly one value, and then test form before range. Nothing here changes the stored
 * parameters.
 */
#include "Query.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace View {

namespace {

// Digits only, with an optional leading minus: no spaces, signs or exponents that strtoll would take.
bool ParseInteger(const std::string& text, long long& value)
{
    // Doubles as the sign's length and the index of the first digit, so a lone "-" fails below
    // just as an empty text does. Leading zeros count towards the 19 digits.
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits || text.size() > digits + 19)
        return false;
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    // strtoll sets errno on overflow but does not clear it on success. Nineteen digits can still
    // be too many: 9999999999999999999 gives ERANGE and is refused.
    errno = 0;
    value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0;
}

}  // namespace

const std::string& Query::GetOne(const std::string& name) const
{
    const auto range = m_mapParams.equal_range(name);
    if (range.first == range.second)
        throw BadRequest("missing parameter " + name);
    if (std::next(range.first) != range.second)
        throw BadRequest("parameter " + name + " given more than once");
    return range.first->second;
}

long long Query::GetInteger(const std::string& name, long long minimum, long long maximum) const
{
    long long value = 0;
    if (!ParseInteger(GetOne(name), value))
        throw BadRequest("parameter " + name + " must be a whole number");
    if (value < minimum || value > maximum)
        throw BadRequest("parameter " + name + " must lie between " + std::to_string(minimum) + " and " +
                         std::to_string(maximum));
    return value;
}

std::vector<size_t> Query::GetNumberList(const std::string& name, size_t limit, size_t maxCount) const
{
    const std::string& text = GetOne(name);
    std::vector<size_t> indices;
    if (text.empty())
        return indices;
    size_t begin = 0;
    // With "3,7", begin goes 0, 2, 4 and the loop ends. The <= lets "3," reach an empty last item,
    // which ParseInteger refuses.
    while (begin <= text.size()) {
        const size_t end = std::min(text.find(',', begin), text.size());
        long long value = 0;
        if (!ParseInteger(text.substr(begin, end - begin), value) || value < 0 ||
            static_cast<unsigned long long>(value) >= limit)
            throw BadRequest("parameter " + name + " must list indices from 0 to " +
                             std::to_string(limit == 0 ? 0 : limit - 1) + ", separated by commas");
        if (indices.size() == maxCount)
            throw BadRequest("parameter " + name + " lists more than " + std::to_string(maxCount) + " indices");
        indices.push_back(static_cast<size_t>(value));
        begin = end + 1;
    }
    return indices;
}

std::vector<size_t> Query::GetIndexList(const std::string& name, size_t limit, size_t maxCount) const
{
    std::vector<size_t> indices = GetNumberList(name, limit, maxCount);
    // Sorting a copy keeps the caller's order: "5,2,5" sorts to 2,5,5, which puts the repeated 5
    // side by side.
    std::vector<size_t> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end())
        throw BadRequest("parameter " + name + " lists " + std::to_string(*twice) + " more than once");
    return indices;
}

const std::string& Query::GetHexDigits(const std::string& name, size_t count) const
{
    const std::string& text = GetOne(name);
    if (text.size() != count || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw BadRequest("parameter " + name + " must be " + std::to_string(count) + " hexadecimal digits");
    return text;
}

}  // namespace View
