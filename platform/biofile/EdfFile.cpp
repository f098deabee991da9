#include "platform/biofile/EdfFile.h"

#include "platform/base/CacheFile.h"
#include "platform/base/Progress.h"
#include "platform/index/BlockReader.h"
#include "platform/biofile/EdfHeader.h"
#include "platform/biofile/Fault.h"
#include "platform/biofile/Text.h"
#include "platform/biofile/SampleCodec.h"
#include "platform/index/SignalIndex.h"
#include "platform/biofile/Tal.h"

#include <strm/base/KCBaseMathUtils.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

namespace Bio::EdfFile {
namespace {

// The index pass reads whole data records in pieces of about this size.
constexpr std::uint64_t kChunkBytes = 4 << 20;
// Each thread of the index pass takes at least this much of the file.
constexpr std::uint64_t kBytesPerThread = 64 << 20;
constexpr unsigned kMostThreads = 4;

// The cache file of a signal index.
constexpr std::string_view kIndexMagic = "STRMSIDX";
constexpr std::uint32_t kIndexVersion = 2;
constexpr std::string_view kIndexExtension = "sigidx";

std::string Number(std::uint64_t value) { return std::to_string(value); }

// The onset of the time-keeping annotation that starts a record's annotation bytes.
std::optional<long long> ParseTimeKeeping(const char* bytes, std::size_t size)
{
    const char* end = std::find_if(bytes, bytes + size, [](char c) { return c == 0x14 || c == 0x15 || c == 0; });
    if (end == bytes + size || *end == 0 || end == bytes || (bytes[0] != '+' && bytes[0] != '-'))
        return std::nullopt;
    return Text::ParseSeconds(std::string_view(bytes, static_cast<std::size_t>(end - bytes)));
}

// How the data records are laid out and how many are read; the file-level faults after the signal
// headers, each in the place where it is checked.
struct KCRecordPlan {
    std::string m_strFaultBeforeDuration;  // the record count or duration is not a number
    std::string m_strDurationField;
    double m_dDuration = 0.0;
    double m_dRecordMicroseconds = 0.0;
    std::string m_strFault;  // every later fault of the file as a whole, up to its reading
    std::uint64_t m_nRecords = 0;
    std::string m_strWarning;
    KCBaseTime m_tStart;
};

KCRecordPlan PlanRecords(const Edf::KCHeader& header, std::uint64_t fileBytes)
{
    KCRecordPlan plan;
    plan.m_strDurationField = header.m_strDuration;
    const auto nrOfRecords = Text::ParseInteger(header.m_strRecords);
    if (!nrOfRecords || *nrOfRecords < -1) {
        plan.m_strFaultBeforeDuration =
            "number of data records " + Text::Quote(header.m_strRecords) + " is not a number";
        return plan;
    }
    const auto duration = Text::ParseNumber(header.m_strDuration);
    if (!duration) {
        plan.m_strFaultBeforeDuration =
            "duration of a data record " + Text::Quote(header.m_strDuration) + " is not a number";
        return plan;
    }
    if (*duration < 0.0) {
        plan.m_strFaultBeforeDuration =
            "duration of a data record " + Text::Quote(header.m_strDuration) + " is negative";
        return plan;
    }
    plan.m_dDuration = *duration;
    plan.m_dRecordMicroseconds = *duration * 1e6;
    try {
        if (header.m_nRecordBytes == 0)
            Fail("data records hold no samples");
        const std::uint64_t dataBytes = fileBytes - header.m_nHeaderBytes;
        const std::uint64_t available = dataBytes / header.m_nRecordBytes;
        const std::uint64_t partial = dataBytes % header.m_nRecordBytes;
        if (*nrOfRecords >= 0 && static_cast<std::uint64_t>(*nrOfRecords) > available) {
            if (available == 0)
                Fail("header says " + std::to_string(*nrOfRecords) + " data records of " +
                     Number(header.m_nRecordBytes) + " bytes but the file holds " + Number(dataBytes) +
                     " bytes of data");
            plan.m_strWarning = "the header declares " + std::to_string(*nrOfRecords) +
                                " data records but the file holds " + Number(available) +
                                " complete ones: read up to the last complete record";
        } else if (*nrOfRecords < 0 && partial != 0) {
            plan.m_strWarning = "the file ends in a partial data record (" + Number(partial) + " of " +
                                Number(header.m_nRecordBytes) + " bytes): read up to the last complete record";
        }
        plan.m_nRecords = *nrOfRecords >= 0 ? std::min(static_cast<std::uint64_t>(*nrOfRecords), available) : available;
        if (static_cast<double>(plan.m_nRecords) * plan.m_dRecordMicroseconds >=
            static_cast<double>(Text::kMaxMicroseconds))
            Fail(Number(plan.m_nRecords) + " data records of " + Text::Quote(header.m_strDuration) +
                 " s exceed the time range");
        if (header.m_bPlus && header.m_vecAnnotationSignals.empty())
            Fail(header.m_strFormat + " file without its time-keeping signal '" + (header.m_bBdf ? "BDF" : "EDF") +
                 " Annotations'");
        plan.m_tStart = Edf::ParseStart(header);
    } catch (const KCFault& fault) {
        plan.m_strFault = fault.m_strText;
    }
    return plan;
}

// The level-0 entries of one data signal's pyramid.
template <typename Codec>
using KCLevel = typename Base::KCBaseMinMaxPyramid<typename Codec::Raw>::Level;

// What the pass gives: per data signal its pyramid blocks, and the records' time-keeping onsets.
template <typename Raw>
void Merge(KCRunSums<Raw>& into, const KCRunSums<Raw>& run) noexcept
{
    into.m_min = std::min(into.m_min, run.m_min);
    into.m_max = std::max(into.m_max, run.m_max);
    into.m_sum += run.m_sum;
    into.m_sumSquares += run.m_sumSquares;
}

template <typename Level, typename Raw>
void Store(Level& level, std::uint64_t block, const KCRunSums<Raw>& sums) noexcept
{
    const auto b = static_cast<std::size_t>(block);
    level.m_vecMin[b] = sums.m_min;
    level.m_vecMax[b] = sums.m_max;
    level.m_vecSum[b] = sums.m_sum;
    level.m_vecSumSquares[b] = sums.m_sumSquares;
}

template <typename Codec>
using KCIndex = SignalIndex::KCIndex<typename Codec::Raw>;

// One pass over the data records from `first` to `last`, summarising every data signal's samples
// into its blocks. A block that lies wholly in the records of this pass is written to the shared
// level; a block cut by the pass's ends is kept aside and merged when every pass is done.
template <typename Codec>
class KCRecordPass {
public:
    using Raw = typename Codec::Raw;
    using Sums = KCRunSums<Raw>;

