#pragma once

#include "platform/base/ByteSource.h"
#include "platform/base/CacheFile.h"
#include "platform/base/Fault.h"
#include "platform/base/Progress.h"
#include "platform/index/BlockReader.h"
#include "platform/index/RecordPass.h"
#include "platform/index/SampleValues.h"
#include "platform/index/SignalIndex.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace Index {

// Where the bytes of a file of data records come from.
class KCRecordSource {
public:
    virtual ~KCRecordSource() = default;
    // Reads exactly; false otherwise. With `current`, also false when the file is no longer as it
    // was opened (and the file is then marked changed).
    virtual bool ReadRecords(std::uint64_t offset, void* buffer, std::size_t count, bool current) const = 0;
    virtual const Base::KCBaseByteSource& GetBytes() const noexcept = 0;
    // The file's absolute path, under which its index is kept in the cache folder; empty: in memory only.
    virtual const std::string& GetCacheName() const noexcept = 0;
};

// The index engine of one file of data records: the index from its cache file or from one pass
// over the records on every core, saved for the next process; the values of each data signal
// answered from their pyramid and, at the edges of ranges, from the samples through one block cache.
// A format hands it a decoder and a source; everything else is here. Safe for several threads.
template <typename Codec>
class KCRecordIndex {
public:
    using Raw = typename Codec::Raw;
    using Head = SignalIndex::KCIndex<Raw>;
    using Blocks = SignalIndex::KCBlocks<Raw>;
    using Pyramid = Base::KCBaseMinMaxPyramid<Raw>;

    // Each thread of the index pass takes at least this much of the records, and every core a thread.
    static constexpr std::uint64_t kBytesPerThread = 16 << 20;

    // `cacheBytes`: what the block cache holds at most; 0: what a screen of every signal needs.
    KCRecordIndex(const KCRecordDecoder& decoder, const KCRecordSource& source, std::size_t cacheBytes,
                  std::size_t signals)
        : m_decoder(decoder), m_source(source), m_blocks(cacheBytes > 0 ? cacheBytes : ScreenBytes(signals), signals)
    {
    }

    // The blocks a screen of `signals` lanes reads again at every redraw: the edge each column shares with
    // the next, 2,048 columns with room for shards filled unevenly; at least 64 MiB, at most 256 MiB.
    static std::size_t ScreenBytes(std::size_t signals) noexcept
    {
        constexpr std::size_t kEdgesPerSignal = 2560;
        const std::size_t bytes = kEdgesPerSignal * std::max<std::size_t>(signals, 1) * kBlockSize * sizeof(Raw);
        return std::clamp<std::size_t>(bytes, std::size_t{64} << 20, std::size_t{256} << 20);
    }

    // The index of the file as the decoder's layout describes it (fixed from here on): its head,
    // with each signal's blocks where it was just built. Raises the fault of records that cannot be
    // read or decoded.
    Head Open() const
    {
        m_blocks.SetLayout(m_decoder.GetLayout());
        std::size_t sections = 0;
        for (std::size_t d = 0; d < m_decoder.GetLayout().m_vecSamplesPerRecord.size(); ++d) {
            m_vecFirstSection.push_back(sections);
            sections += static_cast<std::size_t>(SignalIndex::PiecesOf(SamplesOf(d), kBlockSize));
        }
        m_nSections = sections;
        Head head = LoadOrBuild();
        m_vecTotals = head.m_vecTotals;
        return head;
    }

    // The values of data signal `signal` of the index `head` that Open gave; its blocks are taken
    // from `head` when it holds them, else read from the cache file when first needed.
    std::shared_ptr<const KCSampleValues> MakeValues(Head& head, std::size_t signal, double gain, double offset) const
    {
        std::vector<Blocks> blocks;
        if (signal < head.m_vecBlocks.size()) {
            for (std::uint64_t p = 0; p < head.m_vecPieces[signal].size(); ++p)
                blocks.push_back(SignalIndex::PieceOf<Raw>(head.m_vecBlocks[signal], p));
            head.m_vecBlocks[signal] = Blocks();
        }
        return std::make_shared<KCIndexedValues>(*this, signal, SamplesOf(signal), head.m_vecTotals[signal],
                                                 head.m_vecPieces[signal], std::move(blocks), gain, offset);
    }

