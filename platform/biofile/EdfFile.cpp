/*
 * Presents an EDF or BDF file as signals on top of a record index. Read() parses the header at
 * once and picks the codec; the work on the data records waits for the first getter that needs it,
 * which runs IndexRecords() once under m_onceIndexed. That plans the records, describes their
 * layout, opens the index and makes a timeline and values for each data signal. The index gets the
 * file object itself as its decoder and its source, and reaches the layout, the bytes and the
 * annotation parsing through the private overrides. Failures are kept as text, which GetSignal()
 * throws.
 */
#include "platform/biofile/EdfFile.h"

#include "platform/base/Fault.h"
#include "platform/biofile/EdfHeader.h"
#include "platform/biofile/SampleCodec.h"
#include "platform/biofile/Tal.h"
#include "platform/biofile/Text.h"
#include "platform/index/RecordIndex.h"

#include <strm/base/KCBaseMathUtils.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>

namespace Bio::EdfFile {
namespace {

std::string Number(std::uint64_t value) { return std::to_string(value); }

// The onset of the time-keeping annotation that starts a record's annotation bytes.
std::optional<long long> ParseTimeKeeping(const char* bytes, std::size_t size)
{
    const char* end = std::find_if(bytes, bytes + size, [](char c) { return c == 0x14 || c == 0x15 || c == 0; });
    // The onset must have a sign, at least one byte before its end mark, and an end mark other
    // than NUL. From "+12.5" followed by 0x14, the text "+12.5" goes to ParseSeconds().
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

// Returns its faults in the plan instead of throwing them. An unusable count or duration ends the
// work at once; what fails after that lands in m_strFault with the duration already set. The file
// must be at least as long as its header, because the size of the data is an unsigned difference.
KCRecordPlan PlanRecords(const Edf::KCHeader& header, std::uint64_t fileBytes)
{
    KCRecordPlan plan;
    plan.m_strDurationField = header.m_strDuration;
    const auto nrOfRecords = Text::ParseInteger(header.m_strRecords);
    // −1 passes: EDF uses it for a count that is not known yet, and the file's size then gives the
    // count.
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
            Base::Fail("data records hold no samples");
        const std::uint64_t dataBytes = fileBytes - header.m_nHeaderBytes;
        // With 1000 bytes of data and records of 300 bytes, 3 are available and 100 bytes are left
        // over. A declared count of 5 gives 3 records and a warning, 2 gives 2, and −1 gives 3
        // with the warning about the partial record.
        const std::uint64_t available = dataBytes / header.m_nRecordBytes;
        const std::uint64_t partial = dataBytes % header.m_nRecordBytes;
        // The sign is tested before the cast, which would turn −1 into a huge count.
        if (*nrOfRecords >= 0 && static_cast<std::uint64_t>(*nrOfRecords) > available) {
            if (available == 0)
                Base::Fail("header says " + std::to_string(*nrOfRecords) + " data records of " +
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
        // The total length is compared in floating point, where a large count times a long
        // duration cannot wrap around.
        if (static_cast<double>(plan.m_nRecords) * plan.m_dRecordMicroseconds >=
            static_cast<double>(Text::kMaxMicroseconds))
            Base::Fail(Number(plan.m_nRecords) + " data records of " + Text::Quote(header.m_strDuration) +
                       " s exceed the time range");
        if (header.m_bPlus && header.m_vecAnnotationSignals.empty())
            Base::Fail(header.m_strFormat + " file without its time-keeping signal '" +
                       (header.m_bBdf ? "BDF" : "EDF") + " Annotations'");
        // Parsed last, so an earlier fault leaves the start as constructed by default.
        plan.m_tStart = Edf::ParseStart(header);
    } catch (const Base::KCFault& fault) {
        plan.m_strFault = fault.m_strText;
    }
    return plan;
}

using Index::kBlockSize;

// An EDF or BDF file: its header read, its records described to the index engine, which reads
// them; the annotation signals' TALs give the records' onsets and the annotations.
template <typename Codec>
class KCFile final : public KCSignalFile, private Index::KCRecordDecoder, private Index::KCRecordSource {
public:
    using Raw = typename Codec::Raw;
    using Head = typename Index::KCRecordIndex<Codec>::Head;

    KCFile(std::shared_ptr<const Base::KCBaseByteSource> source, const std::filesystem::path& fileName,
           Edf::KCHeader header, std::vector<std::string> labels)
        : KCSignalFile(std::move(source), fileName, std::move(labels)), m_header(std::move(header)),
          m_index(*this, *this, SignalFile::GetBlockCacheBytes(), m_header.m_vecDataSignals.size())
    {
    }

    KCSignalContent GetSignal(std::size_t index) const override
    {
        EnsureIndexed();
        if (!m_plan.m_strFaultBeforeDuration.empty())
            Base::Fail(m_plan.m_strFaultBeforeDuration);
        const Edf::KCSignalHeader& signal = m_header.m_vecSignals[m_header.m_vecDataSignals[index]];
        // PlanRecords() lets a duration of 0 pass. It is refused here, for signals that have
        // samples, so it does not by itself stop the records from being indexed for their
        // annotations.
        if (signal.m_nSamplesPerRecord > 0 && m_plan.m_dRecordMicroseconds < 1.0)
            Base::Fail("duration of a data record " + Text::Quote(m_plan.m_strDurationField) +
                       " is below a microsecond");
        // This must be tested before the signal's own fault: when the file as a whole was refused,
        // m_vecSignalFaults may still be empty and must not be indexed.
        if (!m_strFault.empty())
            Base::Fail(m_strFault);
        if (!m_vecSignalFaults[index].empty())
            Base::Fail(m_vecSignalFaults[index]);
        if (!m_strOnsetFault.empty())
            Base::Fail(m_strOnsetFault);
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

    // Uses the same precedence as GetSignal() but leaves out what refuses single signals: the
    // entries of m_vecSignalFaults and a record duration below a microsecond.
    const std::string& GetFileFault() const noexcept override
    {
        EnsureIndexed();
        return !m_plan.m_strFaultBeforeDuration.empty() ? m_plan.m_strFaultBeforeDuration
               : !m_strFault.empty()                    ? m_strFault
                                                        : m_strOnsetFault;
    }

    // The start is parsed as part of the plan, so asking for it first runs the whole indexing. It
    // stays as constructed by default when the plan fails before reaching it.
    KCBaseTime GetStartDateTime() const noexcept override
    {
        EnsureIndexed();
        return m_plan.m_tStart;
    }

private:
    const Index::KCRecordLayout& GetLayout() const noexcept override { return m_layout; }
    const std::vector<Index::KCRegion>& GetRegions() const noexcept override { return m_vecRegions; }
    bool HasOnsets() const noexcept override { return m_header.m_bPlus; }

    // The first annotation signal starts each record with its time-keeping annotation.
    void TakeRegion(std::uint64_t record, std::size_t region, const unsigned char* bytes, std::size_t size,
                    Index::KCRecordNotes& notes) const override
    {
        // Region 0 is the first annotation signal because IndexRecords() adds the regions in the
        // order of m_vecAnnotationSignals.
        const bool timeKeeping = region == 0;
        if (timeKeeping) {
            notes.m_oOnset = ParseTimeKeeping(reinterpret_cast<const char*>(bytes), size);
            // Records are numbered from 0 in the code and from 1 in messages.
            if (!notes.m_oOnset)
                Base::Fail("data record " + Number(record + 1) + " does not start with a time-keeping annotation");
        }
        Tal::Record parsed = Tal::Parse(reinterpret_cast<const char*>(bytes), size, timeKeeping);
        // Counts and annotations are added to what the notes already hold, so several annotation
        // signals of a record can share one notes object.
        notes.m_nMalformed += parsed.m_nMalformed;
        for (KCBioAnnotation& annotation : parsed.m_vecAnnotations)
            notes.m_vecAnnotations.push_back(std::move(annotation));
    }

    bool ReadRecords(std::uint64_t offset, void* buffer, std::size_t count, bool current) const override
    {
        return current ? ReadCurrent(offset, buffer, count) : ReadExact(offset, buffer, count);
    }
    const Base::KCBaseByteSource& GetBytes() const noexcept override { return GetSource(); }
    const std::string& GetCacheName() const noexcept override { return GetAbsolutePath(); }

    void EnsureIndexed() const noexcept
    {
        // Threads that arrive during the indexing wait in call_once(); after it the members are
        // read without a lock.
        try {
            std::call_once(m_onceIndexed, [this]() { IndexRecords(); });
        } catch (...) {
            // IndexRecords() reports every failure in m_strFault; call_once itself cannot fail here
        }
    }

    void IndexRecords() const
    {
        m_plan = PlanRecords(m_header, GetSource().GetSize());
        // Either early return leaves the contents empty, and GetSignal() throws the matching fault
        // before it touches them.
        if (!m_plan.m_strFaultBeforeDuration.empty())
            return;
        m_strFault = m_plan.m_strFault;
        if (!m_strFault.empty())
            return;
        // The layout and the regions must be complete before the index is opened, since Open() is
        // passed nothing and has them only through GetLayout() and GetRegions().
        m_layout.m_nDataOffset = m_header.m_nHeaderBytes;
        m_layout.m_nRecordBytes = m_header.m_nRecordBytes;
        m_layout.m_nRecords = m_plan.m_nRecords;
        // These lists are numbered by data signal, not by position in the header. The same number
        // selects the entry in m_vecContents, in m_vecSignalFaults and in the index's own lists.
        for (const std::size_t i : m_header.m_vecDataSignals) {
            m_layout.m_vecSamplesPerRecord.push_back(m_header.m_vecSignals[i].m_nSamplesPerRecord);
            m_layout.m_vecOffsetInRecord.push_back(m_header.m_vecSignals[i].m_nOffsetInRecord);
        }
        // Annotation signals keep text in the bytes of their samples, so the region's size is the
        // sample count times the codec's sample width: 60 samples of two bytes make 120 bytes.
        if (m_header.m_bPlus)
            for (const std::size_t i : m_header.m_vecAnnotationSignals)
                m_vecRegions.push_back({m_header.m_vecSignals[i].m_nOffsetInRecord,
                                        m_header.m_vecSignals[i].m_nSamplesPerRecord * Codec::kBytes});
        // When a failure interrupts this block, the contents may be partly filled; GetSignal()
        // does not reach them because it tests m_strFault first.
        try {
            Head index = m_index.Open();
            m_strWarning = m_plan.m_strWarning;
            if (index.m_nMalformed > 0)
                m_strWarning += (m_strWarning.empty() ? "" : "; ") + Number(index.m_nMalformed) +
                                " malformed annotation" + (index.m_nMalformed == 1 ? "" : "s") + " skipped";
            std::stable_sort(
                index.m_vecAnnotations.begin(), index.m_vecAnnotations.end(),
                [](const KCBioAnnotation& a, const KCBioAnnotation& b) { return a.m_tdOnset < b.m_tdOnset; });
            // Taken out before the index is handed on, as MakeContents() consumes it.
            m_vecAnnotations = std::move(index.m_vecAnnotations);
            MakeContents(std::move(index));
        } catch (const Base::KCFault& fault) {
            m_strFault = fault.m_strText;
        } catch (const std::bad_alloc&) {
            m_strFault = kOutOfMemoryText;
        } catch (const std::exception& error) {
            m_strFault = std::string("the file could not be indexed: ") + error.what();
        }
    }

    // Per data signal whether its records' onsets lie on its even grid; signals of one rate agree.
    std::vector<std::uint8_t> EvenGrids(const std::vector<long long>& onsets) const override
    {
        // Onsets are compared relative to the first record, as the timelines count from there; the
        // first onset itself becomes the content's offset.
        const long long first = onsets.empty() ? 0 : onsets.front();
        std::vector<long long> relative = onsets;
        for (long long& onset : relative)
            onset = SaturatedDifference(onset, first);
        std::map<std::pair<std::uint64_t, double>, bool> bySamplesAndRate;
        std::vector<std::uint8_t> even;
        for (const std::size_t i : m_header.m_vecDataSignals) {
            const std::uint64_t spr = m_header.m_vecSignals[i].m_nSamplesPerRecord;
            const double rate = spr > 0 ? static_cast<double>(spr) / m_plan.m_dDuration : 0.0;
            // emplace() adds nothing when the pair is already there and gives the earlier entry
            // instead. Thirty signals of 256 samples per record therefore cost one walk over the
            // onsets, not thirty.
            const auto [known, added] = bySamplesAndRate.emplace(std::make_pair(spr, rate), false);
            // A file marked as discontinuous gets no even grid, whatever its onsets are.
            if (added)
                known->second = !m_header.m_bDiscontinuous && LiesOnEvenGrid(relative, spr, rate, 1);
            even.push_back(known->second ? 1 : 0);
        }
        return even;
    }

    // Per data signal its timeline and values, or the fault that refuses it.
    void MakeContents(Head index) const
    {
        const std::size_t nrOfSignals = m_header.m_vecDataSignals.size();
        const double recordMicroseconds = m_plan.m_dRecordMicroseconds;
        // A reference into the index: the onsets are made relative in place and then moved out
        // below.
        std::vector<long long>& onsets = index.m_vecOnsets;
        // The loops below use the signal's number in these lists, so an index of another size is
        // refused first.
        if (index.m_vecEven.size() != nrOfSignals || index.m_vecTotals.size() != nrOfSignals)
            Base::Fail("the index does not fit the file");
        // Kept before the onsets become relative. A first record at +0.25 gives 250000 here, which
        // goes into m_tdOffset, while the first relative onset is 0.
        const long long firstOnset = onsets.empty() ? 0 : onsets.front();
        m_vecSignalFaults.resize(nrOfSignals);
        // The smallest step from one record's onset to the next: only a signal whose records last at
        // least that long needs the walk that finds the first record starting too early.
        long long smallestStep = std::numeric_limits<long long>::max();
        // With fewer than two records the loop does not run and the step stays at the maximum, so
        // no signal is refused.
        for (std::size_t r = 1; r < onsets.size(); ++r)
            smallestStep = std::min(smallestStep, SaturatedDifference(onsets[r], onsets[r - 1]));
        for (std::size_t d = 0; d < nrOfSignals; ++d) {
            const std::uint64_t spr = m_header.m_vecSignals[m_header.m_vecDataSignals[d]].m_nSamplesPerRecord;
            // The last sample of a record, computed as KCRecordTimeline does; the next record must start after it.
            const long long lastInRecord =
                spr > 0 ? KCBaseMathUtils::RoundSaturated(static_cast<double>(spr - 1) *
                                                          (recordMicroseconds / static_cast<double>(spr)))
                        : 0;
            // With 4 samples in a record of one second, the last sample lies at 3 × 250000 =
            // 750000 µs. A next record 750000 µs later is refused, one 750001 µs later passes.
            // With one sample or none the limit is 0, so only equal or backward onsets are
            // refused.
            if (smallestStep > lastInRecord)
                continue;
            // The walk stops at the first record that starts too early, as the fault text is then
            // no longer empty. The limit depends on the signal's sample count, so one signal may
            // be refused while another of the same file is not.
            for (std::size_t r = 1; r < onsets.size() && m_vecSignalFaults[d].empty(); ++r)
                if (SaturatedDifference(onsets[r], onsets[r - 1]) <= lastInRecord)
                    m_vecSignalFaults[d] =
                        "onsets go backwards: data record " + Number(r + 1) + " starts at " +
                        Text::FormatSeconds(onsets[r]) + " s, before data record " + Number(r) +
                        (onsets[r] < onsets[r - 1] ? " at " + Text::FormatSeconds(onsets[r - 1]) + " s" : " ends");
        }
        // Done only after the fault texts are made, since they quote the onsets as the file gives
        // them.
        for (long long& onset : onsets)
            onset = SaturatedDifference(onset, firstOnset);
        // The last record must also end within the range. Its length is taken off the limit
        // instead of being added to the onset, where the sum could overflow.
        if (!onsets.empty() &&
            onsets.back() >= Text::kMaxMicroseconds - KCBaseMathUtils::RoundSaturated(recordMicroseconds))
            m_strOnsetFault = "data record onsets exceed the time range";
        // One copy of the onsets serves the record timelines of all the signals. `onsets` is moved
        // from here and must not be read again.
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
            // Counts the records that are read, not those declared, so a truncated file gives a
            // shorter signal: 256 samples in each of 3 records make 768.
            const std::uint64_t n = spr * m_plan.m_nRecords;
            // A signal without samples gets an even timeline of length 0, so a record timeline is
            // made only with at least one sample per record.
            if (index.m_vecEven[d] != 0 || spr == 0)
                content.m_spTimeline = std::make_shared<KCEvenTimeline>(n, content.m_dSampleRate);
            else
                content.m_spTimeline = std::make_shared<KCRecordTimeline>(shared, spr, recordMicroseconds);
            content.m_spValues = m_index.MakeValues(index, d, signal.m_dGain, signal.m_dOffset);
        }
    }

    // Must stay declared before m_index, whose initialiser takes the number of data signals from
    // it after the constructor's parameter has been moved from.
    Edf::KCHeader m_header;
    // Mutable because it is opened inside const getters, on first use.
    mutable Index::KCRecordIndex<Codec> m_index;
    mutable std::once_flag m_onceIndexed;
    // Written once under m_onceIndexed, then only read.
    mutable KCRecordPlan m_plan;
    mutable Index::KCRecordLayout m_layout;
    mutable std::vector<Index::KCRegion> m_vecRegions;  // the annotation signals (EDF+, BDF+)
    mutable std::string m_strFault;
    // One entry per data signal once MakeContents() has sized it; an empty text means that the
    // signal is not refused.
    mutable std::vector<std::string> m_vecSignalFaults;
    // Kept apart from m_strFault so that the contents are still made and GetSignal() can report a
    // signal's own fault ahead of this one.
    mutable std::string m_strOnsetFault;
    mutable std::vector<KCSignalContent> m_vecContents;
    mutable std::string m_strWarning;
    mutable std::vector<KCBioAnnotation> m_vecAnnotations;  // onset order, ties in file order
};

}  // namespace

std::shared_ptr<KCSignalFile> Read(std::shared_ptr<const Base::KCBaseByteSource> source,
                                   const std::filesystem::path& fileName)
{
    // Faults of the header are thrown from here, before a file object exists.
    Edf::KCHeader header = Edf::ReadHeader(*source);
    std::vector<std::string> labels;
    // The labels are copied out before the header is moved into the file object, in the order by
    // which signals are numbered.
    for (const std::size_t i : header.m_vecDataSignals)
        labels.push_back(header.m_vecSignals[i].m_strLabel);
    // The sample width is fixed here as a template argument: 24 bits for BDF, 16 bits for EDF.
    if (header.m_bBdf)
        return std::make_shared<KCFile<KCInt24Codec>>(std::move(source), fileName, std::move(header),
                                                      std::move(labels));
    return std::make_shared<KCFile<KCInt16Codec>>(std::move(source), fileName, std::move(header), std::move(labels));
}

}  // namespace Bio::EdfFile
