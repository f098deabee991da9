#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Base {

// The smallest and largest of a set of values; empty when min > max. For floating-point
// values NaN marks an invalid sample and is never taken.
template <typename T>
struct KCMinMax {
    T m_min;
    T m_max;

    static constexpr KCMinMax Empty() noexcept
    {
        if constexpr (std::is_floating_point_v<T>)
            return {std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity()};
        else
            return {std::numeric_limits<T>::max(), std::numeric_limits<T>::lowest()};
    }
    bool IsEmpty() const noexcept { return !(m_min <= m_max); }
    void Merge(const KCMinMax& other) noexcept
    {
        if (other.m_min < m_min)
            m_min = other.m_min;
        if (other.m_max > m_max)
            m_max = other.m_max;
    }
};

// Minimum and maximum of n contiguous values, written so that the compiler vectorises it.
template <typename T>
KCMinMax<T> ScanMinMax(const T* values, size_t n) noexcept
{
    KCMinMax<T> result = KCMinMax<T>::Empty();
    T lo = result.m_min;
    T hi = result.m_max;
    for (size_t i = 0; i < n; ++i) {
        const T v = values[i];
        lo = v < lo ? v : lo;  // NaN compares false and is skipped
        hi = v > hi ? v : hi;
    }
    return {lo, hi};
}

// Exact minimum and maximum over any index range of a long signal without visiting the range:
// level 0 holds one entry per block of samples, each further level one entry per kFanout
// entries of the level below. A range costs its two partial edge blocks, which the caller
// scans from the samples, plus at most 2 × kFanout entries per level.
template <typename T>
class KCBaseMinMaxPyramid {
public:
    static constexpr std::uint64_t kFanout = 16;

    struct Level {
        std::vector<T> m_vecMin;
        std::vector<T> m_vecMax;
        size_t size() const noexcept { return m_vecMin.size(); }
    };

    class Builder {
    public:
        // blockSize: samples per level-0 entry, a power of two.
        explicit Builder(std::uint32_t blockSize) : m_nBlockSize(blockSize), m_current(KCMinMax<T>::Empty()) {}

        void Append(const T* samples, size_t n)
        {
            while (n > 0) {
                const size_t take = std::min<size_t>(n, m_nBlockSize - m_nInBlock);
                m_current.Merge(ScanMinMax(samples, take));
                samples += take;
                n -= take;
                m_nInBlock += take;
                m_nSamples += take;
                if (m_nInBlock == m_nBlockSize)
                    CloseBlock();
            }
        }

        KCBaseMinMaxPyramid Finish()
        {
            if (m_nInBlock > 0)
                CloseBlock();
            return KCBaseMinMaxPyramid(m_nBlockSize, m_nSamples, std::move(m_level0));
        }

    private:
        void CloseBlock()
        {
            m_level0.m_vecMin.push_back(m_current.m_min);
            m_level0.m_vecMax.push_back(m_current.m_max);
            m_current = KCMinMax<T>::Empty();
            m_nInBlock = 0;
        }

        std::uint32_t m_nBlockSize;
        KCMinMax<T> m_current;
        size_t m_nInBlock = 0;
        std::uint64_t m_nSamples = 0;
        Level m_level0;
    };

    KCBaseMinMaxPyramid() = default;

    // From saved level-0 entries; nothing when the block size is not a power of two or the
    // number of entries does not fit the number of samples.
    static std::optional<KCBaseMinMaxPyramid> FromBlocks(std::uint32_t blockSize, std::uint64_t nrOfSamples, Level blocks)
    {
        if (blockSize == 0 || (blockSize & (blockSize - 1)) != 0 || blocks.m_vecMin.size() != blocks.m_vecMax.size())
            return std::nullopt;
        if (blocks.size() != (nrOfSamples + blockSize - 1) / blockSize)
            return std::nullopt;
        return KCBaseMinMaxPyramid(blockSize, nrOfSamples, std::move(blocks));
    }

    std::uint64_t GetNrOfSamples() const noexcept { return m_nSamples; }
    std::uint32_t GetBlockSize() const noexcept { return m_nBlockSize; }
    const Level& GetBlocks() const noexcept { return m_vecLevels.front(); }

