/*
 * Turns an event query typed by the user into a sorted list of event times on one stream's own
 * clock. EventQuery::Parse splits the text into a kind, a target and options, and reports any
 * mistake through QueryReader, which adds the accepted forms to the message. FindEvents then
 * checks that the stream suits the kind and reads its signals, audio, annotations or video frames.
 * The stream's offset and stretch are returned beside the times, not applied to them, so the
 * caller must convert before comparing two streams.
 */
#include "SyncEvents.h"

#include "Error.h"
#include "Text.h"

#include <strm/base/KCBasePathText.h>
#include <strm/snd/Onsets.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace Cli::Sync {
namespace {

constexpr double kSampleTolerance = 0.025;  // seconds: far above a sample's jitter, below a pulse gap
constexpr double kFrameTolerance = 0.1;     // seconds: a few frames at the usual video rates

// Keeps empty parts, so "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, which lets Parse call front() on it unchecked.
std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return parts;
        from = comma + 1;
    }
}

// Holds the query text and its origin by reference, so that each error can quote both; the two
// strings must outlive the reader. Its checks return a usable value or do not return at all, which
// is why Parse never tests a result.
class QueryReader {
public:
    QueryReader(const std::string& text, const std::string& where) : m_strText(text), m_strWhere(where) {}

    [[noreturn]] void Fail(const std::string& reason) const
    {
        throw Error(m_strWhere, "\"" + m_strText + "\": " + reason +
                                    " (use channel=LABEL[,level=X][,edge=rising|falling][,gap=S], "
                                    "trigger[=LABEL][,mask=0xFFFF], onsets[=CHANNEL][,level=DBFS][,gap=S], "
                                    "annotations=PATTERN or roi=X,Y,W,H[,level=L])");
    }

    double Number(const std::string& name, const std::string& value) const
    {
        double number = 0.0;
        if (!Text::ParseDouble(value, number))
            Fail(name + " must be a number, not \"" + value + "\"");
        return number;
    }

    double Seconds(const std::string& name, const std::string& value) const
    {
        const double seconds = Number(name, value);
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(seconds >= 0.0 && seconds <= 1e6))
            Fail(name + " must be a number of seconds from 0 to 1000000");
        return seconds;
    }

    long long Whole(const std::string& name, const std::string& value, long long minimum, long long maximum,
                    int base = 10) const
    {
        char* end = nullptr;
        errno = 0;
        // An empty value skips strtoll and leaves end null, so the test below must look at
        // value.empty() before it reads *end. That test also refuses trailing characters, as in
        // "12x", and numbers too large for long long, for which strtoll sets errno.
        const long long number = value.empty() ? 0 : std::strtoll(value.c_str(), &end, base);
        if (value.empty() || *end != '\0' || errno != 0 || number < minimum || number > maximum)
            Fail(name + " must be a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum) +
                 ", not \"" + value + "\"");
        return number;
    }

    // The options after the target: each NAME=VALUE among those allowed, at most once.
    template <typename Take>
    void Options(const std::vector<std::string>& parts, std::size_t first, const std::vector<std::string>& allowed,
                 Take take) const
    {
        std::vector<std::string> seen;
        for (std::size_t i = first; i < parts.size(); ++i) {
            // Only the first equals sign divides name from value; later ones stay in the value. A
            // part without one, such as "level", yields the whole part as its name and is refused
            // below even if that name is allowed.
            const std::size_t equals = parts[i].find('=');
            const std::string name = parts[i].substr(0, equals);
            if (std::find(allowed.begin(), allowed.end(), name) == allowed.end() || equals == std::string::npos)
                Fail("unknown option \"" + parts[i] + "\"");
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                Fail(name + " is given twice");
            seen.push_back(name);
            take(name, parts[i].substr(equals + 1));
        }
    }

private:
    const std::string& m_strText;
    const std::string& m_strWhere;
};

// Signals of the stream, then those of other signal streams on the same files: one clock.
std::vector<std::shared_ptr<KCBioBiofile>> SignalsOf(const Recording& recording, const Stream& stream)
{
    std::vector<std::shared_ptr<KCBioBiofile>> signals;
    std::vector<std::filesystem::path> files;
    const auto collect = [&](const Stream& from, bool bOwn) {
        for (std::size_t c = 0; c < from.m_spStream->GetNrOfChannels(); ++c) {
            // Channels that are not physical, or have no signal file behind them, are passed over,
            // so a stream can end up contributing nothing.
            const auto channel = std::dynamic_pointer_cast<KCStrmPhysChannel>(from.m_spStream->GetChannel(c));
            if (channel == nullptr || channel->GetBioFile() == nullptr)
                continue;
            const std::filesystem::path file = channel->GetBioFile()->GetBinFilename();
            // The stream's own channels record their files; a channel of another stream is taken
            // only if its file is among them. A status channel shown in a separate stream is thus
            // still found when both read the same file.
            if (bOwn)
                files.push_back(file);
            else if (std::find(files.begin(), files.end(), file) == files.end())
                continue;
            signals.push_back(channel->GetBioFile());
        }
    };
    // Must run before the loop below, which depends on the file list filled here. It also puts the
    // stream's own signals first, ahead of any that other streams contribute. If the stream has
    // none itself, the file list stays empty and so does the result.
    collect(stream, true);
    for (const Stream& other : recording.GetStreams())
        if (&other != &stream)
            collect(other, false);
    return signals;
}

