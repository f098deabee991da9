#pragma once

#include <strm/strm.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Cli {
class Recording;
}

// The lanes a recording is drawn in, the same for `strm render` and `strm view`: one per channel, a
// span for video and display-only audio, one per annotation file after the streams; and what a lane
// shows of a time range drawn in pixel columns.
namespace Cli::Lanes {

enum class EKind { eSignal, eSpan, eAnnotations };

struct Lane {
    EKind m_eKind = EKind::eSignal;
    size_t m_nStream = 0;   // signal and span lanes
    size_t m_nChannel = 0;  // signal lanes
    size_t m_nSource = 0;   // annotation lanes: the recording's annotation file
    std::string m_strName;
    std::string m_strSubName;  // a channel's own name under its stream's, or an annotation file's name
    std::string m_strUnit;
    const char* m_pszColor = nullptr;
    // Audio: values are shown as (value − m_dLift) · m_dScale, a fraction of full scale without the
    // stacking, on an axis symmetric about zero.
    bool m_bAudio = false;
    double m_dLift = 0.0;
    double m_dScale = 1.0;
    double m_dRate = 0.0;  // samples per second, as the channel reports it
    // A lane derived by a montage: the sum of these signal lanes (by index), each times its weight,
    // sample by sample; its stream and channel are the first term's. Empty for a channel's own lane.
    std::vector<std::pair<size_t, double>> m_vecTerms;
};

std::vector<Lane> Build(const Recording& recording);

// Earliest start and latest end over all streams, display-only audio and annotations included.
void GetFullRange(const Recording& recording, KCBaseTimeDiff& from, KCBaseTimeDiff& to);

// The channel of a signal lane.
const KCIStrmChannel& GetChannel(const Recording& recording, const Lane& lane);

// A time range [from, to) in pixel columns: column i is [from + i·w, from + (i+1)·w), w = (to − from) /
// columns, each edge rounded to the microsecond.
struct ColumnGrid {
    long long m_llFrom = 0;
    long long m_llTo = 0;
    long long m_llColumns = 1;

    long long GetColumnStart(long long column) const;
};

// A channel is drawn through its single samples once a column is narrower than 1.5 sample periods
// (for a channel without a rate: once it has fewer samples in view than columns): the samples from the
// last before `from` to the first after `to`, as [first, last]. Nothing where it is drawn in columns;
// then every column spans more than 1.5 periods, so one without samples is a gap.
std::optional<std::pair<long long, long long>> FindSamplesInView(const KCIStrmChannel& channel, const ColumnGrid& grid);

// The columns of one signal lane: the extremes of the valid samples whose own times lie in a column,
// exactly, from the file's pyramid in O(log n); nothing when none is valid.
class ColumnMeasure {
public:
    explicit ColumnMeasure(const KCIStrmChannel& channel);
    std::optional<std::pair<double, double>> Measure(const ColumnGrid& grid, long long column) const;

private:
    const KCStrmChannel* m_pChannel = nullptr;
    std::shared_ptr<KCBioBiofile> m_spBioFile;  // a physiological channel's file
    const KCStrmAudioChannel* m_pAudio = nullptr;
};

// Whether two successive samples of a channel lie apart by a gap in the recording: more than 1.5
// sample periods, where the channel's times are its own (discontinuous or timed files).
bool IsGap(const KCIStrmChannel& channel, long long beforeUs, long long afterUs);

}  // namespace Cli::Lanes
