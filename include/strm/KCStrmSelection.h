#pragma once

#include <strm/StrmInterfaces.h>
#include <strm/KCStrmSelectionItem.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

#include <list>
#include <memory>

// Intervals ordered by start and time bins in order of addition, walked with one cursor; or,
// while a data source is set, the source's items walked by index. The walking operations are
// const and move only the cursor, the source index and the source item.
class STRM_EXPORT KCStrmSelection {
public:
    KCStrmSelection();
    KCStrmSelection(const KCStrmSelection& other);
    KCStrmSelection& operator=(const KCStrmSelection& other);
    virtual ~KCStrmSelection();

    // Inserts behind every interval with the same or an earlier start; no checks, no merging.
    void Add(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end);
    // Destroys intervals and time bins; the data source stays.
    void Clear();
    // Shifts every interval; time bins stay.
    void Move(const KCBaseTimeDiff& delta);
    void AddTimeBin(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end);
    void ReSetTimeBins();
    // Not owned; null returns to the stored intervals.
    void SetDataSource(KCIStrmSelectionSource* source);

    // First interval (by start) whose end is at or after `time`.
    bool GotoFirstExceeding(const KCBaseTimeDiff& time) const;
    bool Next() const;
    bool Prev() const;
    KCBaseTimeDiff ItemStart() const;
    KCBaseTimeDiff ItemEnd() const;
    // Hand out the selection's own time bins, valid until ReSetTimeBins, Clear or destruction.
    bool GetFirstTimeBin(KCStrmSelectionItem** bin) const;
    bool GetNextTimeBin(KCStrmSelectionItem** bin) const;

private:
    using ItemList = std::list<std::unique_ptr<KCStrmSelectionItem>>;

    void CopyFrom(const KCStrmSelection& other);
    const KCStrmSelectionItem* CursorItem() const;

    ItemList m_lstIntervals;
    ItemList m_lstTimeBins;
    // The cursor: a position in one of the two lists, and which list that is.
    mutable ItemList::const_iterator m_itCursor;
    mutable bool m_bCursorInTimeBins = true;
    KCIStrmSelectionSource* m_pDataSource = nullptr;
    std::unique_ptr<KCStrmSelectionItem> m_upSourceItem;
    mutable long long m_nSourceIndex = 0;
};
