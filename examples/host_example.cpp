// A minimal host: two streams on one time axis, each with a channel of its own making.
#include <strm/strm.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace {
constexpr double kPi = 3.14159265358979323846;

// A generated sine: the five per-sample operations, the count and the rate are all a channel
// has to supply; conversions, lookups, records and range statistics come from KCStrmChannel.
class SineChannel : public KCStrmChannel {
public:
    SineChannel(std::shared_ptr<KCIStrmStream> stream, const std::wstring& name, double rate, double frequency,
                long long count)
        : KCStrmChannel(std::move(stream), name), m_dRate(rate), m_dFrequency(frequency), m_nCount(count)
    {
    }

    long long GetNrOfSamples() const override { return m_nCount; }
    double GetSampleRate() const override { return m_dRate; }

protected:
    double GetSampleValue(long long index) const override
    {
        return std::sin(2.0 * kPi * m_dFrequency * static_cast<double>(index) / m_dRate);
    }
    KCBaseTimeDiff GetSampleTime(long long index) const override { return Index2Time(index); }
    Viz::ESampleType GetSampleType(long long) const override { return Viz::eSampleTypeNone; }
    bool IsSampleDrawn(long long) const override { return true; }
    bool IsSampleValid(long long) const override { return true; }

private:
    double m_dRate;
    double m_dFrequency;
    long long m_nCount;
};

std::shared_ptr<KCStrmStream> MakeStream(const std::wstring& name, double frequency, long long count)
{
    auto stream = std::make_shared<KCStrmStream>(Base::g_uNone, name);
    stream->AddChannel(std::make_shared<SineChannel>(stream, name + L" sine", 100.0, frequency, count));
    return stream;
}

void PrintStream(const char* label, const KCIStrmStream& stream)
{
    std::printf("%-8s start %10.3f s   end %10.3f s\n", label, stream.GetStart().GetSeconds(),
                stream.GetEnd().GetSeconds());
}
}  // namespace

int main()
{
    const KCBaseTime recordingStart = KCBaseTime::FromIso8601("2024-03-01T08:00:00Z");
    KCStrmStreamManager manager;
    manager.SetRefTime(recordingStart);

    // A minute of a 1 Hz sine from the recording's start, and ten seconds of a 5 Hz sine
    // that begins 12.5 s later.
    const auto first = MakeStream(L"first", 1.0, 6000);
    const auto second = MakeStream(L"second", 5.0, 1000);
    manager.Add(first, recordingStart);
    manager.Add(second, recordingStart + KCBaseTimeDiff::FromSeconds(12.5));

    PrintStream("first", *first);
    PrintStream("second", *second);
    std::printf("all      start %10.3f s   end %10.3f s\n", manager.GetStart().GetSeconds(),
                manager.GetEnd().GetSeconds());

    // What a host draws for one column: the statistic of a quarter second of the second stream.
    const std::shared_ptr<KCIStrmChannel> channel = second->GetChannel(0);
    Strm::SampleRangeValue range;
    if (channel->GetSampleRangeLimits(KCBaseTimeDiff::FromSeconds(13.0), KCBaseTimeDiff::FromSeconds(0.25), &range))
        std::printf("second, 13.00 s to 13.25 s: min %.3f  max %.3f  mean %.3f\n", range.m_dMin, range.m_dMax,
                    range.m_dMean);

    // Moving the reference time moves every stream at once.
    manager.SetRefTime(recordingStart + KCBaseTimeDiff::FromSeconds(10.0));
    PrintStream("second", *second);
    return 0;
}
