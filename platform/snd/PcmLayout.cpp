/*
 * Locates the uncompressed samples inside a WAV or AIFF file and reads runs of frames straight
 * from its bytes. Find checks the container against the format, channel count and frame count it
 * is given, then fixes the data offset, byte order and one conversion function in the layout. Read
 * and Read16 depend on those values and change nothing in the layout, so a caller may start at any
 * frame. Read converts through a scratch buffer to 32-bit values, while Read16 fills the caller's
 * buffer directly and swaps bytes in place if needed.
 */
#include "platform/snd/PcmLayout.h"

#include "platform/base/ByteOrder.h"
#include "platform/snd/SoundFile.h"

#include <sndfile.h>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Snd {
namespace {

std::uint32_t Read32(const std::uint8_t* p, bool bigEndian) noexcept
{
    return bigEndian ? Base::LoadBE32(p) : Base::LoadLE32(p);
}

// Compares exactly four bytes without looking for a terminator, so `id` must have at least four
// characters.
bool IsId(const std::uint8_t* p, const char* id) noexcept { return std::memcmp(p, id, 4) == 0; }

struct KCChunk {
    std::uint64_t m_nOffset;  // of the chunk's body
    // Taken unchecked from the file, so it can reach past the end; Find compares it with the real
    // size.
    std::uint32_t m_nSize;    // as declared
};

// Walks the chunks of a RIFF- or IFF-style container from `offset` and returns the body of the
// first chunk called `id`; `extra` receives the body of the chunk called `extraId` if one comes first.
std::optional<KCChunk> FindChunk(const Base::KCBaseByteSource& source, std::uint64_t offset, bool bigEndian,
                                 const char* id, const char* extraId, std::optional<KCChunk>& extra)
{
    const std::uint64_t size = source.GetSize();
    std::uint8_t header[8];
    // Each pass moves on by at least the 8 header bytes, so the walk ends even when chunks declare
    // size 0. The 64-bit offset cannot wrap from adding a 32-bit size.
    while (offset + 8 <= size && source.ReadExact(offset, header, 8)) {
        const KCChunk chunk{offset + 8, Read32(header + 4, bigEndian)};
        if (IsId(header, id))
            return chunk;
        if (extraId != nullptr && IsId(header, extraId))
            extra = chunk;
        // A chunk header at 12 with size 5 has its body at 20, and the next header is at 20 + 5 +
        // 1 = 26.
        offset = chunk.m_nOffset + chunk.m_nSize + (chunk.m_nSize & 1u);  // bodies are padded to even sizes
    }
    return std::nullopt;
}

// A result of 0 marks a codec whose samples cannot be addressed by position; Find then gives no
// layout.
int BytesPerSample(int subtype) noexcept
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// The two's-complement value of the low `kBits` bits of `u`, without converting out of range.
template <int kBits>
std::int32_t SignExtend(std::uint32_t u) noexcept
{
    // Flipping the sign bit and subtracting its weight maps the upper half to negatives: for 16
    // bits, 0xFFFF becomes 0x7FFF, and 32767 - 32768 = -1. Bits of `u` above `kBits` must be zero.
    constexpr std::uint32_t kSign = std::uint32_t{1} << (kBits - 1);
    return static_cast<std::int32_t>(static_cast<std::int64_t>(u ^ kSign) - static_cast<std::int64_t>(kSign));
}

// Values keep the scale of their own width, so 8-bit input yields -128 to 127. `kUnsigned` matters
// for single bytes only, where 128 is the zero line.
template <int kBytes, bool kBigEndian, bool kUnsigned>
void Convert(const std::uint8_t* in, size_t n, std::int32_t* out) noexcept
{
    for (size_t i = 0; i < n; ++i, in += kBytes) {
        if constexpr (kBytes == 1)
            out[i] = kUnsigned ? std::int32_t{in[0]} - 128 : SignExtend<8>(in[0]);
        else if constexpr (kBytes == 2)
            out[i] = SignExtend<16>(kBigEndian ? Base::LoadBE16(in) : Base::LoadLE16(in));
        else if constexpr (kBytes == 3)
            out[i] = kBigEndian ? Base::LoadBE24Signed(in) : Base::LoadLE24Signed(in);
        else
            out[i] = SignExtend<32>(kBigEndian ? Base::LoadBE32(in) : Base::LoadLE32(in));
    }
}

// FloatToRaw of a float given as its bits, without a branch or a call per sample, so that the loop
// vectorises. Equal for every one of the 2^32 floats (checked exhaustively): NaN is made 0 on its
// bits; the value is clamped to just beyond the range, which cannot change the clamped result;
// and a float's 24 significant bits keep |v| + 0.5 exact, so that truncating it rounds half away
// from zero as std::round does.
inline std::int32_t FloatBitsToRaw(std::uint32_t bits, double fullScale) noexcept
{
    bits = (bits & 0x7FFFFFFFu) > 0x7F800000u ? 0 : bits;
    float sample;
    std::memcpy(&sample, &bits, sizeof sample);
    // The clamp comes before the integer conversion, which would be undefined for infinities and
    // huge samples.
    const double v = std::min(std::max(static_cast<double>(sample) * fullScale, -fullScale - 1), fullScale);
    const double magnitude = static_cast<double>(static_cast<std::int32_t>(std::fabs(v) + 0.5));
    // The range is asymmetric: a sample of 1.0 reaches fullScale and is lowered to fullScale - 1,
    // while -1.0 stays at -fullScale.
    return static_cast<std::int32_t>(std::min(std::max(std::copysign(magnitude, v), -fullScale), fullScale - 1));
}

#if defined(__SSE2__)
// FloatBitsToRaw of little-endian floats, four at a time, as far as whole fours reach; returns
// how many were converted.
size_t FloatsToRawSse2(const std::uint8_t* in, size_t n, double fullScale, std::int32_t* out) noexcept
{
    const __m128i magnitudeBits = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i infinityBits = _mm_set1_epi32(0x7F800000);
    const __m128d scale = _mm_set1_pd(fullScale);
    const __m128d below = _mm_set1_pd(-fullScale - 1);
    const __m128d lowest = _mm_set1_pd(-fullScale);
    const __m128d highest = _mm_set1_pd(fullScale - 1);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d sign = _mm_set1_pd(-0.0);
    // Doubles hold only two to a register, so four floats take two calls. Each result sits in the
    // low 64 bits, ready to be joined by the unpack below.
    auto convert = [&](__m128 two) {  // the low two floats
        __m128d v = _mm_mul_pd(_mm_cvtps_pd(two), scale);
        v = _mm_min_pd(_mm_max_pd(v, below), scale);
        // The sign is stripped before adding a half and truncating, then put back with an OR. Thus
        // -2.5 goes through 2.5 and 3.0 to -3, rounding away from zero.
        const __m128d magnitude = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_add_pd(_mm_andnot_pd(sign, v), half)));
        const __m128d rounded = _mm_or_pd(magnitude, _mm_and_pd(sign, v));
        return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(rounded, lowest), highest));
    };
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * i));
        // With the sign bit masked off, both sides are non-negative, so the signed compare finds
        // exactly the bit patterns above infinity, which are the NaNs.
        const __m128i nan = _mm_cmpgt_epi32(_mm_and_si128(bits, magnitudeBits), infinityBits);
        bits = _mm_andnot_si128(nan, bits);  // NaN reads as 0
        const __m128 floats = _mm_castsi128_ps(bits);
        const __m128i low = convert(floats);
        const __m128i high = convert(_mm_movehl_ps(floats, floats));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi64(low, high));
    }
    // A multiple of four; the caller converts the rest. With n = 10 this is 8, leaving two samples
    // for the scalar loop.
    return i;
}
#endif

