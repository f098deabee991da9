#include "platform/biofile/EventFile.h"

#include "platform/biofile/Text.h"

#include <strm/base/KCBaseMathUtils.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <new>
#include <numeric>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>

namespace Bio::EventFile {
namespace {

// Enough of the file's start to hold its comment lines and header line.
constexpr size_t kSniffBytes = 64 * 1024;
// Texts are numbered in 32 bits.
constexpr std::uint32_t kMaxTexts = std::numeric_limits<std::uint32_t>::max();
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
// starting with '#' are not rows. The text is read in chunks, the first `size` bytes of the source
// after a byte order mark: a step that reaches the end of the chunks read is taken again with more.
class KCRows {
public:
    KCRows(const Base::KCBaseByteSource& source, std::uint64_t size) : m_Source(source), m_nSize(size)
    {
        char mark[3] = {};
        if (m_nSize >= 3 && m_Source.ReadExact(0, mark, 3) && std::string_view(mark, 3) == "\xEF\xBB\xBF")
            m_nRead = 3;
        m_bEnd = m_nRead == m_nSize;
    }

    void SetDelimiter(char delimiter) noexcept { m_cDelimiter = delimiter; }
    // The next comment line's text after '#', skipping blank lines; false at the first row or the end.
    // Its line is then GetRowLine(). The text is valid until the next step.
    bool NextComment(std::string_view& comment)
    {
        return Whole([&] { return TryNextComment(comment); });
    }
    // The raw text of the line the next row starts on, valid until the next step.
    std::string_view PeekLine()
    {
        return Whole([&] { return TryPeekLine(); });
    }
    // False at the end; `fault` set when a quoted cell is not closed.
    bool Next(std::vector<std::string>& cells, std::string& fault)
    {
        std::string unclosed;
        const bool row = Whole([&] { return TryNext(cells, unclosed); });
        fault = std::move(unclosed);
        return row;
    }
    size_t GetRowLine() const noexcept { return m_nRowLine; }
    // Set when the source gave fewer bytes than it had.
    bool HasShrunk() const noexcept { return m_bShrunk; }

private:
    static constexpr size_t kChunkBytes = 1 << 20;

    // Runs a step; where it ran into the end of the chunks read, runs it again from where it began
    // with more of the text.
    template <typename Step>
    std::invoke_result_t<Step&> Whole(Step step)
    {
        while (true) {
            Keep();
            m_bShort = false;
            auto result = step();
            if (!m_bShort)
                return result;
            m_nPos = m_nKeptPos;
            m_nLine = m_nKeptLine;
            m_nRowLine = m_nKeptRowLine;
            ReadMore();
        }
    }
    // Where a step that runs short starts again: its start, or how far it got where what it passed
    // gives nothing (blank lines), so that a long run of them is not held to be read again.
    void Keep() noexcept
    {
        m_nKeptPos = m_nPos;
        m_nKeptLine = m_nLine;
        m_nKeptRowLine = m_nRowLine;
    }
    // Drops the text before where the step starts again and reads at least as much again as is
    // kept, so that a step over a long row is taken again only a logarithmic number of times.
    void ReadMore()
    {
        m_strText.erase(0, m_nPos);
        m_nPos = 0;
        const std::uint64_t count = std::min<std::uint64_t>(std::max(kChunkBytes, m_strText.size()), m_nSize - m_nRead);
        const size_t kept = m_strText.size();
        m_strText.resize(kept + static_cast<size_t>(count));
        if (!m_Source.ReadExact(m_nRead, m_strText.data() + kept, static_cast<size_t>(count))) {
            m_strText.resize(kept);
            m_bShrunk = true;
            m_bEnd = true;
            return;
        }
        m_nRead += count;
        m_bEnd = m_nRead == m_nSize;
    }
    // Whether a step at `pos` lies past the text read while more is to come; marks the step short.
    bool Short(size_t pos) noexcept
    {
        if (pos >= m_strText.size() && !m_bEnd)
            m_bShort = true;
        return m_bShort;
    }

