/*
 * Collects a loaded recording into one table, then prints it as CSV or as aligned text. Each
 * stream's row is followed by its channel rows; after a separator come the whole span, the
 * selections and the time bins. Cells are turned into text when their row is added, so m_bCsv
 * picks both the number format of each cell and the final output call. Times are offsets from the
 * recording's reference, shown once as seconds and once as clock time.
 */
#include "KCCliInfo.h"

#include "KCCliRecording.h"
#include "KCCliTable.h"
#include "KCCliText.h"

namespace {

// Keeps a reference to the recording, which must outlive the writer. Meant for one Write call:
// rows pile up in m_Table, so a second call would list everything twice.
class KCInfoWriter {
public:
    KCInfoWriter(const KCCliRecording& recording, bool bCsv) : m_Recording(recording), m_bCsv(bCsv)
    {
        using EAlign = KCCliTable::EAlign;
        // The order of these thirteen columns is the contract for the rows built in AddSpan and
        // AddStream, which fill cells purely by position. A column added or moved here needs the
        // same change in both.
        for (const char* heading : {"stream", "kind", "channel"})
            m_Table.AddColumn(heading, EAlign::eLeft);
        m_Table.AddColumn("channels", EAlign::eRight);
        m_Table.AddColumn("unit", EAlign::eLeft);
        for (const char* heading : {"samples", "rate Hz", "start s"})
            m_Table.AddColumn(heading, EAlign::eRight);
        m_Table.AddColumn("start UTC", EAlign::eLeft);
        m_Table.AddColumn("end s", EAlign::eRight);
        m_Table.AddColumn("end UTC", EAlign::eLeft);
        for (const char* heading : {"min", "max"})
            m_Table.AddColumn(heading, EAlign::eRight);
    }

    void Write(std::ostream& out)
    {
        for (const KCCliStream& stream : m_Recording.GetStreams())
            AddStream(stream);
        m_Table.AddSeparator();
        const KCStrmStreamManager& manager = m_Recording.GetManager();
        AddSpan("(recording)", "span", manager.GetStart(), manager.GetEnd());
        // Selections carry no name of their own here, so they are numbered from 1 in the order
        // GetSelections returns them.
        size_t number = 1;
        for (const KCStrmSelectionItem& item : m_Recording.GetSelections())
            AddSpan("(selection " + std::to_string(number++) + ")", "selection", item.GetStart(), item.GetEnd());
        for (const KCCliStream& stream : m_Recording.GetStreams())
            for (const KCStrmSelectionItem& bin : KCCliRecording::GetTimeBins(*stream.m_spStream))
                AddSpan(KCCliText::ToUtf8(stream.m_spStream->GetName()), "time bin", bin.GetStart(), bin.GetEnd());
        if (m_bCsv) {
            m_Table.WriteCsv(out);
            return;
        }
        // Only the aligned text gets this heading. Its clock cells drop the date when it equals
        // the reference's, so the reader needs the full date once; CSV cells always hold the full
        // clock text.
        out << "reference (time 0)  " << KCCliText::FormatClock(m_Recording.GetReference()) << " UTC\n\n";
        m_Table.WriteAligned(out);
    }

private:
    // Microsecond digits for exact CSV output.
    static std::string Micro(const KCBaseTimeDiff& time)
    {
        // The remainder takes the sign of the time, and the sign is written by CsvSeconds, so it
        // is removed here. Zeros on the left keep six digits: 2001500 us leaves 1500 and gives
        // "001500".
        long long us = time.GetTimeDiff() % 1000000;
        if (us < 0)
            us = -us;
        std::string digits = std::to_string(us);
        return std::string(6 - digits.size(), '0') + digits;
    }
    std::string CsvSeconds(const KCBaseTimeDiff& time) const
    {
        const long long us = time.GetTimeDiff();
        // Integer division drops the sign when the whole seconds are 0, so it is added by hand for
        // times between -1 s and 0. For example -250000 us gives "-0.250000", while -1500000 us
        // already gets its minus from -1 and gives "-1.500000".
        const std::string sign = (us < 0 && us > -1000000) ? "-" : "";
        return sign + std::to_string(us / 1000000) + "." + Micro(time);
    }
    std::string Time(const KCBaseTimeDiff& time) const
    {
        return m_bCsv ? CsvSeconds(time) : KCCliText::FormatSeconds(time);
    }
    // Clock time; the date only where it differs from the reference's, which the heading shows.
    std::string Clock(const KCBaseTimeDiff& time) const
    {
        KCBaseTime absolute = m_Recording.GetReference();
        absolute += time;
        const std::string clock = KCCliText::FormatClock(absolute);
        if (m_bCsv)
            return clock;
        const std::string reference = KCCliText::FormatClock(m_Recording.GetReference());
        // The first 11 characters of the clock text are compared as the date part; if they match,
        // the cell starts at character 11.
        return clock.compare(0, 11, reference, 0, 11) == 0 ? clock.substr(11) : clock;
    }
    std::string Value(double value, int precision) const
    {
        return m_bCsv ? KCCliText::FormatExact(value) : KCCliText::FormatValue(value, precision);
    }
    std::string Count(long long count) const { return m_bCsv ? std::to_string(count) : KCCliText::FormatCount(count); }

