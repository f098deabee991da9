/*
 * Supplies the sample lookups, value extremes and range figures of a channel, built on per-sample
 * queries for count, value, time and validity such as KCStrmPhysChannel implements over a file.
 * Time and index are converted through the sample rate and the sync offset and stretch of the
 * stream, which is held only weakly, so the stream must still be alive for a conversion to mean
 * anything. GetSampleIndex turns a time into an index on the even grid and does not limit it to
 * existing samples. FindFirstSampleAtOrAfter starts from that guess and corrects it by the real
 * sample times, and GetSampleWindow builds its range from two such searches.
 */
#include <strm/KCStrmChannel.h>
#include <strm/base/KCBaseMathUtils.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {
constexpr long long kMaxIndex = std::numeric_limits<long long>::max();
constexpr long long kMinIndex = std::numeric_limits<long long>::min();
// Products beyond this are saturated by the floor; correcting them would only walk the wrap.
constexpr double kCorrectableIndex = 4.0e18;

// Stays at the largest index, since adding 1 there would overflow a signed number.
long long NextIndex(long long index) { return index == kMaxIndex ? index : index + 1; }

// |a − b| of the microsecond counts, without overflow.
std::uint64_t Distance(const KCBaseTimeDiff& a, const KCBaseTimeDiff& b)
{
    // Unsigned subtraction wraps modulo 2^64, so the larger minus the smaller is exact even where
    // the signed difference would not fit: 5 and -3 give 8.
    const auto x = static_cast<std::uint64_t>(a.GetTimeDiff());
    const auto y = static_cast<std::uint64_t>(b.GetTimeDiff());
    return a.GetTimeDiff() >= b.GetTimeDiff() ? x - y : y - x;
}

KCBaseTimeDiff GridTime(long long index, double rate, double stretch, const KCBaseTimeDiff& offset)
{
    return KCBaseMathUtils::CalculateOffset(index, stretch * rate) + offset;
}
}  // namespace

// The channel keeps a weak reference and does not extend the stream's life.
KCStrmChannel::KCStrmChannel(std::shared_ptr<KCIStrmStream> stream) : m_wpStream(std::move(stream)) {}

KCStrmChannel::KCStrmChannel(std::shared_ptr<KCIStrmStream> stream, const std::wstring& name)
    : m_wpStream(std::move(stream)), m_strName(name)
{
}

KCStrmChannel::KCStrmChannel(const KCStrmChannel& other) = default;
KCStrmChannel& KCStrmChannel::operator=(const KCStrmChannel& other) = default;
KCStrmChannel::~KCStrmChannel() = default;

std::wstring KCStrmChannel::GetName() const { return m_strName; }

// Reads each sample once and does not ask whether it is valid. An empty channel answers 0.0, which
// a caller can tell from a real minimum only by the sample count.
double KCStrmChannel::GetMinValue() const
{
    const long long count = GetNrOfSamples();
    if (count <= 0)
        return 0.0;
    double minimum = GetSampleValue(0);
    for (long long i = 1; i < count; ++i) {
        const double value = GetSampleValue(i);
        if (value < minimum)
            minimum = value;
    }
    return minimum;
}

double KCStrmChannel::GetMaxValue() const
{
    const long long count = GetNrOfSamples();
    if (count <= 0)
        return 0.0;
    // Seeding with sample 0 instead of 0.0 keeps an all-negative channel right: -5 and -2 give -2.
    double maximum = GetSampleValue(0);
    for (long long i = 1; i < count; ++i) {
        const double value = GetSampleValue(i);
        if (value > maximum)
            maximum = value;
    }
    return maximum;
}

std::weak_ptr<KCIStrmStream> KCStrmChannel::GetStream() const { return m_wpStream; }

// An exact hit answers its own index whatever the location. Otherwise, with grid times 10 ms apart
// from 0, a time of 14 ms gives 1 for before, 2 for after and 1 for nearest; at 15 ms the tie goes
// to the earlier index. The answer may be negative or beyond the last sample, so callers check it
// against the count.
long long KCStrmChannel::GetSampleIndex(const KCBaseTimeDiff& time, Strm::ERelativeSampleLocation location) const
{
    // Held for the whole lookup so that every conversion sees the same stream.
    const std::shared_ptr<KCIStrmStream> stream = m_wpStream.lock();
    if (!stream)
        return 0;
    const long long i = Time2Index(time);
    const KCBaseTimeDiff before = Index2Time(i);
    if (before == time)
        return i;
    switch (location) {
    case Strm::eSampleLocationBefore: return i;
    case Strm::eSampleLocationAfter: return NextIndex(i);
    default: {
        const long long next = NextIndex(i);
        return Distance(before, time) <= Distance(Index2Time(next), time) ? i : next;
    }
    }
}

