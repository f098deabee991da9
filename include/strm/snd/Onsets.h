#pragma once

#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>
#include <strm/snd/KCSndAudioStreamProxy.h>

#include <vector>

namespace Snd {

// What counts as the onset of a click, beep or clap.
struct OnsetOptions {
    // The envelope (the absolute sample value) reaches this many dB of full scale.
    double m_dLevelDbfs = -20.0;
    // Seconds the envelope must stay below the level before a new onset counts, so that one beep or
    // the ringing of a clap gives one onset.
    double m_dGap = 0.1;
    // The channel (from 0); below 0 the loudest of all at each sample.
    int m_nChannel = -1;
};

// The onsets of an audio file, each the time (GetT) of the first sample at the level, in time
// order. Blocks whose peaks stay below the level are not read. A read that fails throws the
// proxy's KCSndError.
STRM_EXPORT std::vector<KCBaseTimeDiff> FindOnsets(const KCSndAudioStreamProxy& audio, const OnsetOptions& options);

}  // namespace Snd
