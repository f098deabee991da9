#include "platform/snd/PeakFile.h"

#include "platform/base/ByteOrder.h"
#include "platform/snd/Spread.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <type_traits>

namespace Snd::PeakFile {
namespace {

using Sum = KCSndPyramid::BlockSum;
__extension__ typedef unsigned __int128 KCUnsigned128;

// frames (8), channels, bits, block size (4 each)
constexpr size_t kShapeBytes = 8 + 4 + 4 + 4;
constexpr std::uint32_t kMaxChannels = 4096;
constexpr size_t kSectionsPerChannel = 2;  // extremes and places, then sums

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

// Stores the low `kBytes` bytes of each of n values, little-endian; the width is chosen once.
template <std::uint32_t kBytes, typename T>
std::uint8_t* PutEach(std::uint8_t* out, const T* values, size_t n) noexcept
{
    size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if constexpr (kBytes < 8) {
        // whole 8-byte stores, each overlapping the next value's place, while room is left after
        // the last of them: the high bytes written beyond a value are overwritten by the next
        for (; i + 8 < n; ++i, out += kBytes) {
            const auto wide = static_cast<std::int64_t>(values[i]);
            std::memcpy(out, &wide, 8);
        }
    }
#endif
    for (; i < n; ++i) {
        if constexpr (kBytes <= 8) {
            // the value fits the width; its two's-complement bits, then the low bytes of them
            std::uint8_t bytes[8];
            Base::StoreLE64(bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(values[i])));
            std::memcpy(out, bytes, kBytes);
            out += kBytes;
        } else {
            auto u = static_cast<KCUnsigned128>(values[i]);
            for (std::uint32_t b = 0; b < kBytes; ++b, u >>= 8)
                *out++ = static_cast<std::uint8_t>(u);
        }
    }
    return out;
}

// Calls f with `bytes`, 1 to 9, as a constant of the type (std::integral_constant).
template <typename F>
decltype(auto) WithWidth(std::uint32_t bytes, F&& f)
{
    using W = std::uint32_t;
    switch (bytes) {
    case 1: return f(std::integral_constant<W, 1>{});
    case 2: return f(std::integral_constant<W, 2>{});
    case 3: return f(std::integral_constant<W, 3>{});
    case 4: return f(std::integral_constant<W, 4>{});
    case 5: return f(std::integral_constant<W, 5>{});
    case 6: return f(std::integral_constant<W, 6>{});
    case 7: return f(std::integral_constant<W, 7>{});
    case 8: return f(std::integral_constant<W, 8>{});
    default: return f(std::integral_constant<W, 9>{});  // the widest: squares of 32-bit values
    }
}

template <typename T>
std::uint8_t* PutAll(std::uint8_t* out, const std::vector<T>& values, std::uint32_t bytes) noexcept
{
    return WithWidth(bytes,
                     [&](auto width) { return PutEach<decltype(width)::value>(out, values.data(), values.size()); });
}

void PutValue(std::uint8_t*& out, std::uint64_t value, std::uint32_t bytes) noexcept
{
    for (std::uint32_t i = 0; i < bytes; ++i, value >>= 8)
        *out++ = static_cast<std::uint8_t>(value);
}

// Sign-extends the `bytes` little-endian bytes at `in`, wide enough for a sum of squares.
Sum GetSigned(const std::uint8_t* in, std::uint32_t bytes) noexcept
{
    KCUnsigned128 u = 0;
    for (std::uint32_t i = 0; i < bytes; ++i)
        u |= static_cast<KCUnsigned128>(in[i]) << (8 * i);
    const KCUnsigned128 sign = static_cast<KCUnsigned128>(1) << (8 * bytes - 1);
    if ((u & sign) == 0)
        return static_cast<Sum>(u);
    const KCUnsigned128 mask = (sign << 1) - 1;  // all ones for 16 bytes
    return -static_cast<Sum>(~u & mask) - 1;
}

// The same for a fixed width of less than 8 bytes, which 64-bit arithmetic holds.
template <std::uint32_t kBytes>
std::int64_t GetSignedNarrow(const std::uint8_t* in) noexcept
{
    std::uint64_t u = 0;
    for (std::uint32_t i = 0; i < kBytes; ++i)
        u |= std::uint64_t{in[i]} << (8 * i);
    constexpr std::uint64_t kSign = std::uint64_t{1} << (8 * kBytes - 1);
    return static_cast<std::int64_t>(u ^ kSign) - static_cast<std::int64_t>(kSign);
}

// Decodes n values of `bytes` each into `out`; the width is chosen once, outside the loop.
template <typename T>
void GetAll(const std::uint8_t* in, size_t n, std::uint32_t bytes, T* out) noexcept
{
    WithWidth(bytes, [&](auto width) {
        constexpr std::uint32_t kBytes = decltype(width)::value;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // the widths of the host's own integers: one copy, then a widening the compiler vectorises
        using Native =
            std::conditional_t<kBytes == 1, std::int8_t, std::conditional_t<kBytes == 2, std::int16_t, std::int32_t>>;
        if constexpr (kBytes == 1 || kBytes == 2 || kBytes == 4) {
            for (size_t i = 0; i < n; ++i) {
                Native v;
                std::memcpy(&v, in + i * kBytes, kBytes);
                out[i] = static_cast<T>(v);
            }
            return;
        }
#endif
        for (size_t i = 0; i < n; ++i, in += kBytes) {
            if constexpr (kBytes < 8)
                out[i] = static_cast<T>(GetSignedNarrow<kBytes>(in));
            else
                out[i] = static_cast<T>(GetSigned(in, kBytes));
        }
    });
}

// The frames of block b of audio of `shape`: the last block may be short.
std::uint64_t BlockLength(const KCSndPeakShape& shape, size_t b) noexcept
{
    return std::min<std::uint64_t>(shape.m_nBlockSize, shape.m_nFrames - std::uint64_t{b} * shape.m_nBlockSize);
}

// Whether every block's extremes and their places are possible for audio of `shape`.
bool ExtremesPossible(const KCSndChannelPeaks& channel, const KCSndPeakShape& shape) noexcept
{
    const std::int64_t low = -(std::int64_t{1} << (shape.m_nBitsPerSample - 1));
    const std::int64_t high = (std::int64_t{1} << (shape.m_nBitsPerSample - 1)) - 1;
    const KCSndPyramid::Level& level = channel.m_level;
    // reductions without a branch per block, which the compiler vectorises; the last block may be short
    std::int32_t lowest = std::numeric_limits<std::int32_t>::max();
    std::int32_t highest = std::numeric_limits<std::int32_t>::min();
    int disordered = 0;
    for (size_t b = 0; b < level.size(); ++b) {
        lowest = std::min(lowest, level.m_vecMin[b]);
        highest = std::max(highest, level.m_vecMax[b]);
        disordered |= static_cast<int>(level.m_vecMin[b] > level.m_vecMax[b]);
    }
    std::uint8_t place = 0;
    for (size_t b = 0; b < level.size(); ++b)
        place = std::max(place, std::max(channel.m_vecMinAt[b], channel.m_vecMaxAt[b]));
    if (level.size() == 0)
        return true;
    const size_t last = level.size() - 1;
    return disordered == 0 && lowest >= low && highest <= high && place < shape.m_nBlockSize &&
           std::max(channel.m_vecMinAt[last], channel.m_vecMaxAt[last]) < BlockLength(shape, last);
}

// Whether every block's sums are possible for its extremes; W holds every product (64 bits up to
// 24 bits per sample).
template <typename W>
bool SumsPossible(const KCSndPyramid::Level& extremes, const std::vector<Sum>& sums, const std::vector<Sum>& squares,
                  const KCSndPeakShape& shape) noexcept
{
    for (size_t b = 0; b < extremes.size(); ++b) {
        const auto n = static_cast<W>(BlockLength(shape, b));
        const std::int32_t min = extremes.m_vecMin[b];
        const std::int32_t max = extremes.m_vecMax[b];
        const W largestSquare = std::max(static_cast<W>(min) * min, static_cast<W>(max) * max);
        if (sums[b] < n * min || sums[b] > n * max || squares[b] < 0 || squares[b] > n * largestSquare)
            return false;
    }
    return true;
}

// The head (the shape) and the two sections of every channel, as written.
struct KCLayout {
    std::vector<std::uint8_t> m_vecHead;
    std::vector<std::vector<std::uint8_t>> m_vecSections;
};

KCLayout Lay(const KCSndPeaks& peaks, unsigned threads)
{
    const KCSndPeakShape& shape = peaks.m_shape;
    const KCWidths widths(shape.m_nBitsPerSample, shape.m_nBlockSize);
    KCLayout layout;
    layout.m_vecHead.resize(kShapeBytes);
    std::uint8_t* out = layout.m_vecHead.data();
    PutValue(out, shape.m_nFrames, 8);
    PutValue(out, shape.m_nChannels, 4);
    PutValue(out, shape.m_nBitsPerSample, 4);
    PutValue(out, shape.m_nBlockSize, 4);
    // every section is written, its memory taken, on a thread of its own where there are threads
    layout.m_vecSections.resize(kSectionsPerChannel * peaks.m_vecChannels.size());
    std::vector<std::function<void()>> sections;
    for (size_t c = 0; c < peaks.m_vecChannels.size(); ++c) {
        const KCSndChannelPeaks& channel = peaks.m_vecChannels[c];
        const KCSndPyramid::Level& level = channel.m_level;
        const size_t n = level.size();
        std::vector<std::uint8_t>& extremes = layout.m_vecSections[kSectionsPerChannel * c];
        sections.emplace_back([&, n] {
            extremes.resize(n * (2 * widths.m_nValue + 2));
            std::uint8_t* at = PutAll(extremes.data(), level.m_vecMin, widths.m_nValue);
            at = PutAll(at, level.m_vecMax, widths.m_nValue);
            at = std::copy(channel.m_vecMinAt.begin(), channel.m_vecMinAt.end(), at);
            std::copy(channel.m_vecMaxAt.begin(), channel.m_vecMaxAt.end(), at);
        });
        std::vector<std::uint8_t>& sums = layout.m_vecSections[kSectionsPerChannel * c + 1];
        sections.emplace_back([&, n] {
            sums.resize(n * (widths.m_nSum + widths.m_nSquares));
            PutAll(PutAll(sums.data(), level.m_vecSum, widths.m_nSum), level.m_vecSumSquares, widths.m_nSquares);
        });
    }
    RunSpread(sections, threads);
    return layout;
}

}  // namespace

