/*
 * Builds a Manifest, either from JSON text or straight from a list of files and folders. Load
 * reads the text under a size limit and hands it to Parse, which walks the JSON through
 * FieldReader objects that check types, ranges and unknown fields and throw an Error carrying the
 * manifest's label and the entry's JSON path. FromFiles instead expands folders, sorts each file
 * into a kind and creates the entries itself, without label or JSON paths. Parse checks references
 * to annotation files last, since the streams and selections are read before the list of those
 * files.
 */
#include "Manifest.h"

#include "Error.h"
#include "Text.h"

#include <strm/base/KCBasePathText.h>
#include <strm/biofile/KCBioAnnotationFile.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace Cli {

using nlohmann::json;

namespace {

// Seconds beyond this cannot be meant and would saturate the microsecond axis.
constexpr double s_dMaxSeconds = 1e10;

// The wording fits after "must be ..., not". The library keeps signed, unsigned and floating-point
// numbers as separate types, and all three end up in the default case.
const char* TypeName(const json& value)
{
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::discarded: return "nothing";
    default: return "a number";
    }
}

// Reads one JSON object; every error names the object's path.
class FieldReader {
public:
    // The members are set before the body runs, so the type check can already use Fail. Callers
    // may pass their own wording of what was expected, for entries that may also be something
    // other than an object.
    FieldReader(const json& object, std::string where, std::string label, const char* expected = "an object")
        : m_Object(object), m_strWhere(std::move(where)), m_strLabel(std::move(label))
    {
        if (!m_Object.is_object())
            Fail(m_strWhere, std::string("must be ") + expected + ", not " + TypeName(m_Object));
    }

    // Takes a complete JSON path, not a field name, so callers build it with Path first. Being
    // noreturn, it lets a function such as ReadKind end in a call to it without a return value.
    [[noreturn]] void Fail(const std::string& where, const std::string& reason) const
    {
        throw Error(m_strLabel + ": " + (where.empty() ? std::string("(top level)") : where), reason);
    }

    // Within streams[2] the key kind gives "streams[2].kind"; at the top level, where the own path
    // is empty, the key stands alone without a leading dot.
    std::string Path(const std::string& key) const { return m_strWhere.empty() ? key : m_strWhere + "." + key; }
    const std::string& GetWhere() const { return m_strWhere; }
    const std::string& GetLabel() const { return m_strLabel; }

    // A null pointer means the field is absent. A field written as JSON null is present and yields
    // a pointer to a null value, so it fails the type check that follows instead of counting as
    // left out.
    const json* Find(const std::string& key) const
    {
        const auto it = m_Object.find(key);
        return it == m_Object.end() ? nullptr : &*it;
    }

    // The error names the object that lacks the field, since the field itself has no place in the
    // text.
    const json& Require(const std::string& key) const
    {
        const json* value = Find(key);
        if (value == nullptr)
            Fail(m_strWhere, "missing field \"" + key + "\"");
        return *value;
    }

    // Turns a misspelt optional field into an error instead of silently ignoring it. A newly
    // supported field must therefore be added to the matching lists of keys as well as being read.
    void AllowOnly(std::initializer_list<const char*> keys, const std::string& owner) const
    {
        for (const auto& item : m_Object.items()) {
            bool bKnown = false;
            for (const char* key : keys)
                bKnown = bKnown || item.key() == key;
            if (!bKnown)
                Fail(Path(item.key()), "unknown field of " + owner);
        }
    }

    // The value is passed in already looked up; the key serves only to name it in messages.
    std::string String(const std::string& key, const json& value, bool bAllowEmpty = false) const
    {
        if (!value.is_string())
            Fail(Path(key), std::string("must be a string, not ") + TypeName(value));
        const auto& text = value.get_ref<const std::string&>();
        if (!bAllowEmpty && text.empty())
            Fail(Path(key), "must not be empty");
        return text;
    }

    // An empty string is accepted and stays distinct from an absent field: a unit of "" sets the
    // unit to empty text, while no unit at all leaves the optional unset.
    std::optional<std::string> OptionalString(const std::string& key) const
    {
        const json* value = Find(key);
        if (value == nullptr)
            return std::nullopt;
        return String(key, *value, true);
    }

