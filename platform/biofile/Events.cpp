/*
 * Finds events in a signal: crossings of a level, and changes of a trigger code. Both searches
 * give Base::WalkBlocks two closures over shared state: settled judges a whole block from its
 * minimum and maximum, and scan reads samples one by one where that is not enough. The state
 * carries over from block to block, so the blocks have to come in time order. Trigger codes are
 * stored integers, so that search first fetches the gain and offset that turn physical values back
 * into them.
 */
#include "platform/base/BlockWalk.h"
#include "platform/base/ByteSource.h"
#include "platform/biofile/EdfHeader.h"
#include "platform/base/Fault.h"

#include <strm/base/KCBasePathText.h>
#include <strm/biofile/Events.h>

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <optional>

namespace Bio {
namespace {

constexpr std::int64_t kTopBlock = 65536;  // samples per block of the first pass
constexpr std::int64_t kLeafBlock = 64;    // blocks this small are read sample by sample

std::int64_t SampleCount(const KCBioBiofile& signal) { return signal.IsValid() ? signal.GetNrOfSamples() : 0; }

// Physical value = gain × stored value + offset, and the bits a stored value has.
struct Storage {
    double m_dGain = 1.0;
    double m_dOffset = 0.0;
    std::uint32_t m_nBits = 0xFFFFFFFFu;
};

// How the file of an EDF or BDF signal stores it; the identity for other formats (CSV holds the
// values themselves).
std::optional<Storage> ReadStorage(const KCBioBiofile& signal, std::string& error)
{
    const std::string format = Base::WideToUtf8(signal.GetField(KCBioBiofile::ePredefinedFieldFormat));
    if (format.rfind("EDF", 0) != 0 && format.rfind("BDF", 0) != 0)
        return Storage{};
    const std::string file = Base::PathToUtf8(signal.GetBinFilename());
    const std::unique_ptr<Base::KCBaseByteSource> source =
        Base::KCBaseByteSource::OpenFile(signal.GetBinFilename(), error);
    if (source == nullptr) {
        error = file + ": " + error;
        return std::nullopt;
    }
    try {
        const Edf::KCHeader header = Edf::ReadHeader(*source);
        const std::string label = Base::WideToUtf8(signal.GetField(KCBioBiofile::ePredefinedFieldLabel));
        for (const std::size_t index : header.m_vecDataSignals) {
            const Edf::KCSignalHeader& entry = header.m_vecSignals[index];
            // The first data signal with this label supplies the scaling. The mask is the width of
            // a stored sample: 24 bits in BDF, 16 in EDF.
            if (entry.m_strLabel == label)
                return Storage{entry.m_dGain, entry.m_dOffset, header.m_bBdf ? 0xFFFFFFu : 0xFFFFu};
        }
        error = file + ": no data signal is labelled \"" + label + "\"";
    } catch (const Base::KCFault& fault) {
        error = file + ": " + fault.m_strText;
    }
    return std::nullopt;
}

}  // namespace

// An event is the first valid sample on the new side of the level, and a value equal to the level
// counts as above. With level 5, a rising edge and no gap, the samples 3, 5, 6, 4, 7 give events
// at indexes 1 and 4.
std::vector<Event> FindThresholdEvents(const KCBioBiofile& signal, const ThresholdOptions& options)
{
    std::vector<Event> events;
    const bool bRising = options.m_eEdge == EEdge::eRising;
    // Empty until a valid sample is seen, so a signal that starts above the level has no rising
    // event at its start.
    std::optional<bool> above;  // the side of the last valid sample
    auto take = [&](bool bAbove, std::int64_t index) {
        if (above && *above != bAbove && bAbove == bRising) {
            const KCBaseTimeDiff time = signal.GetTimeRelative(static_cast<std::uint64_t>(index));
            // The gap is measured from the last event kept, not from the last crossing: with a gap
            // of 1 s, crossings at 0, 0.6 and 1.2 s keep those at 0 and 1.2.
            if (events.empty() || (time - events.back().m_tdTime).GetSeconds() >= options.m_dGap)
                events.push_back(Event{time, 0});
        }
        above = bAbove;
    };
    auto settled = [&](std::int64_t from, std::int64_t to) {
        double min = 0.0;
        double max = 0.0;
        if (!signal.GetSampleRangeStatistic(from, to, &min, &max))
            return true;  // no valid sample
        // A minimum at or above the level puts the whole block above; a maximum under the level
        // puts it all below.
        const bool bAbove = min >= options.m_dLevel;
        // A block on both sides, or on the other side, holds a crossing: find its sample.
        if ((!bAbove && !(max < options.m_dLevel)) || (above && *above != bAbove))
            return false;
        above = bAbove;
        return true;
    };
    auto scan = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t i = from; i < to; ++i) {
            const KCBiofileSample sample = signal.GetSample(static_cast<std::uint64_t>(i));
            if (sample.m_bValid)
                take(sample.m_dValue >= options.m_dLevel, i);
        }
    };
    Base::WalkBlocks(0, SampleCount(signal), kTopBlock, kLeafBlock, settled, scan);
    return events;
}