// Floating-point samples as libsndfile's decoding of them is served (see FloatToRaw).
template <int kBytes, bool kBigEndian>
void ConvertFloat(const std::uint8_t* in, size_t n, std::int32_t* out) noexcept
{
    const double fullScale = std::ldexp(1.0, kFloatBits - 1);
    if constexpr (kBytes == 4) {
        size_t i = 0;
#if defined(__SSE2__)
        // The vector loop loads the bits as they lie in memory, so big-endian input goes through
        // the scalar loop from the first sample.
        if constexpr (!kBigEndian)
            i = FloatsToRawSse2(in, n, fullScale, out);
#endif
        for (; i < n; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, in + 4 * i, sizeof bits);
            // True when the order of the data differs from the host's: big-endian data on a
            // little-endian host, or the reverse.
            if constexpr (kBigEndian == (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__))
                bits = __builtin_bswap32(bits);
            out[i] = FloatBitsToRaw(bits, fullScale);
        }
    } else {
        for (size_t i = 0; i < n; ++i, in += kBytes) {
            const std::uint64_t bits = kBigEndian ? Base::LoadBE64(in) : Base::LoadLE64(in);
            double sample = 0.0;
            std::memcpy(&sample, &bits, sizeof sample);
            // The rounding shortcut for floats relies on their 24 significant bits, which a double
            // exceeds, so doubles take the general function.
            out[i] = FloatToRaw(sample, fullScale);
        }
    }
}

