#include "platform/snd/PeakFile.h"

#include "platform/base/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace Snd::PeakFile {
namespace {

using Sum = KCSndPyramid::BlockSum;
__extension__ typedef unsigned __int128 KCUnsigned128;

// frames (8), channels, bits, block size (4 each)
constexpr size_t kShapeBytes = 8 + 4 + 4 + 4;
constexpr std::uint32_t kMaxChannels = 4096;

// The narrowest widths that hold every possible entry of a block of 2^k samples of b bits: a sum
// lies within ±2^(b−1+k), a sum of squares within 0..2^(2b−2+k), each with its sign bit.
struct KCWidths {
    std::uint32_t m_nValue;
    std::uint32_t m_nSum;
    std::uint32_t m_nSquares;

    KCWidths(std::uint32_t bits, std::uint32_t blockSize) noexcept
    {
        std::uint32_t k = 0;
        while ((std::uint32_t{1} << k) < blockSize)
            ++k;
        m_nValue = (bits + 7) / 8;
        m_nSum = (bits + k + 7) / 8;
        m_nSquares = (2 * bits + k + 7) / 8;
    }
    std::uint64_t PerBlock() const noexcept { return 2 * m_nValue + 2 + m_nSum + m_nSquares; }
};

void PutValue(std::uint8_t*& out, std::uint64_t value, std::uint32_t bytes) noexcept
{
    for (std::uint32_t i = 0; i < bytes; ++i, value >>= 8)
        *out++ = static_cast<std::uint8_t>(value);
}

// Sign-extends the `bytes` little-endian bytes at `in`, wide enough for a sum of squares.
Sum GetSigned(const std::uint8_t*& in, std::uint32_t bytes) noexcept
{
    KCUnsigned128 u = 0;
    for (std::uint32_t i = 0; i < bytes; ++i)
        u |= static_cast<KCUnsigned128>(in[i]) << (8 * i);
    in += bytes;
    const KCUnsigned128 sign = static_cast<KCUnsigned128>(1) << (8 * bytes - 1);
    if ((u & sign) == 0)
        return static_cast<Sum>(u);
    const KCUnsigned128 mask = (sign << 1) - 1;  // all ones for 16 bytes
    return -static_cast<Sum>(~u & mask) - 1;
}

void PutSigned(std::uint8_t*& out, Sum value, std::uint32_t bytes) noexcept
{
    auto u = static_cast<KCUnsigned128>(value);
    for (std::uint32_t i = 0; i < bytes; ++i, u >>= 8)
        *out++ = static_cast<std::uint8_t>(u);
}

// Whether one block's entries are possible for `length` samples of `bits`.
bool IsPossible(std::int32_t min, std::int32_t max, std::uint8_t minAt, std::uint8_t maxAt, Sum sum, Sum squares,
                std::uint64_t length, std::uint32_t bits) noexcept
{
    const std::int64_t low = -(std::int64_t{1} << (bits - 1));
    const std::int64_t high = (std::int64_t{1} << (bits - 1)) - 1;
    if (min > max || min < low || max > high || minAt >= length || maxAt >= length)
        return false;
    const auto n = static_cast<Sum>(length);
    const Sum largestSquare = std::max(static_cast<Sum>(min) * min, static_cast<Sum>(max) * max);
    return sum >= n * min && sum <= n * max && squares >= 0 && squares <= n * largestSquare;
}

}  // namespace

