#include "KCCliStats.h"

#include "KCCliProgress.h"
#include "KCCliRecording.h"
#include "KCCliTable.h"
#include "KCCliText.h"

#include <algorithm>
#include <cmath>
#include <limits>

double KCCliStats::GetMean(const KCIStrmChannel& channel, const KCBaseTimeDiff& from, const KCBaseTimeDiff& length,
                           const Strm::SampleRangeValue& answer, KCCliProgress& progress, const std::string& label)
{
    if (!std::isnan(answer.m_dMean))
        return answer.m_dMean;
    // The index pair of the range, clamped as the base channel clamps it: first <= index < last.
    const long long count = channel.GetNrOfSamples();
    const long long last = std::min(channel.GetSampleIndex(from + length, Strm::eSampleLocationBefore), count - 1);
    const long long first = std::min(std::max(channel.GetSampleIndex(from, Strm::eSampleLocationBefore), 0LL), last);
    boost::intrusive_ptr<KCStrmSample> sample = channel.GetSample(first);
    double sum = 0.0;
    long long valid = 0;
    for (long long i = first; sample && i < last; ++i) {
        if ((i - first) % (1 << 20) == 0)
            progress.Report(label, static_cast<double>(i - first) / static_cast<double>(last - first));
        if (channel.GetSample(sample, i) && sample->m_bValid) {
            sum += sample->m_dValue;
            ++valid;
        }
    }
    progress.Finish();
    return valid > 0 ? sum / static_cast<double>(valid) : std::numeric_limits<double>::quiet_NaN();
}

void KCCliStats::Write(const KCCliRecording& recording, const KCBaseTimeDiff& from, const KCBaseTimeDiff& length,
                       bool bCsv, KCCliProgress& progress, std::ostream& out)
{
    using EAlign = KCCliTable::EAlign;
    KCCliTable table;
    table.AddColumn("stream", EAlign::eLeft);
    table.AddColumn("channel", EAlign::eLeft);
    table.AddColumn("unit", EAlign::eLeft);
    for (const char* heading : {"min", "max", "mean"})
        table.AddColumn(heading, EAlign::eRight);
    if (bCsv)
        table.AddColumn("status", EAlign::eLeft);

    for (const KCCliStream& entry : recording.GetStreams()) {
        const KCIStrmStream& stream = *entry.m_spStream;
        for (size_t c = 0; c < stream.GetNrOfChannels(); ++c) {
            const auto channel = stream.GetChannel(c);
            if (!channel)
                continue;
            std::vector<std::string> row{KCCliText::ToUtf8(stream.GetName()),
                                         KCCliText::ToUtf8(KCCliRecording::GetChannelLabel(stream, *channel)),
                                         KCCliText::ToUtf8(stream.GetUnitString())};
            const double nan = std::numeric_limits<double>::quiet_NaN();
            Strm::SampleRangeValue range{nan, nan, nan};
            if (channel->GetSampleRangeLimits(from, length, &range)) {
                const double mean =
                    GetMean(*channel, from, length, range, progress, "mean of " + row[0] + " " + row[1]);
                const int precision = channel->GetPrecision();
                for (const double value : {range.m_dMin, range.m_dMax, mean})
                    row.push_back(bCsv ? KCCliText::FormatExact(value) : KCCliText::FormatValue(value, precision));
                if (bCsv)
                    row.emplace_back("ok");
            } else if (bCsv) {
                row.insert(row.end(), {"", "", "", "no samples"});
            } else {
                row.emplace_back("no samples");
            }
            table.AddRow(std::move(row));
        }
    }
    if (bCsv) {
        table.WriteCsv(out);
        return;
    }
    out << "range " << KCCliText::FormatSeconds(from) << " s + " << KCCliText::FormatSeconds(length) << " s\n\n";
    table.WriteAligned(out);
}
