#pragma once

#include <ostream>

namespace Cli {
class Recording;
}

namespace Cli::Info {

// `strm info`: per stream and channel the kind, unit, samples, rate, start and end (seconds on the
// common axis and clock time), minimum and maximum; then the recording's span and its selections.
// For files given as they are, one row per data signal or audio channel of each file instead.
void Write(const Recording& recording, bool bCsv, std::ostream& out);
void WriteFiles(const Recording& recording, bool bCsv, std::ostream& out);

}  // namespace Cli::Info
