#pragma once

#include <strm/strm.h>

#include <optional>
#include <string>
#include <utility>

namespace Cli {

struct Stream;

// The exact statistic of a range of samples of one channel, in the stream's unit.
struct RangeStatistic {
    long long m_llSamples = 0;  // samples in the range
    long long m_llCount = 0;    // valid ones among them; the figures below are theirs (0 when there is none)
    double m_dMin = 0.0;
    double m_dMax = 0.0;
    double m_dMean = 0.0;
    double m_dStdDev = 0.0;                  // population
    std::optional<double> m_dPeakFullScale;  // audio: the largest magnitude as a fraction of full scale
};

// The data behind one channel of a recording's stream, read as the file holds it: a signal file's
// physical values (converted to the stream's unit) or an audio file's raw values (float files' as
// floats, full scale 1.0), without the lift that stacks audio channels for drawing.
class ChannelData {
public:
    ChannelData(const Stream& stream, size_t channel);

    const KCIStrmChannel& GetChannel() const { return *m_spChannel; }
    bool IsAudio() const { return m_pProxy != nullptr; }
    // What one thread at a time may use: channels with the same owner must not be measured at once.
    // A signal file's channel owns itself (the file they share is safe across threads); any other
    // channel shares its stream's (an audio file's proxy serves one thread at a time).
    const void* GetOwner() const { return m_pBioFile != nullptr ? static_cast<const void*>(this) : m_spStream.get(); }

    // first ≤ index < last: the samples whose times t on the common axis satisfy from ≤ t < to.
    std::pair<long long, long long> FindWindow(const KCBaseTimeDiff& from, const KCBaseTimeDiff& to) const;
    // Count, extremes, mean and deviation of the valid samples of first ≤ index < last, exactly,
    // from the file's pyramid.
    RangeStatistic Measure(long long first, long long last) const;
    // The extremes of the whole channel: the library's answers for a signal, the file's values for audio.
    std::pair<double, double> GetExtremes() const;
    // Audio: the largest magnitude of the whole channel as a fraction of full scale; else 0.
    double GetPeakFullScale() const;

private:
    double FullScaleFraction(double min, double max) const;
    std::pair<double, double> GetRawAudioExtremes() const;

    std::shared_ptr<KCStrmChannel> m_spChannel;
    std::shared_ptr<KCIStrmStream> m_spStream;
    const KCBioBiofile* m_pBioFile = nullptr;
    const KCSndAudioStreamProxy* m_pProxy = nullptr;
    std::int32_t m_nAudioChannel = 0;
    double m_dFactor = 1.0;
};

}  // namespace Cli