    // Calls visit(samples) with block `block` of data signal `signal`; false when the file changed
    // since it was indexed and the block was not read before.
    template <typename Visit>
    bool VisitBlock(std::size_t signal, std::uint64_t block, Visit&& visit) const noexcept
    {
        return m_blocks.VisitBlock(
            signal, block,
            [this](std::uint64_t at, void* buffer, std::size_t count) {
                return m_source.ReadRecords(at, buffer, count, true);
            },
            visit);
    }

private:
    // One data signal's values: a pyramid a piece of its blocks, each made when a range first needs
    // it (a piece that a range covers whole then answers from its moments), and samples through the
    // block cache. A range whose samples can no longer all be read (the file
    // changed) answers nothing rather than a part of it.
    class KCIndexedValues final : public KCSampleValues {
    public:
        // `blocks`: a piece each when the file was just indexed; without them the file reads them when needed.
        KCIndexedValues(const KCRecordIndex& index, std::size_t signal, std::uint64_t samples,
                        Base::KCMinMax<Raw> total, std::vector<Base::KCMoments<Raw>> moments,
                        std::vector<Blocks> blocks, double gain, double offset)
            : m_index(index), m_nSignal(signal), m_nSamples(samples), m_total(total), m_dGain(gain), m_dOffset(offset)
        {
            for (std::size_t p = 0; p < moments.size(); ++p) {
                m_vecPieces.push_back(std::make_unique<KCPiece>());
                m_vecPieces.back()->m_moments = moments[p];
                if (p < blocks.size())
                    m_vecPieces.back()->m_optBlocks = std::move(blocks[p]);
            }
        }

        std::uint64_t GetNrOfSamples() const noexcept override { return m_nSamples; }

        double GetValue(std::uint64_t index) const noexcept override
        {
            Raw value{};
            if (!m_index.VisitBlock(m_nSignal, index >> kBlockShift, [&](const KCSampleBlock<Raw>& samples) {
                    value = samples.GetSamples()[index & (kBlockSize - 1)];
                }))
                return std::numeric_limits<double>::quiet_NaN();
            return m_dGain * static_cast<double>(value) + m_dOffset;
        }

        void ReadValues(std::uint64_t first, std::uint64_t count, double* values) const noexcept override
        {
            for (std::uint64_t done = 0; done < count;) {
                const std::uint64_t index = first + done;
                const std::uint64_t within = index & (kBlockSize - 1);
                const std::uint64_t n = std::min<std::uint64_t>(count - done, kBlockSize - within);
                if (!m_index.VisitBlock(m_nSignal, index >> kBlockShift, [&](const KCSampleBlock<Raw>& samples) {
                        const Raw* raw = samples.GetSamples() + within;
                        for (std::uint64_t i = 0; i < n; ++i)
                            values[done + i] = m_dGain * static_cast<double>(raw[i]) + m_dOffset;
                    }))
                    std::fill_n(values + done, n, std::numeric_limits<double>::quiet_NaN());
                done += n;
            }
        }

        Base::KCMinMax<double> GetRange(std::uint64_t first, std::uint64_t last) const noexcept override
        {
            if (first == 0 && last >= m_nSamples)  // what every open asks: kept with the index's head
                return ToPhysical(m_total, m_dGain, m_dOffset);
            bool whole = true;
            Base::KCMinMax<Raw> raw = Base::KCMinMax<Raw>::Empty();
            const bool made = EachPiece(
                first, last,
                [&](const KCPiece& piece, const Pyramid* pyramid, std::uint64_t base, std::uint64_t from,
                    std::uint64_t to) {
                    if (pyramid == nullptr) {
                        raw.Merge(piece.m_moments.m_minMax);
                        return;
                    }
                    raw.Merge(pyramid->GetRange(from - base, to - base, [&](std::uint64_t lo, std::uint64_t hi) {
                        Base::KCMinMax<Raw> extremes = Base::KCMinMax<Raw>::Empty();
                        whole &= m_index.VisitBlock(
                            m_nSignal, (base + lo) >> kBlockShift, [&](const KCSampleBlock<Raw>& samples) {
                                const auto at = static_cast<std::size_t>((base + lo) & (kBlockSize - 1));
                                extremes = samples.GetExtremes(at, at + static_cast<std::size_t>(hi - lo));
                            });
                        return extremes;
                    }));
                });
            return made && whole ? ToPhysical(raw, m_dGain, m_dOffset) : Base::KCMinMax<double>::Empty();
        }

