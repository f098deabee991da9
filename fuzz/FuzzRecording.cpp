// A whole recording through the command-line host: a manifest and up to four small files, written
// into a private folder, loaded as `strm info`, `strm stats` (a window and per selection, time bin
// and annotation) and `strm render` load them. Every
// input either is refused with the host's own error, which says what is wrong, or gives a table, a
// statistic and a whole SVG picture; no other exception, crash or sanitizer report.
//
// Input: the manifest, then each file, separated by a line "--file--". The files are named a, b,
// c and d in that order, so a manifest names them as "a", "b#2" and so on.
#include "Error.h"
#include "Info.h"
#include "Manifest.h"
#include "Progress.h"
#include "Recording.h"
#include "Lanes.h"
#include "Render.h"
#include "Stats.h"
#include "tests/support/TempFolder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kSeparator[] = "\n--file--\n";
constexpr const char* kFileNames[] = {"a", "b", "c", "d"};

std::vector<std::string> Split(const std::string& input)
{
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    // The manifest and every file but the last end at a separator; the last file takes the rest.
    while (parts.size() < std::size(kFileNames)) {
        const std::string::size_type at = input.find(kSeparator, from);
        if (at == std::string::npos)
            break;
        parts.push_back(input.substr(from, at - from));
        from = at + sizeof(kSeparator) - 1;
    }
    parts.push_back(input.substr(from));
    return parts;
}

// One folder for the process, with the peak cache inside it.
struct Workspace {
    TestSupport::TempFolder m_folder{"strm-fuzz-recording"};
    Workspace() { ::setenv("STRM_PEAK_CACHE_DIR", (m_folder / "peaks").c_str(), 1); }
};

void Exercise(const Cli::Recording& recording)
{
    std::ostringstream out;
    Cli::Info::Write(recording, false, out);
    Cli::Info::Write(recording, true, out);
    if (out.str().empty())
        __builtin_trap();

    KCBaseTimeDiff from;
    KCBaseTimeDiff to;
    Cli::Lanes::GetFullRange(recording, from, to);
    const KCBaseTimeDiff length = to - from;
    KCBaseTimeDiff third = length;
    third /= 3.0;
    Cli::Stats::WriteWindow(recording, from, length, true, out);
    Cli::Stats::WriteWindow(recording, from + third, third, false, out);
    for (const auto& intervals : {Cli::Stats::GetSelections(recording), Cli::Stats::GetTimeBins(recording),
                                  Cli::Stats::GetAnnotations(recording, "")})
        Cli::Stats::WritePerInterval(recording, intervals, true, out);

    Cli::Render::Options options;
    options.m_nWidth = Cli::Render::s_nMinWidth;
    const std::string picture = Cli::Render::ToSvg(recording, options);
    const std::string end = "</svg>\n";
    if (picture.find("<svg") == std::string::npos || picture.size() < end.size() ||
        picture.compare(picture.size() - end.size(), end.size(), end) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const Workspace workspace;
    const TestSupport::TempFolder& folder = workspace.m_folder;
    const std::vector<std::string> parts = Split(std::string(reinterpret_cast<const char*>(data), size));
    for (const char* name : kFileNames) {
        std::error_code ec;
        std::filesystem::remove(folder / name, ec);
    }
    const std::filesystem::path manifest = folder.Write("recording.json", parts.front());
    for (std::size_t i = 1; i < parts.size(); ++i)
        folder.Write(kFileNames[i - 1], parts[i]);
    try {
        Cli::Progress progress(false);
        const Cli::Recording recording(Cli::Manifest::Load(manifest), progress);
        Exercise(recording);
    } catch (const Cli::Error& error) {
        if (std::string(error.what()).empty())
            __builtin_trap();
    }
    return 0;
}
