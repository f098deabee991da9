#pragma once

#include <cstddef>

class KCSndAudioStreamProxy;

// How the host draws a lane, the same in `strm render` and `strm view`.
namespace Cli::LaneStyle {

// The colour of the index-th lane group (a stream, or a file of annotations), repeating after eight.
const char* GetColor(size_t index);

// An audio channel as drawn, (value − m_dLift) · m_dScale: the library stacks channel c by c times 1.1
// times the file's range; without that lift and scaled, each lane shows its channel as a fraction of
// full scale.
struct AudioFullScale {
    double m_dLift = 0.0;
    double m_dScale = 1.0;
};
AudioFullScale GetAudioFullScale(const KCSndAudioStreamProxy& proxy, size_t channel);

}  // namespace Cli::LaneStyle
