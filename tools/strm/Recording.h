#pragma once

#include "Manifest.h"

#include <strm/strm.h>

#include <memory>
#include <string>
#include <vector>

namespace Cli {

class Progress;

// One stream of the recording as built from its manifest entry (a whole signal file's entry gives
// one stream per signal).
struct Stream {
    const StreamEntry* m_pEntry = nullptr;
    std::shared_ptr<KCIStrmStream> m_spStream;
    KCBaseTime m_tStart;       // the absolute start it was added with
    bool m_bOwnStart = false;  // whether that start is the stream's own (else the reference time)
    // Per channel: what turns the file's values into values in the stream's unit (an SI prefix apart).
    std::vector<double> m_vecValueFactors;
    std::string m_strNote;           // what a reader should know, e.g. that a file has no start date-time
    long long m_llSignalNumber = 0;  // a whole file's stream: its signal's number among the data signals, from 1
};

// One annotation on the common axis.
struct Annotation {
    KCBaseTimeDiff m_tdStart;
    KCBaseTimeDiff m_tdEnd;  // the start again when it has no duration
    bool m_bHasDuration = false;
    std::string m_strText;
};

// The annotations of one file on the common axis, in onset order (ties in file order), each made
// from the file's compact store when read.
class AnnotationList {
public:
    class Iterator {
    public:
        Iterator(const AnnotationList& list, size_t index) : m_pList(&list), m_nIndex(index) {}
        Annotation operator*() const { return (*m_pList)[m_nIndex]; }
        Iterator& operator++()
        {
            ++m_nIndex;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_nIndex != other.m_nIndex; }

    private:
        const AnnotationList* m_pList;
        size_t m_nIndex;
    };

    AnnotationList() = default;
    AnnotationList(std::shared_ptr<const KCBioAnnotationFile> file, const KCBaseTimeDiff& shift)
        : m_spFile(std::move(file)), m_tdShift(shift)
    {
    }
    size_t size() const { return m_spFile ? m_spFile->GetNrOfAnnotations() : 0; }
    bool empty() const { return size() == 0; }
    Annotation operator[](size_t index) const;
    Annotation front() const { return (*this)[0]; }
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, size()); }

private:
    std::shared_ptr<const KCBioAnnotationFile> m_spFile;
    KCBaseTimeDiff m_tdShift;  // from the file's onsets to the common axis
};

// The annotations of one file.
struct AnnotationSource {
    const AnnotationEntry* m_pEntry = nullptr;
    std::string m_strName;  // the file's name
    AnnotationList m_Annotations;
    std::string m_strWarning;  // what the reader skipped, and whether the file had no start of its own
};

// Builds the streams and channels of a manifest through the library, as a host does, and adds
// them to a stream manager. A source that cannot be read throws Error naming its entry.
class Recording {
public:
    // Files given as they are must all have a start date-time or none, unless only listed
    // (`bListing`: the undated ones start at time 0); a recording with none at all lies on a relative axis.
    Recording(const Manifest& manifest, Progress& progress, bool bListing = false);
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    const Manifest& GetManifest() const { return m_Manifest; }
    const KCStrmStreamManager& GetManager() const { return m_Manager; }
    const std::vector<Stream>& GetStreams() const { return m_vecStreams; }
    // Time 0 of the common axis; the epoch on a relative axis.
    const KCBaseTime& GetReference() const { return m_tReference; }
    // True when nothing of the recording has a date-time: times are seconds from the start of its files.
    bool IsRelative() const { return m_bRelative; }
    const std::vector<AnnotationSource>& GetAnnotationSources() const { return m_vecAnnotationSources; }
    // The annotations of every source whose text matches `pattern` (every one for an empty pattern),
    // in onset order.
    std::vector<Annotation> FindAnnotations(const std::string& pattern) const;

    // The recording's selection intervals in order of start (ties in manifest order); none without streams.
    std::vector<KCStrmSelectionItem> GetSelections() const;
    static std::vector<KCStrmSelectionItem> GetTimeBins(const KCIStrmStream& stream);

    // The file a stream entry reads: its whole file, else its first file.
    static const std::filesystem::path& GetFile(const StreamEntry& entry);
    // A label for a channel: its name, or the stream's name when it has none.
    static std::wstring GetChannelLabel(const KCIStrmStream& stream, const KCIStrmChannel& channel);

private:
    Manifest m_Manifest;
    KCStrmStreamManager m_Manager;
    // Selections and time bins: ranges as they are, annotation patterns as their annotations.
    std::vector<std::pair<KCBaseTimeDiff, KCBaseTimeDiff>> GetIntervals(const std::vector<TimeRange>& ranges) const;

    std::vector<Stream> m_vecStreams;
    std::vector<AnnotationSource> m_vecAnnotationSources;
    KCBaseTime m_tReference;
    bool m_bRelative = false;
    // Held once for the recording: no command asks a stream for them, so none holds a copy.
    KCStrmSelection m_Selection;
};

}  // namespace Cli
