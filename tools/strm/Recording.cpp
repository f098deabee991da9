/*
 * Turns a manifest into streams and annotations placed on one common time axis. The Recording
 * constructor runs a StreamBuilder for each stream entry, opens the annotation files, picks the
 * axis zero from the starts it has gathered, and then hands the streams with their starts to the
 * stream manager. Time bins and selections are resolved last, because they may name annotations by
 * pattern and those have no axis times before the zero is known. The streams and annotation
 * sources point back to entries of the manifest copy held by the Recording. The remaining methods
 * read this finished state without changing the streams.
 */
#include "Recording.h"

#include "Error.h"
#include "Progress.h"
#include "Text.h"
#include "Unit.h"

#include <strm/base/KCBasePathText.h>
#include <strm/biofile/KCBioAnnotationFile.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace Cli {

namespace {

// A single channel gets an empty name on purpose: GetChannelLabel then falls back to the name of
// its stream. With more than two channels the number counts from 1, so index 2 of 6 gives "channel
// 3".
std::wstring AudioChannelName(size_t index, size_t count)
{
    if (count == 2)
        return index == 0 ? L"left" : L"right";
    if (count == 1)
        return L"";
    return L"channel " + std::to_wstring(index + 1);
}

// Builds the streams of one manifest entry; every mistake names the entry.
class StreamBuilder {
public:
    // Holds references only, and every built stream keeps the address of the entry, so the entry
    // must outlive the streams and not just the builder.
    StreamBuilder(const Manifest& manifest, const StreamEntry& entry, Progress& progress)
        : m_Manifest(manifest), m_Entry(entry), m_Progress(progress)
    {
    }

    // Works once per builder: the collected streams are moved out at the end. The result may hold
    // several streams, since a whole file gives one per kept signal.
    std::vector<Stream> Build()
    {
        switch (m_Entry.m_eKind) {
        case EStreamKind::ePhys:
            if (m_Entry.m_WholeFile)
                BuildPhysSignals();
            else
                BuildPhysFiles();
            break;
        case EStreamKind::eAudio: BuildAudio(); break;
        case EStreamKind::eAudioDisplay: {
            auto display = std::make_shared<KCStrmAudioStreamDisplay>();
            display->SetDuration(KCBaseTimeDiff::FromSeconds(m_Entry.m_dDuration));
            Add(display, m_Entry.m_strName);
            break;
        }
        case EStreamKind::eVideo: {
            auto video = std::make_shared<KCStrmVideoStream>(Base::g_uNone, m_Entry.m_strName);
            // A frame duration in the entry describes the video completely, so no media file is
            // opened; only without one are the frames taken from the media itself.
            if (m_Entry.m_llFrameDuration100ns != 0)
                video->Init(m_Entry.m_llFrameDuration100ns, m_Entry.m_llFrames,
                            KCBaseTimeDiff::FromSeconds(m_Entry.m_dLength));
            else if (!video->OpenMedia(m_Entry.m_File.m_pathFile))
                Fail(m_Entry.m_File.m_strWhere, video->GetMediaError());
            Add(video, m_Entry.m_strName).m_strNote = video->GetMediaWarning();
            break;
        }
        }
        return std::move(m_vecStreams);
    }

private:
    // Turns the place inside the manifest into a location the user can find. Being noreturn, it
    // may end a function that has a return value, as in ValueFactor.
    [[noreturn]] void Fail(const std::string& where, const std::string& reason) const
    {
        throw Error(m_Manifest.Locate(where), reason);
    }

    // Call this after the channels have been attached: the factor list gets its size from the
    // channel count at this moment. The returned reference points into m_vecStreams and holds only
    // until the next Add, which may move the elements.
    Stream& Add(std::shared_ptr<KCIStrmStream> stream, const std::wstring& name)
    {
        stream->SetName(name);
        stream->SetSyncStretch(m_Entry.m_dStretch);
        Stream built;
        built.m_pEntry = &m_Entry;
        built.m_spStream = std::move(stream);
        // A start in the entry wins over the one in the file; TakeStart leaves it alone. Without
        // either, the start stays invalid until the Recording constructor fills in the reference
        // time.
        if (m_Entry.m_tStart)
            built.m_tStart = *m_Entry.m_tStart;
        built.m_vecValueFactors.assign(built.m_spStream->GetNrOfChannels(), 1.0);
        m_vecStreams.push_back(std::move(built));
        return m_vecStreams.back();
    }