        KCBaseRangeMoments GetMoments(std::uint64_t first, std::uint64_t last) const noexcept override
        {
            bool whole = true;
            Base::KCMoments<Raw> raw;
            const bool made = EachPiece(
                first, last,
                [&](const KCPiece& piece, const Pyramid* pyramid, std::uint64_t base, std::uint64_t from,
                    std::uint64_t to) {
                    if (pyramid == nullptr) {
                        raw.Merge(piece.m_moments);
                        return;
                    }
                    raw.Merge(pyramid->GetMoments(from - base, to - base, [&](std::uint64_t lo, std::uint64_t hi) {
                        Base::KCMoments<Raw> moments;
                        whole &= m_index.VisitBlock(
                            m_nSignal, (base + lo) >> kBlockShift, [&](const KCSampleBlock<Raw>& samples) {
                                moments = Base::ScanMoments(samples.GetSamples() + ((base + lo) & (kBlockSize - 1)),
                                                            static_cast<std::size_t>(hi - lo));
                            });
                        return moments;
                    }));
                });
            return made && whole ? ToPhysical(raw, m_dGain, m_dOffset) : KCBaseRangeMoments();
        }

    private:
        struct KCPiece {
            Base::KCMoments<Raw> m_moments;
            std::once_flag m_onceMade;
            // Written once under m_onceMade.
            std::optional<Blocks> m_optBlocks;
            std::optional<Pyramid> m_optPyramid;
        };

        // Calls visit(piece, pyramid, base, from, to) for each piece that [first, last) touches, with
        // the part of the range within it (base: the piece's first sample) and its pyramid, or nullptr
        // where the range covers the piece whole; false when a piece's pyramid cannot be had.
        template <typename Visit>
        bool EachPiece(std::uint64_t first, std::uint64_t last, Visit&& visit) const noexcept
        {
            const std::uint64_t span = SignalIndex::kPieceBlocks * kBlockSize;
            last = std::min(last, m_nSamples);
            for (std::uint64_t p = first / span; p < m_vecPieces.size() && p * span < last; ++p) {
                const std::uint64_t base = p * span;
                const std::uint64_t end = std::min(base + span, m_nSamples);
                const std::uint64_t from = std::max(first, base);
                const std::uint64_t to = std::min(last, end);
                const Pyramid* pyramid = GetPyramid(p);  // made also for a whole piece: its blocks verify
                if (pyramid == nullptr)
                    return false;
                visit(*m_vecPieces[p], from == base && to == end ? nullptr : pyramid, base, from, to);
            }
            return true;
        }

        // nullptr when the blocks can be had neither from the index nor from the file as it was indexed.
        const Pyramid* GetPyramid(std::uint64_t p) const noexcept
        {
            KCPiece& piece = *m_vecPieces[p];
            try {
                std::call_once(piece.m_onceMade, [&]() {
                    piece.m_optPyramid =
                        m_index.MakePyramid(m_nSignal, p, piece.m_moments, std::move(piece.m_optBlocks));
                });
            } catch (...) {
                // MakePyramid reports every failure as no pyramid; call_once itself cannot fail here
            }
            return piece.m_optPyramid ? &*piece.m_optPyramid : nullptr;
        }

