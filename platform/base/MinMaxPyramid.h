#pragma once

#include <algorithm>
#include <cmath>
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

#if defined(__SIZEOF_INT128__)
__extension__ typedef __int128 KCInt128;
#else
#  error "the exact sums of the pyramid need a 128-bit integer type"
#endif

// How sums of values of type T are kept: integers exactly, in 64 bits per block where the
// squares of a block cannot overflow them (values of 16 bits and less) and in 128 bits
// otherwise; floating-point values in long double, whose range keeps a sum of the largest
// finite doubles finite.
template <typename T, typename Enable = void>
struct KCSumTraits {
    using BlockSum = std::conditional_t<(sizeof(T) <= 2), std::int64_t, KCInt128>;
    using WideSum = KCInt128;
    static constexpr bool kHasInvalid = false;
};
template <typename T>
struct KCSumTraits<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    using BlockSum = long double;
    using WideSum = long double;
    static constexpr bool kHasInvalid = true;  // NaN is an invalid sample
};

// Count, sum and sum of squares of a set of values, with their extremes.
template <typename T>
struct KCMoments {
    using Wide = typename KCSumTraits<T>::WideSum;

    std::uint64_t m_nCount = 0;
    Wide m_sum = 0;
    Wide m_sumSquares = 0;
    KCMinMax<T> m_minMax = KCMinMax<T>::Empty();

    void Merge(const KCMoments& other) noexcept
    {
        m_nCount += other.m_nCount;
        m_sum += other.m_sum;
        m_sumSquares += other.m_sumSquares;
        m_minMax.Merge(other.m_minMax);
    }

    // Of the values mapped by value × gain + offset; 0.0 without values.
    double Mean(double gain, double offset) const noexcept
    {
        if (m_nCount == 0)
            return 0.0;
        const Real mean = static_cast<Real>(m_sum) / static_cast<Real>(m_nCount);
        return static_cast<double>(static_cast<Real>(gain) * mean + static_cast<Real>(offset));
    }

    // Population standard deviation of the values mapped likewise (the offset does not matter).
    double StdDev(double gain) const noexcept
    {
        return static_cast<double>(std::fabs(static_cast<Real>(gain)) * std::sqrt(Variance()));
    }

    // Root of the mean square of the mapped values.
    double Rms(double gain, double offset) const noexcept
    {
        const auto mean = static_cast<Real>(Mean(gain, offset));
        const auto sd = static_cast<Real>(StdDev(gain));
        return static_cast<double>(std::sqrt(mean * mean + sd * sd));
    }

private:
    // Integer sums are exact, so double arithmetic on them is enough (and long double, which some
    // tools emulate at double precision or worse, is kept out of their way); floating-point sums
    // need long double's range, so that squares of large finite values stay finite.
    using Real = std::conditional_t<std::is_floating_point_v<Wide>, long double, double>;

    // Of the values themselves: (n·Σx² − (Σx)²) / n², exactly in integers where it fits.
    Real Variance() const noexcept
    {
        if (m_nCount == 0)
            return 0;
        const auto n = static_cast<Real>(m_nCount);
        if constexpr (!std::is_floating_point_v<Wide>) {
            Wide scaled = 0;
            Wide square = 0;
            if (!__builtin_mul_overflow(static_cast<Wide>(m_nCount), m_sumSquares, &scaled) &&
                !__builtin_mul_overflow(m_sum, m_sum, &square))
                return static_cast<Real>(scaled - square) / (n * n);
        }
        const Real mean = static_cast<Real>(m_sum) / n;
        const Real variance = static_cast<Real>(m_sumSquares) / n - mean * mean;
        return variance > 0 ? variance : 0;
    }
};

// Moments of n contiguous values; NaN is skipped.
template <typename T>
KCMoments<T> ScanMoments(const T* values, size_t n) noexcept
{
    using Sum = typename KCSumTraits<T>::BlockSum;
    KCMoments<T> result;
    result.m_minMax = ScanMinMax(values, n);
    Sum sum = 0;
    Sum squares = 0;
    std::uint64_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const T v = values[i];
        if constexpr (KCSumTraits<T>::kHasInvalid) {
            if (v != v)
                continue;
        }
        ++count;
        sum += static_cast<Sum>(v);
        squares += static_cast<Sum>(v) * static_cast<Sum>(v);
    }
    result.m_nCount = count;
    result.m_sum = sum;
    result.m_sumSquares = squares;
    return result;
}

