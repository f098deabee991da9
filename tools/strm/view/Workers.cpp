/*
 * Splits a job into numbered shares and runs them on a fixed set of threads. Run publishes the job
 * and a new round number under m_Mutex, then sleeps until the participating threads have counted
 * m_nRunning down to zero. Loop runs its shares unlocked and hands an exception back through
 * m_Failure.
 */
#include "Workers.h"

#include <algorithm>

namespace View {

Workers::Workers(size_t count)
{
    try {
        for (size_t i = 0; i < count; ++i)
            m_vecThreads.emplace_back([this, i] { Loop(i); });
    } catch (...) {
        // fewer threads than asked for: Run gives the rest to those there are
    }
}

Workers::~Workers()
{
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStop = true;
    }
    m_Start.notify_all();
    for (std::thread& thread : m_vecThreads)
        thread.join();
}

void Workers::Run(size_t n, const std::function<void(size_t)>& job)
{
    if (m_vecThreads.empty()) {
        for (size_t w = 0; w < n; ++w)
            job(w);
        return;
    }
    const std::lock_guard<std::mutex> turn(m_Turn);
    const size_t threads = std::min(n, m_vecThreads.size());
    // Shares beyond the threads there are go to the threads in turn.
    const std::function<void(size_t)> shares = [&](size_t w) {
        // With n = 10 and 4 threads, thread 1 takes shares 1, 5 and 9; an exception skips the rest
        // of that thread's shares.
        for (size_t share = w; share < n; share += threads)
            job(share);
    };
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The pointer refers to this stack frame, so Run must wait for m_nRunning to reach zero before
    // leaving.
    m_pJob = &shares;
    m_nWanted = threads;
    m_nRunning = threads;
    m_Failure = nullptr;
    ++m_nRound;
    m_Start.notify_all();
    m_Done.wait(lock, [this] { return m_nRunning == 0; });
    m_pJob = nullptr;
    if (m_Failure)
        std::rethrow_exception(m_Failure);
}

void Workers::Loop(size_t index)
{
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
        // Comparing rounds ignores spurious wakeups and keeps a thread from running one round
        // twice.
        m_Start.wait(lock, [&] { return m_bStop || m_nRound != seen; });
        if (m_bStop)
            return;
        seen = m_nRound;
        if (index >= m_nWanted)
            continue;
        const std::function<void(size_t)>& job = *m_pJob;
        lock.unlock();
        std::exception_ptr failure;
        try {
            job(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !m_Failure)
            m_Failure = failure;
        if (--m_nRunning == 0)
            m_Done.notify_one();
    }
}

}  // namespace View