std::vector<std::uint8_t> Serialize(const Base::KCBaseFileIdentity& identity, const KCSndPeaks& peaks, unsigned threads)
{
    const KCLayout layout = Lay(peaks, threads);
    return Base::CacheFile::WrapSections(kMagic, kFormatVersion, identity, layout.m_vecHead, layout.m_vecSections);
}

bool Save(const std::filesystem::path& target, const Base::KCBaseFileIdentity& identity, const KCSndPeaks& peaks,
          unsigned threads)
{
    const KCLayout layout = Lay(peaks, threads);
    const std::vector<std::uint8_t> front =
        Base::CacheFile::WrapSectionsFront(kMagic, kFormatVersion, identity, layout.m_vecHead, layout.m_vecSections);
    std::vector<const std::vector<std::uint8_t>*> parts = {&front};
    for (const std::vector<std::uint8_t>& section : layout.m_vecSections)
        parts.push_back(&section);
    return Base::CacheFile::SaveParts(target, parts);
}

std::optional<KCSndStoredPeaks> KCSndStoredPeaks::Open(std::shared_ptr<const Base::KCBaseByteSource> source)
{
    return FromFile(Base::CacheFile::KCSectionedFile::Open(std::move(source), kMagic, kFormatVersion));
}

std::optional<KCSndStoredPeaks> KCSndStoredPeaks::Open(const std::filesystem::path& path)
{
    return FromFile(Base::CacheFile::KCSectionedFile::Open(path, kMagic, kFormatVersion));
}

