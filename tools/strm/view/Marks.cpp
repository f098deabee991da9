/*
 * Keeps the marks of a recording and stores them in files beside it. On construction they come
 * from the events file or, when there is none, from the time ranges in the manifest. GetJson hands
 * them out, and Save takes back a whole new list as JSON, checks it completely, and writes the
 * events table, an EDF annotation file and, for a recording opened from a manifest, the manifest's
 * selections. A mutex covers the list and the writing. Each file is first written under a
 * temporary name and then renamed, so a reader does not meet a half-written one.
 */
#include "Marks.h"

#include "EdfWriter.h"
#include "Error.h"
#include "Query.h"
#include "Text.h"

#include <strm/base/KCBasePathText.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace View {

using nlohmann::json;

namespace {

const char* const s_aKinds[] = {"annotation", "selection", "score"};
// WriteEvents prints the header from this array but fills the cells of a row by hand, so the order
// here and there must change together.
const char* const s_aFixedColumns[] = {"onset", "duration", "trial_type", "mark", "color"};
constexpr size_t s_nFixedColumns = sizeof s_aFixedColumns / sizeof s_aFixedColumns[0];
// 256 shifted left by 20 is 268435456 bytes. The limit is tested before parsing, so that an
// oversized body is not built up in memory as JSON.
constexpr size_t s_nMaxBodyBytes = size_t{256} << 20;
const char* const s_pszMissing = "n/a";  // BIDS: a cell without a value

// Drops a trailing "#..." part, so "rec.edf#3" becomes "rec.edf". A path that exists as given is
// kept whole, since '#' may be part of a real file name.
std::filesystem::path WithoutSelector(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::exists(path, error))
        return path;
    const std::string text = Base::PathToUtf8(path);
    const size_t hash = text.rfind('#');
    return hash == std::string::npos ? path : Base::Utf8ToPath(text.substr(0, hash));
}

// The manifest, or the first file given.
std::filesystem::path FindFile(const Cli::Manifest& manifest)
{
    if (!manifest.IsFromFiles())
        return Base::Utf8ToPath(manifest.GetLabel());
    // The first stream that has a path decides, and within it the whole file comes before the list
    // of files and that before the single file. A stream with none of them is passed over.
    for (const Cli::StreamEntry& entry : manifest.GetStreams()) {
        if (entry.m_WholeFile)
            return WithoutSelector(entry.m_WholeFile->m_pathFile);
        if (!entry.m_vecFiles.empty())
            return WithoutSelector(entry.m_vecFiles.front().m_pathFile);
        if (!entry.m_File.m_pathFile.empty())
            return entry.m_File.m_pathFile;
    }
    if (!manifest.GetAnnotationSources().empty())
        return manifest.GetAnnotationSources().front().m_File.m_pathFile;
    // Without a path to go by, the saved files get this relative name and so land in the working
    // directory.
    return "recording";
}

// Empty cells are kept, so that positions still match the header: two tabs in a row give an empty
// cell between them, and an empty line gives one empty cell.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> cells;
    size_t begin = 0;
    for (;;) {
        const size_t end = line.find('\t', begin);
        cells.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            return cells;
        begin = end + 1;
    }
}

// Decimal seconds to the nearest microsecond, exactly (no binary fraction in between).
std::optional<long long> ParseMicroseconds(const std::string& text)
{
    size_t at = 0;
    // The sign is consumed only if there is one; otherwise at stays 0 and the first digit is read
    // next.
    const bool bNegative = !text.empty() && (text[0] == '-' || text[0] == '+') ? text[at++] == '-' : false;
    long long whole = 0;
    size_t digits = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
        // Tested before each further digit, so whole stops growing soon after it passes the limit,
        // however many digits the text has.
        if (whole > Marks::s_llTimeLimit / 1000000)
            return std::nullopt;
        whole = whole * 10 + (text[at] - '0');
    }
    long long fraction = 0;
    // The weight of the next decimal in microseconds: 100000 down to 1, then 0 for the rounding
    // digit, then -1 for the ignored rest. "1.2345678" collects 234567, the 8 adds one, and the
    // result is 1234568. "0.9999995" makes the fraction 1000000, which carries into a full second
    // in the sum below.
    long long scale = 100000;
    if (at < text.size() && text[at] == '.') {
        for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
            if (scale > 0)
                fraction += (text[at] - '0') * scale;
            else if (scale == 0 && text[at] >= '5')
                ++fraction;  // the seventh decimal rounds; further ones do not matter at a microsecond
            scale = scale > 0 ? scale / 10 : -1;
        }
    }
    // At least one digit is needed, so "-" and "." fail while ".5" and "5." pass. Text left over,
    // as in "1e3", fails too.
    if (digits == 0 || at != text.size())
        return std::nullopt;
    const long long us = whole * 1000000 + fraction;
    // Compared before the sign is applied, so the range is the same on both sides of zero.
    if (us > Marks::s_llTimeLimit)
        return std::nullopt;
    return bNegative ? -us : us;
}