// Exact minimum and maximum, count, sum and sum of squares over any index range of a long signal
// without visiting the range: level 0 holds one entry per block of samples, each further level
// one entry per kFanout entries of the level below. A range costs its two partial edge blocks,
// which the caller scans from the samples, plus at most 2 × kFanout entries per level.
// The sums are optional: blocks given without them answer extremes only.
template <typename T>
class KCBaseMinMaxPyramid {
public:
    static constexpr std::uint64_t kFanout = 16;
    using BlockSum = typename KCSumTraits<T>::BlockSum;
    using WideSum = typename KCSumTraits<T>::WideSum;
    static constexpr bool kHasInvalid = KCSumTraits<T>::kHasInvalid;

    // The entries of one level: their extremes and, when the pyramid keeps moments, the sum and
    // sum of squares of their valid values and (for floating-point values only) their count.
    template <typename Sum, typename Count>
    struct Entries {
        std::vector<T> m_vecMin;
        std::vector<T> m_vecMax;
        std::vector<Sum> m_vecSum;
        std::vector<Sum> m_vecSumSquares;
        std::vector<Count> m_vecCount;
        size_t size() const noexcept { return m_vecMin.size(); }
    };
    // Level 0, one entry per block, as saved in cache files.
    using Level = Entries<BlockSum, std::uint32_t>;

    class Builder {
    public:
        // blockSize: samples per level-0 entry, a power of two.
        explicit Builder(std::uint32_t blockSize) : m_nBlockSize(blockSize) {}

        void Append(const T* samples, size_t n)
        {
            while (n > 0) {
                const size_t take = std::min<size_t>(n, m_nBlockSize - m_nInBlock);
                m_current.Merge(ScanMoments(samples, take));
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
            m_level0.m_vecMin.push_back(m_current.m_minMax.m_min);
            m_level0.m_vecMax.push_back(m_current.m_minMax.m_max);
            m_level0.m_vecSum.push_back(static_cast<BlockSum>(m_current.m_sum));
            m_level0.m_vecSumSquares.push_back(static_cast<BlockSum>(m_current.m_sumSquares));
            if constexpr (kHasInvalid)
                m_level0.m_vecCount.push_back(static_cast<std::uint32_t>(m_current.m_nCount));
            m_current = KCMoments<T>();
            m_nInBlock = 0;
        }

        std::uint32_t m_nBlockSize;
        KCMoments<T> m_current;
        size_t m_nInBlock = 0;
        std::uint64_t m_nSamples = 0;
        Level m_level0;
    };

    KCBaseMinMaxPyramid() = default;

    // From saved level-0 entries; nothing when the block size is not a power of two or the
    // entries do not fit the number of samples. The sums and counts are either complete or absent.
    static std::optional<KCBaseMinMaxPyramid> FromBlocks(std::uint32_t blockSize, std::uint64_t nrOfSamples,
                                                         Level blocks)
    {
        if (blockSize == 0 || (blockSize & (blockSize - 1)) != 0 || blocks.m_vecMin.size() != blocks.m_vecMax.size())
            return std::nullopt;
        if (blocks.size() != (nrOfSamples + blockSize - 1) / blockSize)
            return std::nullopt;
        const bool withSums = !blocks.m_vecSum.empty() || !blocks.m_vecSumSquares.empty() || !blocks.m_vecCount.empty();
        if (withSums && (blocks.m_vecSum.size() != blocks.size() || blocks.m_vecSumSquares.size() != blocks.size() ||
                         blocks.m_vecCount.size() != (kHasInvalid ? blocks.size() : 0)))
            return std::nullopt;
        if (withSums && kHasInvalid) {
            for (size_t i = 0; i < blocks.size(); ++i)
                if (blocks.m_vecCount[i] > BlockLength(blockSize, nrOfSamples, i))
                    return std::nullopt;
        }
        return KCBaseMinMaxPyramid(blockSize, nrOfSamples, std::move(blocks));
    }

    std::uint64_t GetNrOfSamples() const noexcept { return m_nSamples; }
    std::uint32_t GetBlockSize() const noexcept { return m_nBlockSize; }
    const Level& GetBlocks() const noexcept { return m_level0; }
    bool HasMoments() const noexcept { return m_level0.size() == 0 || !m_level0.m_vecSum.empty(); }

    // Gives a pyramid of extremes alone the sums of its blocks (and, for floating-point values,
    // their counts), as FromBlocks would have taken them; false, and nothing changed, when they do
    // not fit its blocks.
    bool SetMoments(std::vector<BlockSum> sums, std::vector<BlockSum> squares, std::vector<std::uint32_t> counts)
    {
        const size_t n = m_level0.size();
        if (sums.size() != n || squares.size() != n || counts.size() != (kHasInvalid ? n : 0))
            return false;
        if constexpr (kHasInvalid) {
            for (size_t i = 0; i < n; ++i)
                if (counts[i] > BlockLength(m_nBlockSize, m_nSamples, i))
                    return false;
        }
        m_level0.m_vecSum = std::move(sums);
        m_level0.m_vecSumSquares = std::move(squares);
        m_level0.m_vecCount = std::move(counts);
        BuildUpperMoments();
        return true;
    }

