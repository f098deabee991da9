/*
 * Checks an edit made in the text of a JSON manifest rather than by writing it out anew.
 * SetStreamMembers gets the text, the index of a stream and the members to set, and its result is
 * compared as a whole string, so a single moved space fails. Texts in which the stream can't be
 * found or edited must throw instead of coming back changed.
 */
#include "Error.h"
#include "SyncWrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Members are replaced or added in the one stream object; every other byte stays.
TEST(SyncWriteTest, SetsMembersOfOneStreamAndKeepsTheRestOfTheText)
{
    // Values go in as JSON text: a string brings its own quotes, a number has none.
    const std::vector<std::pair<std::string, std::string>> fitted = {{"start", "\"2026-01-02T03:04:05.5Z\""},
                                                                     {"stretch", "1.000037"}};
    struct Case {
        const char* m_szName;
        std::string m_strText;
        std::size_t m_nStream;
        std::string m_strExpected;
    };
    // New members follow the last one in the order given, while replaced ones keep their places.
    // The index counts streams from 0. In the last case the start inside time_bins must survive,
    // as it belongs to the nested object.
    const std::vector<Case> cases = {
        {"added to a one-line object",
         R"({"streams": [{"kind": "phys", "file": "a.edf"}, {"kind": "audio", "name": "m", "file": "b.wav"}]})", 1,
         R"({"streams": [{"kind": "phys", "file": "a.edf"}, {"kind": "audio", "name": "m", "file": "b.wav", "start": "2026-01-02T03:04:05.5Z", "stretch": 1.000037}]})"},
        {"replaced where present, the others in place",
         "{\n  \"streams\": [\n    {\n      \"stretch\": 1,\n      \"kind\": \"audio\",\n      \"start\": "
         "\"2026-01-01T00:00:00Z\",\n      \"file\": \"b.wav\"\n    }\n  ]\n}\n",
         0,
         "{\n  \"streams\": [\n    {\n      \"stretch\": 1.000037,\n      \"kind\": \"audio\",\n      \"start\": "
         "\"2026-01-02T03:04:05.5Z\",\n      \"file\": \"b.wav\"\n    }\n  ]\n}\n"},
        {"texts with quotes, braces and brackets skipped whole",
         R"({"title": "a \"}\" [b]", "streams": [{"name": "x\\", "kind": "audio", "file": "{c}.wav"}], "selections": []})",
         0,
         R"({"title": "a \"}\" [b]", "streams": [{"name": "x\\", "kind": "audio", "file": "{c}.wav", "start": "2026-01-02T03:04:05.5Z", "stretch": 1.000037}], "selections": []})"},
        {"a member of a nested object is not the stream's",
         R"({"streams": [{"kind": "phys", "time_bins": [{"start": 0, "end": 30}], "files": ["a.edf"]}]})", 0,
         R"({"streams": [{"kind": "phys", "time_bins": [{"start": 0, "end": 30}], "files": ["a.edf"], "start": "2026-01-02T03:04:05.5Z", "stretch": 1.000037}]})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cli::Sync::SetStreamMembers(c.m_strText, c.m_nStream, fitted, "m.json"), c.m_strExpected)
            << c.m_szName;

    // No stream at index 0, no streams at all, and a key spelled with an escape.
    for (const std::string& text : {std::string(R"({"streams": []})"), std::string(R"({"title": "x"})"),
                                    std::string(R"({"streams": [{"k\u0069nd": "audio"}]})")})
        EXPECT_THROW(Cli::Sync::SetStreamMembers(text, 0, fitted, "m.json"), Cli::Error) << text;
}

}  // namespace
