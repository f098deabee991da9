#pragma once

#include <strm/export.h>

#include <cstdint>
#include <filesystem>

namespace Strm {

// What a file holds, as the stream a host builds from it.
enum EFileKind : std::int32_t {
    eFileKindNone = 0,     // missing, not a regular file, or none of the kinds below
    eFileKindSignalFile,   // an EDF or BDF file (EDF+ and BDF+: signals and annotations)
    eFileKindSignalTable,  // text read as a CSV of signals
    eFileKindEventTable,   // an event table: text whose header names an `onset` column
    eFileKindAudio,        // a container and codec libsndfile decodes
    eFileKindVideo,        // a media container with a video stream
};

// The kind of the regular file at `file`, told from its bytes, not its name: the signal formats
// first, then audio, then video. Only regular files are opened; nothing is decoded beyond headers.
STRM_EXPORT EFileKind RecogniseFile(const std::filesystem::path& file);

}  // namespace Strm
