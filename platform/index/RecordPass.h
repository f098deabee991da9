#pragma once

#include "platform/base/Fault.h"
#include "platform/index/BlockReader.h"
#include "platform/index/SignalIndex.h"

#include <strm/biofile/KCBioAnnotation.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Index {

// Bytes of each record beside the samples that the format reads itself (annotations, onsets).
struct KCRegion {
    std::uint64_t m_nOffset = 0;  // in the record
    std::uint64_t m_nBytes = 0;
};

// What one pass gathers from the regions of its records.
struct KCRecordNotes {
    std::optional<long long> m_oOnset;  // of the record being read, where the format gives one
    std::vector<KCBioAnnotation> m_vecAnnotations;
    std::uint64_t m_nMalformed = 0;  // annotation lists skipped
};

// A format of data records as the engine needs it described: where each data signal's samples lie
// (their decoding is the codec's), the other bytes each record holds and what they say, and which
// signals lie on an even grid. Everything else about reading and indexing the file is the engine's.
class KCRecordDecoder {
public:
    virtual ~KCRecordDecoder() = default;

    virtual const KCRecordLayout& GetLayout() const noexcept = 0;
    // The regions of each record handed to TakeRegion, in this order.
    virtual const std::vector<KCRegion>& GetRegions() const noexcept = 0;
    // True when every record has an onset, which TakeRegion sets in the notes.
    virtual bool HasOnsets() const noexcept = 0;
    // Region `region` of record `record`: its first `size` bytes (at most the pass's piece of the
    // file). Raises Base::KCFault for a record the file cannot be read beyond.
    virtual void TakeRegion(std::uint64_t record, std::size_t region, const unsigned char* bytes, std::size_t size,
                            KCRecordNotes& notes) const = 0;
    // Per data signal 1 when its samples lie on an even grid, given the records' onsets (relative
    // to nothing in particular; empty without onsets).
    virtual std::vector<std::uint8_t> EvenGrids(const std::vector<long long>& onsets) const = 0;
};

// One pass over the data records from `first` to `last`, summarising every data signal's samples
// into its blocks. A block that lies wholly in the records of this pass is written to the shared
// level; a block cut by the pass's ends is kept aside and merged when every pass is done.
template <typename Codec>
class KCRecordPass {
public:
    using Raw = typename Codec::Raw;
    using Sums = decltype(Codec::Sum(nullptr, 0));
    using Blocks = SignalIndex::KCBlocks<Raw>;

    struct KCStop {
        std::uint64_t m_nRecord = ~std::uint64_t{0};
        Base::KCFault m_fault;
    };

    // Records first ≤ r < last; the blocks of `index` are sized, its onsets too where there are any.
    KCRecordPass(const KCRecordDecoder& decoder, SignalIndex::KCIndex<Raw>& index, std::uint64_t first,
                 std::uint64_t last)
        : m_decoder(decoder), m_layout(decoder.GetLayout()), m_index(index), m_nFirst(first), m_nLast(last),
          m_vecOpen(m_layout.m_vecSamplesPerRecord.size())
    {
    }

    // `read(offset, buffer, count)` reads exactly or returns false; `progress(bytes)` counts what is done.
    template <typename Read, typename Progress>
    void Run(Read&& read, Progress&& progress)
    {
        const std::uint64_t recordBytes = m_layout.m_nRecordBytes;
        const std::uint64_t perChunk = std::max<std::uint64_t>(1, kReadBytes / recordBytes);
        const bool wholeRecords = recordBytes <= kChunkBytes;
        std::vector<unsigned char> buffer(static_cast<std::size_t>(
            wholeRecords ? std::min(perChunk, m_nLast - m_nFirst) * recordBytes : kChunkBytes));
        try {
            for (std::uint64_t r = m_nFirst; r < m_nLast;) {
                const std::uint64_t count = wholeRecords ? std::min(perChunk, m_nLast - r) : 1;
                const std::uint64_t at = m_layout.m_nDataOffset + r * recordBytes;
                if (wholeRecords) {
                    if (!read(at, buffer.data(), static_cast<std::size_t>(count * recordBytes)))
                        return Stop(r, ShortRead());
                    for (std::uint64_t i = 0; i < count; ++i)
                        TakeRecord(r + i, buffer.data() + i * recordBytes);
                } else {
                    TakeLargeRecord(r, at, buffer, read);
                }
                r += count;
                progress(count * recordBytes);
            }
        } catch (const KCStop& stop) {
            m_fault = stop;
            return;
        }
        for (std::size_t d = 0; d < m_vecOpen.size(); ++d)
            Close(d);
    }

