#pragma once

#include <strm/base/KCBaseTimeDiff.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace Bio {

// The times of a signal's samples relative to its first sample, which lies at zero.
class KCTimeline {
public:
    virtual ~KCTimeline() = default;

    virtual std::uint64_t GetNrOfSamples() const noexcept = 0;
    // index < GetNrOfSamples().
    virtual KCBaseTimeDiff GetTime(std::uint64_t index) const noexcept = 0;
    // The last sample at or before `time`; −1 before the first sample.
    virtual std::int64_t FindLastBefore(const KCBaseTimeDiff& time) const noexcept = 0;
    // True when sample i lies at i ÷ rate, as KCBaseMathUtils::CalculateOffset rounds it.
    virtual bool IsEven() const noexcept = 0;
};

// a − b where it fits, else the end of the range it lies beyond: for times a bad file may hold.
// Inline: the loops over every record's onset run it.
inline long long SaturatedDifference(long long a, long long b) noexcept
{
    long long difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference))
        return difference;
    return b < 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
}

// True when times[k] lies within `tolerance` µs of sample k × step on the grid of `rate` samples per
// second, as KCBaseMathUtils::CalculateOffset rounds it: the one test of an even grid for every format.
bool LiesOnEvenGrid(const std::vector<long long>& times, std::uint64_t step, double rate, long long tolerance) noexcept;

// Samples on a grid of `rate` samples per second.
class KCEvenTimeline final : public KCTimeline {
public:
    KCEvenTimeline(std::uint64_t nrOfSamples, double rate) noexcept
        : m_nSamples(nrOfSamples), m_dRate(rate), m_dMicrosecondsPerSample(1e6 / rate)
    {
    }

    std::uint64_t GetNrOfSamples() const noexcept override { return m_nSamples; }
    KCBaseTimeDiff GetTime(std::uint64_t index) const noexcept override;
    std::int64_t FindLastBefore(const KCBaseTimeDiff& time) const noexcept override;
    bool IsEven() const noexcept override { return true; }

private:
    std::uint64_t m_nSamples;
    double m_dRate;
    double m_dMicrosecondsPerSample;
};

// Records of `samplesPerRecord` samples each, record r starting at onsets[r] (increasing, the first 0)
// with its samples `recordDuration` ÷ `samplesPerRecord` apart.
class KCRecordTimeline final : public KCTimeline {
public:
    KCRecordTimeline(std::shared_ptr<const std::vector<long long>> onsets, std::uint64_t samplesPerRecord,
                     double recordMicroseconds);

    std::uint64_t GetNrOfSamples() const noexcept override { return m_spOnsets->size() * m_nSamplesPerRecord; }
    KCBaseTimeDiff GetTime(std::uint64_t index) const noexcept override;
    std::int64_t FindLastBefore(const KCBaseTimeDiff& time) const noexcept override;
    bool IsEven() const noexcept override { return false; }

    // Time of sample `within` of a record from the record's onset.
    long long GetTimeInRecord(std::uint64_t within) const noexcept;

private:
    std::shared_ptr<const std::vector<long long>> m_spOnsets;  // shared by every signal of the file
    std::uint64_t m_nSamplesPerRecord;
    double m_dSampleMicroseconds;
};

// One stored time per sample (non-decreasing).
class KCSampleTimeline final : public KCTimeline {
public:
    explicit KCSampleTimeline(std::vector<long long> times) : m_vecTimes(std::move(times)) {}

    std::uint64_t GetNrOfSamples() const noexcept override { return m_vecTimes.size(); }
    KCBaseTimeDiff GetTime(std::uint64_t index) const noexcept override { return KCBaseTimeDiff(m_vecTimes[index]); }
    std::int64_t FindLastBefore(const KCBaseTimeDiff& time) const noexcept override;
    bool IsEven() const noexcept override { return false; }

private:
    std::vector<long long> m_vecTimes;
};

}  // namespace Bio
