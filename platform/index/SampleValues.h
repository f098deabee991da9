#pragma once

#include "platform/base/MinMaxPyramid.h"

#include <strm/base/KCBaseRangeMoments.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Index {

// The values of one signal with an exact pyramid over them. Physical value = gain × stored value + offset.
class KCSampleValues {
public:
    virtual ~KCSampleValues() = default;

    virtual std::uint64_t GetNrOfSamples() const noexcept = 0;
    // The physical value; NaN for an invalid sample. index < GetNrOfSamples().
    virtual double GetValue(std::uint64_t index) const noexcept = 0;
    // The physical values of first ≤ index < first + count (within GetNrOfSamples()), NaN for invalid
    // ones, into `values`: the same as GetValue of each, read a block at a time where a reader can.
    virtual void ReadValues(std::uint64_t first, std::uint64_t count, double* values) const noexcept
    {
        for (std::uint64_t i = 0; i < count; ++i)
            values[i] = GetValue(first + i);
    }
    // Physical minimum and maximum of the valid samples with first ≤ index < last; empty when none.
    virtual Base::KCMinMax<double> GetRange(std::uint64_t first, std::uint64_t last) const noexcept = 0;
    // Count, extremes, mean and standard deviation of the valid samples with first ≤ index < last.
    virtual KCBaseRangeMoments GetMoments(std::uint64_t first, std::uint64_t last) const noexcept = 0;
};

// Stored extremes as physical ones: a negative gain swaps them.
template <typename Raw>
Base::KCMinMax<double> ToPhysical(const Base::KCMinMax<Raw>& raw, double gain, double offset) noexcept
{
    if (raw.IsEmpty())
        return Base::KCMinMax<double>::Empty();
    const double a = gain * static_cast<double>(raw.m_min) + offset;
    const double b = gain * static_cast<double>(raw.m_max) + offset;
    return gain < 0.0 ? Base::KCMinMax<double>{b, a} : Base::KCMinMax<double>{a, b};
}

// Moments of stored values as those of the physical values; gain and offset are applied at the end.
template <typename Raw>
KCBaseRangeMoments ToPhysical(const Base::KCMoments<Raw>& raw, double gain, double offset) noexcept
{
    KCBaseRangeMoments moments;
    moments.m_nCount = static_cast<long long>(raw.m_nCount);
    if (raw.m_nCount == 0)
        return moments;
    const Base::KCMinMax<double> extremes = ToPhysical(raw.m_minMax, gain, offset);
    moments.m_dMin = extremes.m_min;
    moments.m_dMax = extremes.m_max;
    moments.m_dMean = raw.Mean(gain, offset);
    moments.m_dStdDev = raw.StdDev(gain);
    moments.m_dRms = raw.Rms(gain, offset);
    return moments;
}

// Physical values held in memory as they were read (CSV); NaN marks an invalid sample.
class KCStoredValues final : public KCSampleValues {
public:
    static constexpr std::uint32_t kBlockSize = 64;

    explicit KCStoredValues(std::vector<double> values) : m_vecValues(std::move(values))
    {
        Base::KCBaseMinMaxPyramid<double>::Builder builder(kBlockSize);
        builder.Append(m_vecValues.data(), m_vecValues.size());
        m_pyramid = builder.Finish();
    }

    std::uint64_t GetNrOfSamples() const noexcept override { return m_vecValues.size(); }
    double GetValue(std::uint64_t index) const noexcept override { return m_vecValues[index]; }
    void ReadValues(std::uint64_t first, std::uint64_t count, double* values) const noexcept override
    {
        std::copy_n(m_vecValues.begin() + static_cast<std::ptrdiff_t>(first), count, values);
    }

    Base::KCMinMax<double> GetRange(std::uint64_t first, std::uint64_t last) const noexcept override
    {
        return m_pyramid.GetRange(first, last, [this](std::uint64_t from, std::uint64_t to) {
            return Base::ScanMinMax(m_vecValues.data() + from, static_cast<std::size_t>(to - from));
        });
    }

    KCBaseRangeMoments GetMoments(std::uint64_t first, std::uint64_t last) const noexcept override
    {
        const Base::KCMoments<double> raw =
            m_pyramid.GetMoments(first, last, [this](std::uint64_t from, std::uint64_t to) {
                return Base::ScanMoments(m_vecValues.data() + from, static_cast<std::size_t>(to - from));
            });
        return ToPhysical(raw, 1.0, 0.0);
    }

private:
    std::vector<double> m_vecValues;
    Base::KCBaseMinMaxPyramid<double> m_pyramid;
};

}  // namespace Index