    // Whole numbers and fractions are both accepted, and so are negative values; the bound itself
    // still passes. Fields that must not be negative go through NonNegativeSeconds.
    double Seconds(const std::string& key, const json& value) const
    {
        if (!value.is_number())
            Fail(Path(key), std::string("must be a number of seconds, not ") + TypeName(value));
        const double seconds = value.get<double>();
        if (!std::isfinite(seconds) || std::fabs(seconds) > s_dMaxSeconds)
            Fail(Path(key), "is out of range");
        return seconds;
    }

    double NonNegativeSeconds(const std::string& key) const
    {
        const double seconds = Seconds(key, Require(key));
        if (seconds < 0)
            Fail(Path(key), "must not be negative");
        return seconds;
    }

    long long Integer(const std::string& key, const json& value, long long minimum, long long maximum) const
    {
        // The test is on how the number is written: 3.0 is stored as floating point and refused as
        // a fraction, although its value is whole.
        if (!value.is_number_integer())
            Fail(Path(key),
                 std::string("must be a whole number, not ") + (value.is_number() ? "a fraction" : TypeName(value)));
        // The library can hold unsigned values above the range of long long, and converting one
        // would wrap it to a negative number. Such a value is detected before the conversion.
        const bool bTooLarge =
            value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
        const long long number = bTooLarge ? std::numeric_limits<long long>::max() : value.get<long long>();
        // The flag is needed beside the range test: 9223372036854775808 is replaced by the largest
        // long long, which would pass where that is the permitted maximum.
        if (bTooLarge || number < minimum || number > maximum)
            Fail(Path(key), "must lie between " + std::to_string(minimum) + " and " + std::to_string(maximum));
        return number;
    }

    // String has already refused other types and empty text, so the message can quote the value as
    // it was written.
    KCBaseTime DateTime(const std::string& key, const json& value) const
    {
        const KCBaseTime time = KCBaseTime::FromIso8601(String(key, value));
        if (!time.IsValid())
            Fail(Path(key), "is not an ISO 8601 date-time (e.g. 2024-03-14T09:30:00Z): \"" +
                                value.get_ref<const std::string&>() + "\"");
        return time;
    }

private:
    // A reference, not a copy: the parsed JSON must outlive the reader.
    const json& m_Object;
    std::string m_strWhere;
    std::string m_strLabel;
};

// An absent field gives an empty list, as an empty array does. The path kept in each range lets
// later errors name the entry it came from.
std::vector<TimeRange> ReadRanges(const FieldReader& owner, const std::string& key)
{
    std::vector<TimeRange> ranges;
    const json* list = owner.Find(key);
    if (list == nullptr)
        return ranges;
    const std::string where = owner.Path(key);
    if (!list->is_array())
        owner.Fail(where, std::string("must be an array of { \"start\": s, \"end\": s } or { \"annotations\": "
                                      "\"PATTERN\" }, not ") +
                              TypeName(*list));
    for (size_t i = 0; i < list->size(); ++i) {
        const FieldReader item((*list)[i], where + "[" + std::to_string(i) + "]", owner.GetLabel());
        TimeRange range;
        range.m_strWhere = item.GetWhere();
        // The presence of "annotations" selects the form, so an item that also has "start" or
        // "end" is refused as having an unknown field. The pattern is stored unresolved and the
        // start and end keep their defaults.
        if (item.Find("annotations") != nullptr) {
            item.AllowOnly({"annotations"}, "annotation intervals");
            range.m_strAnnotations = item.String("annotations", item.Require("annotations"));
            ranges.push_back(range);
            continue;
        }
        item.AllowOnly({"start", "end"}, "a time range");
        range.m_dStart = item.Seconds("start", item.Require("start"));
        range.m_dEnd = item.Seconds("end", item.Require("end"));
        // Equal start and end are accepted, so a range may have zero length: 5 to 5 passes, 5 to
        // 4.9 does not.
        if (range.m_dEnd < range.m_dStart)
            item.Fail(item.GetWhere(), "end lies before start");
        ranges.push_back(range);
    }
    return ranges;
}

// Takes a complete path for messages because the value may be an array element such as files[0].
// Whether the file exists is not checked here.
SourceFile ReadPath(const FieldReader& owner, const std::string& where, const json& value,
                    const std::filesystem::path& folder)
{
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        owner.Fail(where, std::string("must be a non-empty file path, not ") +
                              (value.is_string() ? "an empty string" : TypeName(value)));
    std::filesystem::path path = Base::Utf8ToPath(value.get_ref<const std::string&>());
    // Absolute paths stay as given. For a manifest named without a folder, the folder is empty and
    // joining it leaves the relative path unchanged.
    if (path.is_relative())
        path = folder / path;
    return {path, where};
}