using ConvertFn = void (*)(const std::uint8_t*, size_t, std::int32_t*);

// Chosen once per layout, so the sample loops need no tests of the format. Byte order is ignored
// for single bytes, and the default case stands for 4, since Find has already turned away a width
// of 0.
ConvertFn SelectConvert(int bytes, bool bigEndian, bool isUnsigned, bool isFloat) noexcept
{
    if (isFloat && bytes == 4)
        return bigEndian ? ConvertFloat<4, true> : ConvertFloat<4, false>;
    if (isFloat)
        return bigEndian ? ConvertFloat<8, true> : ConvertFloat<8, false>;
    switch (bytes) {
    case 1: return isUnsigned ? Convert<1, false, true> : Convert<1, false, false>;
    case 2: return bigEndian ? Convert<2, true, false> : Convert<2, false, false>;
    case 3: return bigEndian ? Convert<3, true, false> : Convert<3, false, false>;
    default: return bigEndian ? Convert<4, true, false> : Convert<4, false, false>;
    }
}

}  // namespace

std::optional<KCSndPcmLayout> KCSndPcmLayout::Find(const Base::KCBaseByteSource& source, int format,
                                                   std::uint32_t channels, std::int64_t frames)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    const int bytes = BytesPerSample(format & SF_FORMAT_SUBMASK);
    // Later steps rely on this: nonzero channels and width keep the division by the frame size
    // valid, and a positive frame count can be cast to unsigned.
    if (bytes == 0 || channels == 0 || frames <= 0)
        return std::nullopt;
    std::uint8_t head[12];
    if (!source.ReadExact(0, head, sizeof head))
        return std::nullopt;

    KCSndPcmLayout layout;
    layout.m_nBytesPerSample = static_cast<std::uint32_t>(bytes);
    layout.m_nChannels = channels;
    layout.m_nFrames = frames;
    std::optional<KCChunk> data;
    std::uint64_t dataBytes = 0;
    bool placeholder = false;
    if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) && IsId(head + 8, "WAVE") &&
        (IsId(head, "RIFF") || IsId(head, "RIFX"))) {
        // RIFX is the big-endian form of RIFF; the flag governs both the chunk sizes and the
        // samples.
        layout.m_bBigEndian = IsId(head, "RIFX");
        std::optional<KCChunk> unused;
        data = FindChunk(source, 12, layout.m_bBigEndian, "data", nullptr, unused);
        if (!data)
            return std::nullopt;
        layout.m_nDataOffset = data->m_nOffset;
        dataBytes = data->m_nSize;
        // These two sizes say nothing about the real length, so they must not make the file count
        // as truncated.
        placeholder = data->m_nSize == 0 || data->m_nSize == 0xFFFFFFFFu;
    } else if (container == SF_FORMAT_AIFF && IsId(head, "FORM") &&
               (IsId(head + 8, "AIFF") || IsId(head + 8, "AIFC"))) {
        std::optional<KCChunk> comm;
        // COMM is picked up only if it precedes SSND. Plain AIFF does without it, but AIFC then
        // gets no layout.
        data = FindChunk(source, 12, true, "SSND", "COMM", comm);
        // The SSND body opens with two 4-byte fields, an offset and a block size, before any
        // sample.
        if (!data || data->m_nSize < 8)
            return std::nullopt;
        layout.m_bBigEndian = true;
        if (IsId(head + 8, "AIFC")) {
            // the compression type follows channels (2), frames (4), bits (2) and the 10-byte rate
            std::uint8_t type[4];
            // The type starts at 2 + 4 + 2 + 10 = 18 and takes four bytes, hence the minimum size
            // of 22.
            if (!comm || comm->m_nSize < 22 || !source.ReadExact(comm->m_nOffset + 18, type, 4))
                return std::nullopt;
            // "sowt" marks little-endian samples, "NONE" and "twos" big-endian ones. Any other
            // type gives no layout.
            if (IsId(type, "sowt"))
                layout.m_bBigEndian = false;
            else if (!IsId(type, "NONE") && !IsId(type, "twos"))
                return std::nullopt;
        }
        std::uint8_t ssnd[4];
        if (!source.ReadExact(data->m_nOffset, ssnd, 4))
            return std::nullopt;
        const std::uint32_t skip = Read32(ssnd, true);
        // With the body at 100 and an offset field of 4, the samples start at 100 + 8 + 4 = 112.
        layout.m_nDataOffset = data->m_nOffset + 8 + skip;
        dataBytes = data->m_nSize - 8;
        placeholder = data->m_nSize == 0xFFFFFFFFu;
    } else {
        return std::nullopt;
    }

    const std::uint64_t frameBytes = std::uint64_t{channels} * layout.m_nBytesPerSample;
    const std::uint64_t size = source.GetSize();
    // Without this test the unsigned subtraction below would wrap to a huge number of available
    // bytes.
    if (layout.m_nDataOffset > size)
        return std::nullopt;
    // Dividing these bytes by the frame size, rather than multiplying the frame count, avoids
    // overflow. Stereo 16-bit frames take 4 bytes, so 4002 available bytes allow at most 1000
    // frames.
    const std::uint64_t available = size - layout.m_nDataOffset;
    layout.m_bTruncated = !placeholder && dataBytes > available;
    // libsndfile's frame count must lie within the bytes the file holds
    if (static_cast<std::uint64_t>(frames) > available / frameBytes)
        return std::nullopt;
    const int subtype = format & SF_FORMAT_SUBMASK;
    layout.m_bFloat = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    layout.m_pfnConvert = SelectConvert(bytes, layout.m_bBigEndian, subtype == SF_FORMAT_PCM_U8, layout.m_bFloat);
    return layout;
}

