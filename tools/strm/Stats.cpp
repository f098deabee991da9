/*
 * Measures the channels of a recording over time intervals and writes the statistics as an aligned
 * table or as CSV. The intervals come from one given window, or from selections, time bins or
 * annotations turned into a common list. A writer is built first, which fixes the columns and
 * collects the channels; it then measures the intervals in batches, several threads filling one
 * shared result array, and turns that array into rows on the calling thread. CSV rows are streamed
 * as they are added, while the aligned table appears when the writer is finished, so that call has
 * to come last.
 */
#include "Stats.h"

#include "ChannelData.h"
#include "Error.h"
#include "Recording.h"
#include "Table.h"
#include "Text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace Cli::Stats {

namespace {

// The distinct annotation texts of a recording in onset order, the first few of them.
std::string ListTexts(const Recording& recording)
{
    constexpr size_t kShown = 12;
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    for (const Annotation& annotation : recording.FindAnnotations("")) {
        // The insert has to stand first: it keeps counting distinct texts after the list is full.
        // With 15 distinct texts, 12 are listed and `seen` ends at 15, which gives "and 3 more".
        if (seen.insert(annotation.m_strText).second && texts.size() < kShown)
            texts.push_back(annotation.m_strText);
    }
    const size_t more = seen.size() - texts.size();
    if (texts.empty())
        return "none";
    std::string list;
    for (const std::string& text : texts)
        list += (list.empty() ? "\"" : ", \"") + text + "\"";
    return more == 0 ? list : list + " and " + std::to_string(more) + " more";
}

// Writes the rows of one table: per channel (and interval) its statistic.
class Writer {
public:
    // The headings set here and the cells built in AddCsvRow and AddRow must agree in order and
    // number. `bIntervals` must equal the `bNumbered` later passed to AddIntervals, or the
    // interval cells and their headings no longer match.
    Writer(const Recording& recording, bool bCsv, bool bIntervals, std::ostream& out) : m_bCsv(bCsv), m_Out(out)
    {
        using EAlign = Table::EAlign;
        // The CSV keeps its first seven columns in this order for scripts; new ones go after them.
        if (bCsv) {
            for (const char* heading : {"stream", "channel", "unit"})
                m_Table.AddColumn(heading, EAlign::eLeft);
            for (const char* heading : {"min", "max", "mean"})
                m_Table.AddColumn(heading, EAlign::eRight);
            m_Table.AddColumn("status", EAlign::eLeft);
            for (const char* heading : {"count", "std", "peak_fs"})
                m_Table.AddColumn(heading, EAlign::eRight);
            // These four follow the ten fixed columns, so they start at index 10, where AddCsvRow
            // copies the interval cells.
            if (bIntervals) {
                for (const char* heading : {"interval", "start", "end"})
                    m_Table.AddColumn(heading, EAlign::eRight);
                m_Table.AddColumn("text", EAlign::eLeft);
            }
        } else {
            // The aligned table has the interval first, because AddRow starts its row with the
            // interval cells.
            if (bIntervals) {
                for (const char* heading : {"interval", "start s", "end s"})
                    m_Table.AddColumn(heading, EAlign::eRight);
                m_Table.AddColumn("text", EAlign::eLeft);
            }
            for (const char* heading : {"stream", "channel", "unit"})
                m_Table.AddColumn(heading, EAlign::eLeft);
            for (const char* heading : {"count", "min", "max", "mean", "std", "peak fs"})
                m_Table.AddColumn(heading, EAlign::eRight);
        }
        for (const Stream& stream : recording.GetStreams()) {
            for (size_t c = 0; c < stream.m_spStream->GetNrOfChannels(); ++c) {
                // A stream may have empty channel slots. Skipping them means that an index into
                // m_vecChannels is not the channel's number within its stream.
                if (!stream.m_spStream->GetChannel(c))
                    continue;
                // The stream's address is kept, so the recording's streams must outlive the
                // writer.
                Channel channel{&stream, std::make_unique<ChannelData>(stream, c), {}, {}, {}};
                const KCIStrmStream& s = *stream.m_spStream;
                channel.m_strStream = Text::ToUtf8(s.GetName());
                channel.m_strChannel = Text::ToUtf8(Recording::GetChannelLabel(s, channel.m_spData->GetChannel()));
                channel.m_strUnit = channel.m_spData->IsAudio() ? std::string() : Text::ToUtf8(s.GetUnitString());
                m_vecChannels.push_back(std::move(channel));
            }
        }
        // Groups the channel indices by the owner of their data, since Measure keeps one owner's
        // channels on one thread. Owners A, B, A for channels 0, 1, 2 give the groups {0, 2} and
        // {1}.
        std::vector<const void*> owners;
        for (size_t c = 0; c < m_vecChannels.size(); ++c) {
            const void* owner = m_vecChannels[c].m_spData->GetOwner();
            const auto it = std::find(owners.begin(), owners.end(), owner);
            if (it == owners.end()) {
                owners.push_back(owner);
                m_vecOwned.push_back({c});
            } else {
                m_vecOwned[static_cast<size_t>(it - owners.begin())].push_back(c);
            }
        }
        // Comes after the last AddColumn, when the headings are complete.
        if (bCsv)
            m_Table.StreamCsv(out);  // a long table goes out as it is measured
    }

