/*
 * Opens one video and prints a row per frame from its frame index, as CSV or as an aligned table
 * under a summary line. Both forms share the same columns and the same loop and differ in
 * headings, number format and the place of the media warning. CSV output is set up before the
 * first row is added, while the aligned table is written after the last.
 */
#include "Frames.h"

#include "Arguments.h"
#include "Error.h"
#include "Table.h"
#include "Text.h"

#include <strm/KCStrmVideoStream.h>
#include <strm/base/KCBasePathText.h>
#include <strm/base/KCBaseUnit.h>

#include <iostream>

namespace Cli::Frames {

const char* const s_pszHelp =
    "usage: strm frames VIDEO [--csv]\n"
    "\n"
    "Lists every frame of a video file in presentation order, as its container's packets time them\n"
    "(no frame is decoded): its number from 0, its time in seconds from the first frame, and how many\n"
    "frame durations are missing just before it (a step above 1.5 frame durations; the frame duration\n"
    "is the median step). Above the table: the frame count, the measured rate and the dropped frames.\n"
    "The frame index is kept in the cache folder, so a second listing reads no packets.\n"
    "\n"
    "  --csv    the header line frame,time_s,gap_frames, then one row per frame (times to the\n"
    "           microsecond, gap_frames 0 where none is missing)\n";

int Run(const std::vector<std::string>& args)
{
    const Arguments arguments("frames", args, {{"--csv", "", false}});
    // Tested before the operands are required, so that help can be asked for without naming a
    // video.
    if (arguments.Has("--help")) {
        std::cout << s_pszHelp;
        return 0;
    }
    arguments.RequireOperands(1, 0, "VIDEO");
    const std::string name = arguments.GetOperands().front();
    KCStrmVideoStream video(Base::g_uNone, Base::Utf8ToWide(name));
    // With an empty place the message is the media error alone; the exit code is the default one
    // for usage errors, 2.
    if (!video.OpenMedia(Base::Utf8ToPath(name)))
        throw Error("", video.GetMediaError());
    const bool bCsv = arguments.Has("--csv");
    Table table;
    table.AddColumn("frame", Table::EAlign::eRight);
    table.AddColumn(bCsv ? "time_s" : "time s", Table::EAlign::eRight);
    table.AddColumn(bCsv ? "gap_frames" : "gap frames", Table::EAlign::eRight);
    if (bCsv) {
        // Comes after the columns are declared and before any row. The summary is left out here,
        // so standard output holds nothing but the table.
        table.StreamCsv(std::cout);
    } else {
        const long long dropped = video.GetNrOfDroppedFrames();
        std::cout << name << ": " << Text::Plural(video.GetNrOfSamples(), "frame") << ", "
                  << Text::FormatValue(video.GetSampleRate(), 3) << " frames/s measured, "
                  << Text::FormatSeconds(video.GetEnd() - video.GetStart()) << " s; "
                  << (dropped == 0 ? std::string("no frames dropped")
                                   : Text::Plural(dropped, "frame") + " dropped in " +
                                         Text::Plural(video.GetNrOfDropGaps(), "gap"))
                  << "\n";
        if (!video.GetMediaWarning().empty())
            std::cout << "note: " << video.GetMediaWarning() << "\n";
        std::cout << "\n";
    }
    for (long long i = 0; i < video.GetNrOfSamples(); ++i) {
        const long long gap = video.GetNrOfMissingFramesBefore(i);
        table.AddRow(
            {std::to_string(i),
             bCsv ? Text::FormatSecondsExact(video.GetFrameTime(i)) : Text::FormatSeconds(video.GetFrameTime(i)),
             bCsv || gap > 0 ? std::to_string(gap) : ""});
    }
    // The CSV's warning goes to standard error, where it cannot end up among the rows a script
    // reads.
    if (!bCsv)
        table.WriteAligned(std::cout);
    else if (!video.GetMediaWarning().empty())
        std::cerr << "strm frames: note: " << name << ": " << video.GetMediaWarning() << "\n";
    return 0;
}

}  // namespace Cli::Frames
