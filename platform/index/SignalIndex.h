#pragma once

#include "platform/base/CacheFile.h"
#include "platform/base/MinMaxPyramid.h"

#include <strm/biofile/KCBioAnnotation.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The index of a file of data records as one pass builds it and as its cache file keeps it.
namespace Index::SignalIndex {

// The cache file of a signal index.
inline constexpr std::string_view kMagic = "STRMSIDX";
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::string_view kExtension = "sigidx";

template <typename Raw>
using KCBlocks = typename Base::KCBaseMinMaxPyramid<Raw>::Level;

template <typename Raw>
struct KCIndex {
    std::vector<KCBlocks<Raw>> m_vecBlocks;         // level 0 per data signal; empty in a decoded head
    std::vector<Base::KCMinMax<Raw>> m_vecTotals;   // per data signal, the extremes of all its samples
    std::vector<long long> m_vecOnsets;             // the records' time-keeping onsets (EDF+, BDF+)
    std::vector<KCBioAnnotation> m_vecAnnotations;  // in record order
    std::uint64_t m_nMalformed = 0;                 // annotation lists skipped
    std::vector<std::uint8_t> m_vecEven;            // per data signal: 1 when its samples lie on an even grid
};

// What the header says the index must hold: per data signal its number of samples, and whether
// every record has an onset.
struct KCShape {
    std::uint64_t m_nRecords = 0;
    std::uint32_t m_nBlockSize = 0;
    std::vector<std::uint64_t> m_vecSamples;
    bool m_bOnsets = false;
};

// The extremes of all the samples that `blocks` summarise.
template <typename Raw>
Base::KCMinMax<Raw> TotalOf(const KCBlocks<Raw>& blocks) noexcept
{
    return {Base::ScanMinMax(blocks.m_vecMin.data(), blocks.size()).m_min,
            Base::ScanMinMax(blocks.m_vecMax.data(), blocks.size()).m_max};
}

// The compact stored form, in parts that are read apart: the head holds everything an open needs
// (the totals, onsets, annotations and even-grid answers), and each data signal's blocks (its
// extremes at the samples' width and its sums in 64 bits) are a section of their own, read when the
// signal is first asked for a range.
template <typename Raw>
std::vector<std::uint8_t> EncodeHead(const KCIndex<Raw>& index);
template <typename Raw>
std::vector<std::uint8_t> EncodeBlocks(const KCBlocks<Raw>& blocks);
// Nothing unless `bytes` are exactly a head of this shape; the index answered has no blocks.
template <typename Raw>
std::optional<KCIndex<Raw>> DecodeHead(const std::vector<std::uint8_t>& bytes, const KCShape& shape);
// Nothing unless `bytes` are exactly the blocks of `samples` samples whose extremes are `total`.
template <typename Raw>
std::optional<KCBlocks<Raw>> DecodeBlocks(const std::vector<std::uint8_t>& bytes, std::uint64_t samples,
                                          std::uint32_t blockSize, const Base::KCMinMax<Raw>& total);
// DecodeBlocks of section `section` of `file`, read straight into the blocks' arrays where the
// stored form is the one in memory.
template <typename Raw>
std::optional<KCBlocks<Raw>> ReadBlocks(const Base::CacheFile::KCSectionedFile& file, std::size_t section,
                                        std::uint64_t samples, std::uint32_t blockSize,
                                        const Base::KCMinMax<Raw>& total);

}  // namespace Index::SignalIndex
