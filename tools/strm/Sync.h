#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace Cli {
class Recording;
}

namespace Cli::Sync {

// `strm sync`: fits the clock of one stream of a manifest to another's from events found in both.
struct Request {
    std::string m_strStream;  // the stream whose clock is fitted, by name
    std::string m_strStreamEvents;
    std::string m_strTo;  // the stream it is fitted to
    std::string m_strToEvents;
    bool m_bCsv = false;
    bool m_bWrite = false;  // the fitted start and stretch into the manifest file
    std::optional<std::filesystem::path> m_Plot;
};

// Prints the fit and its residuals; writes the manifest and the plot as asked. A refused fit throws
// Error (exit code 2) with the figures that show why.
void Run(const Recording& recording, const std::filesystem::path& manifestFile, const Request& request,
         std::ostream& out);

}  // namespace Cli::Sync