    std::shared_ptr<KCStrmPhysChannel> OpenChannel(const std::shared_ptr<KCStrmPhysStream>& stream,
                                                   const std::filesystem::path& path) const
    {
        return std::make_shared<KCStrmPhysChannel>(stream, path, m_Entry.m_nPrecision);
    }

    // The factor from the file's unit to the stream's: the entry's `unit` may name a unit only for a
    // file without one, or one an SI prefix apart, whose values are then converted.
    double ValueFactor(const KCBioBiofile& file) const
    {
        // Three outcomes: 1 when the entry or the file names no unit, the conversion factor when
        // the units differ by an SI prefix, an error otherwise. With a file in mV and an entry in
        // uV the factor is 1000, so 0.5 becomes 500.
        const std::wstring fileUnit = file.GetField(KCBioBiofile::ePredefinedFieldUnit);
        if (!m_Entry.m_strUnit || fileUnit.empty())
            return 1.0;
        if (const std::optional<double> factor = Unit::GetFactor(fileUnit, *m_Entry.m_strUnit))
            return *factor;
        Fail(m_Entry.m_strWhere + ".unit", "\"" + Text::ToUtf8(*m_Entry.m_strUnit) + "\" is neither the unit of " +
                                               Base::PathToUtf8(file.GetBinFilename()) + " (\"" +
                                               Text::ToUtf8(fileUnit) + "\") nor the same unit with another SI prefix");
    }

    // The start of a stream from its first channel's file, or a note that the file has none.
    void TakeStart(Stream& stream, const KCStrmPhysChannel& first) const
    {
        // Leaves the stream undated when the file has no start. The note is written only in that
        // case, so an entry with its own start never carries it.
        const KCBaseTime fileStart = first.GetStartDateTime();
        if (m_Entry.m_tStart)
            return;
        if (fileStart.IsValid()) {
            stream.m_tStart = fileStart;
            return;
        }
        stream.m_strNote = Base::PathToUtf8(first.GetBioFile()->GetBinFilename().filename()) +
                           " has no start date-time (a CSV file gives it in a \"# start:\" line)";
    }

    // A physiological stream, one channel per file. Type and unit default to the first file's label and unit.
    void BuildPhysFiles()
    {
        // The stream has to exist before its channels, which are constructed with it, so type and
        // unit may begin empty and are filled in once the first file is open.
        auto stream = std::make_shared<KCStrmPhysStream>(m_Entry.m_strType.value_or(std::wstring()),
                                                         m_Entry.m_strUnit.value_or(std::wstring()));
        std::vector<std::shared_ptr<KCStrmPhysChannel>> channels;
        for (const SourceFile& file : m_Entry.m_vecFiles) {
            auto channel = OpenChannel(stream, file.m_pathFile);
            // Checked file by file, so that the error points to the place of the bad file and not
            // just to the entry.
            if (!channel->IsValid())
                Fail(file.m_strWhere, channel->GetBioFile()->GetErrorText());
            stream->AddChannel(channel);
            channels.push_back(std::move(channel));
        }
        // Relies on at least one file in the entry: front() of an empty list is undefined.
        const KCBioBiofile& first = *channels.front()->GetBioFile();
        if (!m_Entry.m_strType)
            stream->SetPhysType(first.GetField(KCBioBiofile::ePredefinedFieldLabel));
        if (!m_Entry.m_strUnit)
            stream->SetPhysUnit(first.GetField(KCBioBiofile::ePredefinedFieldUnit));
        // Only now does the stream have all its channels, which gives one factor for each index
        // used in the loop below.
        Stream& built = Add(stream, m_Entry.m_strName);
        for (size_t c = 0; c < channels.size(); ++c)
            built.m_vecValueFactors[c] = ValueFactor(*channels[c]->GetBioFile());
        TakeStart(built, *channels.front());
        if (m_Manifest.IsFromFiles()) {
            // A file given with a selector is one signal: named by its label, numbered as in its file.
            const KCBioBiofile& bio = *channels.front()->GetBioFile();
            stream->SetName(bio.GetField(KCBioBiofile::ePredefinedFieldLabel));
            built.m_llSignalNumber = FindSignalNumber(bio);
        }
    }

