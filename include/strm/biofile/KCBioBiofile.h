#pragma once

#include <strm/base/KCBaseRangeMoments.h>
#include <strm/base/KCBaseTime.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/biofile/EFileMode.h>
#include <strm/biofile/KCBioAnnotation.h>
#include <strm/biofile/KCBiofileSample.h>
#include <strm/export.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Bio {
class KCSignal;
}

// One signal of a signal file (EDF, EDF+, BDF, BDF+ or CSV). The path may end in a selector,
// "file#N" (the N-th data signal, from 1) or "file#LABEL", when no file has the whole path; without
// one the first data signal is read. A file that cannot be read gives an invalid object with no
// samples and an error text; nothing throws but allocation.
// Every signal of one file in the process shares one file object: the first open indexes every data
// signal in one pass over the file; samples are read from the file when asked, through a bounded
// block cache per file. Every query is const and may be called from several threads at once.
class STRM_EXPORT KCBioBiofile {
public:
    enum EPredefinedField : std::int32_t {
        ePredefinedFieldLabel = 0,
        ePredefinedFieldUnit = 1,
        ePredefinedFieldTransducer = 2,
        ePredefinedFieldPrefiltering = 3,
        ePredefinedFieldPatient = 4,
        ePredefinedFieldRecording = 5,
        ePredefinedFieldFormat = 6,  // "EDF", "EDF+C", "EDF+D", "BDF", "BDF+C", "BDF+D" or "CSV"
        ePredefinedFieldCount = 7,
    };

    KCBioBiofile(const std::filesystem::path& path, Bio::EFileMode mode);
    // Reads from an opened signal; used by the byte-source entry points of the readers.
    explicit KCBioBiofile(std::unique_ptr<Bio::KCSignal> signal);
    KCBioBiofile(const KCBioBiofile&) = delete;
    KCBioBiofile& operator=(const KCBioBiofile&) = delete;
    virtual ~KCBioBiofile();

    bool IsValid() const noexcept;
    // "<file>: <fault>" for an invalid file; "<file>: the file changed while open" once a read found
    // the file no longer as it was indexed (samples not read before then are invalid, the statistics
    // of the index stay); else empty.
    const std::string& GetErrorText() const noexcept;
    // What was repaired or skipped (a file read up to its last complete data record); empty otherwise.
    const std::string& GetWarningText() const noexcept;
    // The file read, without a selector.
    std::filesystem::path GetBinFilename() const;
    // Texts of the header; empty for a field the format does not have.
    std::wstring GetField(EPredefinedField field) const;

    std::int64_t GetNrOfSamples() const noexcept;
    // Nominal samples per second.
    double GetSampleRate() const noexcept;
    // Outside the file: an invalid sample, far before the first or after the last sample.
    KCBiofileSample GetSample(std::uint64_t index) const noexcept;
    KCBaseTimeDiff GetTimeRelative(std::uint64_t index) const noexcept;
    // The values of `count` samples from `first` on into `values`, NaN for an invalid one: what
    // GetSample gives each (m_dValue, or NaN where m_bValid is false), read a block at a time.
    // Returns how many lie in the file and were written.
    std::uint64_t GetSampleValues(std::uint64_t first, std::uint64_t count, double* values) const noexcept;
    // The last sample at or before `time`; all ones (−1 as signed) before the first sample.
    std::uint64_t FindLastSampleBefore(const KCBaseTimeDiff& time) const noexcept;
    // Smallest and largest valid value over first ≤ index < last; false when there is none.
    bool GetSampleRangeStatistic(std::int64_t first, std::int64_t last, double* min, double* max) const noexcept;
    // Count, extremes, mean and standard deviation of the valid samples over first ≤ index < last,
    // exact, in O(log n).
    KCBaseRangeMoments GetSampleRangeMoments(std::int64_t first, std::int64_t last) const noexcept;

    // The annotations of the file the signal is in (EDF+, BDF+), in onset order, ties in file order.
    const std::vector<KCBioAnnotation>& GetAnnotations() const noexcept;

    // Bytes the block cache of each signal file holds at most; files opened later use it. 0, the default:
    // what a screen of all the file's signals reads again at every redraw (64 to 256 MiB).
    static void SetBlockCacheBytes(std::size_t bytes) noexcept;

    // The header's start; the first sample lies GetOffset() later.
    KCBaseTime GetStartDateTime() const noexcept;
    KCBaseTimeDiff GetOffset() const noexcept;

    // Smallest and largest valid sample value; 0.0 without valid samples.
    double GetMinValue() const noexcept { return m_dMinValue; }
    double GetMaxValue() const noexcept { return m_dMaxValue; }
    // True when sample times do not follow index ÷ rate (EDF+D, uneven or shifted CSV times).
    bool IsNonEquidistant() const noexcept { return m_bNonEquidistant; }

private:
    std::unique_ptr<const Bio::KCSignal> m_spSignal;
    double m_dMinValue = 0.0;
    double m_dMaxValue = 0.0;
    bool m_bNonEquidistant = false;
};
