/*
 * Turns a loaded recording into one JSON text for the page and a list of the media files behind
 * it. The constructor takes the lanes from Cli::Lanes::Build, appends those derived from an
 * optional montage file, collects the media, and only then writes out the description. That order
 * matters: the description lists lanes and media in the order of the member vectors, so a lane
 * appended later would be absent from it. Trouble in the montage file does not stop the build; it
 * is gathered as notes that travel with the description.
 */
#include "Layout.h"

#include "Marks.h"

#include <strm/base/KCBasePathText.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <cmath>

namespace View {

using nlohmann::json;

namespace {

// The extension alone decides, compared in lower case, so "Take.WAV" gives audio/wav. An extension
// outside the table falls back to a generic type, where bVideo picks between video and audio.
std::string ContentTypeOf(const std::filesystem::path& file, bool bVideo)
{
    std::string extension = Base::PathToUtf8(file.extension());
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char of a UTF-8 name can hold.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char*> s_aTypes[] = {
        {".wav", "audio/wav"},       {".flac", "audio/flac"}, {".ogg", "audio/ogg"},  {".oga", "audio/ogg"},
        {".opus", "audio/ogg"},      {".mp3", "audio/mpeg"},  {".aif", "audio/aiff"}, {".aiff", "audio/aiff"},
        {".webm", "video/webm"},     {".mp4", "video/mp4"},   {".m4v", "video/mp4"},  {".ogv", "video/ogg"},
        {".mkv", "video/x-matroska"}};
    for (const auto& type : s_aTypes) {
        if (extension == type.first)
            return type.second;
    }
    return bVideo ? "video/octet-stream" : "audio/octet-stream";
}

json Ranges(const std::vector<KCStrmSelectionItem>& items)
{
    json list = json::array();
    for (const KCStrmSelectionItem& item : items)
        list.push_back({{"start", item.GetStart().GetTimeDiff()}, {"end", item.GetEnd().GetTimeDiff()}});
    return list;
}

// The annotations of every annotation file of the recording, on the common axis, in onset order
// (ties in the order of the files and within each file); `source` numbers the file.
json Annotations(const Cli::Recording& recording)
{
    // Each annotation carries the index of its file, since sorting mixes the files and the origin
    // could not be told afterwards.
    std::vector<std::pair<size_t, Cli::Annotation>> all;
    const auto& sources = recording.GetAnnotationSources();
    for (size_t k = 0; k < sources.size(); ++k) {
        for (Cli::Annotation annotation : sources[k].m_Annotations)
            all.emplace_back(k, std::move(annotation));
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.second.m_tdStart < b.second.m_tdStart; });
    // An annotation without a duration gets null here, which keeps it apart from one whose
    // duration is 0.
    json list = json::array();
    for (const auto& [source, annotation] : all)
        list.push_back(
            {{"source", source},
             {"onset", annotation.m_tdStart.GetTimeDiff()},
             {"duration",
              annotation.m_bHasDuration ? json((annotation.m_tdEnd - annotation.m_tdStart).GetTimeDiff()) : json()},
             {"text", annotation.m_strText}});
    return list;
}

// A video read from its file, frame by frame on the common axis: `times` each frame's time, `missing`
// [frame, frame durations missing just before it] where frames were dropped.
json FrameTimes(const KCStrmVideoStream& video)
{
    json times = json::array();
    // Kept sparse: only frames with a gap before them are listed. An entry [12, 3] says that three
    // frame durations are missing just before frame 12.
    json missing = json::array();
    for (long long frame = 0; frame < video.GetNrOfSamples(); ++frame) {
        times.push_back(video.GetFrameTime(frame).GetTimeDiff());
        if (const long long dropped = video.GetNrOfMissingFramesBefore(frame); dropped > 0)
            missing.push_back({frame, dropped});
    }
    return {{"times", std::move(times)}, {"missing", std::move(missing)}};
}

}  // namespace

