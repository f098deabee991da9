#pragma once

#include <cstdint>

namespace Bio {

// How a signal file is opened. Files are only ever read.
enum EFileMode : std::int32_t {
    eFileModeUnspecified = 0,
    eFileModeRead = 1,
};

}  // namespace Bio
