#pragma once

#include <strm/export.h>

#include <functional>

// While a scope lives, long work started on its thread (building an audio file's peaks, indexing
// a signal file) reports how far it has come, as a fraction from 0 to 1. Scopes nest; the
// innermost one receives the reports. There is no process-wide state: each thread has its own.
class STRM_EXPORT KCBaseProgressScope {
public:
    explicit KCBaseProgressScope(std::function<void(double)> callback);
    ~KCBaseProgressScope();
    KCBaseProgressScope(const KCBaseProgressScope&) = delete;
    KCBaseProgressScope& operator=(const KCBaseProgressScope&) = delete;

    // True when a scope with a callback lives on this thread.
    static bool IsActive() noexcept;
    // Hands `fraction` to the innermost scope of this thread, if any.
    static void Report(double fraction);

private:
    std::function<void(double)> m_fnCallback;
    KCBaseProgressScope* m_pOuter;
};