// Having no montage file is normal and leaves no note. A file that is there but cannot be used,
// wholly or in part, adds a note for each problem, and the remaining entries still take effect.
void Layout::AddMontage(const Cli::Recording& recording, std::vector<std::string>& notes)
{
    std::filesystem::path file = FindSavedBase(recording.GetManifest());
    // Appends to the file name without a separator, so the base "/d/rec" becomes
    // "/d/rec.montage.json".
    file += ".montage.json";
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return;
    const std::string name = Base::PathToUtf8(file.filename());
    std::ifstream in(file, std::ios::binary);
    // With exceptions switched off, a syntax error gives a discarded value instead of a throw. The
    // object test after it is also what allows montage.value() below, which throws on anything but
    // an object.
    const json montage = json::parse(in, nullptr, false);
    if (montage.is_discarded() || !montage.is_object()) {
        notes.push_back(name + " is not a JSON object");
        return;
    }
    // The count is fixed before any lane is added, so the search covers the recording's own lanes
    // only and a montage lane cannot become a term of another.
    const size_t own = m_vecLanes.size();
    // Gives the first lane that matches. With the name "EEG" and the sub-name "Fp1", the terms
    // "EEG", "Fp1" and "EEG Fp1" all fit, but "EEG" stops at the first lane so named. A term that
    // is no string never enters the loop and ends in the note.
    const auto find = [&](const json& term) -> std::optional<size_t> {
        for (size_t i = 0; term.is_string() && i < own; ++i) {
            const Lane& lane = m_vecLanes[i];
            if (lane.m_eKind != Cli::Lanes::EKind::eSignal || lane.m_bAudio)
                continue;
            const std::string& text = term.get_ref<const std::string&>();
            if (text == lane.m_strName || text == lane.m_strSubName || text == lane.m_strName + " " + lane.m_strSubName)
                return i;
        }
        notes.push_back(name + ": " + term.dump() + " names no signal lane");
        return std::nullopt;
    };
    // A lane of these terms, if they can be summed sample by sample.
    const auto add = [&](std::string title, std::vector<std::pair<size_t, double>> terms) {
        // The terms must not be empty, as front() is read here and again below. Both callers pass
        // at least two.
        const KCIStrmChannel& first = Cli::Lanes::GetChannel(recording, m_vecLanes[terms.front().first]);
        for (const auto& term : terms) {
            const KCIStrmChannel& channel = Cli::Lanes::GetChannel(recording, m_vecLanes[term.first]);
            if (channel.GetSampleRate() != first.GetSampleRate() ||
                channel.GetNrOfSamples() != first.GetNrOfSamples()) {
                notes.push_back(name + ": " + title + " is left out, as its channels differ in rate or length");
                return;
            }
        }
        // This is a copy, because push_back may move the vector's elements. Whatever is not
        // overwritten below, such as unit, colour and scale, comes from the first term.
        Lane lane = m_vecLanes[terms.front().first];
        lane.m_strName = std::move(title);
        lane.m_strSubName = "montage";
        lane.m_vecTerms = std::move(terms);
        m_vecLanes.push_back(std::move(lane));
    };
    // A missing key yields an empty array, and a value that is no array skips the loop without a
    // note.
    const json& pairs = montage.value("bipolar", json::array());
    for (size_t p = 0; pairs.is_array() && p < pairs.size(); ++p) {
        const json& pair = pairs[p];
        if (!pair.is_array() || pair.size() != 2) {
            notes.push_back(name + ": bipolar[" + std::to_string(p) + "] is not a pair of names");
            continue;
        }
        // Both names are looked up before either result is tested, so a pair with two unknown
        // names gets a note for each.
        const auto a = find(pair[0]);
        const auto b = find(pair[1]);
        if (a && b)
            add(m_vecLanes[*a].m_strName + " \xE2\x88\x92 " + m_vecLanes[*b].m_strName, {{*a, 1.0}, {*b, -1.0}});
    }
    const json& average = montage.value("average", json::array());
    // Names that were not found are left out, so the mean is taken over the lanes that were. A
    // name listed twice counts twice.
    std::vector<size_t> members;
    for (size_t k = 0; average.is_array() && k < average.size(); ++k) {
        if (const auto lane = find(average[k]))
            members.push_back(*lane);
    }
    for (const size_t member : members) {
        // The lane appears twice in its own terms: once with weight 1 and once as part of the
        // mean. With four members that is 1 and -0.25, so 0.75 in effect, and the weights of all
        // terms add up to 0.
        std::vector<std::pair<size_t, double>> terms{{member, 1.0}};
        for (const size_t other : members)
            terms.emplace_back(other, -1.0 / static_cast<double>(members.size()));
        add(m_vecLanes[member].m_strName + " \xE2\x88\x92 average", std::move(terms));
    }
}

