/*
 * Reads one signal of an EDF or BDF file, with its texts, start time, scale and timeline, into a
 * KCBioSignalContent. Read checks the fixed header and the signal headers against the file size,
 * picks the signal and gathers byte positions in a KCRecordLayout. ReadRecords follows that layout
 * to fill the sample storage and, for EDF+ and BDF+, to collect the record onsets, from which
 * BuildTimeline makes the timeline. The checks in Read have to run first, because the later steps
 * divide and index without testing again. A failure returns false with a reason in fault, and the
 * content may then be partly filled.
 */
#include "platform/biofile/KCBioEdfReader.h"

#include "platform/biofile/KCBioSignal.h"
#include "platform/biofile/KCBioTextUtils.h"

#include <strm/base/KCBaseMathUtils.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace Bio {
namespace {

constexpr std::uint64_t kFixedHeaderBytes = 256;
constexpr std::uint64_t kSignalHeaderBytes = 256;
// Data records are read in pieces of about this size.
constexpr std::uint64_t kChunkBytes = 1 << 18;

// Sizes of the per-signal header fields, which are stored field by field for all signals.
enum ESignalField : size_t { eLabel, eTransducer, eUnit, ePhysMin, ePhysMax, eDigMin, eDigMax, ePrefilter, eSpr };
// Indexed by ESignalField. The tenth entry has no enumerator and is not read; it completes the sum
// to kSignalHeaderBytes: 16 + 80 + 5 × 8 + 80 + 8 + 32 = 256.
constexpr std::array<std::uint64_t, 10> kSignalFieldBytes = {16, 80, 8, 8, 8, 8, 8, 80, 8, 32};

std::string Number(std::uint64_t value) { return std::to_string(value); }

// Bytes of physical memory; 0 when unknown.
std::uint64_t PhysicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it has no answer, so both values are tested while still signed; cast
    // first, -1 would become a huge number.
    return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

// What Read keeps of one signal's header. The views point into its signalHeaders buffer, which
// must outlive them and not be resized. Annotation signals keep the default gain and offset, since
// their scale is not parsed.
struct KCSignalHeader {
    std::string_view m_fields[9];
    bool m_bAnnotation = false;
    std::uint64_t m_nSamplesPerRecord = 0;
    std::uint64_t m_nOffsetInRecord = 0;  // bytes
    double m_dGain = 1.0;
    double m_dOffset = 0.0;
};

std::string Describe(size_t index, const KCSignalHeader& signal)
{
    // This number counts all signals of the header from 1, annotation signals included, so it can
    // differ from the number that a selector uses for the same signal.
    return "signal " + Number(index + 1) + " (" + KCBioTextUtils::Quote(signal.m_fields[eLabel]) + ")";
}

// The physical scale of a data signal; false with `fault` when its header fields do not give one.
bool ParseScale(size_t index, KCSignalHeader& signal, std::string& fault)
{
    const auto physMin = KCBioTextUtils::ParseNumber(signal.m_fields[ePhysMin]);
    const auto physMax = KCBioTextUtils::ParseNumber(signal.m_fields[ePhysMax]);
    const auto digMin = KCBioTextUtils::ParseInteger(signal.m_fields[eDigMin]);
    const auto digMax = KCBioTextUtils::ParseInteger(signal.m_fields[eDigMax]);
    const char* bad = !physMin   ? "physical minimum"
                      : !physMax ? "physical maximum"
                      : !digMin  ? "digital minimum"
                      : !digMax  ? "digital maximum"
                                 : nullptr;
    if (bad != nullptr) {
        // Tests in the same order as for bad above, so that the name and the quoted text belong to
        // the same field.
        const ESignalField field = !physMin ? ePhysMin : !physMax ? ePhysMax : !digMin ? eDigMin : eDigMax;
        fault = Describe(index, signal) + ": " + bad + " " + KCBioTextUtils::Quote(signal.m_fields[field]) +
                " is not a number";
        return false;
    }
    // Keeps the divisor of the gain above zero. The physical limits may be in either order: a
    // minimum above the maximum gives a negative gain.
    if (*digMin >= *digMax) {
        fault = Describe(index, signal) + ": digital minimum " + std::to_string(*digMin) +
                " is not below digital maximum " + std::to_string(*digMax);
        return false;
    }
    if (*physMin == *physMax) {
        fault = Describe(index, signal) + ": physical minimum equals physical maximum";
        return false;
    }
    // The straight line through both pairs of limits. Physical -100 to 100 over digital -2048 to
    // 2047 gives a gain of 200 / 4095, about 0.0488, and an offset of about 0.0244. The digital
    // limits become doubles before the subtraction, so it cannot overflow an integer.
    signal.m_dGain = (*physMax - *physMin) / (static_cast<double>(*digMax) - static_cast<double>(*digMin));
    signal.m_dOffset = *physMin - signal.m_dGain * static_cast<double>(*digMin);
    // Limits that differ can still give an infinite gain when they are huge, or one that
    // underflows to zero when they are very close.
    if (!std::isfinite(signal.m_dGain) || !std::isfinite(signal.m_dOffset) || signal.m_dGain == 0.0) {
        fault = Describe(index, signal) + ": physical range is out of bounds";
        return false;
    }
    return true;
}

// The onset of the time-keeping annotation that starts a record's annotation bytes.
std::optional<long long> ParseTimeKeeping(const char* bytes, size_t size)
{
    // The onset text ends at 0x14, or at 0x15 where a duration follows. "+12.5" and then 0x14
    // passes "+12.5" on to ParseSeconds.
    const char* end = std::find_if(bytes, bytes + size, [](char c) { return c == 0x14 || c == 0x15 || c == 0; });
    // Refuses a text without an end mark, an empty one and one without a sign. With size 0 the
    // first test already holds, so bytes[0] is not read.
    if (end == bytes + size || *end == 0 || end == bytes || (bytes[0] != '+' && bytes[0] != '-'))
        return std::nullopt;
    return KCBioTextUtils::ParseSeconds(std::string_view(bytes, static_cast<size_t>(end - bytes)));
}

bool ParseTwoDigits(std::string_view text, size_t at, int& value)
{
    // The bounds come first, so a short text fails instead of being read past its end. The casts
    // are needed because isdigit is undefined for negative char values. On failure value stays as
    // it was.
    if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1])))
        return false;
    value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

