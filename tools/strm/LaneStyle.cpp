#include "LaneStyle.h"

#include <strm/snd/KCSndAudioStreamProxy.h>

#include <cmath>

namespace Cli::LaneStyle {
namespace {

const char* const s_aPalette[] = {"#1f5fa8", "#c0392b", "#1e8449", "#7d3c98",
                                  "#ca6f1e", "#117a8b", "#7e5109", "#a93263"};

}  // namespace

const char* GetColor(size_t index) { return s_aPalette[index % (sizeof s_aPalette / sizeof s_aPalette[0])]; }

AudioFullScale GetAudioFullScale(const KCSndAudioStreamProxy& proxy, size_t channel)
{
    // The height per channel as the library computes it, so that the lift removed is the one it added.
    const double height = (static_cast<double>(proxy.GetMaxY()) - static_cast<double>(proxy.GetMinY())) * 1.1;
    return {static_cast<double>(channel) * height, 1.0 / std::ldexp(1.0, proxy.GetBitsPerSample() - 1)};
}

}  // namespace Cli::LaneStyle