        const KCRecordIndex& m_index;
        std::size_t m_nSignal;
        std::uint64_t m_nSamples;
        Base::KCMinMax<Raw> m_total;
        std::vector<std::unique_ptr<KCPiece>> m_vecPieces;
        double m_dGain;
        double m_dOffset;
    };

    std::uint64_t SamplesOf(std::size_t signal) const noexcept
    {
        const KCRecordLayout& layout = m_decoder.GetLayout();
        return layout.m_vecSamplesPerRecord[signal] * layout.m_nRecords;
    }

    // The index from its cache file when one verifies for this file as it is, else from one pass
    // over the records, then saved for the next process; kept in memory alone when it cannot be saved.
    Head LoadOrBuild() const
    {
        const std::string& absolute = m_source.GetCacheName();
        if (absolute.empty())
            return Build(false);
        const std::filesystem::path folder = Base::CacheFile::GetFolder();
        if (folder.empty())
            return Build(false);
        m_pathIndex = Base::CacheFile::GetPath(folder, absolute, SignalIndex::kExtension);
        m_identity = Base::CacheFile::IdentityOf(m_source.GetBytes(), absolute);
        SignalIndex::KCShape shape;
        shape.m_nRecords = m_decoder.GetLayout().m_nRecords;
        shape.m_nBlockSize = kBlockSize;
        shape.m_bOnsets = m_decoder.HasOnsets();
        for (std::size_t d = 0; d < m_decoder.GetLayout().m_vecSamplesPerRecord.size(); ++d)
            shape.m_vecSamples.push_back(SamplesOf(d));
        if (auto stored =
                Base::CacheFile::KCSectionedFile::Open(m_pathIndex, SignalIndex::kMagic, SignalIndex::kVersion);
            stored && stored->GetIdentity() == m_identity && stored->GetNrOfSections() == m_nSections)
            if (auto index = SignalIndex::DecodeHead<Raw>(stored->GetHead(), shape)) {
                m_optStored = std::move(stored);
                return std::move(*index);
            }
        Head index = Build(false);
        Save(index, true);
        return index;
    }

    // Saves `index`. With `release`, each signal's blocks are let go once encoded, so that the open
    // holds the index once, not twice, and the signals' pieces are then read from the file saved as
    // a second open reads them; where it cannot be saved, the blocks are decoded back.
    void Save(Head& index, bool release) const
    {
        std::vector<std::vector<std::uint8_t>> sections;
        for (std::size_t d = 0; d < index.m_vecBlocks.size(); ++d) {
            for (std::uint64_t p = 0; p < index.m_vecPieces[d].size(); ++p)
                sections.push_back(SignalIndex::EncodeBlocks<Raw>(SignalIndex::PieceOf<Raw>(index.m_vecBlocks[d], p)));
            if (release)
                index.m_vecBlocks[d] = Blocks();
        }
        // Written after the envelope as they are, not joined into one copy of the whole file first.
        const std::vector<std::uint8_t> front = Base::CacheFile::WrapSectionsFront(
            SignalIndex::kMagic, SignalIndex::kVersion, m_identity, SignalIndex::EncodeHead(index), sections);
        std::vector<const std::vector<std::uint8_t>*> parts{&front};
        for (const std::vector<std::uint8_t>& section : sections)
            parts.push_back(&section);
        const bool saved = Base::CacheFile::SaveParts(m_pathIndex, parts);
        if (!release)
            return;
        if (saved) {
            auto stored =
                Base::CacheFile::KCSectionedFile::Open(m_pathIndex, SignalIndex::kMagic, SignalIndex::kVersion);
            if (stored && stored->GetIdentity() == m_identity && stored->GetNrOfSections() == m_nSections) {
                m_optStored = std::move(stored);
                index.m_vecBlocks.clear();
                return;
            }
        }
        std::size_t section = 0;
        for (std::size_t d = 0; d < index.m_vecBlocks.size(); ++d) {
            Blocks& level = index.m_vecBlocks[d];
            for (std::uint64_t p = 0; p < index.m_vecPieces[d].size(); ++p) {
                const Base::KCMoments<Raw>& piece = index.m_vecPieces[d][p];
                const Blocks decoded =
                    SignalIndex::DecodeBlocks<Raw>(sections[section++], piece.m_nCount, kBlockSize, piece.m_minMax)
                        .value();  // the bytes just encoded
                level.m_vecMin.insert(level.m_vecMin.end(), decoded.m_vecMin.begin(), decoded.m_vecMin.end());
                level.m_vecMax.insert(level.m_vecMax.end(), decoded.m_vecMax.begin(), decoded.m_vecMax.end());
                level.m_vecSum.insert(level.m_vecSum.end(), decoded.m_vecSum.begin(), decoded.m_vecSum.end());
                level.m_vecSumSquares.insert(level.m_vecSumSquares.end(), decoded.m_vecSumSquares.begin(),
                                             decoded.m_vecSumSquares.end());
            }
        }
    }