    struct KCPartial {
        std::size_t m_nSignal;
        std::uint64_t m_nBlock;
        Sums m_sums;
    };
    struct KCStop {
        std::uint64_t m_nRecord = ~std::uint64_t{0};
        KCFault m_fault;
    };

    // Records first ≤ r < last of the `records` read.
    KCRecordPass(const Edf::KCHeader& header, KCIndex<Codec>& index, std::uint64_t first, std::uint64_t last,
                 std::uint64_t records)
        : m_header(header), m_index(index), m_nFirst(first), m_nLast(last), m_nRecords(records),
          m_vecOpen(header.m_vecDataSignals.size())
    {
    }

    // `read(offset, buffer, count)` reads exactly or returns false; `progress(bytes)` counts what is done.
    template <typename Read, typename Progress>
    void Run(Read&& read, Progress&& progress)
    {
        const std::uint64_t recordBytes = m_header.m_nRecordBytes;
        const std::uint64_t perChunk = std::max<std::uint64_t>(1, kChunkBytes / recordBytes);
        const bool wholeRecords = recordBytes <= kChunkBytes;
        std::vector<unsigned char> buffer(
            static_cast<std::size_t>(wholeRecords ? std::min(perChunk, m_nLast - m_nFirst) * recordBytes : kChunkBytes));
        for (std::uint64_t r = m_nFirst; r < m_nLast;) {
            const std::uint64_t count = wholeRecords ? std::min(perChunk, m_nLast - r) : 1;
            const std::uint64_t at = m_header.m_nHeaderBytes + r * recordBytes;
            if (wholeRecords) {
                if (!read(at, buffer.data(), static_cast<std::size_t>(count * recordBytes)))
                    return Stop(r, KCFault{"the file shrank while it was read", KCFault::eKindShortRead});
                for (std::uint64_t i = 0; i < count; ++i)
                    if (!TakeRecord(r + i, buffer.data() + i * recordBytes))
                        return;
            } else if (!TakeLargeRecord(r, at, buffer, read)) {
                return;
            }
            r += count;
            progress(count * recordBytes);
        }
        for (std::size_t d = 0; d < m_vecOpen.size(); ++d)
            Close(d);
    }

    std::vector<KCPartial>& GetPartials() noexcept { return m_vecPartials; }
    std::vector<KCBioAnnotation>& GetAnnotations() noexcept { return m_vecAnnotations; }
    std::uint64_t GetNrOfMalformed() const noexcept { return m_nMalformed; }
    const KCStop& GetFault() const noexcept { return m_fault; }

private:
    struct KCOpenBlock {
        std::uint64_t m_nBlock = ~std::uint64_t{0};
        bool m_bFromStart = false;
        Sums m_sums;
    };

    void Stop(std::uint64_t record, KCFault fault)
    {
        m_fault.m_nRecord = record;
        m_fault.m_fault = std::move(fault);
    }