    bool TryNextComment(std::string_view& comment)
    {
        while (m_nPos < m_strText.size()) {
            const std::string_view line = TryPeekLine();
            const std::string_view trimmed = Text::Trim(line);
            if (!trimmed.empty() && trimmed.front() != '#')
                return false;
            m_nRowLine = m_nLine;
            SkipLine(line);
            if (!trimmed.empty()) {
                comment = trimmed.substr(1);
                return true;
            }
            if (!m_bShort)
                Keep();
        }
        Short(m_nPos);
        return false;
    }
    std::string_view TryPeekLine()
    {
        const std::string_view text = m_strText;
        const size_t end = std::min(text.find('\n', m_nPos), text.size());
        Short(end);
        return text.substr(m_nPos, end - m_nPos);
    }
    bool TryNext(std::vector<std::string>& cells, std::string& fault)
    {
        const std::string_view text = m_strText;
        std::string_view comment;
        while (TryNextComment(comment)) {
        }
        if (m_bShort || m_nPos >= text.size())
            return false;
        m_nRowLine = m_nLine;
        cells.clear();
        while (true) {
            std::string cell;
            if (m_nPos < text.size() && text[m_nPos] == '"') {
                if (!ReadQuoted(cell)) {
                    fault = LineName(m_nRowLine) + ": a quoted cell is not closed";
                    return false;
                }
            }
            const size_t end = std::min(text.find_first_of(Stops(), m_nPos), text.size());
            if (Short(end))
                return false;
            cell += Text::Trim(text.substr(m_nPos, end - m_nPos));
            m_nPos = end;
            cells.push_back(std::move(cell));
            if (m_nPos < text.size() && text[m_nPos] == m_cDelimiter) {
                ++m_nPos;
                continue;
            }
            if (m_nPos < text.size()) {  // the line end
                ++m_nPos;
                ++m_nLine;
            }
            return true;
        }
    }

    std::string_view Stops() const noexcept { return m_cDelimiter == '\t' ? "\t\n" : ",\n"; }
    void SkipLine(std::string_view line) noexcept
    {
        m_nPos = std::min(m_nPos + line.size() + 1, m_strText.size());
        ++m_nLine;
    }
    // False when the cell is not closed, or when the text read ends before it is (then short). A
    // closing quote that ends the text read may be half of a doubled one: the step ends short there.
    bool ReadQuoted(std::string& cell)
    {
        const std::string_view text = m_strText;
        for (size_t pos = m_nPos + 1; pos < text.size(); ++pos) {
            const char c = text[pos];
            if (c == '\n')
                ++m_nLine;
            if (c != '"') {
                cell += c;
                continue;
            }
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
                cell += '"';
                ++pos;
                continue;
            }
            m_nPos = pos + 1;
            return true;
        }
        Short(text.size());
        return false;
    }

    const Base::KCBaseByteSource& m_Source;
    std::uint64_t m_nSize;
    std::uint64_t m_nRead = 0;  // of the source, into m_strText
    bool m_bEnd = false;        // nothing more to read
    bool m_bShrunk = false;
    bool m_bShort = false;  // the step ran into the end of the text read
    size_t m_nKeptPos = 0;  // where it starts again, and the line counts there
    size_t m_nKeptLine = 1;
    size_t m_nKeptRowLine = 1;
    std::string m_strText;  // the text from the current step's start on
    char m_cDelimiter = ',';
    size_t m_nPos = 0;
    size_t m_nLine = 1;
    size_t m_nRowLine = 1;
};

// The first NUL byte's offset (nullopt where none) and the number of line ends of the source's
// first `size` bytes, read in chunks; false when it gives fewer.
bool Survey(const Base::KCBaseByteSource& source, std::uint64_t size, std::optional<std::uint64_t>& nul,
            size_t& lineEnds)
{
    std::vector<char> chunk(static_cast<size_t>(std::min<std::uint64_t>(size, 1 << 20)));
    lineEnds = 0;
    for (std::uint64_t offset = 0; offset < size;) {
        const size_t count = static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), size - offset));
        if (!source.ReadExact(offset, chunk.data(), count))
            return false;
        const auto end = chunk.begin() + static_cast<std::ptrdiff_t>(count);
        if (const auto at = std::find(chunk.begin(), end, '\0'); at != end && !nul)
            nul = offset + static_cast<std::uint64_t>(at - chunk.begin());
        lineEnds += static_cast<size_t>(std::count(chunk.begin(), end, '\n'));
        offset += count;
    }
    return true;
}

