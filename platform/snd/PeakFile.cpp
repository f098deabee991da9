#include "platform/snd/PeakFile.h"

#include "platform/base/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <type_traits>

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

// Stores the low `kBytes` bytes of each of n values, little-endian; the width is chosen once.
template <std::uint32_t kBytes, typename T>
std::uint8_t* PutEach(std::uint8_t* out, const T* values, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i) {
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
    case 1:
        return f(std::integral_constant<W, 1>{});
    case 2:
        return f(std::integral_constant<W, 2>{});
    case 3:
        return f(std::integral_constant<W, 3>{});
    case 4:
        return f(std::integral_constant<W, 4>{});
    case 5:
        return f(std::integral_constant<W, 5>{});
    case 6:
        return f(std::integral_constant<W, 6>{});
    case 7:
        return f(std::integral_constant<W, 7>{});
    case 8:
        return f(std::integral_constant<W, 8>{});
    default:
        return f(std::integral_constant<W, 9>{});  // the widest: squares of 32-bit values
    }
}

template <typename T>
std::uint8_t* PutAll(std::uint8_t* out, const std::vector<T>& values, std::uint32_t bytes) noexcept
{
    return WithWidth(bytes, [&](auto width) { return PutEach<decltype(width)::value>(out, values.data(), values.size()); });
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
        for (size_t i = 0; i < n; ++i, in += kBytes) {
            if constexpr (kBytes < 8)
                out[i] = static_cast<T>(GetSignedNarrow<kBytes>(in));
            else
                out[i] = static_cast<T>(GetSigned(in, kBytes));
        }
    });
}

// Whether every block's entries are possible for audio of `shape`; W holds every product (64 bits
// up to 24 bits per sample).
template <typename W>
bool IsPossible(const KCSndChannelPeaks& channel, const KCSndPeakShape& shape) noexcept
{
    const std::int64_t low = -(std::int64_t{1} << (shape.m_nBitsPerSample - 1));
    const std::int64_t high = (std::int64_t{1} << (shape.m_nBitsPerSample - 1)) - 1;
    const KCSndPyramid::Level& level = channel.m_level;
    for (size_t b = 0; b < level.size(); ++b) {
        const std::uint64_t length =
            std::min<std::uint64_t>(shape.m_nBlockSize, shape.m_nFrames - std::uint64_t{b} * shape.m_nBlockSize);
        const std::int32_t min = level.m_vecMin[b];
        const std::int32_t max = level.m_vecMax[b];
        if (min > max || min < low || max > high || channel.m_vecMinAt[b] >= length || channel.m_vecMaxAt[b] >= length)
            return false;
        const auto n = static_cast<W>(length);
        const W largestSquare = std::max(static_cast<W>(min) * min, static_cast<W>(max) * max);
        const Sum sum = level.m_vecSum[b];
        const Sum squares = level.m_vecSumSquares[b];
        if (sum < n * min || sum > n * max || squares < 0 || squares > n * largestSquare)
            return false;
    }
    return true;
}

