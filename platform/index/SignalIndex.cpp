/*
 * Turns a signal index into bytes and back, and refuses stored bytes that do not match the shape
 * the caller expects. KCWriter appends little-endian fields and KCReader takes them off in the
 * same order, so an encoder and its decoder must change together. The head is one run of bytes,
 * while blocks are encoded a piece at a time. Decoders compare counts and sizes before they
 * allocate, then check values against each other, and answer nullopt on a mismatch.
 */
#include "platform/index/SignalIndex.h"

#include "platform/base/ByteOrder.h"
#include "platform/base/TimeBounds.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Index::SignalIndex {
namespace {

__extension__ typedef unsigned __int128 KCUnsigned128;

// Appends fields with no tags or padding, so a reader finds a field only by knowing what precedes
// it.
class KCWriter {
public:
    void U8(std::uint8_t v) { m_vecBytes.push_back(v); }
    void U32(std::uint32_t v) { Put<4>(v); }
    void U64(std::uint64_t v) { Put<8>(v); }
    void I64(std::int64_t v) { Put<8>(static_cast<std::uint64_t>(v)); }
    // A 128-bit sum: its low 64 bits, then its high 64 bits.
    void Wide(Base::KCInt128 v)
    {
        U64(static_cast<std::uint64_t>(v));
        U64(static_cast<std::uint64_t>(v >> 64));
    }
    // Values as little-endian integers of `Width` bytes, one after another.
    template <typename Width, typename T>
    void Array(const std::vector<T>& values)
    {
        const std::size_t at = m_vecBytes.size();
        m_vecBytes.resize(at + values.size() * sizeof(Width));
        std::uint8_t* out = m_vecBytes.data() + at;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Equal widths on a little-endian host mean that memory already holds the stored bytes, so
        // one copy does. An empty vector is skipped because its data() may be null, which memcpy
        // does not allow even for zero bytes.
        if constexpr (sizeof(T) == sizeof(Width)) {
            if (!values.empty())
                std::memcpy(out, values.data(), values.size() * sizeof(Width));
            return;
        }
#endif
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::uint8_t bytes[8];
            // Passing through int64_t sign-extends narrow values and cuts wider sums to 64 bits,
            // so a sum must fit there to survive. Only the first Width bytes are kept: -2 as
            // int16_t becomes FE FF.
            Base::StoreLE64(bytes, static_cast<std::uint64_t>(static_cast<std::int64_t>(values[i])));
            std::memcpy(out + i * sizeof(Width), bytes, sizeof(Width));
        }
    }
    void Text(const std::string& text)
    {
        U32(static_cast<std::uint32_t>(text.size()));
        m_vecBytes.insert(m_vecBytes.end(), text.begin(), text.end());
    }
    std::vector<std::uint8_t> Take() { return std::move(m_vecBytes); }

private:
    template <int N>
    void Put(std::uint64_t v)
    {
        std::uint8_t bytes[8];
        Base::StoreLE64(bytes, v);
        m_vecBytes.insert(m_vecBytes.end(), bytes, bytes + N);
    }
    std::vector<std::uint8_t> m_vecBytes;
};

// Reads fields from the front by moving m_nPos, testing first that enough bytes remain. A read
// made of several fields may have used up the first when it fails, so callers drop the whole input
// after a false.
class KCReader {
public:
    explicit KCReader(const std::vector<std::uint8_t>& bytes) noexcept : m_bytes(bytes) {}