// Cell and Uncell are a pair: an empty text is written as the missing-value mark and comes back as
// an empty text.
std::string Cell(const std::string& text) { return text.empty() ? s_pszMissing : text; }

std::string Uncell(const std::string& cell) { return cell == s_pszMissing ? std::string() : cell; }

bool IsKind(const std::string& kind)
{
    return std::find(std::begin(s_aKinds), std::end(s_aKinds), kind) != std::end(s_aKinds);
}

// An empty text stands for no colour and is valid. Otherwise it must be '#' and six hex digits, in
// either case.
bool IsColor(const std::string& color)
{
    if (color.empty())
        return true;
    return color.size() == 7 && color[0] == '#' && std::all_of(color.begin() + 1, color.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

// Returns a reference into value, so the JSON must outlive its use. Barring control characters
// also bars tabs and line breaks, which would split a cell or row of the events table. The cast to
// unsigned char lets the bytes of UTF-8 letters through.
const std::string& CheckText(const json& value, const std::string& what)
{
    if (!value.is_string())
        throw BadRequest(what + " must be a text");
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > Marks::s_nMaxTextBytes)
        throw BadRequest(what + " is longer than " + std::to_string(Marks::s_nMaxTextBytes) + " bytes");
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        throw BadRequest(what + " holds a control character");
    return text;
}

// Only integer JSON numbers pass, so 5.0 is refused although its value is whole. The upper limit
// is common to all times; the caller sets the lower one.
long long CheckTime(const json& value, const std::string& what, long long minimum)
{
    if (!value.is_number_integer())
        throw BadRequest(what + " must be a whole number of microseconds");
    // A huge unsigned number could turn negative as a long long and slip into the range. It is
    // replaced by a value just above the limit, so the test below refuses it.
    const long long time = value.is_number_unsigned() && value.get<unsigned long long>() > (1ULL << 62)
                               ? Marks::s_llTimeLimit + 1
                               : value.get<long long>();
    if (time < minimum || time > Marks::s_llTimeLimit)
        throw BadRequest(what + " is out of range");
    return time;
}

// Throws BadRequest at the first problem and changes no state, so a refused body leaves marks and
// files as they were.
std::vector<Marks::Mark> ParseMarks(const std::string& body, const std::vector<std::string>& columns)
{
    if (body.size() > s_nMaxBodyBytes)
        throw BadRequest("the marks are larger than " + std::to_string(s_nMaxBodyBytes >> 20) + " MiB");
    const json root = json::parse(body, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        throw BadRequest("the marks must be a JSON object");
    // Names and order must both match, because the extra texts of a mark are tied to their columns
    // by position alone.
    const auto given = root.find("columns");
    if (given == root.end() || !given->is_array() || given->size() != columns.size() ||
        !std::equal(columns.begin(), columns.end(), given->begin(),
                    [](const std::string& name, const json& value) { return value == name; }))
        throw BadRequest("columns must be the further columns of the events file, as given");
    const auto list = root.find("marks");
    if (list == root.end() || !list->is_array())
        throw BadRequest("marks must be an array");
    if (list->size() > Marks::s_nMaxMarks)
        throw BadRequest("more than " + std::to_string(Marks::s_nMaxMarks) + " marks");
    std::vector<Marks::Mark> marks;
    marks.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        const json& item = (*list)[i];
        const std::string where = "marks[" + std::to_string(i) + "]";
        if (!item.is_object())
            throw BadRequest(where + " must be an object");
        // A missing key is an error, even for a duration that may be empty: the sender must write
        // null to say that there is none.
        const auto field = [&](const char* name) -> const json& {
            const auto found = item.find(name);
            if (found == item.end())
                throw BadRequest(where + " has no " + name);
            return *found;
        };
        Marks::Mark mark;
        // An onset may lie before the reference and be negative; a duration starts at 0.
        mark.m_llOnset = CheckTime(field("onset"), where + ".onset", -Marks::s_llTimeLimit);
        if (!field("duration").is_null())
            mark.m_llDuration = CheckTime(field("duration"), where + ".duration", 0);
        mark.m_strType = CheckText(field("type"), where + ".type");
        mark.m_strMark = CheckText(field("mark"), where + ".mark");
        if (!IsKind(mark.m_strMark))
            throw BadRequest(where + ".mark must be annotation, selection or score");
        // WriteManifest relies on this, as it reads the duration of a selection without testing
        // for one.
        if (mark.m_strMark != "annotation" && !mark.m_llDuration)
            throw BadRequest(where + " needs a duration");
        mark.m_strColor = CheckText(field("color"), where + ".color");
        if (!IsColor(mark.m_strColor))
            throw BadRequest(where + ".color must be empty or #rrggbb");
        const json& extra = field("extra");
        if (!extra.is_array() || extra.size() != columns.size())
            throw BadRequest(where + ".extra must hold one text per further column");
        for (size_t c = 0; c < extra.size(); ++c)
            mark.m_vecExtra.push_back(CheckText(extra[c], where + ".extra[" + std::to_string(c) + "]"));
        marks.push_back(std::move(mark));
    }
    // In onset order, as an events file lists them (ties as given).
    std::stable_sort(marks.begin(), marks.end(),
                     [](const Marks::Mark& a, const Marks::Mark& b) { return a.m_llOnset < b.m_llOnset; });
    return marks;
}

// Writes `content` to a temporary file beside `file` and renames it over `file`.
void WriteAtomically(const std::filesystem::path& file, const std::string& content)
{
    std::filesystem::path temporary = file;
    // The temporary file lies in the same directory, so the rename stays within one file system.
    // The process id keeps two processes apart, but not two threads; within one Marks object the
    // lock in Save does that.
    temporary += ".saving-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool bOk = fd >= 0;
    // write() may take fewer bytes than offered, so the loop goes on from where it stopped. A
    // result of 0 or less ends it as a failure.
    for (size_t done = 0; bOk && done < content.size();) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        bOk = wrote > 0;
        done += bOk ? static_cast<size_t>(wrote) : 0;
    }
    // The content is forced to disk before the rename, or a crash could leave the final name on a
    // file whose data never arrived.
    bOk = bOk && ::fsync(fd) == 0;
    // close() stands first in the condition so that it runs even after an earlier failure.
    if (fd >= 0)
        bOk = ::close(fd) == 0 && bOk;
    std::error_code error;
    if (bOk)
        std::filesystem::rename(temporary, file, error);
    // On failure the former file is still in place, and only the temporary one is removed. That
    // call reuses error, whose value no longer matters.
    if (!bOk || error) {
        std::filesystem::remove(temporary, error);
        throw Cli::Error(Base::PathToUtf8(file), "cannot be written", Cli::Error::s_nFailureExitCode);
    }
}

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Tests the input stream, which has failed if the file could not be opened. Inserting an empty
    // buffer sets the fail state on text only, so an empty file is returned as an empty string.
    if (!in)
        throw Cli::Error(Base::PathToUtf8(file), "cannot be read", Cli::Error::s_nFailureExitCode);
    return text.str();
}

