#include <strm/KCStrmSelection.h>

#include <memory>
#include <new>

namespace {
using ItemList = std::list<std::unique_ptr<KCStrmSelectionItem>>;

bool StartsAscend(const ItemList& items)
{
    const KCStrmSelectionItem* previous = nullptr;
    for (const std::unique_ptr<KCStrmSelectionItem>& item : items) {
        if (previous && item->GetStart().GetTimeDiff() < previous->GetStart().GetTimeDiff())
            return false;
        previous = item.get();
    }
    return true;
}

ItemList CopyItems(const ItemList& items)
{
    ItemList copy;
    for (const std::unique_ptr<KCStrmSelectionItem>& item : items)
        copy.push_back(std::make_unique<KCStrmSelectionItem>(*item));
    return copy;
}
}  // namespace

// The list's starts ascend, so appending each position at the end keeps list order and costs O(1).
KCStrmSelection::IntervalIndex KCStrmSelection::IndexOf(ItemList& intervals)
{
    IntervalIndex index;
    for (auto position = intervals.begin(); position != intervals.end(); ++position)
        index.insert(index.end(), {(*position)->GetStart().GetTimeDiff(), position});
    return index;
}

KCStrmSelection::KCStrmSelection()
    : m_itCursor(m_lstTimeBins.end()), m_upSourceItem(std::make_unique<KCStrmSelectionItem>())
{
}

KCStrmSelection::KCStrmSelection(const KCStrmSelection& other)
    : m_lstIntervals(CopyItems(other.m_lstIntervals)), m_lstTimeBins(CopyItems(other.m_lstTimeBins)),
      m_itCursor(m_lstTimeBins.end()), m_pDataSource(other.m_pDataSource),
      m_upSourceItem(std::make_unique<KCStrmSelectionItem>(*other.m_upSourceItem)),
      m_nSourceIndex(other.m_nSourceIndex),
      m_setIntervalIndex(other.m_bIntervalsAscend ? IndexOf(m_lstIntervals) : IntervalIndex()),
      m_bIntervalsAscend(other.m_bIntervalsAscend)
{
}

KCStrmSelection& KCStrmSelection::operator=(const KCStrmSelection& other)
{
    if (this == &other)
        return *this;
    // Copies are made before anything of this selection goes, so a failed allocation leaves it intact.
    ItemList intervals = CopyItems(other.m_lstIntervals);
    IntervalIndex index = other.m_bIntervalsAscend ? IndexOf(intervals) : IntervalIndex();
    ItemList timeBins = CopyItems(other.m_lstTimeBins);
    auto sourceItem = std::make_unique<KCStrmSelectionItem>(*other.m_upSourceItem);
    // Swapped, not moved: a swap keeps the index's positions valid in the list they now belong to.
    m_lstIntervals.swap(intervals);
    m_setIntervalIndex.swap(index);
    m_bIntervalsAscend = other.m_bIntervalsAscend;
    m_lstTimeBins = std::move(timeBins);
    m_upSourceItem = std::move(sourceItem);
    m_itCursor = m_lstTimeBins.end();
    m_bCursorInTimeBins = true;
    m_pDataSource = other.m_pDataSource;
    m_nSourceIndex = other.m_nSourceIndex;
    return *this;
}

KCStrmSelection::~KCStrmSelection() = default;

void KCStrmSelection::Add(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end)
{
    auto item = std::make_unique<KCStrmSelectionItem>(start, end);
    if (!m_bIntervalsAscend) {
        auto position = m_lstIntervals.begin();
        while (position != m_lstIntervals.end() && !(start.GetTimeDiff() < (*position)->GetStart().GetTimeDiff()))
            ++position;
        m_lstIntervals.insert(position, std::move(item));
        return;
    }
    // The first interval whose start is greater, as the walk from the front would find it; a hint
    // there puts the new position right before it in the index too, behind the equal starts.
    const IntervalIndex::iterator above = m_setIntervalIndex.upper_bound(start.GetTimeDiff());
    const ItemList::iterator inserted = m_lstIntervals.insert(
        above == m_setIntervalIndex.end() ? m_lstIntervals.end() : above->m_itPosition, std::move(item));
    try {
        m_setIntervalIndex.insert(above, {start.GetTimeDiff(), inserted});
    } catch (...) {
        m_lstIntervals.erase(inserted);
        throw;
    }
}

void KCStrmSelection::Clear()
{
    m_setIntervalIndex.clear();
    m_bIntervalsAscend = true;
    m_lstIntervals.clear();
    m_lstTimeBins.clear();
    m_itCursor = m_lstTimeBins.end();
    m_bCursorInTimeBins = true;
}

