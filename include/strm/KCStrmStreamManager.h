#pragma once

#include <strm/StrmInterfaces.h>
#include <strm/base/KCBaseTime.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The streams of one recording against one absolute reference time. Each stream's sync offset
// is its start minus the reference time; moving the reference time re-bases every stream.
// Copies share their streams.
class STRM_EXPORT KCStrmStreamManager {
public:
    KCStrmStreamManager();
    KCStrmStreamManager(const KCStrmStreamManager& other);
    KCStrmStreamManager& operator=(const KCStrmStreamManager& other);
    virtual ~KCStrmStreamManager();

    // Sets the stream's offset and appends it; the new index, or -1 for an invalid start or an
    // empty stream pointer.
    long long Add(std::shared_ptr<KCIStrmStream> stream, const KCBaseTime& start);
    // Removes the first entry holding the same object; the stream itself is not touched.
    bool Remove(std::shared_ptr<KCIStrmStream> stream);
    void RemoveAll();
    std::shared_ptr<KCIStrmStream> Get(std::int32_t index);
    size_t GetNrOfStreams() const;

    const KCBaseTime GetRefTime() const;
    // Shifts every listed stream's offset by the old reference minus the new one.
    bool SetRefTime(const KCBaseTime& time);

    // Earliest start and latest end over the streams that have a data source; zero without any.
    KCBaseTimeDiff GetStart() const;
    KCBaseTimeDiff GetEnd() const;

    void AddSelection(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end);
    void ClearSelection();

private:
    std::vector<std::shared_ptr<KCIStrmStream>> m_vecStreams;
    KCBaseTime m_tRefTime;
};
