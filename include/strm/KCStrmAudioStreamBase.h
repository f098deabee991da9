#pragma once

#include <strm/KCStrmStream.h>
#include <strm/export.h>

#include <string>

// Common base of the audio streams: a base stream without a unit.
class STRM_EXPORT KCStrmAudioStreamBase : public KCStrmStream {
public:
    explicit KCStrmAudioStreamBase(const std::wstring& name);
    KCStrmAudioStreamBase(const KCStrmAudioStreamBase& other);
    KCStrmAudioStreamBase& operator=(const KCStrmAudioStreamBase& other);
    ~KCStrmAudioStreamBase() override;
};