void KCStrmSelection::Move(const KCBaseTimeDiff& delta)
{
    for (std::unique_ptr<KCStrmSelectionItem>& item : m_lstIntervals)
        item->Move(delta);
    // An equal shift keeps the starts ascending, and the index's order with them, unless a sum wrapped.
    const bool ascend = StartsAscend(m_lstIntervals);
    if (ascend && m_bIntervalsAscend) {
        for (const IndexEntry& entry : m_setIntervalIndex)
            entry.m_nStart = (*entry.m_itPosition)->GetStart().GetTimeDiff();
        return;
    }
    m_setIntervalIndex.clear();
    m_bIntervalsAscend = false;
    if (!ascend)
        return;
    try {
        m_setIntervalIndex = IndexOf(m_lstIntervals);
        m_bIntervalsAscend = true;
    } catch (const std::bad_alloc&) {
        // Without the index Add walks the list, which gives the same order, only slower.
    }
}

void KCStrmSelection::AddTimeBin(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end)
{
    m_lstTimeBins.push_back(std::make_unique<KCStrmSelectionItem>(start, end));
}

void KCStrmSelection::ReSetTimeBins()
{
    m_lstTimeBins.clear();
    m_itCursor = m_lstTimeBins.end();
    m_bCursorInTimeBins = true;
}

void KCStrmSelection::SetDataSource(KCIStrmSelectionSource* source) { m_pDataSource = source; }

bool KCStrmSelection::GotoFirstExceeding(const KCBaseTimeDiff& time) const
{
    if (m_pDataSource) {
        m_nSourceIndex = m_pDataSource->FindFirstExceeding(time);
        return m_nSourceIndex >= 0 && m_pDataSource->GetItem(m_nSourceIndex, m_upSourceItem.get());
    }
    const ItemList& intervals = m_lstIntervals;
    m_bCursorInTimeBins = false;
    m_itCursor = intervals.begin();
    while (m_itCursor != intervals.end() && (*m_itCursor)->GetEnd().GetTimeDiff() < time.GetTimeDiff())
        ++m_itCursor;
    return m_itCursor != intervals.end();
}

bool KCStrmSelection::Next() const
{
    if (m_pDataSource) {
        // Wrapping: the index after the largest one is no item of any source.
        m_nSourceIndex = static_cast<long long>(static_cast<unsigned long long>(m_nSourceIndex) + 1U);
        if (m_pDataSource->GetItem(m_nSourceIndex, m_upSourceItem.get()))
            return true;
        m_nSourceIndex = -1;
        return false;
    }
    const ItemList& intervals = m_lstIntervals;
    // From the end position, or from a cursor left in the time bins, the walk starts at the front.
    if (m_bCursorInTimeBins || m_itCursor == intervals.end()) {
        m_bCursorInTimeBins = false;
        m_itCursor = intervals.begin();
    } else {
        ++m_itCursor;
    }
    return m_itCursor != intervals.end();
}

bool KCStrmSelection::Prev() const
{
    if (m_pDataSource) {
        if (m_nSourceIndex <= 0) {
            m_nSourceIndex = 0;
            return false;
        }
        --m_nSourceIndex;
        return m_pDataSource->GetItem(m_nSourceIndex, m_upSourceItem.get());
    }
    const ItemList& intervals = m_lstIntervals;
    if (m_bCursorInTimeBins) {
        // Outside the walk's precondition: treated as standing at the interval end position.
        m_bCursorInTimeBins = false;
        m_itCursor = intervals.end();
    }
    if (intervals.empty() || m_itCursor == intervals.begin())
        return false;
    --m_itCursor;
    return true;
}

const KCStrmSelectionItem* KCStrmSelection::CursorItem() const
{
    if (m_pDataSource)
        return m_upSourceItem.get();
    const ItemList& list = m_bCursorInTimeBins ? m_lstTimeBins : m_lstIntervals;
    return m_itCursor == list.end() ? nullptr : m_itCursor->get();
}

KCBaseTimeDiff KCStrmSelection::ItemStart() const
{
    const KCStrmSelectionItem* item = CursorItem();
    return item ? item->GetStart() : KCBaseTimeDiff(0);
}

KCBaseTimeDiff KCStrmSelection::ItemEnd() const
{
    const KCStrmSelectionItem* item = CursorItem();
    return item ? item->GetEnd() : KCBaseTimeDiff(0);
}

bool KCStrmSelection::GetFirstTimeBin(KCStrmSelectionItem** bin) const
{
    const ItemList& timeBins = m_lstTimeBins;
    m_bCursorInTimeBins = true;
    m_itCursor = timeBins.begin();
    if (m_itCursor == timeBins.end())
        return false;
    if (bin)
        *bin = m_itCursor->get();
    return true;
}

bool KCStrmSelection::GetNextTimeBin(KCStrmSelectionItem** bin) const
{
    const ItemList& timeBins = m_lstTimeBins;
    // From the end position, or from a cursor left in the intervals, the walk starts at the front.
    if (!m_bCursorInTimeBins || m_itCursor == timeBins.end()) {
        m_bCursorInTimeBins = true;
        m_itCursor = timeBins.begin();
    } else {
        ++m_itCursor;
    }
    if (m_itCursor == timeBins.end())
        return false;
    if (bin)
        *bin = m_itCursor->get();
    return true;
}
