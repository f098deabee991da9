#pragma once

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

// Small videos made by the `ffmpeg` command for the tests, with frame times known in advance.
namespace VideoTest {

inline void RunFfmpeg(const std::string& arguments)
{
    const std::string command = std::string(STRM_FFMPEG) + " -nostdin -v error -y " + arguments;
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "ffmpeg failed: " << command;
}

// Runs ffmpeg on a black 64×48 picture at 25 frames/s lasting `seconds`, with `filters` (may be
// empty) and `output` options (codec and container options), writing `name` in `folder`. Frame
// times pass through as the filters set them, so frames a filter removes leave gaps.
inline std::filesystem::path MakeVideo(const TestSupport::TempFolder& folder, const std::string& name,
                                       const std::string& filters, const std::string& output = "-c:v mpeg4",
                                       double seconds = 2.0)
{
    const std::filesystem::path file = folder / name;
    std::string arguments = "-f lavfi -i color=black:s=64x48:r=25:d=" + std::to_string(seconds);
    if (!filters.empty())
        arguments += " -vf \"" + filters + "\"";
    RunFfmpeg(arguments + " -fps_mode passthrough " + output + " '" + file.string() + "'");
    return file;
}

// ffmpeg's filter that removes the frames numbered in `frames` (from 0).
inline std::string Drop(const std::set<int>& frames)
{
    std::string expression;
    for (const int n : frames)
        expression += (expression.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(n) + ")";
    return "select='not(" + expression + ")'";
}

// The times (µs) of the frames of a 25 frames/s video of `count` frames that Drop(`dropped`) leaves.
inline std::vector<std::int64_t> TimesWithout(int count, const std::set<int>& dropped)
{
    std::vector<std::int64_t> times;
    for (int n = 0; n < count; ++n)
        if (dropped.count(n) == 0)
            times.push_back(n * 40000LL);
    return times;
}

inline std::vector<char> ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first `size` bytes of `from`, as a file cut short by a crash.
inline std::filesystem::path CutCopy(const std::filesystem::path& from, const std::filesystem::path& to, size_t size)
{
    const std::vector<char> bytes = ReadBytes(from);
    std::ofstream(to, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(std::min(size, bytes.size())));
    return to;
}

}  // namespace VideoTest
