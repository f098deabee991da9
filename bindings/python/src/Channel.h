#pragma once

#include <strm/strm.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Py {

// One channel of a recording as the binding serves it: a signal file's physical values or an audio
// file's raw values, on the common axis of the stream it belongs to. Times are microseconds.
// Channels of one signal file may be read from several threads at once; the channels of one audio
// file share the lock of its proxy, which serves one thread at a time.
class Channel {
public:
    Channel(std::shared_ptr<KCStrmPhysChannel> channel, std::shared_ptr<KCIStrmStream> stream);
    Channel(std::shared_ptr<KCStrmAudioChannel> channel, std::shared_ptr<KCStrmAudioStreamPlot> stream,
            std::int32_t audioChannel, std::shared_ptr<std::mutex> proxyLock);

    bool IsAudio() const { return m_spProxy != nullptr; }
    std::string GetLabel() const;
    std::string GetUnit() const;
    long long GetNrOfSamples() const { return m_spChannel->GetNrOfSamples(); }
    double GetSampleRate() const { return m_spChannel->GetSampleRate(); }
    bool IsTimeNonEquidistant() const { return m_spChannel->IsTimeNonEquidistant(); }
    std::string GetFileName() const;
    std::string GetWarning() const;
    // Audio: bits per sample; 0 for a signal.
    int GetBitsPerSample() const;
    // Times on the common axis of the first sample and just past the last (the stream's start and end).
    long long GetStart() const;
    long long GetEnd() const;

    // The samples whose own times t satisfy start <= t < stop, as first <= index < last.
    std::pair<long long, long long> FindWindow(long long start, long long stop) const;
    // Values of first <= index < first + count into `values` (NaN for an invalid sample) and, when
    // `times` is not null, their own times on the common axis in seconds.
    void Read(long long first, long long count, double* values, double* times) const;
    // Count, minimum, maximum, mean and population deviation of the valid samples of first <= index < last.
    KCBaseRangeMoments Measure(long long first, long long last) const;
    // Minimum and maximum of each of n equal columns of [start, stop), over the exact window of each
    // column; NaN for a column without valid samples.
    void Columns(long long start, long long stop, long long n, double* min, double* max) const;
    // The spans [end of a sample, next sample) on the common axis where consecutive samples lie more
    // than `threshold` apart; a sample's end is its time plus one sample period.
    std::vector<std::pair<long long, long long>> FindGaps(long long threshold) const;

private:
    std::unique_lock<std::mutex> LockProxy() const;
    bool Extremes(long long first, long long last, double* min, double* max) const;

    std::shared_ptr<KCStrmChannel> m_spChannel;
    std::shared_ptr<KCIStrmStream> m_spStream;
    std::shared_ptr<KCBioBiofile> m_spBioFile;
    std::shared_ptr<KCSndAudioStreamProxy> m_spProxy;
    std::int32_t m_nAudioChannel = 0;
    std::shared_ptr<std::mutex> m_spProxyLock;
};

}  // namespace Py
