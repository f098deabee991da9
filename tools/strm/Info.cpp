/*
 * Lists an opened recording in two forms: Writer shows streams with their channels, spans and
 * annotations, FilesWriter shows one row per signal of the files. Both declare their columns in
 * the constructor, fill a Table by position while walking the recording, and write it out at the
 * end as CSV or aligned text. A new or moved column therefore means changing every row built for
 * that table. Both only refer to the recording, which has to outlive them.
 */
#include "Info.h"

#include "ChannelData.h"
#include "Recording.h"
#include "Table.h"
#include "Text.h"

#include <strm/base/KCBasePathText.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Cli::Info {

namespace {

// What time 0 of the axis is, for the tables' readers.
std::string DescribeTimeZero(const Recording& recording)
{
    // Comes first because a relative recording has no clock time to format. Otherwise a reference
    // given in the manifest takes precedence over the two derived descriptions.
    if (recording.IsRelative())
        return "time 0  the start of the files (they have no date-time; times are seconds from it)";
    const char* const what = recording.GetManifest().GetReference()  ? "the manifest's reference"
                             : recording.GetManifest().IsFromFiles() ? "the earliest first sample"
                                                                     : "the earliest start";
    return std::string("time 0  ") + Text::FormatClock(recording.GetReference()) + " UTC (" + what + ")";
}

// The frame durations missing in a video read from its file, and in how many gaps.
std::string DroppedFrames(const KCStrmVideoStream& video, bool bCsv)
{
    const long long dropped = video.GetNrOfDroppedFrames();
    // The CSV cell stays a plain number; the text form adds the gaps, such as "5 in 2 gaps".
    if (bCsv)
        return std::to_string(dropped);
    return dropped == 0 ? "0" : Text::FormatCount(dropped) + " in " + Text::Plural(video.GetNrOfDropGaps(), "gap");
}

// One table for the whole recording: each stream's row is followed by its channels' rows, and
// after a separator come the spans, time bins and annotation files. Rows are filled by position
// over fifteen columns, with the note as a sixteenth in the CSV.
class Writer {
public:
    Writer(const Recording& recording, bool bCsv) : m_Recording(recording), m_bCsv(bCsv)
    {
        using EAlign = Table::EAlign;
        for (const char* heading : {"stream", "kind", "channel"})
            m_Table.AddColumn(heading, EAlign::eLeft);
        m_Table.AddColumn("channels", EAlign::eRight);
        m_Table.AddColumn("unit", EAlign::eLeft);
        for (const char* heading : {"samples", "rate Hz", "start s"})
            m_Table.AddColumn(heading, EAlign::eRight);
        m_Table.AddColumn("start UTC", EAlign::eLeft);
        m_Table.AddColumn("end s", EAlign::eRight);
        m_Table.AddColumn("end UTC", EAlign::eLeft);
        for (const char* heading : {"min", "max", "peak fs", "dropped frames"})
            m_Table.AddColumn(heading, EAlign::eRight);
        // The aligned form prints the notes below the table instead, where their length does not
        // widen it.
        if (m_bCsv)
            m_Table.AddColumn("note", EAlign::eLeft);
    }

