#pragma once

#include <strm/StrmInterfaces.h>
#include <strm/KCStrmSelectionItem.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

#include <list>
#include <memory>
#include <set>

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
    // An interval's position with a copy of its start, so a search reads only the index's own nodes.
    // The copy is mutable: Move shifts it with the interval, which keeps the index's order.
    struct IndexEntry {
        mutable long long m_nStart;
        ItemList::iterator m_itPosition;
    };
    struct ByStart {
        using is_transparent = void;
        bool operator()(const IndexEntry& a, const IndexEntry& b) const { return a.m_nStart < b.m_nStart; }
        bool operator()(long long start, const IndexEntry& b) const { return start < b.m_nStart; }
        bool operator()(const IndexEntry& a, long long start) const { return a.m_nStart < start; }
    };
    using IntervalIndex = std::multiset<IndexEntry, ByStart>;

    static IntervalIndex IndexOf(ItemList& intervals);
    const KCStrmSelectionItem* CursorItem() const;

    ItemList m_lstIntervals;
    ItemList m_lstTimeBins;
    // The cursor: a position in one of the two lists, and which list that is.
    mutable ItemList::const_iterator m_itCursor;
    mutable bool m_bCursorInTimeBins = true;
    KCIStrmSelectionSource* m_pDataSource = nullptr;
    std::unique_ptr<KCStrmSelectionItem> m_upSourceItem;
    mutable long long m_nSourceIndex = 0;
    // Every interval position in list order, so Add finds its place in O(log n). Valid only while
    // the starts ascend along the list; a Move whose sums wrap can break that, and until a later
    // Move or Clear restores it, Add walks the list.
    IntervalIndex m_setIntervalIndex;
    bool m_bIntervalsAscend = true;
};
