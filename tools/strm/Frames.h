#pragma once

#include <string>
#include <vector>

// `strm frames VIDEO`: every frame of a video file in presentation order, with its time from the
// file's first frame and the frame durations missing just before it, from the video's frame index.
namespace Cli::Frames {

extern const char* const s_pszHelp;

int Run(const std::vector<std::string>& args);

}  // namespace Cli::Frames
