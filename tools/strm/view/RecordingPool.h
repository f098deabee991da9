#pragma once

#include "Manifest.h"
#include "Recording.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace View {

// Copies of one recording, each with its own channels and file objects, lent to one server thread at
// a time: a channel is used by one thread at a time, while the platform layer shares the index and
// block cache of a file between the copies. A copy is built when every existing one is out on loan,
// up to a limit; past it a borrower waits.
class RecordingPool {
public:
    class Lease {
    public:
        Lease(RecordingPool& pool, std::unique_ptr<Cli::Recording> recording)
            : m_pPool(&pool), m_upRecording(std::move(recording))
        {
        }
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        const Cli::Recording& operator*() const { return *m_upRecording; }
        const Cli::Recording* operator->() const { return m_upRecording.get(); }

    private:
        RecordingPool* m_pPool;
        std::unique_ptr<Cli::Recording> m_upRecording;
    };

    // Each signal file's cache of sample blocks, set by the pool: a redraw reads the blocks at the
    // edges of every column of every lane, and 64 lanes at 1,600 columns touch 100,000 blocks of
    // 1 KiB, beyond the library's default.
    static constexpr size_t s_nBlockCacheBytes = size_t{256} << 20;

    // Builds the first copy at once, so that a recording that cannot be read fails here (Cli::Error).
    RecordingPool(Cli::Manifest manifest, size_t maxCopies, bool bShowProgress);
    RecordingPool(const RecordingPool&) = delete;
    RecordingPool& operator=(const RecordingPool&) = delete;

    size_t GetMaxCopies() const { return m_nMaxCopies; }
    Lease Borrow();

private:
    void GiveBack(std::unique_ptr<Cli::Recording> recording);

    Cli::Manifest m_Manifest;
    size_t m_nMaxCopies;
    std::mutex m_Mutex;
    std::condition_variable m_Returned;
    std::vector<std::unique_ptr<Cli::Recording>> m_vecIdle;
    size_t m_nBuilt = 0;
};

}  // namespace View