// An empty result means that the field was absent, because an empty array is refused. A caller can
// thus read "no patterns" as no choice having been made.
std::vector<std::string> ReadPatterns(const FieldReader& owner, const std::string& key)
{
    std::vector<std::string> patterns;
    const json* list = owner.Find(key);
    if (list == nullptr)
        return patterns;
    if (!list->is_array() || list->empty())
        owner.Fail(owner.Path(key), "must be a non-empty array of label patterns, e.g. [\"C3*\", \"ECG\"]");
    for (size_t i = 0; i < list->size(); ++i) {
        const json& pattern = (*list)[i];
        if (!pattern.is_string() || pattern.get_ref<const std::string&>().empty())
            owner.Fail(owner.Path(key) + "[" + std::to_string(i) + "]",
                       std::string("must be a non-empty label pattern, not ") +
                           (pattern.is_string() ? "an empty string" : TypeName(pattern)));
        patterns.push_back(pattern.get<std::string>());
    }
    return patterns;
}

// Compares against GetKindName, so the accepted spellings and the names used in messages come from
// one place. A new kind must also be added to the list of candidates below.
EStreamKind ReadKind(const FieldReader& stream)
{
    const std::string kind = stream.String("kind", stream.Require("kind"));
    for (const EStreamKind candidate :
         {EStreamKind::ePhys, EStreamKind::eAudio, EStreamKind::eAudioDisplay, EStreamKind::eVideo}) {
        if (kind == Manifest::GetKindName(candidate))
            return candidate;
    }
    stream.Fail(stream.Path("kind"), "unknown kind \"" + kind + "\" (use phys, audio, audio-display or video)");
}