    // The pyramid of piece `piece` of data signal `signal`: from `blocks` when given, else from its
    // section of the index file, else (a section that does not verify) from the records read again,
    // which serves every signal; nothing when the file is no longer as it was indexed.
    std::optional<Pyramid> MakePyramid(std::size_t signal, std::uint64_t piece, const Base::KCMoments<Raw>& moments,
                                       std::optional<Blocks> blocks) const noexcept
    {
        try {
            const std::uint64_t samples = moments.m_nCount;
            if (!blocks && m_optStored)
                blocks = SignalIndex::ReadBlocks<Raw>(*m_optStored,
                                                      m_vecFirstSection[signal] + static_cast<std::size_t>(piece),
                                                      samples, kBlockSize, moments.m_minMax);
            if (!blocks)
                blocks = Rebuilt(signal, piece);
            if (!blocks)
                return std::nullopt;
            return Pyramid::FromBlocks(kBlockSize, samples, std::move(*blocks));
        } catch (...) {
            return std::nullopt;  // no memory for it: the signal answers no ranges
        }
    }

    // Piece `piece` of the blocks of data signal `signal` from the records read again, once for every
    // signal, when a section of the index does not verify; nothing when the records are not those
    // indexed. The index is then saved anew.
    std::optional<Blocks> Rebuilt(std::size_t signal, std::uint64_t piece) const
    {
        std::call_once(m_onceRebuilt, [this]() {
            try {
                Head index = Build(true);
                if (index.m_vecTotals.size() != m_vecTotals.size() ||
                    !std::equal(index.m_vecTotals.begin(), index.m_vecTotals.end(), m_vecTotals.begin(),
                                [](const auto& a, const auto& b) { return a.m_min == b.m_min && a.m_max == b.m_max; }))
                    return;  // not the records the head describes
                if (!m_pathIndex.empty())
                    Save(index, false);
                m_vecRebuilt = std::move(index.m_vecBlocks);
            } catch (...) {
                m_vecRebuilt.clear();  // the file changed or memory ran out: no blocks
            }
        });
        if (signal >= m_vecRebuilt.size())
            return std::nullopt;
        return SignalIndex::PieceOf<Raw>(m_vecRebuilt[signal], piece);
    }

