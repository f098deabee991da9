#pragma once

#include <cerrno>
#include <cstring>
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

    // A file that could not be written, with the system's reason (errno as the failed call left it).
    static Error CannotWrite(const std::string& file)
    {
        const int code = errno;
        return Error(file,
                     std::string("cannot be written") + (code != 0 ? std::string(": ") + std::strerror(code) : ""),
                     s_nFailureExitCode);
    }

private:
    int m_nExitCode;
};

}  // namespace Cli
