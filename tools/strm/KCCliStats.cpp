/*
 * Measures every channel of a recording over time intervals and writes the figures as CSV or as an
 * aligned text table. The two Write functions each build one KCStatsWriter, pass it their
 * intervals one by one and call Finish last. The writer looks up the channels and their labels
 * once, then finds and measures the window of each channel for each interval. CSV rows leave as
 * they are added, while the text table is held back until Finish. The Get functions turn
 * selections, time bins and annotations into the intervals that WritePerInterval takes.
 */
#include "KCCliStats.h"

#include "KCCliChannelData.h"
#include "KCCliRecording.h"
#include "KCCliTable.h"
#include "KCCliText.h"

#include <memory>

namespace {

// Writes the rows of one table: per channel (and interval) its statistic.
class KCStatsWriter {
public:
    // Declares the columns in the order in which AddRow fills its cells, so a change to one needs
    // the same change in the other. The interval columns come last in the CSV but first in the
    // text table.
    KCStatsWriter(const KCCliRecording& recording, bool bCsv, bool bIntervals, std::ostream& out)
        : m_bCsv(bCsv), m_Out(out)
    {
        using EAlign = KCCliTable::EAlign;
        // The CSV keeps its first seven columns in this order for scripts; new ones go after them.
        if (bCsv) {
            for (const char* heading : {"stream", "channel", "unit"})
                m_Table.AddColumn(heading, EAlign::eLeft);
            for (const char* heading : {"min", "max", "mean"})
                m_Table.AddColumn(heading, EAlign::eRight);
            m_Table.AddColumn("status", EAlign::eLeft);
            for (const char* heading : {"count", "std", "peak_fs"})
                m_Table.AddColumn(heading, EAlign::eRight);
            if (bIntervals) {
                for (const char* heading : {"interval", "start", "end"})
                    m_Table.AddColumn(heading, EAlign::eRight);
                m_Table.AddColumn("text", EAlign::eLeft);
            }
        } else {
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
        for (const KCCliStream& stream : recording.GetStreams()) {
            for (size_t c = 0; c < stream.m_spStream->GetNrOfChannels(); ++c) {
                if (!stream.m_spStream->GetChannel(c))
                    continue;
                // The channel keeps a pointer to the recording's own stream entry, so the
                // recording must outlive the writer.
                KCChannel channel{&stream, std::make_unique<KCCliChannelData>(stream, c), {}, {}, {}};
                const KCIStrmStream& s = *stream.m_spStream;
                channel.m_strStream = KCCliText::ToUtf8(s.GetName());
                channel.m_strChannel = KCCliText::ToUtf8(KCCliRecording::GetChannelLabel(s, channel.m_spData->GetChannel()));
                // Audio is measured in raw file values, so its unit cell stays empty.
                channel.m_strUnit = channel.m_spData->IsAudio() ? std::string() : KCCliText::ToUtf8(s.GetUnitString());
                m_vecChannels.push_back(std::move(channel));
            }
        }
        if (bCsv)
            m_Table.StreamCsv(out);  // a long table goes out as it is measured
    }

    // The rows of one interval; `number` 0 for the single window of `--from`/`--length`.
    void AddInterval(const KCCliInterval& interval, size_t number)
    {
        for (const KCChannel& channel : m_vecChannels) {
            // An interval that names a stream, as a time bin does, gives rows for that stream's
            // channels alone. A null stream lets every channel through.
            if (interval.m_pStream != nullptr && interval.m_pStream != channel.m_pStream->m_spStream.get())
                continue;
            const auto [first, last] = channel.m_spData->FindWindow(interval.m_tdStart, interval.m_tdEnd);
            const KCCliRangeStatistic statistic = channel.m_spData->Measure(first, last);
            AddRow(channel, statistic, interval, number);
        }
    }

    // Call once, after the last AddInterval. In CSV mode nothing is left to do, because StreamCsv
    // was set up before the first row.
    void Finish()
    {
        if (!m_bCsv)
            m_Table.WriteAligned(m_Out);
    }

private:
    // Holds the labels already converted to UTF-8, so that a long list of intervals does not
    // convert them again for each row.
    struct KCChannel {
        const KCCliStream* m_pStream;
        std::unique_ptr<KCCliChannelData> m_spData;
        std::string m_strStream;
        std::string m_strChannel;
        std::string m_strUnit;
    };

    std::string Value(double value, int precision) const
    {
        return m_bCsv ? KCCliText::FormatExact(value) : KCCliText::FormatValue(value, precision);
    }

    void AddRow(const KCChannel& channel, const KCCliRangeStatistic& statistic, const KCCliInterval& interval,
                size_t number)
    {
        const int precision = channel.m_spData->GetChannel().GetPrecision();
        // Tells an empty window from one whose samples are all invalid: 0 samples give "no
        // samples", while 500 samples with a count of 0 give "no valid samples".
        const std::string status = statistic.m_llSamples == 0 ? "no samples"
                                   : statistic.m_llCount == 0 ? "no valid samples"
                                                              : "ok";
        // Without a valid sample the five texts stay empty, which keeps the CSV row at its full
        // number of cells.
        std::vector<std::string> figures(5);  // min, max, mean, std, peak
        if (statistic.m_llCount > 0) {
            figures = {Value(statistic.m_dMin, precision), Value(statistic.m_dMax, precision),
                       Value(statistic.m_dMean, precision), Value(statistic.m_dStdDev, precision),
                       statistic.m_dPeakFullScale ? Value(*statistic.m_dPeakFullScale, 4) : std::string()};
        }
        const std::string count = m_bCsv ? std::to_string(statistic.m_llCount) : KCCliText::FormatCount(statistic.m_llCount);
        std::vector<std::string> row;
        if (m_bCsv) {
            row = {channel.m_strStream, channel.m_strChannel, channel.m_strUnit, figures[0], figures[1], figures[2],
                   status, count, figures[3], figures[4]};
            // Number 0 leaves out the four interval cells, which matches a table built without
            // interval columns. The number and bIntervals must therefore agree.
            if (number > 0)
                row.insert(row.end(), {std::to_string(number), KCCliText::FormatSecondsExact(interval.m_tdStart),
                                       KCCliText::FormatSecondsExact(interval.m_tdEnd), interval.m_strText});
        } else {
            if (number > 0)
                row = {std::to_string(number), KCCliText::FormatSeconds(interval.m_tdStart),
                       KCCliText::FormatSeconds(interval.m_tdEnd), interval.m_strText};
            row.insert(row.end(), {channel.m_strStream, channel.m_strChannel, channel.m_strUnit, count});
            // Without valid samples the status stands in the "min" column and the row ends there,
            // with no cells for max, mean, std and peak. The CSV has a status column of its own
            // instead.
            if (statistic.m_llCount > 0)
                row.insert(row.end(), figures.begin(), figures.end());
            else
                row.push_back(status);
        }
        m_Table.AddRow(std::move(row));
    }

    bool m_bCsv;
    KCCliTable m_Table;
    std::ostream& m_Out;
    std::vector<KCChannel> m_vecChannels;
};

}  // namespace

void KCCliStats::WriteWindow(const KCCliRecording& recording, const KCBaseTimeDiff& from, const KCBaseTimeDiff& length,
                             bool bCsv, std::ostream& out)
{
    // Only the text output gets this line, so that a CSV starts with its headings.
    if (!bCsv)
        out << "range " << KCCliText::FormatSeconds(from) << " s + " << KCCliText::FormatSeconds(length) << " s\n\n";
    KCStatsWriter writer(recording, bCsv, false, out);
    writer.AddInterval({from, from + length, std::string(), nullptr}, 0);
    writer.Finish();
}

void KCCliStats::WritePerInterval(const KCCliRecording& recording, const std::vector<KCCliInterval>& intervals,
                                  bool bCsv, std::ostream& out)
{
    KCStatsWriter writer(recording, bCsv, true, out);
    // Numbers start at 1 because AddRow reads 0 as "no interval columns". An interval without a
    // matching channel writes no row but still uses up its number.
    for (size_t i = 0; i < intervals.size(); ++i)
        writer.AddInterval(intervals[i], i + 1);
    writer.Finish();
}

std::vector<KCCliInterval> KCCliStats::GetSelections(const KCCliRecording& recording)
{
    std::vector<KCCliInterval> intervals;
    for (const KCStrmSelectionItem& item : recording.GetSelections())
        intervals.push_back({item.GetStart(), item.GetEnd(), std::string(), nullptr});
    return intervals;
}

std::vector<KCCliInterval> KCCliStats::GetTimeBins(const KCCliRecording& recording)
{
    std::vector<KCCliInterval> intervals;
    // Each bin carries its stream's pointer, which AddInterval compares by address. The intervals
    // must therefore be used while the recording they came from still exists.
    for (const KCCliStream& stream : recording.GetStreams())
        for (const KCStrmSelectionItem& bin : KCCliRecording::GetTimeBins(*stream.m_spStream))
            intervals.push_back({bin.GetStart(), bin.GetEnd(), std::string(), stream.m_spStream.get()});
    return intervals;
}

std::vector<KCCliInterval> KCCliStats::GetAnnotations(const KCCliRecording& recording, const std::string& pattern)
{
    std::vector<KCCliInterval> intervals;
    for (const KCCliAnnotation& annotation : recording.FindAnnotations(pattern))
        intervals.push_back({annotation.m_tdStart, annotation.m_tdEnd, annotation.m_strText, nullptr});
    return intervals;
}