    // One pass over the records, split across the cores; `current`: every read checks first
    // that the file is as it was opened.
    Head Build(bool current) const
    {
        const KCRecordLayout& layout = m_decoder.GetLayout();
        const std::uint64_t records = layout.m_nRecords;
        Head index;
        index.m_vecBlocks.resize(layout.m_vecSamplesPerRecord.size());
        for (std::size_t d = 0; d < index.m_vecBlocks.size(); ++d) {
            const auto blocks = static_cast<std::size_t>((SamplesOf(d) + kBlockSize - 1) / kBlockSize);
            Blocks& level = index.m_vecBlocks[d];
            level.m_vecMin.assign(blocks, std::numeric_limits<Raw>::max());
            level.m_vecMax.assign(blocks, std::numeric_limits<Raw>::lowest());
            level.m_vecSum.assign(blocks, 0);
            level.m_vecSumSquares.assign(blocks, 0);
        }
        if (m_decoder.HasOnsets())
            index.m_vecOnsets.resize(static_cast<std::size_t>(records));

        const std::uint64_t dataBytes = records * layout.m_nRecordBytes;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const auto threads = static_cast<unsigned>(std::clamp<std::uint64_t>(
            dataBytes / kBytesPerThread, 1, std::min<std::uint64_t>(cores, std::max<std::uint64_t>(records, 1))));
        std::vector<KCRecordPass<Codec>> passes;
        passes.reserve(threads);
        for (unsigned t = 0; t < threads; ++t)
            passes.emplace_back(m_decoder, index, records * t / threads, records * (t + 1) / threads);
        std::atomic<std::uint64_t> done{0};
        const auto read = [this, current](std::uint64_t at, void* buffer, std::size_t count) {
            return m_source.ReadRecords(at, buffer, count, current);
        };
        std::vector<std::thread> workers;
        std::exception_ptr failure;
        std::mutex failureMutex;
        const auto run = [&](unsigned t, auto&& progress) {
            try {
                passes[t].Run(read, progress);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                failure = std::current_exception();
            }
        };
        const auto count = [&](std::uint64_t bytes) { done.fetch_add(bytes, std::memory_order_relaxed); };
        unsigned inline_ = threads;  // passes from here on run on this thread
        for (unsigned t = 1; t < threads; ++t) {
            try {
                workers.emplace_back([&, t]() { run(t, count); });
            } catch (const std::system_error&) {
                inline_ = t;  // no thread to be had: this thread does the rest
                break;
            }
        }
        Base::KCBaseProgressMeter meter(dataBytes);
        const auto report = [&](std::uint64_t bytes) {
            meter.Advance(done.fetch_add(bytes, std::memory_order_relaxed) + bytes);
        };
        run(0, report);
        for (unsigned t = inline_; t < threads; ++t)
            run(t, report);
        for (std::thread& worker : workers)
            worker.join();
        meter.Finish();
        if (failure)
            std::rethrow_exception(failure);
        for (const KCRecordPass<Codec>& pass : passes)
            if (pass.GetFault().m_nRecord != ~std::uint64_t{0})
                throw pass.GetFault().m_fault;  // the earliest: passes run in record order
        for (KCRecordPass<Codec>& pass : passes)
            pass.MergeInto(index.m_vecBlocks);
        for (KCRecordPass<Codec>& pass : passes) {
            KCRecordNotes& notes = pass.GetNotes();
            index.m_nMalformed += notes.m_nMalformed;
            std::move(notes.m_vecAnnotations.begin(), notes.m_vecAnnotations.end(),
                      std::back_inserter(index.m_vecAnnotations));
        }
        index.m_vecEven = m_decoder.EvenGrids(index.m_vecOnsets);
        for (std::size_t d = 0; d < index.m_vecBlocks.size(); ++d) {
            index.m_vecTotals.push_back(SignalIndex::TotalOf<Raw>(index.m_vecBlocks[d]));
            index.m_vecPieces.push_back(SignalIndex::PieceMoments<Raw>(index.m_vecBlocks[d], SamplesOf(d), kBlockSize));
        }
        return index;
    }

    const KCRecordDecoder& m_decoder;
    const KCRecordSource& m_source;
    mutable KCBlockReader<Codec> m_blocks;      // its layout set by Open
    mutable std::filesystem::path m_pathIndex;  // empty when the index is kept in memory only
    mutable Base::KCBaseFileIdentity m_identity;
    mutable std::optional<Base::CacheFile::KCSectionedFile> m_optStored;  // the index file the blocks come from
    mutable std::vector<Base::KCMinMax<Raw>> m_vecTotals;                 // written by Open
    mutable std::vector<std::size_t> m_vecFirstSection;                   // per data signal, written by Open
    mutable std::size_t m_nSections = 0;
    mutable std::once_flag m_onceRebuilt;
    mutable std::vector<Blocks> m_vecRebuilt;  // written under m_onceRebuilt
};

}  // namespace Index
