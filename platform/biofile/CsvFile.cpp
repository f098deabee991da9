/*
 * Reads comma-separated text in two stages. Read() loads the whole file, takes the leading comment
 * lines and the header line, and hands the text with the position of its first row to a KCFile.
 * The first call that needs the rows runs Parse() once under m_onceParsed, which fills one content
 * per column, with one timeline shared by them all, or leaves a fault text. Faults of the header
 * are thrown from Read(), while faults of the rows are kept and thrown by GetSignal().
 */
#include "platform/biofile/CsvFile.h"

#include "platform/base/Fault.h"
#include "platform/biofile/Text.h"

#include <strm/base/KCBaseMathUtils.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

namespace Bio::CsvFile {
namespace {

// The text is read in pieces of this size, each checked for NUL bytes before the next is read.
constexpr std::size_t kPieceBytes = 1 << 20;
// Text and parsed values of a CSV file take up to this many bytes per byte of the file.
constexpr std::uint64_t kMemoryPerByte = 5;

std::string LineName(std::size_t line) { return "line " + std::to_string(line); }

// Bytes of physical memory; 0 when unknown.
std::uint64_t PhysicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf() gives −1 for what it cannot tell, so both values are checked before the casts to
    // unsigned.
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

// Walks the lines of a text, with their numbers from 1, without line ends.
class KCLines {
public:
    explicit KCLines(std::string_view text) noexcept : m_text(text) {}

    bool Next(std::string_view& line) noexcept
    {
        // A text that ends in a line feed yields no extra empty line: after the one line of "a\n"
        // the position is 2, the size of the text.
        if (m_nPos >= m_text.size())
            return false;
        // The last line may lack a line feed; find() then gives npos, which min() turns into the
        // end of the text.
        const std::size_t end = std::min(m_text.find('\n', m_nPos), m_text.size());
        line = m_text.substr(m_nPos, end - m_nPos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        m_nPos = end + 1;
        ++m_nLine;
        return true;
    }
    // The number of the line that Next() gave last, 0 before the first call. Blank lines count
    // too.
    std::size_t GetLine() const noexcept { return m_nLine; }

private:
    // A view only: the text must outlive the walker and the lines it gave out.
    std::string_view m_text;
    std::size_t m_nPos = 0;
    std::size_t m_nLine = 0;
};

// Splits at each comma, quoted or not, into views of the line. "a,,b" gives three cells with an
// empty one in the middle, and an empty line gives one empty cell, so there is at least one cell.
void SplitCells(std::string_view line, std::vector<std::string_view>& cells)
{
    cells.clear();
    std::size_t start = 0;
    for (std::size_t comma = line.find(','); comma != std::string_view::npos; comma = line.find(',', start)) {
        cells.push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
    cells.push_back(line.substr(start));
}

std::string_view ColumnName(std::string_view cell) noexcept
{
    cell = Text::Trim(cell);
    // The size check keeps a lone quote from being taken as both the opening and the closing one.
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
        cell = cell.substr(1, cell.size() - 2);
    return cell;
}

// The whole text; refused before reading when it would not fit the machine's memory, and at the
// first NUL byte.
std::string ReadText(const Base::KCBaseByteSource& source)
{
    const std::uint64_t size = source.GetSize();
    if (size == 0)
        Base::Fail("the file is empty");
    // Dividing the limit instead of multiplying the size keeps the comparison itself from
    // overflowing.
    if (size >= std::numeric_limits<std::size_t>::max() / kMemoryPerByte)
        Base::Fail("the file is too large");
    if (const std::uint64_t memory = PhysicalMemoryBytes(); memory > 0 && size > memory / kMemoryPerByte)
        Base::Fail("the file's " + std::to_string(size) + " bytes need more memory than the machine's " +
                   std::to_string(memory) + " bytes");
    std::string text;
    while (text.size() < size) {
        const std::size_t at = text.size();
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size - at));
        text.resize(at + count);
        if (!source.ReadExact(at, text.data() + at, count))
            Base::FailShortRead();
        if (const void* nul = std::memchr(text.data() + at, '\0', count)) {
            // The offset counts from the start of the text, not of the piece, because the line
            // number comes from the line feeds in all the text before the NUL byte.
            const auto offset = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
            Base::Fail(LineName(static_cast<std::size_t>(std::count(text.begin(), text.begin() + offset, '\n')) + 1) +
                       " holds a NUL byte: not a text file");
        }
    }
    return text;
}

class KCFile final : public KCSignalFile {
public:
    KCFile(std::shared_ptr<const Base::KCBaseByteSource> source, const std::filesystem::path& fileName,
           std::vector<std::string> labels, std::string text, std::size_t bodyStart, std::size_t headerLine,
           KCBaseTime start, std::optional<double> rate)
        : KCSignalFile(std::move(source), fileName, std::move(labels)), m_strText(std::move(text)),
          m_nBodyStart(bodyStart), m_nHeaderLine(headerLine), m_tStart(start), m_oRate(rate)
    {
    }

