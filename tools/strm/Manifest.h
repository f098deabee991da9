#pragma once

#include <strm/FileKind.h>
#include <strm/base/KCBaseTime.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Cli {

// A recording described in JSON: the reference time, the streams and their sources, the selections.
// Loading checks every field; a mistake throws Error naming the entry by its JSON path.

enum class EStreamKind { ePhys, eAudio, eAudioDisplay, eVideo };

// A selection or time bin: a range, or every annotation whose text matches a pattern.
struct TimeRange {
    double m_dStart = 0.0;  // seconds on the common axis
    double m_dEnd = 0.0;
    std::string m_strAnnotations;  // the pattern; empty for a range
    std::string m_strWhere;        // JSON path of the entry, e.g. selections[1]
};

struct SourceFile {
    std::filesystem::path m_pathFile;  // resolved against the manifest's folder; may end in #N or #LABEL
    std::string m_strWhere;            // JSON path of the entry, e.g. streams[2].files[0]
};

// A file whose annotations the recording shows: an EDF+/BDF+ file or an event table.
struct AnnotationEntry {
    SourceFile m_File;
    std::optional<KCBaseTime> m_tStart;  // what its onsets count from, when the file does not say
};

struct StreamEntry {
    std::string m_strWhere;  // e.g. streams[2]
    EStreamKind m_eKind = EStreamKind::ePhys;
    std::wstring m_strName;
    std::optional<KCBaseTime> m_tStart;
    double m_dStretch = 1.0;
    std::vector<TimeRange> m_vecTimeBins;

    // phys: one channel per file of `files`, or one stream per data signal of `file`
    std::vector<SourceFile> m_vecFiles;
    std::optional<SourceFile> m_WholeFile;
    std::vector<std::string> m_vecSignalPatterns;  // of `file`: labels to keep; empty keeps every signal
    std::optional<std::wstring> m_strType;
    std::optional<std::wstring> m_strUnit;
    int m_nPrecision = 3;
    // audio; video: its media file, if named (played by `strm view`)
    SourceFile m_File;
    // audio-display
    double m_dDuration = 0.0;
    // video; a frame duration of 0: all three come from the frame index of `m_File`
    long long m_llFrameDuration100ns = 0;
    long long m_llFrames = 0;
    double m_dLength = 0.0;
};

class Manifest {
public:
    // A manifest is read only from a regular file of at most this size, which no real one reaches.
    static constexpr std::uint64_t s_nMaxBytes = std::uint64_t(1) << 30;

    // Reads and checks a manifest file.
    static Manifest Load(const std::filesystem::path& file);
    // The recording of files given as they are: every data signal of each signal file and every
    // channel of each audio file, a video stream per video file, in the order given (a path with a
    // selector gives that signal), and the annotations of the EDF+/BDF+ files and event tables; each
    // file's kind is told from its bytes (KindOf). A folder stands for its signal, audio, video and
    // event files (by their extensions), in the order of their names.
    static Manifest FromFiles(const std::vector<std::filesystem::path>& files);
    // What a file given as it is holds: from its bytes, else (a file that cannot be read) its name.
    static Strm::EFileKind KindOf(const std::filesystem::path& file);
    // By its extension: audio or video unless it names a signal file (.edf, .bdf, .rec, .csv, .txt)
    // or an event table (.tsv).
    static bool IsAudioFile(const std::filesystem::path& file);
    // By its extension: an EDF or BDF file, which may hold annotations.
    static bool IsEdfFile(const std::filesystem::path& file);
    // A .tsv file, or a CSV file the annotation reader takes as an event table.
    static bool IsEventFile(const std::filesystem::path& file);
    // The sources with each folder among them replaced by its regular files that `keep` takes, in
    // the order of their names; a folder without any (`what` names them) is a mistake.
    static std::vector<std::filesystem::path> ExpandFolders(const std::vector<std::filesystem::path>& sources,
                                                            bool (*keep)(const std::filesystem::path&),
                                                            const std::string& what);
    // What a folder given as a source stands for: signal files and the usual audio and video files.
    static bool IsRecordingFile(const std::filesystem::path& file);
    // Whether operands name a manifest (one operand ending in .json) rather than data files.
    static bool IsManifestFile(const std::filesystem::path& file);
    // Checks a manifest text; relative paths resolve against `folder`, messages start with `label`.
    static Manifest Parse(const std::string& text, const std::filesystem::path& folder, const std::string& label);

    static const char* GetKindName(EStreamKind kind);

    const std::string& GetLabel() const { return m_strLabel; }
    // How a message names an entry: "LABEL: WHERE", or what there is of it (files given as they are
    // have neither: the readers' texts name the file).
    std::string Locate(const std::string& where) const;
    bool IsFromFiles() const { return m_strLabel.empty(); }
    const std::string& GetTitle() const { return m_strTitle; }
    const std::optional<KCBaseTime>& GetReference() const { return m_tReference; }
    const std::vector<StreamEntry>& GetStreams() const { return m_vecStreams; }
    const std::vector<TimeRange>& GetSelections() const { return m_vecSelections; }
    const std::vector<AnnotationEntry>& GetAnnotationSources() const { return m_vecAnnotations; }

private:
    std::string m_strLabel;  // how messages name the manifest: its path as given
    std::string m_strTitle;
    std::optional<KCBaseTime> m_tReference;
    std::vector<StreamEntry> m_vecStreams;
    std::vector<TimeRange> m_vecSelections;
    std::vector<AnnotationEntry> m_vecAnnotations;
};

}  // namespace Cli