    // Adds the blocks cut by this pass's ends to `blocks`, which every pass has written.
    void MergeInto(std::vector<Blocks>& blocks) const noexcept
    {
        for (const KCPartial& partial : m_vecPartials) {
            Blocks& level = blocks[partial.m_nSignal];
            const auto b = static_cast<std::size_t>(partial.m_nBlock);
            Sums sums;
            sums.m_min = level.m_vecMin[b];
            sums.m_max = level.m_vecMax[b];
            sums.m_sum = static_cast<std::int64_t>(level.m_vecSum[b]);
            sums.m_sumSquares = static_cast<std::int64_t>(level.m_vecSumSquares[b]);
            Merge(sums, partial.m_sums);
            Store(level, partial.m_nBlock, sums);
        }
    }

    KCRecordNotes& GetNotes() noexcept { return m_notes; }
    const KCStop& GetFault() const noexcept { return m_fault; }

private:
    // Records larger than this are read a signal's share at a time, the regions at most this much.
    static constexpr std::uint64_t kChunkBytes = 4 << 20;
    // Records up to kChunkBytes are read whole, as many at once as fit this (every core has a pass,
    // each with a buffer of its own).
    static constexpr std::uint64_t kReadBytes = 1 << 20;

    struct KCPartial {
        std::size_t m_nSignal;
        std::uint64_t m_nBlock;
        Sums m_sums;
    };
    struct KCOpenBlock {
        std::uint64_t m_nBlock = ~std::uint64_t{0};
        bool m_bFromStart = false;
        Sums m_sums;
    };

    static Base::KCFault ShortRead() { return {"the file shrank while it was read", Base::KCFault::eKindShortRead}; }

    static void Merge(Sums& into, const Sums& run) noexcept
    {
        into.m_min = std::min(into.m_min, run.m_min);
        into.m_max = std::max(into.m_max, run.m_max);
        into.m_sum += run.m_sum;
        into.m_sumSquares += run.m_sumSquares;
    }

    static void Store(Blocks& level, std::uint64_t block, const Sums& sums) noexcept
    {
        const auto b = static_cast<std::size_t>(block);
        level.m_vecMin[b] = sums.m_min;
        level.m_vecMax[b] = sums.m_max;
        level.m_vecSum[b] = sums.m_sum;
        level.m_vecSumSquares[b] = sums.m_sumSquares;
    }

    [[noreturn]] static void Stop(std::uint64_t record, Base::KCFault fault) { throw KCStop{record, std::move(fault)}; }

    // Hands a region to the decoder; a fault it raises stops the pass at this record.
    void TakeRegion(std::uint64_t record, std::size_t region, const unsigned char* bytes, std::size_t size)
    {
        try {
            m_decoder.TakeRegion(record, region, bytes, size, m_notes);
        } catch (Base::KCFault& fault) {
            Stop(record, std::move(fault));
        }
    }

    void TakeOnset(std::uint64_t record)
    {
        if (m_notes.m_oOnset && record < m_index.m_vecOnsets.size())
            m_index.m_vecOnsets[static_cast<std::size_t>(record)] = *m_notes.m_oOnset;
        m_notes.m_oOnset.reset();
    }