    bool TakeTimeKeeping(std::uint64_t record, const unsigned char* bytes, std::size_t size)
    {
        const std::optional<long long> onset = ParseTimeKeeping(reinterpret_cast<const char*>(bytes), size);
        if (!onset) {
            Stop(record, KCFault{"data record " + Number(record + 1) + " does not start with a time-keeping annotation",
                                 KCFault::eKindContent});
            return false;
        }
        m_index.m_vecOnsets[static_cast<std::size_t>(record)] = *onset;
        return true;
    }

    bool TakeRecord(std::uint64_t record, const unsigned char* bytes)
    {
        for (std::size_t d = 0; d < m_header.m_vecDataSignals.size(); ++d) {
            const Edf::KCSignalHeader& signal = m_header.m_vecSignals[m_header.m_vecDataSignals[d]];
            Feed(d, record * signal.m_nSamplesPerRecord, bytes + signal.m_nOffsetInRecord, signal.m_nSamplesPerRecord);
        }
        if (!m_header.m_bPlus)
            return true;
        for (std::size_t a = 0; a < m_header.m_vecAnnotationSignals.size(); ++a) {
            const Edf::KCSignalHeader& annotations = m_header.m_vecSignals[m_header.m_vecAnnotationSignals[a]];
            const auto size = static_cast<std::size_t>(annotations.m_nSamplesPerRecord * Codec::kBytes);
            if (a == 0 && !TakeTimeKeeping(record, bytes + annotations.m_nOffsetInRecord, size))
                return false;
            TakeAnnotations(bytes + annotations.m_nOffsetInRecord, size, a == 0);
        }
        return true;
    }

    void TakeAnnotations(const unsigned char* bytes, std::size_t size, bool timeKeeping)
    {
        Tal::Record parsed = Tal::Parse(reinterpret_cast<const char*>(bytes), size, timeKeeping);
        m_nMalformed += parsed.m_nMalformed;
        for (KCBioAnnotation& annotation : parsed.m_vecAnnotations)
            m_vecAnnotations.push_back(std::move(annotation));
    }

    // A record larger than the buffer: each signal's share in pieces.
    template <typename Read>
    bool TakeLargeRecord(std::uint64_t record, std::uint64_t at, std::vector<unsigned char>& buffer, Read& read)
    {
        const std::uint64_t piece = buffer.size() / Codec::kBytes * Codec::kBytes;
        for (std::size_t d = 0; d < m_header.m_vecDataSignals.size(); ++d) {
            const Edf::KCSignalHeader& signal = m_header.m_vecSignals[m_header.m_vecDataSignals[d]];
            const std::uint64_t bytes = signal.m_nSamplesPerRecord * Codec::kBytes;
            for (std::uint64_t done = 0; done < bytes; done += piece) {
                const std::uint64_t size = std::min(piece, bytes - done);
                if (!read(at + signal.m_nOffsetInRecord + done, buffer.data(), static_cast<std::size_t>(size))) {
                    Stop(record, KCFault{"the file shrank while it was read", KCFault::eKindShortRead});
                    return false;
                }
                Feed(d, record * signal.m_nSamplesPerRecord + done / Codec::kBytes, buffer.data(), size / Codec::kBytes);
            }
        }
        if (!m_header.m_bPlus)
            return true;
        for (std::size_t a = 0; a < m_header.m_vecAnnotationSignals.size(); ++a) {
            const Edf::KCSignalHeader& annotations = m_header.m_vecSignals[m_header.m_vecAnnotationSignals[a]];
            const auto size = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.size(), annotations.m_nSamplesPerRecord * Codec::kBytes));
            if (!read(at + annotations.m_nOffsetInRecord, buffer.data(), size)) {
                Stop(record, KCFault{"the file shrank while it was read", KCFault::eKindShortRead});
                return false;
            }
            if (a == 0 && !TakeTimeKeeping(record, buffer.data(), size))
                return false;
            TakeAnnotations(buffer.data(), size, a == 0);
        }
        return true;
    }

    // `count` samples of data signal `d`, the first with index `sample`.
    void Feed(std::size_t d, std::uint64_t sample, const unsigned char* bytes, std::uint64_t count)
    {
        KCOpenBlock& open = m_vecOpen[d];
        const std::uint64_t total = m_header.m_vecSignals[m_header.m_vecDataSignals[d]].m_nSamplesPerRecord * m_nRecords;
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
            const Sums run = Codec::Sum(bytes, static_cast<std::size_t>(take));
            Merge(open.m_sums, run);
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

    const Edf::KCHeader& m_header;
    KCIndex<Codec>& m_index;
    std::uint64_t m_nFirst;
    std::uint64_t m_nLast;
    std::uint64_t m_nRecords;
    std::vector<KCOpenBlock> m_vecOpen;
    std::vector<KCPartial> m_vecPartials;
    std::vector<KCBioAnnotation> m_vecAnnotations;
    std::uint64_t m_nMalformed = 0;
    KCStop m_fault;
};

template <typename Codec>
class KCFile;

// One data signal's values: the pyramid from the index, made when the signal is first asked for a
// range, and samples through the file's block cache.
template <typename Codec>
class KCIndexedValues final : public KCSampleValues {
public:
    using Raw = typename Codec::Raw;
    using Pyramid = Base::KCBaseMinMaxPyramid<Raw>;

