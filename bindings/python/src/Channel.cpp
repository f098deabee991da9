/*
 * Serves the queries on one channel from one of two sources: a signal file or an audio proxy. Each
 * constructor sets just one of them, and IsAudio picks the branch by testing the proxy. Signal
 * times pass through the stretch and the offset of the stream, while audio times get only the
 * offset added here. Sample ranges are half-open, so the pair from FindWindow can go straight to
 * Measure, or to Read as a first index and a count. FindWindow, Read, Measure and Columns take the
 * lock shared by the channels of an audio file, and Extremes relies on its caller holding it.
 */
#include "Channel.h"

#include <strm/base/KCBasePathText.h>

#include <cmath>
#include <limits>

namespace Py {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A stream's mapping of a file's own time onto the common axis, read once per call.
struct AxisMapping {
    explicit AxisMapping(const KCIStrmStream& stream)
        : m_dStretch(stream.GetSyncStretch()), m_tdOffset(stream.GetSyncOffset())
    {
    }
    // As the signal channel maps its file's times: divided by the stretch, then moved by the offset.
    KCBaseTimeDiff FromFile(KCBaseTimeDiff time) const
    {
        // With a stretch of 2 and an offset of 1 s, a file time of 10 s becomes 10 / 2 + 1 = 6 s.
        if (m_dStretch != 1.0)
            time /= m_dStretch;
        return time + m_tdOffset;
    }
    double m_dStretch;
    KCBaseTimeDiff m_tdOffset;
};

}  // namespace

// The channel is copied, not moved, because the initializer of m_spBioFile still reads it after
// m_spChannel is set.
Channel::Channel(std::shared_ptr<KCStrmPhysChannel> channel, std::shared_ptr<KCIStrmStream> stream)
    : m_spChannel(channel), m_spStream(std::move(stream)), m_spBioFile(channel->GetBioFile())
{
}

Channel::Channel(std::shared_ptr<KCStrmAudioChannel> channel, std::shared_ptr<KCStrmAudioStreamPlot> stream,
                 std::int32_t audioChannel, std::shared_ptr<std::mutex> proxyLock)
    : m_spChannel(std::move(channel)), m_spStream(stream), m_spProxy(stream->GetAudioStreamProxy()),
      m_nAudioChannel(audioChannel), m_spProxyLock(std::move(proxyLock))
{
}

// A signal channel has no mutex and gets an empty lock that owns nothing, so callers need no
// branch. The mutex is not recursive: a method holding it must not call another that locks.
std::unique_lock<std::mutex> Channel::LockProxy() const
{
    return m_spProxyLock ? std::unique_lock<std::mutex>(*m_spProxyLock) : std::unique_lock<std::mutex>();
}

// An unnamed channel, such as that of a mono audio file, takes the name of its stream.
std::string Channel::GetLabel() const
{
    const std::wstring name = m_spChannel->GetName();
    return Base::WideToUtf8(name.empty() ? m_spStream->GetName() : name);
}

std::string Channel::GetUnit() const
{
    return IsAudio() ? std::string() : Base::WideToUtf8(m_spBioFile->GetField(KCBioBiofile::ePredefinedFieldUnit));
}

std::string Channel::GetFileName() const
{
    return Base::PathToUtf8(IsAudio() ? m_spProxy->GetFilePath() : m_spBioFile->GetBinFilename());
}

std::string Channel::GetWarning() const { return IsAudio() ? std::string() : m_spBioFile->GetWarningText(); }

int Channel::GetBitsPerSample() const { return IsAudio() ? m_spProxy->GetBitsPerSample() : 0; }

long long Channel::GetStart() const
{
    if (IsAudio())
        return (m_spProxy->GetT(0) + m_spStream->GetSyncOffset()).GetTimeDiff();
    return AxisMapping(*m_spStream).FromFile(m_spBioFile->GetTimeRelative(0)).GetTimeDiff();
}

long long Channel::GetEnd() const
{
    const long long count = GetNrOfSamples();
    // An empty channel ends where it starts, and count - 1 below never goes negative.
    if (count == 0)
        return GetStart();
    const double rate = GetSampleRate();
    // A rate of 0 must not reach the division. For 1000 even samples at 250 Hz from 0, the last
    // lies at 3.996 s and the period of 4 ms puts the end at 4 s.
    const KCBaseTimeDiff period = rate > 0.0 ? KCBaseTimeDiff::FromSeconds(1.0 / rate) : KCBaseTimeDiff();
    const auto last = static_cast<std::uint64_t>(count - 1);
    if (IsAudio())
        return (m_spProxy->GetT(count - 1) + period + m_spStream->GetSyncOffset()).GetTimeDiff();
    const AxisMapping axis(*m_spStream);
    // The period is added in file time, before the mapping, so that it is stretched along with the
    // sample times.
    return axis.FromFile(m_spBioFile->GetTimeRelative(last) + period).GetTimeDiff();
}

std::pair<long long, long long> Channel::FindWindow(long long start, long long stop) const
{
    long long first = 0;
    long long last = 0;
    const auto lock = LockProxy();
    // The second argument is a length, not the stop time.
    m_spChannel->GetSampleWindow(KCBaseTimeDiff(start), KCBaseTimeDiff(stop) - KCBaseTimeDiff(start), &first, &last);
    return {first, last};
}

