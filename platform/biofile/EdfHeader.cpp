/*
 * Turns the ASCII header of an EDF or BDF file into a KCHeader and checks it on the way, so that
 * later code can locate and scale samples without parsing text again. The work runs in two phases
 * that must keep their order: the fixed 256 bytes give the signal count, the sample width and the
 * size of the signal list, and the second phase uses these to read the signal headers. A bad field
 * ends the parse through Base::Fail, and the code after each check relies on that call not
 * returning. The start time is parsed separately from text kept in the header, so its faults arise
 * only when it is asked for.
 */
#include "platform/biofile/EdfHeader.h"

#include "platform/base/Fault.h"
#include "platform/biofile/Text.h"

#include <array>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>

namespace Bio::Edf {
namespace {

struct KCField {
    std::size_t m_nOffset;
    std::size_t m_nSize;
};

// The fixed header, 256 bytes.
constexpr std::uint64_t kFixedHeaderBytes = 256;
// The fields lie back to back: each offset is the previous offset plus its size, and the last ends
// at 252 + 4 = 256.
constexpr KCField kVersion{0, 8};
constexpr KCField kPatient{8, 80};
constexpr KCField kRecording{88, 80};
constexpr KCField kDate{168, 8};
constexpr KCField kTime{176, 8};
constexpr KCField kHeaderBytes{184, 8};
constexpr KCField kReserved{192, 44};
constexpr KCField kRecords{236, 8};
constexpr KCField kDuration{244, 8};
constexpr KCField kSignals{252, 4};

// The signal headers are stored field by field, each field for every signal in turn.
enum ESignalField : std::size_t {
    eLabel,
    eTransducer,
    eUnit,
    ePhysMin,
    ePhysMax,
    eDigMin,
    eDigMax,
    ePrefilter,
    eSpr,
    eReservedField,
    eSignalFieldCount
};
// Widths in the order of ESignalField, which indexes this array. They add up to the 256 bytes of
// kSignalHeaderBytes, so a change to one must keep that sum.
constexpr std::array<std::uint64_t, eSignalFieldCount> kSignalFieldBytes = {16, 80, 8, 8, 8, 8, 8, 80, 8, 32};
constexpr std::uint64_t kSignalHeaderBytes = 256;

std::string Number(std::uint64_t value) { return std::to_string(value); }

// The view borrows `bytes` and keeps the padding; the buffer must outlive it.
std::string_view FieldOf(const char* bytes, KCField field)
{
    return std::string_view(bytes + field.m_nOffset, field.m_nSize);
}

// One signal's fields as untrimmed views into the buffer that ReadSignalHeaders holds, valid only
// while that buffer lives.
struct KCRawSignal {
    std::array<std::string_view, eSignalFieldCount> m_fields;
};

// Faults count signals from 1, while the code's indices start at 0.
std::string Describe(std::size_t index, const KCRawSignal& signal)
{
    return "signal " + Number(index + 1) + " (" + Text::Quote(signal.m_fields[eLabel]) + ")";
}

// The physical scale of a data signal.
void ParseScale(std::size_t index, const KCRawSignal& raw, KCSignalHeader& signal)
{
    const auto physMin = Text::ParseNumber(raw.m_fields[ePhysMin]);
    const auto physMax = Text::ParseNumber(raw.m_fields[ePhysMax]);
    const auto digMin = Text::ParseInteger(raw.m_fields[eDigMin]);
    const auto digMax = Text::ParseInteger(raw.m_fields[eDigMax]);
    // All four numbers are tested before any is dereferenced below; the order of the table decides
    // which fault is raised first.
    const struct {
        bool m_bBad;
        const char* m_szName;
        ESignalField m_eField;
    } checks[] = {{!physMin, "physical minimum", ePhysMin},
                  {!physMax, "physical maximum", ePhysMax},
                  {!digMin, "digital minimum", eDigMin},
                  {!digMax, "digital maximum", eDigMax}};
    for (const auto& check : checks)
        if (check.m_bBad)
            Base::Fail(Describe(index, raw) + ": " + check.m_szName + " " + Text::Quote(raw.m_fields[check.m_eField]) +
                       " is not a number");
    // Rules out a zero divisor for the gain and a reversed digital range. A reversed physical
    // range is accepted and gives a negative gain.
    if (*digMin >= *digMax)
        Base::Fail(Describe(index, raw) + ": digital minimum " + std::to_string(*digMin) +
                   " is not below digital maximum " + std::to_string(*digMax));
    if (*physMin == *physMax)
        Base::Fail(Describe(index, raw) + ": physical minimum equals physical maximum");
    // Maps digMin to physMin and digMax to physMax. For -100..100 over -2048..2047 the gain is 200
    // / 4095, about 0.0488, and the offset about 0.0244.
    signal.m_dGain = (*physMax - *physMin) / (static_cast<double>(*digMax) - static_cast<double>(*digMin));
    signal.m_dOffset = *physMin - signal.m_dGain * static_cast<double>(*digMin);
    // Finite limits can still overflow when subtracted, and a tiny range can underflow to a gain
    // of zero, which would flatten every sample.
    if (!std::isfinite(signal.m_dGain) || !std::isfinite(signal.m_dOffset) || signal.m_dGain == 0.0)
        Base::Fail(Describe(index, raw) + ": physical range is out of bounds");
}

// Leaves `value` untouched on failure. The bounds test comes first, so a short text is refused
// before its characters are read.
bool ParseTwoDigits(std::string_view text, std::size_t at, int& value)
{
    if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1])))
        return false;
    value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return true;
}