    // m_nPos never passes the end, so the subtraction cannot wrap, whereas m_nPos + n could
    // overflow for a large n.
    bool Has(std::uint64_t n) const noexcept { return m_bytes.size() - m_nPos >= n; }
    bool AtEnd() const noexcept { return m_nPos == m_bytes.size(); }
    bool U8(std::uint8_t& v) noexcept { return Get(1, v); }
    bool U32(std::uint32_t& v) noexcept { return Get(4, v); }
    bool U64(std::uint64_t& v) noexcept { return Get(8, v); }
    bool I64(std::int64_t& v) noexcept
    {
        std::uint64_t u = 0;
        if (!U64(u))
            return false;
        v = static_cast<std::int64_t>(u);
        return true;
    }
    bool Wide(Base::KCInt128& v) noexcept
    {
        std::uint64_t low = 0, high = 0;
        if (!U64(low) || !U64(high))
            return false;
        // Joined unsigned and cast last, so a negative sum gets its sign back from the top bit of
        // the high half.
        v = static_cast<Base::KCInt128>((static_cast<KCUnsigned128>(high) << 64) | low);
        return true;
    }
    // `n` little-endian integers of `Width` bytes into `values`, sign-extended.
    template <typename Width, typename T>
    bool Array(std::size_t n, std::vector<T>& values)
    {
        if (!Has(static_cast<std::uint64_t>(n) * sizeof(Width)))
            return false;
        values.resize(n);
        const std::uint8_t* in = m_bytes.data() + m_nPos;
        m_nPos += n * sizeof(Width);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if constexpr (sizeof(T) == sizeof(Width)) {
            if (n != 0)
                std::memcpy(values.data(), in, n * sizeof(Width));
            return true;
        }
#endif
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t bytes[8] = {};
            std::memcpy(bytes, in + i * sizeof(Width), sizeof(Width));
            const std::uint64_t shift = 64 - 8 * sizeof(Width);
            // Moves the stored bytes to the top and back down arithmetically to copy the sign:
            // with two bytes the shift is 48 and FE FF becomes -2. With eight bytes the shift is 0
            // and the cast to T does the widening.
            values[i] = static_cast<T>(static_cast<std::int64_t>(Base::LoadLE64(bytes) << shift) >> shift);
        }
        return true;
    }
    bool Text(std::string& text)
    {
        std::uint32_t size = 0;
        if (!U32(size) || !Has(size))
            return false;
        text.assign(reinterpret_cast<const char*>(m_bytes.data() + m_nPos), size);
        m_nPos += size;
        return true;
    }

private:
    template <typename T>
    bool Get(std::size_t n, T& v) noexcept
    {
        if (!Has(n))
            return false;
        std::uint8_t bytes[8] = {};
        std::memcpy(bytes, m_bytes.data() + m_nPos, n);
        m_nPos += n;
        v = static_cast<T>(Base::LoadLE64(bytes));
        return true;
    }
    // Held by reference, so the vector must outlive the reader and stay unchanged meanwhile.
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_nPos = 0;
};

}  // namespace

// Leaves out the blocks, the number of pieces and their sample counts; DecodeHead works the last
// two out from the shape.
template <typename Raw>
std::vector<std::uint8_t> EncodeHead(const KCIndex<Raw>& index)
{
    KCWriter out;
    out.U32(static_cast<std::uint32_t>(index.m_vecTotals.size()));
    for (const Base::KCMinMax<Raw>& total : index.m_vecTotals)
        out.Array<Raw>(std::vector<Raw>{total.m_min, total.m_max});
    out.U64(index.m_vecOnsets.size());
    out.Array<std::int64_t>(index.m_vecOnsets);
    out.U64(index.m_nMalformed);
    out.U64(index.m_vecAnnotations.size());
    for (const KCBioAnnotation& a : index.m_vecAnnotations) {
        out.I64(a.m_tdOnset.GetTimeDiff());
        out.U8(a.m_bHasDuration ? 1 : 0);
        out.I64(a.m_tdDuration.GetTimeDiff());
        out.Text(a.m_strText);
    }
    // DecodeHead accepts this count only when it equals the number of totals, so m_vecEven needs
    // one entry per signal, each 0 or 1.
    out.U32(static_cast<std::uint32_t>(index.m_vecEven.size()));
    for (const std::uint8_t even : index.m_vecEven)
        out.U8(even);
    // No count precedes the pieces, so a signal must hold exactly PiecesOf of them or the reader
    // loses its place. Each takes 2 * sizeof(Raw) + 32 bytes, which is 36 for int16_t.
    for (const std::vector<Base::KCMoments<Raw>>& pieces : index.m_vecPieces)
        for (const Base::KCMoments<Raw>& piece : pieces) {
            out.Array<Raw>(std::vector<Raw>{piece.m_minMax.m_min, piece.m_minMax.m_max});
            out.Wide(piece.m_sum);
            out.Wide(piece.m_sumSquares);
        }
    return out.Take();
}