    KCMinMax<T> GetTotal() const noexcept
    {
        if (m_vecUpper.empty())
            return m_level0.size() == 0 ? KCMinMax<T>::Empty()
                                        : KCMinMax<T>{m_level0.m_vecMin[0], m_level0.m_vecMax[0]};
        return {m_vecUpper.back().m_vecMin[0], m_vecUpper.back().m_vecMax[0]};
    }

    // Minimum and maximum over first ≤ index < last (last is clamped to the number of samples).
    // scan(from, to) must return the exact KCMinMax of the samples from ≤ index < to; it is called
    // at most twice, each time within one block, and only for a partial block whose stored
    // extremes reach beyond those of the rest of the range.
    template <typename Scan>
    KCMinMax<T> GetRange(std::uint64_t first, std::uint64_t last, Scan&& scan) const
    {
        return Traverse<KCMinMax<T>>(first, last, scan, [this](size_t level, std::uint64_t lo, std::uint64_t hi) {
            return ExtremesOf(level, lo, hi);
        });
    }

    // Count, sum, sum of squares and extremes of the valid samples over first ≤ index < last
    // (last clamped likewise); needs HasMoments(). scan(from, to) must return the exact
    // KCMoments of the samples from ≤ index < to (ScanMoments of them); called at most twice,
    // each time within one block.
    template <typename Scan>
    KCMoments<T> GetMoments(std::uint64_t first, std::uint64_t last, Scan&& scan) const
    {
        KCMoments<T> result =
            Traverse<KCMoments<T>>(first, last, scan, [this](size_t level, std::uint64_t lo, std::uint64_t hi) {
                return MomentsOf(level, lo, hi);
            });
        if constexpr (!kHasInvalid)
            result.m_nCount = first < std::min(last, m_nSamples) ? std::min(last, m_nSamples) - first : 0;
        return result;
    }

private:
    // Levels above 0, rebuilt in memory, with sums wide enough for any number of samples.
    using UpperLevel = Entries<WideSum, std::uint64_t>;

    static std::uint64_t BlockLength(std::uint32_t blockSize, std::uint64_t nrOfSamples, size_t block) noexcept
    {
        const std::uint64_t from = std::uint64_t{block} * blockSize;
        return std::min<std::uint64_t>(blockSize, nrOfSamples - from);
    }

    KCBaseMinMaxPyramid(std::uint32_t blockSize, std::uint64_t nrOfSamples, Level level0)
        : m_nBlockSize(blockSize), m_nSamples(nrOfSamples), m_level0(std::move(level0))
    {
        while ((std::uint32_t{1} << m_nBlockShift) < blockSize)
            ++m_nBlockShift;
        for (size_t below = m_level0.size(); below > 1; below = m_vecUpper.back().size()) {
            const size_t level = m_vecUpper.size();  // the level below the new one
            UpperLevel up;
            const size_t n = (below + kFanout - 1) / kFanout;
            up.m_vecMin.resize(n);
            up.m_vecMax.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const std::uint64_t to = std::min<std::uint64_t>((i + 1) * kFanout, below);
                const KCMinMax<T> extremes = ExtremesOf(level, i * kFanout, to);
                up.m_vecMin[i] = extremes.m_min;
                up.m_vecMax[i] = extremes.m_max;
            }
            m_vecUpper.push_back(std::move(up));
        }
        if (!m_level0.m_vecSum.empty())
            BuildUpperMoments();
    }

    void BuildUpperMoments()
    {
        size_t below = m_level0.size();
        for (size_t level = 0; level < m_vecUpper.size(); ++level) {
            UpperLevel& up = m_vecUpper[level];
            const size_t n = up.size();
            up.m_vecSum.resize(n);
            up.m_vecSumSquares.resize(n);
            if constexpr (kHasInvalid)
                up.m_vecCount.resize(n);
            for (size_t i = 0; i < n; ++i) {
                const std::uint64_t to = std::min<std::uint64_t>((i + 1) * kFanout, below);
                const KCMoments<T> moments = SumsOf(level, i * kFanout, to);
                up.m_vecSum[i] = moments.m_sum;
                up.m_vecSumSquares[i] = moments.m_sumSquares;
                if constexpr (kHasInvalid)
                    up.m_vecCount[i] = moments.m_nCount;
            }
            below = n;
        }
    }

    size_t NrOfLevels() const noexcept { return 1 + m_vecUpper.size(); }