    // The number of a file's first data signal with the same label (the one a label selector picks).
    long long FindSignalNumber(const KCBioBiofile& signal) const
    {
        // Text after the last '#' that is all digits is taken as the number itself: "a.edf#3"
        // gives 3 without opening anything. A label such as in "a.edf#ECG" has to be searched for.
        // The limit of 11 digits keeps std::stoll from throwing on a value out of range.
        const std::wstring label = signal.GetField(KCBioBiofile::ePredefinedFieldLabel);
        const std::string selector = Base::PathToUtf8(m_Entry.m_vecFiles.front().m_pathFile);
        const std::string number = selector.substr(selector.rfind('#') + 1);
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos && number.size() < 12)
            return std::stoll(number);
        // Opens the file once per signal until the label matches. The first number that cannot be
        // opened ends the search with 0, the value that stands for no number.
        for (long long n = 1;; ++n) {
            std::filesystem::path path = signal.GetBinFilename();
            path += "#" + std::to_string(n);
            const KCBioBiofile other(path, Bio::eFileModeRead);
            if (!other.IsValid())
                return 0;
            if (other.GetField(KCBioBiofile::ePredefinedFieldLabel) == label)
                return n;
        }
    }

    // One physiological stream per data signal of a file, named by its label, kept when the label
    // matches one of the entry's patterns (every signal without patterns).
    void BuildPhysSignals()
    {
        // Walks the signals of the file by number, and only afterwards checks that every pattern
        // was of use. Labels are collected for signals that are not kept as well, because the
        // error message lists them all.
        const SourceFile& file = *m_Entry.m_WholeFile;
        std::vector<bool> matched(m_Entry.m_vecSignalPatterns.size(), false);
        std::vector<std::string> labels;
        for (long long number = 1;; ++number) {
            std::filesystem::path path = file.m_pathFile;
            path += "#" + std::to_string(number);
            // A fresh stream for each signal, since the channel needs one to be opened. If the
            // label is not wanted, both are dropped at the end of the round.
            auto stream = std::make_shared<KCStrmPhysStream>(std::wstring(), std::wstring());
            auto channel = OpenChannel(stream, path);
            if (!channel->IsValid()) {
                // The file itself, as the user named it, when not even its first signal can be read.
                if (number == 1)
                    Fail(file.m_strWhere, KCBioBiofile(file.m_pathFile, Bio::eFileModeRead).GetErrorText());
                break;  // past the last data signal
            }
            const KCBioBiofile& bio = *channel->GetBioFile();
            std::wstring label = bio.GetField(KCBioBiofile::ePredefinedFieldLabel);
            // An unlabelled signal gets a label from its number, e.g. "signal 3", and can be
            // picked by a pattern under that label.
            if (label.empty())
                label = L"signal " + std::to_wstring(number);
            labels.push_back(Text::ToUtf8(label));
            bool bKept = m_Entry.m_vecSignalPatterns.empty();
            // No early exit after a hit: when two patterns match the same signal both must be
            // marked, or the check after the loop would report the second as matching nothing.
            for (size_t p = 0; p < matched.size(); ++p) {
                if (Text::MatchesPattern(labels.back(), m_Entry.m_vecSignalPatterns[p]))
                    bKept = matched[p] = true;
            }
            if (!bKept)
                continue;
            stream->SetPhysType(m_Entry.m_strType.value_or(label));
            stream->SetPhysUnit(m_Entry.m_strUnit.value_or(bio.GetField(KCBioBiofile::ePredefinedFieldUnit)));
            stream->AddChannel(channel);
            // With the entry name "Night" and the label "ECG" the stream is called "Night ECG";
            // without an entry name it is just "ECG".
            Stream& built = Add(stream, m_Entry.m_strName.empty() ? label : m_Entry.m_strName + L" " + label);
            // The stream has exactly one channel, so its factor is at index 0.
            built.m_vecValueFactors[0] = ValueFactor(bio);
            built.m_llSignalNumber = number;
            TakeStart(built, *channel);
        }
        // Reports the first pattern without a match by its index in the manifest, counted from 0:
        // the second pattern is ".signals[1]".
        for (size_t p = 0; p < matched.size(); ++p) {
            if (matched[p])
                continue;
            std::string known;
            for (const std::string& label : labels)
                known += (known.empty() ? "" : ", ") + label;
            Fail(m_Entry.m_strWhere + ".signals[" + std::to_string(p) + "]",
                 "\"" + m_Entry.m_vecSignalPatterns[p] + "\" matches no signal of " +
                     Base::PathToUtf8(file.m_pathFile) + " (its signals: " + known + ")");
        }
    }