    void Write(std::ostream& out)
    {
        for (const Stream& stream : m_Recording.GetStreams())
            AddStream(stream);
        // Parts the streams from the rows below, which describe spans of time and leave the
        // columns for rates and extremes blank.
        m_Table.AddSeparator();
        const KCStrmStreamManager& manager = m_Recording.GetManager();
        AddSpan("(recording)", "span", manager.GetStart(), manager.GetEnd());
        size_t number = 1;
        for (const KCStrmSelectionItem& item : m_Recording.GetSelections())
            AddSpan("(selection " + std::to_string(number++) + ")", "selection", item.GetStart(), item.GetEnd());
        // A second walk over the streams, so that their time bins follow all selections instead of
        // being mixed with the channel rows.
        for (const Stream& stream : m_Recording.GetStreams())
            for (const KCStrmSelectionItem& bin : Recording::GetTimeBins(*stream.m_spStream))
                AddSpan(Text::ToUtf8(stream.m_spStream->GetName()), "time bin", bin.GetStart(), bin.GetEnd());
        for (const AnnotationSource& source : m_Recording.GetAnnotationSources())
            AddAnnotations(source);
        // The CSV ends here: the line on time zero and the notes are no table rows, and the notes
        // already have their own column.
        if (m_bCsv) {
            m_Table.WriteCsv(out);
            return;
        }
        out << DescribeTimeZero(m_Recording) << "\n\n";
        m_Table.WriteAligned(out);
        for (const Stream& stream : m_Recording.GetStreams()) {
            if (!stream.m_strNote.empty())
                out << "\nnote: " << Text::ToUtf8(stream.m_spStream->GetName()) << ": " << stream.m_strNote
                    << (stream.m_bOwnStart ? "" : "; it starts at time 0") << "\n";
        }
        // Collected by AddAnnotations while the rows were added, so it is complete only after that
        // loop.
        out << m_strNotes;
    }

private:
    std::string Time(const KCBaseTimeDiff& time) const
    {
        return m_bCsv ? Text::FormatSecondsExact(time) : Text::FormatSeconds(time);
    }
    // Clock time; the date only where it differs from the reference's, which the heading shows.
    std::string Clock(const KCBaseTimeDiff& time) const
    {
        // Without a date-time in the files, a clock reading would be made up.
        if (m_Recording.IsRelative())
            return "";
        KCBaseTime absolute = m_Recording.GetReference();
        absolute += time;
        if (m_bCsv)
            return Text::FormatClockExact(absolute);
        const std::string clock = Text::FormatClock(absolute);
        const std::string reference = Text::FormatClock(m_Recording.GetReference());
        // Eleven characters are the date, ten of them, and the separator after it. If they equal
        // the reference's, only the time of day remains; a recording that runs past midnight shows
        // the date again on the later times. The CSV keeps the full form in each row.
        return clock.compare(0, 11, reference, 0, 11) == 0 ? clock.substr(11) : clock;
    }
    std::string Value(double value, int precision) const
    {
        // The precision matters only for the aligned table; the CSV writes the value in its exact
        // form.
        return m_bCsv ? Text::FormatExact(value) : Text::FormatValue(value, precision);
    }
    std::string Count(long long count) const { return m_bCsv ? std::to_string(count) : Text::FormatCount(count); }

    void AddSpan(const std::string& name, const std::string& kind, const KCBaseTimeDiff& start,
                 const KCBaseTimeDiff& end)
    {
        // The five blanks skip channel, channels, unit, samples and rate, so that the start lands
        // in the eighth column. The columns after the end are simply not supplied.
        m_Table.AddRow({name, kind, "", "", "", "", "", Time(start), Clock(start), Time(end), Clock(end)});
    }

    // A file's annotations: how many, from the first onset to the last end.
    void AddAnnotations(const AnnotationSource& source)
    {
        // The number of annotations goes into the "channels" column, the fourth.
        std::vector<std::string> row{source.m_strName, "annotations", "",
                                     Count(static_cast<long long>(source.m_Annotations.size()))};
        // Pads up to the "start s" column, the eighth.
        row.resize(7);
        if (!source.m_Annotations.empty()) {
            // Takes the first annotation as the earliest, so the source must be sorted by start.
            // The ends need not be in order: with one from 0 to 60 s and another from 10 to 12 s,
            // the last end is 60 s, which is why all of them are compared.
            const KCBaseTimeDiff first = source.m_Annotations.front().m_tdStart;
            KCBaseTimeDiff last = first;
            for (const Annotation& annotation : source.m_Annotations)
                last = std::max(last, annotation.m_tdEnd);
            row.insert(row.end(), {Time(first), Clock(first), Time(last), Clock(last)});
        }
        // Fills the columns up to the note with blanks, and also the four time cells when there
        // are no annotations.
        row.resize(15);
        row.push_back(source.m_strWarning);
        m_Table.AddRow(std::move(row));
        if (!m_bCsv && !source.m_strWarning.empty())
            m_strNotes += "\nnote: " + source.m_strName + ": " + source.m_strWarning + "\n";
    }