StreamEntry ReadStream(const json& value, const std::string& where, const std::string& label,
                       const std::filesystem::path& folder)
{
    const FieldReader stream(value, where, label);
    StreamEntry entry;
    entry.m_strWhere = where;
    // The kind is read first because it decides whether a name is required and which fields are
    // allowed.
    entry.m_eKind = ReadKind(stream);
    // The streams of a whole signal file are named by their signals' labels.
    const bool bNamed = entry.m_eKind != EStreamKind::ePhys || stream.Find("file") == nullptr;
    // With a whole signal file the name may be left out, but one that is given must still be a
    // non-empty string.
    if (bNamed || stream.Find("name") != nullptr)
        entry.m_strName = Base::Utf8ToWide(stream.String("name", stream.Require("name")));
    if (const json* start = stream.Find("start"))
        entry.m_tStart = stream.DateTime("start", *start);
    if (const json* stretch = stream.Find("stretch")) {
        // A clock-drift factor; beyond these bounds it would only push the stream off the axis.
        if (!stretch->is_number() || !(stretch->get<double>() >= 1e-3 && stretch->get<double>() <= 1e3))
            stream.Fail(stream.Path("stretch"), "must be a number from 0.001 to 1000");
        entry.m_dStretch = stretch->get<double>();
    }
    entry.m_vecTimeBins = ReadRanges(stream, "time_bins");

    const std::string kind = Manifest::GetKindName(entry.m_eKind);
    // Picks the article by the first letter, giving "an audio stream" but "a phys stream" in
    // messages.
    const std::string owner = (kind[0] == 'a' ? "an " : "a ") + kind + " stream";
    // Each case lists its permitted fields in full, including the five shared by all kinds, so a
    // new shared field has to be added to all four lists.
    switch (entry.m_eKind) {
    case EStreamKind::ePhys: {
        stream.AllowOnly(
            {"kind", "name", "start", "stretch", "time_bins", "files", "file", "signals", "type", "unit", "precision"},
            owner);
        // The two forms exclude each other. "file" fills m_WholeFile and may be narrowed by
        // patterns; "files" fills m_vecFiles, one entry per path.
        if (const json* file = stream.Find("file")) {
            if (stream.Find("files") != nullptr)
                stream.Fail(stream.Path("file"), "give either \"files\" (one channel each) or \"file\" (every signal)");
            entry.m_WholeFile = ReadPath(stream, stream.Path("file"), *file, folder);
            entry.m_vecSignalPatterns = ReadPatterns(stream, "signals");
        } else {
            // Checked before "files" is required, so that a manifest with "signals" but no "file"
            // gets this more helpful message instead of a complaint about missing "files".
            if (stream.Find("signals") != nullptr)
                stream.Fail(stream.Path("signals"), "picks the signals of \"file\", which this stream does not have");
            const json& files = stream.Require("files");
            if (!files.is_array() || files.empty())
                stream.Fail(stream.Path("files"), "must be a non-empty array of signal file paths");
            for (size_t i = 0; i < files.size(); ++i)
                entry.m_vecFiles.push_back(
                    ReadPath(stream, stream.Path("files") + "[" + std::to_string(i) + "]", files[i], folder));
        }
        if (const auto type = stream.OptionalString("type"))
            entry.m_strType = Base::Utf8ToWide(*type);
        if (const auto unit = stream.OptionalString("unit"))
            entry.m_strUnit = Base::Utf8ToWide(*unit);
        // Without this field the default precision of StreamEntry stays in place.
        if (const json* precision = stream.Find("precision"))
            entry.m_nPrecision = static_cast<int>(stream.Integer("precision", *precision, 0, 12));
        break;
    }
    case EStreamKind::eAudio:
        stream.AllowOnly({"kind", "name", "start", "stretch", "time_bins", "file"}, owner);
        entry.m_File = ReadPath(stream, stream.Path("file"), stream.Require("file"), folder);
        break;
    case EStreamKind::eAudioDisplay:
        stream.AllowOnly({"kind", "name", "start", "stretch", "time_bins", "duration"}, owner);
        entry.m_dDuration = stream.NonNegativeSeconds("duration");
        break;
    case EStreamKind::eVideo:
        stream.AllowOnly(
            {"kind", "name", "start", "stretch", "time_bins", "frame_duration_100ns", "frames", "length", "file"},
            owner);
        // This declaration needs no braces because the case is the last one; a case added after it
        // could not jump past the initialisation, so this one would then need its own block.
        const json* file = stream.Find("file");
        if (file != nullptr)
            entry.m_File = ReadPath(stream, stream.Path("file"), *file, folder);
        // A file alone gives rate, frames and length from its frame index; typed-in values stand as given.
        if (file != nullptr && stream.Find("frame_duration_100ns") == nullptr && stream.Find("frames") == nullptr &&
            stream.Find("length") == nullptr)
            break;
        // Reached without a media file, or as soon as one of the three values is given; then all
        // three are required. A file with only "frames" fails for the missing frame duration. A
        // duration of 400000 units of 100 ns is 40 ms, or 25 frames per second.
        entry.m_llFrameDuration100ns = stream.Integer("frame_duration_100ns", stream.Require("frame_duration_100ns"), 1,
                                                      std::numeric_limits<long long>::max());
        entry.m_llFrames = stream.Integer("frames", stream.Require("frames"), 0, std::numeric_limits<long long>::max());
        entry.m_dLength = stream.NonNegativeSeconds("length");
        break;
    }
    return entry;
}

// Makes the tests by extension ignore case, so ".EDF" becomes ".edf". The cast to unsigned char is
// required because tolower is undefined for negative values, which bytes of non-ASCII names may
// have.
std::string LowerExtension(const std::filesystem::path& file)
{
    std::string extension = Base::PathToUtf8(file.extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return extension;
}

// The whole text of a manifest, refused before anything is read when it is not a regular file or is
// larger than s_nMaxBytes. Opening does not block, so a FIFO is refused instead of waited on.
std::string ReadManifestText(const std::filesystem::path& file, const std::string& label)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since building the message may call functions that change errno.
        const int error = errno;
        throw Error(label, error == ENOENT   ? "cannot be read (no such file)"
                           : error == EACCES ? "cannot be read (no permission)"
                                             : std::string("cannot be read: ") + std::strerror(error));
    }
    // Closes the descriptor on each way out from here on, including the throws below.
    struct Closer {
        int m_nFd;
        ~Closer() { ::close(m_nFd); }
    } closer{fd};
    struct stat status {};
    // Asks about the open descriptor, not the path, so the checks apply to the same file that is
    // then read even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0)
        throw Error(label, std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISDIR(status.st_mode))
        throw Error(label, "is a folder, not a manifest file");
    if (!S_ISREG(status.st_mode))
        throw Error(label, std::string("is not a regular file (") +
                               (S_ISFIFO(status.st_mode)   ? "a FIFO"
                                : S_ISCHR(status.st_mode)  ? "a character device"
                                : S_ISBLK(status.st_mode)  ? "a block device"
                                : S_ISSOCK(status.st_mode) ? "a socket"
                                                           : "not a file") +
                               "), not a manifest file");
    // Shifting by 30 bits turns bytes into whole GiB; a limit that is not a multiple of one GiB
    // would be shown rounded down. The text is built once because both size checks use it.
    const std::string tooLarge =
        "is larger than " + std::to_string(Manifest::s_nMaxBytes >> 30) + " GiB, the most a manifest may hold";
    if (static_cast<std::uint64_t>(status.st_size) > Manifest::s_nMaxBytes)
        throw Error(label, tooLarge);
    // Read to the end, but never past the limit: a file that grew since fstat is refused too.
    std::string text;
    char buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any data arrives; that is not a failure, so the
        // read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Error(label, std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0)
            return text;
        text.append(buffer, static_cast<size_t>(got));
        // Tested after each block, so the text can exceed the limit by at most one buffer of 64
        // KiB before it is refused.
        if (text.size() > Manifest::s_nMaxBytes)
            throw Error(label, tooLarge);
    }
}

}  // namespace

