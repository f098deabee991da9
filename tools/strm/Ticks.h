#pragma once

#include <string>
#include <vector>

namespace Cli::Ticks {

// Tick positions and labels for value axes (1-2-5 steps) and clock-time axes (steps a person reads:
// seconds, minutes, hours, days), chosen so that neighbouring labels never overlap.
struct Tick {
    double m_dValue = 0.0;  // value, or microseconds since the epoch for time ticks
    std::string m_strLabel;
    std::string m_strSubLabel;  // time ticks: the date under the first tick of each day, else empty
};

// Estimated width in pixels of a label in the sans-serif font at `fontSize` px.
double GetTextWidth(const std::string& text, double fontSize);

// Ticks inside [low, high] with a 1-2-5 step, at most `maxCount` of them (at least 2).
std::vector<Tick> GetValueTicks(double low, double high, int maxCount);

// Clock-time ticks (UTC) inside [fromUs, toUs], microseconds since the epoch, for an axis of
// `widthPx` pixels, labels of `fontSize` px at least `gapPx` apart.
std::vector<Tick> GetTimeTicks(long long fromUs, long long toUs, double widthPx, double fontSize, double gapPx);

}  // namespace Cli::Ticks