    void TakeRecord(std::uint64_t record, const unsigned char* bytes)
    {
        for (std::size_t d = 0; d < m_vecOpen.size(); ++d) {
            const std::uint64_t spr = m_layout.m_vecSamplesPerRecord[d];
            Feed(d, record * spr, bytes + m_layout.m_vecOffsetInRecord[d], spr);
        }
        const std::vector<KCRegion>& regions = m_decoder.GetRegions();
        for (std::size_t a = 0; a < regions.size(); ++a)
            TakeRegion(record, a, bytes + regions[a].m_nOffset, static_cast<std::size_t>(regions[a].m_nBytes));
        TakeOnset(record);
    }

    // A record larger than the buffer: each signal's share in pieces, each region up to a buffer of it.
    template <typename Read>
    void TakeLargeRecord(std::uint64_t record, std::uint64_t at, std::vector<unsigned char>& buffer, Read& read)
    {
        const std::uint64_t piece = buffer.size() / Codec::kBytes * Codec::kBytes;
        for (std::size_t d = 0; d < m_vecOpen.size(); ++d) {
            const std::uint64_t spr = m_layout.m_vecSamplesPerRecord[d];
            const std::uint64_t bytes = spr * Codec::kBytes;
            for (std::uint64_t done = 0; done < bytes; done += piece) {
                const std::uint64_t size = std::min(piece, bytes - done);
                if (!read(at + m_layout.m_vecOffsetInRecord[d] + done, buffer.data(), static_cast<std::size_t>(size)))
                    Stop(record, ShortRead());
                Feed(d, record * spr + done / Codec::kBytes, buffer.data(), size / Codec::kBytes);
            }
        }
        const std::vector<KCRegion>& regions = m_decoder.GetRegions();
        for (std::size_t a = 0; a < regions.size(); ++a) {
            const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), regions[a].m_nBytes));
            if (!read(at + regions[a].m_nOffset, buffer.data(), size))
                Stop(record, ShortRead());
            TakeRegion(record, a, buffer.data(), size);
        }
        TakeOnset(record);
    }

    // `count` samples of data signal `d`, the first with index `sample`.
    void Feed(std::size_t d, std::uint64_t sample, const unsigned char* bytes, std::uint64_t count)
    {
        KCOpenBlock& open = m_vecOpen[d];
        const std::uint64_t total = m_layout.m_vecSamplesPerRecord[d] * m_layout.m_nRecords;
        while (count > 0) {
            const std::uint64_t block = sample >> kBlockShift;
            const std::uint64_t blockEnd = std::min<std::uint64_t>((block + 1) << kBlockShift, total);
            const std::uint64_t take = std::min(count, blockEnd - sample);
            if (open.m_nBlock != block) {
                Close(d);
                open.m_nBlock = block;
                open.m_bFromStart = sample == block << kBlockShift;
                open.m_sums = Sums();
            }
            Merge(open.m_sums, Codec::Sum(bytes, static_cast<std::size_t>(take)));
            bytes += take * Codec::kBytes;
            sample += take;
            count -= take;
            if (sample == blockEnd) {
                if (open.m_bFromStart)
                    Store(m_index.m_vecBlocks[d], block, open.m_sums);
                else
                    m_vecPartials.push_back({d, block, open.m_sums});
                open.m_nBlock = ~std::uint64_t{0};
            }
        }
    }

    void Close(std::size_t d)
    {
        KCOpenBlock& open = m_vecOpen[d];
        if (open.m_nBlock != ~std::uint64_t{0})
            m_vecPartials.push_back({d, open.m_nBlock, open.m_sums});
        open.m_nBlock = ~std::uint64_t{0};
    }

    const KCRecordDecoder& m_decoder;
    const KCRecordLayout& m_layout;
    SignalIndex::KCIndex<Raw>& m_index;
    std::uint64_t m_nFirst;
    std::uint64_t m_nLast;
    std::vector<KCOpenBlock> m_vecOpen;
    std::vector<KCPartial> m_vecPartials;
    KCRecordNotes m_notes;
    KCStop m_fault;
};

}  // namespace Index
