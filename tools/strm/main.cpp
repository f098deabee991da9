// strm: lays the streams of a recording described in a JSON manifest on one time axis and reports,
// measures and draws them through the strm library.

#include "KCCliArguments.h"
#include "KCCliDemo.h"
#include "KCCliError.h"
#include "KCCliInfo.h"
#include "KCCliManifest.h"
#include "KCCliProgress.h"
#include "KCCliRecording.h"
#include "KCCliRender.h"
#include "KCCliStats.h"
#include "KCViewCommand.h"

#include <strm/version.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace {

const char* const s_pszUsage =
    "usage: strm <command> [options]\n"
    "\n"
    "Lays the video, signal and audio streams of one recording on one time axis.\n"
    "\n"
    "commands:\n"
    "  info MANIFEST                        streams, channels, spans, value ranges and selections\n"
    "  stats MANIFEST --from T --length L   minimum, maximum and mean of every channel over a time range\n"
    "  render MANIFEST -o FILE.svg          an SVG overview of the recording\n"
    "  demo [DIR]                           write, render and describe a demo recording\n"
    "  view MANIFEST                        the recording in a web browser (pan, zoom, play)\n"
    "\n"
    "options:\n"
    "  --help       help on a command (strm <command> --help)\n"
    "  --version    the version of strm\n"
    "\n"
    "Times are seconds on the recording's axis (0 is the manifest's reference time) or ISO 8601\n"
    "date-times. Exit codes: 0 success, 2 a mistake in the arguments, manifest or input files,\n"
    "1 any other failure.\n";

const char* const s_pszInfoHelp =
    "usage: strm info MANIFEST [--csv]\n"
    "\n"
    "Prints one row per stream and per channel: kind, channel count, unit, samples, rate, start and\n"
    "end (seconds on the common axis and UTC clock time), minimum and maximum; then the recording's\n"
    "overall span as the stream manager reports it, the selections and the time bins.\n"
    "\n"
    "  --csv    comma-separated output with exact values (times in seconds to the microsecond)\n";

const char* const s_pszStatsHelp =
    "usage: strm stats MANIFEST --from T --length L [--csv]\n"
    "\n"
    "Prints, per channel, the minimum, maximum and mean of the samples in the time range that starts\n"
    "at T and lasts L seconds, or \"no samples\" when the range holds no valid sample.\n"
    "\n"
    "  --from T     start: seconds on the recording's axis, or an ISO 8601 date-time\n"
    "  --length L   length in seconds\n"
    "  --csv        comma-separated output with exact values\n";

const char* const s_pszRenderHelp =
    "usage: strm render MANIFEST -o FILE.svg [--width PX] [--from T] [--to T]\n"
    "\n"
    "Draws one lane per channel (the min/max envelope per pixel column, its value axis, name and\n"
    "unit), video and display-only audio as spans, a UTC time axis, the selections shaded across all\n"
    "lanes and time bins marked on their stream's lanes.\n"
    "\n"
    "  -o, --output FILE   the SVG file to write\n"
    "  --width PX          picture width in pixels (default 1600)\n"
    "  --from T, --to T    time range: seconds on the recording's axis or ISO 8601 date-times\n"
    "                      (default: the whole recording)\n";

const char* const s_pszDemoHelp =
    "usage: strm demo [DIR]\n"
    "\n"
    "Writes a small demo recording into DIR (default: a new folder strm-demo under the current one):\n"
    "an EDF+ file with ECG, respiration and skin conductance, a CSV of beat-to-beat heart rate with a\n"
    "gap of invalid cells, a stereo WAV of speech-like bursts, and the manifest recording.json, which\n"
    "adds a video span, a display-only audio span, a stretched stream and two selections. Then renders\n"
    "DIR/overview.svg and prints the recording's info.\n";

bool PrintHelp(const KCCliArguments& arguments, const char* help)
{
    if (!arguments.Has("--help"))
        return false;
    std::cout << help;
    return true;
}

KCCliManifest LoadManifest(const KCCliArguments& arguments)
{
    return KCCliManifest::Load(std::filesystem::u8path(arguments.GetOperands().front()));
}

void WriteFile(const std::filesystem::path& file, const std::string& content)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out)
        throw KCCliError(file.u8string(), "cannot be written", KCCliError::s_nFailureExitCode);
}

int RunInfo(const std::vector<std::string>& args)
{
    const KCCliArguments arguments("info", args, {{"--csv", "", false}});
    if (PrintHelp(arguments, s_pszInfoHelp))
        return 0;
    arguments.RequireOperands(1, 0, "MANIFEST");
    KCCliProgress progress(KCCliProgress::IsStderrTerminal());
    const KCCliRecording recording(LoadManifest(arguments), progress);
    KCCliInfo::Write(recording, arguments.Has("--csv"), std::cout);
    return 0;
}

