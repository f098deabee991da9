#pragma once

#include <strm/base/KCBaseTimeDiff.h>

#include <string>

// One annotation of a signal or event file: a time, perhaps a span, and its text.
struct KCBioAnnotation {
    KCBaseTimeDiff m_tdOnset;     // after the file's start date-time (EDF+: the header's, as the TAL says)
    KCBaseTimeDiff m_tdDuration;  // meaningful only when m_bHasDuration
    bool m_bHasDuration = false;
    std::string m_strText;  // UTF-8; a TAL with several texts gives one annotation per text
};
