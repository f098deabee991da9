#pragma once

#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

// One time range of a selection; the start may lie after the end.
class STRM_EXPORT KCStrmSelectionItem {
public:
    KCStrmSelectionItem() = default;
    KCStrmSelectionItem(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end);
    KCStrmSelectionItem(const KCStrmSelectionItem& other) = default;
    KCStrmSelectionItem& operator=(const KCStrmSelectionItem& other) = default;
    KCStrmSelectionItem& operator=(KCStrmSelectionItem&& other) = default;

    KCBaseTimeDiff GetStart() const;
    KCBaseTimeDiff GetEnd() const;
    // End minus start; negative when the start lies after the end.
    KCBaseTimeDiff GetLength() const;
    void Move(const KCBaseTimeDiff& delta);
    void Set(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end);

private:
    KCBaseTimeDiff m_tdStart;
    KCBaseTimeDiff m_tdEnd;
};