    // Adds the stream's own row and then one per channel. The channel rows leave stream and kind
    // blank, as they belong to the nearest stream row above them.
    void AddStream(const Stream& entry)
    {
        const KCIStrmStream& stream = *entry.m_spStream;
        const std::string unit = Text::ToUtf8(stream.GetUnitString());
        const size_t count = stream.GetNrOfChannels();
        std::string samples;
        std::string rate;
        std::string dropped;  // of a video read from its file: the frame durations missing, in how many gaps
        // A video has its frame count and rate on the stream's row. The dropped frames stay blank
        // without a media file, which keeps "not known" apart from a counted 0.
        if (const auto* video = dynamic_cast<const KCStrmVideoStream*>(&stream)) {
            samples = Count(video->GetNrOfSamples());
            rate = Value(video->GetSampleRate(), 3);
            if (video->HasMedia())
                dropped = DroppedFrames(*video, m_bCsv);
        }
        // Without channels the stream's extremes are the sentinels ±DBL_MAX: nothing to show.
        std::vector<ChannelData> channels;
        // A channel slot can be empty and is then skipped, though the "channels" column still
        // shows the full count. The ChannelData objects are kept because both the stream's
        // extremes and the channel rows below need them.
        for (size_t c = 0; c < count; ++c) {
            if (stream.GetChannel(c))
                channels.emplace_back(entry, c);
        }
        // The stream's row has one precision for both extremes, that of its first channel; the
        // channel rows use their own.
        const int precision = channels.empty() ? 3 : channels.front().GetChannel().GetPrecision();
        std::string min;
        std::string max;
        if (!channels.empty()) {
            // Starts from the first channel and widens over all of them: channels spanning -1 to 2
            // and -3 to 1 give -3 to 2.
            auto [low, high] = channels.front().GetExtremes();
            for (const ChannelData& channel : channels) {
                const auto [channelLow, channelHigh] = channel.GetExtremes();
                low = std::min(low, channelLow);
                high = std::max(high, channelHigh);
            }
            min = Value(low, precision);
            max = Value(high, precision);
        }
        m_Table.AddRow({Text::ToUtf8(stream.GetName()), Manifest::GetKindName(entry.m_pEntry->m_eKind), "",
                        std::to_string(count), unit, samples, rate, Time(stream.GetStart()), Clock(stream.GetStart()),
                        Time(stream.GetEnd()), Clock(stream.GetEnd()), min, max, "", dropped, entry.m_strNote});
        for (const ChannelData& data : channels) {
            const KCIStrmChannel& channel = data.GetChannel();
            const long long n = channel.GetNrOfSamples();
            const int channelPrecision = channel.GetPrecision();
            // The first seven cells, up to the rate. Audio channels show no unit.
            std::vector<std::string> row{"",
                                         "",
                                         Text::ToUtf8(Recording::GetChannelLabel(stream, channel)),
                                         "",
                                         data.IsAudio() ? "" : unit,
                                         Count(n),
                                         Value(channel.GetSampleRate(), 3)};
            // Shows the times of the first and last sample, which may differ from the stream's
            // start and end. An empty channel has no sample to ask for, and its four blanks keep
            // the extremes in their columns.
            if (n > 0) {
                const KCBaseTimeDiff first = channel.GetSample(0)->m_tdTime;
                const KCBaseTimeDiff last = channel.GetSample(n - 1)->m_tdTime;
                row.insert(row.end(), {Time(first), Clock(first), Time(last), Clock(last)});
            } else {
                row.insert(row.end(), {"", "", "", ""});
            }
            const auto [low, high] = data.GetExtremes();
            row.push_back(Value(low, channelPrecision));
            row.push_back(Value(high, channelPrecision));
            // Only audio has a peak relative to full scale; for other channels the row ends after
            // the maximum.
            if (data.IsAudio())
                row.push_back(Value(data.GetPeakFullScale(), 4));
            m_Table.AddRow(std::move(row));
        }
    }

