/*
 * Fits one stream's clock to another's and reports or stores the result. Run looks up both
 * streams, has the events of each found, moves those of the target stream onto the common axis and
 * hands both lists of times to FitClock. A requested plot is written first, so that even a refused
 * fit leaves a picture; the refusal then ends the run before anything is printed. The table or CSV
 * follows, and last, if asked for, the manifest receives the fitted start and stretch.
 */
#include "Sync.h"

#include "Error.h"
#include "Recording.h"
#include "SyncEvents.h"
#include "SyncPlot.h"
#include "SyncWrite.h"
#include "Table.h"
#include "Text.h"

#include <strm/sync/ClockFit.h>

#include <cmath>
#include <cstdio>
#include <fstream>

namespace Cli::Sync {
namespace {

// Returns the first stream of that name, as a reference to the recording's own entry, so that Run
// can compare addresses. The names passed over are gathered on the way, which lets the error list
// all of them.
const Stream& FindStream(const Recording& recording, const std::string& name, const std::string& option)
{
    std::string names;
    for (const Stream& stream : recording.GetStreams()) {
        const std::string streamName = Text::ToUtf8(stream.m_spStream->GetName());
        if (streamName == name)
            return stream;
        names += (names.empty() ? "" : ", ") + streamName;
    }
    throw Error("strm sync",
                option + " " + name + ": the manifest has no stream of that name (streams: " + names + ")");
}

// The stream's entry in the manifest's "streams", from 0.
std::size_t EntryIndex(const Stream& stream)
{
    const std::string& where = stream.m_pEntry->m_strWhere;  // "streams[N]"
    // For "streams[12]" the substring is "12]"; stoull reads the 12 and stops at the bracket.
    return static_cast<std::size_t>(std::stoull(where.substr(where.find('[') + 1)));
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A negative value brings its own minus from Fixed, so only the plus is added here: 12.5 with two
// decimals gives +12.50.
std::string Signed(double value, int decimals) { return (value >= 0.0 ? "+" : "") + Fixed(value, decimals); }

// The fitted start of the stream: the reference time plus the offset, to the microsecond.
KCBaseTime FittedStart(const Recording& recording, double offset)
{
    // An offset of 1.2345678 s becomes 1234568 microseconds. The negated comparison below also
    // catches NaN, and its bound keeps the cast to long long in range.
    const double microseconds = std::round(offset * 1e6);
    if (!(std::fabs(microseconds) < 1e17))
        throw Error("strm sync", "the fitted offset " + Text::FormatExact(offset) + " s lies off the time axis");
    return KCBaseTime(recording.GetReference().GetMicrosecondsSinceEpoch() + static_cast<long long>(microseconds));
}

void WriteTable(const Strm::Sync::ClockFit& fit, const StreamEvents& stream, const StreamEvents& to,
                const Request& request, const KCBaseTime& start, std::ostream& out)
{
    out << "stream   " << request.m_strStream << ": "
        << Text::Plural(static_cast<long long>(stream.m_vecTimes.size()), "event") << " (" << stream.m_strSource
        << ")\n"
        << "to       " << request.m_strTo << ": " << Text::Plural(static_cast<long long>(to.m_vecTimes.size()), "event")
        << " (" << to.m_strSource << ")\n\n";
    Table table;
    table.AddColumn("figure", Table::EAlign::eLeft);
    table.AddColumn("value", Table::EAlign::eRight);
    table.AddColumn("", Table::EAlign::eLeft);
    table.AddRow({"offset", Fixed(fit.m_dOffset, 6) + " s", "start " + start.ToIso8601()});
    table.AddRow({"stretch", Fixed(fit.m_dStretch, 9), ""});
    table.AddRow({"drift", Signed(fit.m_dDriftPpm, 2) + " ppm", ""});
    table.AddRow({"matched", Text::FormatCount(static_cast<long long>(fit.m_nMatched)),
                  Text::Plural(static_cast<long long>(fit.m_nOutliers), "outlier") + " rejected"});
    table.AddRow({"unmatched", Text::FormatCount(static_cast<long long>(fit.m_nUnmatchedStream)), "of the stream"});
    table.AddRow({"", Text::FormatCount(static_cast<long long>(fit.m_nUnmatchedTo)), "of " + request.m_strTo});
    // Residuals are held in seconds and shown in milliseconds: 0.0042 prints as 4.200 ms.
    table.AddRow({"residual median", Fixed(fit.m_dResidualMedian * 1e3, 3) + " ms", ""});
    table.AddRow({"residual 95th percentile", Fixed(fit.m_dResidualP95 * 1e3, 3) + " ms", ""});
    table.AddRow({"residual max", Fixed(fit.m_dResidualMax * 1e3, 3) + " ms", ""});
    table.WriteAligned(out);
    // With fewer than two segments there is no jump to report, and the second table is left out.
    if (fit.m_vecSegments.size() < 2)
        return;
    out << "\nthe clock jumps: " << fit.m_vecSegments.size() << " segments\n";
    Table segments;
    for (const char* heading : {"from (s)", "to (s)", "offset (s)", "drift (ppm)", "matched"})
        segments.AddColumn(heading, Table::EAlign::eRight);
    // A segment's drift is its stretch's distance from 1 in parts per million: 1.00002 gives
    // +20.00.
    for (const Strm::Sync::ClockSegment& segment : fit.m_vecSegments)
        segments.AddRow({Fixed(segment.m_dFirst, 3), Fixed(segment.m_dLast, 3), Fixed(segment.m_dOffset, 6),
                         Signed((segment.m_dStretch - 1.0) * 1e6, 2),
                         Text::FormatCount(static_cast<long long>(segment.m_nMatched))});
    segments.WriteAligned(out);
}

// Writes one heading row and one data row. Headings and values are paired by position alone, so a
// new column must go into both lists at the same place. The fit's figures go through FormatExact
// instead of being rounded as in the table, and segments appear only as a count.
void WriteCsv(const Strm::Sync::ClockFit& fit, const KCBaseTime& start, std::ostream& out)
{
    Table table;
    for (const char* heading :
         {"offset_s", "stretch", "drift_ppm", "matched", "unmatched_stream", "unmatched_to", "residual_median_ms",
          "residual_p95_ms", "residual_max_ms", "outliers", "segments", "start"})
        table.AddColumn(heading, Table::EAlign::eLeft);
    table.AddRow({Text::FormatExact(fit.m_dOffset), Text::FormatExact(fit.m_dStretch),
                  Text::FormatExact(fit.m_dDriftPpm), std::to_string(fit.m_nMatched),
                  std::to_string(fit.m_nUnmatchedStream), std::to_string(fit.m_nUnmatchedTo),
                  Text::FormatExact(fit.m_dResidualMedian * 1e3), Text::FormatExact(fit.m_dResidualP95 * 1e3),
                  Text::FormatExact(fit.m_dResidualMax * 1e3), std::to_string(fit.m_nOutliers),
                  std::to_string(fit.m_vecSegments.size()), start.ToIso8601()});
    table.WriteCsv(out);
}

}  // namespace

void Run(const Recording& recording, const std::filesystem::path& manifestFile, const Request& request,
         std::ostream& out)
{
    const Stream& stream = FindStream(recording, request.m_strStream, "--stream");
    const Stream& to = FindStream(recording, request.m_strTo, "--to");
    if (&stream == &to)
        throw Error("strm sync", "--stream and --to name the same stream");
    const EventQuery streamQuery =
        EventQuery::Parse(request.m_strStreamEvents, "--events " + request.m_strStreamEvents);
    const EventQuery toQuery = EventQuery::Parse(request.m_strToEvents, "--events " + request.m_strToEvents);
    const StreamEvents streamEvents = FindEvents(recording, stream, streamQuery, "--stream " + request.m_strStream);
    const StreamEvents toEvents = FindEvents(recording, to, toQuery, "--to " + request.m_strTo);

    // The events of --to as they lie on the common axis now; the stream's own times are fitted to them.
    std::vector<double> onAxis;
    // Undoes the target's present stretch, then adds its offset: with stretch 1.0001 and offset
    // 2.5 s, an event at 100.01 s on its own clock lies at 100 + 2.5 = 102.5 s on the axis.
    for (const double t : toEvents.m_vecTimes)
        onAxis.push_back(t / toEvents.m_dStretch + toEvents.m_dOffset);
    Strm::Sync::FitOptions options;
    // The coarser kind of event decides: signal crossings (0.025 s) against video flashes (0.1 s)
    // are matched with 0.1 s.
    options.m_dTolerance = std::max(streamQuery.GetTolerance(), toQuery.GetTolerance());
    const Strm::Sync::ClockFit fit = Strm::Sync::FitClock(streamEvents.m_vecTimes, onAxis, options);

    if (request.m_Plot) {
        const std::string title = request.m_strStream + " fitted to " + request.m_strTo + ": " +
                                  Text::FormatCount(static_cast<long long>(fit.m_nMatched)) +
                                  " matched, residual median " + Fixed(fit.m_dResidualMedian * 1e3, 3) + " ms, max " +
                                  Fixed(fit.m_dResidualMax * 1e3, 3) + " ms" + (fit.m_bTrusted ? "" : " (refused)");
        const std::string picture = PlotResiduals(fit, title);
        std::ofstream file(*request.m_Plot, std::ios::binary | std::ios::trunc);
        file.write(picture.data(), static_cast<std::streamsize>(picture.size()));
        // Buffered bytes may fail only when they are flushed, so the stream is tested after this
        // step.
        file.flush();
        if (!file)
            throw Error(Base::PathToUtf8(*request.m_Plot), "cannot be written", Error::s_nFailureExitCode);
    }
    if (!fit.m_bTrusted)
        throw Error("strm sync", request.m_strStream + " to " + request.m_strTo + ": " + fit.m_strRefusal);

    const KCBaseTime start = FittedStart(recording, fit.m_dOffset);
    if (request.m_bCsv)
        WriteCsv(fit, start, out);
    else
        WriteTable(fit, streamEvents, toEvents, request, start, out);
    if (!request.m_bWrite)
        return;
    // Checked after the report is out, so the user already has the segments at hand when the write
    // is refused; the manifest stays as it was.
    if (fit.m_vecSegments.size() > 1)
        throw Error("strm sync", "--write: the clock of " + request.m_strStream + " jumps (" +
                                     std::to_string(fit.m_vecSegments.size()) +
                                     " segments) and a manifest holds one start and stretch per stream");
    std::ifstream in(manifestFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened has failbit set without eofbit and stops here, before empty
    // text reaches the edit.
    if (!in.good() && !in.eof())
        throw Error(Base::PathToUtf8(manifestFile), "cannot be read", Error::s_nFailureExitCode);
    // Both values are passed as the text to be inserted, so start brings its own quotes while
    // stretch is a bare number. The complete new text exists in memory before ReplaceFile touches
    // the manifest.
    const std::string edited =
        SetStreamMembers(text, EntryIndex(stream),
                         {{"start", "\"" + start.ToIso8601() + "\""}, {"stretch", Text::FormatExact(fit.m_dStretch)}},
                         recording.GetManifest().GetLabel());
    ReplaceFile(manifestFile, edited);
}

}  // namespace Cli::Sync
