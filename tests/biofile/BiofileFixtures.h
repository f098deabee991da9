/*
 * Turns a plain description of a recording into the bytes of an EDF or BDF file, so that a test
 * can compare what a reader returns with values it chose itself. A test fills a KCEdfFile with its
 * signals, hands it to BuildEdf and writes the returned string to disk. Numeric header fields are
 * mostly kept as text and written without checks, so a header can also be made to disagree with
 * its data.
 */
#pragma once

// Signal files built byte by byte in a temporary folder.

#include "tests/support/TempFolder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace BiofileTest {

using KCTempDir = TestSupport::TempFolder;

// Cuts as well as fills: text longer than size loses its end, so a header field can't shift the
// ones after it.
inline std::string Pad(std::string text, size_t size, char fill = ' ')
{
    text.resize(size, fill);
    return text;
}

struct KCEdfSignal {
    std::string m_strLabel = "EEG";
    std::string m_strUnit = "uV";
    std::string m_strPhysMin = "-100";
    std::string m_strPhysMax = "100";
    std::string m_strDigMin = "-32768";
    std::string m_strDigMax = "32767";
    int m_nSamplesPerRecord = 4;
    // Sample j of record r is at r * m_nSamplesPerRecord + j; samples beyond the end are written
    // as 0. Ignored for an annotation signal.
    std::vector<int> m_vecDigital;  // all records, one after another
    bool m_bAnnotation = false;
};

struct KCEdfFile {
    bool m_bBdf = false;
    std::string m_strReserved;  // "EDF+C", "EDF+D" or empty
    std::string m_strPatient = "X X X X";
    std::string m_strRecording = "Startdate X X X X";
    std::string m_strDate = "14.03.21";
    std::string m_strTime = "10.20.30";
    std::string m_strRecords;  // empty: the number of records built
    std::string m_strDuration = "1";
    int m_nRecords = 1;
    std::vector<KCEdfSignal> m_vecSignals;
    std::vector<std::string> m_vecAnnotations;  // per record: the bytes of the annotation signal
};

// A time-keeping annotation list: "+<onset>" 0x14 0x14 0x00.
inline std::string TimeKeeping(const std::string& onset) { return onset + "\x14\x14" + std::string(1, '\0'); }

inline std::string BuildEdf(const KCEdfFile& file)
{
    const size_t ns = file.m_vecSignals.size();
    const int bytesPerSample = file.m_bBdf ? 3 : 2;
    std::string h;
    // The literal is split because a hex escape takes every hex digit that follows, and the B of
    // BIOSEMI is one.
    h += file.m_bBdf ? Pad("\xFF"
                           "BIOSEMI",
                           8)
                     : Pad("0", 8);
    h += Pad(file.m_strPatient, 80) + Pad(file.m_strRecording, 80) + Pad(file.m_strDate, 8) + Pad(file.m_strTime, 8);
    // The fixed part takes 256 bytes and the field widths of each signal add up to 256 more: four
    // signals give 1280.
    h += Pad(std::to_string(256 * (ns + 1)), 8) + Pad(file.m_strReserved, 44);
    h += Pad(file.m_strRecords.empty() ? std::to_string(file.m_nRecords) : file.m_strRecords, 8);
    h += Pad(file.m_strDuration, 8) + Pad(std::to_string(ns), 4);
    // Signal headers are stored field by field, not signal by signal: all labels, then the next
    // field of all signals. The calls below must keep this order.
    const auto each = [&](size_t size, auto field) {
        for (const KCEdfSignal& s : file.m_vecSignals)
            h += Pad(field(s), size);
    };
    each(16, [](const KCEdfSignal& s) { return s.m_strLabel; });
    each(80, [](const KCEdfSignal&) { return std::string("AgAgCl electrode"); });
    each(8, [](const KCEdfSignal& s) { return s.m_strUnit; });
    each(8, [](const KCEdfSignal& s) { return s.m_strPhysMin; });
    each(8, [](const KCEdfSignal& s) { return s.m_strPhysMax; });
    each(8, [](const KCEdfSignal& s) { return s.m_strDigMin; });
    each(8, [](const KCEdfSignal& s) { return s.m_strDigMax; });
    each(80, [](const KCEdfSignal&) { return std::string("HP:0.1Hz"); });
    each(8, [](const KCEdfSignal& s) { return std::to_string(s.m_nSamplesPerRecord); });
    each(32, [](const KCEdfSignal&) { return std::string(); });
    for (int r = 0; r < file.m_nRecords; ++r) {
        for (const KCEdfSignal& s : file.m_vecSignals) {
            const size_t bytes = static_cast<size_t>(s.m_nSamplesPerRecord * bytesPerSample);
            if (s.m_bAnnotation) {
                // Every annotation signal of a record gets the same bytes, zero-filled or cut to
                // its share of the record.
                h += Pad(static_cast<size_t>(r) < file.m_vecAnnotations.size() ? file.m_vecAnnotations[r] : "", bytes,
                         '\0');
                continue;
            }
            for (int j = 0; j < s.m_nSamplesPerRecord; ++j) {
                const size_t at = static_cast<size_t>(r * s.m_nSamplesPerRecord + j);
                const auto v = static_cast<std::uint32_t>(at < s.m_vecDigital.size() ? s.m_vecDigital[at] : 0);
                // Low byte first, in two's complement: -2 becomes FE FF, or FE FF FF in BDF.
                // Higher bits are dropped.
                for (int b = 0; b < bytesPerSample; ++b)
                    h += static_cast<char>((v >> (8 * b)) & 0xFF);
            }
        }
    }
    return h;
}

// The default 16 samples give 32 bytes per record in EDF, 48 in BDF. A BDF+ file needs the label
// replaced by the caller.
inline KCEdfSignal AnnotationSignal(int samplesPerRecord = 16)
{
    KCEdfSignal s;
    s.m_strLabel = "EDF Annotations";
    s.m_strUnit = "";
    s.m_strPhysMin = "-1";
    s.m_strPhysMax = "1";
    s.m_nSamplesPerRecord = samplesPerRecord;
    s.m_bAnnotation = true;
    return s;
}

}  // namespace BiofileTest
