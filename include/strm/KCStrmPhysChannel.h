#pragma once

#include <strm/KCStrmChannel.h>
#include <strm/base/KCBaseTime.h>
#include <strm/biofile/KCBioBiofile.h>
#include <strm/export.h>

#include <cstdint>
#include <filesystem>
#include <memory>

class KCStrmPhysStream;

// One physiological signal of a signal file. The file's own time axis is mapped onto the common
// axis through the stream's sync offset O and stretch S: stream time = file time ÷ S + O.
// Samples are found by searching the file's sample times, so they need not be evenly spaced.
class STRM_EXPORT KCStrmPhysChannel : public KCStrmChannel {
public:
    // Opens the file (see KCBioBiofile for selectors); the host asks IsValid().
    KCStrmPhysChannel(std::shared_ptr<KCStrmPhysStream> stream, const std::filesystem::path& path,
                      std::int32_t precision);
    // Copies share the file object.
    KCStrmPhysChannel(const KCStrmPhysChannel& other);
    KCStrmPhysChannel& operator=(const KCStrmPhysChannel& other);

    long long GetNrOfSamples() const override;
    double GetMinValue() const override;
    double GetMaxValue() const override;
    long long GetSampleIndex(const KCBaseTimeDiff& time, Strm::ERelativeSampleLocation location) const override;
    double GetSampleRate() const override;
    bool HasDataSource() const override;
    bool IsTimeNonEquidistant() const override;

    std::filesystem::path GetFileName() const;
    std::shared_ptr<KCBioBiofile> GetBioFile() const;
    bool IsValid() const;
    // Count, extremes, mean and population deviation of the valid samples in the exact window
    // (GetSampleWindow), in physical values, from the file's pyramid; false, with a count of 0, when none is valid.
    bool GetSampleWindowMoments(const KCBaseTimeDiff& start, const KCBaseTimeDiff& length,
                                KCBaseRangeMoments* result) const;

protected:
    double GetSampleValue(long long index) const override;
    KCBaseTimeDiff GetSampleTime(long long index) const override;
    Viz::ESampleType GetSampleType(long long index) const override;
    bool IsSampleDrawn(long long index) const override;
    bool IsSampleValid(long long index) const override;
    // Minimum and maximum from the file; the mean is not written.
    bool GetSampleRangeStatistic(long long first, long long last, Strm::SampleRangeValue* result) const override;

public:
    ~KCStrmPhysChannel() override;
    // The file's start date-time moved by its offset: the time of the first sample.
    virtual KCBaseTime GetStartDateTime() const;

protected:
    std::shared_ptr<KCBioBiofile> m_spBioFile;
};
