#pragma once

#include "platform/base/CacheFile.h"
#include "platform/base/MinMaxPyramid.h"

#include <strm/biofile/KCBioAnnotation.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

// The index of a file of data records as one pass builds it and as its cache file keeps it.
// Layout: doc/signal-index.md
namespace Index::SignalIndex {

// The cache file of a signal index.
inline constexpr std::string_view kMagic = "STRMSIDX";
inline constexpr std::uint32_t kVersion = 4;
inline constexpr std::string_view kExtension = "sigidx";

// Blocks of a signal per piece: each piece of its blocks is a section of its own, read when a range
// first needs it, so that the first range of a long signal reads little of its index.
inline constexpr std::uint64_t kPieceBlocks = 4096;

template <typename Raw>
using KCBlocks = typename Base::KCBaseMinMaxPyramid<Raw>::Level;

// The pieces of a signal of `samples` samples in blocks of `blockSize`: at least one.
inline std::uint64_t PiecesOf(std::uint64_t samples, std::uint32_t blockSize) noexcept
{
    const std::uint64_t blocks = (samples + blockSize - 1) / blockSize;
    return std::max<std::uint64_t>(1, (blocks + kPieceBlocks - 1) / kPieceBlocks);
}

// The samples of piece `piece` of a signal of `samples` samples.
inline std::uint64_t PieceSamples(std::uint64_t samples, std::uint32_t blockSize, std::uint64_t piece) noexcept
{
    const std::uint64_t span = kPieceBlocks * blockSize;
    return piece * span >= samples ? 0 : std::min(span, samples - piece * span);
}

// The blocks of piece `piece` of `blocks`.
template <typename Raw>
KCBlocks<Raw> PieceOf(const KCBlocks<Raw>& blocks, std::uint64_t piece)
{
    const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(piece * kPieceBlocks, blocks.size()));
    const auto to = static_cast<std::size_t>(std::min<std::uint64_t>(from + kPieceBlocks, blocks.size()));
    const auto slice = [&](const auto& values) {
        return std::decay_t<decltype(values)>(values.begin() + from, values.begin() + to);
    };
    KCBlocks<Raw> part;
    part.m_vecMin = slice(blocks.m_vecMin);
    part.m_vecMax = slice(blocks.m_vecMax);
    part.m_vecSum = slice(blocks.m_vecSum);
    part.m_vecSumSquares = slice(blocks.m_vecSumSquares);
    return part;
}

template <typename Raw>
struct KCIndex {
    std::vector<KCBlocks<Raw>> m_vecBlocks;         // level 0 per data signal; empty in a decoded head
    std::vector<Base::KCMinMax<Raw>> m_vecTotals;   // per data signal, the extremes of all its samples
    std::vector<long long> m_vecOnsets;             // the records' time-keeping onsets (EDF+, BDF+)
    std::vector<KCBioAnnotation> m_vecAnnotations;  // in record order
    std::uint64_t m_nMalformed = 0;                 // annotation lists skipped
    std::vector<std::uint8_t> m_vecEven;            // per data signal: 1 when its samples lie on an even grid
    // Per data signal, per piece of its blocks: the count, sums and extremes of its samples.
    std::vector<std::vector<Base::KCMoments<Raw>>> m_vecPieces;
};

// What the header says the index must hold: per data signal its number of samples, and whether
// every record has an onset.
struct KCShape {
    std::uint64_t m_nRecords = 0;
    std::uint32_t m_nBlockSize = 0;
    std::vector<std::uint64_t> m_vecSamples;
    bool m_bOnsets = false;
};

// The moments of each piece of `blocks`, the blocks of `samples` samples.
template <typename Raw>
std::vector<Base::KCMoments<Raw>> PieceMoments(const KCBlocks<Raw>& blocks, std::uint64_t samples,
                                               std::uint32_t blockSize)
{
    std::vector<Base::KCMoments<Raw>> pieces(static_cast<std::size_t>(PiecesOf(samples, blockSize)));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        Base::KCMoments<Raw>& piece = pieces[b / kPieceBlocks];
        piece.m_sum += blocks.m_vecSum[b];
        piece.m_sumSquares += blocks.m_vecSumSquares[b];
        piece.m_minMax.Merge({blocks.m_vecMin[b], blocks.m_vecMax[b]});
    }
    for (std::size_t p = 0; p < pieces.size(); ++p)
        pieces[p].m_nCount = PieceSamples(samples, blockSize, p);
    return pieces;
}

// The extremes of all the samples that `blocks` summarise.
template <typename Raw>
Base::KCMinMax<Raw> TotalOf(const KCBlocks<Raw>& blocks) noexcept
{
    return {Base::ScanMinMax(blocks.m_vecMin.data(), blocks.size()).m_min,
            Base::ScanMinMax(blocks.m_vecMax.data(), blocks.size()).m_max};
}

// The compact stored form, in parts that are read apart: the head holds everything an open needs
// (the totals, onsets, annotations, even-grid answers and each piece's moments), and each piece of a
// data signal's blocks (their extremes at the samples' width and their sums in 64 bits) is a section
// of its own, read when a range first needs it. EncodeBlocks and DecodeBlocks take one piece.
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
