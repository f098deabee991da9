#pragma once

#include <strm/base/KCBaseTimeDiff.h>
#include <strm/biofile/KCBioBiofile.h>
#include <strm/export.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Bio {

// A moment a signal marks on its own clock: the time relative to the file (as GetTimeRelative
// gives it) of the first sample of a change, and the trigger code where there is one (else 0).
struct Event {
    KCBaseTimeDiff m_tdTime;
    std::int64_t m_nCode = 0;
};

enum class EEdge { eRising, eFalling };

// Crossings of a level by the physical values. A rising edge is a valid sample at or above the level
// after one below it; a falling edge the reverse. Events closer than m_dGap seconds after the last
// one are dropped.
struct ThresholdOptions {
    double m_dLevel = 0.0;
    EEdge m_eEdge = EEdge::eRising;
    double m_dGap = 0.0;
};

// The crossings of a signal in time order; blocks whose extremes lie on one side of the level are
// not read. Nothing for an invalid signal.
STRM_EXPORT std::vector<Event> FindThresholdEvents(const KCBioBiofile& signal, const ThresholdOptions& options);

// The trigger codes of a signal: every change of (stored value & mask) to a code other than 0, with
// its code. The stored value is the file's integer (the low 24 bits of BDF, 16 of EDF; the value
// itself in CSV), recovered exactly from the physical one. The first sample sets the code the
// signal starts with. Empty with `error` set when the signal is invalid or its values are not
// whole stored values.
STRM_EXPORT std::vector<Event> FindTriggerEvents(const KCBioBiofile& signal, std::uint32_t mask, std::string& error);

// Whether a label names a trigger channel: it contains "trigger", "status" or "stim", in any case.
STRM_EXPORT bool IsTriggerLabel(const std::wstring& label);

}  // namespace Bio
