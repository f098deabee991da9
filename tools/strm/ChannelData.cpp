/*
 * Reads one channel's statistics from the object behind it: the biosignal file for a physical
 * channel, the audio proxy for an audio stream. The constructor finds out which applies and
 * settles one factor from raw values to the shown unit. Callers turn a time span into indices with
 * FindWindow and pass these to Measure; both treat the end as exclusive.
 */
#include "ChannelData.h"

#include "Recording.h"

#include <algorithm>
#include <cmath>

namespace Cli {

ChannelData::ChannelData(const Stream& stream, size_t channel)
    : m_spChannel(std::dynamic_pointer_cast<KCStrmChannel>(stream.m_spStream->GetChannel(channel))),
      m_spStream(stream.m_spStream)
{
    if (const auto* phys = dynamic_cast<const KCStrmPhysChannel*>(m_spChannel.get()))
        m_pBioFile = phys->GetBioFile().get();
    if (const auto* audio = dynamic_cast<const KCStrmAudioStreamPlot*>(m_spStream.get())) {
        // The recording gives an audio stream's channel k the file's channel k.
        m_pProxy = audio->GetAudioStreamProxy().get();
        m_nAudioChannel = static_cast<std::int32_t>(channel);
    }
    // Channels beyond the end of the factor list keep the factor 1.0.
    if (channel < stream.m_vecValueFactors.size())
        m_dFactor = stream.m_vecValueFactors[channel];
    // Float audio is shown as the file holds it, full scale 1.0.
    if (m_pProxy != nullptr && m_pProxy->IsFloatingPoint())
        m_dFactor = std::ldexp(1.0, 1 - m_pProxy->GetBitsPerSample());
}

std::pair<long long, long long> ChannelData::FindWindow(const KCBaseTimeDiff& from, const KCBaseTimeDiff& to) const
{
    long long first = 0;
    long long last = 0;
    // The library wants a start and a length, not a start and an end.
    m_spChannel->GetSampleWindow(from, to - from, &first, &last);
    return {first, last};
}

RangeStatistic ChannelData::Measure(long long first, long long last) const
{
    RangeStatistic statistic;
    // A reversed window counts as empty, and the zeroed statistic is returned.
    statistic.m_llSamples = std::max(last - first, 0LL);
    if (statistic.m_llSamples == 0)
        return statistic;
    const KCBaseRangeMoments moments = m_pProxy != nullptr
                                           ? m_pProxy->GetSampleRangeMoments(m_nAudioChannel, first, last)
                                       : m_pBioFile != nullptr ? m_pBioFile->GetSampleRangeMoments(first, last)
                                                               : KCBaseRangeMoments();
    statistic.m_llCount = moments.m_nCount;
    // Samples may exist without a valid one among them; then m_llSamples is set but the figures
    // stay 0.
    if (statistic.m_llCount == 0)
        return statistic;
    // The conversion is a factor without an offset, so the deviation scales just like the mean.
    statistic.m_dMin = moments.m_dMin * m_dFactor;
    statistic.m_dMax = moments.m_dMax * m_dFactor;
    statistic.m_dMean = moments.m_dMean * m_dFactor;
    statistic.m_dStdDev = moments.m_dStdDev * m_dFactor;
    // The peak is taken from the raw extremes, before m_dFactor, because FullScaleFraction divides
    // by the raw full scale.
    if (m_pProxy != nullptr)
        statistic.m_dPeakFullScale = FullScaleFraction(moments.m_dMin, moments.m_dMax);
    return statistic;
}

double ChannelData::FullScaleFraction(double min, double max) const
{
    // For 16 bits full scale is 2^15 = 32768, so extremes of -16384 and 8192 give 0.5.
    return std::max(std::fabs(min), std::fabs(max)) / std::ldexp(1.0, m_pProxy->GetBitsPerSample() - 1);
}

double ChannelData::GetPeakFullScale() const
{
    if (m_pProxy == nullptr)
        return 0.0;
    const auto [min, max] = GetRawAudioExtremes();
    return FullScaleFraction(min, max);
}

std::pair<double, double> ChannelData::GetRawAudioExtremes() const
{
    double min = 0.0;
    double max = 0.0;
    m_pProxy->GetSampleRangeStatistic(m_nAudioChannel, 0, m_pProxy->GetNrOfSamples(), &min, &max);
    return {min, max};
}

std::pair<double, double> ChannelData::GetExtremes() const
{
    // A signal's extremes come from the channel itself; audio bypasses it, since its channel
    // values are lifted for drawing.
    if (m_pProxy == nullptr)
        return {m_spChannel->GetMinValue() * m_dFactor, m_spChannel->GetMaxValue() * m_dFactor};
    const auto [min, max] = GetRawAudioExtremes();
    return {min * m_dFactor, max * m_dFactor};
}

}  // namespace Cli
