/*
 * Builds library streams from the manifest's entries, places them on one time axis and reads
 * selections and time bins back as plain lists. The constructor works in two passes: the first
 * builds every stream and finds the earliest start, the second adds the streams to the manager.
 * They cannot be merged, because the zero of the axis may depend on the last entry's start. A
 * source that fails to open ends construction with an exception, so no half-built recording is
 * left.
 */
#include "KCCliRecording.h"

#include "KCCliError.h"
#include "KCCliProgress.h"
#include "KCCliText.h"

#include <limits>

namespace {

// Two channels become left and right, and more are counted from 1, so index 2 of 6 is "channel 3".
// A single channel gets an empty name, which GetChannelLabel later replaces with the stream's
// name.
std::wstring AudioChannelName(size_t index, size_t count)
{
    if (count == 2)
        return index == 0 ? L"left" : L"right";
    if (count == 1)
        return L"";
    return L"channel " + std::to_wstring(index + 1);
}

void AddTimeBins(KCIStrmStream& stream, const KCCliStreamEntry& entry)
{
    for (const KCCliTimeRange& bin : entry.m_vecTimeBins)
        stream.AddTimeBin(KCBaseTimeDiff::FromSeconds(bin.m_dStart), KCBaseTimeDiff::FromSeconds(bin.m_dEnd));
}

// A physiological stream, one channel per file. Type and unit default to the first file's label and unit.
std::shared_ptr<KCIStrmStream> BuildPhys(const KCCliStreamEntry& entry, const std::string& label,
                                         std::optional<KCBaseTime>& start)
{
    // Type and unit may start out empty, because their defaults come from the first file, which is
    // not open yet.
    auto stream = std::make_shared<KCStrmPhysStream>(entry.m_strType.value_or(std::wstring()),
                                                     entry.m_strUnit.value_or(std::wstring()));
    std::shared_ptr<KCStrmPhysChannel> first;
    for (const KCCliSourceFile& file : entry.m_vecFiles) {
        auto channel = std::make_shared<KCStrmPhysChannel>(stream, file.m_pathFile, entry.m_nPrecision);
        // Checked before the channel joins the stream; the message joins the label and the entry's
        // JSON path, such as streams[2].files[0], with the file's own error text.
        if (!channel->IsValid())
            throw KCCliError(label + ": " + file.m_strWhere, channel->GetBioFile()->GetErrorText());
        stream->AddChannel(channel);
        if (!first)
            first = channel;
    }
    // Needs at least one file in the entry, since first is set only inside the loop.
    const auto& bioFile = *first->GetBioFile();
    if (!entry.m_strType)
        stream->SetPhysType(bioFile.GetField(KCBioBiofile::ePredefinedFieldLabel));
    if (!entry.m_strUnit)
        stream->SetPhysUnit(bioFile.GetField(KCBioBiofile::ePredefinedFieldUnit));
    // Only the first file's start counts. When it is not valid, start stays empty and the
    // constructor chooses a fallback.
    const KCBaseTime fileStart = first->GetStartDateTime();
    if (fileStart.IsValid())
        start = fileStart;
    return stream;
}

// An audio plot stream with one audio channel per channel of the file.
std::shared_ptr<KCIStrmStream> BuildAudio(const KCCliStreamEntry& entry, const std::string& label,
                                          KCCliProgress& progress)
{
    std::shared_ptr<KCStrmAudioStreamPlot> stream;
    // The first open of a long file decodes it to build its peak file: show how far it has come.
    const std::string task = "reading " + entry.m_File.m_pathFile.filename().u8string();
    // The callback holds task and progress by reference. As task is declared before scope, it is
    // destroyed after it and stays valid for every report.
    const KCSndAudioStreamProxy::ProgressScope scope([&](double fraction) { progress.Report(task, fraction); });
    try {
        stream = std::make_shared<KCStrmAudioStreamPlot>(entry.m_File.m_pathFile.wstring(), entry.m_strName);
    } catch (const std::exception& e) {
        // The progress line is ended before throwing, so that an error message does not land on
        // it.
        progress.Finish();
        throw KCCliError(label + ": " + entry.m_File.m_strWhere, e.what());
    }
    progress.Finish();
    const size_t count = stream->GetNrOfAudioChannels();
    for (size_t k = 0; k < count; ++k)
        stream->AddChannel(
            std::make_shared<KCStrmAudioChannel>(stream, AudioChannelName(k, count), static_cast<std::int32_t>(k)));
    return stream;
}

}  // namespace

