/*
 * Collects rows of text cells and prints them as padded columns or as CSV. Rows are normally kept
 * until one of the write methods is called; once StreamCsv has been called, AddRow writes each row
 * out at once instead. Columns have to be added first, because AddRow fits each row to the columns
 * known at that moment.
 */
#include "Table.h"

#include <algorithm>

namespace Cli {

namespace {

// Display width of UTF-8 text: one column per code point.
size_t DisplayWidth(const std::string& text)
{
    // Continuation bytes, 10xxxxxx in binary, are not counted: "µV" has three bytes and gives 2.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Appends a cell, quoted as RFC 4180 asks when it holds a comma, a quote or a line end.
void AppendCsvCell(std::string& line, const std::string& text)
{
    // One pass: this runs for every cell of tables of a million rows.
    if (std::none_of(text.begin(), text.end(), [](char c) { return c == ',' || c == '"' || c == '\n' || c == '\r'; })) {
        line += text;
        return;
    }
    // A quote inside is doubled: a"b becomes "a""b".
    line += '"';
    for (const char c : text) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

}  // namespace

void Table::AddColumn(const std::string& heading, EAlign align) { m_vecColumns.push_back({heading, align}); }

// The header and rows kept so far go out before the switch, so none are lost or out of order. Only
// a pointer to `out` is stored: it must outlive later AddRow calls.
void Table::StreamCsv(std::ostream& out)
{
    WriteCsv(out);
    m_vecRows.clear();
    m_pStream = &out;
}

void Table::AddRow(const std::vector<std::string>& cells)
{
    if (m_pStream != nullptr && cells.size() == m_vecColumns.size()) {
        WriteCsvRow(*m_pStream, cells);
        return;
    }
    // Short rows are filled with empty cells, and cells beyond the last column are dropped.
    std::vector<std::string> row = cells;
    row.resize(m_vecColumns.size());
    if (m_pStream != nullptr)
        WriteCsvRow(*m_pStream, row);
    else
        m_vecRows.push_back(std::move(row));
}

void Table::AddSeparator() { m_vecRows.emplace_back(); }

void Table::WriteAligned(std::ostream& out) const
{
    std::vector<size_t> widths;
    for (const Column& column : m_vecColumns)
        widths.push_back(DisplayWidth(column.m_strHeading));
    for (const auto& row : m_vecRows)
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));

    const auto writeRow = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t c = 0; c < cells.size(); ++c) {
            // Cannot go below 0, since the widths are the maxima over these same cells.
            const std::string padding(widths[c] - DisplayWidth(cells[c]), ' ');
            if (c > 0)
                line += "  ";
            line += m_vecColumns[c].m_eAlign == EAlign::eRight ? padding + cells[c] : cells[c] + padding;
        }
        // For a line of nothing but spaces the search gives npos, and npos + 1 is 0, so the whole
        // line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    };
    std::vector<std::string> headings;
    for (const Column& column : m_vecColumns)
        headings.push_back(column.m_strHeading);
    writeRow(headings);
    for (const auto& row : m_vecRows) {
        if (row.empty())
            out << '\n';
        else
            writeRow(row);
    }
}

void Table::WriteCsvRow(std::ostream& out, const std::vector<std::string>& cells) const
{
    // The buffer is a member so that its memory can be reused from row to row. Even the const
    // write methods change it, so two threads must not write the same table at once.
    std::string& line = m_strLine;
    line.clear();
    for (size_t c = 0; c < cells.size(); ++c) {
        if (c > 0)
            line += ',';
        AppendCsvCell(line, cells[c]);
    }
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void Table::WriteCsv(std::ostream& out) const
{
    std::vector<std::string> headings;
    for (const Column& column : m_vecColumns)
        headings.push_back(column.m_strHeading);
    WriteCsvRow(out, headings);
    for (const auto& row : m_vecRows) {
        if (!row.empty())
            WriteCsvRow(out, row);
    }
}

}  // namespace Cli
