#pragma once

namespace Base {

// Every time a reader takes from a file stays below this magnitude in microseconds, so that the sum
// or difference of two times never overflows.
inline constexpr long long kMaxMicroseconds = 1LL << 61;

}  // namespace Base
