/*
 * Shares a limited number of recording copies among threads. A borrower takes an idle copy if
 * there is one, builds a new one if the limit allows, and otherwise sleeps until a lease returns
 * its copy or a build fails. Leases point back at the pool, so it must outlive them.
 */
#include "RecordingPool.h"

#include "Progress.h"

#include <strm/biofile/KCBioBiofile.h>

#include <algorithm>

namespace View {

RecordingPool::Lease::~Lease()
{
    if (m_upRecording)
        m_pPool->GiveBack(std::move(m_upRecording));
}

RecordingPool::RecordingPool(Cli::Manifest manifest, size_t maxCopies, bool bShowProgress)
    : m_Manifest(std::move(manifest)), m_nMaxCopies(std::max<size_t>(maxCopies, 1))
{
    KCBioBiofile::SetBlockCacheBytes(s_nBlockCacheBytes);
    Cli::Progress progress(bShowProgress);
    m_vecIdle.push_back(std::make_unique<Cli::Recording>(m_Manifest, progress));
    m_nBuilt = 1;
}

RecordingPool::Lease RecordingPool::Borrow()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Returned.wait(lock, [this] { return !m_vecIdle.empty() || m_nBuilt < m_nMaxCopies; });
    if (!m_vecIdle.empty()) {
        std::unique_ptr<Cli::Recording> recording = std::move(m_vecIdle.back());
        m_vecIdle.pop_back();
        return Lease(*this, std::move(recording));
    }
    ++m_nBuilt;
    // Building runs unlocked, so that other leases can be returned and lent out meanwhile.
    lock.unlock();
    // Later copies find the files' indexes and peak files already built.
    try {
        Cli::Progress silent(false);
        return Lease(*this, std::make_unique<Cli::Recording>(m_Manifest, silent));
    } catch (...) {
        const std::lock_guard<std::mutex> relock(m_Mutex);
        // Frees the claimed slot, so that a waiting borrower can try a build itself.
        --m_nBuilt;
        m_Returned.notify_one();
        throw;
    }
}

void RecordingPool::GiveBack(std::unique_ptr<Cli::Recording> recording)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_vecIdle.push_back(std::move(recording));
    m_Returned.notify_one();
}

}  // namespace View
