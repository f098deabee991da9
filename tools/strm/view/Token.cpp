/*
 * Draws the run's token from the kernel's random source, spells it as hex digits, and compares
 * candidate texts with it.
 */
#include "Token.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/random.h>

namespace View {

Token Token::Generate()
{
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        // A signal can interrupt the call before it delivers a byte; the loop then asks again for
        // what is still missing.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw std::runtime_error("no random bytes from the system for the access token");
        filled += static_cast<size_t>(got);
    }
    static const char s_aDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        // High half first: byte 0x3f becomes "3f".
        text += s_aDigits[byte >> 4];
        text += s_aDigits[byte & 15];
    }
    return Token(text);
}

bool Token::Matches(const std::string& candidate) const
{
    // The length is no secret (always 32); the loop runs over the whole token whatever the candidate holds.
    unsigned difference = candidate.size() == m_strText.size() ? 0U : 1U;
    for (size_t i = 0; i < m_strText.size(); ++i) {
        // Zero stands in past the candidate's end, keeping the index in range; the size check has
        // already marked such a candidate as different.
        const unsigned char c = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0;
        difference |= static_cast<unsigned>(c ^ static_cast<unsigned char>(m_strText[i]));
    }
    return difference == 0;
}

}  // namespace View
