#pragma once

#include <optional>
#include <string>

// Units of measure as signal files name them ("uV", "mV", "degC", "%").
namespace Cli::Unit {

// The factor that turns values in `from` into values in `to`: 1 for the same unit, a power of ten
// where the two differ only by an SI prefix ("uV" to "mV" is 0.001); nothing otherwise.
std::optional<double> GetFactor(const std::wstring& from, const std::wstring& to);

}  // namespace Cli::Unit