// The header's start date-time: "dd.mm.yy" and "hh.mm.ss", years 85–99 in the 1900s and 00–84 in the 2000s;
// EDF+ writes "yy" for later years and keeps the full year in the recording field ("Startdate dd-MMM-yyyy").
bool ParseStart(std::string_view date, std::string_view time, std::string_view recording, bool plus, KCBaseTime& start,
                std::string& fault)
{
    int day = 0, month = 0, yy = 0, hour = 0, minute = 0, second = 0;
    // Just the digits are looked at, not the characters between them.
    const bool dateOk = ParseTwoDigits(date, 0, day) && ParseTwoDigits(date, 3, month);
    const bool timeOk =
        ParseTwoDigits(time, 0, hour) && ParseTwoDigits(time, 3, minute) && ParseTwoDigits(time, 6, second);
    // Stays 0 when neither branch below finds a year, and the test after them relies on that.
    int year = 0;
    if (dateOk && ParseTwoDigits(date, 6, yy)) {
        year = yy >= 85 ? 1900 + yy : 2000 + yy;
    } else if (dateOk && plus && date.substr(6, 2) == "yy") {
        // In "Startdate 02-MAR-2091" the day starts at character 10 and the year takes characters
        // 17 to 20, hence the least length of 21.
        const std::string_view rec = KCBioTextUtils::Trim(recording);
        const auto full = rec.size() >= 21 && rec.substr(0, 10) == "Startdate "
                              ? KCBioTextUtils::ParseInteger(rec.substr(17, 4))
                              : std::nullopt;
        if (!full) {
            fault =
                "start date " + KCBioTextUtils::Quote(date) + " leaves the year to the recording field, which has none";
            return false;
        }
        year = static_cast<int>(*full);
    }
    if (year == 0 || !timeOk) {
        fault = "start date and time " + KCBioTextUtils::Quote(date) + " " + KCBioTextUtils::Quote(time) +
                " are not dd.mm.yy and hh.mm.ss";
        return false;
    }
    start = KCBaseTime::FromCivil(year, month, day, hour, minute, second);
    if (!start.IsValid()) {
        fault = "start date and time " + KCBioTextUtils::Quote(date) + " " + KCBioTextUtils::Quote(time) +
                " do not name a valid date-time";
        return false;
    }
    return true;
}

