/*
 * Converts between integers and byte sequences of a fixed order, whatever the order of the host.
 * The templates in Detail do the work one byte at a time through a 64-bit value, with the width as
 * a template argument. The named functions fix that width and narrow or sign-extend the result. No
 * length is checked: the caller must provide as many bytes as the width says.
 */
#pragma once

#include <cstdint>

// Loads and stores of little- and big-endian integers at any address; compilers turn each into
// one move (and a byte swap where the orders differ).
namespace Base {

namespace Detail {
template <int Bytes>
std::uint64_t LoadLE(const void* at) noexcept
{
    const auto* b = static_cast<const unsigned char*>(at);
    std::uint64_t v = 0;
    // Starts at the highest address so that b[0] ends up lowest: bytes 34 12 (hex) give 0x12, then
    // 0x1234.
    for (int i = Bytes - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}
template <int Bytes>
std::uint64_t LoadBE(const void* at) noexcept
{
    const auto* b = static_cast<const unsigned char*>(at);
    std::uint64_t v = 0;
    // The first byte is shifted furthest up: bytes 12 34 (hex) give 0x1234.
    for (int i = 0; i < Bytes; ++i)
        v = (v << 8) | b[i];
    return v;
}
template <int Bytes>
void StoreLE(void* at, std::uint64_t v) noexcept
{
    auto* b = static_cast<unsigned char*>(at);
    // The cast keeps the low eight bits and the shift brings down the next; bits above the width
    // are dropped.
    for (int i = 0; i < Bytes; ++i, v >>= 8)
        b[i] = static_cast<unsigned char>(v);
}
template <int Bytes>
void StoreBE(void* at, std::uint64_t v) noexcept
{
    auto* b = static_cast<unsigned char*>(at);
    // Fills from the last byte backwards, since the low bits come off first.
    for (int i = Bytes - 1; i >= 0; --i, v >>= 8)
        b[i] = static_cast<unsigned char>(v);
}
// Two's complement of the low 24 bits.
inline std::int32_t SignExtend24(std::uint64_t bits) noexcept
{
    // Bit 23 weighs −2^23: 0xFFFFFF gives 0x7FFFFF − 0x800000 = −1, and 0x800000 gives −8388608.
    return static_cast<std::int32_t>(bits & 0x7FFFFFu) - static_cast<std::int32_t>(bits & 0x800000u);
}
}  // namespace Detail

inline std::uint16_t LoadLE16(const void* at) noexcept { return static_cast<std::uint16_t>(Detail::LoadLE<2>(at)); }
// Zero-extended: the top eight bits are 0, unlike in the signed variant.
inline std::uint32_t LoadLE24(const void* at) noexcept { return static_cast<std::uint32_t>(Detail::LoadLE<3>(at)); }
inline std::uint32_t LoadLE32(const void* at) noexcept { return static_cast<std::uint32_t>(Detail::LoadLE<4>(at)); }
inline std::uint64_t LoadLE64(const void* at) noexcept { return Detail::LoadLE<8>(at); }
inline std::uint16_t LoadBE16(const void* at) noexcept { return static_cast<std::uint16_t>(Detail::LoadBE<2>(at)); }
inline std::uint32_t LoadBE24(const void* at) noexcept { return static_cast<std::uint32_t>(Detail::LoadBE<3>(at)); }
inline std::uint32_t LoadBE32(const void* at) noexcept { return static_cast<std::uint32_t>(Detail::LoadBE<4>(at)); }
inline std::uint64_t LoadBE64(const void* at) noexcept { return Detail::LoadBE<8>(at); }
inline std::int32_t LoadLE24Signed(const void* at) noexcept { return Detail::SignExtend24(Detail::LoadLE<3>(at)); }
inline std::int32_t LoadBE24Signed(const void* at) noexcept { return Detail::SignExtend24(Detail::LoadBE<3>(at)); }

inline void StoreLE16(void* at, std::uint16_t v) noexcept { Detail::StoreLE<2>(at, v); }
// Writes three bytes and ignores the top eight bits of v: 0x01020304 is stored as 04 03 02.
inline void StoreLE24(void* at, std::uint32_t v) noexcept { Detail::StoreLE<3>(at, v); }
inline void StoreLE32(void* at, std::uint32_t v) noexcept { Detail::StoreLE<4>(at, v); }
inline void StoreLE64(void* at, std::uint64_t v) noexcept { Detail::StoreLE<8>(at, v); }
inline void StoreBE16(void* at, std::uint16_t v) noexcept { Detail::StoreBE<2>(at, v); }
inline void StoreBE24(void* at, std::uint32_t v) noexcept { Detail::StoreBE<3>(at, v); }
inline void StoreBE32(void* at, std::uint32_t v) noexcept { Detail::StoreBE<4>(at, v); }
inline void StoreBE64(void* at, std::uint64_t v) noexcept { Detail::StoreBE<8>(at, v); }

}  // namespace Base