    KCMinMax<T> GetTotal() const noexcept
    {
        const Level& top = m_vecLevels.back();
        return top.size() == 0 ? KCMinMax<T>::Empty() : KCMinMax<T>{top.m_vecMin[0], top.m_vecMax[0]};
    }

    // Minimum and maximum over first ≤ index < last (last is clamped to the number of samples).
    // scan(from, to) must return the exact KCMinMax of the samples from ≤ index < to; it is called
    // at most twice, each time within one block.
    template <typename Scan>
    KCMinMax<T> GetRange(std::uint64_t first, std::uint64_t last, Scan&& scan) const
    {
        last = std::min(last, m_nSamples);
        if (first >= last)
            return KCMinMax<T>::Empty();
        const std::uint64_t firstBlock = first >> m_nBlockShift;
        const std::uint64_t lastBlock = (last - 1) >> m_nBlockShift;
        const std::uint64_t blockStart = firstBlock << m_nBlockShift;
        const bool headPartial = first != blockStart;
        const bool tailPartial = last != m_nSamples && (last & (m_nBlockSize - 1)) != 0;
        if (firstBlock == lastBlock)
            return headPartial || tailPartial ? scan(first, last) : Entry(0, firstBlock);

        KCMinMax<T> result = KCMinMax<T>::Empty();
        std::uint64_t lo = firstBlock;
        std::uint64_t hi = lastBlock + 1;
        if (headPartial) {
            result.Merge(scan(first, (firstBlock + 1) << m_nBlockShift));
            ++lo;
        }
        if (tailPartial) {
            result.Merge(scan(lastBlock << m_nBlockShift, last));
            --hi;
        }
        for (size_t level = 0; lo < hi; ++level) {
            if (hi - lo <= 2 * kFanout || level + 1 == m_vecLevels.size()) {
                result.Merge(ScanEntries(level, lo, hi));
                break;
            }
            const std::uint64_t upLo = (lo + kFanout - 1) / kFanout;
            const std::uint64_t upHi = hi / kFanout;
            result.Merge(ScanEntries(level, lo, upLo * kFanout));
            result.Merge(ScanEntries(level, upHi * kFanout, hi));
            lo = upLo;
            hi = upHi;
        }
        return result;
    }

private:
    KCBaseMinMaxPyramid(std::uint32_t blockSize, std::uint64_t nrOfSamples, Level level0)
        : m_nBlockSize(blockSize), m_nSamples(nrOfSamples)
    {
        while ((std::uint32_t{1} << m_nBlockShift) < blockSize)
            ++m_nBlockShift;
        m_vecLevels.clear();
        m_vecLevels.push_back(std::move(level0));
        while (m_vecLevels.back().size() > 1) {
            const Level& below = m_vecLevels.back();
            Level up;
            const size_t n = (below.size() + kFanout - 1) / kFanout;
            up.m_vecMin.resize(n);
            up.m_vecMax.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const size_t from = i * kFanout;
                const size_t count = std::min<size_t>(kFanout, below.size() - from);
                const KCMinMax<T> lows = ScanMinMax(below.m_vecMin.data() + from, count);
                const KCMinMax<T> highs = ScanMinMax(below.m_vecMax.data() + from, count);
                up.m_vecMin[i] = lows.m_min;
                up.m_vecMax[i] = highs.m_max;
            }
            m_vecLevels.push_back(std::move(up));
        }
    }

    KCMinMax<T> Entry(size_t level, std::uint64_t index) const noexcept
    {
        return {m_vecLevels[level].m_vecMin[index], m_vecLevels[level].m_vecMax[index]};
    }

    KCMinMax<T> ScanEntries(size_t level, std::uint64_t lo, std::uint64_t hi) const noexcept
    {
        if (lo >= hi)
            return KCMinMax<T>::Empty();
        const Level& l = m_vecLevels[level];
        return {ScanMinMax(l.m_vecMin.data() + lo, hi - lo).m_min, ScanMinMax(l.m_vecMax.data() + lo, hi - lo).m_max};
    }

    std::uint32_t m_nBlockSize = 1;
    std::uint32_t m_nBlockShift = 0;
    std::uint64_t m_nSamples = 0;
    std::vector<Level> m_vecLevels = std::vector<Level>(1);
};

}  // namespace Base
