#pragma once

#include <strm/KCStrmChannel.h>
#include <strm/export.h>
#include <strm/snd/KCSndAudioStreamProxy.h>

#include <cstdint>
#include <memory>
#include <string>

// One audio channel of an audio plot stream's proxy. The audio channels of a stream are drawn
// stacked: channel k is lifted by k band heights, and every channel reports the range of the whole
// stack. Tooltips carry the raw sample's level in dB relative to full scale.
//
// Built on a stream that is not a KCStrmAudioStreamPlot, or on an empty pointer, the channel has
// no proxy and answers like a channel without samples.
class STRM_EXPORT KCStrmAudioChannel : public KCStrmChannel {
public:
    KCStrmAudioChannel(std::shared_ptr<KCIStrmStream> stream, const std::wstring& name, std::int32_t audioChannel);
    KCStrmAudioChannel(const KCStrmAudioChannel& other);
    KCStrmAudioChannel& operator=(const KCStrmAudioChannel& other);

    long long GetNrOfSamples() const override;
    double GetMinValue() const override;
    double GetMaxValue() const override;
    boost::intrusive_ptr<KCStrmSample> GetSampleForTooltip(long long index) const override;
    double GetSampleRate() const override;
    // Count, extremes, mean and population deviation of the valid samples in the exact window
    // (GetSampleWindow), in the channel's sample values (lifted as GetSample lifts them), from the
    // proxy's pyramid; false, with a count of 0, when none is valid.
    bool GetSampleWindowMoments(const KCBaseTimeDiff& start, const KCBaseTimeDiff& length,
                                KCBaseRangeMoments* result) const;

protected:
    double GetSampleValue(long long index) const override;
    KCBaseTimeDiff GetSampleTime(long long index) const override;
    Viz::ESampleType GetSampleType(long long index) const override;
    bool IsSampleDrawn(long long index) const override;
    bool IsSampleValid(long long index) const override;
    bool GetSampleRangeStatistic(long long first, long long last, Strm::SampleRangeValue* result) const override;

public:
    ~KCStrmAudioChannel() override;

protected:
    // h = (GetMaxY() − GetMinY()) × 1.1, from the proxy's current range.
    void CalcHeightPerChannel();

    std::shared_ptr<KCSndAudioStreamProxy> m_spAudioStreamProxy;
    std::int32_t m_lAudioChannel;
    double m_dHeightPerChannel;
};