std::string Seconds(long long us) { return Cli::Text::FormatSecondsExact(KCBaseTimeDiff(us)); }

}  // namespace

std::filesystem::path FindSavedBase(const Cli::Manifest& manifest)
{
    std::filesystem::path base = FindFile(manifest);
    // Removes only the last extension: "/d/rec.edf" gives "/d/rec", and "/d/rec.a.edf" gives
    // "/d/rec.a". Layout uses the same base for its montage file.
    base.replace_extension();
    return base;
}

Marks::Marks(const Cli::Recording& recording) : m_tReference(recording.GetReference())
{
    const Cli::Manifest& manifest = recording.GetManifest();
    // Stays empty for a recording opened from plain files, which is how Save knows that there is
    // no manifest to update.
    if (!manifest.IsFromFiles())
        m_pathManifest = FindFile(manifest);
    const std::filesystem::path base = FindSavedBase(manifest);
    m_pathEvents = base;
    m_pathEvents += ".events.tsv";
    m_pathAnnotations = base;
    m_pathAnnotations += ".annotations.edf";
    std::error_code error;
    // An existing events file takes precedence: the selections in the manifest are then not read
    // at all.
    if (std::filesystem::exists(m_pathEvents, error)) {
        ReadEvents();
        return;
    }
    for (const Cli::TimeRange& range : manifest.GetSelections()) {
        // Selections by annotation pattern do not become marks; WriteManifest carries them over
        // unchanged.
        if (!range.m_strAnnotations.empty())
            continue;
        Mark mark;
        mark.m_llOnset = KCBaseTimeDiff::FromSeconds(range.m_dStart).GetTimeDiff();
        // The end is converted on its own and the onset subtracted after that, so onset plus
        // duration gives exactly the converted end, with no second rounding.
        mark.m_llDuration = KCBaseTimeDiff::FromSeconds(range.m_dEnd).GetTimeDiff() - mark.m_llOnset;
        mark.m_strType = "selection";
        mark.m_strMark = "selection";
        m_vecMarks.push_back(std::move(mark));
    }
}