boost::intrusive_ptr<KCStrmSample> KCStrmChannel::GetSample(long long index) const
{
    if (index < 0 || index >= GetNrOfSamples())
        return {};
    const double value = GetSampleValue(index);
    const KCBaseTimeDiff time = GetSampleTime(index);
    const Viz::ESampleType type = GetSampleType(index);
    const bool drawn = IsSampleDrawn(index);
    const bool valid = IsSampleValid(index);
    // The false makes the pointer take over the reference the new sample already carries; adding
    // another would keep the sample from ever being freed.
    return boost::intrusive_ptr<KCStrmSample>(new KCStrmSample(index, valid, type, time, value, drawn), false);
}

// Refills the caller's sample in place, so other holders of that sample see the new content too.
// When it returns false the sample is unchanged.
bool KCStrmChannel::GetSample(boost::intrusive_ptr<KCStrmSample>& sample, long long index) const
{
    if (!sample || index < 0 || index >= GetNrOfSamples())
        return false;
    KCStrmSample& record = *sample;
    record.m_nIndex = index;
    record.m_tdTime = GetSampleTime(index);
    record.m_dValue = GetSampleValue(index);
    record.m_eType = GetSampleType(index);
    record.m_bDrawn = IsSampleDrawn(index);
    record.m_bValid = IsSampleValid(index);
    return true;
}

boost::intrusive_ptr<KCStrmSample> KCStrmChannel::GetSampleForTooltip(long long index) const
{
    return GetSample(index);
}

Viz::ESampleType KCStrmChannel::GetChannelsSampleType() const { return Viz::eSampleTypeNone; }

std::int32_t KCStrmChannel::GetPrecision() const { return m_nPrecision; }

bool KCStrmChannel::HasDataSource() const { return true; }

// GetSampleRangeLimits relies on this answer to choose between the grid time and the sample's own
// time.
bool KCStrmChannel::IsTimeNonEquidistant() const { return false; }

bool KCStrmChannel::GetSampleRangeLimits(const KCBaseTimeDiff& start, const KCBaseTimeDiff& length,
                                         Strm::SampleRangeValue* result) const
{
    if (!result)
        return false;
    const KCBaseTimeDiff end = start + length;
    const long long first = GetSampleIndex(start, Strm::eSampleLocationBefore);
    const long long last = GetSampleIndex(end, Strm::eSampleLocationBefore);
    const long long count = GetNrOfSamples();
    // The window lies wholly behind the last sample or wholly before the first.
    if (first >= count || last < 0)
        return false;
    if (first == last) {
        // Uneven channels are checked against the sample's own time; the grid time means nothing there.
        const KCBaseTimeDiff sampleTime = IsTimeNonEquidistant() ? GetSampleTime(first) : Index2Time(first);
        // Both ends falling on one index does not mean the sample is inside: with samples every 10
        // ms, a window from 12 to 18 ms gives index 1 twice, yet that sample lies at 10 ms.
        if (sampleTime < start || end < sampleTime)
            return false;
    }
    const long long lastClamped = std::min(last, count - 1);
    const long long firstClamped = std::min(std::max(first, 0LL), lastClamped);
    if (lastClamped - firstClamped >= 1)
        return GetSampleRangeStatistic(firstClamped, lastClamped, result);

    const long long nearest = GetSampleIndex(start, Strm::eSampleLocationNearest);
    if (nearest < 0 || nearest >= count || !IsSampleValid(nearest))
        return false;
    const double value = GetSampleValue(nearest);
    result->m_dMin = value;
    result->m_dMax = value;
    result->m_dMean = value;
    return true;
}

std::uint32_t KCStrmChannel::GetColor() const { return m_ulColor; }

void KCStrmChannel::SetColor(std::uint32_t color) { m_ulColor = color; }

void KCStrmChannel::SetName(const std::wstring& name) { m_strName = name; }

void KCStrmChannel::SetPrecision(std::int32_t precision) { m_nPrecision = precision; }

// Covers first up to but not including last, and skips invalid samples in the mean's divisor as
// well. For 2, an invalid sample and 6, the range 0 to 3 gives minimum 2, maximum 6 and mean 4.
// Without a valid sample it returns false and leaves the result as it was.
bool KCStrmChannel::GetSampleRangeStatistic(long long first, long long last, Strm::SampleRangeValue* result) const
{
    if (!result || first >= last)
        return false;
    double minimum = 0.0;
    double maximum = 0.0;
    double sum = 0.0;
    long long taken = 0;
    for (long long i = first; i < last; ++i) {
        if (!IsSampleValid(i))
            continue;
        const double value = GetSampleValue(i);
        if (taken == 0) {
            minimum = value;
            maximum = value;
        } else if (value < minimum) {
            minimum = value;
        } else if (value > maximum) {
            maximum = value;
        }
        sum += value;
        ++taken;
    }
    if (taken == 0)
        return false;
    result->m_dMin = minimum;
    result->m_dMax = maximum;
    result->m_dMean = sum / static_cast<double>(taken);
    return true;
}

