#pragma once

#include "KCCliManifest.h"
#include "KCCliRecording.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// Copies of one recording, each with its own channels and file objects, lent to one server thread at
// a time: a channel is used by one thread at a time, while the platform layer shares the index and
// block cache of a file between the copies. A copy is built when every existing one is out on loan,
// up to a limit; past it a borrower waits.
class KCViewRecordingPool {
public:
    class KCLease {
    public:
        KCLease(KCViewRecordingPool& pool, std::unique_ptr<KCCliRecording> recording)
            : m_pPool(&pool), m_upRecording(std::move(recording))
        {
        }
        KCLease(KCLease&& other) noexcept = default;
        KCLease& operator=(KCLease&&) = delete;
        KCLease(const KCLease&) = delete;
        KCLease& operator=(const KCLease&) = delete;
        ~KCLease();
        const KCCliRecording& operator*() const { return *m_upRecording; }
        const KCCliRecording* operator->() const { return m_upRecording.get(); }

    private:
        KCViewRecordingPool* m_pPool;
        std::unique_ptr<KCCliRecording> m_upRecording;
    };

    // Builds the first copy at once, so that a recording that cannot be read fails here (KCCliError).
    KCViewRecordingPool(KCCliManifest manifest, size_t maxCopies, bool bShowProgress);
    KCViewRecordingPool(const KCViewRecordingPool&) = delete;
    KCViewRecordingPool& operator=(const KCViewRecordingPool&) = delete;

    size_t GetMaxCopies() const { return m_nMaxCopies; }
    KCLease Borrow();

private:
    void GiveBack(std::unique_ptr<KCCliRecording> recording);

    KCCliManifest m_Manifest;
    size_t m_nMaxCopies;
    std::mutex m_Mutex;
    std::condition_variable m_Returned;
    std::vector<std::unique_ptr<KCCliRecording>> m_vecIdle;
    size_t m_nBuilt = 0;
};