// Strict about the times and lenient about the rest: a bad onset or duration ends the reading with
// file and line, while an unknown mark or colour falls back to a default.
void Marks::ReadEvents()
{
    std::istringstream in(ReadFile(m_pathEvents));
    // Always throws, so the code after a call may rely on the tested condition, as with *onset
    // below.
    const auto fail = [this](size_t line, const std::string& reason) {
        throw Cli::Error(Base::PathToUtf8(m_pathEvents) + ":" + std::to_string(line), reason,
                         Cli::Error::s_nFailureExitCode);
    };
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = SplitTabs(line);
    std::map<std::string, size_t> where;
    // emplace keeps the first entry, so if a column name occurs twice, the left one is read.
    for (size_t c = 0; c < header.size(); ++c)
        where.emplace(header[c], c);
    // Only these three are required. Without "mark" or "color" the lookup below gives an empty
    // text.
    for (const char* name : {"onset", "duration", "trial_type"}) {
        if (where.count(name) == 0)
            fail(1, std::string("has no column ") + name);
    }
    // Runs parallel to m_vecColumns: the name there, the position in the row here. The header
    // onset, duration, trial_type, channel gives {"channel"} and {3}.
    std::vector<size_t> extra;
    for (size_t c = 0; c < header.size(); ++c) {
        if (std::find(std::begin(s_aFixedColumns), std::end(s_aFixedColumns), header[c]) == std::end(s_aFixedColumns)) {
            m_vecColumns.push_back(header[c]);
            extra.push_back(c);
        }
    }
    // An absent column, a row that is too short and a missing-value cell all read as an empty
    // text.
    const auto cell = [&](const std::vector<std::string>& cells, const char* name) {
        const auto found = where.find(name);
        return found == where.end() || found->second >= cells.size() ? std::string() : Uncell(cells[found->second]);
    };
    // Starts at 2, after the header, and counts empty lines as well, so that the number in an
    // error matches the file.
    for (size_t number = 2; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::vector<std::string> cells = SplitTabs(line);
        Mark mark;
        const auto onset = ParseMicroseconds(cell(cells, "onset"));
        if (!onset)
            fail(number, "onset is not a number of seconds");
        mark.m_llOnset = *onset;
        const std::string duration = cell(cells, "duration");
        // An empty cell leaves the duration unset, which differs from a duration of 0.
        if (!duration.empty()) {
            const auto parsed = ParseMicroseconds(duration);
            if (!parsed || *parsed < 0)
                fail(number, "duration is not a number of seconds");
            mark.m_llDuration = *parsed;
        }
        mark.m_strType = cell(cells, "trial_type");
        mark.m_strMark = cell(cells, "mark");
        // Rows without a usable mark become annotations. So does a selection or score without a
        // duration, as ParseMarks would refuse it when the page sends it back.
        if (mark.m_strMark.empty() || !IsKind(mark.m_strMark) || (mark.m_strMark != "annotation" && !mark.m_llDuration))
            mark.m_strMark = "annotation";
        mark.m_strColor = cell(cells, "color");
        if (!IsColor(mark.m_strColor))
            mark.m_strColor.clear();
        for (const size_t c : extra)
            mark.m_vecExtra.push_back(c < cells.size() ? Uncell(cells[c]) : std::string());
        m_vecMarks.push_back(std::move(mark));
    }
}

