/*
 * Places streams on one time axis that begins at a reference time. Each stream's distance from
 * that reference is stored in the stream itself as its sync offset, so Add and SetRefTime write it
 * and GetStart and GetEnd read spans that already contain it. Selections are handed to all streams
 * alike.
 */
#include <strm/KCStrmStreamManager.h>

#include <utility>

KCStrmStreamManager::KCStrmStreamManager() : m_tRefTime(KCBaseTime::EInit(0)) {}

// Copies share the stream objects, so offsets or selections changed through one manager show in
// the other.
KCStrmStreamManager::KCStrmStreamManager(const KCStrmStreamManager& other) = default;
KCStrmStreamManager& KCStrmStreamManager::operator=(const KCStrmStreamManager& other) = default;
KCStrmStreamManager::~KCStrmStreamManager() = default;

// Returns the stream's index, or -1 for a null stream or an invalid start. Remove closes the gap,
// so the indices of later streams drop by one.
long long KCStrmStreamManager::Add(std::shared_ptr<KCIStrmStream> stream, const KCBaseTime& start)
{
    if (!stream || !start.IsValid())
        return -1;
    // With the reference at 10:00 and a start of 10:05, the offset is five minutes.
    stream->SetSyncOffset(start - m_tRefTime);
    m_vecStreams.push_back(std::move(stream));
    return static_cast<long long>(m_vecStreams.size()) - 1;
}

bool KCStrmStreamManager::Remove(std::shared_ptr<KCIStrmStream> stream)
{
    for (auto it = m_vecStreams.begin(); it != m_vecStreams.end(); ++it) {
        // Matches by object identity and removes just the first entry, so a stream added twice
        // stays in once.
        if (it->get() == stream.get()) {
            m_vecStreams.erase(it);
            return true;
        }
    }
    return false;
}

void KCStrmStreamManager::RemoveAll() { m_vecStreams.clear(); }

std::shared_ptr<KCIStrmStream> KCStrmStreamManager::Get(std::int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_vecStreams.size())
        return {};
    return m_vecStreams[static_cast<size_t>(index)];
}

size_t KCStrmStreamManager::GetNrOfStreams() const { return m_vecStreams.size(); }

const KCBaseTime KCStrmStreamManager::GetRefTime() const { return m_tRefTime; }

bool KCStrmStreamManager::SetRefTime(const KCBaseTime& time)
{
    if (!time.IsValid())
        return false;
    // Taken before m_tRefTime changes. Moving the reference from 10:00 to 09:00 gives +60 minutes,
    // so an offset of 5 becomes 65 and the stream still starts at 10:05.
    const KCBaseTimeDiff shift = m_tRefTime - time;
    for (const std::shared_ptr<KCIStrmStream>& stream : m_vecStreams)
        stream->SetSyncOffset(stream->GetSyncOffset() + shift);
    m_tRefTime = time;
    return true;
}

KCBaseTimeDiff KCStrmStreamManager::GetStart() const
{
    // Keeps the initial zero out of the comparison; zero is the answer only when no stream has
    // data.
    bool found = false;
    KCBaseTimeDiff start(0);
    for (const std::shared_ptr<KCIStrmStream>& stream : m_vecStreams) {
        if (!stream->HasDataSource())
            continue;
        const KCBaseTimeDiff candidate = stream->GetStart();
        if (!found || candidate.GetTimeDiff() < start.GetTimeDiff())
            start = candidate;
        found = true;
    }
    return start;
}

KCBaseTimeDiff KCStrmStreamManager::GetEnd() const
{
    bool found = false;
    KCBaseTimeDiff end(0);
    for (const std::shared_ptr<KCIStrmStream>& stream : m_vecStreams) {
        if (!stream->HasDataSource())
            continue;
        const KCBaseTimeDiff candidate = stream->GetEnd();
        if (!found || candidate.GetTimeDiff() > end.GetTimeDiff())
            end = candidate;
        found = true;
    }
    return end;
}

void KCStrmStreamManager::AddSelection(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end)
{
    for (const std::shared_ptr<KCIStrmStream>& stream : m_vecStreams)
        stream->AddInterval(start, end);
}

void KCStrmStreamManager::ClearSelection()
{
    for (const std::shared_ptr<KCIStrmStream>& stream : m_vecStreams)
        stream->ClearSelection();
}
