#pragma once

#include <string>
#include <vector>

// `strm view MANIFEST|FILE... [--port N] [--host ADDR] [--no-browser]`: serves the recording to a browser
// until interrupted, and opens it on a desktop.
namespace View::Command {
extern const char* const s_pszHelp;
int Run(const std::vector<std::string>& args);
}  // namespace View::Command