// Stores four whole arrays instead of entry after entry, which lets ReadBlocks fill each array
// directly.
template <typename Raw>
std::vector<std::uint8_t> EncodeBlocks(const KCBlocks<Raw>& blocks)
{
    KCWriter out;
    out.U64(blocks.size());
    out.Array<Raw>(blocks.m_vecMin);
    out.Array<Raw>(blocks.m_vecMax);
    out.Array<std::int64_t>(blocks.m_vecSum);
    out.Array<std::int64_t>(blocks.m_vecSumSquares);
    return out.Take();
}

// Parses in the order EncodeHead writes. Each count is held against the shape, or for annotations
// against the size of the input, before a vector is sized by it.
template <typename Raw>
std::optional<KCIndex<Raw>> DecodeHead(const std::vector<std::uint8_t>& bytes, const KCShape& shape)
{
    KCReader in(bytes);
    KCIndex<Raw> index;
    std::uint32_t signals = 0;
    // Has covers the pairs of all signals at once, which is why the loop below ignores what Array
    // returns and indexes extremes directly.
    if (!in.U32(signals) || signals != shape.m_vecSamples.size() || !in.Has(std::uint64_t{signals} * 2 * sizeof(Raw)))
        return std::nullopt;
    index.m_vecTotals.resize(signals);
    for (std::size_t d = 0; d < signals; ++d) {
        std::vector<Raw> extremes;
        in.Array<Raw>(2, extremes);
        const Base::KCMinMax<Raw> total{extremes[0], extremes[1]};
        // Extremes of a signal with samples, or the empty pair of one without.
        const Base::KCMinMax<Raw> none = Base::KCMinMax<Raw>::Empty();
        if (shape.m_vecSamples[d] > 0 ? total.IsEmpty() : total.m_min != none.m_min || total.m_max != none.m_max)
            return std::nullopt;
        index.m_vecTotals[d] = total;
    }
    // Times as a data file's time-keeping can give them, so that their arithmetic cannot overflow.
    const auto isTime = [](std::int64_t t) { return t > -Base::kMaxMicroseconds && t < Base::kMaxMicroseconds; };
    std::uint64_t onsets = 0;
    if (!in.U64(onsets) || onsets != (shape.m_bOnsets ? shape.m_nRecords : 0) ||
        !in.Array<std::int64_t>(static_cast<std::size_t>(onsets), index.m_vecOnsets) ||
        !std::all_of(index.m_vecOnsets.begin(), index.m_vecOnsets.end(), isTime))
        return std::nullopt;
    std::uint64_t annotations = 0;
    // An annotation takes at least 21 bytes: onset 8, flag 1, duration 8, text length 4. A
    // 210-byte head can thus announce at most 10, which bounds the resize below.
    if (!in.U64(index.m_nMalformed) || !in.U64(annotations) || annotations > bytes.size() / 21)
        return std::nullopt;
    index.m_vecAnnotations.resize(static_cast<std::size_t>(annotations));
    for (KCBioAnnotation& a : index.m_vecAnnotations) {
        std::int64_t onset = 0, duration = 0;
        std::uint8_t hasDuration = 0;
        // The duration must be a valid time even when the flag is 0, since EncodeHead writes the
        // field either way.
        if (!in.I64(onset) || !in.U8(hasDuration) || hasDuration > 1 || !in.I64(duration) || !in.Text(a.m_strText) ||
            !isTime(onset) || !isTime(duration))
            return std::nullopt;
        a.m_tdOnset = KCBaseTimeDiff(onset);
        a.m_bHasDuration = hasDuration == 1;
        a.m_tdDuration = KCBaseTimeDiff(duration);
    }
    std::uint32_t evens = 0;
    if (!in.U32(evens) || evens != signals)
        return std::nullopt;
    index.m_vecEven.resize(evens);
    for (std::uint8_t& even : index.m_vecEven)
        if (!in.U8(even) || even > 1)
            return std::nullopt;
    // Each piece's moments: within the extremes its count allows, and together the signal's extremes.
    index.m_vecPieces.resize(signals);
    for (std::size_t d = 0; d < signals; ++d) {
        const std::uint64_t samples = shape.m_vecSamples[d];
        const std::uint64_t pieces = PiecesOf(samples, shape.m_nBlockSize);
        // The 32 bytes are the two 128-bit sums. With this test passed, the pair read below is
        // sure to be there.
        if (!in.Has(pieces * (2 * sizeof(Raw) + 32)))
            return std::nullopt;
        Base::KCMinMax<Raw> extremes = Base::KCMinMax<Raw>::Empty();
        for (std::uint64_t p = 0; p < pieces; ++p) {
            Base::KCMoments<Raw> piece;
            std::vector<Raw> pair;
            in.Array<Raw>(2, pair);
            piece.m_minMax = {pair[0], pair[1]};
            // Worked out from the shape, not stored. It is 0 only for the single piece of a signal
            // without samples, which the tests below then pass over.
            piece.m_nCount = PieceSamples(samples, shape.m_nBlockSize, p);
            // A sum must lie between count times the minimum and count times the maximum: 3
            // samples within -2..5 sum to -6..15. The 128-bit casts keep these products from
            // overflowing.
            if (!in.Wide(piece.m_sum) || !in.Wide(piece.m_sumSquares) ||
                (piece.m_nCount > 0 &&
                 (piece.m_minMax.IsEmpty() ||
                  piece.m_sum < static_cast<Base::KCInt128>(piece.m_minMax.m_min) * piece.m_nCount ||
                  piece.m_sum > static_cast<Base::KCInt128>(piece.m_minMax.m_max) * piece.m_nCount ||
                  piece.m_sumSquares < 0)))
                return std::nullopt;
            extremes.Merge(piece.m_minMax);
            index.m_vecPieces[d].push_back(piece);
        }
        if (samples > 0 &&
            (extremes.m_min != index.m_vecTotals[d].m_min || extremes.m_max != index.m_vecTotals[d].m_max))
            return std::nullopt;
    }
    // Bytes left over mean another layout, so they are refused just as missing ones are.
    if (!in.AtEnd())
        return std::nullopt;
    return index;
}

