#pragma once

#include <cstdio>
#include <string>

// One progress line on a terminal ("label  42%"), redrawn in place; silent when disabled.
class KCCliProgress {
public:
    explicit KCCliProgress(bool bEnabled, std::FILE* out = stderr);
    KCCliProgress(const KCCliProgress&) = delete;
    KCCliProgress& operator=(const KCCliProgress&) = delete;
    ~KCCliProgress();

    // Enabled exactly when stderr is a terminal.
    static bool IsStderrTerminal();

    bool IsEnabled() const { return m_bEnabled; }
    // fraction in [0, 1]; redraws only when the shown percentage or the label changes.
    void Report(const std::string& label, double fraction);
    // Clears the line, if one is shown.
    void Finish();

private:
    bool m_bEnabled;
    std::FILE* m_pOut;
    std::string m_strLabel;
    int m_nPercent = -1;
};
