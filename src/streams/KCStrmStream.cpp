/*
 * Keeps a stream's channels, sync values, selection and descriptive fields, and derives its time
 * span and value range from the channels on each call. Nothing derived is cached, so a channel
 * added or a sync value changed shows in the next answer. Selection calls are passed on to the
 * KCStrmSelection member. Null channels may stand in the list, and the loops here step over them.
 */
#include <strm/KCStrmChannel.h>
#include <strm/KCStrmSample.h>
#include <strm/KCStrmStream.h>
#include <strm/base/KCBaseStringDefines.h>

#include <cfloat>
#include <utility>

namespace {
// Time of sample 0 (first) or of the last sample of every channel that has data; `better` picks
// the answer among them. Zero when no channel contributes.
template <typename TBetter>
KCBaseTimeDiff CollectSampleTime(const std::vector<std::shared_ptr<KCIStrmChannel>>& channels, bool last,
                                 TBetter better)
{
    // Set once a sample has been taken, so the initial zero does not compete: for starts 300 and
    // 200 the answer is 200, where a plain minimum with zero would give 0.
    bool found = false;
    KCBaseTimeDiff answer(0);
    for (const std::shared_ptr<KCIStrmChannel>& channel : channels) {
        if (!channel || !channel->HasDataSource())
            continue;
        const long long count = channel->GetNrOfSamples();
        // Without this check an empty channel would be asked for sample -1 when the last one is
        // wanted.
        if (count <= 0)
            continue;
        const boost::intrusive_ptr<KCStrmSample> sample = channel->GetSample(last ? count - 1 : 0);
        if (!sample)
            continue;
        if (!found || better(sample->m_tdTime, answer))
            answer = sample->m_tdTime;
        found = true;
    }
    return answer;
}

// The first channel's extreme, replaced only by a strictly better one of a later channel.
template <typename TValue, typename TBetter>
double CollectExtreme(const std::vector<std::shared_ptr<KCIStrmChannel>>& channels, double none, TValue value,
                      TBetter better)
{
    // Makes the first non-null channel's value count whatever it is; `none` is returned only when
    // there is no such channel.
    bool found = false;
    double answer = none;
    for (const std::shared_ptr<KCIStrmChannel>& channel : channels) {
        if (!channel)
            continue;
        const double candidate = value(*channel);
        if (!found || better(candidate, answer))
            answer = candidate;
        found = true;
    }
    return answer;
}
}  // namespace

KCStrmStream::KCStrmStream(const KCBaseUnit& unit, const std::wstring& name)
    : m_uUnit(unit), m_strName(name), m_tdSyncOffset(0)
{
}

// A copy shares the channel objects but gets its own intervals and time bins, since
// KCStrmSelection clones its items.
KCStrmStream::KCStrmStream(const KCStrmStream& other) = default;
KCStrmStream& KCStrmStream::operator=(const KCStrmStream& other) = default;
KCStrmStream::~KCStrmStream() = default;

double KCStrmStream::GetSyncStretch() const { return m_dSyncStretch; }

void KCStrmStream::SetSyncStretch(double stretch) { m_dSyncStretch = stretch; }

KCBaseTimeDiff KCStrmStream::GetSyncOffset() const { return m_tdSyncOffset; }

// KCStrmPhysChannel reads this offset in each time conversion, so setting it moves the times of
// such channels without touching them.
void KCStrmStream::SetSyncOffset(const KCBaseTimeDiff& offset) { m_tdSyncOffset = offset; }

size_t KCStrmStream::GetNrOfChannels() const { return m_vecChannels.size(); }

void KCStrmStream::AddChannel(std::shared_ptr<KCIStrmChannel> channel) { m_vecChannels.push_back(std::move(channel)); }

// An empty pointer means an index past the end, or a null channel that was added at that position.
std::shared_ptr<KCIStrmChannel> KCStrmStream::GetChannel(size_t index) const
{
    if (index >= m_vecChannels.size())
        return {};
    return m_vecChannels[index];
}

// The earliest first sample among the channels with data, as the channels report it; for
// KCStrmPhysChannel the sync offset is already in that time and must not be added again.
KCBaseTimeDiff KCStrmStream::GetStart() const
{
    return CollectSampleTime(m_vecChannels, false, [](const KCBaseTimeDiff& a, const KCBaseTimeDiff& b) {
        return a.GetTimeDiff() < b.GetTimeDiff();
    });
}

KCBaseTimeDiff KCStrmStream::GetEnd() const
{
    return CollectSampleTime(m_vecChannels, true, [](const KCBaseTimeDiff& a, const KCBaseTimeDiff& b) {
        return a.GetTimeDiff() > b.GetTimeDiff();
    });
}

// Without channels this gives DBL_MAX and GetMaxValue gives -DBL_MAX, so an empty stream shows as
// a minimum above its maximum. For channel minima 2 and -5 the result is -5.
double KCStrmStream::GetMinValue() const
{
    return CollectExtreme(
        m_vecChannels, DBL_MAX, [](const KCIStrmChannel& channel) { return channel.GetMinValue(); },
        [](double a, double b) { return a < b; });
}

double KCStrmStream::GetMaxValue() const
{
    return CollectExtreme(
        m_vecChannels, -DBL_MAX, [](const KCIStrmChannel& channel) { return channel.GetMaxValue(); },
        [](double a, double b) { return a > b; });
}

// The pointer leads into this stream, so it is valid only as long as the stream lives.
const KCStrmSelection* KCStrmStream::GetSelection() const { return &m_Selection; }

void KCStrmStream::AddInterval(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end) { m_Selection.Add(start, end); }

void KCStrmStream::AddTimeBin(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end)
{
    m_Selection.AddTimeBin(start, end);
}

void KCStrmStream::ClearSelection() { m_Selection.Clear(); }

// While a source is set, the interval cursor walks the source's items instead of the added
// intervals; null switches back to them. Time bins come from the selection's own list either way.
void KCStrmStream::SetSelectionDataSource(KCIStrmSelectionSource* source) { m_Selection.SetDataSource(source); }

KCBaseUnit KCStrmStream::GetUnit() const { return m_uUnit; }

std::wstring KCStrmStream::GetUnitString() const { return KCBaseStringDefinesTraits<wchar_t>::ms_strEmpty; }

std::wstring KCStrmStream::GetName() const { return m_strName; }

void KCStrmStream::SetName(const std::wstring& name) { m_strName = name; }

Strm::EStreamType KCStrmStream::GetType() const { return m_eType; }

void KCStrmStream::SetType(Strm::EStreamType type) { m_eType = type; }

std::int32_t KCStrmStream::GetStreamHandle() const { return m_lStreamHandle; }

// One channel with data is enough. KCStrmStreamManager leaves out streams that answer false when
// it computes the overall span.
bool KCStrmStream::HasDataSource() const
{
    for (const std::shared_ptr<KCIStrmChannel>& channel : m_vecChannels) {
        if (channel && channel->HasDataSource())
            return true;
    }
    return false;
}

void KCStrmStream::ResetTimeBins() { m_Selection.ReSetTimeBins(); }

void KCStrmStream::SetStreamHandle(std::int32_t handle) { m_lStreamHandle = handle; }
