// Signal-index parts as a cache file holds them, decoded against a shape taken from the input's
// first bytes: whatever the bytes, decoding answers a part of exactly that shape or nothing, a part
// it answers encodes back to the same bytes, and blocks read from a cache file agree with them.
//   byte 0: bit 0 the samples are 24-bit, bit 1 the records have onsets, bit 2 the payload is the
//   first signal's blocks (else the head); byte 1: data signals − 1 (0–3); bytes 2–3: records
//   (little-endian); then one byte per signal, its samples per record; for blocks, then the
//   extremes they must have (two 32-bit little-endian values, cut to the samples' width); the rest
//   is the payload.
#include "platform/base/ByteOrder.h"
#include "platform/biofile/Text.h"
#include "platform/index/SignalIndex.h"

#include <cstdint>
#include <vector>

namespace {

template <typename Raw>
void CheckHead(const std::vector<std::uint8_t>& payload, const Index::SignalIndex::KCShape& shape)
{
    const auto index = Index::SignalIndex::DecodeHead<Raw>(payload, shape);
    if (!index)
        return;
    if (index->m_vecTotals.size() != shape.m_vecSamples.size() || !index->m_vecBlocks.empty() ||
        index->m_vecOnsets.size() != (shape.m_bOnsets ? shape.m_nRecords : 0))
        __builtin_trap();
    for (const long long onset : index->m_vecOnsets)
        if (onset <= -Bio::Text::kMaxMicroseconds || onset >= Bio::Text::kMaxMicroseconds)
            __builtin_trap();  // only times a data file's time-keeping can give
    if (Index::SignalIndex::EncodeHead(*index) != payload)
        __builtin_trap();
}

// Blocks decoded from the bytes and read from a cache file that holds them as its one section agree.
template <typename Raw>
void CheckBlocks(const std::vector<std::uint8_t>& payload, const Index::SignalIndex::KCShape& shape,
                 const Base::KCMinMax<Raw>& total)
{
    const auto blocks =
        Index::SignalIndex::DecodeBlocks<Raw>(payload, shape.m_vecSamples[0], shape.m_nBlockSize, total);
    const auto file = Base::CacheFile::KCSectionedFile::Open(
        Base::KCBaseByteSource::FromBuffer(
            Base::CacheFile::WrapSections(Index::SignalIndex::kMagic, Index::SignalIndex::kVersion, {}, {}, {payload})),
        Index::SignalIndex::kMagic, Index::SignalIndex::kVersion);
    if (!file)
        __builtin_trap();
    const auto read = Index::SignalIndex::ReadBlocks<Raw>(*file, 0, shape.m_vecSamples[0], shape.m_nBlockSize, total);
    if (blocks.has_value() != read.has_value())
        __builtin_trap();
    if (!blocks)
        return;
    if (blocks->m_vecMin != read->m_vecMin || blocks->m_vecMax != read->m_vecMax ||
        blocks->m_vecSum != read->m_vecSum || blocks->m_vecSumSquares != read->m_vecSumSquares)
        __builtin_trap();
    const Base::KCMinMax<Raw> extremes = Index::SignalIndex::TotalOf<Raw>(*blocks);
    if (blocks->size() != (shape.m_vecSamples[0] + shape.m_nBlockSize - 1) / shape.m_nBlockSize ||
        extremes.m_min != total.m_min || extremes.m_max != total.m_max)
        __builtin_trap();
    if (Index::SignalIndex::EncodeBlocks<Raw>(*blocks) != payload)
        __builtin_trap();
}

template <typename Raw>
void Check(const std::uint8_t* data, size_t size, bool blocks, const Index::SignalIndex::KCShape& shape)
{
    if (!blocks)
        return CheckHead<Raw>(std::vector<std::uint8_t>(data, data + size), shape);
    if (size < 8)
        return;
    const Base::KCMinMax<Raw> total{static_cast<Raw>(static_cast<std::int32_t>(Base::LoadLE32(data))),
                                    static_cast<Raw>(static_cast<std::int32_t>(Base::LoadLE32(data + 4)))};
    CheckBlocks<Raw>(std::vector<std::uint8_t>(data + 8, data + size), shape, total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    Index::SignalIndex::KCShape shape;
    const bool wide = (data[0] & 1) != 0;
    shape.m_bOnsets = (data[0] & 2) != 0;
    const bool blocks = (data[0] & 4) != 0;
    const size_t signals = (data[1] & 3) + 1;
    shape.m_nRecords = Base::LoadLE16(data + 2);
    shape.m_nBlockSize = 512;
    if (size < 4 + signals)
        return 0;
    for (size_t d = 0; d < signals; ++d)
        shape.m_vecSamples.push_back(shape.m_nRecords * data[4 + d]);
    if (wide)
        Check<std::int32_t>(data + 4 + signals, size - 4 - signals, blocks, shape);
    else
        Check<std::int16_t>(data + 4 + signals, size - 4 - signals, blocks, shape);
    return 0;
}
