/*
 * Reads a delimited text table of events into annotations. ReadHeader takes the comment lines and
 * the column names from a KCRows cursor, and Read goes on with the same cursor for the data rows,
 * so the order of calls matters: comments, delimiter, header, rows. LooksLikeEventFile runs the
 * same header step on just the start of the source. A row that cannot be used is skipped and
 * counted for a warning, while a fault of the file as a whole ends up in m_strError and leaves no
 * annotations. The cursor works on views, so the text must stay in place while it is in use.
 */
#include "platform/biofile/EventFile.h"

#include "platform/biofile/Text.h"

#include <strm/base/KCBaseMathUtils.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string_view>

namespace Bio::EventFile {
namespace {

// Enough of the file's start to hold its comment lines and header line.
constexpr size_t kSniffBytes = 64 * 1024;
// The label column is the first of these that the header names.
constexpr std::string_view kLabelColumns[] = {"trial_type", "value", "label", "description", "annotation"};

std::string LineName(size_t line) { return "line " + std::to_string(line); }

// Ignores case. The sizes are compared first because std::equal would otherwise read past a
// shorter `b`.
bool SameName(std::string_view a, std::string_view b) noexcept
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Rows of delimited cells. A cell that starts with a quote runs to the closing quote, holding
// delimiters, line ends and doubled quotes; other cells are trimmed. Blank lines and lines
// starting with '#' are not rows.
class KCRows {
public:
    // Keeps a view, not a copy: the text must outlive this object and the comments it hands out.
    explicit KCRows(std::string_view text) noexcept : m_text(text) {}

    // Applies from the current position on, so it has to be set before the header row is read.
    void SetDelimiter(char delimiter) noexcept { m_cDelimiter = delimiter; }
    // The next comment line's text after '#', skipping blank lines; false at the first row or the end.
    // Its line is then GetRowLine().
    bool NextComment(std::string_view& comment)
    {
        while (m_nPos < m_text.size()) {
            const std::string_view line = PeekLine();
            const std::string_view trimmed = Text::Trim(line);
            // The position stays at the start of this row, where PeekLine and Next then find it.
            if (!trimmed.empty() && trimmed.front() != '#')
                return false;
            // Saved before SkipLine moves m_nLine on to the following line.
            m_nRowLine = m_nLine;
            SkipLine(line);
            if (!trimmed.empty()) {
                comment = trimmed.substr(1);
                return true;
            }
        }
        return false;
    }
    // The raw text of the line the next row starts on.
    std::string_view PeekLine() const noexcept
    {
        // find gives npos on a last line without a line end, and min turns that into the end of
        // the text.
        const size_t end = std::min(m_text.find('\n', m_nPos), m_text.size());
        return m_text.substr(m_nPos, end - m_nPos);
    }
    // False at the end; `fault` set when a quoted cell is not closed.
    bool Next(std::vector<std::string>& cells, std::string& fault)
    {
        std::string_view comment;
        // Comment and blank lines are passed over between data rows too, not just before the
        // header.
        while (NextComment(comment)) {
        }
        if (m_nPos >= m_text.size())
            return false;
        // Quoted cells may move m_nLine further, but faults should name the line the row starts
        // on.
        m_nRowLine = m_nLine;
        cells.clear();
        while (true) {
            std::string cell;
            // The quote must be the very first character of the cell. After a space it is ordinary
            // text and stays in the cell.
            if (m_nPos < m_text.size() && m_text[m_nPos] == '"') {
                if (!ReadQuoted(cell)) {
                    fault = LineName(m_nRowLine) + ": a quoted cell is not closed";
                    return false;
                }
            }
            // Text between a closing quote and the next delimiter is trimmed and appended, so "a"b
            // gives the cell ab. For an unquoted cell this is the whole cell.
            const size_t end = std::min(m_text.find_first_of(Stops(), m_nPos), m_text.size());
            const std::string_view rest = m_text.substr(m_nPos, end - m_nPos);
            cell += Text::Trim(rest);
            m_nPos = end;
            cells.push_back(std::move(cell));
            // A delimiter promises another cell, even at the end of the text: a last line of "x,"
            // gives two cells, the second one empty.
            if (m_nPos < m_text.size() && m_text[m_nPos] == m_cDelimiter) {
                ++m_nPos;
                continue;
            }
            if (m_nPos < m_text.size()) {  // the line end
                ++m_nPos;
                ++m_nLine;
            }
            return true;
        }
    }
    size_t GetRowLine() const noexcept { return m_nRowLine; }

private:
    // The line end is a stop with either delimiter. The views are of literals and remain valid.
    std::string_view Stops() const noexcept { return m_cDelimiter == '\t' ? "\t\n" : ",\n"; }
    void SkipLine(std::string_view line) noexcept
    {
        // The extra 1 steps over the line end, and min covers a last line that has none.
        m_nPos = std::min(m_nPos + line.size() + 1, m_text.size());
        ++m_nLine;
    }
    // Expects m_nPos on the opening quote and moves it past the closing one. Without a closing
    // quote it returns false and m_nPos stays put.
    bool ReadQuoted(std::string& cell)
    {
        for (size_t pos = m_nPos + 1; pos < m_text.size(); ++pos) {
            const char c = m_text[pos];
            // Line ends inside the quotes count as well, or the line numbers of later rows would
            // be too low.
            if (c == '\n')
                ++m_nLine;
            if (c != '"') {
                cell += c;
                continue;
            }
            // A doubled quote stands for one: "say ""hi""" is read as say "hi". The second quote
            // is skipped so that it does not close the cell.
            if (pos + 1 < m_text.size() && m_text[pos + 1] == '"') {
                cell += '"';
                ++pos;
                continue;
            }
            m_nPos = pos + 1;
            return true;
        }
        return false;
    }

