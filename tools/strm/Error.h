#pragma once

#include <stdexcept>
#include <string>

namespace Cli {

// A mistake of the user's: a bad argument, manifest entry or input file. The message is one line,
// "WHERE: REASON", where WHERE names the manifest entry by its JSON path or the argument.
class Error : public std::runtime_error {
public:
    static constexpr int s_nUsageExitCode = 2;
    static constexpr int s_nFailureExitCode = 1;

    Error(const std::string& where, const std::string& reason, int exitCode = s_nUsageExitCode)
        : std::runtime_error(where.empty() ? reason : where + ": " + reason), m_nExitCode(exitCode)
    {
    }

    int GetExitCode() const noexcept { return m_nExitCode; }

private:
    int m_nExitCode;
};

}  // namespace Cli
