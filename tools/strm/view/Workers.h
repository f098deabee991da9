#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace View {

// Threads kept for the life of the server to share out one answer's work: starting a dozen threads
// for every request costs as much as a redraw of many narrow columns takes.
class Workers {
public:
    explicit Workers(size_t count);
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    ~Workers();

    size_t GetCount() const { return m_vecThreads.size(); }
    // Runs job(w) for every w < n (at most GetCount()) on the workers, and returns when every one has
    // returned; rethrows the first exception a job raised. Calls from several threads take turns.
    void Run(size_t n, const std::function<void(size_t)>& job);

private:
    void Loop(size_t index);

    std::mutex m_Turn;  // held by the Run under way
    std::mutex m_Mutex;
    std::condition_variable m_Start;
    std::condition_variable m_Done;
    const std::function<void(size_t)>* m_pJob = nullptr;
    size_t m_nWanted = 0;
    size_t m_nRunning = 0;
    std::uint64_t m_nRound = 0;
    bool m_bStop = false;
    std::exception_ptr m_Failure;
    std::vector<std::thread> m_vecThreads;
};

}  // namespace View
