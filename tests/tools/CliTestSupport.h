/*
 * Lets tests run the command-line tool in a child shell and look at what it printed. RunTool
 * builds one command string, in which Quote guards the paths and arguments, sends both outputs to
 * files in the given folder and reads them back with ReadFile once the shell has ended. ParseCsv
 * turns a CSV text into rows that a test can address by column name.
 */
#pragma once

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace CliTest {

using KCTempFolder = TestSupport::TempFolder;

inline std::string ReadFile(const std::filesystem::path& file)
{
    // A file that can't be opened reads as an empty text, with no error.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// A single quote can't stand inside single quotes in the shell, so each one closes the text, adds
// an escaped quote and opens it again: it's becomes 'it'\''s'.
inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct KCRun {
    int m_nExitCode = -1;
    std::string m_strOut;
    std::string m_strErr;
};

// Runs the tool in `folder` with stdout and stderr captured (so neither is a terminal); peak files
// go to the folder's own cache.
inline KCRun RunTool(const std::vector<std::string>& args, const std::filesystem::path& folder)
{
    std::string command = "cd " + Quote(folder.string()) +
                          " && STRM_PEAK_CACHE_DIR=" + Quote((folder / "peaks").string()) + " " + Quote(STRM_CLI_PATH);
    for (const std::string& arg : args)
        command += " " + Quote(arg);
    const auto out = folder / ".stdout";
    const auto err = folder / ".stderr";
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    KCRun run;
    // A shell that didn't exit normally gives -1, which no real exit code (0 to 255) equals.
    run.m_nExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.m_strOut = ReadFile(out);
    run.m_strErr = ReadFile(err);
    return run;
}

// Runs a shell command line; its exit code.
inline int Shell(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Rows of a CSV text without quoted cells, keyed by the header's column names.
inline std::vector<std::map<std::string, std::string>> ParseCsv(const std::string& text)
{
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream fields(line);
        while (std::getline(fields, cell, ','))
            cells.push_back(cell);
        // getline yields no cell after a trailing comma, so "a,b," would come out as two cells
        // instead of three.
        if (!line.empty() && line.back() == ',')
            cells.emplace_back();
        if (header.empty()) {
            header = cells;
            continue;
        }
        std::map<std::string, std::string> row;
        // A short row is filled up with empty cells; cells beyond the header are dropped.
        for (size_t i = 0; i < header.size(); ++i)
            row[header[i]] = i < cells.size() ? cells[i] : std::string();
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace CliTest