// The notes collected by AddMontage stay local and end up in the JSON only. The stream index s is
// stored with each media item, since media and streams are numbered differently.
Layout::Layout(const Cli::Recording& recording) : m_vecLanes(Cli::Lanes::Build(recording))
{
    std::vector<std::string> notes;
    AddMontage(recording, notes);
    const auto& streams = recording.GetStreams();
    for (size_t s = 0; s < streams.size(); ++s) {
        const Cli::StreamEntry& entry = *streams[s].m_pEntry;
        const bool bVideo = entry.m_eKind == Cli::EStreamKind::eVideo;
        // A video stream without a file of its own gets no media item, so later items move up and
        // their index falls behind the stream's.
        if (bVideo && !entry.m_File.m_pathFile.empty())
            m_vecMedia.push_back({true, s, entry.m_File.m_pathFile, ContentTypeOf(entry.m_File.m_pathFile, true)});
        if (entry.m_eKind == Cli::EStreamKind::eAudio)
            m_vecMedia.push_back({false, s, entry.m_File.m_pathFile, ContentTypeOf(entry.m_File.m_pathFile, false)});
    }
    json lanes = json::array();
    // Each pass appends exactly one entry, whatever the kind, which keeps the JSON index of a lane
    // equal to its index in m_vecLanes.
    for (const Lane& lane : m_vecLanes) {
        // Handled before the streams are touched, because this lane refers to an annotation source
        // through m_nSource and not to a stream.
        if (lane.m_eKind == Cli::Lanes::EKind::eAnnotations) {
            const Cli::AnnotationSource& source = recording.GetAnnotationSources()[lane.m_nSource];
            lanes.push_back({{"kind", "annotations"},
                             {"source", lane.m_nSource},
                             {"name", lane.m_strName},
                             {"subName", lane.m_strSubName},
                             {"note", source.m_strWarning},
                             {"color", lane.m_pszColor},
                             {"bins", json::array()}});
            continue;
        }
        const KCIStrmStream& stream = *streams[lane.m_nStream].m_spStream;
        const json bins = Ranges(Cli::Recording::GetTimeBins(stream));
        if (lane.m_eKind == Cli::Lanes::EKind::eSpan) {
            lanes.push_back({{"kind", "span"},
                             {"stream", lane.m_nStream},
                             {"name", lane.m_strName},
                             {"unit", lane.m_strUnit},
                             {"color", lane.m_pszColor},
                             {"start", stream.GetStart().GetTimeDiff()},
                             {"end", stream.GetEnd().GetTimeDiff()},
                             {"bins", bins}});
            continue;
        }
        const KCIStrmChannel& channel = Cli::Lanes::GetChannel(recording, lane);
        const long long count = channel.GetNrOfSamples();
        // A lane with terms is flagged as derived and sent with an empty list of bins.
        json description = {{"kind", "signal"},
                            {"stream", lane.m_nStream},
                            {"name", lane.m_strName},
                            {"subName", lane.m_strSubName},
                            {"unit", lane.m_strUnit},
                            {"color", lane.m_pszColor},
                            {"audio", lane.m_bAudio},
                            {"lift", lane.m_dLift},
                            {"scale", lane.m_dScale},
                            {"precision", channel.GetPrecision()},
                            {"rate", lane.m_dRate},
                            {"samples", count},
                            {"uneven", channel.IsTimeNonEquidistant()},
                            {"derived", !lane.m_vecTerms.empty()},
                            {"bins", lane.m_vecTerms.empty() ? bins : json::array()}};
        // The first and last samples exist only if there is at least one, so a channel without
        // samples is described without "start" and "end".
        if (count > 0) {
            description["start"] = channel.GetSample(0)->m_tdTime.GetTimeDiff();
            description["end"] = channel.GetSample(count - 1)->m_tdTime.GetTimeDiff();
        }
        lanes.push_back(std::move(description));
    }
    json media = json::array();
    // The number in the url is the index into m_vecMedia, so the first item is "media/0".
    for (size_t m = 0; m < m_vecMedia.size(); ++m) {
        const KCIStrmStream& stream = *streams[m_vecMedia[m].m_nStream].m_spStream;
        json entry = {{"kind", m_vecMedia[m].m_bVideo ? "video" : "audio"},
                      {"stream", m_vecMedia[m].m_nStream},
                      {"url", "media/" + std::to_string(m)},
                      {"offset", stream.GetSyncOffset().GetTimeDiff()},
                      {"stretch", stream.GetSyncStretch()}};
        // The cast gives null for a stream of another class, so "frames" is present only for a
        // video stream that reports media.
        if (const auto* video = dynamic_cast<const KCStrmVideoStream*>(&stream); video != nullptr && video->HasMedia())
            entry["frames"] = FrameTimes(*video);
        media.push_back(std::move(entry));
    }
    KCBaseTimeDiff from;
    KCBaseTimeDiff to;
    Cli::Lanes::GetFullRange(recording, from, to);
    const std::string& title = recording.GetManifest().GetTitle();
    const json description = {{"title", title.empty() ? std::string("Recording") : title},
                              {"reference", recording.GetReference().GetMicrosecondsSinceEpoch()},
                              {"relative", recording.IsRelative()},
                              {"from", from.GetTimeDiff()},
                              {"to", to.GetTimeDiff()},
                              {"lanes", lanes},
                              {"selections", Ranges(recording.GetSelections())},
                              {"annotations", Annotations(recording)},
                              {"media", media},
                              {"notes", notes}};
    // The replace handler puts a replacement character in place of invalid UTF-8, for instance
    // from a file name or annotation text; the default handler would throw. The -1 keeps the JSON
    // on one line.
    m_strDescription = description.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace View