// Phase one: the fixed header.
KCHeader ReadFixedHeader(const Base::KCBaseByteSource& source, std::array<char, kFixedHeaderBytes>& fixed)
{
    const std::uint64_t fileBytes = source.GetSize();
    if (fileBytes < kFixedHeaderBytes)
        Base::Fail("the file holds " + Number(fileBytes) + " bytes, fewer than the 256 bytes of a header");
    if (!source.ReadExact(0, fixed.data(), fixed.size()))
        Base::FailShortRead();
    const auto text = [&](KCField field) { return FieldOf(fixed.data(), field); };
    KCHeader header;
    header.m_bBdf = fixed[0] == '\xFF';
    header.m_nBytesPerSample = header.m_bBdf ? 3 : 2;
    const auto nrOfSignals = Text::ParseInteger(text(kSignals));
    if (!nrOfSignals || *nrOfSignals < 1)
        Base::Fail("number of signals " + Text::Quote(text(kSignals)) + " is not a positive number");
    const auto ns = static_cast<std::uint64_t>(*nrOfSignals);
    const auto headerBytes = Text::ParseInteger(text(kHeaderBytes));
    if (!headerBytes)
        Base::Fail("header size " + Text::Quote(text(kHeaderBytes)) + " is not a number");
    // The size is computed from the signal count and the stored size must agree: 2 signals need
    // 256 + 2 × 256 = 768 bytes.
    header.m_nHeaderBytes = kFixedHeaderBytes + ns * kSignalHeaderBytes;
    if (*headerBytes < 0 || static_cast<std::uint64_t>(*headerBytes) != header.m_nHeaderBytes)
        Base::Fail("header size " + std::to_string(*headerBytes) + " does not fit " + Number(ns) + " signals (" +
                   Number(header.m_nHeaderBytes) + " bytes)");
    // Checked before anything is allocated per signal, so a count larger than the file can hold
    // ends here.
    if (fileBytes < header.m_nHeaderBytes)
        Base::Fail("header says " + Number(header.m_nHeaderBytes) + " bytes but the file holds " + Number(fileBytes));

    const std::string_view reserved = Text::Trim(text(kReserved));
    const std::string_view kind = reserved.substr(0, 5);
    header.m_bPlus = kind == "EDF+C" || kind == "EDF+D" || kind == "BDF+C" || kind == "BDF+D";
    // Index 4 exists because m_bPlus is only true when all five characters matched.
    header.m_bDiscontinuous = header.m_bPlus && reserved[4] == 'D';
    header.m_strFormat =
        std::string(header.m_bBdf ? "BDF" : "EDF") + (header.m_bPlus ? (header.m_bDiscontinuous ? "+D" : "+C") : "");
    header.m_strPatient = Text::Trim(text(kPatient));
    header.m_strRecording = std::string(text(kRecording));
    // Kept untrimmed, since ParseStart reads the digits by their position in the field.
    header.m_strDate = std::string(text(kDate));
    header.m_strTime = std::string(text(kTime));
    header.m_strRecords = std::string(text(kRecords));
    header.m_strDuration = std::string(text(kDuration));
    header.m_vecSignals.resize(static_cast<std::size_t>(ns));
    return header;
}

