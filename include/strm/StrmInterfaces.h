#pragma once

#include <strm/base/KCBaseTimeDiff.h>
#include <strm/base/KCBaseUnit.h>
#include <strm/export.h>

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Sample indices and counts are `long long`, which is 64 bits wide on every supported platform.
static_assert(sizeof(long long) == 8, "sample indices are signed 64-bit");

class KCIStrmChannel;
class KCStrmSelection;
class KCStrmSelectionItem;
class KCIStrmSelectionSource;
struct KCStrmSample;

namespace Strm {

// The kind of a stream. Hosts may store further values; the library hands them back unchanged.
enum EStreamType : std::int32_t {
    eStreamTypeUnspecified = 0,
    eStreamTypePhys = 1,
    eStreamTypeVideo = 4,
};

// Which sample GetSampleIndex picks for a time between two samples; other values mean nearest.
enum ERelativeSampleLocation : std::int32_t {
    eSampleLocationBefore = 0,
    eSampleLocationNearest = 1,  // at equal distance the earlier sample
    eSampleLocationAfter = 2,
};

// Minimum, maximum and mean of a range of samples; owned by the caller.
struct SampleRangeValue {
    double m_dMin = 0.0;
    double m_dMax = 0.0;
    double m_dMean = 0.0;
};

}  // namespace Strm

namespace Viz {

// Sample types of the host's plotting vocabulary; the library only produces eSampleTypeNone.
enum ESampleType : std::int32_t {
    eSampleTypeNone = -1,
};

}  // namespace Viz

// Places a stream on the common time axis. Not deleted through this interface, so that the
// stream operations follow these four directly.
class KCIStrmSync {
public:
    virtual double GetSyncStretch() const = 0;
    virtual void SetSyncStretch(double stretch) = 0;
    virtual KCBaseTimeDiff GetSyncOffset() const = 0;
    virtual void SetSyncOffset(const KCBaseTimeDiff& offset) = 0;

protected:
    ~KCIStrmSync() = default;
};

// Everything a stream answers. Streams are always owned through std::shared_ptr.
class KCIStrmStream : public KCIStrmSync {
public:
    virtual size_t GetNrOfChannels() const = 0;
    virtual void AddChannel(std::shared_ptr<KCIStrmChannel> channel) = 0;
    virtual std::shared_ptr<KCIStrmChannel> GetChannel(size_t index) const = 0;
    virtual KCBaseTimeDiff GetStart() const = 0;
    virtual KCBaseTimeDiff GetEnd() const = 0;
    virtual double GetMinValue() const = 0;
    virtual double GetMaxValue() const = 0;
    virtual const KCStrmSelection* GetSelection() const = 0;
    virtual void AddInterval(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end) = 0;
    virtual void AddTimeBin(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end) = 0;
    virtual void ClearSelection() = 0;
    virtual void SetSelectionDataSource(KCIStrmSelectionSource* source) = 0;
    virtual KCBaseUnit GetUnit() const = 0;
    virtual std::wstring GetUnitString() const = 0;
    virtual std::wstring GetName() const = 0;
    virtual void SetName(const std::wstring& name) = 0;
    virtual Strm::EStreamType GetType() const = 0;
    virtual void SetType(Strm::EStreamType type) = 0;
    virtual std::int32_t GetStreamHandle() const = 0;
    virtual bool HasDataSource() const = 0;
    virtual ~KCIStrmStream() = default;
};

// One signal of a stream: samples numbered from 0 with times on the common time axis.
// Channels are owned through std::shared_ptr; the destructor is not part of this interface so
// that the base channel's own operations follow these fifteen directly.
class KCIStrmChannel {
public:
    virtual std::wstring GetName() const = 0;
    virtual long long GetNrOfSamples() const = 0;
    virtual double GetMinValue() const = 0;
    virtual double GetMaxValue() const = 0;
    virtual std::weak_ptr<KCIStrmStream> GetStream() const = 0;
    virtual long long GetSampleIndex(const KCBaseTimeDiff& time, Strm::ERelativeSampleLocation location) const = 0;
    virtual boost::intrusive_ptr<KCStrmSample> GetSample(long long index) const = 0;
    virtual bool GetSample(boost::intrusive_ptr<KCStrmSample>& sample, long long index) const = 0;
    virtual boost::intrusive_ptr<KCStrmSample> GetSampleForTooltip(long long index) const = 0;
    virtual double GetSampleRate() const = 0;
    virtual Viz::ESampleType GetChannelsSampleType() const = 0;
    virtual std::int32_t GetPrecision() const = 0;
    virtual bool HasDataSource() const = 0;
    virtual bool IsTimeNonEquidistant() const = 0;
    virtual bool GetSampleRangeLimits(const KCBaseTimeDiff& start, const KCBaseTimeDiff& length,
                                      Strm::SampleRangeValue* result) const = 0;

protected:
    ~KCIStrmChannel() = default;
};

// Implemented by the host to supply selection items by index.
class KCIStrmSelectionSource {
public:
    // Index of the item at which a walk from `time` starts, or a negative value when there is none.
    virtual long long FindFirstExceeding(const KCBaseTimeDiff& time) = 0;
    // Writes start and end of item `index` into `*item`; false when there is no such item.
    virtual bool GetItem(long long index, KCStrmSelectionItem* item) = 0;
    virtual ~KCIStrmSelectionSource() = default;
};
