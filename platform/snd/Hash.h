#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Snd {

// A fast 64-bit hash of a byte string, for peak-file names, audio-file fingerprints and
// checksums. Not cryptographic; four independent lanes keep it at several GB/s. The result
// does not depend on the host's byte order.
inline std::uint64_t Hash64(const void* data, size_t size, std::uint64_t seed = 0) noexcept
{
    constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;
    auto rotl = [](std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
    auto load = [](const unsigned char* b) {  // little-endian; compilers fuse this into one load
        return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24 |
               std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 | std::uint64_t{b[6]} << 48 |
               std::uint64_t{b[7]} << 56;
    };
    auto mix = [](std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    };

    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t lanes[4] = {seed ^ kMul1, seed ^ kMul2, seed + kMul1, seed - kMul2};
    size_t rest = size;
    for (; rest >= 32; rest -= 32, p += 32)
        for (int l = 0; l < 4; ++l)
            lanes[l] = rotl(lanes[l] ^ (load(p + 8 * l) * kMul1), 29) * kMul2;
    unsigned char tail[32] = {};
    if (rest != 0)
        std::memcpy(tail, p, rest);
    for (int l = 0; l < 4; ++l)
        lanes[l] = rotl(lanes[l] ^ (load(tail + 8 * l) * kMul1), 29) * kMul2;

    std::uint64_t h = static_cast<std::uint64_t>(size) * kMul2;
    for (int l = 0; l < 4; ++l)
        h = mix(h ^ lanes[l]);
    return h;
}

}  // namespace Snd
