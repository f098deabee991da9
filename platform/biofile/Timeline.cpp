/*
 * Converts between sample indices and microseconds for three layouts: a computed even grid,
 * records with stored onsets, and one stored time per sample. The first two searches estimate an
 * index by floating-point division, then let Settle correct it against the same rounded times that
 * GetTime gives, so both directions agree. The third searches its stored times directly.
 */
#include "platform/biofile/Timeline.h"

#include <strm/base/KCBaseMathUtils.h>

#include <algorithm>
#include <cmath>

namespace Bio {
namespace {

// Corrects an estimate i of the last sample at or before `time` by whole steps, within 0 ≤ i < n.
template <typename TimeOf>
std::int64_t Settle(std::int64_t i, std::int64_t n, long long time, TimeOf timeOf) noexcept
{
    // Needs n of at least 1, since clamp requires its lower bound not to exceed its upper one.
    i = std::clamp<std::int64_t>(i, 0, n - 1);
    while (i > 0 && timeOf(i) > time)
        --i;
    while (i + 1 < n && timeOf(i + 1) <= time)
        ++i;
    return i;
}

}  // namespace

bool LiesOnEvenGrid(const std::vector<long long>& times, std::uint64_t step, double rate, long long tolerance) noexcept
{
    for (std::size_t k = 0; k < times.size(); ++k) {
        const long long grid = KCBaseMathUtils::CalculateOffset(static_cast<long long>(k * step), rate).GetTimeDiff();
        // Saturation keeps a wild onset from wrapping round into the tolerance.
        const long long off = SaturatedDifference(times[k], grid);
        if (off > tolerance || off < -tolerance)
            return false;
    }
    return true;
}

KCBaseTimeDiff KCEvenTimeline::GetTime(std::uint64_t index) const noexcept
{
    return KCBaseMathUtils::CalculateOffset(static_cast<long long>(index), m_dRate);
}

std::int64_t KCEvenTimeline::FindLastBefore(const KCBaseTimeDiff& time) const noexcept
{
    if (m_nSamples == 0 || time.GetTimeDiff() < 0)
        return -1;
    // At 256 samples per second, 10000 µs gives x = 2.56: 2187.5 µs past sample 2 and 1718.75 µs
    // short of sample 3, so 2 is returned without settling.
    const double x = time.GetSeconds() * m_dRate;
    const double below = std::floor(x);
    // Far enough from both neighbouring grid times that their rounding to microseconds cannot
    // matter, the estimate is the answer; times below 2^48 µs keep the error of x well under that.
    const double fromBelow = (x - below) * m_dMicrosecondsPerSample;
    if (time.GetTimeDiff() < (1LL << 48) && fromBelow >= 1.0 && m_dMicrosecondsPerSample - fromBelow >= 1.0 &&
        below + 1.0 < static_cast<double>(m_nSamples))
        return static_cast<std::int64_t>(below);
    const std::int64_t estimate = KCBaseMathUtils::FloorSaturated(x);
    return Settle(estimate, static_cast<std::int64_t>(m_nSamples), time.GetTimeDiff(),
                  [this](std::int64_t i) { return GetTime(static_cast<std::uint64_t>(i)).GetTimeDiff(); });
}

KCRecordTimeline::KCRecordTimeline(std::shared_ptr<const std::vector<long long>> onsets, std::uint64_t samplesPerRecord,
                                   double recordMicroseconds)
    : m_spOnsets(std::move(onsets)), m_nSamplesPerRecord(samplesPerRecord),
      m_dSampleMicroseconds(recordMicroseconds / static_cast<double>(samplesPerRecord))
{
}

long long KCRecordTimeline::GetTimeInRecord(std::uint64_t within) const noexcept
{
    return KCBaseMathUtils::RoundSaturated(static_cast<double>(within) * m_dSampleMicroseconds);
}

KCBaseTimeDiff KCRecordTimeline::GetTime(std::uint64_t index) const noexcept
{
    // A record size of zero would divide by zero here.
    const std::uint64_t record = index / m_nSamplesPerRecord;
    return KCBaseTimeDiff((*m_spOnsets)[record] + GetTimeInRecord(index % m_nSamplesPerRecord));
}

std::int64_t KCRecordTimeline::FindLastBefore(const KCBaseTimeDiff& time) const noexcept
{
    const long long t = time.GetTimeDiff();
    const std::vector<long long>& onsets = *m_spOnsets;
    // The record wanted is the one before the first onset later than t; a time equal to an onset
    // belongs to the record starting there.
    const auto after = std::upper_bound(onsets.begin(), onsets.end(), t);
    if (after == onsets.begin())
        return -1;
    const long long onset = *(after - 1);
    const auto record = static_cast<std::int64_t>(after - 1 - onsets.begin());
    const auto perRecord = static_cast<std::int64_t>(m_nSamplesPerRecord);
    const long long fromOnset = SaturatedDifference(t, onset);
    const std::int64_t estimate =
        KCBaseMathUtils::FloorSaturated(static_cast<double>(fromOnset) / m_dSampleMicroseconds);
    // Three samples in a 1 s record put sample 1 at 333333 µs; dividing that time gives just under
    // 1, and Settle moves the estimate from 0 to 1. A time in a gap after the record clamps to its
    // last sample.
    const std::int64_t within = Settle(estimate, perRecord, fromOnset, [this](std::int64_t j) {
        return GetTimeInRecord(static_cast<std::uint64_t>(j));
    });
    return record * perRecord + within;
}

std::int64_t KCSampleTimeline::FindLastBefore(const KCBaseTimeDiff& time) const noexcept
{
    // Among equal times the last wins: 5 in {0, 5, 5, 9} gives index 2.
    const auto after = std::upper_bound(m_vecTimes.begin(), m_vecTimes.end(), time.GetTimeDiff());
    return static_cast<std::int64_t>(after - m_vecTimes.begin()) - 1;
}

}  // namespace Bio