// An event marks a change to a nonzero masked code; a return to zero only makes the next code
// count as a change. The codes 0, 5, 5, 0, 5, 7 give events at indexes 1, 4 and 5. The first valid
// sample sets the code without an event.
std::vector<Event> FindTriggerEvents(const KCBioBiofile& signal, std::uint32_t mask, std::string& error)
{
    error.clear();
    if (!signal.IsValid()) {
        error = signal.GetErrorText();
        return {};
    }
    const std::optional<Storage> storage = ReadStorage(signal, error);
    if (!storage)
        return {};
    const std::string label = Base::WideToUtf8(signal.GetField(KCBioBiofile::ePredefinedFieldLabel));
    std::vector<Event> events;
    std::optional<std::uint32_t> code;
    // The code of a physical value; nothing when it is no stored value.
    auto codeOf = [&](double value) -> std::optional<std::uint32_t> {
        const double stored = std::round((value - storage->m_dOffset) / storage->m_dGain);
        // Written as a negated comparison so that NaN is refused along with infinity and large
        // values, before the cast to an integer, which would be undefined for them.
        if (!(std::fabs(stored) < 2147483648.0))
            return std::nullopt;
        const auto whole = static_cast<std::int64_t>(stored);
        // Rounding hides a fraction, so the value is rebuilt and compared exactly. With gain 0.5
        // and offset 0, 1.5 is stored value 3, while 1.6 rounds to 3 as well but rebuilds to 1.5
        // and is refused.
        if (storage->m_dGain * static_cast<double>(whole) + storage->m_dOffset != value)
            return std::nullopt;
        // A negative stored value becomes its bit pattern in the file's width: -1 in EDF gives
        // 65535 before the caller's mask.
        return static_cast<std::uint32_t>(whole) & storage->m_nBits & mask;
    };
    bool bFault = false;
    auto take = [&](double value, std::int64_t index) {
        const std::optional<std::uint32_t> next = codeOf(value);
        if (!next) {
            bFault = true;
            return;
        }
        if (code && *next != *code && *next != 0)
            events.push_back(Event{signal.GetTimeRelative(static_cast<std::uint64_t>(index)), *next});
        code = next;
    };
    auto settled = [&](std::int64_t from, std::int64_t to) {
        double min = 0.0;
        double max = 0.0;
        // After a fault every remaining block counts as settled, which ends the reading early.
        if (bFault || !signal.GetSampleRangeStatistic(from, to, &min, &max))
            return true;
        // Only a constant block can be skipped, and only once a code is known to compare it with.
        if (min != max || !code)
            return false;
        const std::optional<std::uint32_t> same = codeOf(min);
        return same && *same == *code;  // else the change (or the fault) is found sample by sample
    };
    auto scan = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t i = from; i < to && !bFault; ++i) {
            const KCBiofileSample sample = signal.GetSample(static_cast<std::uint64_t>(i));
            if (sample.m_bValid)
                take(sample.m_dValue, i);
        }
    };
    Base::WalkBlocks(0, SampleCount(signal), kTopBlock, kLeafBlock, settled, scan);
    // One value that is no stored value discards the events already found, so a caller gets either
    // the full list or an error.
    if (bFault) {
        error = Base::PathToUtf8(signal.GetBinFilename()) + ": the values of \"" + label +
                "\" are not whole stored values, so they hold no trigger codes";
        return {};
    }
    return events;
}

bool IsTriggerLabel(const std::wstring& label)
{
    std::wstring lower = label;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c))); });
    // A match anywhere in the label is enough, so "EEG Status" counts, and so does "Stimulus".
    for (const wchar_t* word : {L"trigger", L"status", L"stim"})
        if (lower.find(word) != std::wstring::npos)
            return true;
    return false;
}

}  // namespace Bio
