#pragma once

#include <strm/base/KCBaseTime.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A recording described in JSON: the reference time, the streams and their sources, the selections.
// Loading checks every field; a mistake throws KCCliError naming the entry by its JSON path.

enum class ECliStreamKind { ePhys, eAudio, eAudioDisplay, eVideo };

struct KCCliTimeRange {
    double m_dStart = 0.0;  // seconds on the common axis
    double m_dEnd = 0.0;
};

struct KCCliSourceFile {
    std::filesystem::path m_pathFile;  // resolved against the manifest's folder; may end in #N or #LABEL
    std::string m_strWhere;            // JSON path of the entry, e.g. streams[2].files[0]
};

struct KCCliStreamEntry {
    std::string m_strWhere;  // e.g. streams[2]
    ECliStreamKind m_eKind = ECliStreamKind::ePhys;
    std::wstring m_strName;
    std::optional<KCBaseTime> m_tStart;
    double m_dStretch = 1.0;
    std::vector<KCCliTimeRange> m_vecTimeBins;

    // phys
    std::vector<KCCliSourceFile> m_vecFiles;
    std::optional<std::wstring> m_strType;
    std::optional<std::wstring> m_strUnit;
    int m_nPrecision = 3;
    // audio; video: its media file, if named (played by `strm view`)
    KCCliSourceFile m_File;
    // audio-display
    double m_dDuration = 0.0;
    // video
    long long m_llFrameDuration100ns = 0;
    long long m_llFrames = 0;
    double m_dLength = 0.0;
};

class KCCliManifest {
public:
    // Reads and checks a manifest file.
    static KCCliManifest Load(const std::filesystem::path& file);
    // Checks a manifest text; relative paths resolve against `folder`, messages start with `label`.
    static KCCliManifest Parse(const std::string& text, const std::filesystem::path& folder, const std::string& label);

    static const char* GetKindName(ECliStreamKind kind);

    const std::string& GetLabel() const { return m_strLabel; }
    const std::string& GetTitle() const { return m_strTitle; }
    const std::optional<KCBaseTime>& GetReference() const { return m_tReference; }
    const std::vector<KCCliStreamEntry>& GetStreams() const { return m_vecStreams; }
    const std::vector<KCCliTimeRange>& GetSelections() const { return m_vecSelections; }

private:
    std::string m_strLabel;  // how messages name the manifest: its path as given
    std::string m_strTitle;
    std::optional<KCBaseTime> m_tReference;
    std::vector<KCCliStreamEntry> m_vecStreams;
    std::vector<KCCliTimeRange> m_vecSelections;
};