    // An audio plot stream with one audio channel per channel of the file.
    void BuildAudio()
    {
        // Declared outside the try block because the channels are added after it.
        std::shared_ptr<KCStrmAudioStreamPlot> stream;
        // The first open of a long file decodes it to build its peak file: show how far it has come.
        const std::string task = "reading " + Base::PathToUtf8(m_Entry.m_File.m_pathFile.filename());
        // Declared after `task`, which the callback captures by reference, so the scope is
        // destroyed first and the callback does not outlive the text it reports.
        const KCSndAudioStreamProxy::ProgressScope scope([&](double fraction) { m_Progress.Report(task, fraction); });
        try {
            stream =
                std::make_shared<KCStrmAudioStreamPlot>(Base::PathToWide(m_Entry.m_File.m_pathFile), m_Entry.m_strName);
        } catch (const std::exception& e) {
            // The progress display is closed before the error is thrown, just as on the path
            // without an error, so that the message does not land in an unfinished progress
            // report.
            m_Progress.Finish();
            Fail(m_Entry.m_File.m_strWhere, e.what());
        }
        m_Progress.Finish();
        const size_t count = stream->GetNrOfAudioChannels();
        // The channels are constructed with the stream they belong to and must be in place before
        // Add counts them.
        for (size_t k = 0; k < count; ++k)
            stream->AddChannel(
                std::make_shared<KCStrmAudioChannel>(stream, AudioChannelName(k, count), static_cast<std::int32_t>(k)));
        Add(stream, m_Entry.m_strName);
    }

    const Manifest& m_Manifest;
    const StreamEntry& m_Entry;
    Progress& m_Progress;
    std::vector<Stream> m_vecStreams;
};

// A file's annotations on the common axis: its onsets count from the entry's start, else the file's,
// else the reference time.
AnnotationSource ToAxis(const AnnotationEntry& entry, std::shared_ptr<const KCBioAnnotationFile> file,
                        const KCBaseTime& reference)
{
    // The shift moves onsets from the file's own zero to the axis. A file starting 5 s after the
    // reference has a shift of 5 s, so its onset at 2 s lies at 7 s.
    AnnotationSource source;
    source.m_pEntry = &entry;
    source.m_strName = Base::PathToUtf8(entry.m_File.m_pathFile.filename());
    source.m_strWarning = file->GetWarningText();
    KCBaseTime start = entry.m_tStart.value_or(file->GetStartDateTime());
    if (!start.IsValid()) {
        // Using the reference as start makes the shift zero. The warning is appended, so that an
        // earlier message from the reader is kept.
        start = reference;
        source.m_strWarning +=
            std::string(source.m_strWarning.empty() ? "" : "; ") + "no start date-time: onsets count from time 0";
    }
    // Moves the file pointer away, so everything read from the file must come before this line.
    source.m_Annotations = AnnotationList(std::move(file), start - reference);
    return source;
}

}  // namespace