    // Each call throws the kept fault again if the rows were refused. The index is not checked, so
    // it must be below the number of labels.
    KCSignalContent GetSignal(std::size_t index) const override
    {
        std::call_once(m_onceParsed, [this]() { Parse(); });
        if (!m_strFault.empty())
            Base::Fail(m_strFault);
        return m_vecContents[index];
    }

    const std::string& GetWarningText() const noexcept override { return m_strWarning; }

    const std::string& GetFileFault() const noexcept override
    {
        try {
            std::call_once(m_onceParsed, [this]() { Parse(); });
        } catch (...) {
            // Parse() reports every failure in m_strFault
        }
        return m_strFault;
    }

    KCBaseTime GetStartDateTime() const noexcept override { return m_tStart; }

private:
    // Every row, for every column at once.
    void Parse() const
    {
        // Failures become text here: an exception leaving this function would make call_once run
        // the parse again on the next call.
        try {
            ParseRows();
        } catch (const Base::KCFault& fault) {
            m_strFault = fault.m_strText;
        } catch (const std::bad_alloc&) {
            m_strFault = kOutOfMemoryText;
        } catch (const std::exception& error) {
            m_strFault = std::string("the rows could not be read: ") + error.what();
        }
        m_strText = std::string();
    }

    void ParseRows() const
    {
        // The labels leave out the time column, which each row has in addition.
        const std::size_t columns = GetLabels().size() + 1;
        KCLines lines(std::string_view(m_strText).substr(m_nBodyStart));
        std::vector<long long> times;
        std::vector<std::vector<double>> values(columns - 1);
        std::vector<std::string_view> cells;
        std::string_view line;
        while (lines.Next(line)) {
            const std::size_t number = m_nHeaderLine + lines.GetLine();
            const std::string_view trimmed = Text::Trim(line);
            if (trimmed.empty() || trimmed.front() == '#')
                continue;
            SplitCells(line, cells);
            if (cells.size() != columns)
                Base::Fail(LineName(number) + " has " + std::to_string(cells.size()) + " cells, the header " +
                           std::to_string(columns));
            const std::optional<double> seconds = Text::ParseNumber(cells[0]);
            if (!seconds)
                Base::Fail(LineName(number) + ": time " + Text::Quote(cells[0]) + " is not a number");
            // Times are held as whole microseconds: 1.25 s becomes 1250000. The range is checked
            // before the time is stored, since the comparison and the span below rely on stored
            // times being within it.
            const long long time = KCBaseMathUtils::RoundSaturated(*seconds * 1e6);
            if (time <= -Text::kMaxMicroseconds || time >= Text::kMaxMicroseconds)
                Base::Fail(LineName(number) + ": time " + Text::Quote(cells[0]) + " is out of range");
            // Equal times pass; only a step backwards is refused. The first row has nothing to be
            // compared with.
            if (!times.empty() && time < times.back())
                Base::Fail(LineName(number) + ": time " + Text::Quote(cells[0]) + " s is before the time " +
                           Text::FormatSeconds(times.back()) + " s of the row above");
            times.push_back(time);
            // A bad time refuses the file, but a bad value only becomes NaN. Each column thus
            // stays exactly as long as the list of times.
            for (std::size_t c = 1; c < columns; ++c)
                values[c - 1].push_back(Text::ParseNumber(cells[c]).value_or(std::numeric_limits<double>::quiet_NaN()));
        }
        if (times.empty())
            Base::Fail("no data rows after the header line");

        // The declared rate wins over a computed one. Otherwise five rows from 0 s to 2 s have
        // four steps, and 4 / 2 gives 2 Hz. A single row, or rows of one same time, give 0.
        const double span = KCBaseTimeDiff(times.back() - times.front()).GetSeconds();
        const double rate = m_oRate                          ? *m_oRate
                            : times.size() > 1 && span > 0.0 ? static_cast<double>(times.size() - 1) / span
                                                             : 0.0;
        std::shared_ptr<const KCTimeline> timeline;
        // An even timeline needs only the count and the rate. Otherwise the times themselves are
        // moved into the timeline, so they must not be used after this point.
        if (rate > 0.0 && LiesOnEvenGrid(times, 1, rate, 0))
            timeline = std::make_shared<KCEvenTimeline>(times.size(), rate);
        else
            timeline = std::make_shared<KCSampleTimeline>(std::move(times));
        m_vecContents.resize(columns - 1);
        for (std::size_t c = 0; c + 1 < columns; ++c) {
            KCSignalContent& content = m_vecContents[c];
            content.m_tStart = m_tStart;
            content.m_dSampleRate = rate;
            content.m_spTimeline = timeline;
            content.m_spValues = std::make_shared<Index::KCStoredValues>(std::move(values[c]));
            content.m_arrFields[KCBioBiofile::ePredefinedFieldLabel] = Text::Widen(GetLabels()[c]);
            content.m_arrFields[KCBioBiofile::ePredefinedFieldFormat] = L"CSV";
        }
    }

