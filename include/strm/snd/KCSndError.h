#pragma once

#include <strm/export.h>

#include <stdexcept>
#include <string>

// Thrown by the audio proxy when a file cannot be opened or decoded. The message reads
// "<file>: <reason>".
class STRM_EXPORT KCSndError : public std::runtime_error {
public:
    KCSndError(const std::string& file, const std::string& reason);
    ~KCSndError() override;

    const std::string& GetFile() const noexcept { return m_strFile; }
    const std::string& GetReason() const noexcept { return m_strReason; }

private:
    std::string m_strFile;
    std::string m_strReason;
};
