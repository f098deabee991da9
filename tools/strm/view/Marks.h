#pragma once

#include "Recording.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace View {

// What a user marks in the viewer: annotations, selections and scored epochs, kept beside the
// recording and never in its files:
//   <name>.events.tsv       BIDS events: onset, duration, trial_type, mark (annotation, selection or
//                           score), color, then the further columns the file had; every mark a row
//   <name>.annotations.edf  EDF+C with only an annotation signal: every mark as an annotation
//   the manifest's selections (a manifest only): its ranges replaced, its annotation patterns kept
// where <name> is the manifest's name, or the first file's. Each file is written whole to a temporary
// file in the same folder and renamed over the old one; saves run one at a time. The TSV is read back
// when the recording is opened again (else the manifest's ranges are the selections).
//
// The marks as JSON, both ways: {"columns": [further column names], "marks": [{"onset": µs,
// "duration": µs or null, "type": text, "mark": kind, "color": "#rrggbb" or "", "extra": [one text per
// further column]}]}; times on the common axis. Texts hold no control characters (a TSV cell cannot).
// What the files kept beside a recording are named after, without its extension: the manifest, or the
// first file given.
std::filesystem::path FindSavedBase(const Cli::Manifest& manifest);

class Marks {
public:
    struct Mark {
        long long m_llOnset = 0;
        std::optional<long long> m_llDuration;
        std::string m_strType;
        std::string m_strMark;
        std::string m_strColor;
        std::vector<std::string> m_vecExtra;
    };

    static constexpr size_t s_nMaxMarks = 1000000;
    static constexpr size_t s_nMaxTextBytes = 4096;
    static constexpr long long s_llTimeLimit = 1LL << 50;  // µs: 35 years either side of zero

    // Reads the saved TSV, if any (Cli::Error when it cannot be read).
    explicit Marks(const Cli::Recording& recording);
    Marks(const Marks&) = delete;
    Marks& operator=(const Marks&) = delete;

    std::string GetJson() const;
    // Checks the marks (BadRequest naming the fault), then writes the three files; Cli::Error when a
    // file cannot be written.
    void Save(const std::string& json);

    const std::filesystem::path& GetEventsFile() const { return m_pathEvents; }
    const std::filesystem::path& GetAnnotationFile() const { return m_pathAnnotations; }
    // Empty for files given without a manifest.
    const std::filesystem::path& GetManifestFile() const { return m_pathManifest; }

private:
    void ReadEvents();
    void WriteEvents(const std::vector<Mark>& marks) const;
    void WriteAnnotations(const std::vector<Mark>& marks) const;
    void WriteManifest(const std::vector<Mark>& marks) const;

    KCBaseTime m_tReference;
    std::filesystem::path m_pathEvents;
    std::filesystem::path m_pathAnnotations;
    std::filesystem::path m_pathManifest;
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_vecColumns;
    std::vector<Mark> m_vecMarks;
};

}  // namespace View
