// strm: lays the streams of a recording described in a JSON manifest on one time axis and reports,
// measures and draws them through the strm library.

#include "Annotations.h"
#include "Arguments.h"
#include "Demo.h"
#include "Error.h"
#include "Frames.h"
#include "Info.h"
#include "Manifest.h"
#include "Progress.h"
#include "Recording.h"
#include "Render.h"
#include "Stats.h"
#include "Sync.h"
#include "Text.h"
#include "Command.h"

#include <strm/base/KCBasePathText.h>
#include <strm/version.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

// Goes to standard output when help is asked for and to standard error when strm is called without
// arguments. The commands listed here are kept apart from s_aCommands, so a new command needs an
// entry in both.
const char* const s_pszUsage =
    "usage: strm <command> [options]\n"
    "\n"
    "Lays the video, signal and audio streams of one recording on one time axis.\n"
    "\n"
    "commands:\n"
    "  info SOURCES                         streams, channels, spans, value ranges and selections\n"
    "  stats SOURCES --from T --length L    count, minimum, maximum, mean and deviation of every channel over a time "
    "range\n"
    "  stats SOURCES --per WHAT             the same per selection, time bin or annotation\n"
    "  render SOURCES -o FILE.svg           an SVG overview of the recording\n"
    "  annotations FILE... [--csv]          the annotations of EDF+/BDF+ files and event tables\n"
    "  frames VIDEO [--csv]                 every frame's time and the frames dropped before it\n"
    "  sync MANIFEST --stream NAME --events EVENTS --to NAME --events EVENTS\n"
    "                                       fit a stream's clock to another's from events in both\n"
    "  demo [DIR]                           write, render and describe a demo recording\n"
    "  view SOURCES                         the recording in a web browser (pan, zoom, play)\n"
    "\n"
    "SOURCES is a JSON manifest (MANIFEST.json) or signal and audio files as they are (FILE...).\n"
    "\n"
    "options:\n"
    "  --help       help on a command (strm <command> --help)\n"
    "  --version    the version of strm\n"
    "\n"
    "Times are seconds on the recording's axis or ISO 8601 date-times. Time 0 is the manifest's\n"
    "reference time, else the earliest first sample of a file with a start date-time (as `info` shows\n"
    "it); files that have no date-time at all (audio, a CSV without \"# start:\") lie on a relative axis\n"
    "whose 0 is their start, and take seconds only. Exit codes: 0 success, 2 a mistake in the arguments,\n"
    "manifest or input files, 1 any other failure.\n";

const char* const s_pszInfoHelp =
    "usage: strm info MANIFEST [--csv]\n"
    "       strm info FILE... [--csv]\n"
    "\n"
    "For a manifest, prints one row per stream and per channel: kind, channel count, unit, samples,\n"
    "rate, start and end (seconds on the common axis and UTC clock time), minimum and maximum (audio:\n"
    "the file's raw values and the peak as a fraction of full scale); then the recording's overall span\n"
    "as the stream manager reports it, the selections and the time bins.\n"
    "\n"
    "For signal and audio files as they are, prints one row per data signal or audio channel: its\n"
    "number in the file (from 1), label, unit, rate, samples, start and end date-time, minimum,\n"
    "maximum and what the reader warns about.\n"
    "\n"
    "  --csv    comma-separated output with exact values (times to the microsecond)\n";

