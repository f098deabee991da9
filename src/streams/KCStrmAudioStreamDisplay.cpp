/*
 * Represents an audio stream by a duration set from outside, and places its start and end by the
 * sync offset.
 */
#include <strm/KCStrmAudioStreamDisplay.h>

#include <strm/base/KCBaseStringDefines.h>

KCStrmAudioStreamDisplay::KCStrmAudioStreamDisplay()
    : KCStrmAudioStreamBase(KCBaseStringDefinesTraits<wchar_t>::ms_strEmpty)
{
}

KCStrmAudioStreamDisplay::KCStrmAudioStreamDisplay(const KCStrmAudioStreamDisplay& other) = default;
KCStrmAudioStreamDisplay& KCStrmAudioStreamDisplay::operator=(const KCStrmAudioStreamDisplay& other) = default;
KCStrmAudioStreamDisplay::~KCStrmAudioStreamDisplay() = default;

KCBaseTimeDiff KCStrmAudioStreamDisplay::GetStart() const { return GetSyncOffset(); }

// The sync stretch is not applied: duration 10 s and offset 2 s give 12 s.
KCBaseTimeDiff KCStrmAudioStreamDisplay::GetEnd() const { return m_tdDuration + GetSyncOffset(); }

void KCStrmAudioStreamDisplay::SetDuration(const KCBaseTimeDiff& duration) { m_tdDuration = duration; }
