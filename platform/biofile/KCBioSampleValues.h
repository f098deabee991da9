#pragma once

#include "platform/base/MinMaxPyramid.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Bio {

// The values of one signal, held in memory in the file's own compact form, with an exact
// min/max pyramid over them. Physical value = gain × stored value + offset.
class KCBioSampleValues {
public:
    virtual ~KCBioSampleValues() = default;

    virtual std::uint64_t GetNrOfSamples() const noexcept = 0;
    // The physical value; NaN for an invalid sample. index < GetNrOfSamples().
    virtual double GetValue(std::uint64_t index) const noexcept = 0;
    // Physical minimum and maximum of the valid samples with first ≤ index < last; empty when none.
    virtual Base::KCMinMax<double> GetRange(std::uint64_t first, std::uint64_t last) const noexcept = 0;
};

// 16-bit little-endian samples (EDF), stored as they are.
struct KCBioInt16Codec {
    using Raw = std::int16_t;
    using Unit = std::int16_t;
    static constexpr size_t kUnitsPerSample = 1;
    static Raw Get(const Unit* units, std::uint64_t index) noexcept { return units[index]; }
    static Base::KCMinMax<Raw> Scan(const Unit* units, std::uint64_t from, std::uint64_t to) noexcept
    {
        return Base::ScanMinMax(units + from, static_cast<size_t>(to - from));
    }
};

// 24-bit little-endian samples (BDF), kept packed at three bytes a sample.
struct KCBioInt24Codec {
    using Raw = std::int32_t;
    using Unit = std::uint8_t;
    static constexpr size_t kUnitsPerSample = 3;
    static Raw Get(const Unit* units, std::uint64_t index) noexcept
    {
        const Unit* p = units + 3 * index;
        const std::uint32_t bits = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        return static_cast<Raw>(bits & 0x7FFFFFu) - static_cast<Raw>(bits & 0x800000u);
    }
    static Base::KCMinMax<Raw> Scan(const Unit* units, std::uint64_t from, std::uint64_t to) noexcept
    {
        Base::KCMinMax<Raw> result = Base::KCMinMax<Raw>::Empty();
        for (std::uint64_t i = from; i < to; ++i) {
            const Raw v = Get(units, i);
            result.m_min = std::min(result.m_min, v);
            result.m_max = std::max(result.m_max, v);
        }
        return result;
    }
};

// Physical values as they were read (CSV); NaN marks an invalid sample.
struct KCBioDoubleCodec {
    using Raw = double;
    using Unit = double;
    static constexpr size_t kUnitsPerSample = 1;
    static Raw Get(const Unit* units, std::uint64_t index) noexcept { return units[index]; }
    static Base::KCMinMax<Raw> Scan(const Unit* units, std::uint64_t from, std::uint64_t to) noexcept
    {
        return Base::ScanMinMax(units + from, static_cast<size_t>(to - from));
    }
};

template <typename Codec>
class KCBioStoredValues final : public KCBioSampleValues {
public:
    using Raw = typename Codec::Raw;
    using Unit = typename Codec::Unit;
    static constexpr std::uint32_t kBlockSize = 64;

    // `units` holds kUnitsPerSample units per sample. The gain must not be zero.
    KCBioStoredValues(std::vector<Unit> units, double gain, double offset)
        : m_vecUnits(std::move(units)), m_nSamples(m_vecUnits.size() / Codec::kUnitsPerSample), m_dGain(gain),
          m_dOffset(offset)
    {
        typename Base::KCBaseMinMaxPyramid<Raw>::Level blocks;
        const std::uint64_t nrOfBlocks = (m_nSamples + kBlockSize - 1) / kBlockSize;
        blocks.m_vecMin.resize(static_cast<size_t>(nrOfBlocks));
        blocks.m_vecMax.resize(static_cast<size_t>(nrOfBlocks));
        for (std::uint64_t b = 0; b < nrOfBlocks; ++b) {
            const Base::KCMinMax<Raw> range =
                Codec::Scan(m_vecUnits.data(), b * kBlockSize, std::min(m_nSamples, (b + 1) * kBlockSize));
            blocks.m_vecMin[b] = range.m_min;
            blocks.m_vecMax[b] = range.m_max;
        }
        m_pyramid = std::move(*Base::KCBaseMinMaxPyramid<Raw>::FromBlocks(kBlockSize, m_nSamples, std::move(blocks)));
    }

    std::uint64_t GetNrOfSamples() const noexcept override { return m_nSamples; }

    double GetValue(std::uint64_t index) const noexcept override
    {
        return ToPhysical(Codec::Get(m_vecUnits.data(), index));
    }

    Base::KCMinMax<double> GetRange(std::uint64_t first, std::uint64_t last) const noexcept override
    {
        const Base::KCMinMax<Raw> raw = m_pyramid.GetRange(
            first, last, [this](std::uint64_t from, std::uint64_t to) { return Codec::Scan(m_vecUnits.data(), from, to); });
        if (raw.IsEmpty())
            return Base::KCMinMax<double>::Empty();
        const double a = ToPhysical(raw.m_min);
        const double b = ToPhysical(raw.m_max);
        return m_dGain < 0.0 ? Base::KCMinMax<double>{b, a} : Base::KCMinMax<double>{a, b};
    }

private:
    double ToPhysical(Raw raw) const noexcept { return m_dGain * static_cast<double>(raw) + m_dOffset; }

    std::vector<Unit> m_vecUnits;
    std::uint64_t m_nSamples;
    double m_dGain;
    double m_dOffset;
    Base::KCBaseMinMaxPyramid<Raw> m_pyramid;
};

}  // namespace Bio
