/*
 * Reads one value column of a comma-separated text into a KCBioSignalContent, with the time column
 * as its timeline. The whole source is loaded into one string, and the line and cell helpers hand
 * out views into it, so that string must stay unchanged while they are used. Control runs in a
 * single pass: comment lines, header line, column choice, rows, and last the sample rate and
 * timeline worked out from the collected times. A failure returns false with a reason in fault,
 * and the start time may already be in the content by then.
 */
#include "platform/biofile/KCBioCsvReader.h"

#include "platform/biofile/KCBioSignal.h"
#include "platform/biofile/KCBioTextUtils.h"

#include <strm/base/KCBaseMathUtils.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace Bio {
namespace {

std::string LineName(size_t line) { return "line " + std::to_string(line); }

// Walks the lines of a text, with their numbers from 1, without line ends.
class KCLines {
public:
    explicit KCLines(std::string_view text) noexcept : m_text(text) {}

    // False once the position reaches the end of the text, so a final line end adds no empty line:
    // "a\n" gives just "a".
    bool Next(std::string_view& line) noexcept
    {
        if (m_nPos >= m_text.size())
            return false;
        // Without another line end find gives npos, and min turns that into the end of the text.
        const size_t end = std::min(m_text.find('\n', m_nPos), m_text.size());
        line = m_text.substr(m_nPos, end - m_nPos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // After a last line without a line end this lies one past the size, which is why the test
        // above uses >=.
        m_nPos = end + 1;
        ++m_nLine;
        return true;
    }
    size_t GetLine() const noexcept { return m_nLine; }

private:
    std::string_view m_text;
    size_t m_nPos = 0;
    size_t m_nLine = 0;
};

// Gives one cell more than there are commas, so the result is never empty: "1,,2" gives three
// cells and an empty line gives one. A comma inside quotes splits too.
std::vector<std::string_view> SplitCells(std::string_view line)
{
    std::vector<std::string_view> cells;
    size_t start = 0;
    for (size_t comma = line.find(','); comma != std::string_view::npos; comma = line.find(',', start)) {
        cells.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    cells.push_back(line.substr(start));
    return cells;
}

std::string_view ColumnName(std::string_view cell) noexcept
{
    cell = KCBioTextUtils::Trim(cell);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
        cell = cell.substr(1, cell.size() - 2);
    return cell;
}

// The value column that the selector names: the N-th (from 1) or the one of that name; the first without one.
std::optional<size_t> SelectColumn(const std::vector<std::string_view>& header, const std::string& selector,
                                   std::string& fault)
{
    // Column 0 is the time, so signal numbers from 1 are also column indexes. The caller makes
    // sure that the header has at least two cells.
    const size_t signals = header.size() - 1;
    if (selector.empty())
        return 1;
    // A selector of digits alone is taken as a number, so "2" means column 2 even if another
    // column bears that name.
    if (std::all_of(selector.begin(), selector.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto number = KCBioTextUtils::ParseInteger(selector);
        if (!number || *number < 1 || static_cast<std::uint64_t>(*number) > signals) {
            fault = "no data signal #" + selector + " (the file holds " + std::to_string(signals) + ")";
            return std::nullopt;
        }
        return static_cast<size_t>(*number);
    }
    // Where several columns share a name, the first one wins.
    for (size_t column = 1; column < header.size(); ++column)
        if (ColumnName(header[column]) == KCBioTextUtils::Trim(selector))
            return column;
    fault = "no data signal labelled " + KCBioTextUtils::Quote(selector);
    return std::nullopt;
}

bool IsBlank(std::string_view line) noexcept { return KCBioTextUtils::Trim(line).empty(); }

}  // namespace

bool KCBioCsvReader::Read(const Base::KCBaseByteSource& source, const std::string& selector,
                          KCBioSignalContent& content, std::string& fault)
{
    if (source.GetSize() == 0) {
        fault = "the file is empty";
        return false;
    }
    // Must come before the cast to size_t below, which could cut the size short where size_t is
    // narrower.
    if (source.GetSize() >= std::numeric_limits<size_t>::max()) {
        fault = "the file is too large";
        return false;
    }
    std::string text(static_cast<size_t>(source.GetSize()), '\0');
    if (!source.ReadExact(0, text.data(), text.size())) {
        fault = "the file shrank while it was read";
        return false;
    }

    // Leading "# key: value" lines, then the header line.
    KCLines lines(text);
    std::string_view line;
    std::optional<double> rate;
    bool headerFound = false;
    while (!headerFound && lines.Next(line)) {
        const std::string_view trimmed = KCBioTextUtils::Trim(line);
        if (trimmed.empty())
            continue;
        // The loop ends with the header still in line, untrimmed, and it is split further down.
        if (trimmed.front() != '#') {
            headerFound = true;
            break;
        }
        const std::string_view comment = KCBioTextUtils::Trim(trimmed.substr(1));
        // Without a colon substr takes the whole comment as the key and the value is empty. Keys
        // other than start and rate are passed over.
        const size_t colon = comment.find(':');
        const std::string_view key = KCBioTextUtils::Trim(comment.substr(0, colon));
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : KCBioTextUtils::Trim(comment.substr(colon + 1));
        if (key == "start") {
            content.m_tStart = KCBaseTime::FromIso8601(value);
            if (!content.m_tStart.IsValid()) {
                fault = LineName(lines.GetLine()) + ": start " + KCBioTextUtils::Quote(value) +
                        " is not an ISO 8601 date-time";
                return false;
            }
        } else if (key == "rate") {
            // A later rate line replaces an earlier one.
            rate = KCBioTextUtils::ParseNumber(value);
            if (!rate || *rate <= 0.0) {
                fault =
                    LineName(lines.GetLine()) + ": rate " + KCBioTextUtils::Quote(value) + " is not a positive number";
                return false;
            }
        }
    }
    if (!headerFound) {
        fault = "no header line of column names";
        return false;
    }
    const std::vector<std::string_view> header = SplitCells(line);
    if (header.size() < 2) {
        fault = LineName(lines.GetLine()) + ": the header line names no signal column after the time";
        return false;
    }
    const std::optional<size_t> column = SelectColumn(header, selector, fault);
    if (!column)
        return false;

    // Rows.
    std::vector<long long> times;
    KCBioStoredValues<KCBioDoubleCodec>::Units values;
    std::vector<std::string_view> cells;
    while (lines.Next(line)) {
        // The blank test has to come first, because front() must not be called on an empty view.
        if (IsBlank(line) || KCBioTextUtils::Trim(line).front() == '#')
            continue;
        cells = SplitCells(line);
        if (cells.size() != header.size()) {
            fault = LineName(lines.GetLine()) + " has " + std::to_string(cells.size()) + " cells, the header " +
                    std::to_string(header.size());
            return false;
        }
        const std::optional<double> seconds = KCBioTextUtils::ParseNumber(cells[0]);
        if (!seconds) {
            fault = LineName(lines.GetLine()) + ": time " + KCBioTextUtils::Quote(cells[0]) + " is not a number";
            return false;
        }
        // Times are kept in whole microseconds: 0.004 s becomes 4000.
        const long long time = KCBaseMathUtils::RoundSaturated(*seconds * 1e6);
        if (time <= -KCBioTextUtils::kMaxMicroseconds || time >= KCBioTextUtils::kMaxMicroseconds) {
            fault = LineName(lines.GetLine()) + ": time " + KCBioTextUtils::Quote(cells[0]) + " is out of range";
            return false;
        }
        // Equal times pass; just a step backwards is refused.
        if (!times.empty() && time < times.back()) {
            fault = LineName(lines.GetLine()) + ": time " + KCBioTextUtils::Quote(cells[0]) + " s is before the time " +
                    KCBioTextUtils::FormatSeconds(times.back()) + " s of the row above";
            return false;
        }
        times.push_back(time);
        // A cell that is no number becomes NaN instead of dropping the row, so times and values
        // keep the same length.
        values.push_back(
            KCBioTextUtils::ParseNumber(cells[*column]).value_or(std::numeric_limits<double>::quiet_NaN()));
    }
    if (times.empty()) {
        fault = "no data rows after the header line";
        return false;
    }

    const double span = KCBaseTimeDiff(times.back() - times.front()).GetSeconds();
    // A rate line takes precedence. Otherwise n times enclose n - 1 intervals: 5 rows from 0 to
    // 0.02 s give 4 / 0.02 = 200 Hz. A single row, or rows that share one time, give 0.
    content.m_dSampleRate = rate                             ? *rate
                            : times.size() > 1 && span > 0.0 ? static_cast<double>(times.size() - 1) / span
                                                             : 0.0;
    // The grid needs a positive rate and each time equal, to the microsecond, to the offset
    // computed for its index. One row that differs is enough to keep the explicit times.
    bool even = content.m_dSampleRate > 0.0;
    for (size_t i = 0; even && i < times.size(); ++i)
        even = times[i] ==
               KCBaseMathUtils::CalculateOffset(static_cast<long long>(i), content.m_dSampleRate).GetTimeDiff();
    if (even)
        content.m_spTimeline = std::make_unique<KCBioEvenTimeline>(times.size(), content.m_dSampleRate);
    else
        content.m_spTimeline = std::make_unique<KCBioSampleTimeline>(std::move(times));
    // Gain 1 and offset 0, since the cells already hold the final values.
    content.m_spValues = std::make_unique<KCBioStoredValues<KCBioDoubleCodec>>(std::move(values), 1.0, 0.0);
    content.m_arrFields[KCBioBiofile::ePredefinedFieldLabel] = KCBioTextUtils::Widen(ColumnName(header[*column]));
    content.m_arrFields[KCBioBiofile::ePredefinedFieldFormat] = L"CSV";
    return true;
}

}  // namespace Bio