    std::string_view m_text;
    char m_cDelimiter = ',';
    size_t m_nPos = 0;
    size_t m_nLine = 1;
    size_t m_nRowLine = 1;
};

std::string_view WithoutByteOrderMark(std::string_view text) noexcept
{
    // The mark would otherwise stick to the first column name, or hide the '#' of a first comment
    // line.
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// Reads the comment lines before the header, then the header row; nothing when there is none.
std::optional<std::vector<std::string>> ReadHeader(KCRows& rows, KCBaseTime& start, std::string& fault)
{
    std::string_view comment;
    while (rows.NextComment(comment)) {
        comment = Text::Trim(comment);
        // Split at the first colon, so the colons within the time stay in the value. Comments with
        // another key, or none, are ignored.
        const size_t colon = comment.find(':');
        if (colon == std::string_view::npos || Text::Trim(comment.substr(0, colon)) != "start")
            continue;
        const std::string_view value = Text::Trim(comment.substr(colon + 1));
        // If several start lines are given, the last one counts, but an invalid one ends the
        // reading at once.
        start = KCBaseTime::FromIso8601(value);
        if (!start.IsValid()) {
            fault = LineName(rows.GetRowLine()) + ": start " + Text::Quote(value) +
                    " is not an ISO 8601 date-time";
            return std::nullopt;
        }
    }
    // One tab anywhere in the header line makes the table tab-separated, and commas are then plain
    // text. This has to come before Next, which splits that line.
    rows.SetDelimiter(rows.PeekLine().find('\t') != std::string_view::npos ? '\t' : ',');
    std::vector<std::string> header;
    if (!rows.Next(header, fault)) {
        // Next also returns false at a plain end of text, and then leaves `fault` empty.
        if (fault.empty())
            fault = "no header line of column names";
        return std::nullopt;
    }
    return header;
}

// The first match wins when a name occurs twice.
std::optional<size_t> FindColumn(const std::vector<std::string>& header, std::string_view name) noexcept
{
    for (size_t column = 0; column < header.size(); ++column)
        if (SameName(header[column], name))
            return column;
    return std::nullopt;
}

bool IsMissing(std::string_view cell) noexcept { return cell.empty() || cell == "n/a"; }

// Seconds as microseconds: exact for plain decimals, rounded for other numbers; nothing out of range.
std::optional<long long> ParseSeconds(std::string_view cell) noexcept
{
    // Decimal text is tried first because going through a double could change the last
    // microsecond.
    if (const std::optional<long long> exact = Text::ParseSeconds(cell))
        return exact;
    const std::optional<double> seconds = Text::ParseNumber(cell);
    if (!seconds)
        return std::nullopt;
    const long long micro = KCBaseMathUtils::RoundSaturated(*seconds * 1e6);
    // The limits themselves are refused too.
    if (micro <= -Text::kMaxMicroseconds || micro >= Text::kMaxMicroseconds)
        return std::nullopt;
    return micro;
}

}  // namespace

bool LooksLikeEventFile(const Base::KCBaseByteSource& source)
{
    std::string text(static_cast<size_t>(std::min<std::uint64_t>(source.GetSize(), kSniffBytes)), '\0');
    // The source may give fewer bytes than asked for, and the text is cut to what came. A header
    // line that starts beyond kSniffBytes is not found.
    text.resize(source.ReadAt(0, text.data(), text.size()));
    if (text.find('\0') != std::string::npos)
        return false;
    KCRows rows(WithoutByteOrderMark(text));
    KCBaseTime start;
    std::string fault;
    const std::optional<std::vector<std::string>> header = ReadHeader(rows, start, fault);
    // A start comment that is no valid time also gives false, since ReadHeader then returns
    // nothing.
    return header && FindColumn(*header, "onset");
}

Result Read(const Base::KCBaseByteSource& source)
{
    Result result;
    if (source.GetSize() == 0) {
        result.m_strError = "the file is empty";
        return result;
    }
    // Guards the cast to size_t below where size_t is narrower than the 64-bit file size.
    if (source.GetSize() >= std::numeric_limits<size_t>::max()) {
        result.m_strError = "the file is too large";
        return result;
    }
    std::string text(static_cast<size_t>(source.GetSize()), '\0');
    if (!source.ReadExact(0, text.data(), text.size())) {
        result.m_strError = "the file shrank while it was read";
        return result;
    }
    if (const size_t nul = text.find('\0'); nul != std::string::npos) {
        result.m_strError = "a NUL byte at offset " + std::to_string(nul) + ": not a text file";
        return result;
    }

    KCRows rows(WithoutByteOrderMark(text));
    const std::optional<std::vector<std::string>> header = ReadHeader(rows, result.m_tStart, result.m_strError);
    if (!header)
        return result;
    const std::optional<size_t> onsetColumn = FindColumn(*header, "onset");
    if (!onsetColumn) {
        result.m_strError = LineName(rows.GetRowLine()) + ": the header line names no 'onset' column";
        return result;
    }
    const std::optional<size_t> durationColumn = FindColumn(*header, "duration");
    // The order of kLabelColumns decides, not that of the columns: a table with both value and
    // trial_type takes its text from trial_type.
    std::optional<size_t> labelColumn;
    for (size_t k = 0; !labelColumn && k < std::size(kLabelColumns); ++k)
        labelColumn = FindColumn(*header, kLabelColumns[k]);

    size_t skipped = 0;
    std::string firstSkip;
    // Counts every skipped row but keeps the reason of the first only, so the warning stays one
    // line however many rows are bad.
    const auto skip = [&](std::string why) {
        if (skipped++ == 0)
            firstSkip = LineName(rows.GetRowLine()) + ": " + std::move(why);
    };
    std::vector<std::string> cells;
    // The loop ends at the end of the text or at an unclosed quote; the latter has then written
    // its fault to m_strError.
    while (rows.Next(cells, result.m_strError)) {
        // Equal counts keep the column indices found in the header within `cells`.
        if (cells.size() != header->size()) {
            skip("it has " + std::to_string(cells.size()) + " cells, the header " + std::to_string(header->size()));
            continue;
        }
        const std::string& onsetCell = cells[*onsetColumn];
        const std::optional<long long> onset = ParseSeconds(onsetCell);
        if (!onset) {
            skip("onset " + Text::Quote(onsetCell) + " is not a number of seconds");
            continue;
        }
        KCBioAnnotation annotation;
        annotation.m_tdOnset = KCBaseTimeDiff(*onset);
        // An empty or n/a duration is no fault: the annotation is kept with m_bHasDuration unset.
        // A negative or unreadable one costs the whole row.
        if (durationColumn && !IsMissing(cells[*durationColumn])) {
            const std::optional<long long> duration = ParseSeconds(cells[*durationColumn]);
            if (!duration || *duration < 0) {
                skip("duration " + Text::Quote(cells[*durationColumn]) +
                     " is not a non-negative number of seconds");
                continue;
            }
            annotation.m_tdDuration = KCBaseTimeDiff(*duration);
            annotation.m_bHasDuration = true;
        }
        // The cell can be moved out because onset and duration have already been parsed from this
        // row.
        if (labelColumn)
            annotation.m_strText = std::move(cells[*labelColumn]);
        result.m_vecAnnotations.push_back(std::move(annotation));
    }
    // An unclosed quote leaves it unclear where rows end, so those read before it are dropped too.
    if (!result.m_strError.empty()) {
        result.m_vecAnnotations.clear();
        return result;
    }
    if (skipped != 0)
        result.m_strWarning = std::to_string(skipped) + (skipped == 1 ? " row" : " rows") + " skipped (" +
                              firstSkip + ")";
    return result;
}

}  // namespace Bio::EventFile