std::optional<KCSndStoredPeaks> KCSndStoredPeaks::FromFile(std::optional<Base::CacheFile::KCSectionedFile> file)
{
    if (!file || file->GetHead().size() != kShapeBytes)
        return std::nullopt;
    const std::uint8_t* in = file->GetHead().data();
    KCSndPeakShape shape;
    shape.m_nFrames = Base::LoadLE64(in);
    shape.m_nChannels = Base::LoadLE32(in + 8);
    shape.m_nBitsPerSample = Base::LoadLE32(in + 12);
    shape.m_nBlockSize = Base::LoadLE32(in + 16);
    const std::uint32_t block = shape.m_nBlockSize;
    const std::uint32_t bits = shape.m_nBitsPerSample;
    if (block == 0 || block > kMaxBlockSize || (block & (block - 1)) != 0 || shape.m_nChannels == 0 ||
        shape.m_nChannels > kMaxChannels || bits == 0 || bits > 32 ||
        file->GetNrOfSections() != std::uint64_t{kSectionsPerChannel} * shape.m_nChannels)
        return std::nullopt;
    // Each section must have the size the shape implies, computed so that nothing overflows: the
    // sections lie within the file.
    const std::uint64_t blocks = shape.m_nFrames / block + (shape.m_nFrames % block != 0 ? 1 : 0);
    const KCWidths widths(bits, block);
    for (size_t i = 0; i < file->GetNrOfSections(); ++i) {
        const std::uint64_t perBlock =
            i % kSectionsPerChannel == 0 ? 2 * widths.m_nValue + 2 : std::uint64_t{widths.m_nSum} + widths.m_nSquares;
        const std::uint64_t size = file->GetSectionSize(i);
        if (blocks > size / perBlock || blocks * perBlock != size)
            return std::nullopt;
    }
    return KCSndStoredPeaks(std::move(*file), shape);
}

