#pragma once

#include <strm/base/KCBaseProgressScope.h>

#include <cstdint>

namespace Base {

// Reports the progress of `total` units of work to the progress scope of the thread that built
// it: 0 at once, then in steps of a thousandth at most (so that a host may redraw at every
// report), and 1 at the end. Used from that one thread.
class KCBaseProgressMeter {
public:
    explicit KCBaseProgressMeter(std::uint64_t total) : m_nTotal(total), m_bActive(KCBaseProgressScope::IsActive())
    {
        if (m_bActive)
            KCBaseProgressScope::Report(0.0);
    }

    // `done` of the total units are finished.
    void Advance(std::uint64_t done)
    {
        if (!m_bActive || m_nTotal == 0)
            return;
        const std::uint64_t permille = done >= m_nTotal ? 1000 : done / (m_nTotal / 1000 + 1);
        if (permille > m_nReported && done < m_nTotal) {
            m_nReported = permille;
            KCBaseProgressScope::Report(static_cast<double>(done) / static_cast<double>(m_nTotal));
        }
    }

    void Finish()
    {
        if (m_bActive && !m_bFinished) {
            m_bFinished = true;
            KCBaseProgressScope::Report(1.0);
        }
    }

private:
    std::uint64_t m_nTotal;
    std::uint64_t m_nReported = 0;
    bool m_bActive;
    bool m_bFinished = false;
};

}  // namespace Base