// As worded, the window is half open: with --length 10, a sample at exactly 10 s falls outside the
// window from 0 and inside the one from 10, so adjoining windows share no sample.
const char* const s_pszStatsHelp =
    "usage: strm stats SOURCES --from T --length L [--csv]\n"
    "       strm stats SOURCES --per selections|time-bins|annotations[=PATTERN] [--csv]\n"
    "\n"
    "Prints, per channel, the statistic of exactly the samples whose times t satisfy T <= t < T + L:\n"
    "their count, minimum, maximum, mean and standard deviation (of the population: divided by the\n"
    "count) over the valid ones, or \"no samples\" when the range holds none. Audio figures are the\n"
    "file's raw values (float files' as floats, full scale 1.0); \"peak fs\" is the largest magnitude as\n"
    "a fraction of full scale. A PATTERN that matches no annotation is refused, with the texts there are.\n"
    "\n"
    "  --from T     start: seconds on the recording's axis, or an ISO 8601 date-time\n"
    "  --length L   length in seconds\n"
    "  --per WHAT   one row per interval and channel instead: every selection, every time bin (on its\n"
    "               own stream's channels), or every annotation (whose text matches PATTERN, where '*'\n"
    "               stands for any run of characters and '?' for one; an instant is an empty interval)\n"
    "  --csv        comma-separated output with exact values\n";

// The defaults 1600 and 92 are written out by hand, while RunRender starts from the values in
// Render::Options; a change of those has to be repeated here.
const char* const s_pszRenderHelp =
    "usage: strm render SOURCES -o FILE.svg [--width PX] [--from T] [--to T] [--channels PATTERN]\n"
    "                   [--lane-height PX]\n"
    "\n"
    "Draws one lane per channel (the min/max envelope per pixel column, its value axis, name and\n"
    "unit), video and display-only audio as spans, a UTC time axis, the selections shaded across all\n"
    "lanes and time bins marked on their stream's lanes.\n"
    "\n"
    "  -o, --output FILE    the SVG file to write (its name ends in .svg)\n"
    "  --width PX           picture width in pixels (default 1600)\n"
    "  --from T, --to T     time range: seconds on the recording's axis or ISO 8601 date-times\n"
    "                       (default: the whole recording)\n"
    "  --channels PATTERN   only the lanes whose stream or channel name matches; '*' stands for any\n"
    "                       run of characters, '?' for one, commas separate patterns (\"C3*,ECG\")\n"
    "  --lane-height PX     height of a signal lane in pixels (default 92)\n";

const char* const s_pszAnnotationsHelp =
    "usage: strm annotations FILE... [--csv]\n"
    "\n"
    "Prints the annotations of EDF+ and BDF+ files and of event tables (comma- or tab-separated, with\n"
    "a header naming an onset column and optionally duration and a label column), one row each in\n"
    "onset order: the onset in seconds after the file's start date-time, its clock time, the duration\n"
    "and the text. A folder stands for its EDF, BDF and event files.\n"
    "\n"
    "  --csv    the header line onset,duration,text (and file, for several files), then per annotation\n"
    "           the onset with six decimals, the duration or nothing, and the text quoted as CSV needs\n";

const char* const s_pszSyncHelp =
    "usage: strm sync MANIFEST --stream NAME --events EVENTS --to NAME --events EVENTS [--csv] [--write]\n"
    "                 [--plot FILE.svg]\n"
    "\n"
    "Finds events in two streams of the manifest (the first --events is the --stream's, the second the\n"
    "--to stream's), matches them although either side misses some or has extra ones, and fits the\n"
    "--stream's clock to where the --to stream lies on the common axis: its offset (where its time 0\n"
    "lies on the axis, and so its start), stretch and drift, the residual of every matched pair\n"
    "(median, 95th percentile, maximum), outliers, and the matched and unmatched counts. Where the\n"
    "clock jumps the fit has several segments. A fit that cannot be trusted (too few matches, residuals\n"
    "no better than chance, an ambiguous offset) is refused with exit code 2 and its figures.\n"
    "\n"
    "EVENTS is one of:\n"
    "  channel=LABEL[,level=X][,edge=rising|falling][,gap=S]   where a signal crosses a level (default:\n"
    "                                   halfway between its extremes; rising; events at least S s apart)\n"
    "  trigger[=LABEL][,mask=0xFFFF]     changes of a trigger channel's codes (stored values & mask) to a\n"
    "                                   code other than 0; without LABEL the first signal labelled as a\n"
    "                                   trigger, status or stim channel\n"
    "  onsets[=CHANNEL][,level=DBFS][,gap=S]   clicks, beeps and claps of an audio stream: the envelope\n"
    "                                   reaches DBFS (default -20) after at least S s (default 0.1) below\n"
    "                                   it; CHANNEL from 1, else the loudest channel\n"
    "  annotations=PATTERN               onsets of the signal file's annotations whose text matches\n"
    "  roi=X,Y,W,H[,level=L]             flashes of a rectangle of a video stream's frames\n"
    "Signals of the same file as the stream count as the stream's (one clock).\n"
    "\n"
    "  --csv             one header line and one row: offset_s,stretch,drift_ppm,matched,unmatched_stream,\n"
    "                    unmatched_to,residual_median_ms,residual_p95_ms,residual_max_ms,outliers,\n"
    "                    segments,start\n"
    "  --write           write the fitted start and stretch into the --stream's entry of the manifest,\n"
    "                    leaving the rest of its text as it is\n"
    "  --plot FILE.svg   draw the residuals over time\n";

