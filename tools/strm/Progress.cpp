/*
 * Keeps one terminal line redrawn in place, remembering the last percentage and label to skip
 * identical redraws.
 */
#include "Progress.h"

#include <unistd.h>

#include <cmath>

namespace Cli {

Progress::Progress(bool bEnabled, std::FILE* out) : m_bEnabled(bEnabled), m_pOut(out) {}

Progress::~Progress() { Finish(); }

bool Progress::IsStderrTerminal() { return isatty(STDERR_FILENO) == 1; }

void Progress::Report(const std::string& label, double fraction)
{
    if (!m_bEnabled)
        return;
    // Negated so that NaN, which fails this comparison, becomes 0 too.
    if (!(fraction >= 0.0))
        fraction = 0.0;
    if (fraction > 1.0)
        fraction = 1.0;
    // Rounds down, so 0.999 shows 99%.
    const int percent = static_cast<int>(std::floor(fraction * 100.0));
    if (percent == m_nPercent && label == m_strLabel)
        return;
    m_nPercent = percent;
    m_strLabel = label;
    std::fprintf(m_pOut, "\r\x1b[K%s  %3d%%", label.c_str(), percent);
    std::fflush(m_pOut);
}

void Progress::Finish()
{
    if (!m_bEnabled || m_nPercent < 0)
        return;
    std::fprintf(m_pOut, "\r\x1b[K");
    std::fflush(m_pOut);
    // With -1 a repeated Finish, as from the destructor, writes nothing, and the next Report draws
    // again.
    m_nPercent = -1;
    m_strLabel.clear();
}

}  // namespace Cli
