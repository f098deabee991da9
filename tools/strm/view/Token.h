#pragma once

#include <string>

namespace View {

// The secret of one run of the viewer: 128 random bits from the operating system, as 32 hex digits.
class Token {
public:
    // Throws std::runtime_error when the system has no randomness to give.
    static Token Generate();

    const std::string& GetText() const { return m_strText; }
    // Compares in time independent of where the texts differ, so that timing reveals nothing.
    bool Matches(const std::string& candidate) const;

private:
    explicit Token(std::string text) : m_strText(std::move(text)) {}
    std::string m_strText;
};

}  // namespace View
