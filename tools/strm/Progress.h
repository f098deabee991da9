#pragma once

#include <cstdio>
#include <string>

namespace Cli {

// One progress line on a terminal ("label  42%"), redrawn in place; silent when disabled.
class Progress {
public:
    explicit Progress(bool bEnabled, std::FILE* out = stderr);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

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

}  // namespace Cli
