#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Snd {

// A fast 64-bit hash of a byte string, fed in pieces of any size, for peak-file names, audio-file
// fingerprints and checksums. Not cryptographic; four independent lanes keep it at several GB/s.
// The result does not depend on the host's byte order or on how the input was split.
class KCSndHash64 {
public:
    explicit KCSndHash64(std::uint64_t seed = 0) noexcept
        : m_arrLanes{seed ^ kMul1, seed ^ kMul2, seed + kMul1, seed - kMul2}
    {}

    void Update(const void* data, size_t size) noexcept
    {
        const auto* p = static_cast<const unsigned char*>(data);
        m_nSize += size;
        if (m_nPending != 0) {
            const size_t take = size < kStripe - m_nPending ? size : kStripe - m_nPending;
            std::memcpy(m_arrPending + m_nPending, p, take);
            m_nPending += take;
            p += take;
            size -= take;
            if (m_nPending < kStripe)
                return;
            Stripe(m_arrPending);
            m_nPending = 0;
        }
        for (; size >= kStripe; size -= kStripe, p += kStripe)
            Stripe(p);
        std::memcpy(m_arrPending, p, size);
        m_nPending = size;
    }

    std::uint64_t Final() const noexcept
    {
        KCSndHash64 copy = *this;
        std::memset(copy.m_arrPending + copy.m_nPending, 0, kStripe - copy.m_nPending);
        copy.Stripe(copy.m_arrPending);
        std::uint64_t h = m_nSize * kMul2;
        for (const std::uint64_t lane : copy.m_arrLanes)
            h = Mix(h ^ lane);
        return h;
    }

private:
    static constexpr std::uint64_t kMul1 = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t kMul2 = 0xC2B2AE3D27D4EB4Full;
    static constexpr size_t kStripe = 32;

    static std::uint64_t Load(const unsigned char* b) noexcept  // little-endian; compilers fuse it into one load
    {
        return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24 |
            std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 | std::uint64_t{b[6]} << 48 |
            std::uint64_t{b[7]} << 56;
    }
    static std::uint64_t Mix(std::uint64_t x) noexcept
    {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    void Stripe(const unsigned char* p) noexcept
    {
        for (int l = 0; l < 4; ++l) {
            const std::uint64_t x = m_arrLanes[l] ^ (Load(p + 8 * l) * kMul1);
            m_arrLanes[l] = ((x << 29) | (x >> 35)) * kMul2;
        }
    }

    std::uint64_t m_arrLanes[4];
    unsigned char m_arrPending[kStripe] = {};
    size_t m_nPending = 0;
    std::uint64_t m_nSize = 0;
};

inline std::uint64_t Hash64(const void* data, size_t size, std::uint64_t seed = 0) noexcept
{
    KCSndHash64 hash(seed);
    hash.Update(data, size);
    return hash.Final();
}

}  // namespace Snd