    template <typename Result>
    static Result Nothing() noexcept
    {
        if constexpr (std::is_same_v<Result, KCMinMax<T>>)
            return KCMinMax<T>::Empty();
        else
            return Result();
    }

    template <typename Result, typename Scan, typename Entries>
    Result Traverse(std::uint64_t first, std::uint64_t last, Scan& scan, Entries&& entries) const
    {
        last = std::min(last, m_nSamples);
        if (first >= last)
            return Nothing<Result>();
        const std::uint64_t firstBlock = first >> m_nBlockShift;
        const std::uint64_t lastBlock = (last - 1) >> m_nBlockShift;
        const std::uint64_t blockStart = firstBlock << m_nBlockShift;
        const bool headPartial = first != blockStart;
        const bool tailPartial = last != m_nSamples && (last & (m_nBlockSize - 1)) != 0;
        if (firstBlock == lastBlock)
            return headPartial || tailPartial ? Result(scan(first, last)) : entries(0, firstBlock, firstBlock + 1);

        Result result = Nothing<Result>();
        std::uint64_t lo = firstBlock + (headPartial ? 1 : 0);
        std::uint64_t hi = lastBlock + (tailPartial ? 0 : 1);
        for (size_t level = 0; lo < hi; ++level) {
            if (hi - lo <= 2 * kFanout || level + 1 == NrOfLevels()) {
                result.Merge(entries(level, lo, hi));
                break;
            }
            const std::uint64_t upLo = (lo + kFanout - 1) / kFanout;
            const std::uint64_t upHi = hi / kFanout;
            result.Merge(entries(level, lo, upLo * kFanout));
            result.Merge(entries(level, upHi * kFanout, hi));
            lo = upLo;
            hi = upHi;
        }
        // The whole blocks first: a partial edge block whose extremes lie within theirs cannot
        // change the extremes, and its samples need not be read.
        const auto edge = [&](std::uint64_t block, std::uint64_t from, std::uint64_t to) {
            if constexpr (std::is_same_v<Result, KCMinMax<T>>) {
                const KCMinMax<T> stored = Entry(block);
                if (stored.IsEmpty() ||
                    (!result.IsEmpty() && stored.m_min >= result.m_min && stored.m_max <= result.m_max))
                    return;
            }
            result.Merge(scan(from, to));
        };
        if (headPartial)
            edge(firstBlock, first, (firstBlock + 1) << m_nBlockShift);
        if (tailPartial)
            edge(lastBlock, lastBlock << m_nBlockShift, last);
        return result;
    }

    KCMinMax<T> Entry(std::uint64_t block) const noexcept
    {
        return {m_level0.m_vecMin[block], m_level0.m_vecMax[block]};
    }

    template <typename Entries>
    static KCMinMax<T> ExtremesIn(const Entries& l, std::uint64_t lo, std::uint64_t hi) noexcept
    {
        if (lo >= hi)
            return KCMinMax<T>::Empty();
        return {ScanMinMax(l.m_vecMin.data() + lo, hi - lo).m_min, ScanMinMax(l.m_vecMax.data() + lo, hi - lo).m_max};
    }

    KCMinMax<T> ExtremesOf(size_t level, std::uint64_t lo, std::uint64_t hi) const noexcept
    {
        return level == 0 ? ExtremesIn(m_level0, lo, hi) : ExtremesIn(m_vecUpper[level - 1], lo, hi);
    }

    // The count and sums alone, without the extremes.
    template <typename Entries>
    static KCMoments<T> SumsIn(const Entries& l, std::uint64_t lo, std::uint64_t hi) noexcept
    {
        KCMoments<T> result;
        for (std::uint64_t i = lo; i < hi; ++i) {
            result.m_sum += static_cast<WideSum>(l.m_vecSum[i]);
            result.m_sumSquares += static_cast<WideSum>(l.m_vecSumSquares[i]);
            if constexpr (kHasInvalid)
                result.m_nCount += l.m_vecCount[i];
        }
        return result;
    }

    KCMoments<T> SumsOf(size_t level, std::uint64_t lo, std::uint64_t hi) const noexcept
    {
        return level == 0 ? SumsIn(m_level0, lo, hi) : SumsIn(m_vecUpper[level - 1], lo, hi);
    }

    KCMoments<T> MomentsOf(size_t level, std::uint64_t lo, std::uint64_t hi) const noexcept
    {
        KCMoments<T> result = SumsOf(level, lo, hi);
        result.m_minMax = ExtremesOf(level, lo, hi);
        return result;
    }

    std::uint32_t m_nBlockSize = 1;
    std::uint32_t m_nBlockShift = 0;
    std::uint64_t m_nSamples = 0;
    Level m_level0;
    std::vector<UpperLevel> m_vecUpper;
};

}  // namespace Base