// Copies count packed samples from file bytes to storage units. The 16-bit samples are
// little-endian in the file, so a little-endian machine can copy them as they are while others put
// each one together from its two bytes. The 24-bit samples keep their three bytes unchanged.
template <typename Codec>
void Decode(const char* bytes, std::uint64_t count, typename Codec::Unit* units)
{
    if (count == 0)
        return;  // a signal without samples has no storage: memcpy must not see its null pointer
    if constexpr (std::is_same_v<Codec, KCBioInt16Codec>) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(units, bytes, static_cast<size_t>(count) * 2);
#else
        for (std::uint64_t i = 0; i < count; ++i) {
            // Going through unsigned char prevents sign extension, which would spoil the upper
            // bits. The bytes FE FF give 254 and 255, joined to 65534, which is -2 as a signed
            // 16-bit value.
            const auto lo = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]));
            const auto hi = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i + 1]));
            units[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        }
#endif
    } else {
        std::memcpy(units, bytes, static_cast<size_t>(count) * 3);
    }
}

// Where ReadRecords finds its bytes: position p of record r, counted from 0, lies at
// m_nHeaderBytes + r * m_nRecordBytes + p. m_nRecordBytes must not be 0, since ReadRecords divides
// by it.
struct KCRecordLayout {
    std::uint64_t m_nHeaderBytes = 0;
    std::uint64_t m_nRecordBytes = 0;
    std::uint64_t m_nRecords = 0;
    std::uint64_t m_nSignalOffset = 0;  // bytes of the selected signal within a record
    std::uint64_t m_nSignalSamples = 0;
    // Set for EDF+ and BDF+ files with at least one record. Without it the annotation fields below
    // are not used to read onsets.
    bool m_bTimeKeeping = false;
    std::uint64_t m_nAnnotationOffset = 0;
    std::uint64_t m_nAnnotationBytes = 0;
};

