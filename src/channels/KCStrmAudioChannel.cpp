/*
 * Presents one channel of an audio stream as a plot channel, reading its samples through the
 * stream's audio proxy. So that several channels can share one axis, each is lifted by its channel
 * number times a common height, which the constructor calculates from the proxy's value range.
 * Sample values, range statistics and window moments all carry this lift and must stay in step;
 * the tooltip instead shows the unlifted sample as a level in decibels. Without a proxy, the
 * sample count, rate and values are 0 and the statistics report failure.
 */
#include <strm/KCStrmAudioChannel.h>

#include <strm/KCStrmAudioStreamPlot.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

KCStrmAudioChannel::KCStrmAudioChannel(std::shared_ptr<KCIStrmStream> stream, const std::wstring& name,
                                       std::int32_t audioChannel)
    : KCStrmChannel(stream, name), m_lAudioChannel(audioChannel), m_dHeightPerChannel(0.0)
{
    // A stream of any other kind leaves the proxy empty and the height at 0.
    if (const auto plot = std::dynamic_pointer_cast<KCStrmAudioStreamPlot>(m_wpStream.lock())) {
        m_spAudioStreamProxy = plot->GetAudioStreamProxy();
        CalcHeightPerChannel();
    }
}

KCStrmAudioChannel::KCStrmAudioChannel(const KCStrmAudioChannel& other) = default;
KCStrmAudioChannel& KCStrmAudioChannel::operator=(const KCStrmAudioChannel& other) = default;
KCStrmAudioChannel::~KCStrmAudioChannel() = default;

// The factor 1.1 leaves a gap of a tenth of the range between neighbours: -32768 to 32767 gives
// 65535 * 1.1 = 72088.5. Converting before subtracting keeps the difference from overflowing an
// integer.
void KCStrmAudioChannel::CalcHeightPerChannel()
{
    if (m_spAudioStreamProxy)
        m_dHeightPerChannel = (static_cast<double>(m_spAudioStreamProxy->GetMaxY()) -
                               static_cast<double>(m_spAudioStreamProxy->GetMinY())) *
                              1.1;
}

long long KCStrmAudioChannel::GetNrOfSamples() const
{
    return m_spAudioStreamProxy ? m_spAudioStreamProxy->GetNrOfSamples() : 0;
}

// The lowest value of channel 0, whichever channel this is; together with GetMaxValue it spans the
// whole stack, so all channels of a stream report the same range.
double KCStrmAudioChannel::GetMinValue() const
{
    return m_spAudioStreamProxy ? static_cast<double>(m_spAudioStreamProxy->GetMinY()) : 0.0;
}

double KCStrmAudioChannel::GetMaxValue() const
{
    if (!m_spAudioStreamProxy)
        return 0.0;
    // without audio channels, the range of one
    const size_t n = m_spAudioStreamProxy->GetNrOfChannels();
    // The count is unsigned, so n - 1 would wrap to a huge number for 0. With two channels of
    // 16-bit range the top is 32767 + 72088.5 = 104855.5.
    const double lifts = n == 0 ? 0.0 : static_cast<double>(n - 1);
    return static_cast<double>(m_spAudioStreamProxy->GetMaxY()) + lifts * m_dHeightPerChannel;
}

boost::intrusive_ptr<KCStrmSample> KCStrmAudioChannel::GetSampleForTooltip(long long index) const
{
    const boost::intrusive_ptr<KCStrmSample> sample = KCStrmChannel::GetSampleForTooltip(index);
    if (!sample)
        return sample;
    const std::int32_t y = m_spAudioStreamProxy->GetY(m_lAudioChannel, index, KCSndAudioStreamProxy::ePrecisionExact);
    // The logarithm of 0 is minus infinity, so a zero sample is measured as 1, which in 16 bits
    // gives about -90.3 dB.
    const double magnitude = y == 0 ? 1.0 : std::fabs(static_cast<double>(y));
    const double fullScale = std::pow(2.0, static_cast<double>(m_spAudioStreamProxy->GetBitsPerSample()) - 1.0);
    // Decibels relative to full scale: a 16-bit sample of 16384 is half of 32768 and gives about
    // -6.02 dB.
    const double level = 20.0 * std::log10(magnitude / fullScale);
    // The `false` makes the pointer adopt the new sample without raising its reference count.
    return boost::intrusive_ptr<KCStrmSample>(
        new KCStrmSample(index, sample->m_bValid, sample->m_eType, sample->m_tdTime, level, sample->m_bDrawn), false);
}

