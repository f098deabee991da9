#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace View {

// An HTTP server whose clients cost what their requests need and no more. A connection waits for its
// request head (up to the blank line) in one polling thread, holding a socket and the bytes it sent,
// never a thread; only a complete head is handed to a worker thread, which answers it and gives the
// connection back to wait for the next one. A head larger than allowed is answered 414 or 431 and its
// connection closed; one not complete in time, or an idle connection past its time, is closed; at most
// so many connections are open, and a new one beyond that closes the one that has waited longest. A
// request that announces a body is its connection's last, so that a body left unread (a refused
// request's) is never taken for a request. Routing, parsing and answers are the HTTP library's, but
// for its byte ranges, which are not applied: a handler that serves ranges reads the Range header.
class BoundedServer : public httplib::Server {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        size_t m_nMaxHeadBytes = 64 * 1024;  // request line and headers
        size_t m_nMaxBodyBytes = 16 * 1024 * 1024;
        size_t m_nMaxConnections = 256;
        size_t m_nThreads = 32;
        size_t m_nMaxRequestsPerConnection = 100;
        Clock::duration m_tHeadTimeout = std::chrono::seconds(10);  // from a head's first byte; a body's from its head
        Clock::duration m_tIdleTimeout = std::chrono::seconds(5);   // nothing received: before a head
        Clock::duration m_tIoTimeout = std::chrono::seconds(5);     // one wait to read a body or write an answer
    };

    explicit BoundedServer(const Limits& limits);
    BoundedServer(const BoundedServer&) = delete;
    BoundedServer& operator=(const BoundedServer&) = delete;
    ~BoundedServer() override;

    // Serves on the bound socket until stop(), then closes every connection.
    void Serve();

private:
    struct Connection;
    class ConnectionStream;

    bool process_and_close_socket(socket_t sock) override;
    void Poll();
    void Work();
    void Wait(std::unique_ptr<Connection> connection);
    bool Receive(Connection& connection);
    bool Answer(Connection& connection);
    void Give(std::unique_ptr<Connection> connection);

    const Limits m_Limits;
    int m_nWake = -1;  // an eventfd: new or returned connections, or the end
    std::mutex m_Mutex;
    std::condition_variable m_ReadyChanged;
    std::vector<std::unique_ptr<Connection>> m_vecArrived;  // for the polling thread
    std::deque<std::unique_ptr<Connection>> m_dqReady;      // complete heads, for the workers
    std::atomic<size_t> m_nOpenCount{0};                    // every connection, waiting or answered
    bool m_bStopping = false;
    std::vector<std::thread> m_vecThreads;
};

}  // namespace View