    // `blocks`: level 0 when the file was just indexed; without it the file reads them when needed.
    KCIndexedValues(const KCFile<Codec>& file, std::size_t signal, std::uint64_t samples,
                    Base::KCMinMax<Raw> total, std::optional<SignalIndex::KCBlocks<Raw>> blocks, double gain,
                    double offset)
        : m_file(file), m_nSignal(signal), m_nSamples(samples), m_total(total), m_optBlocks(std::move(blocks)),
          m_dGain(gain), m_dOffset(offset)
    {
    }

    std::uint64_t GetNrOfSamples() const noexcept override { return m_nSamples; }

    double GetValue(std::uint64_t index) const noexcept override
    {
        Raw value{};
        if (!m_file.VisitBlock(m_nSignal, index >> kBlockShift, [&](const KCSampleBlock<Raw>& samples) {
                value = samples.GetSamples()[index & (kBlockSize - 1)];
            }))
            return std::numeric_limits<double>::quiet_NaN();
        return m_dGain * static_cast<double>(value) + m_dOffset;
    }

    Base::KCMinMax<double> GetRange(std::uint64_t first, std::uint64_t last) const noexcept override
    {
        if (first == 0 && last >= m_nSamples)  // what every open asks: kept with the index's head
            return ToPhysical(m_total, m_dGain, m_dOffset);
        const Pyramid* pyramid = GetPyramid();
        if (pyramid == nullptr)
            return Base::KCMinMax<double>::Empty();
        const Base::KCMinMax<Raw> raw = pyramid->GetRange(first, last, [this](std::uint64_t from, std::uint64_t to) {
            Base::KCMinMax<Raw> extremes = Base::KCMinMax<Raw>::Empty();
            m_file.VisitBlock(m_nSignal, from >> kBlockShift, [&](const KCSampleBlock<Raw>& samples) {
                const auto at = static_cast<std::size_t>(from & (kBlockSize - 1));
                extremes = samples.GetExtremes(at, at + static_cast<std::size_t>(to - from));
            });
            return extremes;
        });
        return ToPhysical(raw, m_dGain, m_dOffset);
    }

    KCBaseRangeMoments GetMoments(std::uint64_t first, std::uint64_t last) const noexcept override
    {
        const Pyramid* pyramid = GetPyramid();
        if (pyramid == nullptr)
            return KCBaseRangeMoments();
        const Base::KCMoments<Raw> raw = pyramid->GetMoments(first, last, [this](std::uint64_t from, std::uint64_t to) {
            Base::KCMoments<Raw> moments;
            m_file.VisitBlock(m_nSignal, from >> kBlockShift, [&](const KCSampleBlock<Raw>& samples) {
                moments = Base::ScanMoments(samples.GetSamples() + (from & (kBlockSize - 1)),
                                            static_cast<std::size_t>(to - from));
            });
            return moments;
        });
        return ToPhysical(raw, m_dGain, m_dOffset);
    }

private:
    // nullptr when the blocks can be had neither from the index nor from the file as it was indexed.
    const Pyramid* GetPyramid() const noexcept
    {
        try {
            std::call_once(m_onceMade, [this]() {
                m_optPyramid = m_file.MakePyramid(m_nSignal, m_nSamples, m_total, std::move(m_optBlocks));
            });
        } catch (...) {
            // MakePyramid reports every failure as no pyramid; call_once itself cannot fail here
        }
        return m_optPyramid ? &*m_optPyramid : nullptr;
    }

    const KCFile<Codec>& m_file;
    std::size_t m_nSignal;
    std::uint64_t m_nSamples;
    Base::KCMinMax<Raw> m_total;
    mutable std::once_flag m_onceMade;
    // Written once under m_onceMade.
    mutable std::optional<SignalIndex::KCBlocks<Raw>> m_optBlocks;
    mutable std::optional<Pyramid> m_optPyramid;
    double m_dGain;
    double m_dOffset;
};

template <typename Codec>
class KCFile final : public KCSignalFile {
public:
    using Raw = typename Codec::Raw;

    KCFile(std::shared_ptr<const Base::KCBaseByteSource> source, const std::filesystem::path& fileName,
           Edf::KCHeader header, std::vector<std::string> labels)
        : KCSignalFile(std::move(source), fileName, std::move(labels)), m_header(std::move(header)),
          m_blocks(SignalFile::GetBlockCacheBytes(), m_header.m_vecDataSignals.size())
    {
    }

