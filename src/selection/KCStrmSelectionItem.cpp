/*
 * Holds one time span as a start and an end. Their order is not checked, so GetLength is negative
 * when the end comes first; Move shifts both ends alike.
 */
#include <strm/KCStrmSelectionItem.h>

KCStrmSelectionItem::KCStrmSelectionItem(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end)
    : m_tdStart(start), m_tdEnd(end)
{
}

KCBaseTimeDiff KCStrmSelectionItem::GetStart() const { return m_tdStart; }

KCBaseTimeDiff KCStrmSelectionItem::GetEnd() const { return m_tdEnd; }

KCBaseTimeDiff KCStrmSelectionItem::GetLength() const { return m_tdEnd - m_tdStart; }

void KCStrmSelectionItem::Move(const KCBaseTimeDiff& delta)
{
    m_tdStart += delta;
    m_tdEnd += delta;
}

void KCStrmSelectionItem::Set(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end)
{
    m_tdStart = start;
    m_tdEnd = end;
}
