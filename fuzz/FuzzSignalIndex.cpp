// Signal-index payloads as a cache file holds them, decoded against a shape taken from the input's
// first bytes: whatever the bytes, decoding answers an index of exactly that shape or nothing, and
// an index it answers encodes back to the same bytes.
//   byte 0: bit 0 the samples are 24-bit, bit 1 the records have onsets; byte 1: data signals − 1
//   (0–3); bytes 2–3: records (little-endian); then one byte per signal, its samples per record;
//   the rest is the payload.
#include "platform/base/ByteOrder.h"
#include "platform/biofile/SignalIndex.h"

#include <cstdint>
#include <vector>

namespace {

template <typename Raw>
void Check(const std::vector<std::uint8_t>& payload, const Bio::SignalIndex::KCShape& shape)
{
    const auto index = Bio::SignalIndex::Decode<Raw>(payload, shape);
    if (!index)
        return;
    if (index->m_vecBlocks.size() != shape.m_vecSamples.size())
        __builtin_trap();
    for (size_t d = 0; d < shape.m_vecSamples.size(); ++d)
        if (index->m_vecBlocks[d].size() != (shape.m_vecSamples[d] + shape.m_nBlockSize - 1) / shape.m_nBlockSize)
            __builtin_trap();
    if (Bio::SignalIndex::Encode(*index) != payload)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    Bio::SignalIndex::KCShape shape;
    const bool wide = (data[0] & 1) != 0;
    shape.m_bOnsets = (data[0] & 2) != 0;
    const size_t signals = (data[1] & 3) + 1;
    shape.m_nRecords = Base::LoadLE16(data + 2);
    shape.m_nBlockSize = 512;
    if (size < 4 + signals)
        return 0;
    for (size_t d = 0; d < signals; ++d)
        shape.m_vecSamples.push_back(shape.m_nRecords * data[4 + d]);
    const std::vector<std::uint8_t> payload(data + 4 + signals, data + size);
    if (wide)
        Check<std::int32_t>(payload, shape);
    else
        Check<std::int16_t>(payload, shape);
    return 0;
}
