#pragma once

#include <strm/KCStrmStream.h>
#include <strm/base/KCBaseUnit.h>

// A stream whose data source, start and end are set by the test; counts how often it is asked.
class ScriptedStream : public KCStrmStream {
public:
    ScriptedStream(bool hasDataSource, KCBaseTimeDiff start, KCBaseTimeDiff end)
        : KCStrmStream(Base::g_uNone, L"scripted"), m_bHasData(hasDataSource), m_tdStart(start), m_tdEnd(end)
    {
    }

    bool HasDataSource() const override { return m_bHasData; }
    KCBaseTimeDiff GetStart() const override
    {
        ++m_nAsked;
        return m_tdStart;
    }
    KCBaseTimeDiff GetEnd() const override
    {
        ++m_nAsked;
        return m_tdEnd;
    }

    bool m_bHasData;
    KCBaseTimeDiff m_tdStart;
    KCBaseTimeDiff m_tdEnd;
    mutable int m_nAsked = 0;
};
