#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace Cli {

// Rows of text cells printed either as aligned columns for people or as CSV for scripts.
class Table {
public:
    enum class EAlign { eLeft, eRight };

    void AddColumn(const std::string& heading, EAlign align);
    // From now on rows go straight to `out` as CSV, after the header line, instead of being kept:
    // long tables need no memory.
    void StreamCsv(std::ostream& out);
    // A row with one cell per column; missing cells are empty.
    void AddRow(const std::vector<std::string>& cells);
    // A line printed between rows in the aligned form only (e.g. a blank line before a section).
    void AddSeparator();

    void WriteAligned(std::ostream& out) const;
    void WriteCsv(std::ostream& out) const;

private:
    struct Column {
        std::string m_strHeading;
        EAlign m_eAlign;
    };
    std::vector<Column> m_vecColumns;
    void WriteCsvRow(std::ostream& out, const std::vector<std::string>& cells) const;

    std::vector<std::vector<std::string>> m_vecRows;  // an empty row is a separator
    std::ostream* m_pStream = nullptr;
    mutable std::string m_strLine;  // the CSV line being written
};

}  // namespace Cli