    // Held by reference: the recording must live as long as the writer.
    const Recording& m_Recording;
    bool m_bCsv;
    Table m_Table;
    // Warnings of annotation files for the aligned form, gathered while their rows are added and
    // printed after the table.
    std::string m_strNotes;
};

// One row per data signal or audio channel of files given as they are.
class FilesWriter {
public:
    // Sets up fourteen columns in the same order for both forms; the CSV only changes some
    // headings, using underscores and dropping "UTC". AddVideo, AddChannel and the event table
    // rows fill them by position.
    FilesWriter(const Recording& recording, bool bCsv) : m_Recording(recording), m_bCsv(bCsv)
    {
        using EAlign = Table::EAlign;
        // The CSV's columns from "signal" to "samples" are what scripts rely on.
        m_Table.AddColumn("file", EAlign::eLeft);
        m_Table.AddColumn("signal", EAlign::eRight);
        for (const char* heading : {"label", "unit"})
            m_Table.AddColumn(heading, EAlign::eLeft);
        m_Table.AddColumn(bCsv ? "rate_hz" : "rate Hz", EAlign::eRight);
        m_Table.AddColumn("samples", EAlign::eRight);
        for (const char* heading : {"start", "end"})
            m_Table.AddColumn(bCsv ? heading : std::string(heading) + " UTC", EAlign::eLeft);
        for (const char* heading : {"min", "max"})
            m_Table.AddColumn(heading, EAlign::eRight);
        m_Table.AddColumn(bCsv ? "peak_fs" : "peak fs", EAlign::eRight);
        m_Table.AddColumn("annotations", EAlign::eRight);
        m_Table.AddColumn("warning", EAlign::eLeft);
        m_Table.AddColumn("codes", EAlign::eLeft);
    }

    void Write(std::ostream& out)
    {
        const std::filesystem::path* lastFile = nullptr;
        for (const Stream& stream : m_Recording.GetStreams()) {
            const std::filesystem::path& file = GetFile(*stream.m_pEntry);
            // Compares the paths themselves, since several streams can come from one file. Only
            // the previous stream is looked at, so a file's streams must be neighbours for its
            // name to appear once in the aligned table.
            const bool bFirstOfFile = lastFile == nullptr || *lastFile != file;
            lastFile = &file;
            if (const auto* video = dynamic_cast<const KCStrmVideoStream*>(stream.m_spStream.get()))
                AddVideo(*video, file);
            for (size_t c = 0; c < stream.m_spStream->GetNrOfChannels(); ++c) {
                if (stream.m_spStream->GetChannel(c))
                    AddChannel(stream, ChannelData(stream, c), file, bFirstOfFile && c == 0,
                               stream.m_llSignalNumber > 0 ? stream.m_llSignalNumber : static_cast<long long>(c) + 1);
            }
        }
        // Event tables are annotations alone.
        for (const AnnotationSource& source : m_Recording.GetAnnotationSources()) {
            // Files that also have streams already show their annotation count on the channel
            // rows. The ten blanks cover the columns from signal to peak, which puts the count
            // under "annotations".
            if (FindStream(source.m_pEntry->m_File.m_pathFile) == nullptr)
                m_Table.AddRow({Base::PathToUtf8(source.m_pEntry->m_File.m_pathFile), "", "", "", "", "", "", "", "",
                                "", "", Count(source), source.m_strWarning});
        }
        if (m_bCsv) {
            m_Table.WriteCsv(out);
            return;
        }
        m_Table.WriteAligned(out);
        out << "\n" << DescribeTimeZero(m_Recording) << "\n";
    }

private:
    static const std::filesystem::path& GetFile(const StreamEntry& entry) { return Recording::GetFile(entry); }
    // Finds the first stream read from this file, or null, which marks a file that holds
    // annotations alone.
    const Stream* FindStream(const std::filesystem::path& file) const
    {
        for (const Stream& stream : m_Recording.GetStreams()) {
            if (GetFile(*stream.m_pEntry) == file)
                return &stream;
        }
        return nullptr;
    }
    // Finds the annotations read from this file, or null if it has none; the pointer refers into
    // the recording.
    const AnnotationSource* FindAnnotations(const std::filesystem::path& file) const
    {
        for (const AnnotationSource& source : m_Recording.GetAnnotationSources()) {
            if (source.m_pEntry->m_File.m_pathFile == file)
                return &source;
        }
        return nullptr;
    }
    std::string Count(const AnnotationSource& source) const
    {
        const auto count = static_cast<long long>(source.m_Annotations.size());
        return m_bCsv ? std::to_string(count) : Text::FormatCount(count);
    }