std::string LabelOf(const KCBioBiofile& signal)
{
    return Text::ToUtf8(signal.GetField(KCBioBiofile::ePredefinedFieldLabel));
}

// Returns the first signal that matches, and as SignalsOf lists the stream's own signals first,
// these win over equally labelled ones from other streams. An empty target can only come from a
// trigger query, since Parse refuses it for channel=; the signal is then chosen by whether its
// label looks like a trigger's. When nothing matches, the error lists the labels that were there.
std::shared_ptr<KCBioBiofile> FindSignal(const std::vector<std::shared_ptr<KCBioBiofile>>& signals,
                                         const EventQuery& query, const std::string& where)
{
    if (signals.empty())
        throw Error(where, query.m_strText + ": the stream has no signals (channel= and trigger= read signal files)");
    for (const auto& signal : signals) {
        const bool bMatch = query.m_strTarget.empty()
                                ? Bio::IsTriggerLabel(signal->GetField(KCBioBiofile::ePredefinedFieldLabel))
                                : Text::MatchesPattern(LabelOf(*signal), query.m_strTarget);
        if (bMatch)
            return signal;
    }
    std::string labels;
    for (const auto& signal : signals)
        labels += (labels.empty() ? "" : ", ") + LabelOf(*signal);
    throw Error(where, query.m_strText + ": " +
                           (query.m_strTarget.empty() ? "no signal is labelled as a trigger, status or stim channel"
                                                      : "no signal is labelled \"" + query.m_strTarget + "\"") +
                           " (signals: " + labels + ")");
}

std::vector<double> ToSeconds(const std::vector<Bio::Event>& events)
{
    std::vector<double> seconds;
    for (const Bio::Event& event : events)
        seconds.push_back(event.m_tdTime.GetSeconds());
    return seconds;
}

std::string FileName(const std::filesystem::path& file) { return Base::PathToUtf8(file.filename()); }

}  // namespace