// Reads the selected signal's samples and, where wanted, every record's onset.
template <typename Codec>
bool ReadRecords(const Base::KCBaseByteSource& source, const KCRecordLayout& layout, KCBioStoredValues<Codec>& values,
                 std::vector<long long>& onsets, std::string& fault)
{
    // File positions count bytes, while positions in units count codec units, of which a sample
    // has kUnitsPerSample. The two must not be mixed.
    constexpr std::uint64_t bytesPerSample = Codec::kUnitsPerSample == 3 ? 3 : 2;
    const std::uint64_t signalBytes = layout.m_nSignalSamples * bytesPerSample;
    typename Codec::Unit* units = values.GetUnits();
    if (layout.m_bTimeKeeping)
        onsets.reserve(static_cast<size_t>(layout.m_nRecords));

    const auto takeOnset = [&](const char* bytes, size_t size, std::uint64_t record) {
        const std::optional<long long> onset = ParseTimeKeeping(bytes, size);
        if (!onset) {
            fault = "data record " + Number(record + 1) + " does not start with a time-keeping annotation";
            return false;
        }
        onsets.push_back(*onset);
        return true;
    };
    const auto shrank = [&]() {
        fault = "the file shrank while it was read";
        return false;
    };

    // Small records are read several at a time and whole. The condition also makes perChunk at
    // least 1, without which the loop would not advance. Records of 5000 bytes give 262144 / 5000
    // = 52 a read.
    if (layout.m_nRecordBytes <= kChunkBytes) {
        const std::uint64_t perChunk = kChunkBytes / layout.m_nRecordBytes;
        // A file with fewer records than one chunk holds gets a buffer of just their size.
        std::vector<char> buffer(static_cast<size_t>(std::min(perChunk, layout.m_nRecords) * layout.m_nRecordBytes));
        for (std::uint64_t first = 0; first < layout.m_nRecords; first += perChunk) {
            const std::uint64_t count = std::min(perChunk, layout.m_nRecords - first);
            if (!source.ReadExact(layout.m_nHeaderBytes + first * layout.m_nRecordBytes, buffer.data(),
                                  static_cast<size_t>(count * layout.m_nRecordBytes)))
                return shrank();
            for (std::uint64_t i = 0; i < count; ++i) {
                const char* record = buffer.data() + i * layout.m_nRecordBytes;
                // Samples of successive records go next to each other in storage, so record r
                // starts at sample r * m_nSignalSamples.
                Decode<Codec>(record + layout.m_nSignalOffset, layout.m_nSignalSamples,
                              units + (first + i) * layout.m_nSignalSamples * Codec::kUnitsPerSample);
                if (layout.m_bTimeKeeping && !takeOnset(record + layout.m_nAnnotationOffset,
                                                        static_cast<size_t>(layout.m_nAnnotationBytes), first + i))
                    return false;
            }
            // Commit is given the total number of samples decoded since the first record, not the
            // number in this chunk, so it has to follow the decoding.
            values.Commit((first + count) * layout.m_nSignalSamples);
        }
        values.Finish();
        return true;
    }

    // Large records: read only the parts wanted, the signal in pieces.
    const std::uint64_t piece = kChunkBytes / bytesPerSample * bytesPerSample;
    std::vector<char> buffer(static_cast<size_t>(std::min(piece, std::max(signalBytes, layout.m_nAnnotationBytes))));
    for (std::uint64_t r = 0; r < layout.m_nRecords; ++r) {
        const std::uint64_t start = layout.m_nHeaderBytes + r * layout.m_nRecordBytes;
        // Does not run at all for a signal without samples; the record's onset is still read
        // below.
        for (std::uint64_t done = 0; done < signalBytes; done += piece) {
            const std::uint64_t size = std::min(piece, signalBytes - done);
            if (!source.ReadExact(start + layout.m_nSignalOffset + done, buffer.data(), static_cast<size_t>(size)))
                return shrank();
            Decode<Codec>(buffer.data(), size / bytesPerSample,
                          units + (r * layout.m_nSignalSamples + done / bytesPerSample) * Codec::kUnitsPerSample);
        }
        if (layout.m_bTimeKeeping) {
            // The onset stands at the start of the annotation bytes, so the first bufferful is
            // enough when they are longer than the buffer. The buffer can be used again here
            // because the samples in it are already decoded.
            const auto size = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), layout.m_nAnnotationBytes));
            if (!source.ReadExact(start + layout.m_nAnnotationOffset, buffer.data(), size))
                return shrank();
            if (!takeOnset(buffer.data(), size, r))
                return false;
        }
        values.Commit((r + 1) * layout.m_nSignalSamples);
    }
    values.Finish();
    return true;
}