const char* const s_pszDemoHelp =
    "usage: strm demo [DIR] [--force]\n"
    "\n"
    "Writes a small demo recording into DIR (default: a new folder strm-demo under the current one):\n"
    "an EDF+ file with ECG, respiration and skin conductance, a CSV of beat-to-beat heart rate with a\n"
    "gap of invalid cells, a stereo WAV of speech-like bursts, and the manifest recording.json, which\n"
    "adds a video span, a display-only audio span, a stretched stream and two selections. Then renders\n"
    "DIR/overview.svg and prints the recording's info.\n"
    "\n"
    "  --force   write into DIR even when it is not empty (files of the same names are replaced)\n";

// Each of RunInfo to RunDemo calls this right after parsing and before its own checks, so that
// "strm render --help" works without the -o it would otherwise demand. On true the caller returns
// 0 at once. No option list in this file names --help, so Arguments itself has to accept it.
bool PrintHelp(const Cli::Arguments& arguments, const char* help)
{
    if (!arguments.Has("--help"))
        return false;
    std::cout << help;
    return true;
}

// A manifest given alone, or signal and audio files as they are.
Cli::Manifest LoadSources(const Cli::Arguments& arguments, const std::string& command)
{
    const std::vector<std::string>& operands = arguments.GetOperands();
    // Beyond giving the message, this check is what makes files.front() below valid, which needs
    // at least one element.
    if (operands.empty())
        throw Cli::Error("strm " + command, "missing MANIFEST or FILE (see strm " + command + " --help)");
    std::vector<std::filesystem::path> files;
    for (const std::string& operand : operands)
        files.push_back(Base::Utf8ToPath(operand));
    // Every operand is looked at, not just the first, so "a.edf rec.json" is refused like
    // "rec.json a.edf". What passes is either one manifest or a list without manifests, which is
    // why testing the first file is enough afterwards.
    for (const std::filesystem::path& file : files) {
        if (Cli::Manifest::IsManifestFile(file) && files.size() > 1)
            throw Cli::Error("strm " + command,
                             "a manifest (" + Base::PathToUtf8(file) + ") must be given alone, without other files");
    }
    if (Cli::Manifest::IsManifestFile(files.front()))
        return Cli::Manifest::Load(files.front());
    return Cli::Manifest::FromFiles(files);
}

void WriteFile(const std::filesystem::path& file, const std::string& content)
{
    // Cleared so that what errno holds after a failure cannot be left over from an earlier call.
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    // One test covers all three steps: a failed open leaves the stream in a failed state in which
    // write and flush do nothing, and the flush brings out errors of data still in the buffer,
    // such as a full disk.
    if (!out)
        throw Cli::Error::CannotWrite(Base::PathToUtf8(file));
}

