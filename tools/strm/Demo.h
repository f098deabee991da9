#pragma once

#include <filesystem>

// `strm demo`: a small synthetic recording of every stream kind, written as real files (an EDF+ with
// ECG, respiration and skin conductance, a CSV of beat-to-beat heart rate with a gap of invalid cells,
// a stereo WAV of speech-like bursts) plus a video span, a display-only audio span and their manifest.
namespace Cli::Demo {

inline constexpr const char* s_pszManifestName = "recording.json";

// A folder under `parent` that does not exist yet: strm-demo, strm-demo-2, ...
std::filesystem::path ChooseFolder(const std::filesystem::path& parent);
// Writes the data files and the manifest into `folder` (created if needed); returns the manifest's path.
std::filesystem::path Write(const std::filesystem::path& folder);

}  // namespace Cli::Demo