// Runs every task, spread over up to `threads` threads (this one among them); the first
// exception of a task reaches the caller once all have ended.
void RunSpread(const std::vector<std::function<void()>>& tasks, unsigned threads)
{
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(tasks.size())));
    std::vector<std::exception_ptr> failures(threads);
    auto share = [&](unsigned first) {
        try {
            for (size_t k = first; k < tasks.size(); k += threads)
                tasks[k]();
        } catch (...) {
            failures[first] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    unsigned started = 1;
    for (; started < threads; ++started) {
        try {
            helpers.emplace_back(share, started);
        } catch (const std::system_error&) {
            break;  // the tasks of threads not to be had are run here
        }
    }
    share(0);
    for (unsigned t = started; t < threads; ++t)
        share(t);
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

}  // namespace

size_t PayloadSize(const KCSndPeakShape& shape)
{
    const std::uint64_t blocks = (shape.m_nFrames + shape.m_nBlockSize - 1) / shape.m_nBlockSize;
    return kShapeBytes +
        static_cast<size_t>(blocks * shape.m_nChannels * KCWidths(shape.m_nBitsPerSample, shape.m_nBlockSize).PerBlock());
}

std::vector<std::uint8_t> Serialize(const Base::KCBaseFileIdentity& identity, const KCSndPeaks& peaks,
                                    std::vector<std::uint8_t> payload, unsigned threads)
{
    const KCSndPeakShape& shape = peaks.m_shape;
    const KCWidths widths(shape.m_nBitsPerSample, shape.m_nBlockSize);
    payload.resize(PayloadSize(shape));
    std::uint8_t* out = payload.data();
    PutValue(out, shape.m_nFrames, 8);
    PutValue(out, shape.m_nChannels, 4);
    PutValue(out, shape.m_nBitsPerSample, 4);
    PutValue(out, shape.m_nBlockSize, 4);
    // Each field of each channel has its place, so that they are written in any order, on
    // several threads.
    std::vector<std::function<void()>> fields;
    for (const KCSndChannelPeaks& channel : peaks.m_vecChannels) {
        const KCSndPyramid::Level& level = channel.m_level;
        const size_t n = level.size();
        std::uint8_t* const at = out;
        fields.emplace_back([&level, &widths, at] { PutAll(at, level.m_vecMin, widths.m_nValue); });
        fields.emplace_back([&level, &widths, at, n] { PutAll(at + n * widths.m_nValue, level.m_vecMax, widths.m_nValue); });
        out += 2 * n * widths.m_nValue;
        fields.emplace_back([&channel, at = out] { std::copy(channel.m_vecMinAt.begin(), channel.m_vecMinAt.end(), at); });
        fields.emplace_back([&channel, at = out + n] { std::copy(channel.m_vecMaxAt.begin(), channel.m_vecMaxAt.end(), at); });
        out += 2 * n;
        fields.emplace_back([&level, &widths, at = out] { PutAll(at, level.m_vecSum, widths.m_nSum); });
        out += n * widths.m_nSum;
        fields.emplace_back([&level, &widths, at = out] { PutAll(at, level.m_vecSumSquares, widths.m_nSquares); });
        out += n * widths.m_nSquares;
    }
    RunSpread(fields, threads);
    return Base::CacheFile::Wrap(kMagic, kFormatVersion, identity, payload);
}

std::optional<KCParsed> Parse(const Base::KCBaseByteSource& source, unsigned threads)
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

    // each field of each channel has its place: they are decoded in any order, on several threads
    const auto n = static_cast<size_t>(blocks);
    std::vector<std::function<void()>> fields;
    parsed.m_peaks.m_vecChannels.resize(shape.m_nChannels);
    for (KCSndChannelPeaks& channel : parsed.m_peaks.m_vecChannels) {
        KCSndPyramid::Level& level = channel.m_level;
        auto decode = [&fields, n](auto& out, const std::uint8_t* at, std::uint32_t bytes) {
            fields.emplace_back([&out, at, bytes, n] {
                out.resize(n);
                GetAll(at, n, bytes, out.data());
            });
        };
        decode(level.m_vecMin, in, widths.m_nValue);
        decode(level.m_vecMax, in + n * widths.m_nValue, widths.m_nValue);
        in += 2 * n * widths.m_nValue;
        fields.emplace_back([&channel, at = in, n] { channel.m_vecMinAt.assign(at, at + n); });
        fields.emplace_back([&channel, at = in + n, n] { channel.m_vecMaxAt.assign(at, at + n); });
        in += 2 * n;
        decode(level.m_vecSum, in, widths.m_nSum);
        in += n * widths.m_nSum;
        decode(level.m_vecSumSquares, in, widths.m_nSquares);
        in += n * widths.m_nSquares;
    }
    RunSpread(fields, threads);
    std::vector<char> possible(shape.m_nChannels);
    std::vector<std::function<void()>> checks;
    for (size_t c = 0; c < shape.m_nChannels; ++c)
        checks.emplace_back([&, c] {
            const KCSndChannelPeaks& channel = parsed.m_peaks.m_vecChannels[c];
            possible[c] = bits <= 24 ? IsPossible<std::int64_t>(channel, shape) : IsPossible<Sum>(channel, shape);
        });
    RunSpread(checks, threads);
    if (std::find(possible.begin(), possible.end(), 0) != possible.end())
        return std::nullopt;
    parsed.m_identity = std::move(unwrapped->m_identity);
    return parsed;
}

}  // namespace Snd::PeakFile
