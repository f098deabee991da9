#pragma once

#include "KCCliManifest.h"

#include <strm/strm.h>

#include <memory>
#include <vector>

class KCCliProgress;

// One stream of the recording as built from its manifest entry.
struct KCCliStream {
    const KCCliStreamEntry* m_pEntry = nullptr;
    std::shared_ptr<KCIStrmStream> m_spStream;
    KCBaseTime m_tStart;  // the absolute start it was added with
};

// Builds the streams and channels of a manifest through the library, as a host does, and adds
// them to a stream manager. A source that cannot be read throws KCCliError naming its entry.
class KCCliRecording {
public:
    KCCliRecording(const KCCliManifest& manifest, KCCliProgress& progress);
    KCCliRecording(const KCCliRecording&) = delete;
    KCCliRecording& operator=(const KCCliRecording&) = delete;

    const KCCliManifest& GetManifest() const { return m_Manifest; }
    const KCStrmStreamManager& GetManager() const { return m_Manager; }
    const std::vector<KCCliStream>& GetStreams() const { return m_vecStreams; }
    const KCBaseTime& GetReference() const { return m_tReference; }

    // The recording's selection intervals, read back from the first stream's selection.
    std::vector<KCStrmSelectionItem> GetSelections() const;
    static std::vector<KCStrmSelectionItem> GetTimeBins(const KCIStrmStream& stream);

    // A label for a channel: its name, or the stream's name when it has none.
    static std::wstring GetChannelLabel(const KCIStrmStream& stream, const KCIStrmChannel& channel);

private:
    KCCliManifest m_Manifest;
    KCStrmStreamManager m_Manager;
    std::vector<KCCliStream> m_vecStreams;
    KCBaseTime m_tReference;
};
