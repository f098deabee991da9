// Event tables read as annotations.

#include "platform/biofile/EventFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// The bytes go through the string's iterators, not through a C string, so a NUL in the middle of a
// text reaches the source like any other byte.
std::unique_ptr<Base::KCBaseByteSource> Source(const std::string& text)
{
    return Base::KCBaseByteSource::FromBuffer(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The source is a temporary that is destroyed when this returns, so the tests look at events and
// messages after their source is gone.
Bio::EventFile::Result ReadText(const std::string& text) { return Bio::EventFile::Read(*Source(text)); }

// Times are whole microseconds, as GetTimeDiff counts them: an onset cell of 1.5 is expected as
// 1500000.
struct Expected {
    long long m_onset;
    // Empty means that the row gives no duration; 0 means that it gives one of no length. The two
    // are told apart by m_bHasDuration.
    std::optional<long long> m_duration;
    std::string m_text;
};

void ExpectAnnotations(const Bio::EventFile::Result& result, const std::vector<Expected>& expected)
{
    // Stops before the loop could index past the shorter list. ASSERT_EQ leaves this helper, not
    // the test that called it, so the checks after the call still run. The error text is printed
    // because a refused file also shows up here, as a count of 0.
    ASSERT_EQ(result.m_Events.GetCount(), expected.size()) << result.m_strError;
    for (size_t i = 0; i < expected.size(); ++i) {
        const KCBioAnnotation a = result.m_Events.GetAnnotation(i);
        EXPECT_EQ(a.m_tdOnset.GetTimeDiff(), expected[i].m_onset) << i;
        EXPECT_EQ(a.m_bHasDuration, expected[i].m_duration.has_value()) << i;
        // Without an expected duration the value of m_tdDuration is left unchecked, so a reader
        // may hold anything there.
        if (expected[i].m_duration) {
            EXPECT_EQ(a.m_tdDuration.GetTimeDiff(), *expected[i].m_duration) << i;
        }
        EXPECT_EQ(a.m_strText, expected[i].m_text) << i;
    }
}

TEST(EventFileTest, TabSeparatedWithoutStart)
{
    // Covers both ways of leaving out a duration, "n/a" and an empty cell, and a column that is
    // not used, response_time. The onset 2.000001 must come out as 2000001, with its last
    // microsecond kept. The last row ends in a tab, so it still has the header's four cells.
    const auto result = ReadText("onset\tduration\ttrial_type\tresponse_time\n"
                                 "1.5\t0.5\tgo\t0.3\n"
                                 "2.000001\tn/a\tstop\tn/a\n"
                                 "30\t\tN2 sleep\t\n");
    EXPECT_TRUE(result.m_strError.empty()) << result.m_strError;
    EXPECT_TRUE(result.m_strWarning.empty());
    // No "# start:" line stands before the header, so the onsets have no date to count from.
    EXPECT_FALSE(result.m_tStart.IsValid());
    ExpectAnnotations(result,
                      {{1500000, 500000, "go"}, {2000001, std::nullopt, "stop"}, {30000000, std::nullopt, "N2 sleep"}});
}

TEST(EventFileTest, CommaSeparatedWithStartQuotesAndLineEnds)
{
    // The columns are found by name, whatever their case and order. The byte order mark must not
    // hide the start line, and blank and comment lines between rows are passed over without a
    // warning. In the cells, 1e3 is 1000 s, a doubled quote is one quote, a line end within quotes
    // stays in the text, and spaces around an unquoted cell go. A duration of 0 counts as given,
    // the empty one does not.
    const auto result = ReadText("\xEF\xBB\xBF# start: 2024-03-01T22:00:00.5Z\r\n"
                                 "# made by hand\r\n"
                                 "Onset,Description,Duration\r\n"
                                 "-2,\"Lights off, patient awake\",10\r\n"
                                 "\r\n"
                                 "# a comment between rows\r\n"
                                 "1e3,\"said \"\"hello\"\"\nthen left\",\r\n"
                                 "4,  \xC3\xA9v\xC3\xA9nement  ,0\r\n");
    EXPECT_TRUE(result.m_strError.empty()) << result.m_strError;
    // The fraction .5 of the start becomes 500000, the last argument, in microseconds.
    EXPECT_EQ(result.m_tStart, KCBaseTime::FromCivil(2024, 3, 1, 22, 0, 0, 500000));
    ExpectAnnotations(result, {{-2000000, 10000000, "Lights off, patient awake"},
                               {1000000000, std::nullopt, "said \"hello\"\nthen left"},
                               {4000000, 0, "\xC3\xA9v\xC3\xA9nement"}});
}

TEST(EventFileTest, LabelColumnsInTheirOrderAndNone)
{
    // The name of a label column decides, not its place: trial_type wins over value, and value
    // over annotation, although annotation stands first in both headers. With none of them the
    // event is kept with an empty text.
    ExpectAnnotations(ReadText("annotation,value,onset,trial_type\nA,V,1,T\n"), {{1000000, std::nullopt, "T"}});
    ExpectAnnotations(ReadText("annotation,value,onset\nA,V,1\n"), {{1000000, std::nullopt, "V"}});
    ExpectAnnotations(ReadText("onset,sample\n1,250\n"), {{1000000, std::nullopt, ""}});
}

TEST(EventFileTest, BadRowsAreSkippedAndCounted)
{
    const auto result = ReadText("onset,duration,label\n"
                                 "1,2\n"
                                 "n/a,1,a\n"
                                 "3,-1,b\n"
                                 "4,1,kept\n"
                                 "x,1,c\n");
    EXPECT_TRUE(result.m_strError.empty()) << result.m_strError;
    ExpectAnnotations(result, {{4000000, 1000000, "kept"}});
    EXPECT_EQ(result.m_strWarning, "4 rows skipped (line 2: it has 2 cells, the header 3)");
}

TEST(EventFileTest, FilesThatAreRefused)
{
    const struct {
        // A std::string, since the last case has a NUL in its middle, at which a char pointer
        // would end. There the header takes 12 bytes and "1,a" three more, which puts the NUL at
        // offset 15.
        std::string m_text;
        const char* m_szError;
    } cases[] = {
        {"", "the file is empty"},
        {"# start: 2024-01-01T00:00:00Z\n\n", "no header line of column names"},
        {"time,EEG\n0,1\n", "line 1: the header line names no 'onset' column"},
        {"# rate: 5\n# start: yesterday\nonset\n1\n", "line 2: start 'yesterday' is not an ISO 8601 date-time"},
        {"onset,label\n1,\"open\n2,b\n", "line 2: a quoted cell is not closed"},
        {"onset,label\n1,a\0b\n"s, "a NUL byte at offset 15: not a text file"},
    };
    for (const auto& c : cases) {
        const auto result = ReadText(c.m_text);
        EXPECT_EQ(result.m_strError, c.m_szError) << c.m_text;
        // A refused file hands out no events, so a caller cannot take part of a table for the
        // whole.
        EXPECT_EQ(result.m_Events.GetCount(), 0u) << c.m_text;
    }
}

// Messages name the line a row starts on, counted past quoted cells that hold line ends.
TEST(EventFileTest, LinesAreCountedPastQuotedLineEnds)
{
    const struct {
        std::string m_text;
        std::string m_strWarning;
        std::string m_strError;
    } cases[] = {
        {"onset,label\n1,\"two\nlines\"\nx,a\n", "1 row skipped (line 4: onset 'x' is not a number of seconds)", ""},
        {"onset,label\r\n1,\"a\r\n\r\nb\"\r\n2,c\r\n3\r\n", "1 row skipped (line 6: it has 1 cells, the header 2)", ""},
        {"onset,\"a\nlabel\"\n\n# note\n1,\"\n\"\n2,\"open\n", "", "line 7: a quoted cell is not closed"},
    };
    for (const auto& c : cases) {
        const auto result = ReadText(c.m_text);
        EXPECT_EQ(result.m_strWarning, c.m_strWarning) << c.m_text;
        EXPECT_EQ(result.m_strError, c.m_strError) << c.m_text;
    }
}

// The text is read in chunks of a megabyte: rows that cross from one to the next are read whole,
// wherever the crossing falls in them (within a doubled quote, at a quoted line end, after a byte
// order mark), and so are a cell and a run of blank lines longer than a chunk.
TEST(EventFileTest, RowsAcrossTheChunksReadAreReadWhole)
{
    // A comment line fills the first chunk up to a few rows before its end; the rows after it are
    // shifted by one byte a time through a whole row.
    const std::string cell = "\"a\"\"b\nc\"";
    // Seven digits, a comma, the cell's 8 bytes and the line end: 17 bytes a row.
    const size_t rowBytes = 7 + 1 + cell.size() + 1;
    const size_t rows = 20;
    std::string table = "onset,label\n";
    for (size_t i = 0; i < rows; ++i)
        table += std::to_string(1000000 + i) + "," + cell + "\n";
    table += "x,bad\n";
    for (size_t pad = 0; pad < rowBytes; ++pad) {
        SCOPED_TRACE(pad);
        // A mark before every other text moves all that follows by three more bytes.
        const std::string mark = pad % 2 == 1 ? "\xEF\xBB\xBF" : "";
        // With pad 0 and no mark the rows begin at byte 1048490, so the first 1048576 bytes end
        // one byte into the sixth row.
        const auto result = ReadText(mark + "#" + std::string((size_t(1) << 20) - 100 + pad, ' ') + "\n" + table);
        ASSERT_EQ(result.m_Events.GetCount(), rows) << result.m_strError;
        for (size_t i = 0; i < rows; ++i)
            ASSERT_EQ(result.m_Events.GetText(i), "a\"b\nc") << i;
        // The last onset is 1000019 s, or 1000019000000 microseconds, which needs more than 32
        // bits.
        EXPECT_EQ(result.m_Events.GetAnnotation(rows - 1).m_tdOnset.GetTimeDiff(), (1000000 + rows - 1) * 1000000LL);
        EXPECT_EQ(result.m_strWarning,
                  "1 row skipped (line " + std::to_string(3 + 2 * rows) + ": onset 'x' is not a number of seconds)");
    }
    // One and a half chunks, so no single chunk can hold this cell. The cell four quotes long in
    // the next row is a quoted cell with one quote in it.
    const std::string longCell(3 << 19, 'y');
    const auto result = ReadText("onset,label\n1,\"" + longCell + "\n\"\n2,\"\"\"\"\nz,c\n");
    ASSERT_EQ(result.m_Events.GetCount(), 2u) << result.m_strError;
    EXPECT_EQ(result.m_Events.GetText(0), longCell + "\n");
    EXPECT_EQ(result.m_Events.GetText(1), "\"");
    EXPECT_EQ(result.m_strWarning, "1 row skipped (line 5: onset 'z' is not a number of seconds)");
    // Blank lines over more than a chunk, each counted.
    const size_t blank = 3 << 19;
    const auto spaced = ReadText("onset,label\n" + std::string(blank, '\n') + "1,a\ny,b\n");
    ASSERT_EQ(spaced.m_Events.GetCount(), 1u) << spaced.m_strError;
    EXPECT_EQ(spaced.m_strWarning,
              "1 row skipped (line " + std::to_string(blank + 3) + ": onset 'y' is not a number of seconds)");
}

// A table of many events keeps 20 bytes an event and each text of a few kinds once; texts that are
// all different are kept once each, without a table to look them up past its bound.
TEST(EventFileTest, EventsAreHeldInAFewBytesEach)
{
    const size_t count = 50000;
    std::string kinds = "onset\tduration\ttrial_type\n";
    std::string distinct = kinds;
    for (size_t i = 0; i < count; ++i) {
        const std::string onset = std::to_string(count - i) + "\t0.5\t";  // descending: sorted later
        kinds += onset + (i % 3 == 0 ? "go" : i % 3 == 1 ? "stop" : "\"rest, eyes closed\"") + "\n";
        distinct += onset + "event " + std::to_string(i) + "\n";
    }
    auto few = ReadText(kinds);
    ASSERT_EQ(few.m_Events.GetCount(), count) << few.m_strError;
    // The bound is 1000256 bytes, and the three texts need 23 of the spare 256. Four more bytes an
    // event would come to 1200000 and fail.
    EXPECT_LE(few.m_Events.GetHeldBytes(), count * 20 + 256);
    EXPECT_EQ(few.m_Events.GetTextCount(), 3u);
    few.m_Events.SortByOnset();
    EXPECT_EQ(few.m_Events.GetAnnotation(0).m_tdOnset.GetTimeDiff(), 1000000);
    // The last row of the file, i = 49999, has the smallest onset, 1 s, and comes first after
    // sorting. 49999 % 3 is 1, so its text is "stop".
    EXPECT_EQ(few.m_Events.GetText(0), (count - 1) % 3 == 0   ? "go"
                                       : (count - 1) % 3 == 1 ? "stop"
                                                              : "rest, eyes closed");
    EXPECT_EQ(few.m_Events.GetAnnotation(count - 1).m_tdDuration.GetTimeDiff(), 500000);

    const auto all = ReadText(distinct);
    ASSERT_EQ(all.m_Events.GetCount(), count) << all.m_strError;
    size_t textBytes = 0;
    for (size_t i = 0; i < count; ++i)
        textBytes += ("event " + std::to_string(i)).size();
    // Distinct texts may cost one size_t an event on top of their own characters. With 8 bytes for
    // it the bound is 1400000 + 538890 + 256.
    EXPECT_LE(all.m_Events.GetHeldBytes(), count * (20 + sizeof(size_t)) + textBytes + 256);
    EXPECT_EQ(all.m_Events.GetText(count - 1), "event " + std::to_string(count - 1));
}

// Sorted by onset in place, ties in file order, whatever the cycles of the order.
TEST(EventFileTest, EventsSortByOnsetTiesInFileOrder)
{
    const size_t count = 5000;
    std::string text = "onset\tduration\tvalue\n";
    // 37 and 101 share no factor, so the onsets run through all of 0 to 100 in a mixed order and
    // each comes back about 50 times, which gives many ties. The text is the row's number, and odd
    // rows last as many seconds as that number, so an event whose parts were moved apart shows up.
    for (size_t i = 0; i < count; ++i)
        text += std::to_string(i * 37 % 101) + "\t" + (i % 2 == 0 ? "n/a" : std::to_string(i)) + "\t" +
                std::to_string(i) + "\n";
    auto result = ReadText(text);
    ASSERT_EQ(result.m_Events.GetCount(), count) << result.m_strError;
    result.m_Events.SortByOnset();
    std::vector<bool> seen(count, false);
    for (size_t k = 0; k < count; ++k) {
        const KCBioAnnotation a = result.m_Events.GetAnnotation(k);
        const size_t row = std::stoul(a.m_strText);
        // No row may turn up twice. As the count is unchanged, this also proves that none was
        // lost.
        ASSERT_FALSE(seen[row]) << k;
        seen[row] = true;
        ASSERT_EQ(a.m_tdOnset.GetTimeDiff(), static_cast<long long>(row * 37 % 101) * 1000000) << k;
        ASSERT_EQ(a.m_bHasDuration, row % 2 == 1) << k;
        if (a.m_bHasDuration) {
            ASSERT_EQ(a.m_tdDuration.GetTimeDiff(), static_cast<long long>(row) * 1000000) << k;
        }
        if (k > 0) {
            const KCBioAnnotation before = result.m_Events.GetAnnotation(k - 1);
            // Rows 0 and 101 both have onset 0, so row 0 must come first.
            ASSERT_TRUE(before.m_tdOnset < a.m_tdOnset ||
                        (before.m_tdOnset == a.m_tdOnset && std::stoul(before.m_strText) < row))
                << k;
        }
    }
}

TEST(EventFileTest, RecognisedByAnOnsetColumn)
{
    // The whole name must match, in any case and with or without quotes: "onset_marker" does not
    // count, and a start line proves nothing, as signal tables have one too. A header without rows
    // is enough.
    const struct {
        std::string m_text;
        bool m_bEvents;
    } cases[] = {
        {"onset\tduration\ttrial_type\n1\t1\tgo\n", true},
        {"# start: 2024-01-01T00:00:00Z\nlabel,ONSET\nx,1\n", true},
        {"\"onset\",\"label\"\n", true},
        {"time,EEG\n0,1\n", false},  // a signal table
        {"# start: 2024-01-01T00:00:00Z\n# rate: 256\ntime,onset_marker\n0,1\n", false},
        {"0       \0\0\0"s, false},  // binary
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bio::EventFile::LooksLikeEventFile(*Source(c.m_text)), c.m_bEvents) << c.m_text;
}

}  // namespace