// These names are part of the manifest format, since ReadKind accepts exactly them; changing one
// makes existing manifests unreadable.
const char* Manifest::GetKindName(EStreamKind kind)
{
    switch (kind) {
    case EStreamKind::ePhys: return "phys";
    case EStreamKind::eAudio: return "audio";
    case EStreamKind::eAudioDisplay: return "audio-display";
    case EStreamKind::eVideo: return "video";
    }
    return "unknown";
}

Manifest Manifest::Load(const std::filesystem::path& file)
{
    const std::string label = Base::PathToUtf8(file);
    Manifest manifest = Parse(ReadManifestText(file, label), file.parent_path(), label);
    // An empty title counts as none here, so both fall back to the file name without its
    // extension: night1.json gives "night1".
    if (manifest.m_strTitle.empty())
        manifest.m_strTitle = Base::PathToUtf8(file.stem());
    return manifest;
}

// Entries follow the order of the expanded operands, and the title joins the file names with
// commas. No label is set, and the sources carry an empty JSON path, because there is no manifest
// text to point into.
Manifest Manifest::FromFiles(const std::vector<std::filesystem::path>& operands)
{
    const std::vector<std::filesystem::path> files = ExpandFolders(operands, IsRecordingFile, "signal or audio file");
    Manifest manifest;
    for (size_t i = 0; i < files.size(); ++i) {
        StreamEntry entry;
        // Event tables are annotations, not streams.
        const SourceFile source{files[i], std::string()};
        std::error_code error;
        // The existence test comes first so that a real file with '#' in its name is not mistaken
        // for a selector. Left to KindOf, an unrecognised "psg.edf#2" would have the extension
        // ".edf#2" and be taken for audio.
        if (!std::filesystem::exists(files[i], error) && Base::PathToUtf8(files[i]).find('#') != std::string::npos) {
            // No file of that name: a signal file with a selector ("psg.edf#2", "psg.edf#ECG").
            entry.m_eKind = EStreamKind::ePhys;
            entry.m_vecFiles.push_back(source);
        } else {
            switch (KindOf(files[i])) {
            case Strm::eFileKindEventTable:
                manifest.m_vecAnnotations.push_back({source, std::nullopt});
                manifest.m_strTitle +=
                    (manifest.m_strTitle.empty() ? "" : ", ") + Base::PathToUtf8(files[i].filename());
                // Skips the common end of the loop, which would add an empty stream; that is why
                // the title is extended here separately.
                continue;
            case Strm::eFileKindAudio:
                entry.m_eKind = EStreamKind::eAudio;
                entry.m_strName = Base::PathToWide(files[i].filename());
                entry.m_File = source;
                break;
            case Strm::eFileKindVideo:
                entry.m_eKind = EStreamKind::eVideo;
                entry.m_strName = Base::PathToWide(files[i].filename());
                entry.m_File = source;
                break;
            case Strm::eFileKindSignalFile:
                // A signal file is registered twice, as a source of annotations here and as a
                // stream through the fall-through into the default case.
                manifest.m_vecAnnotations.push_back({source, std::nullopt});
                [[fallthrough]];
            // Also takes signal tables and whatever other kind is not named above; these become
            // streams without being registered for annotations.
            default:
                entry.m_eKind = EStreamKind::ePhys;
                entry.m_WholeFile = source;
                break;
            }
        }
        manifest.m_vecStreams.push_back(std::move(entry));
        manifest.m_strTitle += (manifest.m_strTitle.empty() ? "" : ", ") + Base::PathToUtf8(files[i].filename());
    }
    return manifest;
}

