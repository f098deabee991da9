/*
 * Moves each connection between one polling thread, which collects request heads, and worker
 * threads, which answer them. The library's accept loop hands a socket to
 * process_and_close_socket, which wraps it in a Connection and queues it through Wait. Poll
 * receives bytes until the head is complete and passes it on through Give; Work takes it, Answer
 * runs the request, and Wait takes the connection back. One unique_ptr travels this path, so a
 * Connection has one owner at a time and its fields need no lock, while m_Mutex guards the two
 * queues and the stop flag. Dropping that pointer at any point closes the socket.
 */
#include "BoundedServer.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace View {

namespace {

constexpr size_t s_nNoHead = std::string::npos;

// Just past the head's blank line in `buffer`, searching from `from`; the blank line is a "\r\n" that
// follows a line's "\n", as the HTTP library reads it, so that it never reads past what is here.
size_t FindHeadEnd(const std::string& buffer, size_t from)
{
    // For "GET / HTTP/1.1\r\n\r\n" the match is at 15 and the result 18, the full length. A bare
    // "\n\n" does not end a head.
    const size_t at = buffer.find("\n\r\n", from);
    return at == std::string::npos ? s_nNoHead : at + 3;
}

// Whether the head names a body: a Content-Length or Transfer-Encoding header, in any case.
bool AnnouncesBody(const std::string& buffer, size_t headEnd)
{
    // Only the head is searched, not bytes of a next request behind it. The "\n" in each pattern
    // ties the name to a line's start, so "X-Content-Length:" does not match.
    std::string head = buffer.substr(0, headEnd);
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return head.find("\ncontent-length:") != std::string::npos ||
           head.find("\ntransfer-encoding:") != std::string::npos;
}

int MillisecondsUntil(BoundedServer::Clock::time_point deadline)
{
    // The cast drops fractions, so 0.4 ms left would become 0 and make the caller spin; the added
    // 1 rounds up. The lower bound of 0 matters because poll() takes a negative timeout as no
    // limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - BoundedServer::Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, INT_MAX));
}

// Whether `fd` becomes ready for `events` before `deadline`.
bool WaitUntil(int fd, short events, BoundedServer::Clock::time_point deadline)
{
    for (;;) {
        pollfd entry = {fd, events, 0};
        // The timeout is worked out again on each round, so interrupted waits do not add up past
        // the deadline. A hang-up or error counts as ready, which lets the following recv or send
        // report it.
        const int ready = ::poll(&entry, 1, MillisecondsUntil(deadline));
        if (ready > 0)
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

void DescribeAddress(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port)
{
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    // Numeric output needs no name lookup, which could block. On failure `ip` and `port` keep what
    // the caller had in them.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

// Each task is the hand-over of one accepted socket, done at once on the accepting thread.
class HandOver : public httplib::TaskQueue {
public:
    // Running the task inline does not hold up accepting for long, since process_and_close_socket
    // only queues the connection.
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

}  // namespace

// Owns its socket and counts itself in the server's m_nOpenCount from construction to destruction,
// whichever queue or thread holds it. It refers to that counter, so it must not outlive the
// server.
struct BoundedServer::Connection {
    Connection(int fd, std::atomic<size_t>& open) : m_nFd(fd), m_rOpen(open) { ++m_rOpen; }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        ::shutdown(m_nFd, SHUT_RDWR);
        ::close(m_nFd);
        --m_rOpen;
    }

    const int m_nFd;
    std::atomic<size_t>& m_rOpen;
    std::string m_strBuffer;        // received and not yet read by a request
    size_t m_nHeadEnd = s_nNoHead;  // past the head in m_strBuffer, once it is complete
    // Counts requests begun, as Answer raises it before processing.
    size_t m_nServed = 0;
    // Set anew by each Wait, so a connection just answered ranks as the newest when Poll looks for
    // one to close.
    Clock::time_point m_tSince;     // waiting since
    Clock::time_point m_tDeadline;  // closed when still waiting then
};

// A request's view of its connection: the head from the buffer, then the body from the socket, no
// more of it than allowed and each wait bounded; answers written with each wait bounded.
class BoundedServer::ConnectionStream : public httplib::Stream {
public:
    // The body deadline is fixed here, once per request, so a body that trickles in cannot push it
    // back.
    ConnectionStream(Connection& connection, const Limits& limits)
        : m_rConnection(connection), m_Limits(limits), m_tBodyDeadline(Clock::now() + limits.m_tHeadTimeout)
    {
    }

    size_t GetConsumed() const { return m_nConsumed; }

    bool is_readable() const override
    {
        return m_nConsumed < m_rConnection.m_strBuffer.size() || WaitUntil(m_rConnection.m_nFd, POLLIN, ReadDeadline());
    }
    bool is_writable() const override
    {
        return WaitUntil(m_rConnection.m_nFd, POLLOUT, Clock::now() + m_Limits.m_tIoTimeout);
    }

    ssize_t read(char* ptr, size_t size) override
    {
        const std::string& buffer = m_rConnection.m_strBuffer;
        // Buffered bytes go first and may include the start of the body. A read stops at the
        // buffer's end, and the next one turns to the socket.
        if (m_nConsumed < buffer.size()) {
            const size_t count = std::min(size, buffer.size() - m_nConsumed);
            std::memcpy(ptr, buffer.data() + m_nConsumed, count);
            m_nConsumed += count;
            return static_cast<ssize_t>(count);
        }
        // The body and, when chunked, its chunks' lines.
        const size_t allowed = m_Limits.m_nMaxBodyBytes + m_Limits.m_nMaxHeadBytes;
        // Only bytes taken from the socket count here: with the default limits, 16 MiB + 64 KiB =
        // 16,842,752.
        if (m_nFromSocket >= allowed || !WaitUntil(m_rConnection.m_nFd, POLLIN, ReadDeadline()))
            return -1;
        // The socket itself is blocking, and poll can report data that recv then does not find;
        // MSG_DONTWAIT keeps such a case from outlasting the deadline. The end of the stream is
        // reported as -1, like an error.
        const ssize_t got = ::recv(m_rConnection.m_nFd, ptr, std::min(size, allowed - m_nFromSocket), MSG_DONTWAIT);
        if (got <= 0)
            return -1;
        m_nFromSocket += static_cast<size_t>(got);
        return got;
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        // A blocking send, which the socket's send timeout ends when the client takes nothing meanwhile.
        size_t sent = 0;
        // A partial send goes on from where it stopped. A send that times out fails with EAGAIN,
        // which ends the answer, while EINTR is tried again.
        while (sent < size) {
            const ssize_t n = ::send(m_rConnection.m_nFd, ptr + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EINTR)
                return -1;
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address = {};
        socklen_t length = sizeof address;
        if (::getpeername(m_rConnection.m_nFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            DescribeAddress(address, length, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address = {};
        socklen_t length = sizeof address;
        if (::getsockname(m_rConnection.m_nFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            DescribeAddress(address, length, ip, port);
    }
    socket_t socket() const override { return m_rConnection.m_nFd; }

private:
    // The earlier of the two limits: with the defaults, a read begun 8 s into the request waits at
    // most 2 s, not 5.
    Clock::time_point ReadDeadline() const { return std::min(Clock::now() + m_Limits.m_tIoTimeout, m_tBodyDeadline); }

    Connection& m_rConnection;
    const Limits& m_Limits;
    const Clock::time_point m_tBodyDeadline;
    size_t m_nConsumed = 0;
    size_t m_nFromSocket = 0;
};

BoundedServer::BoundedServer(const Limits& limits) : m_Limits(limits), m_nWake(::eventfd(0, EFD_CLOEXEC))
{
    if (m_nWake < 0)
        throw std::runtime_error(std::string("no eventfd for the server: ") + std::strerror(errno));
    // Replaces the library's thread pool, as the workers started by Serve do the answering.
    new_task_queue = [] { return new HandOver(); };
    set_keep_alive_max_count(limits.m_nMaxRequestsPerConnection);
    // Poll and Answer apply the idle time and the request count themselves; the library is given
    // matching values, the idle time cut to whole seconds (1500 ms becomes 1).
    set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits.m_tIdleTimeout).count());
    set_read_timeout(limits.m_tIoTimeout);
    set_write_timeout(limits.m_tIoTimeout);
    set_payload_max_length(limits.m_nMaxBodyBytes);
}

// Poll and Wait use this descriptor, so Serve must have returned before the server is destroyed.
BoundedServer::~BoundedServer() { ::close(m_nWake); }

void BoundedServer::Serve()
{
    // The threads start first because listen_after_bind blocks here until stop(). Nothing resets
    // m_bStopping afterwards, so one object serves once.
    m_vecThreads.emplace_back([this] { Poll(); });
    for (size_t i = 0; i < m_Limits.m_nThreads; ++i)
        m_vecThreads.emplace_back([this] { Work(); });
    listen_after_bind();
    {
        // Setting the flag under the lock keeps a worker from checking it, missing the
        // notification and then sleeping on.
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStopping = true;
    }
    m_ReadyChanged.notify_all();
    // The polling thread sleeps in poll(), not on the condition variable, so it needs the eventfd
    // to wake.
    const std::uint64_t one = 1;
    (void)!::write(m_nWake, &one, sizeof one);
    for (std::thread& thread : m_vecThreads)
        thread.join();
    // With all threads joined, the queues need no lock. Clearing them closes the connections that
    // were still queued.
    m_vecThreads.clear();
    m_vecArrived.clear();
    m_dqReady.clear();
}

bool BoundedServer::process_and_close_socket(socket_t sock)
{
    auto connection = std::make_unique<Connection>(sock, m_nOpenCount);
    const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(m_Limits.m_tIoTimeout).count();
    // Split into seconds and microseconds: 1500 ms is 1,500,000 microseconds, hence 1 and 500,000.
    // ConnectionStream::write relies on this timeout to end a blocked send.
    const timeval sendTimeout = {static_cast<time_t>(timeout / 1000000), static_cast<suseconds_t>(timeout % 1000000)};
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    Wait(std::move(connection));
    return true;
}

void BoundedServer::Wait(std::unique_ptr<Connection> connection)
{
    const Clock::time_point now = Clock::now();
    connection->m_tSince = now;
    // An empty buffer means no request has begun, so the idle time applies; leftover bytes already
    // belong to a next head and get the head timeout.
    connection->m_tDeadline =
        now + (connection->m_strBuffer.empty() ? m_Limits.m_tIdleTimeout : m_Limits.m_tHeadTimeout);
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        // Returning here destroys the connection, which closes it; once stopping, nobody would
        // collect it from the queue.
        if (m_bStopping)
            return;
        m_vecArrived.push_back(std::move(connection));
    }
    // The eventfd keeps its count until read, so a write made before Poll reaches poll() still
    // wakes it.
    const std::uint64_t one = 1;
    (void)!::write(m_nWake, &one, sizeof one);
}

void BoundedServer::Give(std::unique_ptr<Connection> connection)
{
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_dqReady.push_back(std::move(connection));
    }
    m_ReadyChanged.notify_one();
}

void BoundedServer::Poll()
{
    std::vector<std::unique_ptr<Connection>> waiting;
    std::vector<pollfd> entries;
    for (;;) {
        std::vector<std::unique_ptr<Connection>> arrived;
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_bStopping)
                return;
            // Taking the whole batch in one swap keeps the lock short; the connections are then
            // handled without it.
            arrived.swap(m_vecArrived);
        }
        for (std::unique_ptr<Connection>& connection : arrived) {
            // The next request's head came along with the previous one. It must go to a worker
            // now, since the socket may never signal again for bytes already received.
            if (connection->m_nHeadEnd != s_nNoHead) {
                Give(std::move(connection));
                continue;
            }
            // The count already includes this arrival: with a limit of 256, the 257th connection
            // closes the longest waiting one. Connections held by workers are not candidates, so
            // if none waits, the arrival itself is closed.
            if (m_nOpenCount > m_Limits.m_nMaxConnections) {
                const auto oldest = std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
                    return a->m_tSince < b->m_tSince;
                });
                if (oldest == waiting.end()) {
                    connection.reset();
                    continue;
                }
                waiting.erase(oldest);
            }
            waiting.push_back(std::move(connection));
        }

        const Clock::time_point now = Clock::now();
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                     [now](const auto& connection) { return connection->m_tDeadline <= now; }),
                      waiting.end());
        // The eventfd takes entry 0, so waiting[i] belongs to entries[i + 1]; the loop below
        // depends on that offset.
        entries.assign(1, pollfd{m_nWake, POLLIN, 0});
        // Merely an upper bound for the sleep when no connection waits; arrivals and the stop wake
        // it through the eventfd.
        Clock::time_point next = now + std::chrono::hours(1);
        for (const auto& connection : waiting) {
            entries.push_back(pollfd{connection->m_nFd, POLLIN, 0});
            next = std::min(next, connection->m_tDeadline);
        }
        if (::poll(entries.data(), entries.size(), MillisecondsUntil(next)) < 0)
            continue;
        // Reading resets the count to 0, however many writes it gathered; otherwise poll() would
        // return at once forever.
        if (entries[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(m_nWake, &count, sizeof count);
        }
        // Going backwards, an erase shifts only connections already visited, so the remaining
        // indexes still match their entries.
        for (size_t i = waiting.size(); i-- > 0;) {
            if (entries[i + 1].revents == 0)
                continue;
            if (!Receive(*waiting[i]))
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            else if (waiting[i]->m_nHeadEnd != s_nNoHead) {
                Give(std::move(waiting[i]));
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

bool BoundedServer::Receive(Connection& connection)
{
    std::string& buffer = connection.m_strBuffer;
    char chunk[16 * 1024];
    // Never asks for more than the head limit leaves: with 60,000 of 65,536 bytes held, at most
    // 5,536.
    const ssize_t got =
        ::recv(connection.m_nFd, chunk, std::min(sizeof chunk, m_Limits.m_nMaxHeadBytes - buffer.size()), MSG_DONTWAIT);
    // A wake-up without data keeps the connection waiting; other errors make Poll close it.
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0)
        return false;
    // The first bytes replace the idle deadline with the head's. Later bytes do not extend it.
    if (buffer.empty())
        connection.m_tDeadline = Clock::now() + m_Limits.m_tHeadTimeout;
    // The three-byte mark may be split between receives, so the search backs up two bytes. If 100
    // bytes end in "\n\r" and "\n" follows, searching from 98 finds the head's end at 101.
    const size_t from = buffer.size() >= 2 ? buffer.size() - 2 : 0;
    buffer.append(chunk, static_cast<size_t>(got));
    connection.m_nHeadEnd = FindHeadEnd(buffer, from);
    if (connection.m_nHeadEnd != s_nNoHead || buffer.size() < m_Limits.m_nMaxHeadBytes)
        return true;
    // Without a newline the request line alone filled the limit, hence 414; otherwise the headers
    // did, hence 431. The answer is sent without waiting, as this thread serves all waiting
    // connections.
    const char* answer = buffer.find('\n') == std::string::npos
                             ? "HTTP/1.1 414 URI Too Long\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"
                             : "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                               "Content-Length: 0\r\n\r\n";
    (void)!::send(connection.m_nFd, answer, std::strlen(answer), MSG_DONTWAIT | MSG_NOSIGNAL);
    return false;
}

void BoundedServer::Work()
{
    for (;;) {
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_ReadyChanged.wait(lock, [this] { return m_bStopping || !m_dqReady.empty(); });
            // Stopping is checked before the queue, so heads still queued go unanswered and Serve
            // closes them.
            if (m_bStopping)
                return;
            connection = std::move(m_dqReady.front());
            m_dqReady.pop_front();
        }
        // When Answer returns false, the connection is destroyed at the end of this round.
        if (Answer(*connection))
            Wait(std::move(connection));
    }
}

bool BoundedServer::Answer(Connection& connection)
{
    // With a limit of 100, the hundredth request is the last.
    const bool bLast = ++connection.m_nServed >= m_Limits.m_nMaxRequestsPerConnection ||
                       AnnouncesBody(connection.m_strBuffer, connection.m_nHeadEnd);
    ConnectionStream stream(connection, m_Limits);
    bool bClosed = false;
    bool bAnswered = false;
    // An exception leaving a worker's thread function would end the whole program; here it costs
    // only this connection.
    try {
        // Ranges are the handlers' to apply (from the Range header): the library's own would answer
        // ranges past the end, and give multipart answers a total of 0.
        bAnswered = process_request(stream, bLast, bClosed, [](httplib::Request& request) { request.ranges.clear(); });
    } catch (const std::exception&) {
        bAnswered = false;
    }
    if (!bAnswered || bClosed || bLast)
        return false;
    // Only what the request read is removed. If two 80-byte heads arrived together and the first
    // is consumed, 80 bytes remain and the new head end is 80, which Poll passes straight to a
    // worker.
    connection.m_strBuffer.erase(0, stream.GetConsumed());
    connection.m_nHeadEnd = FindHeadEnd(connection.m_strBuffer, 0);
    return true;
}

}  // namespace View