int RunInfo(const std::vector<std::string>& args)
{
    const Cli::Arguments arguments("info", args, {{"--csv", "", false}});
    if (PrintHelp(arguments, s_pszInfoHelp))
        return 0;
    const Cli::Manifest manifest = LoadSources(arguments, "info");
    Cli::Progress progress(Cli::Progress::IsStderrTerminal());
    // Files are listed whatever their dates; only measuring and drawing need one axis.
    const Cli::Recording recording(manifest, progress, true);
    if (manifest.IsFromFiles())
        Cli::Info::WriteFiles(recording, arguments.Has("--csv"), std::cout);
    else
        Cli::Info::Write(recording, arguments.Has("--csv"), std::cout);
    return 0;
}

// Works in one of two modes: a single window from --from and --length, or one row per interval and
// channel with --per. The combination of options is checked before anything is loaded, so a wrong
// one is reported without reading the sources.
int RunStats(const std::vector<std::string>& args)
{
    const Cli::Arguments arguments(
        "stats", args, {{"--from", "", true}, {"--length", "", true}, {"--per", "", true}, {"--csv", "", false}});
    if (PrintHelp(arguments, s_pszStatsHelp))
        return 0;
    const auto per = arguments.Get("--per");
    if (per && (arguments.Has("--from") || arguments.Has("--length")))
        throw Cli::Error("strm stats", "--per measures intervals of the manifest, not --from and --length");
    if (!per && (!arguments.Has("--from") || !arguments.Has("--length")))
        throw Cli::Error("strm stats", "--from and --length are required, or --per (see strm stats --help)");
    // rfind with position 0 is a test for a prefix, so "annotations" and "annotations=blink" pass
    // while "annotationsX" is refused below.
    const bool bPerAnnotation = per && (*per == "annotations" || per->rfind("annotations=", 0) == 0);
    if (per && *per != "selections" && *per != "time-bins" && !bPerAnnotation)
        throw Cli::Error("strm stats",
                         "--per must be selections, time-bins or annotations[=PATTERN], not \"" + *per + "\"");
    const Cli::Manifest manifest = LoadSources(arguments, "stats");
    Cli::Progress progress(Cli::Progress::IsStderrTerminal());
    const Cli::Recording recording(manifest, progress);
    if (per) {
        if (bPerAnnotation && recording.GetAnnotationSources().empty())
            throw Cli::Error("strm stats", "--per " + *per + ": the recording has no annotation files");
        // "annotations=" has 12 characters, so "annotations=blink" leaves "blink". Plain
        // "annotations" has 11; std::min then cuts at 11, the end of the text, and the pattern is
        // empty, whereas substr(12) would throw std::out_of_range.
        const auto intervals = *per == "selections" ? Cli::Stats::GetSelections(recording)
                               : *per == "time-bins"
                                   ? Cli::Stats::GetTimeBins(recording)
                                   : Cli::Stats::GetAnnotations(recording, per->substr(std::min(per->size(), 12UL)));
        Cli::Stats::WritePerInterval(recording, intervals, arguments.Has("--csv"), std::cout);
        return 0;
    }
    // Both options are known to be there, since the check above demands them when --per is absent;
    // the dereferences rest on that. A date-time becomes a position on the axis by way of the
    // recording's reference time, so --from can be read no earlier than this.
    const KCBaseTimeDiff from = *arguments.GetTime("--from", recording.GetReference(), recording.IsRelative());
    const KCBaseTimeDiff length = *arguments.GetDuration("--length");
    Cli::Stats::WriteWindow(recording, from, length, arguments.Has("--csv"), std::cout);
    return 0;
}