// Cuts the text at its first "=" or comma. "channel=EMG,level=0.5" gives the kind "channel", the
// target "EMG" and the option "level=0.5"; "trigger,mask=0xFF" gives the kind "trigger", no target
// and the option "mask=0xFF". Members the text does not mention keep their defaults, and optional
// ones stay empty so that FindEvents can choose a value.
EventQuery EventQuery::Parse(const std::string& text, const std::string& where)
{
    const QueryReader reader(text, where);
    EventQuery query;
    query.m_strText = text;
    const std::size_t equals = text.find('=');
    const std::size_t comma = text.find(',');
    const std::string kind = text.substr(0, std::min(equals, comma));
    // The target runs to the first comma, except that a pattern is the whole rest.
    const std::vector<std::string> parts = Split(text.substr(std::min(text.size(), kind.size() + 1)));
    // An equals sign after the first comma belongs to an option, not to the kind, so
    // "trigger,mask=0xFF" has no target.
    const bool bTarget = equals != std::string::npos && (comma == std::string::npos || equals < comma);
    // "annotations=a,b" keeps "a,b" as its pattern, which is also why that kind takes no options.
    if (bTarget)
        query.m_strTarget = kind == "annotations" ? text.substr(equals + 1) : parts.front();
    // With a target, parts[0] is the target itself and the options begin at 1; without one they
    // begin at 0.
    const std::size_t firstOption = bTarget ? 1 : 0;
    // For a bare "trigger", Split still returns one empty part. It is dropped here, or Options
    // would refuse it as an unknown option.
    const std::vector<std::string> options = text.size() > kind.size() ? parts : std::vector<std::string>();

    if (kind == "channel") {
        query.m_eKind = EKind::eChannel;
        if (query.m_strTarget.empty())
            reader.Fail("channel= needs a LABEL");
        reader.Options(options, firstOption, {"level", "edge", "gap"},
                       [&](const std::string& name, const std::string& value) {
                           if (name == "level")
                               query.m_dLevel = reader.Number(name, value);
                           else if (name == "gap")
                               query.m_dGap = reader.Seconds(name, value);
                           else if (value == "rising" || value == "falling")
                               query.m_eEdge = value == "rising" ? Bio::EEdge::eRising : Bio::EEdge::eFalling;
                           else
                               reader.Fail("edge must be rising or falling, not \"" + value + "\"");
                       });
    } else if (kind == "trigger") {
        query.m_eKind = EKind::eTrigger;
        reader.Options(options, firstOption, {"mask"}, [&](const std::string&, const std::string& value) {
            // The prefix selects the base and is cut off before reading: "0xFF" is read as "FF" in
            // base 16 and "255" in base 10, both giving 255. A mask of 0 is refused, as it would
            // select no bits.
            const bool bHex = value.rfind("0x", 0) == 0 || value.rfind("0X", 0) == 0;
            query.m_nMask = static_cast<std::uint32_t>(
                reader.Whole("mask", bHex ? value.substr(2) : value, 1, 0xFFFFFF, bHex ? 16 : 10));
        });
    } else if (kind == "onsets") {
        query.m_eKind = EKind::eOnsets;
        // Users count audio channels from 1 and the query from 0: "onsets=2" stores 1. An empty
        // CHANNEL, as in "onsets=", is refused by Whole.
        if (bTarget)
            query.m_nAudioChannel = static_cast<int>(reader.Whole("CHANNEL", query.m_strTarget, 1, INT_MAX)) - 1;
        reader.Options(options, firstOption, {"level", "gap"}, [&](const std::string& name, const std::string& value) {
            if (name == "level") {
                query.m_dLevel = reader.Number(name, value);
                // Levels are relative to full scale, so 0 is the loudest; the negated test turns
                // NaN away as well.
                if (!(*query.m_dLevel <= 0.0 && *query.m_dLevel >= -200.0))
                    reader.Fail("level must be dB of full scale from -200 to 0");
            } else {
                query.m_dGap = reader.Seconds(name, value);
            }
        });
    } else if (kind == "annotations") {
        query.m_eKind = EKind::eAnnotations;
        if (query.m_strTarget.empty())
            reader.Fail("annotations= needs a PATTERN");
    } else if (kind == "roi") {
        query.m_eKind = EKind::eRoi;
        // The split at commas spreads the region over parts[0] to parts[3], and Fail does not
        // return, so the four reads below stay within the list. In "roi=10,20,30,40,level=5" the
        // options therefore begin at index 4. The corner may be 0, but width and height must be at
        // least 1.
        if (!bTarget || parts.size() < 4)
            reader.Fail("roi= needs X,Y,W,H");
        query.m_Region.m_nX = static_cast<int>(reader.Whole("X", parts[0], 0, INT_MAX));
        query.m_Region.m_nY = static_cast<int>(reader.Whole("Y", parts[1], 0, INT_MAX));
        query.m_Region.m_nWidth = static_cast<int>(reader.Whole("W", parts[2], 1, INT_MAX));
        query.m_Region.m_nHeight = static_cast<int>(reader.Whole("H", parts[3], 1, INT_MAX));
        reader.Options(options, 4, {"level"}, [&](const std::string& name, const std::string& value) {
            query.m_dLevel = reader.Number(name, value);
        });
    } else {
        reader.Fail("unknown kind of events \"" + kind + "\"");
    }
    return query;
}

// Given in seconds. Flashes are timed only to a video frame and need the wider value; Run takes
// the larger one of its two queries.
double EventQuery::GetTolerance() const { return m_eKind == EKind::eRoi ? kFrameTolerance : kSampleTolerance; }