// Stored blocks: their number, then the minima, maxima, sums and sums of squares.
template <typename Raw>
constexpr std::uint64_t kEntryBytes = 2 * sizeof(Raw) + 16;

// Blocks whose every entry is ordered and whose extremes are `total`.
template <typename Raw>
bool Verifies(const KCBlocks<Raw>& blocks, const Base::KCMinMax<Raw>& total) noexcept
{
    bool ordered = true;
    for (std::size_t b = 0; b < blocks.size(); ++b)
        ordered &= blocks.m_vecMin[b] <= blocks.m_vecMax[b] && blocks.m_vecSumSquares[b] >= 0;
    // Ties the blocks to figures the caller holds apart from them: the right number of blocks with
    // other extremes is still refused.
    const Base::KCMinMax<Raw> extremes = TotalOf<Raw>(blocks);
    return ordered && extremes.m_min == total.m_min && extremes.m_max == total.m_max;
}

template <typename Raw>
std::optional<KCBlocks<Raw>> DecodeBlocks(const std::vector<std::uint8_t>& bytes, std::uint64_t samples,
                                          std::uint32_t blockSize, const Base::KCMinMax<Raw>& total)
{
    KCReader in(bytes);
    std::uint64_t count = 0;
    // Rounds up, as the last block may be partly filled: 1000 samples in blocks of 256 give 1255 /
    // 256 = 4. blockSize must not be 0.
    const std::uint64_t expected = (samples + blockSize - 1) / blockSize;
    // Once the count and the bytes of the four arrays are confirmed, the reads below cannot run
    // short, so their results are ignored.
    if (!in.U64(count) || count != expected || !in.Has(count * kEntryBytes<Raw>))
        return std::nullopt;
    KCBlocks<Raw> blocks;
    const auto n = static_cast<std::size_t>(count);
    in.Array<Raw>(n, blocks.m_vecMin);
    in.Array<Raw>(n, blocks.m_vecMax);
    in.Array<std::int64_t>(n, blocks.m_vecSum);
    in.Array<std::int64_t>(n, blocks.m_vecSumSquares);
    if (!in.AtEnd() || !Verifies(blocks, total))
        return std::nullopt;
    return blocks;
}