// What can be judged from the arguments alone (output name, sizes, patterns) is checked before the
// sources are loaded; the times follow afterwards because they depend on the recording's
// reference. The file is written last.
int RunRender(const std::vector<std::string>& args)
{
    const Cli::Arguments arguments("render", args,
                                   {{"--output", "-o", true},
                                    {"--width", "", true},
                                    {"--from", "", true},
                                    {"--to", "", true},
                                    {"--channels", "", true},
                                    {"--lane-height", "", true}});
    if (PrintHelp(arguments, s_pszRenderHelp))
        return 0;
    const auto output = arguments.Get("--output");
    if (!output || output->empty())
        throw Cli::Error("strm render", "-o FILE.svg is required (see strm render --help)");
    const std::filesystem::path outputFile = Base::Utf8ToPath(*output);
    if (!Cli::Render::IsSvgFile(outputFile))
        throw Cli::Error("strm render", "-o " + *output + ": only SVG is written; name the output FILE.svg");
    Cli::Render::Options options;
    options.m_nWidth = static_cast<int>(
        arguments.GetInteger("--width", Cli::Render::s_nMinWidth, Cli::Render::s_nMaxWidth).value_or(options.m_nWidth));
    // The option takes whole pixels. The default passes through long long as well, so a default
    // with a fraction would lose it: 92.5 would become 92.
    options.m_dLaneHeight = static_cast<double>(
        arguments.GetInteger("--lane-height", Cli::Render::s_nMinLaneHeight, Cli::Render::s_nMaxLaneHeight)
            .value_or(static_cast<long long>(options.m_dLaneHeight)));
    if (const auto channels = arguments.Get("--channels")) {
        options.m_vecChannelPatterns = Cli::Text::SplitPatterns(*channels);
        // SplitPatterns leaves empty entries out, so a value such as "," ends up with no pattern
        // at all.
        if (options.m_vecChannelPatterns.empty())
            throw Cli::Error("strm render", "--channels needs at least one pattern, e.g. --channels 'C3*,ECG'");
    }
    const Cli::Manifest manifest = LoadSources(arguments, "render");
    Cli::Progress progress(Cli::Progress::IsStderrTerminal());
    const Cli::Recording recording(manifest, progress);
    options.m_tdFrom = arguments.GetTime("--from", recording.GetReference(), recording.IsRelative());
    options.m_tdTo = arguments.GetTime("--to", recording.GetReference(), recording.IsRelative());
    // Equal times are refused too, as the range would have no width. With one of the two given
    // there is nothing to compare yet, and the other end is left to ToSvg.
    if (options.m_tdFrom && options.m_tdTo && *options.m_tdTo <= *options.m_tdFrom)
        throw Cli::Error("strm render", "--to must lie after --from");
    // The picture is complete in memory before WriteFile truncates the output, so if ToSvg throws,
    // an earlier file of that name stays as it was.
    const std::string picture = Cli::Render::ToSvg(recording, options);
    WriteFile(outputFile, picture);
    return 0;
}

int RunAnnotations(const std::vector<std::string>& args)
{
    const Cli::Arguments arguments("annotations", args, {{"--csv", "", false}});
    if (PrintHelp(arguments, s_pszAnnotationsHelp))
        return 0;
    // The two numbers read as required and further optional operands: RunSync passes 1 and 0 for
    // exactly one, RunDemo 0 and 1 for at most one. The maximum less 1 stands for no upper limit,
    // and 1 plus that is still the largest size_t, where 1 plus the maximum would wrap to 0.
    arguments.RequireOperands(1, std::numeric_limits<size_t>::max() - 1, "FILE");
    std::vector<std::filesystem::path> files;
    for (const std::string& operand : arguments.GetOperands())
        files.push_back(Base::Utf8ToPath(operand));
    Cli::Annotations::Write(files, arguments.Has("--csv"), std::cout);
    return 0;
}

