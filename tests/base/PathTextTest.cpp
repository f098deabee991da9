/*
 * Converts names between wide text, UTF-8 and file paths and requires each trip to end where it
 * began, both for real names and for bytes that are not valid UTF-8, while wide characters that
 * are no Unicode text end as the replacement character.
 */
#include <strm/base/KCBasePathText.h>

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(PathText, NamesInSeveralScriptsRoundTripAndOpen)
{
    TestSupport::TempFolder folder;
    const std::wstring names[] = {L"Schlaflabor-Übersicht", L"ночь-12", L"睡眠記録", L"نوم", L"🎧-mic", L"plain"};
    for (const std::wstring& name : names) {
        const std::string utf8 = Base::WideToUtf8(name);
        EXPECT_EQ(Base::Utf8ToWide(utf8), name);
        const std::filesystem::path path = folder.GetPath() / Base::WideToPath(name);
        // The temporary stream closes at the end of the statement, so the file exists before the
        // check below.
        std::ofstream(path) << "x";
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_EQ(Base::PathToWide(path.filename()), name);
        EXPECT_EQ(Base::PathToUtf8(path.filename()), utf8);
    }
}

TEST(PathText, BytesThatAreNotUtf8RoundTrip)
{
    // a Latin-1 name, a cut sequence, an overlong slash, a surrogate encoded as UTF-8
    for (const std::string& bytes : {std::string("caf\xE9"), std::string("a\xE2\x82"), std::string("\xC0\xAF"),
                                     std::string("\xED\xA0\x80"), std::string("\xFF\xFE")}) {
        // A lone 0xD800 encodes to the replacement character, so the surrogate's bytes need some
        // other wide form to come back.
        const std::wstring wide = Base::Utf8ToWide(bytes);
        EXPECT_EQ(Base::WideToUtf8(wide), bytes);
        EXPECT_EQ(Base::PathToUtf8(Base::WideToPath(Base::PathToWide(Base::Utf8ToPath(bytes)))), bytes);
    }
    EXPECT_EQ(Base::Utf8ToWide("caf\xC3\xA9"), L"café");
    // what no byte string can give becomes the replacement character
    EXPECT_EQ(Base::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Base::WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
}
