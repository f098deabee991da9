#pragma once

#include <strm/KCStrmStream.h>
#include <strm/StrmInterfaces.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/base/KCBaseUnit.h>
#include <strm/export.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A video on the common time axis: frame rate, frame count and length, no channels. It starts
// at its sync offset and always counts as having data.
class STRM_EXPORT KCStrmVideoStream : public KCStrmStream {
public:
    KCStrmVideoStream(const KCBaseUnit& unit, const std::wstring& name);
    KCStrmVideoStream(const KCStrmVideoStream& other);
    KCStrmVideoStream& operator=(const KCStrmVideoStream& other);

    // `frameDuration` in units of 100 ns; the three values are stored independently, unchecked.
    void Init(const long long& frameDuration, const long long& frameCount, const KCBaseTimeDiff& length);

    size_t GetNrOfChannels() const override;
    KCBaseTimeDiff GetStart() const override;
    KCBaseTimeDiff GetEnd() const override;
    Strm::EStreamType GetType() const override;
    bool HasDataSource() const override;
    ~KCStrmVideoStream() override;

    virtual double GetSampleRate() const;
    virtual long long GetNrOfSamples() const;
    // Always empty; the stream interface's GetChannel(size_t) still answers from the channel list.
    virtual std::shared_ptr<KCIStrmChannel> GetChannel(std::int32_t index) const;
    using KCStrmStream::GetChannel;

protected:
    double m_dSampleRate = 25.0;
    long long m_nNrOfSamples = 0;
    KCBaseTimeDiff m_tdDuration;
};
