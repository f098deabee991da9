#pragma once

#include "platform/base/ByteOrder.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace Bio {

// Extremes and sums of a run of stored samples; the sums of a block of up to 2^16 samples of
// 24 bits fit 64 bits.
template <typename Raw>
struct KCRunSums {
    Raw m_min = std::numeric_limits<Raw>::max();
    Raw m_max = std::numeric_limits<Raw>::lowest();
    std::int64_t m_sum = 0;
    std::int64_t m_sumSquares = 0;
};

// 16-bit little-endian two's complement samples (EDF).
struct KCInt16Codec {
    using Raw = std::int16_t;
    static constexpr std::size_t kBytes = 2;
    static Raw Load(const unsigned char* at) noexcept { return static_cast<Raw>(Base::LoadLE16(at)); }
    static KCRunSums<Raw> Sum(const unsigned char* bytes, std::size_t n) noexcept;
    static void Decode(const unsigned char* bytes, std::size_t n, Raw* out) noexcept;
};

// 24-bit little-endian two's complement samples (BDF).
struct KCInt24Codec {
    using Raw = std::int32_t;
    static constexpr std::size_t kBytes = 3;
    static Raw Load(const unsigned char* at) noexcept { return Base::LoadLE24Signed(at); }
    static KCRunSums<Raw> Sum(const unsigned char* bytes, std::size_t n) noexcept;
    static void Decode(const unsigned char* bytes, std::size_t n, Raw* out) noexcept;
};

}  // namespace Bio
