#pragma once

#include "platform/base/MinMaxPyramid.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

namespace Index {

// The decoded samples of one block of a signal, with the extremes of each run of kPartSize of them:
// the extremes of part of the block then come from those of its whole runs and a scan of at most
// the two runs cut at its ends, and of those only where their extremes reach beyond the rest. A block
// holds at most kParts runs.
template <typename Raw, std::size_t kParts = 8>
class KCSampleBlock {
public:
    static constexpr std::size_t kPartShift = 6;
    static constexpr std::size_t kPartSize = std::size_t{1} << kPartShift;
    static constexpr std::size_t kMostParts = kParts;
    static constexpr std::size_t kMostSamples = kMostParts * kPartSize;

    KCSampleBlock() = default;
    // `count` samples, at most kMostSamples, in a buffer of kMostSamples.
    KCSampleBlock(std::unique_ptr<Raw[]> samples, std::size_t count) noexcept
        : m_upSamples(std::move(samples)), m_nCount(std::min(count, kMostSamples))
    {
        for (std::size_t p = 0; p * kPartSize < m_nCount; ++p)
            m_arrParts[p] = Base::ScanMinMax(m_upSamples.get() + p * kPartSize, PartEnd(p) - p * kPartSize);
    }

    explicit operator bool() const noexcept { return static_cast<bool>(m_upSamples); }
    const Raw* GetSamples() const noexcept { return m_upSamples.get(); }
    std::size_t GetCount() const noexcept { return m_nCount; }
    // The buffer, for another block; this one is then empty.
    std::unique_ptr<Raw[]> Release() noexcept
    {
        m_nCount = 0;
        return std::move(m_upSamples);
    }

    // Minimum and maximum of the samples from ≤ i < to (to ≤ GetCount()).
    Base::KCMinMax<Raw> GetExtremes(std::size_t from, std::size_t to) const noexcept
    {
        if (from >= to)
            return Base::KCMinMax<Raw>::Empty();
        const std::size_t firstPart = from >> kPartShift;
        const std::size_t lastPart = (to - 1) >> kPartShift;
        if (firstPart == lastPart)
            return Base::ScanMinMax(m_upSamples.get() + from, to - from);
        const bool headCut = from != firstPart * kPartSize;
        const bool tailCut = to != PartEnd(lastPart);
        Base::KCMinMax<Raw> result = Base::KCMinMax<Raw>::Empty();
        for (std::size_t p = firstPart + (headCut ? 1 : 0); p < lastPart + (tailCut ? 0 : 1); ++p)
            result.Merge(m_arrParts[p]);
        const auto cut = [&](std::size_t part, std::size_t begin, std::size_t end) {
            const Base::KCMinMax<Raw>& stored = m_arrParts[part];
            if (!result.IsEmpty() && stored.m_min >= result.m_min && stored.m_max <= result.m_max)
                return;
            result.Merge(Base::ScanMinMax(m_upSamples.get() + begin, end - begin));
        };
        if (headCut)
            cut(firstPart, from, PartEnd(firstPart));
        if (tailCut)
            cut(lastPart, lastPart * kPartSize, to);
        return result;
    }

private:
    std::size_t PartEnd(std::size_t part) const noexcept { return std::min((part + 1) * kPartSize, m_nCount); }

    std::unique_ptr<Raw[]> m_upSamples;  // empty: no block
    std::size_t m_nCount = 0;
    std::array<Base::KCMinMax<Raw>, kMostParts> m_arrParts{};
};

}  // namespace Index
