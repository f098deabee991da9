#pragma once

#include <strm/KCStrmChannel.h>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// A channel over a table of values on the even grid of its rate; samples are valid unless marked
// otherwise, and every other sample is drawn. m_tdShift moves the records' times (not the grid),
// so that channels of one stream can start at different times. Exposes the protected operations.
class TableChannel : public KCStrmChannel {
public:
    TableChannel(std::shared_ptr<KCIStrmStream> stream, std::vector<double> values, double rate = 1.0)
        : KCStrmChannel(std::move(stream)), m_vecValues(std::move(values)), m_vecValid(m_vecValues.size(), true),
          m_dRate(rate)
    {
    }

    using KCStrmChannel::GetSampleRangeStatistic;
    using KCStrmChannel::GetSampleTime;
    using KCStrmChannel::GetSampleType;
    using KCStrmChannel::GetSampleValue;
    using KCStrmChannel::Index2Time;
    using KCStrmChannel::IsSampleDrawn;
    using KCStrmChannel::IsSampleValid;
    using KCStrmChannel::Time2Index;

    long long GetNrOfSamples() const override { return static_cast<long long>(m_vecValues.size()); }
    double GetSampleRate() const override { return m_dRate; }
    bool HasDataSource() const override { return m_bHasDataSource; }

    std::vector<double> m_vecValues;
    std::vector<bool> m_vecValid;
    double m_dRate;
    bool m_bHasDataSource = true;
    KCBaseTimeDiff m_tdShift;

protected:
    double GetSampleValue(long long index) const override { return m_vecValues.at(Slot(index)); }
    KCBaseTimeDiff GetSampleTime(long long index) const override { return Index2Time(index) + m_tdShift; }
    Viz::ESampleType GetSampleType(long long) const override { return Viz::eSampleTypeNone; }
    bool IsSampleDrawn(long long index) const override { return index % 2 == 0; }
    bool IsSampleValid(long long index) const override { return m_vecValid.at(Slot(index)); }

private:
    // at() turns a call with an index the base class promised never to pass into a test failure.
    static size_t Slot(long long index) { return index < 0 ? static_cast<size_t>(-1) : static_cast<size_t>(index); }
};