void Channel::Read(long long first, long long count, double* values, double* times) const
{
    if (IsAudio()) {
        const auto lock = LockProxy();
        const KCBaseTimeDiff offset = m_spStream->GetSyncOffset();
        for (long long i = 0; i < count; ++i) {
            values[i] = m_spProxy->GetY(m_nAudioChannel, first + i, KCSndAudioStreamProxy::ePrecisionExact);
            if (times != nullptr)
                times[i] = (m_spProxy->GetT(first + i) + offset).GetSeconds();
        }
        return;
    }
    // Must come before the casts below, where a negative count would turn into a huge unsigned
    // one.
    if (count <= 0)
        return;
    // Samples outside the file are invalid, as GetSample answers them.
    const std::uint64_t read = first < 0 ? 0
                                         : m_spBioFile->GetSampleValues(static_cast<std::uint64_t>(first),
                                                                        static_cast<std::uint64_t>(count), values);
    // If 7 of 10 values were read, the last 3 become NaN; a negative first reads none, so the
    // whole run is NaN. Times are still written for the full count.
    std::fill(values + read, values + count, kNaN);
    if (times == nullptr)
        return;
    const AxisMapping axis(*m_spStream);
    for (long long i = 0; i < count; ++i)
        times[i] = axis.FromFile(m_spBioFile->GetTimeRelative(static_cast<std::uint64_t>(first + i))).GetSeconds();
}

KCBaseRangeMoments Channel::Measure(long long first, long long last) const
{
    if (last <= first)
        return KCBaseRangeMoments();
    if (IsAudio()) {
        const auto lock = LockProxy();
        return m_spProxy->GetSampleRangeMoments(m_nAudioChannel, first, last);
    }
    return m_spBioFile->GetSampleRangeMoments(first, last);
}

// Takes no lock itself, because Columns already holds it. On false the caller must not use min and
// max.
bool Channel::Extremes(long long first, long long last, double* min, double* max) const
{
    if (last <= first)
        return false;
    if (IsAudio())
        return m_spProxy->GetSampleRangeStatistic(m_nAudioChannel, first, last, min, max);
    return m_spBioFile->GetSampleRangeStatistic(first, last, min, max);
}

void Channel::Columns(long long start, long long stop, long long n, double* min, double* max) const
{
    // Held across the whole loop, as both the window search and Extremes may use the proxy.
    const auto lock = LockProxy();
    // start + span·k ÷ n without overflow, in unsigned arithmetic (the span of stop > start fits in it),
    // for n below 2^31 as the caller keeps it.
    const unsigned long long span = static_cast<unsigned long long>(stop) - static_cast<unsigned long long>(start);
    const auto count = static_cast<unsigned long long>(n);
    // Splitting the span into quotient and remainder keeps the products small. For start 0, span
    // 10 and n 4 the edges are 0, 2, 5, 7 and 10: edge(2) is 2 * 2 + 2 * 2 / 4 = 5. The last edge
    // is exactly stop, and neighbouring columns share an edge, so they neither overlap nor leave a
    // hole.
    const auto edge = [&](long long k) {
        const auto step = static_cast<unsigned long long>(k);
        return static_cast<long long>(static_cast<unsigned long long>(start) + span / count * step +
                                      span % count * step / count);
    };
    for (long long k = 0; k < n; ++k) {
        const long long from = edge(k);
        long long first = 0;
        long long last = 0;
        m_spChannel->GetSampleWindow(KCBaseTimeDiff(from), KCBaseTimeDiff(edge(k + 1)) - KCBaseTimeDiff(from), &first,
                                     &last);
        if (!Extremes(first, last, &min[k], &max[k]))
            min[k] = max[k] = kNaN;
    }
}

std::vector<std::pair<long long, long long>> Channel::FindGaps(long long threshold) const
{
    std::vector<std::pair<long long, long long>> gaps;
    const long long count = GetNrOfSamples();
    // Audio reports no gaps, and fewer than two samples have no distance to compare.
    if (IsAudio() || count < 2)
        return gaps;
    const double rate = GetSampleRate();
    const KCBaseTimeDiff period = rate > 0.0 ? KCBaseTimeDiff::FromSeconds(1.0 / rate) : KCBaseTimeDiff();
    const AxisMapping axis(*m_spStream);
    KCBaseTimeDiff previous = m_spBioFile->GetTimeRelative(0);
    for (long long i = 1; i < count; ++i) {
        const KCBaseTimeDiff time = m_spBioFile->GetTimeRelative(static_cast<std::uint64_t>(i));
        // The distance runs from sample time to sample time in the file's own time, before the
        // stretch. With a period of 4 ms, a threshold of 6000 and samples at 0 and 20 ms, 20000
        // exceeds 6000 and the gap runs from 4 to 20 ms, given no stretch or offset.
        if ((time - previous).GetTimeDiff() > threshold)
            gaps.emplace_back(axis.FromFile(previous + period).GetTimeDiff(), axis.FromFile(time).GetTimeDiff());
        previous = time;
    }
    return gaps;
}

}  // namespace Py