    // What the readers repaired or skipped, and what the file lacks.
    std::string Warning(const Stream& stream, const ChannelData& data) const
    {
        std::string warning;
        // Joins the texts with "; " and skips one already contained in the result, because the
        // file, the stream and its annotations can report the same thing: adding "B" to "A; B"
        // changes nothing.
        const auto add = [&](const std::string& text) {
            if (!text.empty() && warning.find(text) == std::string::npos)
                warning += (warning.empty() ? "" : "; ") + text;
        };
        if (const auto* phys = dynamic_cast<const KCStrmPhysChannel*>(&data.GetChannel()))
            add(phys->GetBioFile()->GetWarningText());
        add(stream.m_strNote);
        if (const AnnotationSource* source = FindAnnotations(GetFile(*stream.m_pEntry)))
            add(source->m_strWarning.rfind("no start date-time", 0) == 0 ? "" : source->m_strWarning);
        return warning;
    }

    std::string Clock(const Stream& stream, const KCBaseTimeDiff& time) const
    {
        // Such a stream is merely placed at time 0 of the axis, so a clock time computed from the
        // reference would not be its own.
        if (!stream.m_bOwnStart)
            return "";
        KCBaseTime absolute = m_Recording.GetReference();
        absolute += time;
        return m_bCsv ? Text::FormatClockExact(absolute) : Text::FormatClock(absolute);
    }

    // A trigger channel's codes (the low 16 bits of its stored values): how often one begins, and
    // the distinct codes in the order they first appear, the first few of them.
    std::string TriggerCodes(const KCIStrmChannel& channel) const
    {
        // Only channels backed by a biosignal file whose label marks a trigger have codes; the
        // cell stays blank for the others.
        const auto* phys = dynamic_cast<const KCStrmPhysChannel*>(&channel);
        if (phys == nullptr || !Bio::IsTriggerLabel(phys->GetBioFile()->GetField(KCBioBiofile::ePredefinedFieldLabel)))
            return "";
        std::string error;
        const std::vector<Bio::Event> events = Bio::FindTriggerEvents(*phys->GetBioFile(), 0xFFFF, error);
        // A failed scan blanks this one cell and lets the listing go on.
        if (!error.empty())
            return "";
        constexpr size_t kShown = 8;
        std::vector<std::int64_t> codes;
        bool bMore = false;
        for (const Bio::Event& event : events) {
            if (std::find(codes.begin(), codes.end(), event.m_nCode) != codes.end())
                continue;
            // Reached only by a code not seen before, so the ellipsis stands for at least a ninth
            // distinct code. Codes 1 to 8 followed by another 3 give no ellipsis; a 9 after them
            // does, and ends the scan.
            if (codes.size() == kShown) {
                bMore = true;
                break;
            }
            codes.push_back(event.m_nCode);
        }
        // Counts all events, not the distinct codes: 5, 7, 5 gives "3: 5 7" in the CSV and "3
        // events: 5 7" in the table.
        const auto count = static_cast<long long>(events.size());
        std::string text = m_bCsv ? std::to_string(count) + ":" : Text::FormatCount(count) + " events:";
        for (const std::int64_t code : codes)
            text += " " + std::to_string(code);
        return bMore ? text + " …" : text;
    }