// Phase two: the signal headers.
void ReadSignalHeaders(const Base::KCBaseByteSource& source, KCHeader& header)
{
    const std::size_t ns = header.m_vecSignals.size();
    std::vector<char> bytes(ns * kSignalHeaderBytes);
    if (!source.ReadExact(kFixedHeaderBytes, bytes.data(), bytes.size()))
        Base::FailShortRead();
    std::vector<KCRawSignal> raw(ns);
    std::uint64_t fieldStart = 0;
    for (std::size_t field = 0; field < eSignalFieldCount; ++field) {
        // With 2 signals the labels start at 0 and 16 and the transducers at 32; the second
        // signal's physical minimum is at 2 × (16 + 80 + 8) + 8 = 216.
        for (std::size_t i = 0; i < ns; ++i)
            raw[i].m_fields[field] =
                std::string_view(bytes.data() + fieldStart + i * kSignalFieldBytes[field], kSignalFieldBytes[field]);
        fieldStart += ns * kSignalFieldBytes[field];
    }
    std::uint64_t recordSamples = 0;
    for (std::size_t i = 0; i < ns; ++i) {
        KCSignalHeader& signal = header.m_vecSignals[i];
        const auto spr = Text::ParseInteger(raw[i].m_fields[eSpr]);
        if (!spr || *spr < 0)
            Base::Fail(Describe(i, raw[i]) + ": samples per data record " + Text::Quote(raw[i].m_fields[eSpr]) +
                       " is not a count");
        signal.m_nSamplesPerRecord = static_cast<std::uint64_t>(*spr);
        // Samples of all earlier signals, annotations included, come first in a record. In EDF,
        // signals of 256 and 100 samples start at bytes 0 and 512, and the record takes 712.
        signal.m_nOffsetInRecord = recordSamples * header.m_nBytesPerSample;
        recordSamples += signal.m_nSamplesPerRecord;  // at most 9999 × 99999999: no overflow
        signal.m_strLabel = Text::Trim(raw[i].m_fields[eLabel]);
        signal.m_strTransducer = Text::Trim(raw[i].m_fields[eTransducer]);
        signal.m_strUnit = Text::Trim(raw[i].m_fields[eUnit]);
        signal.m_strPrefilter = Text::Trim(raw[i].m_fields[ePrefilter]);
        signal.m_bAnnotation = signal.m_strLabel == "EDF Annotations" || signal.m_strLabel == "BDF Annotations";
        // Annotation signals hold text, so their scale fields are not parsed and the gain and
        // offset stay at 1 and 0.
        if (signal.m_bAnnotation) {
            header.m_vecAnnotationSignals.push_back(i);
            continue;
        }
        ParseScale(i, raw[i], signal);
        header.m_vecDataSignals.push_back(i);
    }
    header.m_nRecordBytes = recordSamples * header.m_nBytesPerSample;
}

}  // namespace

bool IsEdf(const Base::KCBaseByteSource& source)
{
    char version[kVersion.m_nSize];
    // A source too short for the version field is simply not EDF, rather than a fault.
    if (!source.ReadExact(kVersion.m_nOffset, version, sizeof version))
        return false;
    const std::string_view text(version, sizeof version);
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    return text == "0       " || text == "\xFF"
                                         "BIOSEMI";
}

KCHeader ReadHeader(const Base::KCBaseByteSource& source)
{
    std::array<char, kFixedHeaderBytes> fixed{};
    KCHeader header = ReadFixedHeader(source, fixed);
    ReadSignalHeaders(source, header);
    return header;
}

// "dd.mm.yy" and "hh.mm.ss", years 85–99 in the 1900s and 00–84 in the 2000s; EDF+ writes "yy" for later
// years and keeps the full year in the recording field ("Startdate dd-MMM-yyyy").
KCBaseTime ParseStart(const KCHeader& header)
{
    const std::string_view date = header.m_strDate;
    const std::string_view time = header.m_strTime;
    int day = 0, month = 0, yy = 0, hour = 0, minute = 0, second = 0;
    const bool dateOk = ParseTwoDigits(date, 0, day) && ParseTwoDigits(date, 3, month);
    const bool timeOk =
        ParseTwoDigits(time, 0, hour) && ParseTwoDigits(time, 3, minute) && ParseTwoDigits(time, 6, second);
    // Zero marks a date that could not be read; it is tested together with the time below.
    int year = 0;
    if (dateOk && ParseTwoDigits(date, 6, yy)) {
        year = yy >= 85 ? 1900 + yy : 2000 + yy;
    } else if (dateOk && header.m_bPlus && date.substr(6, 2) == "yy") {
        const std::string_view rec = Text::Trim(header.m_strRecording);
        // "Startdate " takes 10 characters and the date 11, hence the length of 21 and the year at
        // 10 + 7 = 17: "Startdate 02-MAR-2085" gives 2085. Day and month still come from the date
        // field.
        const auto full = rec.size() >= 21 && rec.substr(0, 10) == "Startdate " ? Text::ParseInteger(rec.substr(17, 4))
                                                                                : std::nullopt;
        if (!full)
            Base::Fail("start date " + Text::Quote(date) + " leaves the year to the recording field, which has none");
        year = static_cast<int>(*full);
    }
    if (year == 0 || !timeOk)
        Base::Fail("start date and time " + Text::Quote(date) + " " + Text::Quote(time) +
                   " are not dd.mm.yy and hh.mm.ss");
    // Only digits have been checked so far, so a month of 13 gets this far and is left to IsValid.
    const KCBaseTime start = KCBaseTime::FromCivil(year, month, day, hour, minute, second);
    if (!start.IsValid())
        Base::Fail("start date and time " + Text::Quote(date) + " " + Text::Quote(time) +
                   " do not name a valid date-time");
    return start;
}

}  // namespace Bio::Edf