double KCStrmAudioChannel::GetSampleRate() const
{
    return m_spAudioStreamProxy ? m_spAudioStreamProxy->GetSampleRate() : 0.0;
}

double KCStrmAudioChannel::GetSampleValue(long long index) const
{
    if (!m_spAudioStreamProxy)
        return 0.0;
    const std::int32_t y = m_spAudioStreamProxy->GetY(m_lAudioChannel, index, KCSndAudioStreamProxy::ePrecisionExact);
    // On channel 1 with a height of 72088.5, a sample of -100 is plotted at 71988.5.
    return static_cast<double>(m_lAudioChannel) * m_dHeightPerChannel + static_cast<double>(y);
}

KCBaseTimeDiff KCStrmAudioChannel::GetSampleTime(long long index) const
{
    const KCBaseTimeDiff t = m_spAudioStreamProxy ? m_spAudioStreamProxy->GetT(index) : KCBaseTimeDiff(0);
    // without a stream there is no offset to add: the time from the start of the audio
    const std::shared_ptr<KCIStrmStream> stream = m_wpStream.lock();
    return stream ? t + stream->GetSyncOffset() : t;
}

Viz::ESampleType KCStrmAudioChannel::GetSampleType(long long) const { return Viz::eSampleTypeNone; }

bool KCStrmAudioChannel::IsSampleDrawn(long long) const { return true; }

bool KCStrmAudioChannel::IsSampleValid(long long) const { return true; }

// `result` is written only on success, with the same lift as GetSampleValue so that the range
// encloses the plotted samples.
bool KCStrmAudioChannel::GetSampleRangeStatistic(long long first, long long last, Strm::SampleRangeValue* result) const
{
    double min = 0.0;
    double max = 0.0;
    if (!m_spAudioStreamProxy || result == nullptr ||
        !m_spAudioStreamProxy->GetSampleRangeStatistic(m_lAudioChannel, first, last, &min, &max))
        return false;
    const double lift = static_cast<double>(m_lAudioChannel) * m_dHeightPerChannel;
    result->m_dMin = lift + min;
    result->m_dMax = lift + max;
    return true;
}

bool KCStrmAudioChannel::GetSampleWindowMoments(const KCBaseTimeDiff& start, const KCBaseTimeDiff& length,
                                                KCBaseRangeMoments* result) const
{
    if (result == nullptr)
        return false;
    *result = KCBaseRangeMoments();
    long long first = 0;
    long long last = 0;
    GetSampleWindow(start, length, &first, &last);
    // The window is half-open, so first == last holds no samples; `result` then stays at its reset
    // state.
    if (!m_spAudioStreamProxy || first >= last)
        return false;
    *result = m_spAudioStreamProxy->GetSampleRangeMoments(m_lAudioChannel, first, last);
    if (result->m_nCount == 0)
        return false;
    // Sample values carry the lift that stacks the channels; the deviation does not move with it.
    const double lift = static_cast<double>(m_lAudioChannel) * m_dHeightPerChannel;
    // The mean of (y + lift)² is rms² + 2 * lift * mean + lift², so this needs the unlifted mean
    // and must precede the additions below. Samples 1 and 3 with a lift of 10 give 5 + 40 + 100 =
    // 145, the mean of 121 and 169.
    const double meanSquare = result->m_dRms * result->m_dRms + 2.0 * lift * result->m_dMean + lift * lift;
    result->m_dMin += lift;
    result->m_dMax += lift;
    result->m_dMean += lift;
    // Rounding can leave a mean square near zero slightly negative, and its square root would be
    // NaN.
    result->m_dRms = std::sqrt(std::max(meanSquare, 0.0));
    return true;
}
