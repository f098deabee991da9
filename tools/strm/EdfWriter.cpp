/*
 * Writes an EDF+C file in one forward sweep, without seeking back. The constructor opens the file
 * and writes the whole header, including the record count, before any data exists. Each
 * WriteRecord call then appends one block of equal size: 16-bit samples signal by signal, then the
 * annotation bytes. The record's onset comes from the count of records written so far, so records
 * must be passed in time order. Finish comes last and compares that count with the announced one,
 * since the header is not corrected afterwards.
 */
#include "EdfWriter.h"

#include "Error.h"
#include "Text.h"

#include <strm/base/KCBasePathText.h>

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Cli {

namespace {

// Used both for the header's digital limits and for scaling in WriteRecord; readers convert back
// with the header's values, so the two uses must agree.
constexpr int s_nDigitalMin = -32768;
constexpr int s_nDigitalMax = 32767;

// A header field: ASCII, left-aligned, space-padded to its width.
std::string Field(const std::string& text, size_t width)
{
    // The width counts bytes. A UTF-8 character outside ASCII becomes one underscore per byte:
    // "µV" turns into "__V".
    std::string field = text.substr(0, width);
    for (char& c : field) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '_';
    }
    field.resize(width, ' ');
    return field;
}

// A number in at most eight characters.
std::string Number8(double value)
{
    char buffer[32];
    // Gives up one significant digit at a time until the text fits: -1234.5678 needs ten
    // characters with eight digits, nine with seven, and fits with six as "-1234.57".
    for (int precision = 8; precision > 0; --precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::string(buffer).size() <= 8)
            return buffer;
    }
    return "0";
}

// Seconds to the microsecond, without trailing zeros: "12", "-0.5".
std::string Seconds(double seconds)
{
    std::string text = Text::FormatSecondsExact(KCBaseTimeDiff::FromSeconds(seconds));
    // Relies on a decimal point in the text to stop the trimming: "10.000000" becomes "10." and
    // then "10", while a bare "10" would shrink to "1".
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// Time keeping: "+onset" 0x14 0x14 0x00; each annotation "±onset" [0x15 duration] 0x14 text 0x14 0x00.
std::string BuildTals(long long recordOnset, const std::vector<EdfAnnotation>& annotations)
{
    // The NUL is appended as a string of its own because a C literal would end at it. For onset 0
    // and an annotation "Blink" at 0.5 s lasting 2 s the result is "+0" 14 14 00 "+0.5" 15 "2" 14
    // "Blink" 14 00, 19 bytes in all.
    std::string tal = "+" + std::to_string(recordOnset) + "\x14\x14" + std::string(1, '\0');
    for (const EdfAnnotation& annotation : annotations) {
        const std::string onset = Seconds(annotation.m_dOnset);
        // The format wants an explicit sign; a negative onset already brings its own.
        tal += (onset[0] == '-' ? "" : "+") + onset;
        if (annotation.m_dDuration)
            tal += "\x15" + Seconds(*annotation.m_dDuration);
        tal += "\x14" + annotation.m_strText + "\x14" + std::string(1, '\0');
    }
    return tal;
}

}  // namespace

