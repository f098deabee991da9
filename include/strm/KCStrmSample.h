#pragma once

#include <strm/StrmInterfaces.h>
#include <strm/base/KCBaseRefCount.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

// One sample as a channel hands it out: reference-counted, shared through
// boost::intrusive_ptr<KCStrmSample>, never copied.
struct STRM_EXPORT KCStrmSample : public KCBaseRefCount {
    // A new record holds its creator's reference; intrusive_ptr(p, false) takes it over.
    KCStrmSample(long long index, bool valid, Viz::ESampleType type, const KCBaseTimeDiff& time, double value,
                 bool drawn);
    ~KCStrmSample() override;

    long long m_nIndex;
    bool m_bValid;
    KCBaseTimeDiff m_tdTime;
    Viz::ESampleType m_eType;
    double m_dValue;
    bool m_bDrawn;
    KCBaseTimeDiff m_tdTime2;
};
