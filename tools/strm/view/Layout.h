#pragma once

#include "Recording.h"

#include <filesystem>
#include <string>
#include <vector>

namespace View {

// What the page is told about a recording once: its lanes (one per channel, a span for video and
// display-only audio, one per annotation file, as `strm render` draws them), selections, time bins,
// annotations and the media files it may play. Lanes and media are addressed by their index here; the same indices hold in every copy
// of the recording, since every copy is built from the same manifest.
struct Lane {
    bool m_bSpan = false;   // a lane without samples: a video or display-only audio span, or annotations
    size_t m_nStream = 0;
    size_t m_nChannel = 0;  // signal lanes only
    bool m_bAudio = false;
    double m_dLift = 0.0;   // audio: the stacking to remove, then the scale to full scale
    double m_dScale = 1.0;
    double m_dRate = 0.0;   // samples per second, as the channel reports it
};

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

    // The channel of a signal lane in a copy of the recording.
    static const KCIStrmChannel& GetChannel(const Cli::Recording& recording, const Lane& lane);

private:
    std::vector<Lane> m_vecLanes;
    std::vector<Media> m_vecMedia;
    std::string m_strDescription;
};

}  // namespace View
