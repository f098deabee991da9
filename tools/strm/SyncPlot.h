#pragma once

#include <strm/sync/ClockFit.h>

#include <string>

namespace Cli::Sync {

// An SVG of the residual of every matched pair over the time of the clock fitted to: inliers as
// dots, outliers marked apart, the segments' bounds as lines, the figures in the title.
std::string PlotResiduals(const Strm::Sync::ClockFit& fit, const std::string& title);

}  // namespace Cli::Sync