// Entries are read from the member copy, not from the parameter, because each KCCliStream keeps a
// pointer to its entry. The pointers stay valid as long as the recording, which cannot be copied.
KCCliRecording::KCCliRecording(const KCCliManifest& manifest, KCCliProgress& progress) : m_Manifest(manifest)
{
    std::optional<KCBaseTime> earliest;
    for (const KCCliStreamEntry& entry : m_Manifest.GetStreams()) {
        std::optional<KCBaseTime> start;
        std::shared_ptr<KCIStrmStream> stream;
        // Only the phys case can supply a start from its source; for the other kinds it stays
        // empty unless the manifest gives one.
        switch (entry.m_eKind) {
        case ECliStreamKind::ePhys: stream = BuildPhys(entry, m_Manifest.GetLabel(), start); break;
        case ECliStreamKind::eAudio: stream = BuildAudio(entry, m_Manifest.GetLabel(), progress); break;
        case ECliStreamKind::eAudioDisplay: {
            auto display = std::make_shared<KCStrmAudioStreamDisplay>();
            display->SetDuration(KCBaseTimeDiff::FromSeconds(entry.m_dDuration));
            stream = display;
            break;
        }
        case ECliStreamKind::eVideo: {
            auto video = std::make_shared<KCStrmVideoStream>(Base::g_uNone, entry.m_strName);
            video->Init(entry.m_llFrameDuration100ns, entry.m_llFrames, KCBaseTimeDiff::FromSeconds(entry.m_dLength));
            stream = video;
            break;
        }
        }
        stream->SetName(entry.m_strName);
        stream->SetSyncStretch(entry.m_dStretch);
        AddTimeBins(*stream, entry);
        // A start given in the manifest overrides the one found in the file.
        if (entry.m_tStart)
            start = entry.m_tStart;
        // A negative difference means an earlier start: 10:00:02 after 10:00:05 gives -3 s and
        // replaces it. Streams without a known start do not take part.
        if (start && (!earliest || *start - *earliest < KCBaseTimeDiff()))
            earliest = start;
        // A missing start is stored as a default KCBaseTime, which the second pass recognises
        // through IsValid.
        m_vecStreams.push_back({&entry, stream, start.value_or(KCBaseTime())});
    }

    // Zero of the common axis: the manifest's reference, else the earliest known start.
    m_tReference = m_Manifest.GetReference().value_or(earliest.value_or(KCBaseTime(KCBaseTime::eInitEpoch)));
    // The reference is set before any stream is added. A reference from the manifest wins even if
    // it is later than some starts, so streams can begin at negative times.
    m_Manager.SetRefTime(m_tReference);
    for (KCCliStream& stream : m_vecStreams) {
        if (!stream.m_tStart.IsValid())
            stream.m_tStart = m_tReference;  // no start of its own: the stream begins at zero
        m_Manager.Add(stream.m_spStream, stream.m_tStart);
    }
    for (const KCCliTimeRange& selection : m_Manifest.GetSelections())
        m_Manager.AddSelection(KCBaseTimeDiff::FromSeconds(selection.m_dStart),
                               KCBaseTimeDiff::FromSeconds(selection.m_dEnd));
}

std::vector<KCStrmSelectionItem> KCCliRecording::GetSelections() const
{
    std::vector<KCStrmSelectionItem> items;
    // Selections are read through the first stream, so without streams the list is empty; front()
    // on an empty vector would be undefined.
    if (m_vecStreams.empty())
        return items;
    const KCStrmSelection* selection = m_vecStreams.front().m_spStream->GetSelection();
    // Starting from the lowest 64-bit value puts the search ahead of intervals at negative times
    // too. The selection object itself holds the current position, so two such walks must not be
    // interleaved.
    for (bool bOn = selection->GotoFirstExceeding(KCBaseTimeDiff(std::numeric_limits<long long>::min())); bOn;
         bOn = selection->Next())
        items.emplace_back(selection->ItemStart(), selection->ItemEnd());
    return items;
}

std::vector<KCStrmSelectionItem> KCCliRecording::GetTimeBins(const KCIStrmStream& stream)
{
    std::vector<KCStrmSelectionItem> bins;
    const KCStrmSelection* selection = stream.GetSelection();
    KCStrmSelectionItem* bin = nullptr;
    // Each step moves bin to the next time bin, and the list receives copies, not the library's
    // pointers.
    for (bool bOn = selection->GetFirstTimeBin(&bin); bOn; bOn = selection->GetNextTimeBin(&bin))
        bins.push_back(*bin);
    return bins;
}

std::wstring KCCliRecording::GetChannelLabel(const KCIStrmStream& stream, const KCIStrmChannel& channel)
{
    const std::wstring name = channel.GetName();
    return name.empty() ? stream.GetName() : name;
}
