/*
 * Builds an exception whose message reads "file: reason" and keeps both parts.
 */
#include <strm/snd/KCSndError.h>

KCSndError::KCSndError(const std::string& file, const std::string& reason)
    : std::runtime_error(file + ": " + reason), m_strFile(file), m_strReason(reason)
{
}

KCSndError::~KCSndError() = default;