// Finding no event is not an error here: the list comes back empty and the caller has to deal with
// it. Errors are thrown for a stream of the wrong kind, a target that is not there or a search
// that reports a failure.
StreamEvents FindEvents(const Recording& recording, const Stream& stream, const EventQuery& query,
                        const std::string& where)
{
    StreamEvents events;
    events.m_dOffset = stream.m_spStream->GetSyncOffset().GetSeconds();
    events.m_dStretch = stream.m_spStream->GetSyncStretch();
    const StreamEntry& entry = *stream.m_pEntry;
    const std::string name = Text::ToUtf8(stream.m_spStream->GetName());
    // Throws on every call, so the code after a failed check can use the pointer or list that was
    // tested.
    const auto refuse = [&](const std::string& reason) {
        throw Error(where, query.m_strText + ": stream \"" + name + "\" is " + Manifest::GetKindName(entry.m_eKind) +
                               ", " + reason);
    };
    switch (query.m_eKind) {
    case EventQuery::EKind::eChannel:
    case EventQuery::EKind::eTrigger: {
        if (entry.m_eKind != EStreamKind::ePhys)
            refuse("and channel= and trigger= read signal files");
        const std::shared_ptr<KCBioBiofile> signal = FindSignal(SignalsOf(recording, stream), query, where);
        const std::string label = LabelOf(*signal);
        events.m_strSource = (query.m_eKind == EventQuery::EKind::eChannel ? "crossings of " : "trigger codes of ") +
                             label + " in " + FileName(signal->GetBinFilename());
        if (query.m_eKind == EventQuery::EKind::eChannel) {
            Bio::ThresholdOptions options;
            // Without level= the threshold lies halfway between the signal's minimum and maximum
            // values: -100 and 300 give 100. Without gap= the gap is 0.
            options.m_dLevel = query.m_dLevel.value_or(0.5 * (signal->GetMinValue() + signal->GetMaxValue()));
            options.m_eEdge = query.m_eEdge;
            options.m_dGap = query.m_dGap.value_or(0.0);
            events.m_vecTimes = ToSeconds(Bio::FindThresholdEvents(*signal, options));
        } else {
            std::string error;
            events.m_vecTimes = ToSeconds(Bio::FindTriggerEvents(*signal, query.m_nMask, error));
            if (!error.empty())
                throw Error(where, query.m_strText + ": " + error);
        }
        break;
    }
    case EventQuery::EKind::eOnsets: {
        const auto* audio = dynamic_cast<const KCStrmAudioStreamPlot*>(stream.m_spStream.get());
        if (audio == nullptr || audio->GetAudioStreamProxy() == nullptr)
            refuse("and onsets are found in audio streams");
        const KCSndAudioStreamProxy& proxy = *audio->GetAudioStreamProxy();
        // The stored channel counts from 0, so equality is already out of range: "onsets=3" stores
        // 2 and is refused for audio with two channels.
        if (query.m_nAudioChannel >= static_cast<int>(proxy.GetNrOfChannels()))
            throw Error(where, query.m_strText + ": the audio has " +
                                   Text::Plural(static_cast<long long>(proxy.GetNrOfChannels()), "channel"));
        Snd::OnsetOptions options;
        // A level or gap missing from the query keeps the value OnsetOptions starts with.
        options.m_dLevelDbfs = query.m_dLevel.value_or(options.m_dLevelDbfs);
        options.m_dGap = query.m_dGap.value_or(options.m_dGap);
        options.m_nChannel = query.m_nAudioChannel;
        for (const KCBaseTimeDiff& onset : Snd::FindOnsets(proxy, options))
            events.m_vecTimes.push_back(onset.GetSeconds());
        events.m_strSource = "onsets in " + FileName(proxy.GetFilePath());
        break;
    }
    case EventQuery::EKind::eAnnotations: {
        if (entry.m_eKind != EStreamKind::ePhys)
            refuse("and annotations= reads the annotations of its signal file");
        const std::vector<std::shared_ptr<KCBioBiofile>> signals = SignalsOf(recording, stream);
        if (signals.empty())
            refuse("without signals");
        // Reads the annotations of the first signal alone, which is one of the stream's own
        // because SignalsOf lists those first.
        for (const KCBioAnnotation& annotation : signals.front()->GetAnnotations())
            if (Text::MatchesPattern(annotation.m_strText, query.m_strTarget))
                events.m_vecTimes.push_back(annotation.m_tdOnset.GetSeconds());
        events.m_strSource =
            "annotations \"" + query.m_strTarget + "\" of " + FileName(signals.front()->GetBinFilename());
        break;
    }
    case EventQuery::EKind::eRoi: {
        if (entry.m_eKind != EStreamKind::eVideo || entry.m_File.m_pathFile.empty())
            refuse("and roi= reads the frames of a video stream's file");
        // A flash lit up between the last dark frame and the first lit one: halfway, on average.
        const auto* video = dynamic_cast<const KCStrmVideoStream*>(stream.m_spStream.get());
        // At 25 frames per second half a frame is 0.02 s, so a flash first seen at 1000000
        // microseconds is placed at 0.98 s. If the rate is unknown or not positive, the times are
        // not shifted.
        const double rate = video != nullptr ? video->GetSampleRate() : 0.0;
        const double halfFrame = rate > 0.0 ? 0.5 / rate : 0.0;
        std::string error;
        for (const long long onset :
             Video::FindLedFlashes(entry.m_File.m_pathFile, query.m_Region, query.m_dLevel, error))
            events.m_vecTimes.push_back(static_cast<double>(onset) * 1e-6 - halfFrame);
        // Tested only after the loop, because FindLedFlashes fills in the error while it produces
        // the list; the throw discards any times already collected.
        if (!error.empty())
            throw Error(where, query.m_strText + ": " + error);
        events.m_strSource = "flashes in " + FileName(entry.m_File.m_pathFile);
        break;
    }
    }
    // Gives every kind of event the same ascending order, whatever order its search returned.
    // Equal times are kept.
    std::sort(events.m_vecTimes.begin(), events.m_vecTimes.end());
    return events;
}

}  // namespace Cli::Sync
