#pragma once

#include "platform/index/BlockCache.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Index {

// Samples per level-0 block of the pyramids and per block of the cache: the index of a 16-bit
// signal then takes 20 bytes per 1 KiB of samples.
inline constexpr std::uint32_t kBlockShift = 9;
inline constexpr std::uint32_t kBlockSize = 1u << kBlockShift;

// Where the samples of each data signal lie in a file of data records.
struct KCRecordLayout {
    std::uint64_t m_nDataOffset = 0;  // bytes before the first record
    std::uint64_t m_nRecordBytes = 0;
    std::uint64_t m_nRecords = 0;
    std::vector<std::uint64_t> m_vecSamplesPerRecord;  // per data signal
    std::vector<std::uint64_t> m_vecOffsetInRecord;    // per data signal, bytes
};

// The cached blocks of samples of a file of data records, read on demand. A signal asked for samples
// once counts as drawn from then on; the records a missing block lies in are read in one piece when
// they are short, or when the drawn signals fill most of them, and then give the block of every drawn
// signal they hold: lanes of one file drawn column by column then read each record once.
template <typename Codec>
class KCBlockReader {
public:
    static_assert(kBlockSize == KCSampleBlock<typename Codec::Raw>::kMostSamples);

    using Raw = typename Codec::Raw;
    KCBlockReader(std::size_t cacheBytes, std::size_t signals)
        : m_cache(cacheBytes, kBlockSize * sizeof(Raw)), m_upDrawn(std::make_unique<std::atomic<bool>[]>(signals)),
          m_upLast(std::make_unique<KCLast[]>(signals))
    {
    }

    // Set once, before the first block is asked for.
    void SetLayout(KCRecordLayout layout) { m_layout = std::move(layout); }

