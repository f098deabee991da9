/*
 * Gives audio streams their common base: the name is passed on to KCStrmStream, and the unit is
 * fixed to Base::g_uNone.
 */
#include <strm/KCStrmAudioStreamBase.h>

#include <strm/base/KCBaseUnit.h>

KCStrmAudioStreamBase::KCStrmAudioStreamBase(const std::wstring& name) : KCStrmStream(Base::g_uNone, name) {}

KCStrmAudioStreamBase::KCStrmAudioStreamBase(const KCStrmAudioStreamBase& other) = default;
KCStrmAudioStreamBase& KCStrmAudioStreamBase::operator=(const KCStrmAudioStreamBase& other) = default;
KCStrmAudioStreamBase::~KCStrmAudioStreamBase() = default;