template <typename Raw>
std::optional<KCBlocks<Raw>> ReadBlocks(const Base::CacheFile::KCSectionedFile& file, std::size_t section,
                                        std::uint64_t samples, std::uint32_t blockSize,
                                        const Base::KCMinMax<Raw>& total)
{
    using Sum = typename decltype(KCBlocks<Raw>::m_vecSum)::value_type;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr bool kStoredAsHeld = sizeof(Sum) == sizeof(std::int64_t);  // 24-bit samples hold wider sums
#else
    constexpr bool kStoredAsHeld = false;
#endif
    if constexpr (kStoredAsHeld) {
        const std::uint64_t n = (samples + blockSize - 1) / blockSize;
        // The section must be exactly the 8-byte count plus the entries: 4 blocks of int16_t make
        // 8 + 4 * 20 = 88. Testing this first means that nothing is allocated for a section of
        // another size.
        if (file.GetSectionSize(section) != 8 + n * kEntryBytes<Raw>)
            return std::nullopt;
        KCBlocks<Raw> blocks;
        blocks.m_vecMin.resize(static_cast<std::size_t>(n));
        blocks.m_vecMax.resize(static_cast<std::size_t>(n));
        blocks.m_vecSum.resize(static_cast<std::size_t>(n));
        blocks.m_vecSumSquares.resize(static_cast<std::size_t>(n));
        std::uint8_t count[8];
        using Piece = Base::CacheFile::KCSectionedFile::KCPiece;
        // Points into a vector's storage, so the vectors must have their final size by now and
        // keep it until the read is done.
        const auto piece = [](auto& values) { return Piece{values.data(), values.size() * sizeof(values[0])}; };
        // The pieces must follow the order in which EncodeBlocks writes the arrays, since nothing
        // in the section marks where one ends.
        if (!file.ReadSection(section, {Piece{count, sizeof count}, piece(blocks.m_vecMin), piece(blocks.m_vecMax),
                                        piece(blocks.m_vecSum), piece(blocks.m_vecSumSquares)}) ||
            Base::LoadLE64(count) != n || !Verifies(blocks, total))
            return std::nullopt;
        return blocks;
    } else {
        const std::optional<std::vector<std::uint8_t>> bytes = file.ReadSection(section);
        return bytes ? DecodeBlocks<Raw>(*bytes, samples, blockSize, total) : std::nullopt;
    }
}

// The templates are defined in this source file, so other sources can link only to the types
// instantiated here. Another Raw needs a line for each function.
template std::vector<std::uint8_t> EncodeHead(const KCIndex<std::int16_t>&);
template std::vector<std::uint8_t> EncodeHead(const KCIndex<std::int32_t>&);
template std::vector<std::uint8_t> EncodeBlocks<std::int16_t>(const KCBlocks<std::int16_t>&);
template std::vector<std::uint8_t> EncodeBlocks<std::int32_t>(const KCBlocks<std::int32_t>&);
template std::optional<KCIndex<std::int16_t>> DecodeHead(const std::vector<std::uint8_t>&, const KCShape&);
template std::optional<KCIndex<std::int32_t>> DecodeHead(const std::vector<std::uint8_t>&, const KCShape&);
template std::optional<KCBlocks<std::int16_t>> DecodeBlocks(const std::vector<std::uint8_t>&, std::uint64_t,
                                                            std::uint32_t, const Base::KCMinMax<std::int16_t>&);
template std::optional<KCBlocks<std::int32_t>> DecodeBlocks(const std::vector<std::uint8_t>&, std::uint64_t,
                                                            std::uint32_t, const Base::KCMinMax<std::int32_t>&);
template std::optional<KCBlocks<std::int16_t>> ReadBlocks(const Base::CacheFile::KCSectionedFile&, std::size_t,
                                                          std::uint64_t, std::uint32_t,
                                                          const Base::KCMinMax<std::int16_t>&);
template std::optional<KCBlocks<std::int32_t>> ReadBlocks(const Base::CacheFile::KCSectionedFile&, std::size_t,
                                                          std::uint64_t, std::uint32_t,
                                                          const Base::KCMinMax<std::int32_t>&);

}  // namespace Index::SignalIndex
