// The annotation lists of EDF+/BDF+ data records.

#include "platform/biofile/Tal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct Expected {
    long long m_onset;
    std::optional<long long> m_duration;
    std::string m_text;
};

void ExpectAnnotations(const Bio::Tal::Record& record, const std::vector<Expected>& expected, const std::string& what)
{
    ASSERT_EQ(record.m_vecAnnotations.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const KCBioAnnotation& a = record.m_vecAnnotations[i];
        EXPECT_EQ(a.m_tdOnset.GetTimeDiff(), expected[i].m_onset) << what << " #" << i;
        EXPECT_EQ(a.m_bHasDuration, expected[i].m_duration.has_value()) << what << " #" << i;
        if (expected[i].m_duration) {
            EXPECT_EQ(a.m_tdDuration.GetTimeDiff(), *expected[i].m_duration) << what << " #" << i;
        }
        EXPECT_EQ(a.m_strText, expected[i].m_text) << what << " #" << i;
    }
}

TEST(TalTest, RecordsOfWellFormedLists)
{
    const struct {
        std::string m_bytes;
        bool m_bTimeKeeping;
        std::optional<long long> m_timeKeeping;
        std::vector<Expected> m_annotations;
    } cases[] = {
        {"+0\x14\x14\0\0\0\0"s, true, 0, {}},
        {"+0.5\x14\x14\0+1.25\x15"
         "2.5\x14Sleep stage W\x14\0\0"s,
         true,
         500000,
         {{1250000, 2500000, "Sleep stage W"}}},
        // several texts in one TAL, UTF-8 kept, a negative onset to the microsecond
        {"+10\x14\x14\0-0.000001\x14"
         "Arousal\x14\xC3\xA9v\xC3\xA9nement \xE2\x86\x92\x14\0"s,
         true,
         10000000,
         {{-1, std::nullopt, "Arousal"}, {-1, std::nullopt, "\xC3\xA9v\xC3\xA9nement \xE2\x86\x92"}}},
        // texts after the empty one of the time keeping are annotations at the record's onset
        {"+30\x14\x14Lights off\x14\0"s, true, 30000000, {{30000000, std::nullopt, "Lights off"}}},
        // a signal after the first keeps no time: its first TAL is an annotation
        {"+0\x14\x14\0+2\x15"
         "0\x14Spike\x14\0"s,
         false,
         std::nullopt,
         {{2000000, 0, "Spike"}}},
        // empty texts say nothing; a TAL filling the record needs no closing NUL
        {"+1\x14\x14\x14\0+2\x15+1\x14x\x14"s, false, std::nullopt, {{2000000, 1000000, "x"}}},
        // a first TAL without the empty text keeps no time
        {"+0\x14Start\x14\0"s, true, std::nullopt, {{0, std::nullopt, "Start"}}},
        {std::string(64, '\0'), true, std::nullopt, {}},
        {"", true, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        const std::string what = "case " + std::to_string(&c - cases);
        const Bio::Tal::Record record = Bio::Tal::Parse(c.m_bytes.data(), c.m_bytes.size(), c.m_bTimeKeeping);
        EXPECT_EQ(record.m_onTimeKeeping, c.m_timeKeeping) << what;
        EXPECT_EQ(record.m_nMalformed, 0u) << what;
        ExpectAnnotations(record, c.m_annotations, what);
    }
}

TEST(TalTest, MalformedListsAreSkippedAndCounted)
{
    const std::string good = "+7\x14ok\x14\0"s;
    const std::string malformed[] = {
        "7\x14x\x14\0"s,                // no sign
        "+\x14x\x14\0"s,                // no digits
        "+1.2.3\x14x\x14\0"s,           // two points
        "+1e3\x14x\x14\0"s,             // no exponents
        "+5\0"s,                        // no 0x14
        "+5\x14unclosed\0"s,            // a text without its 0x14
        "+5\x15-1\x14x\x14\0"s,         // a negative duration
        "+5\x15\x14x\x14\0"s,           // an empty duration
        "+99999999999999\x14x\x14\0"s,  // beyond every time of a signal
        "\xFF\xFE garbage\0"s,
    };
    for (const std::string& bad : malformed) {
        const std::string bytes = bad + good;
        const Bio::Tal::Record record = Bio::Tal::Parse(bytes.data(), bytes.size(), false);
        EXPECT_EQ(record.m_nMalformed, 1u) << bad;
        ExpectAnnotations(record, {{7000000, std::nullopt, "ok"}}, bad);
    }
    // A malformed time keeping leaves the record without one.
    const std::string bytes = "+x\x14\x14\0"s + good;
    const Bio::Tal::Record record = Bio::Tal::Parse(bytes.data(), bytes.size(), true);
    EXPECT_FALSE(record.m_onTimeKeeping);
    EXPECT_EQ(record.m_nMalformed, 1u);
}

TEST(TalTest, EveryCutOfARecordStaysWithinIt)
{
    // Cut records are what damaged files hold; each prefix parses into a prefix of the whole.
    const std::string bytes = "+0\x14\x14\0+1\x15"
                              "30\x14N1\x14N2\x14\0-3\x14z\x14\0\0"s;
    const size_t whole = Bio::Tal::Parse(bytes.data(), bytes.size(), true).m_vecAnnotations.size();
    ASSERT_EQ(whole, 3u);
    for (size_t size = 0; size <= bytes.size(); ++size) {
        const std::string cut = bytes.substr(0, size);  // its own buffer, so ASan sees a read past the cut
        const Bio::Tal::Record record = Bio::Tal::Parse(cut.data(), cut.size(), true);
        EXPECT_LE(record.m_vecAnnotations.size(), whole) << size;
        EXPECT_LE(record.m_nMalformed, 1u) << size;
    }
}

}  // namespace
