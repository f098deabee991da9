#pragma once

#include "platform/base/MinMaxPyramid.h"

#include <strm/biofile/KCBioAnnotation.h>

#include <cstdint>
#include <optional>
#include <vector>

// The index of an EDF/BDF file as one pass builds it and as its cache file keeps it.
namespace Bio::SignalIndex {

template <typename Raw>
struct KCIndex {
    std::vector<typename Base::KCBaseMinMaxPyramid<Raw>::Level> m_vecBlocks;  // level 0 per data signal
    std::vector<long long> m_vecOnsets;              // the records' time-keeping onsets (EDF+, BDF+)
    std::vector<KCBioAnnotation> m_vecAnnotations;   // in record order
    std::uint64_t m_nMalformed = 0;                  // annotation lists skipped
    std::vector<std::uint8_t> m_vecEven;             // per data signal: 1 when its samples lie on an even grid
};

// What the header says the index must hold: per data signal its number of samples, and whether
// every record has an onset.
struct KCShape {
    std::uint64_t m_nRecords = 0;
    std::uint32_t m_nBlockSize = 0;
    std::vector<std::uint64_t> m_vecSamples;
    bool m_bOnsets = false;
};

// The compact stored form: per block its extremes at the samples' width and its sums in 64 bits.
template <typename Raw>
std::vector<std::uint8_t> Encode(const KCIndex<Raw>& index);
// Nothing unless `bytes` are exactly an index of this shape.
template <typename Raw>
std::optional<KCIndex<Raw>> Decode(const std::vector<std::uint8_t>& bytes, const KCShape& shape);

}  // namespace Bio::SignalIndex