// Reads the comment lines before the header, then the header row; nothing when there is none.
std::optional<std::vector<std::string>> ReadHeader(KCRows& rows, KCBaseTime& start, std::string& fault)
{
    std::string_view comment;
    while (rows.NextComment(comment)) {
        comment = Text::Trim(comment);
        const size_t colon = comment.find(':');
        if (colon == std::string_view::npos || Text::Trim(comment.substr(0, colon)) != "start")
            continue;
        const std::string_view value = Text::Trim(comment.substr(colon + 1));
        start = KCBaseTime::FromIso8601(value);
        if (!start.IsValid()) {
            fault = LineName(rows.GetRowLine()) + ": start " + Text::Quote(value) + " is not an ISO 8601 date-time";
            return std::nullopt;
        }
    }
    rows.SetDelimiter(rows.PeekLine().find('\t') != std::string_view::npos ? '\t' : ',');
    std::vector<std::string> header;
    if (!rows.Next(header, fault)) {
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

// The number of a text seen before, so that events of a few kinds keep one copy of each text. The
// table takes no more texts past kMaxLookedUp, so texts that are all different cost no table.
class KCTextNumbers {
public:
    explicit KCTextNumbers(KCEvents& events) : m_Events(events), m_setKnown(64, Hash{&events}, Same{&events}) {}

    std::uint32_t Find(std::string_view text)
    {
        // The text is added first: the table looks texts up by their numbers.
        const std::uint32_t number = m_Events.AddText(text);
        if (const auto known = m_setKnown.find(number); known != m_setKnown.end()) {
            m_Events.RemoveLastText();
            return *known;
        }
        if (m_setKnown.size() < kMaxLookedUp)
            m_setKnown.insert(number);
        return number;
    }

private:
    static constexpr size_t kMaxLookedUp = 1 << 16;
    struct Hash {
        const KCEvents* m_pEvents;
        size_t operator()(std::uint32_t number) const noexcept
        {
            return std::hash<std::string_view>()(m_pEvents->GetTextByNumber(number));
        }
    };
    struct Same {
        const KCEvents* m_pEvents;
        bool operator()(std::uint32_t a, std::uint32_t b) const noexcept
        {
            return m_pEvents->GetTextByNumber(a) == m_pEvents->GetTextByNumber(b);
        }
    };
    KCEvents& m_Events;
    std::unordered_set<std::uint32_t, Hash, Same> m_setKnown;
};

// values[k] = the old values[order[k]].
template <typename T>
void Permute(std::vector<T>& values, const std::vector<size_t>& order)
{
    std::vector<T> permuted(values.size());
    for (size_t k = 0; k < order.size(); ++k)
        permuted[k] = values[order[k]];
    values.swap(permuted);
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

KCBioAnnotation KCEvents::GetAnnotation(size_t index) const
{
    KCBioAnnotation annotation;
    annotation.m_tdOnset = KCBaseTimeDiff(m_vecOnsets[index]);
    annotation.m_bHasDuration = m_vecDurations[index] >= 0;
    if (annotation.m_bHasDuration)
        annotation.m_tdDuration = KCBaseTimeDiff(m_vecDurations[index]);
    annotation.m_strText = GetText(index);
    return annotation;
}

size_t KCEvents::GetHeldBytes() const noexcept
{
    return m_vecOnsets.capacity() * sizeof(long long) + m_vecDurations.capacity() * sizeof(long long) +
           m_vecTextNumbers.capacity() * sizeof(std::uint32_t) + m_strTexts.capacity() +
           m_vecTextStarts.capacity() * sizeof(size_t);
}

std::uint32_t KCEvents::AddText(std::string_view text)
{
    m_strTexts.append(text);
    m_vecTextStarts.push_back(m_strTexts.size());
    return GetTextCount() - 1;
}

void KCEvents::RemoveLastText() noexcept
{
    m_vecTextStarts.pop_back();
    m_strTexts.resize(m_vecTextStarts.back());
}

std::string_view KCEvents::GetTextByNumber(std::uint32_t number) const noexcept
{
    return std::string_view(m_strTexts)
        .substr(m_vecTextStarts[number], m_vecTextStarts[number + 1] - m_vecTextStarts[number]);
}

void KCEvents::Add(long long onset, long long duration, std::uint32_t text)
{
    m_vecOnsets.push_back(onset);
    m_vecDurations.push_back(duration);
    m_vecTextNumbers.push_back(text);
}

void KCEvents::SortByOnset()
{
    if (std::is_sorted(m_vecOnsets.begin(), m_vecOnsets.end()))
        return;
    std::vector<size_t> order(m_vecOnsets.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return m_vecOnsets[a] < m_vecOnsets[b]; });
    // Each array copied once in the new order: sequential writes, unlike moving entries along the
    // order's cycles in place, which costs a cache miss an entry.
    Permute(m_vecOnsets, order);
    Permute(m_vecDurations, order);
    Permute(m_vecTextNumbers, order);
}

void KCEvents::Reserve(size_t events)
{
    m_vecOnsets.reserve(events);
    m_vecDurations.reserve(events);
    m_vecTextNumbers.reserve(events);
}

void KCEvents::ShrinkTexts()
{
    m_strTexts.shrink_to_fit();
    m_vecTextStarts.shrink_to_fit();
}

void KCEvents::Clear() noexcept { *this = KCEvents(); }

bool LooksLikeEventFile(const Base::KCBaseByteSource& source)
{
    const std::uint64_t size = std::min<std::uint64_t>(source.GetSize(), kSniffBytes);
    std::optional<std::uint64_t> nul;
    size_t lineEnds = 0;
    if (!Survey(source, size, nul, lineEnds) || nul)
        return false;
    KCRows rows(source, size);
    KCBaseTime start;
    std::string fault;
    const std::optional<std::vector<std::string>> header = ReadHeader(rows, start, fault);
    return header && FindColumn(*header, "onset");
}

Result Read(const Base::KCBaseByteSource& source)
{
    Result result;
    if (source.GetSize() == 0) {
        result.m_strError = "the file is empty";
        return result;
    }
    std::optional<std::uint64_t> nul;
    size_t lineEnds = 0;
    if (!Survey(source, source.GetSize(), nul, lineEnds)) {
        result.m_strError = "the file shrank while it was read";
        return result;
    }
    if (nul) {
        result.m_strError = "a NUL byte at offset " + std::to_string(*nul) + ": not a text file";
        return result;
    }

    const std::string shrank = "the file shrank while it was read";
    KCRows rows(source, source.GetSize());
    const std::optional<std::vector<std::string>> header = ReadHeader(rows, result.m_tStart, result.m_strError);
    if (!header) {
        if (rows.HasShrunk())
            result.m_strError = shrank;
        return result;
    }
    const std::optional<size_t> onsetColumn = FindColumn(*header, "onset");
    if (!onsetColumn) {
        result.m_strError = LineName(rows.GetRowLine()) + ": the header line names no 'onset' column";
        return result;
    }
    const std::optional<size_t> durationColumn = FindColumn(*header, "duration");
    std::optional<size_t> labelColumn;
    for (size_t k = 0; !labelColumn && k < std::size(kLabelColumns); ++k)
        labelColumn = FindColumn(*header, kLabelColumns[k]);

    size_t skipped = 0;
    std::string firstSkip;
    const auto skip = [&](std::string why) {
        if (skipped++ == 0)
            firstSkip = LineName(rows.GetRowLine()) + ": " + std::move(why);
    };
    KCEvents& events = result.m_Events;
    try {
        events.Reserve(lineEnds + 1);  // at most a row a line
    } catch (const std::bad_alloc&) {
        // Room for a row on every line of a file of blank lines; the events grow as they come instead.
    }
    KCTextNumbers textNumbers(events);
    std::vector<std::string> cells;
    while (rows.Next(cells, result.m_strError)) {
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
        long long duration = -1;
        if (durationColumn && !IsMissing(cells[*durationColumn])) {
            const std::optional<long long> parsed = ParseSeconds(cells[*durationColumn]);
            if (!parsed || *parsed < 0) {
                skip("duration " + Text::Quote(cells[*durationColumn]) + " is not a non-negative number of seconds");
                continue;
            }
            duration = *parsed;
        }
        if (events.GetTextCount() == kMaxTexts) {
            result.m_strError = LineName(rows.GetRowLine()) + ": more different texts than can be numbered";
            break;
        }
        events.Add(*onset, duration, textNumbers.Find(labelColumn ? cells[*labelColumn] : std::string()));
    }
    if (rows.HasShrunk())
        result.m_strError = shrank;
    if (!result.m_strError.empty()) {
        events.Clear();
        return result;
    }
    events.ShrinkTexts();
    if (skipped != 0)
        result.m_strWarning =
            std::to_string(skipped) + (skipped == 1 ? " row" : " rows") + " skipped (" + firstSkip + ")";
    return result;
}

}  // namespace Bio::EventFile