    // Calls visit(samples) with block `block` of data signal `signal` (a KCSampleBlock<Raw>) and gives
    // true; false when `read` fails (the file no longer as it was indexed) and the block was not read
    // before, or memory runs out. `read(offset, buffer, count)` reads exactly; `visit` must be short.
    template <typename Read, typename Visit>
    bool VisitBlock(std::size_t signal, std::uint64_t block, Read&& read, Visit&& visit) const noexcept
    {
        try {
            if (!m_upDrawn[signal].load(std::memory_order_relaxed) &&
                !m_upDrawn[signal].exchange(true, std::memory_order_relaxed))
                m_nDrawnBytesPerRecord.fetch_add(m_layout.m_vecSamplesPerRecord[signal] * Codec::kBytes,
                                                 std::memory_order_relaxed);
            // A signal drawn column by column asks for blocks a like step apart: the next one's slot is
            // fetched while this one is scanned.
            // Written only when the block changes: samples asked one by one stay within a block.
            std::atomic<std::uint64_t>& lastBlock = m_upLast[signal].m_nBlock;
            const std::uint64_t last = lastBlock.load(std::memory_order_relaxed);
            if (block != last) {
                lastBlock.store(block, std::memory_order_relaxed);
                if (block > last && block - last <= kMostStride)
                    m_cache.Prefetch(signal, block + (block - last));
            }
            if (m_cache.Visit(signal, block, visit))
                return true;
            Block samples = ReadBlock(signal, block, read);
            if (!samples)
                return false;
            visit(static_cast<const Block&>(samples));
            m_cache.Insert(signal, block, std::move(samples));
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

private:
    using Block = typename KCBlockCache<Raw>::KCBlock;

    // The records of one block are read in one piece when they take at most kSpanBytes and either a
    // record is at most kBytesPerRead or the drawn signals take at least half of it: beyond that,
    // copying samples nobody draws costs more than a read per record of the block's own samples.
    static constexpr std::uint64_t kSpanBytes = 1 << 20;
    static constexpr std::uint64_t kBytesPerRead = 16 << 10;

    std::uint64_t SamplesOf(std::size_t signal) const noexcept
    {
        return m_layout.m_vecSamplesPerRecord[signal] * m_layout.m_nRecords;
    }

    template <typename Read>
    Block ReadBlock(std::size_t signal, std::uint64_t block, Read& read) const
    {
        const std::uint64_t spr = m_layout.m_vecSamplesPerRecord[signal];
        const std::uint64_t first = block << kBlockShift;
        const std::uint64_t last = std::min(first + kBlockSize, SamplesOf(signal));
        const std::uint64_t firstRecord = first / spr;
        const std::uint64_t records = (last - 1) / spr - firstRecord + 1;
        const std::uint64_t recordBytes = m_layout.m_nRecordBytes;
        const std::uint64_t span = records * recordBytes;
        const bool inOnePiece =
            span <= kSpanBytes &&
            (recordBytes <= kBytesPerRead || 2 * m_nDrawnBytesPerRecord.load(std::memory_order_relaxed) >= recordBytes);
        if (!inOnePiece)
            return ReadOwnSamples(signal, first, last, read);
        const std::unique_ptr<unsigned char[]> bytes(new unsigned char[static_cast<std::size_t>(span)]);  // read whole
        if (!read(m_layout.m_nDataOffset + firstRecord * recordBytes, bytes.get(), static_cast<std::size_t>(span)))
            return Block();
        for (std::size_t other = 0; other < m_layout.m_vecSamplesPerRecord.size(); ++other)
            if (other != signal && m_upDrawn[other].load(std::memory_order_relaxed))
                KeepBlocksWithin(other, firstRecord, records, bytes.get());
        return Decode(signal, first, last, firstRecord, bytes.get());
    }

    // The samples [first, last) of `signal` from the records read from `firstRecord` on.
    Block Decode(std::size_t signal, std::uint64_t first, std::uint64_t last, std::uint64_t firstRecord,
                 const unsigned char* bytes) const
    {
        const std::uint64_t spr = m_layout.m_vecSamplesPerRecord[signal];
        std::unique_ptr<Raw[]> samples = m_cache.NewBuffer(signal, first >> kBlockShift);
        for (std::uint64_t r = first / spr; r * spr < last; ++r) {
            const std::uint64_t from = std::max(first, r * spr);
            const std::uint64_t to = std::min(last, (r + 1) * spr);
            Codec::Decode(bytes + (r - firstRecord) * m_layout.m_nRecordBytes + m_layout.m_vecOffsetInRecord[signal] +
                              (from - r * spr) * Codec::kBytes,
                          static_cast<std::size_t>(to - from), samples.get() + (from - first));
        }
        return Block(std::move(samples), static_cast<std::size_t>(last - first));
    }

    // Caches every block of `signal` that lies wholly within the records read and is not held yet.
    void KeepBlocksWithin(std::size_t signal, std::uint64_t firstRecord, std::uint64_t records,
                          const unsigned char* bytes) const
    {
        const std::uint64_t spr = m_layout.m_vecSamplesPerRecord[signal];
        const std::uint64_t begin = firstRecord * spr;
        const std::uint64_t end = std::min((firstRecord + records) * spr, SamplesOf(signal));
        for (std::uint64_t block = (begin + kBlockSize - 1) >> kBlockShift; (block << kBlockShift) < end; ++block) {
            const std::uint64_t first = block << kBlockShift;
            const std::uint64_t last = std::min(first + kBlockSize, SamplesOf(signal));
            if (last > end)
                break;
            if (!m_cache.Visit(signal, block, [](const Block&) {}))  // a block held is not decoded again
                m_cache.Insert(signal, block, Decode(signal, first, last, firstRecord, bytes));
        }
    }

    // Only the block's own samples, with a read per record.
    template <typename Read>
    Block ReadOwnSamples(std::size_t signal, std::uint64_t first, std::uint64_t last, Read& read) const
    {
        const std::uint64_t spr = m_layout.m_vecSamplesPerRecord[signal];
        std::unique_ptr<Raw[]> samples = m_cache.NewBuffer(signal, first >> kBlockShift);
        std::vector<unsigned char> bytes;
        for (std::uint64_t r = first / spr; r * spr < last; ++r) {
            const std::uint64_t from = std::max(first, r * spr);
            const std::uint64_t to = std::min(last, (r + 1) * spr);
            bytes.resize(static_cast<std::size_t>((to - from) * Codec::kBytes));
            const std::uint64_t at = m_layout.m_nDataOffset + r * m_layout.m_nRecordBytes +
                                     m_layout.m_vecOffsetInRecord[signal] + (from - r * spr) * Codec::kBytes;
            if (!read(at, bytes.data(), bytes.size()))
                return Block();
            Codec::Decode(bytes.data(), static_cast<std::size_t>(to - from), samples.get() + (from - first));
        }
        return Block(std::move(samples), static_cast<std::size_t>(last - first));
    }

    KCBlockCache<Raw> m_cache;
    KCRecordLayout m_layout;
    std::unique_ptr<std::atomic<bool>[]> m_upDrawn;  // per data signal: asked for samples
    struct alignas(64) KCLast {                      // a line each: threads draw different signals
        std::atomic<std::uint64_t> m_nBlock{0};
    };
    std::unique_ptr<KCLast[]> m_upLast;  // per data signal: the block last asked for
    static constexpr std::uint64_t kMostStride = 64;
    mutable std::atomic<std::uint64_t> m_nDrawnBytesPerRecord{0};
};

}  // namespace Index
