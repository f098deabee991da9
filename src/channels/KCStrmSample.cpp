/*
 * Builds one sample record; the second time, m_tdTime2, is no constructor argument and starts at
 * 0.
 */
#include <strm/KCStrmSample.h>

KCStrmSample::KCStrmSample(long long index, bool valid, Viz::ESampleType type, const KCBaseTimeDiff& time, double value,
                           bool drawn)
    : m_nIndex(index), m_bValid(valid), m_tdTime(time), m_eType(type), m_dValue(value), m_bDrawn(drawn), m_tdTime2(0)
{
}

KCStrmSample::~KCStrmSample() = default;
