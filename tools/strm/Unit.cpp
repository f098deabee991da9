#include "Unit.h"

#include <cmath>
#include <utility>

namespace Cli::Unit {
namespace {

// SI prefixes and their powers of ten; "u" and both micro signs all mean micro.
const std::pair<const wchar_t*, int> s_aPrefixes[] = {
    {L"Y", 24}, {L"Z", 21},  {L"E", 18},  {L"P", 15},  {L"T", 12},  {L"G", 9},   {L"M", 6},       {L"k", 3},
    {L"h", 2},  {L"da", 1},  {L"d", -1},  {L"c", -2},  {L"m", -3},  {L"u", -6},  {L"\u00B5", -6}, {L"\u03BC", -6},
    {L"n", -9}, {L"p", -12}, {L"f", -15}, {L"a", -18}, {L"z", -21}, {L"y", -24},
};

// Every reading of `unit` as an optional prefix and a non-empty base, with the prefix's power.
template <typename Visit>
void ForEachReading(const std::wstring& unit, Visit visit)
{
    visit(0, unit);
    for (const auto& [prefix, power] : s_aPrefixes) {
        const std::wstring p(prefix);
        if (unit.size() > p.size() && unit.compare(0, p.size(), p) == 0)
            visit(power, unit.substr(p.size()));
    }
}

}  // namespace

std::optional<double> GetFactor(const std::wstring& from, const std::wstring& to)
{
    if (from == to)
        return 1.0;
    std::optional<double> factor;
    ForEachReading(from, [&](int fromPower, const std::wstring& fromBase) {
        ForEachReading(to, [&](int toPower, const std::wstring& toBase) {
            // The first reading wins: "mm" to "m" reads as milli-metre, not as a prefix of "m".
            if (!factor && !fromBase.empty() && fromBase == toBase)
                factor = std::pow(10.0, fromPower - toPower);
        });
    });
    return factor;
}

}  // namespace Cli::Unit
