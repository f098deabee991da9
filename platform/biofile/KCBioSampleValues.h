#pragma once

#include "platform/base/MinMaxPyramid.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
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

// Leaves new elements uninitialised, so that sizing a buffer that is then filled costs nothing.
template <typename T>
struct KCBioUninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = KCBioUninitialisedAllocator<U>;
    };
    KCBioUninitialisedAllocator() = default;
    template <typename U>
    KCBioUninitialisedAllocator(const KCBioUninitialisedAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHuge)
            return std::allocator<T>::allocate(n);
        void* p = ::operator new (bytes, std::align_val_t{kHuge});
#if defined(MADV_HUGEPAGE)
        ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: fewer page faults while the samples are written
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) < kHuge)
            std::allocator<T>::deallocate(p, n);
        else
            ::operator delete (p, std::align_val_t{kHuge});
    }
    static constexpr std::size_t kHuge = 2 << 20;
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

template <typename Codec>
class KCBioStoredValues final : public KCBioSampleValues {
public:
    using Raw = typename Codec::Raw;
    using Unit = typename Codec::Unit;
    using Units = std::vector<Unit, KCBioUninitialisedAllocator<Unit>>;
    static constexpr std::uint32_t kBlockSize = 64;

    // Room for `nrOfSamples` samples that the reader writes in order through GetUnits(), telling
    // Commit() how far it got, and then calls Finish(). The gain must not be zero.
    KCBioStoredValues(std::uint64_t nrOfSamples, double gain, double offset)
        : m_vecUnits(static_cast<size_t>(nrOfSamples * Codec::kUnitsPerSample)), m_nSamples(nrOfSamples), m_dGain(gain),
          m_dOffset(offset)
    {
        const std::uint64_t nrOfBlocks = (m_nSamples + kBlockSize - 1) / kBlockSize;
        m_blocks.m_vecMin.resize(static_cast<size_t>(nrOfBlocks));
        m_blocks.m_vecMax.resize(static_cast<size_t>(nrOfBlocks));
    }

    // All samples at once.
    KCBioStoredValues(Units units, double gain, double offset) : KCBioStoredValues(std::uint64_t{0}, gain, offset)
    {
        m_vecUnits = std::move(units);
        m_nSamples = m_vecUnits.size() / Codec::kUnitsPerSample;
        m_blocks.m_vecMin.resize(static_cast<size_t>((m_nSamples + kBlockSize - 1) / kBlockSize));
        m_blocks.m_vecMax.resize(m_blocks.m_vecMin.size());
        Commit(m_nSamples);
        Finish();
    }

    Unit* GetUnits() noexcept { return m_vecUnits.data(); }

    // The first `filled` samples are written: summarises every block they complete, while the
    // samples are still in the cache.
    void Commit(std::uint64_t filled) noexcept
    {
        const std::uint64_t end = filled == m_nSamples ? m_blocks.size() : filled / kBlockSize;
        for (; m_nBlocksDone < end; ++m_nBlocksDone) {
            const std::uint64_t from = m_nBlocksDone * kBlockSize;
            const Base::KCMinMax<Raw> range =
                Codec::Scan(m_vecUnits.data(), from, std::min(m_nSamples, from + kBlockSize));
            m_blocks.m_vecMin[m_nBlocksDone] = range.m_min;
            m_blocks.m_vecMax[m_nBlocksDone] = range.m_max;
        }
    }

    // Builds the pyramid's upper levels once every sample is committed.
    void Finish()
    {
        m_pyramid = std::move(*Base::KCBaseMinMaxPyramid<Raw>::FromBlocks(kBlockSize, m_nSamples, std::move(m_blocks)));
    }

    std::uint64_t GetNrOfSamples() const noexcept override { return m_nSamples; }

    double GetValue(std::uint64_t index) const noexcept override
    {
        return ToPhysical(Codec::Get(m_vecUnits.data(), index));
    }

    Base::KCMinMax<double> GetRange(std::uint64_t first, std::uint64_t last) const noexcept override
    {
        const Base::KCMinMax<Raw> raw = m_pyramid.GetRange(first, last, [this](std::uint64_t from, std::uint64_t to) {
            return Codec::Scan(m_vecUnits.data(), from, to);
        });
        if (raw.IsEmpty())
            return Base::KCMinMax<double>::Empty();
        const double a = ToPhysical(raw.m_min);
        const double b = ToPhysical(raw.m_max);
        return m_dGain < 0.0 ? Base::KCMinMax<double>{b, a} : Base::KCMinMax<double>{a, b};
    }

private:
    double ToPhysical(Raw raw) const noexcept { return m_dGain * static_cast<double>(raw) + m_dOffset; }

    Units m_vecUnits;
    std::uint64_t m_nSamples;
    double m_dGain;
    double m_dOffset;
    typename Base::KCBaseMinMaxPyramid<Raw>::Level m_blocks;
    std::uint64_t m_nBlocksDone = 0;
    Base::KCBaseMinMaxPyramid<Raw> m_pyramid;
};

}  // namespace Bio
