/*
 * Builds time differences tersely for tests and prints them readably in failure messages.
 */
#pragma once

#include <strm/base/KCBaseTimeDiff.h>

#include <ostream>

// A fractional argument loses its fraction: Us(1.5) passes 1.
inline KCBaseTimeDiff Us(long long microseconds) { return KCBaseTimeDiff(microseconds); }
inline KCBaseTimeDiff Sec(double seconds) { return KCBaseTimeDiff::FromSeconds(seconds); }

// Lets GoogleTest print times as microsecond counts.
inline void PrintTo(const KCBaseTimeDiff& time, std::ostream* os) { *os << time.GetTimeDiff() << " us"; }
