#pragma once

#include "Recording.h"

#include <strm/biofile/Events.h>
#include <strm/video/LedFlashes.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Cli::Sync {

// Where the events of a stream come from, as `--events` gives it:
//   channel=LABEL[,level=X][,edge=rising|falling][,gap=S]   crossings of a signal's level
//   trigger[=LABEL][,mask=0xFFFF]                            changes of a trigger channel's codes
//   onsets[=CHANNEL][,level=DBFS][,gap=S]                    clicks, beeps and claps of audio
//   annotations=PATTERN                                      annotations whose text matches
//   roi=X,Y,W,H[,level=L]                                    flashes of a rectangle of video frames
struct EventQuery {
    enum class EKind { eChannel, eTrigger, eOnsets, eAnnotations, eRoi };

    EKind m_eKind = EKind::eChannel;
    std::string m_strText;    // as given
    std::string m_strTarget;  // the label or pattern; empty where none was given
    std::optional<double> m_dLevel;
    Bio::EEdge m_eEdge = Bio::EEdge::eRising;
    std::optional<double> m_dGap;
    std::uint32_t m_nMask = 0xFFFF;
    int m_nAudioChannel = -1;  // onsets: from 0, or −1 for the loudest of all
    Video::KCRegion m_Region;

    // Throws Error naming `where` (the option) for a EVENTS that is none of the above.
    static EventQuery Parse(const std::string& text, const std::string& where);
    // Seconds within which events of this kind are matched: a video frame is coarser than a sample.
    double GetTolerance() const;
};

// The events of one stream: times on its own clock, and where that clock lies on the common axis.
struct StreamEvents {
    std::vector<double> m_vecTimes;  // seconds on the stream's own clock, in time order
    double m_dOffset = 0.0;          // seconds: the stream's own time 0 on the common axis
    double m_dStretch = 1.0;
    std::string m_strSource;  // what they were found in, e.g. "channel TTL of psg.edf"
};

// The events `query` names in `stream` (signals of the same file count as the stream's). Throws
// Error naming `where` when the stream has no such source.
StreamEvents FindEvents(const Recording& recording, const Stream& stream, const EventQuery& query,
                        const std::string& where);

}  // namespace Cli::Sync