    KCSignalContent GetSignal(std::size_t index) const override
    {
        EnsureIndexed();
        if (!m_plan.m_strFaultBeforeDuration.empty())
            Fail(m_plan.m_strFaultBeforeDuration);
        const Edf::KCSignalHeader& signal = m_header.m_vecSignals[m_header.m_vecDataSignals[index]];
        if (signal.m_nSamplesPerRecord > 0 && m_plan.m_dRecordMicroseconds < 1.0)
            Fail("duration of a data record " + Text::Quote(m_plan.m_strDurationField) + " is below a microsecond");
        if (!m_strFault.empty())
            Fail(m_strFault);
        if (!m_vecSignalFaults[index].empty())
            Fail(m_vecSignalFaults[index]);
        if (!m_strOnsetFault.empty())
            Fail(m_strOnsetFault);
        return m_vecContents[index];
    }

    const std::string& GetWarningText() const noexcept override
    {
        EnsureIndexed();
        return m_strWarning;
    }

    const std::vector<KCBioAnnotation>& GetAnnotations() const noexcept override
    {
        EnsureIndexed();
        return m_vecAnnotations;
    }

    const std::string& GetFileFault() const noexcept override
    {
        EnsureIndexed();
        return !m_plan.m_strFaultBeforeDuration.empty() ? m_plan.m_strFaultBeforeDuration
               : !m_strFault.empty()                    ? m_strFault
                                                        : m_strOnsetFault;
    }

    KCBaseTime GetStartDateTime() const noexcept override
    {
        EnsureIndexed();
        return m_plan.m_tStart;
    }

    // The pyramid of data signal `signal`: from `blocks` when given, else from its section of the
    // index file, else (a section that does not verify) from the records read again, which serves
    // every signal; nothing when the file is no longer as it was indexed.
    std::optional<Base::KCBaseMinMaxPyramid<Raw>> MakePyramid(
        std::size_t signal, std::uint64_t samples, const Base::KCMinMax<Raw>& total,
        std::optional<SignalIndex::KCBlocks<Raw>> blocks) const noexcept
    {
        try {
            if (!blocks && m_optStored)
                blocks = SignalIndex::ReadBlocks<Raw>(*m_optStored, signal, samples, kBlockSize, total);
            if (!blocks)
                blocks = RebuiltBlocks(signal);
            if (!blocks)
                return std::nullopt;
            return Base::KCBaseMinMaxPyramid<Raw>::FromBlocks(kBlockSize, samples, std::move(*blocks));
        } catch (...) {
            return std::nullopt;  // no memory for it: the signal answers no ranges
        }
    }

    // Calls visit(samples) with block `block` of data signal `signal`; false when the file
    // changed since it was indexed and the block was not read before.
    template <typename Visit>
    bool VisitBlock(std::size_t signal, std::uint64_t block, Visit&& visit) const noexcept
    {
        return m_blocks.VisitBlock(
            signal, block,
            [this](std::uint64_t at, void* buffer, std::size_t count) { return ReadCurrent(at, buffer, count); },
            visit);
    }

private:
    void EnsureIndexed() const noexcept
    {
        try {
            std::call_once(m_onceIndexed, [this]() { Index(); });
        } catch (...) {
            // Index() reports every failure in m_strFault; call_once itself cannot fail here
        }
    }

    void Index() const
    {
        m_plan = PlanRecords(m_header, GetSource().GetSize());
        if (!m_plan.m_strFaultBeforeDuration.empty())
            return;
        m_strFault = m_plan.m_strFault;
        if (!m_strFault.empty())
            return;
        KCRecordLayout layout;
        layout.m_nDataOffset = m_header.m_nHeaderBytes;
        layout.m_nRecordBytes = m_header.m_nRecordBytes;
        layout.m_nRecords = m_plan.m_nRecords;
        for (const std::size_t i : m_header.m_vecDataSignals) {
            layout.m_vecSamplesPerRecord.push_back(m_header.m_vecSignals[i].m_nSamplesPerRecord);
            layout.m_vecOffsetInRecord.push_back(m_header.m_vecSignals[i].m_nOffsetInRecord);
        }
        m_blocks.SetLayout(std::move(layout));
        try {
            KCIndex<Codec> index = LoadOrBuildIndex();
            m_strWarning = m_plan.m_strWarning;
            if (index.m_nMalformed > 0)
                m_strWarning += (m_strWarning.empty() ? "" : "; ") + Number(index.m_nMalformed) +
                                " malformed annotation" + (index.m_nMalformed == 1 ? "" : "s") + " skipped";
            std::stable_sort(index.m_vecAnnotations.begin(), index.m_vecAnnotations.end(),
                             [](const KCBioAnnotation& a, const KCBioAnnotation& b) { return a.m_tdOnset < b.m_tdOnset; });
            m_vecAnnotations = std::move(index.m_vecAnnotations);
            MakeContents(std::move(index));
        } catch (const KCFault& fault) {
            m_strFault = fault.m_strText;
        } catch (const std::bad_alloc&) {
            m_strFault = "not enough memory to hold the signal";
        } catch (const std::exception& error) {
            m_strFault = std::string("the file could not be indexed: ") + error.what();
        }
    }

