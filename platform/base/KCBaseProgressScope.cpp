/*
 * Keeps a per-thread chain of progress callbacks, so that deep code can report without being
 * handed one; scopes must end in reverse order of their creation.
 */
#include <strm/base/KCBaseProgressScope.h>

namespace {
thread_local KCBaseProgressScope* t_pInnermost = nullptr;
}

KCBaseProgressScope::KCBaseProgressScope(std::function<void(double)> callback)
    : m_fnCallback(std::move(callback)), m_pOuter(t_pInnermost)
{
    t_pInnermost = this;
}

KCBaseProgressScope::~KCBaseProgressScope() { t_pInnermost = m_pOuter; }

// An innermost scope with an empty callback silences the outer ones.
bool KCBaseProgressScope::IsActive() noexcept { return t_pInnermost != nullptr && t_pInnermost->m_fnCallback; }

void KCBaseProgressScope::Report(double fraction)
{
    if (IsActive())
        t_pInnermost->m_fnCallback(fraction);
}