// Copies the manifest first and takes the entries from that copy, because streams and annotation
// sources keep pointers to them after the constructor returns. With `bListing` a mix of dated and
// undated files is accepted.
Recording::Recording(const Manifest& manifest, Progress& progress, bool bListing) : m_Manifest(manifest)
{
    // Zero of the common axis: the manifest's reference, else the earliest first sample of a stream
    // with a start date-time, else the earliest start of an annotation file.
    std::optional<KCBaseTime> earliestStream;
    std::optional<KCBaseTime> earliestAnnotations;
    // Invalid starts are passed over. A negative difference means earlier, and equal starts keep
    // the first one found.
    const auto consider = [](std::optional<KCBaseTime>& earliest, const KCBaseTime& start) {
        if (start.IsValid() && (!earliest || start - *earliest < KCBaseTimeDiff()))
            earliest = start;
    };
    // The first file of each kind, kept as an example for the error message; a non-empty string
    // also tells that such a file exists.
    std::string dated;
    std::string undated;
    for (const StreamEntry& entry : m_Manifest.GetStreams()) {
        for (Stream& stream : StreamBuilder(m_Manifest, entry, progress).Build()) {
            consider(earliestStream, stream.m_tStart);
            std::string& example = stream.m_tStart.IsValid() ? dated : undated;
            if (example.empty())
                example = Base::PathToUtf8(GetFile(entry).filename());
            m_vecStreams.push_back(std::move(stream));
        }
    }
    // The files are opened before the zero is chosen, since their starts may decide it, but
    // wrapped by ToAxis only afterwards, since the shift needs it. Both loops use the same index
    // as the manifest's annotation sources.
    std::vector<std::shared_ptr<const KCBioAnnotationFile>> annotationFiles;
    for (const AnnotationEntry& entry : m_Manifest.GetAnnotationSources()) {
        annotationFiles.push_back(std::make_shared<const KCBioAnnotationFile>(entry.m_File.m_pathFile));
        if (!annotationFiles.back()->IsValid())
            throw Error(m_Manifest.Locate(entry.m_File.m_strWhere), annotationFiles.back()->GetErrorText());
        consider(earliestAnnotations, entry.m_tStart.value_or(annotationFiles.back()->GetStartDateTime()));
    }

    // Applies only to files given without a manifest. In a manifest an undated stream among dated
    // ones is accepted and begins at the reference. Annotation files do not count as dated or
    // undated here.
    if (!bListing && m_Manifest.IsFromFiles() && !dated.empty() && !undated.empty())
        throw Error("", "no common time zero: " + dated + " has a start date-time and " + undated +
                            " has none; name the files in a manifest with a \"reference\" or a \"start\" for " +
                            undated);
    // Streams outrank annotations even when an annotation file starts earlier. If the first stream
    // starts at 22:00 and an annotation file at 21:50, the file's onset 0 lies at -600 s.
    const std::optional<KCBaseTime> earliest = earliestStream ? earliestStream : earliestAnnotations;
    // Nothing dated: a relative axis whose zero is the start of the files.
    m_bRelative = !m_Manifest.GetReference() && !earliest;
    m_tReference = m_Manifest.GetReference() ? *m_Manifest.GetReference()
                   : earliest                ? *earliest
                                             : KCBaseTime(KCBaseTime::eInitEpoch);
    m_Manager.SetRefTime(m_tReference);
    for (Stream& stream : m_vecStreams) {
        // Must be noted before the reference is filled in: afterwards every start is valid and the
        // difference is lost.
        stream.m_bOwnStart = stream.m_tStart.IsValid();
        if (!stream.m_tStart.IsValid())
            stream.m_tStart = m_tReference;  // no start of its own: the stream begins at zero
        m_Manager.Add(stream.m_spStream, stream.m_tStart);
    }
    for (size_t i = 0; i < annotationFiles.size(); ++i)
        m_vecAnnotationSources.push_back(
            ToAxis(m_Manifest.GetAnnotationSources()[i], std::move(annotationFiles[i]), m_tReference));

    // The streams of one entry lie together and share its time bins: their intervals are found once.
    const StreamEntry* binsEntry = nullptr;
    // Needs the annotation sources filled above, because GetIntervals looks patterns up in them.
    // Recomputed only when the entry changes, which works because streams were appended entry by
    // entry.
    std::vector<std::pair<KCBaseTimeDiff, KCBaseTimeDiff>> bins;
    for (const Stream& stream : m_vecStreams) {
        if (stream.m_pEntry != binsEntry) {
            binsEntry = stream.m_pEntry;
            bins = GetIntervals(binsEntry->m_vecTimeBins);
        }
        for (const auto& [start, end] : bins)
            stream.m_spStream->AddTimeBin(start, end);
    }
    for (const auto& [start, end] : GetIntervals(m_Manifest.GetSelections()))
        m_Selection.Add(start, end);
}