std::string Marks::GetJson() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    json marks = json::array();
    for (const Mark& mark : m_vecMarks)
        marks.push_back({{"onset", mark.m_llOnset},
                         {"duration", mark.m_llDuration ? json(*mark.m_llDuration) : json()},
                         {"type", mark.m_strType},
                         {"mark", mark.m_strMark},
                         {"color", mark.m_strColor},
                         {"extra", mark.m_vecExtra}});
    // Only the file names are given, without their directories. The manifest's name is empty if
    // there is none.
    const json answer = {{"columns", m_vecColumns},
                         {"marks", marks},
                         {"files",
                          {{"events", Base::PathToUtf8(m_pathEvents.filename())},
                           {"annotations", Base::PathToUtf8(m_pathAnnotations.filename())},
                           {"manifest", Base::PathToUtf8(m_pathManifest.filename())}}}};
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Marks::Save(const std::string& body)
{
    // Parsed before the lock is taken, so a large body does not hold up GetJson. It reads only
    // m_vecColumns, which is filled during construction.
    std::vector<Mark> marks = ParseMarks(body, m_vecColumns);
    // Held during all the writing, since two saves at once would use the same temporary names.
    const std::lock_guard<std::mutex> lock(m_Mutex);
    WriteEvents(marks);
    WriteAnnotations(marks);
    if (!m_pathManifest.empty())
        WriteManifest(marks);
    // Comes last, so that if a write throws, GetJson still gives the former marks.
    m_vecMarks = std::move(marks);
}

void Marks::WriteEvents(const std::vector<Mark>& marks) const
{
    std::string text;
    for (size_t c = 0; c < s_nFixedColumns; ++c)
        text += (c ? "\t" : "") + std::string(s_aFixedColumns[c]);
    // The further columns follow the fixed ones here, and the extra texts of each row follow in
    // the same order, whatever their places in the file that was read.
    for (const std::string& column : m_vecColumns)
        text += "\t" + column;
    text += "\n";
    for (const Mark& mark : marks) {
        text += Seconds(mark.m_llOnset) + "\t" + (mark.m_llDuration ? Seconds(*mark.m_llDuration) : s_pszMissing) +
                "\t" + Cell(mark.m_strType) + "\t" + mark.m_strMark + "\t" + Cell(mark.m_strColor);
        for (const std::string& value : mark.m_vecExtra)
            text += "\t" + Cell(value);
        text += "\n";
    }
    WriteAtomically(m_pathEvents, text);
}