// The library's recognition decides first and the name is only a fallback. The order of the
// fallbacks matters: event tables and EDF-type files must be sorted out before the last line,
// which can only tell audio from signal tables.
Strm::EFileKind Manifest::KindOf(const std::filesystem::path& file)
{
    if (const Strm::EFileKind kind = Strm::RecogniseFile(file); kind != Strm::eFileKindNone)
        return kind;
    // A file that cannot be read is taken by its name, so that its reader says why.
    if (IsEventFile(file))
        return Strm::eFileKindEventTable;
    if (IsEdfFile(file))
        return Strm::eFileKindSignalFile;
    return IsAudioFile(file) ? Strm::eFileKindAudio : Strm::eFileKindSignalTable;
}

// Works by exclusion: whatever does not have one of these extensions counts as audio, including
// files without an extension. It is therefore no proof that a file holds sound.
bool Manifest::IsAudioFile(const std::filesystem::path& file)
{
    const std::string extension = LowerExtension(file);
    for (const char* signal : {".edf", ".bdf", ".rec", ".csv", ".txt", ".tsv"})
        if (extension == signal)
            return false;
    return true;
}

// The filter applies to the contents of folders alone; a file named directly is passed on whatever
// its type. Subfolders are not searched.
std::vector<std::filesystem::path> Manifest::ExpandFolders(const std::vector<std::filesystem::path>& sources,
                                                           bool (*keep)(const std::filesystem::path&),
                                                           const std::string& what)
{
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& source : sources) {
        std::error_code error;
        // A path that does not exist is not a directory either, so it is kept and left for a later
        // step to report.
        if (!std::filesystem::is_directory(source, error)) {
            files.push_back(source);
            continue;
        }
        std::vector<std::filesystem::path> found;
        for (const auto& item : std::filesystem::directory_iterator(source, error)) {
            // A separate error code keeps one entry that cannot be examined from failing the whole
            // folder; that entry is left out.
            std::error_code itemError;
            if (item.is_regular_file(itemError) && keep(item.path()))
                found.push_back(item.path());
        }
        // A folder that cannot be opened yields no entries, so this test must come before the one
        // for emptiness, which would otherwise blame the contents.
        if (error)
            throw Error(Base::PathToUtf8(source), "cannot be read: " + error.message());
        if (found.empty())
            throw Error(Base::PathToUtf8(source), "holds no " + what);
        // The order of directory entries is unspecified, so sorting makes the result repeatable.
        // It goes by characters, not numbers: night10.edf comes before night2.edf. Sorting each
        // folder by itself keeps the order of the operands.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

bool Manifest::IsEdfFile(const std::filesystem::path& file)
{
    const std::string extension = LowerExtension(file);
    return extension == ".edf" || extension == ".bdf" || extension == ".rec";
}

bool Manifest::IsEventFile(const std::filesystem::path& file)
{
    // A .tsv file is accepted by name without being opened. For .csv and .txt the annotation
    // reader has to look inside; the extension is tested first, so other files are not handed to
    // it.
    const std::string extension = LowerExtension(file);
    if (extension == ".tsv")
        return true;
    // A CSV file is an event table when the annotation reader takes it as one.
    return (extension == ".csv" || extension == ".txt") && KCBioAnnotationFile(file).IsValid();
}

bool Manifest::IsRecordingFile(const std::filesystem::path& file)
{
    const std::string extension = LowerExtension(file);
    // Signal and table extensions are accepted except .txt, so text files lying in a folder are
    // not picked up, though one named directly still is.
    if (!IsAudioFile(file))
        return extension != ".txt";
    // A positive list is needed here because IsAudioFile also says yes to unrelated files, such as
    // a PDF in the same folder.
    for (const char* audio :
         {".wav", ".wave", ".flac", ".ogg", ".oga", ".opus", ".mp3", ".aif",  ".aiff", ".aifc", ".au",   ".snd",
          ".caf", ".w64",  ".rf64", ".mp4", ".m4v", ".mov",  ".mkv", ".webm", ".avi",  ".mpg",  ".mpeg", ".ts"})
        if (extension == audio)
            return true;
    return false;
}

bool Manifest::IsManifestFile(const std::filesystem::path& file) { return LowerExtension(file) == ".json"; }

// Gives messages the same "label: path" form as FieldReader. If either part is empty the other
// stands alone, so no stray colon appears for manifests made by FromFiles.
std::string Manifest::Locate(const std::string& where) const
{
    if (m_strLabel.empty() || where.empty())
        return m_strLabel + where;
    return m_strLabel + ": " + where;
}

Manifest Manifest::Parse(const std::string& text, const std::filesystem::path& folder, const std::string& label)
{
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        // Every failure of parsing (a syntax error, a number out of range); drop the library's
        // "[json.exception.parse_error.101] " prefix.
        std::string reason = e.what();
        // If the prefix is not found, the library's message is kept whole.
        const size_t close = reason.find("] ");
        if (close != std::string::npos)
            reason.erase(0, close + 2);
        throw Error(label, "malformed JSON: " + reason);
    }

    Manifest manifest;
    manifest.m_strLabel = label;
    // The JSON root lives until the end of this function, as the readers need, while the manifest
    // receives copies and keeps no reference into it.
    const FieldReader top(root, "", label, "a JSON object");
    top.AllowOnly({"title", "reference", "streams", "selections", "annotations"}, "the manifest");
    if (const auto title = top.OptionalString("title"))
        manifest.m_strTitle = *title;
    if (const json* reference = top.Find("reference"))
        manifest.m_tReference = top.DateTime("reference", *reference);
    // The field is required, but an empty array passes, so a manifest may describe no streams.
    const json& streams = top.Require("streams");
    if (!streams.is_array())
        top.Fail("streams", std::string("must be an array, not ") + TypeName(streams));
    for (size_t i = 0; i < streams.size(); ++i)
        manifest.m_vecStreams.push_back(ReadStream(streams[i], "streams[" + std::to_string(i) + "]", label, folder));
    manifest.m_vecSelections = ReadRanges(top, "selections");
    if (const json* sources = top.Find("annotations")) {
        if (!sources->is_array())
            top.Fail("annotations", std::string("must be an array of annotation files, not ") + TypeName(*sources));
        for (size_t i = 0; i < sources->size(); ++i) {
            const std::string where = "annotations[" + std::to_string(i) + "]";
            const json& source = (*sources)[i];
            AnnotationEntry entry;
            // A plain string is the short form, without a start time; anything else must be an
            // object, and the reader's message for a wrong type names both forms.
            if (source.is_string()) {
                entry.m_File = ReadPath(top, where, source, folder);
            } else {
                const FieldReader item(source, where, label, "a file path or { \"file\": path, \"start\": date-time }");
                item.AllowOnly({"file", "start"}, "an annotation source");
                entry.m_File = ReadPath(item, item.Path("file"), item.Require("file"), folder);
                if (const json* start = item.Find("start"))
                    entry.m_tStart = item.DateTime("start", *start);
            }
            manifest.m_vecAnnotations.push_back(std::move(entry));
        }
    }
    // Finds the first range taken from annotations. A non-empty pattern is a reliable mark,
    // because ReadRanges refuses an empty one.
    const auto usesAnnotations = [](const std::vector<TimeRange>& ranges) {
        return std::find_if(ranges.begin(), ranges.end(),
                            [](const TimeRange& range) { return !range.m_strAnnotations.empty(); });
    };
    // Collects pointers to the lists inside the manifest, selections first and then the time bins
    // in stream order. They stay valid because the manifest is not changed again before the check
    // ends.
    std::vector<const std::vector<TimeRange>*> lists{&manifest.m_vecSelections};
    for (const StreamEntry& stream : manifest.m_vecStreams)
        lists.push_back(&stream.m_vecTimeBins);
    for (const auto* list : lists) {
        const auto it = usesAnnotations(*list);
        // The error names the exact field, for instance "selections[0].annotations". Whether the
        // pattern matches something in those files is not tested here.
        if (it != list->end() && manifest.m_vecAnnotations.empty())
            top.Fail(it->m_strWhere + ".annotations", "the manifest names no \"annotations\" files to take them from");
    }
    return manifest;
}

}  // namespace Cli