    // The index from its cache file when one verifies for this file as it is, else from one pass over
    // the records, then saved for the next process; kept in memory alone when it cannot be saved.
    KCIndex<Codec> LoadOrBuildIndex() const
    {
        if (GetAbsolutePath().empty())
            return BuildIndex(false);
        const std::filesystem::path folder = Base::CacheFile::GetFolder();
        if (folder.empty())
            return BuildIndex(false);
        m_pathIndex = Base::CacheFile::GetPath(folder, GetAbsolutePath(), kIndexExtension);
        m_identity = Base::CacheFile::IdentityOf(GetSource(), GetAbsolutePath());
        SignalIndex::KCShape shape;
        shape.m_nRecords = m_plan.m_nRecords;
        shape.m_nBlockSize = kBlockSize;
        shape.m_bOnsets = m_header.m_bPlus;
        for (const std::size_t i : m_header.m_vecDataSignals)
            shape.m_vecSamples.push_back(m_header.m_vecSignals[i].m_nSamplesPerRecord * m_plan.m_nRecords);
        if (auto stored = Base::CacheFile::KCSectionedFile::Open(m_pathIndex, kIndexMagic, kIndexVersion);
            stored && stored->GetIdentity() == m_identity && stored->GetNrOfSections() == shape.m_vecSamples.size())
            if (auto index = SignalIndex::DecodeHead<Raw>(stored->GetHead(), shape)) {
                m_optStored = std::move(stored);
                return std::move(*index);
            }
        KCIndex<Codec> index = BuildIndex(false);
        SaveIndex(index);
        return index;
    }

    void SaveIndex(const KCIndex<Codec>& index) const
    {
        std::vector<std::vector<std::uint8_t>> sections;
        for (const KCLevel<Codec>& blocks : index.m_vecBlocks)
            sections.push_back(SignalIndex::EncodeBlocks<Raw>(blocks));
        Base::CacheFile::Save(m_pathIndex, Base::CacheFile::WrapSections(kIndexMagic, kIndexVersion, m_identity,
                                                                          SignalIndex::EncodeHead(index), sections));
    }

    // The blocks of data signal `signal` from the records read again, once for every signal, when its
    // section of the index does not verify; nothing when the records are not those indexed. The
    // index is then saved anew.
    std::optional<KCLevel<Codec>> RebuiltBlocks(std::size_t signal) const
    {
        std::call_once(m_onceRebuilt, [this]() {
            try {
                KCIndex<Codec> index = BuildIndex(true);
                if (index.m_vecTotals.size() != m_vecTotals.size() ||
                    !std::equal(index.m_vecTotals.begin(), index.m_vecTotals.end(), m_vecTotals.begin(),
                                [](const auto& a, const auto& b) { return a.m_min == b.m_min && a.m_max == b.m_max; }))
                    return;  // not the records the head describes
                if (!m_pathIndex.empty())
                    SaveIndex(index);
                m_vecRebuilt = std::move(index.m_vecBlocks);
            } catch (...) {
                m_vecRebuilt.clear();  // the file changed or memory ran out: no blocks
            }
        });
        if (signal >= m_vecRebuilt.size())
            return std::nullopt;
        return std::move(m_vecRebuilt[signal]);  // each signal asks once
    }