const std::filesystem::path& Recording::GetFile(const StreamEntry& entry)
{
    // An entry that names no file at all gets the empty path of m_File. The reference lives as
    // long as the entry.
    return entry.m_WholeFile           ? entry.m_WholeFile->m_pathFile
           : !entry.m_vecFiles.empty() ? entry.m_vecFiles.front().m_pathFile
                                       : entry.m_File.m_pathFile;
}

std::vector<std::pair<KCBaseTimeDiff, KCBaseTimeDiff>>
Recording::GetIntervals(const std::vector<TimeRange>& ranges) const
{
    // One range can give none, one or many intervals: a pattern that matches three annotations
    // gives three. An annotation without a duration becomes an interval of length zero.
    std::vector<std::pair<KCBaseTimeDiff, KCBaseTimeDiff>> intervals;
    for (const TimeRange& range : ranges) {
        if (range.m_strAnnotations.empty()) {
            intervals.emplace_back(KCBaseTimeDiff::FromSeconds(range.m_dStart),
                                   KCBaseTimeDiff::FromSeconds(range.m_dEnd));
            continue;
        }
        for (const Annotation& annotation : FindAnnotations(range.m_strAnnotations))
            intervals.emplace_back(annotation.m_tdStart, annotation.m_tdEnd);
    }
    return intervals;
}

Annotation AnnotationList::operator[](size_t index) const
{
    // The index must be below size(); a default-made list has no file, so neither this nor front()
    // may be called on it. With a shift of 5 s, an onset of 12 s and a duration of 3 s, the result
    // runs from 17 s to 20 s.
    const KCBioAnnotation annotation = m_spFile->GetAnnotation(index);
    Annotation onAxis;
    onAxis.m_tdStart = annotation.m_tdOnset + m_tdShift;
    onAxis.m_bHasDuration = annotation.m_bHasDuration;
    onAxis.m_tdEnd = onAxis.m_tdStart + (annotation.m_bHasDuration ? annotation.m_tdDuration : KCBaseTimeDiff());
    onAxis.m_strText = annotation.m_strText;
    return onAxis;
}

std::vector<Annotation> Recording::FindAnnotations(const std::string& pattern) const
{
    std::vector<Annotation> found;
    for (const AnnotationSource& source : m_vecAnnotationSources) {
        // Taken by value: the iterator makes each annotation on reading, so it can be moved into
        // the result.
        for (Annotation annotation : source.m_Annotations) {
            if (pattern.empty() || Text::MatchesPattern(annotation.m_strText, pattern))
                found.push_back(std::move(annotation));
        }
    }
    // Each source is ordered by itself but the joined list is not. The stable sort keeps equal
    // onsets in the order of the sources, and of the file within one source.
    std::stable_sort(found.begin(), found.end(),
                     [](const Annotation& a, const Annotation& b) { return a.m_tdStart < b.m_tdStart; });
    return found;
}

std::vector<KCStrmSelectionItem> Recording::GetSelections() const
{
    std::vector<KCStrmSelectionItem> items;
    if (m_vecStreams.empty())
        return items;
    // The lowest possible time as a start makes the walk begin at the first interval, also when
    // intervals lie before zero. The position is kept by the selection object, not by this loop.
    for (bool bOn = m_Selection.GotoFirstExceeding(KCBaseTimeDiff(std::numeric_limits<long long>::min())); bOn;
         bOn = m_Selection.Next())
        items.emplace_back(m_Selection.ItemStart(), m_Selection.ItemEnd());
    return items;
}

std::vector<KCStrmSelectionItem> Recording::GetTimeBins(const KCIStrmStream& stream)
{
    // Copies the bins out, so the caller can index them without going through the stream's
    // first/next walk.
    std::vector<KCStrmSelectionItem> bins;
    const KCStrmSelection* selection = stream.GetSelection();
    KCStrmSelectionItem* bin = nullptr;
    for (bool bOn = selection->GetFirstTimeBin(&bin); bOn; bOn = selection->GetNextTimeBin(&bin))
        bins.push_back(*bin);
    return bins;
}

std::wstring Recording::GetChannelLabel(const KCIStrmStream& stream, const KCIStrmChannel& channel)
{
    // The unnamed case occurs for mono audio, whose single channel is built without a name.
    const std::wstring name = channel.GetName();
    return name.empty() ? stream.GetName() : name;
}

}  // namespace Cli