std::vector<std::uint8_t> Serialize(const Base::KCBaseFileIdentity& identity, const KCSndPeaks& peaks)
{
    const KCSndPeakShape& shape = peaks.m_shape;
    const KCWidths widths(shape.m_nBitsPerSample, shape.m_nBlockSize);
    size_t size = kShapeBytes;
    for (const KCSndChannelPeaks& channel : peaks.m_vecChannels)
        size += channel.m_level.size() * widths.PerBlock();
    std::vector<std::uint8_t> payload(size);
    std::uint8_t* out = payload.data();
    PutValue(out, shape.m_nFrames, 8);
    PutValue(out, shape.m_nChannels, 4);
    PutValue(out, shape.m_nBitsPerSample, 4);
    PutValue(out, shape.m_nBlockSize, 4);
    for (const KCSndChannelPeaks& channel : peaks.m_vecChannels) {
        const KCSndPyramid::Level& level = channel.m_level;
        for (const std::int32_t v : level.m_vecMin)
            PutValue(out, static_cast<std::uint32_t>(v), widths.m_nValue);
        for (const std::int32_t v : level.m_vecMax)
            PutValue(out, static_cast<std::uint32_t>(v), widths.m_nValue);
        out = std::copy(channel.m_vecMinAt.begin(), channel.m_vecMinAt.end(), out);
        out = std::copy(channel.m_vecMaxAt.begin(), channel.m_vecMaxAt.end(), out);
        for (const Sum s : level.m_vecSum)
            PutSigned(out, s, widths.m_nSum);
        for (const Sum s : level.m_vecSumSquares)
            PutSigned(out, s, widths.m_nSquares);
    }
    return Base::CacheFile::Wrap(kMagic, kFormatVersion, identity, payload);
}

std::optional<KCParsed> Parse(const Base::KCBaseByteSource& source)
{
    std::optional<Base::CacheFile::KCUnwrapped> unwrapped = Base::CacheFile::Unwrap(source, kMagic, kFormatVersion);
    if (!unwrapped || unwrapped->m_vecPayload.size() < kShapeBytes)
        return std::nullopt;
    const std::vector<std::uint8_t>& payload = unwrapped->m_vecPayload;
    const std::uint8_t* in = payload.data();
    KCParsed parsed;
    KCSndPeakShape& shape = parsed.m_peaks.m_shape;
    shape.m_nFrames = Base::LoadLE64(in);
    shape.m_nChannels = Base::LoadLE32(in + 8);
    shape.m_nBitsPerSample = Base::LoadLE32(in + 12);
    shape.m_nBlockSize = Base::LoadLE32(in + 16);
    in += kShapeBytes;
    const std::uint32_t block = shape.m_nBlockSize;
    const std::uint32_t bits = shape.m_nBitsPerSample;
    if (block == 0 || block > kMaxBlockSize || (block & (block - 1)) != 0 || shape.m_nChannels == 0 ||
        shape.m_nChannels > kMaxChannels || bits == 0 || bits > 32)
        return std::nullopt;
    // The size the shape implies must be that of the payload, computed so that nothing overflows.
    const std::uint64_t blocks = shape.m_nFrames / block + (shape.m_nFrames % block != 0 ? 1 : 0);
    const KCWidths widths(bits, block);
    const std::uint64_t perBlock = widths.PerBlock() * shape.m_nChannels;
    const std::uint64_t rest = payload.size() - kShapeBytes;
    if (blocks > rest / perBlock || blocks * perBlock != rest)
        return std::nullopt;

    const auto n = static_cast<size_t>(blocks);
    auto values = [&](std::vector<std::int32_t>& out) {
        out.resize(n);
        for (std::int32_t& v : out)
            v = static_cast<std::int32_t>(GetSigned(in, widths.m_nValue));
    };
    auto sums = [&](std::vector<Sum>& out, std::uint32_t bytes) {
        out.resize(n);
        for (Sum& s : out)
            s = GetSigned(in, bytes);
    };
    parsed.m_peaks.m_vecChannels.resize(shape.m_nChannels);
    for (KCSndChannelPeaks& channel : parsed.m_peaks.m_vecChannels) {
        KCSndPyramid::Level& level = channel.m_level;
        values(level.m_vecMin);
        values(level.m_vecMax);
        channel.m_vecMinAt.assign(in, in + n);
        channel.m_vecMaxAt.assign(in + n, in + 2 * n);
        in += 2 * n;
        sums(level.m_vecSum, widths.m_nSum);
        sums(level.m_vecSumSquares, widths.m_nSquares);
        for (size_t b = 0; b < n; ++b) {
            const std::uint64_t length = std::min<std::uint64_t>(block, shape.m_nFrames - std::uint64_t{b} * block);
            if (!IsPossible(level.m_vecMin[b], level.m_vecMax[b], channel.m_vecMinAt[b], channel.m_vecMaxAt[b],
                            level.m_vecSum[b], level.m_vecSumSquares[b], length, bits))
                return std::nullopt;
        }
    }
    parsed.m_identity = std::move(unwrapped->m_identity);
    return parsed;
}

}  // namespace Snd::PeakFile