void Marks::WriteAnnotations(const std::vector<Mark>& marks) const
{
    // The file starts at the whole second at or before the reference and every onset.
    long long first = 0;
    // Starting from 0 and 1 makes the span at least one microsecond and includes the reference,
    // even without marks.
    long long last = 1;
    for (const Mark& mark : marks) {
        first = std::min(first, mark.m_llOnset);
        last = std::max(last, mark.m_llOnset + mark.m_llDuration.value_or(0));
    }
    const long long reference = m_tReference.GetMicrosecondsSinceEpoch();
    // Adding a second and taking the remainder again keeps it from being negative for times before
    // the epoch. For a sum of -1500000 it is 500000, so the start is -2000000, the whole second
    // before.
    const long long startUs = reference + first - ((reference + first) % 1000000 + 1000000) % 1000000;
    const long long shift = reference - startUs;  // µs from the file's start to the axis' zero

    // Each annotation goes into the record whose time holds its onset; the record duration is the one
    // of a few that makes the file smallest, as every record is as long as the fullest one.
    const long long span = last + shift;
    long long bestSeconds = 1;
    long long bestBytes = -1;
    std::vector<size_t> bytesPerRecord;
    // Long records hold more marks each, short ones are more numerous. Take two marks of 50
    // estimated bytes at 0.5 s and 100.5 s with no shift: 1 s needs 101 records of 82 bytes, 60 s
    // needs two, and 300 s needs one of 132, which is the smallest.
    for (const long long seconds : {1LL, 2LL, 5LL, 10LL, 30LL, 60LL, 300LL, 600LL, 1800LL, 3600LL, 21600LL, 86400LL}) {
        const long long records = std::max(1LL, (span + seconds * 1000000 - 1) / (seconds * 1000000));
        // EDF gives the number of records eight characters in the header, so a greater count could
        // not be written.
        if (records > 99999999)
            continue;
        std::map<long long, size_t> fill;
        // Only an estimate for comparing durations; the real size is measured further down. The
        // min() puts an onset at the very end of the span into the last record: at 10 s of a 10 s
        // span with 1 s records, index 10 becomes 9.
        for (const Mark& mark : marks)
            fill[std::min((mark.m_llOnset + shift) / (seconds * 1000000), records - 1)] += mark.m_strType.size() + 40;
        size_t fullest = 0;
        for (const auto& [record, bytes] : fill)
            fullest = std::max(fullest, bytes);
        const long long total = records * static_cast<long long>(fullest + 32);
        // Strictly smaller, so of equal totals the shorter duration, tried first, is kept.
        if (bestBytes < 0 || total < bestBytes) {
            bestBytes = total;
            bestSeconds = seconds;
        }
    }
    const long long records = std::max(1LL, (span + bestSeconds * 1000000 - 1) / (bestSeconds * 1000000));
    std::vector<std::vector<Cli::EdfAnnotation>> perRecord(static_cast<size_t>(records));
    for (const Mark& mark : marks) {
        Cli::EdfAnnotation annotation;
        // Onsets in this file count from its own start, so the shift is added, which also makes
        // negative ones 0 or more.
        annotation.m_dOnset = static_cast<double>(mark.m_llOnset + shift) / 1e6;
        if (mark.m_llDuration)
            annotation.m_dDuration = static_cast<double>(*mark.m_llDuration) / 1e6;
        annotation.m_strText = mark.m_strType;
        // The same index as in the estimate, with the same clamp; without it an onset at the end
        // of the span would fall outside the vector.
        perRecord[static_cast<size_t>(std::min((mark.m_llOnset + shift) / (bestSeconds * 1000000), records - 1))]
            .push_back(std::move(annotation));
    }
    // One size applies to all records, so it has to be that of the fullest one. The start second
    // of the last record, the largest there is, is passed for each list.
    size_t annotationBytes = 0;
    for (const auto& list : perRecord)
        annotationBytes =
            std::max(annotationBytes, Cli::EdfWriter::GetAnnotationBytes(list, (records - 1) * bestSeconds));
    std::filesystem::path temporary = m_pathAnnotations;
    temporary += ".saving-" + std::to_string(::getpid());
    try {
        Cli::EdfWriter writer(temporary, KCBaseTime(startUs), static_cast<int>(bestSeconds), records, {}, "X X X X",
                              "X X X", annotationBytes);
        // Records without annotations are written as well, because the writer was told the number
        // of records beforehand.
        for (const auto& list : perRecord)
            writer.WriteRecord({}, list);
        writer.Finish();
    } catch (const Cli::Error&) {
        // Removes the partial file and passes the same error on, so the former annotation file
        // stays in place.
        std::error_code error;
        std::filesystem::remove(temporary, error);
        throw;
    }
    std::error_code error;
    std::filesystem::rename(temporary, m_pathAnnotations, error);
    if (error)
        throw Cli::Error(Base::PathToUtf8(m_pathAnnotations), "cannot be written", Cli::Error::s_nFailureExitCode);
}

void Marks::WriteManifest(const std::vector<Mark>& marks) const
{
    // Read afresh from disk, so changes made to other keys since loading are kept. The ordered
    // type keeps the keys in their order.
    nlohmann::ordered_json root = nlohmann::ordered_json::parse(ReadFile(m_pathManifest), nullptr, false);
    // Stops before anything is written, so a manifest that cannot be parsed is not overwritten.
    if (root.is_discarded() || !root.is_object())
        throw Cli::Error(Base::PathToUtf8(m_pathManifest), "is no longer a JSON object; its selections are not saved",
                         Cli::Error::s_nFailureExitCode);
    // Selections by annotation pattern stay as they are; the ranges are the ones marked.
    nlohmann::ordered_json selections = nlohmann::ordered_json::array();
    const auto old = root.find("selections");
    if (old != root.end() && old->is_array()) {
        // Old time ranges are dropped here and come back only if they are among the marks, so a
        // selection removed on the page also leaves the manifest.
        for (const auto& entry : *old) {
            if (entry.is_object() && entry.contains("annotations"))
                selections.push_back(entry);
        }
    }
    for (const Mark& mark : marks) {
        // The manifest takes seconds and an end instead of a duration: onset 1500000 with duration
        // 500000 becomes start 1.5 and end 2.0.
        if (mark.m_strMark == "selection")
            selections.push_back({{"start", static_cast<double>(mark.m_llOnset) / 1e6},
                                  {"end", static_cast<double>(mark.m_llOnset + *mark.m_llDuration) / 1e6}});
    }
    root["selections"] = std::move(selections);
    WriteAtomically(m_pathManifest, root.dump(2) + "\n");
}

}  // namespace View
