#include "TestTimes.h"

#include <strm/KCStrmSelection.h>
#include <strm/KCStrmSelectionItem.h>
#include <strm/StrmInterfaces.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {
using Span = std::pair<long long, long long>;

// Reads the intervals by walking them from the front.
std::vector<Span> Intervals(const KCStrmSelection& selection)
{
    std::vector<Span> spans;
    for (bool on = selection.GotoFirstExceeding(Us(std::numeric_limits<long long>::min())); on; on = selection.Next())
        spans.emplace_back(selection.ItemStart().GetTimeDiff(), selection.ItemEnd().GetTimeDiff());
    return spans;
}

std::vector<Span> TimeBins(const KCStrmSelection& selection)
{
    std::vector<Span> spans;
    KCStrmSelectionItem* bin = nullptr;
    for (bool on = selection.GetFirstTimeBin(&bin); on; on = selection.GetNextTimeBin(&bin))
        spans.emplace_back(bin->GetStart().GetTimeDiff(), bin->GetEnd().GetTimeDiff());
    return spans;
}

// A host's source of items i = 0 .. n-1 at (100 i, 100 i + 50); records every call.
class RecordingSource : public KCIStrmSelectionSource {
public:
    explicit RecordingSource(long long count, long long firstExceeding = 0)
        : m_nCount(count), m_nFirstExceeding(firstExceeding)
    {
    }
    long long FindFirstExceeding(const KCBaseTimeDiff& time) override
    {
        m_vecFound.push_back(time.GetTimeDiff());
        return m_nFirstExceeding;
    }
    bool GetItem(long long index, KCStrmSelectionItem* item) override
    {
        m_vecAsked.push_back(index);
        if (index < 0 || index >= m_nCount)
            return false;
        item->Set(Us(100 * index), Us(100 * index + 50));
        return true;
    }

    long long m_nCount;
    long long m_nFirstExceeding;
    std::vector<long long> m_vecFound;
    std::vector<long long> m_vecAsked;
};
}  // namespace

TEST(SelectionItem, StoresWithoutChecks)
{
    KCStrmSelectionItem item(Us(30), Us(10));
    EXPECT_EQ(item.GetStart(), Us(30));
    EXPECT_EQ(item.GetEnd(), Us(10));
    EXPECT_EQ(item.GetLength(), Us(-20));
    item.Move(Us(-35));
    EXPECT_EQ(item.GetStart(), Us(-5));
    EXPECT_EQ(item.GetEnd(), Us(-25));
    item.Set(Us(1), Us(4));
    EXPECT_EQ(item.GetLength(), Us(3));
    const KCStrmSelectionItem empty;
    EXPECT_EQ(empty.GetStart(), Us(0));
    EXPECT_EQ(empty.GetEnd(), Us(0));
}

TEST(Selection, IntervalsSortedByStartInOrderOfAddition)
{
    KCStrmSelection selection;
    EXPECT_TRUE(Intervals(selection).empty());
    selection.Add(Us(10), Us(20));
    selection.Add(Us(5), Us(30));
    selection.Add(Us(10), Us(15));
    selection.Add(Us(40), Us(35));  // reversed, kept
    selection.Add(Us(5), Us(30));   // equal, kept
    EXPECT_EQ(Intervals(selection), (std::vector<Span>{{5, 30}, {5, 30}, {10, 20}, {10, 15}, {40, 35}}));

    selection.Move(Us(-5));
    selection.AddTimeBin(Us(0), Us(1));
    selection.Move(Us(100));
    EXPECT_EQ(Intervals(selection), (std::vector<Span>{{100, 125}, {100, 125}, {105, 115}, {105, 110}, {135, 130}}));
    EXPECT_EQ(TimeBins(selection), (std::vector<Span>{{0, 1}}));
}

