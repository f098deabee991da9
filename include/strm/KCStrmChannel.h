#pragma once

#include <strm/StrmInterfaces.h>
#include <strm/KCStrmSample.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <cstdint>
#include <memory>
#include <string>

// Base of every channel. A derived channel supplies the sample count, the rate and the five
// per-sample operations; index/time conversion, lookup, records and range statistics follow.
// Every conversion reads the stream's sync offset and stretch at the moment of the call.
class STRM_EXPORT KCStrmChannel : public KCIStrmChannel {
public:
    explicit KCStrmChannel(std::shared_ptr<KCIStrmStream> stream);
    KCStrmChannel(std::shared_ptr<KCIStrmStream> stream, const std::wstring& name);
    KCStrmChannel(const KCStrmChannel& other);
    KCStrmChannel& operator=(const KCStrmChannel& other);

    std::wstring GetName() const override;
    long long GetNrOfSamples() const override = 0;
    double GetMinValue() const override;
    double GetMaxValue() const override;
    std::weak_ptr<KCIStrmStream> GetStream() const override;
    long long GetSampleIndex(const KCBaseTimeDiff& time, Strm::ERelativeSampleLocation location) const override;
    boost::intrusive_ptr<KCStrmSample> GetSample(long long index) const override;
    bool GetSample(boost::intrusive_ptr<KCStrmSample>& sample, long long index) const override;
    boost::intrusive_ptr<KCStrmSample> GetSampleForTooltip(long long index) const override;
    double GetSampleRate() const override = 0;
    Viz::ESampleType GetChannelsSampleType() const override;
    std::int32_t GetPrecision() const override;
    bool HasDataSource() const override;
    bool IsTimeNonEquidistant() const override;
    bool GetSampleRangeLimits(const KCBaseTimeDiff& start, const KCBaseTimeDiff& length,
                              Strm::SampleRangeValue* result) const override;

    std::uint32_t GetColor() const;
    void SetColor(std::uint32_t color);
    void SetName(const std::wstring& name);
    void SetPrecision(std::int32_t precision);

protected:
    // Called by the base class with valid indices only.
    virtual double GetSampleValue(long long index) const = 0;
    virtual KCBaseTimeDiff GetSampleTime(long long index) const = 0;
    virtual Viz::ESampleType GetSampleType(long long index) const = 0;
    virtual bool IsSampleDrawn(long long index) const = 0;
    virtual bool IsSampleValid(long long index) const = 0;
    // Minimum, maximum and mean of the valid samples with first <= index < last.
    virtual bool GetSampleRangeStatistic(long long first, long long last, Strm::SampleRangeValue* result) const;
    // Last sample at or before `time` on the even grid; 0 without a stream.
    virtual long long Time2Index(const KCBaseTimeDiff& time) const;
    // Time of sample `index` on the even grid; zero for rate 0 or without a stream.
    virtual KCBaseTimeDiff Index2Time(long long index) const;

public:
    virtual ~KCStrmChannel();

    // The exact window: the samples whose own times t lie in start <= t < start + length, as
    // first <= index < last (first == last when none does). GetSampleRangeLimits instead spans the
    // samples at or before each end, so it takes in the sample before the window and leaves out the
    // window's last one; a host that draws columns side by side wants this window.
    void GetSampleWindow(const KCBaseTimeDiff& start, const KCBaseTimeDiff& length, long long* first,
                         long long* last) const;

protected:
    // The first sample whose own time lies at or after `time`; GetNrOfSamples() when none does.
    long long FindFirstSampleAtOrAfter(const KCBaseTimeDiff& time) const;

protected:
    std::weak_ptr<KCIStrmStream> m_wpStream;
    std::wstring m_strName;
    std::uint32_t m_ulColor = 0;
    std::int32_t m_nPrecision = 3;
};
