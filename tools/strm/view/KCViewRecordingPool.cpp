/*
 * Lends copies of one recording to callers and takes each back when its lease is destroyed. Borrow
 * prefers an idle copy, builds another while the limit allows, and otherwise waits. The mutex
 * guards the idle list and the count of copies, which includes those on loan or being built.
 */
#include "KCViewRecordingPool.h"

#include "KCCliProgress.h"

#include <algorithm>

KCViewRecordingPool::KCLease::~KCLease()
{
    // A lease that was moved from holds null and gives nothing back.
    if (m_upRecording)
        m_pPool->GiveBack(std::move(m_upRecording));
}

KCViewRecordingPool::KCViewRecordingPool(KCCliManifest manifest, size_t maxCopies, bool bShowProgress)
    : m_Manifest(std::move(manifest)), m_nMaxCopies(std::max<size_t>(maxCopies, 1))
{
    KCCliProgress progress(bShowProgress);
    m_vecIdle.push_back(std::make_unique<KCCliRecording>(m_Manifest, progress));
    m_nBuilt = 1;
}

KCViewRecordingPool::KCLease KCViewRecordingPool::Borrow()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Returned.wait(lock, [this] { return !m_vecIdle.empty() || m_nBuilt < m_nMaxCopies; });
    if (!m_vecIdle.empty()) {
        std::unique_ptr<KCCliRecording> recording = std::move(m_vecIdle.back());
        m_vecIdle.pop_back();
        return KCLease(*this, std::move(recording));
    }
    // Claims the slot before unlocking, so that two borrowers cannot both build the last allowed
    // copy.
    ++m_nBuilt;
    lock.unlock();
    // Later copies find the files' indexes and peak files already built.
    try {
        KCCliProgress silent(false);
        return KCLease(*this, std::make_unique<KCCliRecording>(m_Manifest, silent));
    } catch (...) {
        const std::lock_guard<std::mutex> relock(m_Mutex);
        --m_nBuilt;
        m_Returned.notify_one();
        throw;
    }
}

void KCViewRecordingPool::GiveBack(std::unique_ptr<KCCliRecording> recording)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_vecIdle.push_back(std::move(recording));
    m_Returned.notify_one();
}