    // One pass over the records; `current`: every read checks first that the file is as it was opened.
    KCIndex<Codec> BuildIndex(bool current) const
    {
        const std::uint64_t records = m_plan.m_nRecords;
        KCIndex<Codec> index;
        index.m_vecBlocks.resize(m_header.m_vecDataSignals.size());
        for (std::size_t d = 0; d < index.m_vecBlocks.size(); ++d) {
            const std::uint64_t n = m_header.m_vecSignals[m_header.m_vecDataSignals[d]].m_nSamplesPerRecord * records;
            const auto blocks = static_cast<std::size_t>((n + kBlockSize - 1) / kBlockSize);
            KCLevel<Codec>& level = index.m_vecBlocks[d];
            level.m_vecMin.assign(blocks, std::numeric_limits<Raw>::max());
            level.m_vecMax.assign(blocks, std::numeric_limits<Raw>::lowest());
            level.m_vecSum.assign(blocks, 0);
            level.m_vecSumSquares.assign(blocks, 0);
        }
        if (m_header.m_bPlus)
            index.m_vecOnsets.resize(static_cast<std::size_t>(records));

        const std::uint64_t dataBytes = records * m_header.m_nRecordBytes;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const auto threads = static_cast<unsigned>(std::clamp<std::uint64_t>(
            dataBytes / kBytesPerThread, 1, std::min<std::uint64_t>({kMostThreads, cores, std::max<std::uint64_t>(records, 1)})));
        std::vector<KCRecordPass<Codec>> passes;
        passes.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) {
            passes.emplace_back(m_header, index, records * t / threads, records * (t + 1) / threads, records);
        }
        std::atomic<std::uint64_t> done{0};
        const auto read = [this, current](std::uint64_t at, void* buffer, std::size_t count) {
            return current ? ReadCurrent(at, buffer, count) : ReadExact(at, buffer, count);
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
            for (const auto& partial : pass.GetPartials()) {
                KCLevel<Codec>& level = index.m_vecBlocks[partial.m_nSignal];
                const auto b = static_cast<std::size_t>(partial.m_nBlock);
                KCRunSums<Raw> sums;
                sums.m_min = level.m_vecMin[b];
                sums.m_max = level.m_vecMax[b];
                sums.m_sum = static_cast<std::int64_t>(level.m_vecSum[b]);
                sums.m_sumSquares = static_cast<std::int64_t>(level.m_vecSumSquares[b]);
                Merge(sums, partial.m_sums);
                Store(level, partial.m_nBlock, sums);
            }
        for (KCRecordPass<Codec>& pass : passes) {
            index.m_nMalformed += pass.GetNrOfMalformed();
            std::move(pass.GetAnnotations().begin(), pass.GetAnnotations().end(),
                      std::back_inserter(index.m_vecAnnotations));
        }
        index.m_vecEven = EvenGrids(index.m_vecOnsets);
        for (const KCLevel<Codec>& level : index.m_vecBlocks)
            index.m_vecTotals.push_back(SignalIndex::TotalOf<Raw>(level));
        return index;
    }

    // Per data signal whether its records' onsets lie on its even grid; signals of one rate agree.
    std::vector<std::uint8_t> EvenGrids(const std::vector<long long>& onsets) const
    {
        const long long first = onsets.empty() ? 0 : onsets.front();
        std::vector<long long> relative = onsets;
        for (long long& onset : relative)
            onset -= first;
        std::map<std::pair<std::uint64_t, double>, bool> bySamplesAndRate;
        std::vector<std::uint8_t> even;
        for (const std::size_t i : m_header.m_vecDataSignals) {
            const std::uint64_t spr = m_header.m_vecSignals[i].m_nSamplesPerRecord;
            const double rate = spr > 0 ? static_cast<double>(spr) / m_plan.m_dDuration : 0.0;
            const auto [known, added] = bySamplesAndRate.emplace(std::make_pair(spr, rate), false);
            if (added)
                known->second = !m_header.m_bDiscontinuous && LiesOnEvenGrid(relative, spr, rate, 1);
            even.push_back(known->second ? 1 : 0);
        }
        return even;
    }