    // A video file: its frames and measured rate, and the frames it dropped.
    void AddVideo(const KCStrmVideoStream& video, const std::filesystem::path& file)
    {
        // Uses the worded form in the CSV as well, because the warning column is text, for example
        // "5 in 2 gaps dropped".
        std::string warning = video.GetNrOfDroppedFrames() == 0 ? "" : DroppedFrames(video, false) + " dropped";
        if (!video.GetMediaWarning().empty())
            warning += (warning.empty() ? "" : "; ") + video.GetMediaWarning();
        const long long frames = video.GetNrOfSamples();
        // A video counts as signal 1 with the fixed label "video". The blanks from start to
        // annotations move the warning into its own column.
        m_Table.AddRow({Base::PathToUtf8(file), "1", "video", "",
                        m_bCsv ? Text::FormatExact(video.GetSampleRate()) : Text::FormatValue(video.GetSampleRate(), 3),
                        m_bCsv ? std::to_string(frames) : Text::FormatCount(frames), "", "", "", "", "", "", warning});
    }

    void AddChannel(const Stream& stream, const ChannelData& data, const std::filesystem::path& file, bool bFirstOfFile,
                    long long number)
    {
        const KCIStrmChannel& channel = data.GetChannel();
        const KCIStrmStream& s = *stream.m_spStream;
        const int precision = channel.GetPrecision();
        const auto value = [&](double v, int decimals) {
            return m_bCsv ? Text::FormatExact(v) : Text::FormatValue(v, decimals);
        };
        const long long n = channel.GetNrOfSamples();
        // Each CSV row carries the file name, so that it can be read alone; the aligned table
        // names the file once and leaves the cell blank below.
        std::vector<std::string> row{m_bCsv || bFirstOfFile ? Base::PathToUtf8(file) : "",
                                     std::to_string(number),
                                     Text::ToUtf8(Recording::GetChannelLabel(s, channel)),
                                     data.IsAudio() ? "" : Text::ToUtf8(s.GetUnitString()),
                                     value(channel.GetSampleRate(), 3),
                                     m_bCsv ? std::to_string(n) : Text::FormatCount(n)};
        // An empty channel has no first or last sample to ask for; two blanks keep the following
        // cells in place.
        if (n > 0)
            row.insert(row.end(), {Clock(stream, channel.GetSample(0)->m_tdTime),
                                   Clock(stream, channel.GetSample(n - 1)->m_tdTime)});
        else
            row.insert(row.end(), {"", ""});
        const auto [low, high] = data.GetExtremes();
        // Annotations belong to the file, not to a signal, so each channel row of a file repeats
        // the same count and the column must not be summed.
        const AnnotationSource* annotations = FindAnnotations(file);
        row.insert(row.end(),
                   {value(low, precision), value(high, precision),
                    data.IsAudio() ? value(data.GetPeakFullScale(), 4) : "",
                    annotations != nullptr ? Count(*annotations) : "", Warning(stream, data), TriggerCodes(channel)});
        m_Table.AddRow(std::move(row));
    }

    const Recording& m_Recording;
    bool m_bCsv;
    Table m_Table;
};

}  // namespace

// The writer lives only for this one call, so its reference to the recording cannot outlast the
// argument.
void WriteFiles(const Recording& recording, bool bCsv, std::ostream& out) { FilesWriter(recording, bCsv).Write(out); }

void Write(const Recording& recording, bool bCsv, std::ostream& out) { Writer(recording, bCsv).Write(out); }

}  // namespace Cli::Info