bool KCSndStoredPeaks::ReadExtremes(std::uint32_t c, KCSndChannelPeaks& channel) const
{
    const std::optional<std::vector<std::uint8_t>> bytes = m_file.ReadSection(kSectionsPerChannel * size_t{c});
    if (!bytes)
        return false;
    const KCWidths widths(m_shape.m_nBitsPerSample, m_shape.m_nBlockSize);
    const size_t n = bytes->size() / (2 * widths.m_nValue + 2);
    const std::uint8_t* in = bytes->data();
    KCSndPyramid::Level& level = channel.m_level;
    level.m_vecMin.resize(n);
    level.m_vecMax.resize(n);
    GetAll(in, n, widths.m_nValue, level.m_vecMin.data());
    GetAll(in + n * widths.m_nValue, n, widths.m_nValue, level.m_vecMax.data());
    in += 2 * n * widths.m_nValue;
    channel.m_vecMinAt.assign(in, in + n);
    channel.m_vecMaxAt.assign(in + n, in + 2 * n);
    return ExtremesPossible(channel, m_shape);
}

bool KCSndStoredPeaks::ReadSums(std::uint32_t c, const KCSndPyramid::Level& extremes, std::vector<Sum>& sums,
                                std::vector<Sum>& squares) const
{
    const std::optional<std::vector<std::uint8_t>> bytes = m_file.ReadSection(kSectionsPerChannel * size_t{c} + 1);
    if (!bytes)
        return false;
    const KCWidths widths(m_shape.m_nBitsPerSample, m_shape.m_nBlockSize);
    const size_t n = extremes.size();
    if (bytes->size() != n * (widths.m_nSum + widths.m_nSquares))
        return false;
    sums.resize(n);
    squares.resize(n);
    GetAll(bytes->data(), n, widths.m_nSum, sums.data());
    GetAll(bytes->data() + n * widths.m_nSum, n, widths.m_nSquares, squares.data());
    return m_shape.m_nBitsPerSample <= 24 ? SumsPossible<std::int64_t>(extremes, sums, squares, m_shape)
                                          : SumsPossible<Sum>(extremes, sums, squares, m_shape);
}

std::optional<KCParsed> Parse(std::shared_ptr<const Base::KCBaseByteSource> source, unsigned threads)
{
    const std::optional<KCSndStoredPeaks> stored = KCSndStoredPeaks::Open(std::move(source));
    if (!stored)
        return std::nullopt;
    KCParsed parsed;
    parsed.m_identity = stored->GetIdentity();
    parsed.m_peaks.m_shape = stored->GetShape();
    parsed.m_peaks.m_vecChannels.resize(stored->GetShape().m_nChannels);
    std::vector<char> read(parsed.m_peaks.m_vecChannels.size());
    std::vector<std::function<void()>> channels;
    for (std::uint32_t c = 0; c < read.size(); ++c)
        channels.emplace_back([&, c] {
            KCSndChannelPeaks& channel = parsed.m_peaks.m_vecChannels[c];
            read[c] = stored->ReadExtremes(c, channel) &&
                      stored->ReadSums(c, channel.m_level, channel.m_level.m_vecSum, channel.m_level.m_vecSumSquares);
        });
    RunSpread(channels, threads);
    if (std::find(read.begin(), read.end(), 0) != read.end())
        return std::nullopt;
    return parsed;
}

}  // namespace Snd::PeakFile