    mutable std::string m_strText;  // until the rows are parsed
    std::size_t m_nBodyStart;       // where the rows start
    std::size_t m_nHeaderLine;      // the header's line number
    KCBaseTime m_tStart;
    // Empty without a "# rate:" line above the header; the rate is then computed from the times.
    std::optional<double> m_oRate;
    std::string m_strWarning;
    mutable std::once_flag m_onceParsed;
    mutable std::string m_strFault;
    // Filled under m_onceParsed and only read afterwards, so readers need no lock.
    mutable std::vector<KCSignalContent> m_vecContents;
};

}  // namespace

std::shared_ptr<KCSignalFile> Read(std::shared_ptr<const Base::KCBaseByteSource> source,
                                   const std::filesystem::path& fileName)
{
    std::string text = ReadText(*source);
    // Leading "# key: value" lines, then the header line.
    std::string_view body(text);
    const std::size_t bom = body.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // a UTF-8 byte-order mark
    body.remove_prefix(bom);
    KCLines lines(body);
    std::string_view line;
    KCBaseTime start;
    std::optional<double> rate;
    bool headerFound = false;
    // The loop leaves the header in `line` and its number in `lines`; both are used below.
    while (!headerFound && lines.Next(line)) {
        const std::string_view trimmed = Text::Trim(line);
        if (trimmed.empty())
            continue;
        if (trimmed.front() != '#') {
            headerFound = true;
            break;
        }
        const std::string_view comment = Text::Trim(trimmed.substr(1));
        // Only the first colon splits, so the colons of a clock time stay in the value. Without a
        // colon the whole comment is the key and the value is empty.
        const std::size_t colon = comment.find(':');
        const std::string_view key = Text::Trim(comment.substr(0, colon));
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : Text::Trim(comment.substr(colon + 1));
        // Keys must match exactly; other comments are passed over. When a key is repeated, the
        // last line counts.
        if (key == "start") {
            start = KCBaseTime::FromIso8601(value);
            if (!start.IsValid())
                Base::Fail(LineName(lines.GetLine()) + ": start " + Text::Quote(value) +
                           " is not an ISO 8601 date-time");
        } else if (key == "rate") {
            rate = Text::ParseNumber(value);
            if (!rate || *rate <= 0.0)
                Base::Fail(LineName(lines.GetLine()) + ": rate " + Text::Quote(value) + " is not a positive number");
        }
    }
    if (!headerFound)
        Base::Fail("no header line of column names");
    std::vector<std::string_view> header;
    SplitCells(line, header);
    if (header.size() < 2)
        Base::Fail(LineName(lines.GetLine()) + ": the header line names no signal column after the time");
    std::vector<std::string> labels;
    for (std::size_t column = 1; column < header.size(); ++column)
        labels.emplace_back(ColumnName(header[column]));
    // `line` is a view into the text, so its place is worked out before the text is moved away.
    // For "t,a\r\n0,1" this gives 3, the line feed is found at 4 and the rows start at 5.
    const std::size_t bodyStart = bom + static_cast<std::size_t>(line.data() - body.data()) + line.size();
    const std::size_t afterHeader = std::min(text.find('\n', bodyStart), text.size());
    // std::move() is only a cast, so text.size() among the later arguments still sees the full
    // text. A header without a line feed leaves an empty body, which ParseRows() refuses for
    // having no rows.
    return std::make_shared<KCFile>(std::move(source), fileName, std::move(labels), std::move(text),
                                    afterHeader == text.size() ? afterHeader : afterHeader + 1, lines.GetLine(), start,
                                    rate);
}

}  // namespace Bio::CsvFile