    // The rows of the intervals, numbered from 1 when `bNumbered` (else the single window of
    // `--from`/`--length`). They are measured a batch at a time on a few threads, then written in
    // order.
    void AddIntervals(const std::vector<Interval>& intervals, bool bNumbered)
    {
        // Batches bound the size of m_vecStatistics, however long the list is. 20000 intervals go
        // as 0 to 8192, 8192 to 16384 and 16384 to 20000, the end being exclusive.
        for (size_t from = 0; from < intervals.size(); from += kBatch) {
            const size_t to = std::min(intervals.size(), from + kBatch);
            Measure(intervals, from, to);
            AddRows(intervals, from, to, bNumbered);
        }
    }

    // Needed for the aligned table, which is written here in one go. CSV has nothing left to do.
    void Finish()
    {
        if (!m_bCsv)
            m_Table.WriteAligned(m_Out);
    }

private:
    struct Channel {
        const Stream* m_pStream;
        std::unique_ptr<ChannelData> m_spData;
        std::string m_strStream;
        std::string m_strChannel;
        std::string m_strUnit;
    };

    static constexpr size_t kBatch = 8192;  // intervals measured before their rows are written
    static constexpr size_t kMaxThreads = 8;

    // A time bin measures its own stream's channels only.
    static bool Covers(const Interval& interval, const Channel& channel)
    {
        // An interval without a stream applies to every channel. Otherwise the stream objects are
        // compared by address.
        return interval.m_pStream == nullptr || interval.m_pStream == channel.m_pStream->m_spStream.get();
    }

