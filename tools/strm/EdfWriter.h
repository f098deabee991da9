#pragma once

#include <strm/base/KCBaseTime.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Cli {

// One ordinary signal of an EDF+ file: header fields and the physical range its 16-bit samples map onto.
struct EdfSignal {
    std::string m_strLabel;
    std::string m_strTransducer;
    std::string m_strUnit;
    double m_dPhysicalMin = -1.0;
    double m_dPhysicalMax = 1.0;
    int m_nSamplesPerRecord = 1;
};

// An annotation of a data record: an onset in seconds from the file's start, perhaps a duration.
struct EdfAnnotation {
    double m_dOnset = 0.0;
    std::optional<double> m_dDuration;
    std::string m_strText;
};

// Writes a continuous EDF+ file (EDF+C) record by record: the header, then per data record the samples
// of every signal and a time-keeping annotation signal holding the record's onset.
class EdfWriter {
public:
    // Whole-second start and record duration. `patient` holds the four subfields of the EDF+ patient
    // field (code, sex, birthdate, name), `recording` the three that follow the start date (admin code,
    // technician, equipment); "X" stands for an unknown subfield. Throws Error when the file
    // cannot be written.
    // `annotationBytes`: the size of each record's annotation signal (rounded up to whole samples).
    EdfWriter(const std::filesystem::path& file, const KCBaseTime& start, int recordSeconds, long long records,
              std::vector<EdfSignal> signals, const std::string& patient, const std::string& recording,
              size_t annotationBytes = 2 * s_nAnnotationSamples);
    EdfWriter(const EdfWriter&) = delete;
    EdfWriter& operator=(const EdfWriter&) = delete;

    // Physical values, m_nSamplesPerRecord of them per signal; clipped to the signal's physical range.
    // The annotations go into the record's annotation signal after its time keeping.
    void WriteRecord(const std::vector<std::vector<double>>& values,
                     const std::vector<EdfAnnotation>& annotations = {});
    // Checks that every announced record was written and flushes the file.
    void Finish();

    // The bytes the annotation signal of a record at `recordOnset` seconds needs for its time keeping
    // and these annotations.
    static size_t GetAnnotationBytes(const std::vector<EdfAnnotation>& annotations, long long recordOnset = 0);

private:
    static constexpr int s_nAnnotationSamples = 64;  // 128 bytes: the time keeping and a few annotations

    std::filesystem::path m_pathFile;
    std::ofstream m_Out;
    int m_nRecordSeconds;
    long long m_llRecords;
    long long m_llWritten = 0;
    std::vector<EdfSignal> m_vecSignals;
    size_t m_nAnnotationSamples;
    std::vector<char> m_vecRecord;
};

}  // namespace Cli
