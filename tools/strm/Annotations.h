#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

// `strm annotations`: the annotations of EDF+/BDF+ files and event tables, one row each, in onset
// order (ties in file order), onsets in seconds after the file's start date-time.
namespace Cli::Annotations {

// A folder stands for its EDF, BDF and event files. A file that cannot be read is a mistake.
void Write(const std::vector<std::filesystem::path>& sources, bool bCsv, std::ostream& out);

}  // namespace Cli::Annotations
