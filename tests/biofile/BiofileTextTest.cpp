// Parsing of header fields and cells.

#include "platform/biofile/Text.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

namespace Text = Bio::Text;

// Runs tables of short texts through the three number parsers and checks the two helpers that
// prepare text for display. Each row goes to all three parsers, so it also pins where they
// disagree: "1e3" is a number, but neither an integer nor a count of seconds. An empty optional
// means the whole text was refused, not that a prefix was read.
TEST(BiofileTextTest, NumbersIntegersAndSeconds)
{
    const struct {
        const char* m_szText;
        std::optional<double> m_number;
        std::optional<long long> m_integer;
        std::optional<long long> m_seconds;
    } cases[] = {
        {"1       ", 1.0, 1, 1000000},
        {" +2.5", 2.5, std::nullopt, 2500000},
        {"-0.0000005", -5e-7, std::nullopt, -1},  // rounds at the seventh decimal
        {"0.0000004", 4e-7, std::nullopt, 0},
        {"12.3456789", 12.3456789, std::nullopt, 12345679},
        {"1e3", 1000.0, std::nullopt, std::nullopt},
        {"-1", -1.0, -1, -1000000},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt, std::nullopt},
        {"--1", std::nullopt, std::nullopt, std::nullopt},
        {"1,5", std::nullopt, std::nullopt, std::nullopt},
        {"1.5.2", std::nullopt, std::nullopt, std::nullopt},
        {"99999999999999999999", 1e20, std::nullopt, std::nullopt},  // the integer overflows
        {".", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The doubles are compared exactly, so parsing has to give the very value the compiler
        // gives the literal.
        EXPECT_EQ(Text::ParseNumber(c.m_szText), c.m_number) << c.m_szText;
        EXPECT_EQ(Text::ParseInteger(c.m_szText), c.m_integer) << c.m_szText;
        // Seconds come back as whole microseconds, which is why "12.3456789" becomes 12345679.
        EXPECT_EQ(Text::ParseSeconds(c.m_szText), c.m_seconds) << c.m_szText;
    }
}

TEST(BiofileTextTest, TextsAndSecondsForMessages)
{
    EXPECT_EQ(Text::Widen("EEG Fpz"), L"EEG Fpz");
    EXPECT_EQ(Text::Widen("\xC2\xB5V"), L"\u00B5V");      // UTF-8
    // The byte B5 cannot begin a UTF-8 sequence, so the text is read one byte per character.
    EXPECT_EQ(Text::Widen("\xB5V"), L"\u00B5V");          // Latin-1
    EXPECT_EQ(Text::Widen("\xE2\x82"), L"\u00E2\u0082");  // a cut UTF-8 sequence
    EXPECT_EQ(Text::Widen("\xC0\xAF"), L"\u00C0\u00AF");  // an overlong form
    EXPECT_EQ(Text::FormatSeconds(0), "0");
    EXPECT_EQ(Text::FormatSeconds(-1500000), "-1.5");
    EXPECT_EQ(Text::FormatSeconds(1), "0.000001");
    // The smallest 64-bit value has no positive counterpart, so formatting cannot rely on negating
    // it first.
    EXPECT_EQ(Text::FormatSeconds(-9223372036854775807LL - 1), "-9223372036854.775808");
}

}  // namespace