    // Per data signal its timeline and values, or the fault that refuses it.
    void MakeContents(KCIndex<Codec> index) const
    {
        const std::size_t nrOfSignals = m_header.m_vecDataSignals.size();
        const double recordMicroseconds = m_plan.m_dRecordMicroseconds;
        std::vector<long long>& onsets = index.m_vecOnsets;
        if (index.m_vecEven.size() != nrOfSignals || index.m_vecTotals.size() != nrOfSignals)
            Fail("the index does not fit the file");
        m_vecTotals = index.m_vecTotals;
        const long long firstOnset = onsets.empty() ? 0 : onsets.front();
        m_vecSignalFaults.resize(nrOfSignals);
        // The smallest step from one record's onset to the next: only a signal whose records last at
        // least that long needs the walk that finds the first record starting too early.
        long long smallestStep = std::numeric_limits<long long>::max();
        for (std::size_t r = 1; r < onsets.size(); ++r)
            smallestStep = std::min(smallestStep, onsets[r] - onsets[r - 1]);
        for (std::size_t d = 0; d < nrOfSignals; ++d) {
            const std::uint64_t spr = m_header.m_vecSignals[m_header.m_vecDataSignals[d]].m_nSamplesPerRecord;
            // The last sample of a record, computed as KCRecordTimeline does; the next record must start after it.
            const long long lastInRecord =
                spr > 0 ? KCBaseMathUtils::RoundSaturated(static_cast<double>(spr - 1) *
                                                          (recordMicroseconds / static_cast<double>(spr)))
                        : 0;
            if (smallestStep > lastInRecord)
                continue;
            for (std::size_t r = 1; r < onsets.size() && m_vecSignalFaults[d].empty(); ++r)
                if (onsets[r] <= onsets[r - 1] + lastInRecord)
                    m_vecSignalFaults[d] = "onsets go backwards: data record " + Number(r + 1) + " starts at " +
                                           Text::FormatSeconds(onsets[r]) + " s, before data record " + Number(r) +
                                           (onsets[r] < onsets[r - 1]
                                                ? " at " + Text::FormatSeconds(onsets[r - 1]) + " s"
                                                : " ends");
        }
        for (long long& onset : onsets)
            onset -= firstOnset;
        if (!onsets.empty() &&
            onsets.back() + KCBaseMathUtils::RoundSaturated(recordMicroseconds) >= Text::kMaxMicroseconds)
            m_strOnsetFault = "data record onsets exceed the time range";
        const auto shared = std::make_shared<const std::vector<long long>>(std::move(onsets));

        const std::wstring patient = Text::Widen(m_header.m_strPatient);
        const std::wstring recording = Text::Widen(Text::Trim(m_header.m_strRecording));
        const std::wstring format = Text::Widen(m_header.m_strFormat);
        m_vecContents.resize(nrOfSignals);
        for (std::size_t d = 0; d < nrOfSignals; ++d) {
            const Edf::KCSignalHeader& signal = m_header.m_vecSignals[m_header.m_vecDataSignals[d]];
            const std::uint64_t spr = signal.m_nSamplesPerRecord;
            KCSignalContent& content = m_vecContents[d];
            content.m_arrFields[KCBioBiofile::ePredefinedFieldLabel] = Text::Widen(signal.m_strLabel);
            content.m_arrFields[KCBioBiofile::ePredefinedFieldUnit] = Text::Widen(signal.m_strUnit);
            content.m_arrFields[KCBioBiofile::ePredefinedFieldTransducer] = Text::Widen(signal.m_strTransducer);
            content.m_arrFields[KCBioBiofile::ePredefinedFieldPrefiltering] = Text::Widen(signal.m_strPrefilter);
            content.m_arrFields[KCBioBiofile::ePredefinedFieldPatient] = patient;
            content.m_arrFields[KCBioBiofile::ePredefinedFieldRecording] = recording;
            content.m_arrFields[KCBioBiofile::ePredefinedFieldFormat] = format;
            content.m_tStart = m_plan.m_tStart;
            content.m_tdOffset = KCBaseTimeDiff(firstOnset);
            content.m_dSampleRate = spr > 0 ? static_cast<double>(spr) / m_plan.m_dDuration : 0.0;
            const std::uint64_t n = spr * m_plan.m_nRecords;
            if (index.m_vecEven[d] != 0 || spr == 0)
                content.m_spTimeline = std::make_shared<KCEvenTimeline>(n, content.m_dSampleRate);
            else
                content.m_spTimeline = std::make_shared<KCRecordTimeline>(shared, spr, recordMicroseconds);
            std::optional<KCLevel<Codec>> blocks;
            if (d < index.m_vecBlocks.size())
                blocks = std::move(index.m_vecBlocks[d]);
            content.m_spValues = std::make_shared<KCIndexedValues<Codec>>(
                *this, d, n, index.m_vecTotals[d], std::move(blocks), signal.m_dGain, signal.m_dOffset);
        }
    }

    Edf::KCHeader m_header;
    mutable KCBlockReader<Codec> m_blocks;  // its layout set under m_onceIndexed
    mutable std::once_flag m_onceIndexed;
    // Written once under m_onceIndexed, then only read.
    mutable KCRecordPlan m_plan;
    mutable std::string m_strFault;
    mutable std::vector<std::string> m_vecSignalFaults;
    mutable std::string m_strOnsetFault;
    mutable std::vector<KCSignalContent> m_vecContents;
    mutable std::string m_strWarning;
    mutable std::vector<KCBioAnnotation> m_vecAnnotations;  // onset order, ties in file order
    mutable std::filesystem::path m_pathIndex;              // empty when the index is kept in memory only
    mutable Base::KCBaseFileIdentity m_identity;
    mutable std::optional<Base::CacheFile::KCSectionedFile> m_optStored;  // the index file the blocks come from
    mutable std::vector<Base::KCMinMax<Raw>> m_vecTotals;
    mutable std::once_flag m_onceRebuilt;
    mutable std::vector<KCLevel<Codec>> m_vecRebuilt;  // written under m_onceRebuilt, each signal's taken once
};

}  // namespace

std::shared_ptr<KCSignalFile> Read(std::shared_ptr<const Base::KCBaseByteSource> source,
                                   const std::filesystem::path& fileName)
{
    Edf::KCHeader header = Edf::ReadHeader(*source);
    std::vector<std::string> labels;
    for (const std::size_t i : header.m_vecDataSignals)
        labels.push_back(header.m_vecSignals[i].m_strLabel);
    if (header.m_bBdf)
        return std::make_shared<KCFile<KCInt24Codec>>(std::move(source), fileName, std::move(header),
                                                      std::move(labels));
    return std::make_shared<KCFile<KCInt16Codec>>(std::move(source), fileName, std::move(header),
                                                  std::move(labels));
}

}  // namespace Bio::EdfFile