EdfWriter::EdfWriter(const std::filesystem::path& file, const KCBaseTime& start, int recordSeconds, long long records,
                     std::vector<EdfSignal> signals, const std::string& patient, const std::string& recording,
                     size_t annotationBytes)
    : m_pathFile(file), m_Out(file, std::ios::binary | std::ios::trunc), m_nRecordSeconds(recordSeconds),
      m_llRecords(records), m_vecSignals(std::move(signals)), m_nAnnotationSamples((annotationBytes + 1) / 2)
{
    // The initializer list has opened and emptied the file; an ofstream reports failure through
    // its state instead of throwing.
    if (!m_Out)
        throw Error::CannotWrite(Base::PathToUtf8(file));

    using namespace std::chrono;
    // Rounds down, also for times before 1970, as the header holds whole seconds.
    const date::sys_time<seconds> point =
        date::floor<seconds>(date::sys_time<microseconds>{microseconds(start.GetMicrosecondsSinceEpoch())});
    const std::string startDate = date::format("%d.%m.%y", point);
    const std::string startTime = date::format("%H.%M.%S", point);
    static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    // The header's start date has a two-digit year, so the full year goes into the recording
    // field, with English month names that no locale can change.
    const date::year_month_day day{date::floor<date::days>(point)};
    char startdate[40];
    std::snprintf(startdate, sizeof startdate, "Startdate %02u-%s-%04d", static_cast<unsigned>(day.day()),
                  months[static_cast<unsigned>(day.month()) - 1], static_cast<int>(day.year()));

    // Counts the annotation signal too. The fixed part and each signal take 256 header bytes, so
    // three data signals give ns = 4 and a header of 1280 bytes.
    const size_t ns = m_vecSignals.size() + 1;
    std::string header = Field("0", 8) + Field(patient, 80) + Field(std::string(startdate) + " " + recording, 80) +
                         Field(startDate, 8) + Field(startTime, 8) + Field(std::to_string(256 * (ns + 1)), 8) +
                         Field("EDF+C", 44) + Field(std::to_string(records), 8) +
                         Field(std::to_string(recordSeconds), 8) + Field(std::to_string(ns), 4);
    // The header is stored by field, not by signal: all labels, then all transducers, and so on.
    // The order of the calls below is therefore the file layout, and the annotation signal comes
    // last, as it does in each record.
    const auto perSignal = [&](auto field, size_t width, const std::string& annotation) {
        for (const EdfSignal& signal : m_vecSignals)
            header += Field(field(signal), width);
        header += Field(annotation, width);
    };
    perSignal([](const EdfSignal& s) { return s.m_strLabel; }, 16, "EDF Annotations");
    perSignal([](const EdfSignal& s) { return s.m_strTransducer; }, 80, "");
    perSignal([](const EdfSignal& s) { return s.m_strUnit; }, 8, "");
    // The annotation signal has no physical values, but EDF+ still requires its minimum and
    // maximum to differ.
    perSignal([](const EdfSignal& s) { return Number8(s.m_dPhysicalMin); }, 8, "-1");
    perSignal([](const EdfSignal& s) { return Number8(s.m_dPhysicalMax); }, 8, "1");
    perSignal([](const EdfSignal&) { return std::to_string(s_nDigitalMin); }, 8, std::to_string(s_nDigitalMin));
    perSignal([](const EdfSignal&) { return std::to_string(s_nDigitalMax); }, 8, std::to_string(s_nDigitalMax));
    perSignal([](const EdfSignal&) { return std::string(); }, 80, "");
    perSignal([](const EdfSignal& s) { return std::to_string(s.m_nSamplesPerRecord); }, 8,
              std::to_string(m_nAnnotationSamples));
    perSignal([](const EdfSignal&) { return std::string(); }, 32, "");
    m_Out.write(header.data(), static_cast<std::streamsize>(header.size()));
}

void EdfWriter::WriteRecord(const std::vector<std::vector<double>>& values,
                            const std::vector<EdfAnnotation>& annotations)
{
    m_vecRecord.clear();
    for (size_t s = 0; s < m_vecSignals.size(); ++s) {
        const EdfSignal& signal = m_vecSignals[s];
        // The physical limits must differ. With -1 to 1 the scale is 32767.5, so 0.5 maps to 1.5 *
        // 32767.5 - 32768 = 16383.25, stored as 16383.
        const double scale = (s_nDigitalMax - s_nDigitalMin) / (signal.m_dPhysicalMax - signal.m_dPhysicalMin);
        for (int i = 0; i < signal.m_nSamplesPerRecord; ++i) {
            // Missing signals or samples are filled with physical 0, which keeps the record at its
            // full size.
            const double physical = s < values.size() && static_cast<size_t>(i) < values[s].size()
                                        ? values[s][static_cast<size_t>(i)]
                                        : 0.0;
            const double digital = std::clamp(std::round((physical - signal.m_dPhysicalMin) * scale + s_nDigitalMin),
                                              double(s_nDigitalMin), double(s_nDigitalMax));
            // Two's complement, low byte first, whatever the host's byte order: -2 becomes 0xFFFE
            // and is stored as FE FF.
            const auto bits = static_cast<unsigned>(static_cast<int>(digital)) & 0xFFFFu;
            m_vecRecord.push_back(static_cast<char>(bits & 0xFF));
            m_vecRecord.push_back(static_cast<char>(bits >> 8));
        }
    }
    std::string tal = BuildTals(m_llWritten * m_nRecordSeconds, annotations);
    // Must precede the resize, which would otherwise cut an annotation short. Nothing of this
    // record has reached the file yet.
    if (tal.size() > 2 * m_nAnnotationSamples)
        throw Error(Base::PathToUtf8(m_pathFile), "the annotations of a record do not fit into it",
                    Error::s_nFailureExitCode);
    tal.resize(2 * m_nAnnotationSamples, '\0');
    m_vecRecord.insert(m_vecRecord.end(), tal.begin(), tal.end());
    m_Out.write(m_vecRecord.data(), static_cast<std::streamsize>(m_vecRecord.size()));
    ++m_llWritten;
}

size_t EdfWriter::GetAnnotationBytes(const std::vector<EdfAnnotation>& annotations, long long recordOnset)
{
    // The onset's digits count: "+10" takes a byte more than "+9", so one size for all records has
    // to be the largest of their results.
    return BuildTals(recordOnset, annotations).size();
}

void EdfWriter::Finish()
{
    // WriteRecord does not test the stream, but a failed write leaves it in a failed state;
    // flushing first brings out errors of data still buffered.
    m_Out.flush();
    if (!m_Out || m_llWritten != m_llRecords)
        throw Error(Base::PathToUtf8(m_pathFile), "could not be written completely", Error::s_nFailureExitCode);
    m_Out.close();
}

}  // namespace Cli