// Gathers the options into a Request, loads the manifest and leaves the matching and fitting to
// Sync::Run. Bare signal files will not do here: both streams are named as the manifest names
// them, and --write changes the text of that manifest.
int RunSync(const std::vector<std::string>& args)
{
    const Cli::Arguments arguments("sync", args,
                                   {{"--stream", "", true},
                                    {"--to", "", true},
                                    {"--events", "", true},
                                    {"--csv", "", false},
                                    {"--write", "", false},
                                    {"--plot", "", true}});
    if (PrintHelp(arguments, s_pszSyncHelp))
        return 0;
    arguments.RequireOperands(1, 0, "MANIFEST");
    const std::filesystem::path manifestFile = Base::Utf8ToPath(arguments.GetOperands().front());
    if (!Cli::Manifest::IsManifestFile(manifestFile))
        throw Cli::Error("strm sync",
                         "MANIFEST must be a manifest file (.json), not " + arguments.GetOperands().front());
    const std::vector<std::string> events = arguments.GetAll("--events");
    if (!arguments.Has("--stream") || !arguments.Has("--to") || events.size() != 2)
        throw Cli::Error("strm sync",
                         "--stream NAME --events EVENTS --to NAME --events EVENTS are required (see strm sync "
                         "--help)");
    Cli::Sync::Request request;
    request.m_strStream = *arguments.Get("--stream");
    request.m_strTo = *arguments.Get("--to");
    // Matched by place, not by the neighbouring option: the first --events belongs to --stream
    // even when --to is typed before it.
    request.m_strStreamEvents = events[0];
    request.m_strToEvents = events[1];
    request.m_bCsv = arguments.Has("--csv");
    request.m_bWrite = arguments.Has("--write");
    if (const auto plot = arguments.Get("--plot")) {
        request.m_Plot = Base::Utf8ToPath(*plot);
        if (!Cli::Render::IsSvgFile(*request.m_Plot))
            throw Cli::Error("strm sync", "--plot " + *plot + ": only SVG is written; name the output FILE.svg");
    }
    Cli::Progress progress(Cli::Progress::IsStderrTerminal());
    const Cli::Recording recording(Cli::Manifest::Load(manifestFile), progress);
    Cli::Sync::Run(recording, manifestFile, request, std::cout);
    return 0;
}

// Writes the demo files, then loads the manifest it has just written like any other, so the
// picture and the info come from the files on disk and not from data still in memory.
int RunDemo(const std::vector<std::string>& args)
{
    const Cli::Arguments arguments("demo", args, {{"--force", "", false}});
    if (PrintHelp(arguments, s_pszDemoHelp))
        return 0;
    arguments.RequireOperands(0, 1, "DIR");
    const std::filesystem::path folder = arguments.GetOperands().empty()
                                             ? Cli::Demo::ChooseFolder(std::filesystem::path("."))
                                             : Base::Utf8ToPath(arguments.GetOperands().front());
    std::error_code error;
    // With the error_code overloads a folder that does not exist yet raises no exception:
    // is_directory gives false and the demo may be written. is_empty gives false on an error, so a
    // folder that cannot be listed counts as not empty.
    if (!arguments.Has("--force") && std::filesystem::is_directory(folder, error) &&
        !std::filesystem::is_empty(folder, error))
        throw Cli::Error("strm demo",
                         Base::PathToUtf8(folder) + " is not empty; give --force to write the demo into it");
    const std::filesystem::path manifestFile = Cli::Demo::Write(folder);
    const std::filesystem::path picture = folder / "overview.svg";
    Cli::Progress progress(Cli::Progress::IsStderrTerminal());
    const Cli::Recording recording(Cli::Manifest::Load(manifestFile), progress);
    WriteFile(picture, Cli::Render::ToSvg(recording, Cli::Render::Options()));
    // lexically_normal tidies the text of a path without asking the file system:
    // "./demo/overview.svg" prints as "demo/overview.svg".
    std::cout << "demo recording written to " << Base::PathToUtf8(folder.lexically_normal()) << "\n"
              << "  manifest  " << Base::PathToUtf8(manifestFile.lexically_normal()) << "\n"
              << "  overview  " << Base::PathToUtf8(picture.lexically_normal()) << "\n\n";
    Cli::Info::Write(recording, false, std::cout);
    return 0;
}

// The commands, by name.
struct Command {
    const char* m_pszName;
    // Gets the arguments after the command's name and returns the exit code; a failure may also
    // leave it as an exception, which main turns into a message and a code.
    int (*m_fnRun)(const std::vector<std::string>& args);
};

