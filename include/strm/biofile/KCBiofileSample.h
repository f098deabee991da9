#pragma once

#include <strm/base/KCBaseTimeDiff.h>

// One sample of a signal file: its physical value, its time relative to the file's first
// sample and whether it holds a value at all.
struct KCBiofileSample {
    double m_dValue = 0.0;
    KCBaseTimeDiff m_tdTime;
    bool m_bValid = false;
};
