#pragma once

#include <strm/base/KCBaseProgressScope.h>
#include <strm/base/KCBaseRangeMoments.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// Serves the samples, exact peaks and exact moments of one audio file. The first open reads the
// file once and keeps its peaks (per block the extremes and where they lie, the sum and the sum
// of squares) in a peak file in the cache folder; later opens read the peak file instead. Values
// are raw integers at the file's bit depth (float files as 24-bit values). Queries are const but
// fill a cache of sample blocks the size of a screen's needs: one proxy is used by one thread at a
// time. Only regular files are opened; any failure, exhausted memory included, is a KCSndError.
class STRM_EXPORT KCSndAudioStreamProxy {
public:
    enum EPrecision : std::int32_t {
        ePrecisionExact = 0,  // the sample as stored in the file
    };

    // Where the peaks of this open came from.
    enum EPeakSource : std::int32_t {
        ePeakSourcePeakFile = 0,       // read from a matching peak file
        ePeakSourceBuiltSaved = 1,     // built by decoding the audio, then saved as a peak file
        ePeakSourceBuiltInMemory = 2,  // built by decoding the audio; the peak file could not be saved
    };

    // While a scope lives, proxies built on its thread report how far building their peaks has
    // come, as a fraction from 0 to 1 (the library's one progress scope).
    using ProgressScope = KCBaseProgressScope;

    // audioFile: the path of the audio file; name: the stream's name, used in messages.
    // Throws KCSndError (a std::runtime_error) when the file cannot be opened or decoded.
    KCSndAudioStreamProxy(const std::wstring& audioFile, const std::wstring& name);
    virtual ~KCSndAudioStreamProxy();
    KCSndAudioStreamProxy(const KCSndAudioStreamProxy&) = delete;
    KCSndAudioStreamProxy& operator=(const KCSndAudioStreamProxy&) = delete;

    size_t GetNrOfChannels() const noexcept;
    long long GetNrOfSamples() const noexcept;
    double GetSampleRate() const noexcept;
    std::uint16_t GetBitsPerSample() const noexcept;
    // True for a file of float or double samples, served as 24-bit values: 2^23 is full scale 1.0.
    bool IsFloatingPoint() const noexcept;
    // −2^(b−1) and 2^(b−1) − 1.
    std::int32_t GetMinY() const noexcept;
    std::int32_t GetMaxY() const noexcept;

    // The raw value of one sample; 0 outside the file or for a channel it does not have.
    std::int32_t GetY(std::int32_t channel, long long index, EPrecision precision) const;
    // index ÷ rate seconds, rounded to the microsecond.
    const KCBaseTimeDiff GetT(long long index) const noexcept;
    // Exact minimum and maximum over first ≤ index < last (last is clamped to the samples);
    // false for an empty range, a range outside the file, an unknown channel or a null output.
    bool GetSampleRangeStatistic(std::int32_t channel, long long first, long long last, double* min, double* max) const;
    // Count, extremes, mean, population standard deviation and root mean square of the raw values
    // over first ≤ index < last (last clamped likewise), exactly, in O(log n); all zero where
    // GetSampleRangeStatistic would answer false. The level in dB of full scale is
    // 20·log10(m_dRms ÷ 2^(GetBitsPerSample() − 1)).
    KCBaseRangeMoments GetSampleRangeMoments(std::int32_t channel, long long first, long long last) const;

    const std::filesystem::path& GetFilePath() const noexcept;
    const std::wstring& GetName() const noexcept;
    EPeakSource GetPeakSource() const noexcept;
    // The peak file this proxy reads or wrote; empty when no cache folder could be determined or the
    // one there may not be trusted (another user could write it).
    const std::filesystem::path& GetPeakFilePath() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> m_upImpl;
};
