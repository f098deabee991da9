#pragma once

#include <strm/base/KCBaseTimeDiff.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Cli {
class Recording;
}

namespace Cli::Render {

// `strm render`: an SVG overview with one lane per channel (min/max envelope per pixel column, value
// axis, name and unit), video and display-only audio as spans, a clock-time axis, selections shaded
// across all lanes and time bins marked on their stream's lanes.
struct Options {
    int m_nWidth = 1600;                            // pixels
    std::optional<KCBaseTimeDiff> m_tdFrom;         // on the common axis; default: the recording's start
    std::optional<KCBaseTimeDiff> m_tdTo;           // default: the recording's end
    double m_dLaneHeight = 92;                      // pixels of a signal lane
    std::vector<std::string> m_vecChannelPatterns;  // lanes to draw, by stream or channel name; empty: all
};

inline constexpr int s_nMinWidth = 480;
inline constexpr int s_nMaxWidth = 20000;
inline constexpr int s_nMinLaneHeight = 24;
inline constexpr int s_nMaxLaneHeight = 2000;

// Whether the output name ends in .svg, the one format written.
bool IsSvgFile(const std::filesystem::path& file);

// The SVG document.
std::string ToSvg(const Recording& recording, const Options& options);

}  // namespace Cli::Render
