#pragma once

#include <strm/KCStrmAudioStreamBase.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/export.h>

// Audio without a data source here: it only marks the span from its sync offset to the sync
// offset plus a duration the host sets.
class STRM_EXPORT KCStrmAudioStreamDisplay : public KCStrmAudioStreamBase {
public:
    KCStrmAudioStreamDisplay();
    KCStrmAudioStreamDisplay(const KCStrmAudioStreamDisplay& other);
    KCStrmAudioStreamDisplay& operator=(const KCStrmAudioStreamDisplay& other);

    KCBaseTimeDiff GetStart() const override;
    KCBaseTimeDiff GetEnd() const override;
    ~KCStrmAudioStreamDisplay() override;

    void SetDuration(const KCBaseTimeDiff& duration);

protected:
    KCBaseTimeDiff m_tdDuration;
};