const Command s_aCommands[] = {
    {"info", RunInfo},
    {"stats", RunStats},
    {"render", RunRender},
    {"annotations", RunAnnotations},
    {"frames", Cli::Frames::Run},
    {"sync", RunSync},
    {"demo", RunDemo},
    {"view", View::Command::Run},
};

// Leaves errors to main: an unknown command is thrown, not printed, and whatever a command throws
// passes through. The words help, --help and --version are looked for in the first argument, ahead
// of the table, so "strm render --help" reaches RunRender with --help among its arguments.
int Run(const std::vector<std::string>& args)
{
    if (args.empty()) {
        std::cerr << s_pszUsage;
        return Cli::Error::s_nUsageExitCode;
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
    for (const Command& candidate : s_aCommands) {
        if (command == candidate.m_pszName)
            return candidate.m_fnRun(rest);
    }
    throw Cli::Error("", "unknown command \"" + command + "\" (see strm --help)");
}

// Standard descriptors that are closed are opened on /dev/null, so that no file opened later takes
// their place and receives the output or the messages. Standard output is opened for reading only:
// writing to it fails, and that failure is reported at the end.
void GuardStandardDescriptors()
{
    // open returns the lowest free descriptor, so going upwards from 0 normally yields the wanted
    // number itself: with 0 open and 1 closed, it returns 1. dup2 covers the case where a lower
    // one is still closed because its own open failed.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // F_GETFD fails with EBADF when the descriptor is not open; one that is open, or fails for
        // another reason, is left as it is.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// A recording of hundreds of files holds a descriptor for each: the soft limit is raised to the hard one.
void RaiseDescriptorLimit()
{
    struct rlimit limit {};
    // A process may raise its own soft limit as far as the hard one without privileges, say from
    // 1024 to 4096. If either call fails, the old limit stays and the program goes on, as a
    // recording of few files may need no more.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Output that did not reach its destination (a full disk, a closed pipe or descriptor) is a failure.
bool FlushOutput()
{
    // Two layers are emptied in turn: flushing std::cout hands its data on to stdout, and fflush
    // hands it on to the system, where a full disk shows. good() and ferror also bring up failures
    // of earlier writes, since both streams remember them.
    std::cout.flush();
    const bool bWritten = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (!bWritten)
        std::fprintf(stderr, "strm: the output cannot be written: %s\n", std::strerror(errno));
    return bWritten;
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

// Turns the outcome of Run into an exit code and, on failure, a line on standard error.
// GuardStandardDescriptors has to come first, before anything else here can open a file. An
// exception that left main would abort the program, so the last handler takes whatever the others
// do not.
int main(int argc, char** argv)
{
    GuardStandardDescriptors();
    RaiseDescriptorLimit();
    try {
        const int exitCode = Run(std::vector<std::string>(argv + 1, argv + argc));
        // A command that returned 0 still fails when its output is lost, for example with a full
        // disk behind a redirection.
        return FlushOutput() ? exitCode : Cli::Error::s_nFailureExitCode;
    } catch (const Cli::Error& e) {
        // Output written before the failure goes out first, so that it stands ahead of the message
        // when both go to the same terminal. The result of this flush is not looked at, since an
        // error is being reported already.
        std::cout.flush();
        // A command's own mistakes name it ("strm render: ..."); the rest get the tool's name.
        const std::string message = OneLine(e.what());
        std::fprintf(stderr, "%s%s\n", message.rfind("strm ", 0) == 0 ? "" : "strm: ", message.c_str());
        return e.GetExitCode();
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, its base class, which would
        // otherwise catch it. The fixed text needs no new string while memory is short.
        std::fprintf(stderr, "strm: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "strm: %s\n", OneLine(e.what()).c_str());
    } catch (...) {
        std::fprintf(stderr, "strm: unexpected failure\n");
    }
    return Cli::Error::s_nFailureExitCode;
}