    // The statistics of intervals `from` to `to` on every channel it covers into m_vecStatistics,
    // interval by interval; the channels of one owner on one thread, owners on up to kMaxThreads.
    void Measure(const std::vector<Interval>& intervals, size_t from, size_t to)
    {
        const size_t channels = m_vecChannels.size();
        // Sized before any thread starts, so the threads write to separate elements of an array
        // that no longer moves. Pairs that Covers rejects keep the default value, and AddRows
        // skips them by the same test.
        m_vecStatistics.assign((to - from) * channels, RangeStatistic());
        const std::vector<std::vector<size_t>>& owned = m_vecOwned;
        auto measure = [&](const std::vector<size_t>& group) {
            for (const size_t c : group) {
                const Channel& channel = m_vecChannels[c];
                for (size_t i = from; i < to; ++i) {
                    if (!Covers(intervals[i], channel))
                        continue;
                    const auto [first, last] =
                        channel.m_spData->FindWindow(intervals[i].m_tdStart, intervals[i].m_tdEnd);
                    // The row index counts from the start of the batch. With 3 channels and `from`
                    // 8192, interval 8194 on channel 1 lands at 2 * 3 + 1 = 7.
                    m_vecStatistics[(i - from) * channels + c] = channel.m_spData->Measure(first, last);
                }
            }
        };
        // No more threads than groups. hardware_concurrency() may return 0 when the number is
        // unknown, hence the minimum of 1. Three owners on 16 hardware threads give 3.
        const size_t threads = std::min(
            {owned.size(), kMaxThreads, static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency()))});
        // Hands out the next group to whichever thread is free, so each group is taken once and a
        // long one does not hold up the rest.
        std::atomic<size_t> next{0};
        std::vector<std::exception_ptr> failures(threads);
        auto share = [&](size_t t) {
            // An exception leaving a thread's function would end the program, so it is stored in
            // the thread's own slot and rethrown after the joins. The failing thread takes no more
            // groups; the others carry on.
            try {
                for (size_t g = next++; g < owned.size(); g = next++)
                    measure(owned[g]);
            } catch (...) {
                failures[t] = std::current_exception();
            }
        };
        std::vector<std::thread> helpers;
        // Starts at 1 because the calling thread does share 0 itself.
        for (size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(share, t);
            } catch (const std::system_error&) {
                break;  // the groups left are measured here
            }
        }
        share(0);
        // The helpers use this function's locals by reference, and `failures` may be read only
        // once they have ended.
        for (std::thread& helper : helpers)
            helper.join();
        // If several threads failed, the one with the lowest slot is reported and the others are
        // dropped.
        for (const std::exception_ptr& failure : failures)
            if (failure)
                std::rethrow_exception(failure);
    }

    void AddRows(const std::vector<Interval>& intervals, size_t from, size_t to, bool bNumbered)
    {
        for (size_t i = from; i < to; ++i) {
            // The interval's own cells, the same on each of its rows.
            std::vector<std::string> cells;
            if (bNumbered) {
                const auto time = [&](const KCBaseTimeDiff& t) {
                    return m_bCsv ? Text::FormatSecondsExact(t) : Text::FormatSeconds(t);
                };
                // Numbered by position in the whole list, not in the batch: the second batch
                // begins at 8193.
                cells = {std::to_string(i + 1), time(intervals[i].m_tdStart), time(intervals[i].m_tdEnd),
                         intervals[i].m_strText};
            }
            for (size_t c = 0; c < m_vecChannels.size(); ++c) {
                const Channel& channel = m_vecChannels[c];
                if (!Covers(intervals[i], channel))
                    continue;
                const RangeStatistic& statistic = m_vecStatistics[(i - from) * m_vecChannels.size() + c];
                if (m_bCsv)
                    AddCsvRow(channel, statistic, cells);
                else
                    AddRow(channel, statistic, cells);
            }
        }
    }

    static const char* Status(const RangeStatistic& statistic)
    {
        // Tells a window that holds no samples from one whose samples were all left out of the
        // count.
        return statistic.m_llSamples == 0 ? "no samples" : statistic.m_llCount == 0 ? "no valid samples" : "ok";
    }

    // The shortest text that reads back as the same number, written over the cell's old text.
    template <typename Number>
    static void SetExact(std::string& cell, Number value)
    {
        // Room enough for the longest shortest-form double, 24 characters, and for a 64-bit
        // integer. Should the conversion fail, the cell becomes empty.
        char buffer[32];
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
        cell.assign(buffer, error == std::errc() ? end : buffer);
    }

    // One row reused for every CSV row: a table of a million rows allocates next to nothing per row.
    void AddCsvRow(const Channel& channel, const RangeStatistic& statistic,
                   const std::vector<std::string>& intervalCells)
    {
        std::vector<std::string>& row = m_vecCsvRow;
        // Ten fixed cells, or 14 with the interval's four. The row still holds the previous texts,
        // so every cell must be assigned or cleared below.
        row.resize(10 + intervalCells.size());
        row[0] = channel.m_strStream;
        row[1] = channel.m_strChannel;
        row[2] = channel.m_strUnit;
        row[6] = Status(statistic);
        SetExact(row[7], statistic.m_llCount);
        const bool bAny = statistic.m_llCount > 0;
        // The pairs name the CSV column of each value; 6 and 7, status and count, lie between
        // them. Without a counted sample these cells stay blank rather than showing a number.
        for (const auto& [column, value] : {std::pair<size_t, double>{3, statistic.m_dMin},
                                            {4, statistic.m_dMax},
                                            {5, statistic.m_dMean},
                                            {8, statistic.m_dStdDev}}) {
            if (bAny)
                SetExact(row[column], value);
            else
                row[column].clear();
        }
        if (bAny && statistic.m_dPeakFullScale)
            SetExact(row[9], *statistic.m_dPeakFullScale);
        else
            row[9].clear();
        std::copy(intervalCells.begin(), intervalCells.end(), row.begin() + 10);
        m_Table.AddRow(row);
    }

    void AddRow(const Channel& channel, const RangeStatistic& statistic, const std::vector<std::string>& intervalCells)
    {
        const int precision = channel.m_spData->GetChannel().GetPrecision();
        std::vector<std::string> row = intervalCells;
        row.insert(row.end(), {channel.m_strStream, channel.m_strChannel, channel.m_strUnit,
                               Text::FormatCount(statistic.m_llCount)});
        if (statistic.m_llCount == 0) {
            // The status takes the place of the minimum, and the row ends there, short of the
            // remaining columns.
            row.emplace_back(Status(statistic));
        } else {
            for (const double value : {statistic.m_dMin, statistic.m_dMax, statistic.m_dMean, statistic.m_dStdDev})
                row.push_back(Text::FormatValue(value, precision));
            // The peak is optional even when samples were counted; its cell is then empty.
            row.push_back(statistic.m_dPeakFullScale ? Text::FormatValue(*statistic.m_dPeakFullScale, 4) : "");
        }
        m_Table.AddRow(row);
    }

    bool m_bCsv;
    Table m_Table;
    std::ostream& m_Out;
    // The position here is the channel index used by m_vecOwned and m_vecStatistics, and it sets
    // the order of the rows within an interval.
    std::vector<Channel> m_vecChannels;
    std::vector<std::vector<size_t>> m_vecOwned;  // the channels' indices by owner, in order of first appearance
    std::vector<RangeStatistic> m_vecStatistics;  // of the batch under way, interval by interval
    std::vector<std::string> m_vecCsvRow;
};

}  // namespace