// Removes the offset, then scales by rate and stretch. With offset 1 s, stretch 2 and rate 200, a
// time of 1.5 s gives 0.5 * 200 * 2 = index 200.
long long KCStrmChannel::Time2Index(const KCBaseTimeDiff& time) const
{
    const std::shared_ptr<KCIStrmStream> stream = m_wpStream.lock();
    if (!stream)
        return 0;
    const KCBaseTimeDiff offset = stream->GetSyncOffset();
    const double stretch = stream->GetSyncStretch();
    const double rate = GetSampleRate();
    const double seconds = static_cast<double>((time - offset).GetTimeDiff()) * 1e-6;
    const double position = stretch * (rate * seconds);
    long long index = KCBaseMathUtils::FloorSaturated(position);

    // The grid times are rounded to microseconds, so the floor can miss by one where a sample
    // time was rounded: answer the i with time(i) <= time < time(i + 1).
    if (stretch * rate > 0.0 && std::fabs(position) < kCorrectableIndex) {
        // At rate 3, sample 1 is rounded to 333333 µs, which scales back to 0.999999 and floors to
        // 0; the second test lifts it to 1. The limit checks come first so that neither neighbour
        // overflows.
        if (index > kMinIndex && time < GridTime(index, rate, stretch, offset))
            --index;
        else if (index < kMaxIndex && !(time < GridTime(index + 1, rate, stretch, offset)))
            ++index;
    }
    return index;
}

// A rate of zero or a vanished stream gives time 0, without the offset.
KCBaseTimeDiff KCStrmChannel::Index2Time(long long index) const
{
    const double rate = GetSampleRate();
    if (rate == 0.0)
        return KCBaseTimeDiff(0);
    const std::shared_ptr<KCIStrmStream> stream = m_wpStream.lock();
    if (!stream)
        return KCBaseTimeDiff(0);
    return GridTime(index, rate, stream->GetSyncStretch(), stream->GetSyncOffset());
}

// Returns an index from 0 to the count, where the count means that every sample lies before the
// time. Sample times must not descend. With times 0, 10, 10, 10, 20, a search for 10 and a guess
// of 2, sample 1 is already at 10 and sample 0 is before it, so the answer is 1.
long long KCStrmChannel::FindFirstSampleAtOrAfter(const KCBaseTimeDiff& time) const
{
    const long long count = GetNrOfSamples();
    if (count <= 0)
        return 0;
    // The lookup's guess is exact on most channels; where its rounding or a run of equal times puts it
    // off, the sample times themselves decide, by steps that double and then halve.
    const long long guess = std::clamp(GetSampleIndex(time, Strm::eSampleLocationAfter), 0LL, count);
    long long below = -1;     // the last index known to lie before `time`
    long long above = count;  // the first index known to lie at or after it
    if (guess > 0 && GetSampleTime(guess - 1) >= time) {
        above = guess - 1;
        // Once doubling could pass the count, the step becomes the count itself, which ends the
        // loop without overflow. If no earlier sample is found, below stays -1 and the halving
        // covers the rest.
        for (long long step = 1; step <= above; step = step <= count / 2 ? step * 2 : count) {
            const long long probe = above - step;
            if (GetSampleTime(probe) < time) {
                below = probe;
                break;
            }
            above = probe;
        }
    } else if (guess < count && GetSampleTime(guess) < time) {
        below = guess;
        for (long long step = 1; step < count - below; step = step <= count / 2 ? step * 2 : count) {
            const long long probe = below + step;
            if (GetSampleTime(probe) >= time) {
                above = probe;
                break;
            }
            below = probe;
        }
    } else {
        // Both neighbours confirm the guess, so no search is needed.
        return guess;
    }
    // The middle lies strictly between the two bounds, so the markers -1 and count are never read
    // as samples.
    while (above - below > 1) {
        const long long middle = below + (above - below) / 2;
        if (GetSampleTime(middle) < time)
            below = middle;
        else
            above = middle;
    }
    return above;
}

// Yields a half-open index range for times from start up to but not including start + length, so
// adjoining windows share no sample. With samples at 0, 10, 20 and 30 ms, start 10 and length 20
// give 1 and 3. Either output pointer may be null.
void KCStrmChannel::GetSampleWindow(const KCBaseTimeDiff& start, const KCBaseTimeDiff& length, long long* first,
                                    long long* last) const
{
    const long long from = FindFirstSampleAtOrAfter(start);
    // A negative length, or an end that wraps past the largest time, holds no sample.
    const bool empty = length.GetTimeDiff() <= 0 || start + length < start;
    const long long to = empty ? from : std::max(from, FindFirstSampleAtOrAfter(start + length));
    if (first)
        *first = from;
    if (last)
        *last = to;
}