std::int64_t KCSndPcmLayout::Read(const Base::KCBaseByteSource& source, std::int64_t start, std::int64_t count,
                                  std::int32_t* out, std::vector<std::uint8_t>& scratch) const
{
    // A default-constructed layout has no frames and so returns here, before its null conversion
    // pointer could be called.
    if (start < 0 || start >= m_nFrames || count <= 0)
        return 0;
    count = std::min(count, m_nFrames - start);
    const size_t frameBytes = size_t{m_nChannels} * m_nBytesPerSample;
    // The caller owns the buffer, so repeated reads can reuse its capacity instead of allocating
    // each time.
    scratch.resize(static_cast<size_t>(count) * frameBytes);
    const size_t got =
        source.ReadAt(m_nDataOffset + static_cast<std::uint64_t>(start) * frameBytes, scratch.data(), scratch.size());
    // A partial frame at the end is dropped: 1023 bytes of 4-byte frames give 255 frames. `out`
    // needs room for `count` times the channel count after clamping.
    const size_t framesRead = got / frameBytes;
    m_pfnConvert(scratch.data(), framesRead * m_nChannels, out);
    return static_cast<std::int64_t>(framesRead);
}

std::int64_t KCSndPcmLayout::Read16(const Base::KCBaseByteSource& source, std::int64_t start, std::int64_t count,
                                    std::int16_t* out) const
{
    // Widths other than 16 bits are refused because the bytes land in `out` unconverted.
    if (m_nBytesPerSample != 2 || m_bFloat || start < 0 || start >= m_nFrames || count <= 0)
        return 0;
    count = std::min(count, m_nFrames - start);
    const size_t frameBytes = size_t{m_nChannels} * 2;
    const size_t got = source.ReadAt(m_nDataOffset + static_cast<std::uint64_t>(start) * frameBytes, out,
                                     static_cast<size_t>(count) * frameBytes);
    const size_t framesRead = got / frameBytes;
    constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    if (m_bBigEndian != kHostBigEndian) {
        auto* values = reinterpret_cast<std::uint16_t*>(out);
        // Only whole frames are swapped; bytes of a partial frame may remain in `out` beyond the
        // returned count and are not valid samples.
        for (size_t i = 0; i < framesRead * m_nChannels; ++i)
            values[i] = __builtin_bswap16(values[i]);
    }
    return static_cast<std::int64_t>(framesRead);
}

}  // namespace Snd