    void AddSpan(const std::string& name, const std::string& kind, const KCBaseTimeDiff& start,
                 const KCBaseTimeDiff& end)
    {
        // Fills eleven cells, up to "end UTC"; a span has no minimum or maximum.
        m_Table.AddRow({name, kind, "", "", "", "", "", Time(start), Clock(start), Time(end), Clock(end)});
    }

    void AddStream(const KCCliStream& entry)
    {
        const KCIStrmStream& stream = *entry.m_spStream;
        const std::string unit = KCCliText::ToUtf8(stream.GetUnitString());
        const size_t count = stream.GetNrOfChannels();
        std::string samples;
        std::string rate;
        // Video streams report samples and rate for the stream as a whole. For other kinds both
        // cells stay empty in this row, and the channel rows below carry the figures.
        if (const auto* video = dynamic_cast<const KCStrmVideoStream*>(&stream)) {
            samples = Count(video->GetNrOfSamples());
            rate = Value(video->GetSampleRate(), 3);
        }
        // Without channels the stream's extremes are the sentinels ±DBL_MAX: nothing to show.
        const bool bHasRange = count > 0;
        // The stream's minimum and maximum use the first channel's precision, or 3 decimals when
        // there is no such channel.
        const auto firstChannel = stream.GetChannel(0);
        const int precision = firstChannel ? firstChannel->GetPrecision() : 3;
        m_Table.AddRow({KCCliText::ToUtf8(stream.GetName()), KCCliManifest::GetKindName(entry.m_pEntry->m_eKind), "",
                        std::to_string(count), unit, samples, rate, Time(stream.GetStart()), Clock(stream.GetStart()),
                        Time(stream.GetEnd()), Clock(stream.GetEnd()),
                        bHasRange ? Value(stream.GetMinValue(), precision) : "",
                        bHasRange ? Value(stream.GetMaxValue(), precision) : ""});
        for (size_t c = 0; c < count; ++c) {
            const auto channel = stream.GetChannel(c);
            if (!channel)
                continue;
            const long long n = channel->GetNrOfSamples();
            const int precision = channel->GetPrecision();
            std::vector<std::string> row{"",
                                         "",
                                         KCCliText::ToUtf8(KCCliRecording::GetChannelLabel(stream, *channel)),
                                         "",
                                         unit,
                                         Count(n),
                                         Value(channel->GetSampleRate(), 3)};
            // The first and last sample are read only when there is one; otherwise four empty
            // cells keep minimum and maximum in their columns.
            if (n > 0) {
                const KCBaseTimeDiff first = channel->GetSample(0)->m_tdTime;
                const KCBaseTimeDiff last = channel->GetSample(n - 1)->m_tdTime;
                row.insert(row.end(), {Time(first), Clock(first), Time(last), Clock(last)});
            } else {
                row.insert(row.end(), {"", "", "", ""});
            }
            row.push_back(Value(channel->GetMinValue(), precision));
            row.push_back(Value(channel->GetMaxValue(), precision));
            m_Table.AddRow(std::move(row));
        }
    }

    const KCCliRecording& m_Recording;
    bool m_bCsv;
    KCCliTable m_Table;
};

}  // namespace

void KCCliInfo::Write(const KCCliRecording& recording, bool bCsv, std::ostream& out)
{
    KCInfoWriter(recording, bCsv).Write(out);
}