int RunStats(const std::vector<std::string>& args)
{
    const KCCliArguments arguments("stats", args, {{"--from", "", true}, {"--length", "", true}, {"--csv", "", false}});
    if (PrintHelp(arguments, s_pszStatsHelp))
        return 0;
    arguments.RequireOperands(1, 0, "MANIFEST");
    if (!arguments.Has("--from") || !arguments.Has("--length"))
        throw KCCliError("strm stats", "--from and --length are required (see strm stats --help)");
    const KCCliManifest manifest = LoadManifest(arguments);
    KCCliProgress progress(KCCliProgress::IsStderrTerminal());
    const KCCliRecording recording(manifest, progress);
    const KCBaseTimeDiff from = *arguments.GetTime("--from", recording.GetReference());
    const KCBaseTimeDiff length = *arguments.GetDuration("--length");
    KCCliStats::Write(recording, from, length, arguments.Has("--csv"), progress, std::cout);
    return 0;
}

int RunRender(const std::vector<std::string>& args)
{
    const KCCliArguments arguments(
        "render", args, {{"--output", "-o", true}, {"--width", "", true}, {"--from", "", true}, {"--to", "", true}});
    if (PrintHelp(arguments, s_pszRenderHelp))
        return 0;
    arguments.RequireOperands(1, 0, "MANIFEST");
    const auto output = arguments.Get("--output");
    if (!output || output->empty())
        throw KCCliError("strm render", "-o FILE.svg is required (see strm render --help)");
    KCCliRenderOptions options;
    options.m_nWidth = static_cast<int>(
        arguments.GetInteger("--width", KCCliRender::s_nMinWidth, KCCliRender::s_nMaxWidth).value_or(options.m_nWidth));
    const KCCliManifest manifest = LoadManifest(arguments);
    KCCliProgress progress(KCCliProgress::IsStderrTerminal());
    const KCCliRecording recording(manifest, progress);
    options.m_tdFrom = arguments.GetTime("--from", recording.GetReference());
    options.m_tdTo = arguments.GetTime("--to", recording.GetReference());
    if (options.m_tdFrom && options.m_tdTo && *options.m_tdTo <= *options.m_tdFrom)
        throw KCCliError("strm render", "--to must lie after --from");
    WriteFile(std::filesystem::u8path(*output), KCCliRender::Render(recording, options));
    return 0;
}

int RunDemo(const std::vector<std::string>& args)
{
    const KCCliArguments arguments("demo", args, {});
    if (PrintHelp(arguments, s_pszDemoHelp))
        return 0;
    arguments.RequireOperands(0, 1, "DIR");
    const std::filesystem::path folder = arguments.GetOperands().empty()
                                             ? KCCliDemo::ChooseFolder(std::filesystem::path("."))
                                             : std::filesystem::u8path(arguments.GetOperands().front());
    const std::filesystem::path manifestFile = KCCliDemo::Write(folder);
    const std::filesystem::path picture = folder / "overview.svg";
    KCCliProgress progress(KCCliProgress::IsStderrTerminal());
    const KCCliRecording recording(KCCliManifest::Load(manifestFile), progress);
    WriteFile(picture, KCCliRender::Render(recording, KCCliRenderOptions()));
    std::cout << "demo recording written to " << folder.lexically_normal().u8string() << "\n"
              << "  manifest  " << manifestFile.lexically_normal().u8string() << "\n"
              << "  overview  " << picture.lexically_normal().u8string() << "\n\n";
    KCCliInfo::Write(recording, false, std::cout);
    return 0;
}

int Run(const std::vector<std::string>& args)
{
    if (args.empty()) {
        std::cerr << s_pszUsage;
        return KCCliError::s_nUsageExitCode;
    }
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << s_pszUsage;
        return 0;
    }
    if (command == "--version") {
        std::cout << "strm " << STRM_VERSION_STRING << "\n";
        return 0;
    }
    if (command == "info")
        return RunInfo(rest);
    if (command == "stats")
        return RunStats(rest);
    if (command == "render")
        return RunRender(rest);
    if (command == "demo")
        return RunDemo(rest);
    if (command == "view")
        return KCViewCommand::Run(rest);
    throw KCCliError("strm", "unknown command \"" + command + "\" (see strm --help)");
}

// Messages are one line, whatever a library put into them.
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const KCCliError& e) {
        std::cout.flush();
        std::fprintf(stderr, "strm: %s\n", OneLine(e.what()).c_str());
        return e.GetExitCode();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "strm: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strm: %s\n", OneLine(e.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "strm: unexpected failure\n");
    }
    return KCCliError::s_nFailureExitCode;
}