// Many equal starts in a scrambled order, shifted halfway: the order must stay that of a stable sort
// by start, the ends telling equal starts apart by their order of addition.
TEST(Selection, IntervalsAddedInAnyOrderKeepStartOrderAndOrderOfAddition)
{
    KCStrmSelection selection;
    std::vector<Span> expected;
    for (long long i = 0; i < 600; ++i) {
        if (i == 300) {
            selection.Move(Us(-7));
            for (Span& span : expected)
                span = {span.first - 7, span.second - 7};
        }
        const long long start = (i * 7919) % 97 - 40;
        selection.Add(Us(start), Us(i));
        expected.emplace_back(start, i);
    }
    std::stable_sort(expected.begin(), expected.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    EXPECT_EQ(Intervals(selection), expected);

    selection.Clear();
    selection.Add(Us(3), Us(0));
    selection.Add(Us(1), Us(0));
    EXPECT_EQ(Intervals(selection), (std::vector<Span>{{1, 0}, {3, 0}}));
}

// A shift whose sums wrap leaves the starts out of order; Add then still inserts before the first
// interval, from the front, whose start is greater, and a shift back restores the ordered inserts.
TEST(Selection, MoveThatWrapsKeepsTheOrderAndAddFindsTheSamePlace)
{
    const long long max = std::numeric_limits<long long>::max();
    const long long min = std::numeric_limits<long long>::min();
    KCStrmSelection selection;
    selection.Add(Us(0), Us(1));
    selection.Add(Us(max - 5), Us(2));
    selection.Move(Us(10));             // starts 10 and min + 4, in that order
    selection.Add(Us(min + 1), Us(3));  // before 10, the first greater start from the front
    selection.Add(Us(20), Us(4));       // nothing greater: at the back
    selection.Add(Us(min + 4), Us(5));  // before 10 again
    EXPECT_EQ(Intervals(selection), (std::vector<Span>{{min + 1, 3}, {min + 4, 5}, {10, 11}, {min + 4, 12}, {20, 4}}));

    selection.Move(Us(-20));  // max - 18, max - 15, -10, max - 15, 0
    KCStrmSelection copy(selection);
    for (KCStrmSelection* s : {&selection, &copy})
        s->Add(Us(0), Us(6));  // before max - 18, the first greater start from the front
    EXPECT_EQ(Intervals(copy), Intervals(selection));
    EXPECT_EQ(Intervals(selection).front(), (Span{0, 6}));

    selection.Clear();
    selection.Add(Us(max - 5), Us(1));
    selection.Add(Us(0), Us(2));
    selection.Move(Us(10));   // 10, min + 4
    selection.Move(Us(-10));  // back to 0, max - 5: ascending again
    selection.Add(Us(1), Us(3));
    selection.Add(Us(-1), Us(4));
    EXPECT_EQ(Intervals(selection), (std::vector<Span>{{-1, 4}, {0, 2}, {1, 3}, {max - 5, 1}}));
}

TEST(Selection, GotoFirstExceedingStopsOnTheFirstIntervalByStart)
{
    KCStrmSelection selection;
    EXPECT_FALSE(selection.GotoFirstExceeding(Us(0)));
    selection.Add(Us(0), Us(5));
    selection.Add(Us(1), Us(20));
    selection.Add(Us(6), Us(7));
    struct Case {
        long long time;
        bool found;
        long long start;
    };
    const Case cases[] = {{6, true, 1}, {5, true, 0}, {-100, true, 0}, {20, true, 1}, {21, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(selection.GotoFirstExceeding(Us(c.time)), c.found);
        if (c.found) {
            EXPECT_EQ(selection.ItemStart(), Us(c.start));
        }
    }
}

TEST(Selection, NextAndPrevAroundTheEnds)
{
    KCStrmSelection selection;
    EXPECT_FALSE(selection.Prev());
    selection.Add(Us(1), Us(2));
    selection.Add(Us(3), Us(4));
    selection.Add(Us(5), Us(6));

    ASSERT_TRUE(selection.GotoFirstExceeding(Us(0)));
    EXPECT_FALSE(selection.Prev());  // on the first interval: stays there
    EXPECT_EQ(selection.ItemStart(), Us(1));
    EXPECT_TRUE(selection.Next());
    EXPECT_TRUE(selection.Next());
    EXPECT_FALSE(selection.Next());  // behind the last
    EXPECT_TRUE(selection.Prev());   // back on the last
    EXPECT_EQ(selection.ItemStart(), Us(5));
    EXPECT_FALSE(selection.Next());
    EXPECT_TRUE(selection.Next());  // from the end position to the front
    EXPECT_EQ(selection.ItemStart(), Us(1));

    EXPECT_FALSE(selection.GotoFirstExceeding(Us(100)));
    EXPECT_TRUE(selection.Prev());
    EXPECT_EQ(selection.ItemEnd(), Us(6));
}

TEST(Selection, TimeBinsInOrderOfAddition)
{
    KCStrmSelection selection;
    KCStrmSelectionItem sentinel;
    KCStrmSelectionItem* bin = &sentinel;
    EXPECT_FALSE(selection.GetFirstTimeBin(&bin));
    EXPECT_EQ(bin, &sentinel);
    EXPECT_FALSE(selection.GetNextTimeBin(&bin));
    EXPECT_EQ(bin, &sentinel);

    selection.AddTimeBin(Us(50), Us(60));
    selection.AddTimeBin(Us(10), Us(5));
    selection.AddTimeBin(Us(50), Us(60));
    selection.Add(Us(7), Us(8));
    EXPECT_EQ(TimeBins(selection), (std::vector<Span>{{50, 60}, {10, 5}, {50, 60}}));

    // After the false end of a walk, the next call hands out the first bin again; the bins
    // are the selection's own items.
    ASSERT_TRUE(selection.GetNextTimeBin(&bin));
    EXPECT_EQ(bin->GetStart(), Us(50));
    bin->Set(Us(51), Us(61));
    EXPECT_EQ(selection.ItemStart(), Us(51));
    EXPECT_EQ(TimeBins(selection).front(), Span(51, 61));

    selection.ReSetTimeBins();
    EXPECT_TRUE(TimeBins(selection).empty());
    EXPECT_EQ(Intervals(selection), (std::vector<Span>{{7, 8}}));
    selection.AddTimeBin(Us(1), Us(2));
    selection.Clear();
    EXPECT_TRUE(TimeBins(selection).empty());
    EXPECT_TRUE(Intervals(selection).empty());
}

TEST(Selection, OneCursorServesBothWalks)
{
    KCStrmSelection selection;
    selection.Add(Us(1), Us(2));
    selection.Add(Us(3), Us(4));
    selection.AddTimeBin(Us(10), Us(11));
    selection.AddTimeBin(Us(12), Us(13));

    KCStrmSelectionItem* bin = nullptr;
    ASSERT_TRUE(selection.GotoFirstExceeding(Us(0)));
    ASSERT_TRUE(selection.GetFirstTimeBin(&bin));  // abandons the interval walk
    EXPECT_EQ(selection.ItemStart(), Us(10));      // items are read wherever the cursor stands
    ASSERT_TRUE(selection.GotoFirstExceeding(Us(3)));
    EXPECT_EQ(selection.ItemStart(), Us(3));

    // Outside the preconditions the walks restart at the front of their own list, never crash.
    ASSERT_TRUE(selection.GetNextTimeBin(&bin));
    EXPECT_EQ(bin->GetStart(), Us(10));
    EXPECT_TRUE(selection.Next());
    EXPECT_EQ(selection.ItemStart(), Us(1));
    ASSERT_TRUE(selection.GetFirstTimeBin(&bin));
    EXPECT_TRUE(selection.Prev());
    EXPECT_EQ(selection.ItemStart(), Us(3));
    selection.ReSetTimeBins();  // the cursor leaves the intervals too
    EXPECT_EQ(selection.ItemStart(), Us(0));
    EXPECT_EQ(selection.ItemEnd(), Us(0));
}

TEST(Selection, SourceModeWalksTheSourceByIndex)
{
    KCStrmSelection selection;
    selection.Add(Us(7), Us(8));
    RecordingSource source(5, 3);
    selection.SetDataSource(&source);

    // On a fresh selection the index is 0, so the first Next asks for item 1.
    ASSERT_TRUE(selection.Next());
    EXPECT_EQ(source.m_vecAsked, (std::vector<long long>{1}));
    EXPECT_EQ(selection.ItemStart(), Us(100));

    ASSERT_TRUE(selection.GotoFirstExceeding(Us(250)));
    EXPECT_EQ(source.m_vecFound, (std::vector<long long>{250}));
    ASSERT_TRUE(selection.Prev());  // from index 3 to 2
    EXPECT_EQ(selection.ItemStart(), Us(200));
    EXPECT_EQ(selection.ItemEnd(), Us(250));
    EXPECT_TRUE(selection.Next());
    EXPECT_TRUE(selection.Next());
    EXPECT_FALSE(selection.Next());  // index 5 does not exist: the index becomes -1
    EXPECT_TRUE(selection.Next());   // so the next asks for 0
    EXPECT_EQ(source.m_vecAsked, (std::vector<long long>{1, 3, 2, 3, 4, 5, 0}));

    // Prev at index 0 asks nothing and stays at 0; the following Next asks for 1.
    EXPECT_FALSE(selection.Prev());
    EXPECT_EQ(source.m_vecAsked.size(), 7U);
    EXPECT_TRUE(selection.Next());
    EXPECT_EQ(source.m_vecAsked.back(), 1);

    // A negative answer of FindFirstExceeding gives false without asking for an item.
    source.m_nFirstExceeding = -4;
    EXPECT_FALSE(selection.GotoFirstExceeding(Us(999)));
    EXPECT_EQ(source.m_vecAsked.size(), 8U);
    EXPECT_FALSE(selection.Prev());  // from -4: clamped to 0, nothing asked
    EXPECT_EQ(source.m_vecAsked.size(), 8U);
    EXPECT_TRUE(selection.Next());
    EXPECT_EQ(source.m_vecAsked.back(), 1);

    // Time bins never ask the source; without the source the stored intervals are back.
    selection.AddTimeBin(Us(1), Us(2));
    EXPECT_EQ(TimeBins(selection), (std::vector<Span>{{1, 2}}));
    EXPECT_EQ(source.m_vecAsked.size(), 9U);
    selection.SetDataSource(nullptr);
    EXPECT_EQ(Intervals(selection), (std::vector<Span>{{7, 8}}));
}

TEST(Selection, CopiesOwnTheirItems)
{
    RecordingSource source(10, 4);
    auto original = std::make_unique<KCStrmSelection>();
    original->Add(Us(1), Us(2));
    original->Add(Us(3), Us(4));
    original->AddTimeBin(Us(9), Us(8));
    original->SetDataSource(&source);
    ASSERT_TRUE(original->GotoFirstExceeding(Us(0)));  // source index 4, source item (400, 450)

    KCStrmSelection copy(*original);
    EXPECT_EQ(copy.ItemStart(), Us(400));  // same source item and index
    EXPECT_TRUE(copy.Next());
    EXPECT_EQ(source.m_vecAsked.back(), 5);

    KCStrmSelection assigned;
    assigned.Add(Us(-1), Us(-1));
    assigned = *original;
    const KCStrmSelection& self = assigned;
    assigned = self;
    original->Clear();
    EXPECT_TRUE(TimeBins(*original).empty());
    original.reset();

    for (KCStrmSelection* selection : {&copy, &assigned}) {
        selection->SetDataSource(nullptr);
        EXPECT_EQ(Intervals(*selection), (std::vector<Span>{{1, 2}, {3, 4}}));
        EXPECT_EQ(TimeBins(*selection), (std::vector<Span>{{9, 8}}));
        // Inserts find their place among the copy's own items, after the original is gone.
        selection->Add(Us(2), Us(0));
        selection->Add(Us(3), Us(0));
        EXPECT_EQ(Intervals(*selection), (std::vector<Span>{{1, 2}, {2, 0}, {3, 4}, {3, 0}}));
    }
}