// `length` is a duration, so the window ends at `from + length`. The range line is left out of the
// CSV, whose first line is then the headings.
void WriteWindow(const Recording& recording, const KCBaseTimeDiff& from, const KCBaseTimeDiff& length, bool bCsv,
                 std::ostream& out)
{
    if (!bCsv)
        out << "range " << Text::FormatSeconds(from) << " s + " << Text::FormatSeconds(length) << " s\n\n";
    Writer writer(recording, bCsv, false, out);
    writer.AddIntervals({{from, from + length, std::string(), nullptr}}, false);
    writer.Finish();
}

void WritePerInterval(const Recording& recording, const std::vector<Interval>& intervals, bool bCsv, std::ostream& out)
{
    Writer writer(recording, bCsv, true, out);
    writer.AddIntervals(intervals, true);
    writer.Finish();
}

// Selections carry no stream and no text: they are measured on every channel, and their text cells
// are empty.
std::vector<Interval> GetSelections(const Recording& recording)
{
    std::vector<Interval> intervals;
    for (const KCStrmSelectionItem& item : recording.GetSelections())
        intervals.push_back({item.GetStart(), item.GetEnd(), std::string(), nullptr});
    return intervals;
}

// Each bin keeps its stream, which limits it to that stream's channels. Numbering runs on across
// streams: after 3 bins of the first, the second stream's start at 4.
std::vector<Interval> GetTimeBins(const Recording& recording)
{
    std::vector<Interval> intervals;
    for (const Stream& stream : recording.GetStreams())
        for (const KCStrmSelectionItem& bin : Recording::GetTimeBins(*stream.m_spStream))
            intervals.push_back({bin.GetStart(), bin.GetEnd(), std::string(), stream.m_spStream.get()});
    return intervals;
}

std::vector<Interval> GetAnnotations(const Recording& recording, const std::string& pattern)
{
    std::vector<Interval> intervals;
    for (const Annotation& annotation : recording.FindAnnotations(pattern))
        intervals.push_back({annotation.m_tdStart, annotation.m_tdEnd, annotation.m_strText, nullptr});
    // A pattern that matches nothing is an error that lists the existing texts as a help. With an
    // empty pattern, a recording without annotations gives an empty list instead.
    if (intervals.empty() && !pattern.empty())
        throw Error("strm stats", "--per annotations=" + pattern + ": \"" + pattern +
                                      "\" matches no annotation (their texts: " + ListTexts(recording) + ")");
    return intervals;
}

}  // namespace Cli::Stats