// The timeline from the record onsets: an even grid where they follow one another without gaps.
bool BuildTimeline(std::vector<long long> onsets, bool discontinuous, const KCRecordLayout& layout, double rate,
                   double recordMicroseconds, KCBioSignalContent& content, std::string& fault)
{
    const std::uint64_t spr = layout.m_nSignalSamples;
    // There are no onsets for plain EDF and BDF or for a file without records; the offset is then
    // 0 and the loop below does not run.
    const long long first = onsets.empty() ? 0 : onsets.front();
    // The first onset is handed over as a separate offset, and the timeline itself counts from
    // that record.
    content.m_tdOffset = KCBaseTimeDiff(first);
    // The last sample of a record, computed as KCBioRecordTimeline does; the next record must start after it.
    const long long lastInRecord =
        spr > 0 ? KCBaseMathUtils::RoundSaturated(static_cast<double>(spr - 1) *
                                                  (recordMicroseconds / static_cast<double>(spr)))
                : 0;
    bool even = !discontinuous;
    for (size_t r = 0; r < onsets.size(); ++r) {
        if (r > 0 && onsets[r] <= onsets[r - 1] + lastInRecord) {
            fault =
                "onsets go backwards: data record " + Number(r + 1) + " starts at " +
                KCBioTextUtils::FormatSeconds(onsets[r]) + " s, before data record " + Number(r) +
                (onsets[r] < onsets[r - 1] ? " at " + KCBioTextUtils::FormatSeconds(onsets[r - 1]) + " s" : " ends");
            return false;
        }
        onsets[r] -= first;
        // Sample r * spr is the first of record r: with 256 samples a record at 256 Hz, record 3
        // belongs at 3000000 microseconds. A difference of one microsecond still counts as on the
        // grid, which leaves room for rounding.
        const long long grid = KCBaseMathUtils::CalculateOffset(static_cast<long long>(r * spr), rate).GetTimeDiff();
        even = even && std::llabs(onsets[r] - grid) <= 1;
    }
    // Tests the end of the last record, not just its start, and does so on times relative to the
    // first onset.
    if (!onsets.empty() &&
        onsets.back() + KCBaseMathUtils::RoundSaturated(recordMicroseconds) >= KCBioTextUtils::kMaxMicroseconds) {
        fault = "data record onsets exceed the time range";
        return false;
    }
    const std::uint64_t n = layout.m_nRecords * spr;
    // A file marked discontinuous keeps its record onsets even if they happen to lie on the grid.
    // A signal without samples has nothing to place, so it takes the even timeline with n = 0.
    if (even || spr == 0)
        content.m_spTimeline = std::make_unique<KCBioEvenTimeline>(n, rate);
    else
        content.m_spTimeline = std::make_unique<KCBioRecordTimeline>(std::move(onsets), spr, recordMicroseconds);
    return true;
}

}  // namespace

// Compares the whole 8-byte version field: "0" and seven spaces for EDF, the byte FF and BIOSEMI
// for BDF. A source too short to read gives false.
bool KCBioEdfReader::IsEdf(const Base::KCBaseByteSource& source)
{
    char version[8];
    if (!source.ReadExact(0, version, sizeof version))
        return false;
    const std::string_view text(version, sizeof version);
    // The literal is in two parts because B is a hexadecimal digit and would otherwise be read as
    // part of the escape.
    return text == "0       " || text == "\xFF"
                                         "BIOSEMI";
}

