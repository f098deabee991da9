#pragma once

#include "Lanes.h"
#include "Recording.h"

#include <filesystem>
#include <string>
#include <vector>

namespace View {

// What the page is told about a recording once: its lanes (Cli::Lanes), selections, time bins,
// annotations and the media files it may play. Lanes and media are addressed by their index here; the
// same indices hold in every copy of the recording, since every copy is built from the same manifest.
using Lane = Cli::Lanes::Lane;

struct Media {
    bool m_bVideo = false;
    size_t m_nStream = 0;
    std::filesystem::path m_pathFile;
    std::string m_strContentType;
};

class Layout {
public:
    explicit Layout(const Cli::Recording& recording);

    const std::vector<Lane>& GetLanes() const { return m_vecLanes; }
    const std::vector<Media>& GetMedia() const { return m_vecMedia; }
    // The description as JSON; times are microseconds on the common axis.
    const std::string& GetDescription() const { return m_strDescription; }

private:
    // The lanes of `<name>.montage.json` beside the recording, when there is one: {"bipolar": [["A",
    // "B"], …]} gives a lane A − B, {"average": ["A", "B", …]} a lane X − mean of them for each; A names
    // a signal lane by its name, its channel's name, or both. Terms must share their first's rate and
    // number of samples. What cannot be used is told in `notes`.
    void AddMontage(const Cli::Recording& recording, std::vector<std::string>& notes);

    std::vector<Lane> m_vecLanes;
    std::vector<Media> m_vecMedia;
    std::string m_strDescription;
};

}  // namespace View