bool KCBioEdfReader::Read(const Base::KCBaseByteSource& source, const std::string& selector,
                          KCBioSignalContent& content, std::string& fault)
{
    const std::uint64_t fileBytes = source.GetSize();
    std::array<char, kFixedHeaderBytes> fixed{};
    if (fileBytes < kFixedHeaderBytes) {
        fault = "the file holds " + Number(fileBytes) + " bytes, fewer than the 256 bytes of a header";
        return false;
    }
    if (!source.ReadExact(0, fixed.data(), fixed.size())) {
        fault = "the file shrank while it was read";
        return false;
    }
    // The views point into fixed, so they are good just while Read runs; texts that go to the
    // content are widened into it.
    const auto text = [&](size_t offset, size_t size) { return std::string_view(fixed.data() + offset, size); };
    // The first byte alone decides between 24-bit and 16-bit samples here.
    const bool bdf = fixed[0] == '\xFF';
    const std::uint64_t bytesPerSample = bdf ? 3 : 2;

    // Four characters hold at most 9999, which bounds the header size and the sums over the
    // signals below.
    const auto nrOfSignals = KCBioTextUtils::ParseInteger(text(252, 4));
    if (!nrOfSignals || *nrOfSignals < 1) {
        fault = "number of signals " + KCBioTextUtils::Quote(text(252, 4)) + " is not a positive number";
        return false;
    }
    const auto ns = static_cast<std::uint64_t>(*nrOfSignals);
    const auto headerBytes = KCBioTextUtils::ParseInteger(text(184, 8));
    if (!headerBytes) {
        fault = "header size " + KCBioTextUtils::Quote(text(184, 8)) + " is not a number";
        return false;
    }
    // For 3 signals this is 256 + 3 × 256 = 1024 bytes, and the header must state exactly that.
    const std::uint64_t expectedHeader = kFixedHeaderBytes + ns * kSignalHeaderBytes;
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    if (*headerBytes < 0 || static_cast<std::uint64_t>(*headerBytes) != expectedHeader) {
        fault = "header size " + std::to_string(*headerBytes) + " does not fit " + Number(ns) + " signals (" +
                Number(expectedHeader) + " bytes)";
        return false;
    }
    // Also keeps fileBytes - expectedHeader from wrapping below zero further down, and refuses a
    // short file before the signal headers are allocated.
    if (fileBytes < expectedHeader) {
        fault = "header says " + Number(expectedHeader) + " bytes but the file holds " + Number(fileBytes);
        return false;
    }
    std::vector<char> signalHeaders(static_cast<size_t>(ns * kSignalHeaderBytes));
    if (!source.ReadExact(kFixedHeaderBytes, signalHeaders.data(), signalHeaders.size())) {
        fault = "the file shrank while it was read";
        return false;
    }

    const std::string_view reserved = KCBioTextUtils::Trim(text(192, 44));
    const bool plus = reserved.substr(0, 5) == "EDF+C" || reserved.substr(0, 5) == "EDF+D" ||
                      reserved.substr(0, 5) == "BDF+C" || reserved.substr(0, 5) == "BDF+D";
    // reserved[4] exists here, because plus is true just when one of the five-character marks was
    // found.
    const bool discontinuous = plus && reserved[4] == 'D';
    const std::string format = std::string(bdf ? "BDF" : "EDF") + (plus ? (discontinuous ? "+D" : "+C") : "");

    std::vector<KCSignalHeader> signals(static_cast<size_t>(ns));
    std::uint64_t fieldStart = 0;
    // All labels come first, then all transducers, and so on. With 3 signals the labels take bytes
    // 0 to 47, the second one starting at 16, and the transducers start at 48.
    for (size_t field = 0; field < 9; ++field) {
        for (std::uint64_t i = 0; i < ns; ++i)
            signals[i].m_fields[field] = std::string_view(
                signalHeaders.data() + fieldStart + i * kSignalFieldBytes[field], kSignalFieldBytes[field]);
        fieldStart += ns * kSignalFieldBytes[field];
    }
    std::uint64_t recordSamples = 0;
    std::vector<size_t> dataSignals;
    std::optional<size_t> annotationSignal;
    for (size_t i = 0; i < signals.size(); ++i) {
        KCSignalHeader& signal = signals[i];
        const auto spr = KCBioTextUtils::ParseInteger(signal.m_fields[eSpr]);
        if (!spr || *spr < 0) {
            fault = Describe(i, signal) + ": samples per data record " + KCBioTextUtils::Quote(signal.m_fields[eSpr]) +
                    " is not a count";
            return false;
        }
        signal.m_nSamplesPerRecord = static_cast<std::uint64_t>(*spr);
        // A record holds the signals one after another, so each starts after the samples of those
        // before it: 256, 256 and 30 samples of 2 bytes start at 0, 512 and 1024. Annotation
        // signals take up room as well and have to be counted before they are skipped.
        signal.m_nOffsetInRecord = recordSamples * bytesPerSample;
        recordSamples += signal.m_nSamplesPerRecord;  // at most 9999 × 99999999: no overflow
        const std::string_view label = KCBioTextUtils::Trim(signal.m_fields[eLabel]);
        signal.m_bAnnotation = label == "EDF Annotations" || label == "BDF Annotations";
        if (signal.m_bAnnotation) {
            // The first annotation signal is the one that onsets are read from; further ones are
            // passed over.
            if (!annotationSignal)
                annotationSignal = i;
            continue;
        }
        // A scale that cannot be used in any data signal refuses the file, even if another signal
        // is selected.
        if (!ParseScale(i, signal, fault))
            return false;
        dataSignals.push_back(i);
    }

    // The selected signal.
    std::optional<size_t> selected;
    if (selector.empty()) {
        if (dataSignals.empty()) {
            fault = "the file holds no data signal";
            return false;
        }
        selected = dataSignals.front();
    } else if (const auto number = KCBioTextUtils::ParseInteger(selector);
               number && std::all_of(selector.begin(), selector.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Numbers count data signals alone: if the first signal of the header holds annotations,
        // "1" selects the second. The digit test above sends texts such as "+1" to the label
        // search instead.
        if (*number < 1 || static_cast<std::uint64_t>(*number) > dataSignals.size()) {
            fault = "no data signal #" + selector + " (the file holds " + Number(dataSignals.size()) + ")";
            return false;
        }
        selected = dataSignals[static_cast<size_t>(*number - 1)];
    } else {
        // The test of selected makes the first of several equal labels win.
        for (size_t i : dataSignals)
            if (!selected && KCBioTextUtils::Trim(signals[i].m_fields[eLabel]) == KCBioTextUtils::Trim(selector))
                selected = i;
        if (!selected) {
            fault = "no data signal labelled " + KCBioTextUtils::Quote(selector);
            return false;
        }
    }
    const KCSignalHeader& signal = signals[*selected];

    // Records.
    const auto nrOfRecords = KCBioTextUtils::ParseInteger(text(236, 8));
    // -1 is let through: it stands for a count that was not filled in, and the file size then
    // decides.
    if (!nrOfRecords || *nrOfRecords < -1) {
        fault = "number of data records " + KCBioTextUtils::Quote(text(236, 8)) + " is not a number";
        return false;
    }
    const auto duration = KCBioTextUtils::ParseNumber(text(244, 8));
    if (!duration || *duration < 0.0) {
        fault = "duration of a data record " + KCBioTextUtils::Quote(text(244, 8)) + " is not a number";
        return false;
    }
    const double recordMicroseconds = *duration * 1e6;
    // Checked just for a signal with samples, whose rate is later divided by the duration. A
    // duration of 0 is accepted for a signal without samples.
    if (signal.m_nSamplesPerRecord > 0 && recordMicroseconds < 1.0) {
        fault = "duration of a data record " + KCBioTextUtils::Quote(text(244, 8)) + " is below a microsecond";
        return false;
    }
    KCRecordLayout layout;
    layout.m_nHeaderBytes = expectedHeader;
    layout.m_nRecordBytes = recordSamples * bytesPerSample;
    // Guards the division on the next step and the one in ReadRecords.
    if (layout.m_nRecordBytes == 0) {
        fault = "data records hold no samples";
        return false;
    }
    const std::uint64_t available = (fileBytes - expectedHeader) / layout.m_nRecordBytes;
    // More data than the header states is accepted, and the surplus is not read.
    if (*nrOfRecords >= 0 && static_cast<std::uint64_t>(*nrOfRecords) > available) {
        fault = "header says " + std::to_string(*nrOfRecords) + " data records of " + Number(layout.m_nRecordBytes) +
                " bytes but the file holds " + Number(fileBytes - expectedHeader) + " bytes of data";
        return false;
    }
    // Without a stated count the whole records in the file are taken: data for ten and a half
    // records gives 10.
    layout.m_nRecords = *nrOfRecords >= 0 ? static_cast<std::uint64_t>(*nrOfRecords) : available;
    // Multiplied as doubles, because the integer product could overflow before it is compared.
    if (static_cast<double>(layout.m_nRecords) * recordMicroseconds >=
        static_cast<double>(KCBioTextUtils::kMaxMicroseconds)) {
        fault = Number(layout.m_nRecords) + " data records of " + KCBioTextUtils::Quote(text(244, 8)) +
                " s exceed the time range";
        return false;
    }
    if (plus && !annotationSignal) {
        fault = format + " file without its time-keeping signal '" + (bdf ? "BDF" : "EDF") + " Annotations'";
        return false;
    }
    layout.m_nSignalOffset = signal.m_nOffsetInRecord;
    layout.m_nSignalSamples = signal.m_nSamplesPerRecord;
    // Onsets are looked for in EDF+ and BDF+ alone; an annotation signal in a plain file is left
    // unread as a source of times.
    layout.m_bTimeKeeping = plus && layout.m_nRecords > 0;
    if (annotationSignal) {
        layout.m_nAnnotationOffset = signals[*annotationSignal].m_nOffsetInRecord;
        layout.m_nAnnotationBytes = signals[*annotationSignal].m_nSamplesPerRecord * bytesPerSample;
    }

    // Texts and start.
    content.m_arrFields[KCBioBiofile::ePredefinedFieldLabel] =
        KCBioTextUtils::Widen(KCBioTextUtils::Trim(signal.m_fields[eLabel]));
    content.m_arrFields[KCBioBiofile::ePredefinedFieldUnit] =
        KCBioTextUtils::Widen(KCBioTextUtils::Trim(signal.m_fields[eUnit]));
    content.m_arrFields[KCBioBiofile::ePredefinedFieldTransducer] =
        KCBioTextUtils::Widen(KCBioTextUtils::Trim(signal.m_fields[eTransducer]));
    content.m_arrFields[KCBioBiofile::ePredefinedFieldPrefiltering] =
        KCBioTextUtils::Widen(KCBioTextUtils::Trim(signal.m_fields[ePrefilter]));
    content.m_arrFields[KCBioBiofile::ePredefinedFieldPatient] =
        KCBioTextUtils::Widen(KCBioTextUtils::Trim(text(8, 80)));
    content.m_arrFields[KCBioBiofile::ePredefinedFieldRecording] =
        KCBioTextUtils::Widen(KCBioTextUtils::Trim(text(88, 80)));
    content.m_arrFields[KCBioBiofile::ePredefinedFieldFormat] = KCBioTextUtils::Widen(format);
    // Done before the samples are read, so a bad date is reported without going through the data.
    if (!ParseStart(text(168, 8), text(176, 8), text(88, 80), plus, content.m_tStart, fault))
        return false;

    // Samples, onsets and times. The signal is held in memory: one larger than the machine's memory
    // is refused before anything is allocated or read.
    std::vector<long long> onsets;
    // Cannot wrap: the records fit into the file and the signal's samples fit into a record, so
    // the product is below the file size.
    const std::uint64_t nrOfSamples = layout.m_nRecords * layout.m_nSignalSamples;
    // Divides the memory instead of multiplying the samples, which rules out overflow. An unknown
    // memory size of 0 skips the test.
    if (const std::uint64_t memory = PhysicalMemoryBytes(); memory > 0 && nrOfSamples > memory / bytesPerSample) {
        fault = "the signal's " + Number(nrOfSamples) + " samples need more memory than the machine's " +
                Number(memory) + " bytes";
        return false;
    }
    if (bdf) {
        // Storage is made for all samples at once and ReadRecords fills it in place. It holds the
        // digital values, with gain and offset given alongside.
        auto values =
            std::make_unique<KCBioStoredValues<KCBioInt24Codec>>(nrOfSamples, signal.m_dGain, signal.m_dOffset);
        if (!ReadRecords(source, layout, *values, onsets, fault))
            return false;
        // Handed over after all records are read, so a failed read leaves no half-filled values in
        // the content.
        content.m_spValues = std::move(values);
    } else {
        auto values =
            std::make_unique<KCBioStoredValues<KCBioInt16Codec>>(nrOfSamples, signal.m_dGain, signal.m_dOffset);
        if (!ReadRecords(source, layout, *values, onsets, fault))
            return false;
        content.m_spValues = std::move(values);
    }
    // The duration is at least a microsecond whenever there are samples, so this does not divide
    // by zero: 256 samples in 0.5 s give 512 Hz.
    content.m_dSampleRate =
        signal.m_nSamplesPerRecord > 0 ? static_cast<double>(signal.m_nSamplesPerRecord) / *duration : 0.0;
    // Has to follow ReadRecords, which collects the onsets; they are moved in and not needed
    // afterwards.
    if (!BuildTimeline(std::move(onsets), discontinuous, layout, content.m_dSampleRate, recordMicroseconds, content,
                       fault)) {
        // The values are already in the content at this point and are dropped again, so that they
        // do not stay there without a timeline.
        content.m_spValues.reset();
        return false;
    }
    return true;
}

}  // namespace Bio
