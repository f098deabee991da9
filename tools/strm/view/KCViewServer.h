#pragma once

#include "KCViewApi.h"
#include "KCViewLayout.h"
#include "KCViewRecordingPool.h"
#include "KCViewToken.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

// The viewer's HTTP server: its page, its API and the media files the recording names, to whoever
// holds the run's token (in the query, or the cookie the page's first load sets) and names this
// server in the Host header; 403 to anyone else. No part of a request's path reaches the file system:
// media files are addressed by their index in the recording.
class KCViewServer {
public:
    // Binds `host` at `port` (0: a free one); throws KCCliError when it cannot.
    KCViewServer(KCViewRecordingPool& pool, const std::string& host, int port);
    KCViewServer(const KCViewServer&) = delete;
    KCViewServer& operator=(const KCViewServer&) = delete;
    ~KCViewServer();

    int GetPort() const { return m_nPort; }
    const KCViewToken& GetToken() const { return m_Token; }
    // http://HOST:PORT/?token=TOKEN
    std::string GetUrl() const;
    // The cookie the page's first load sets: strm_view_token_PORT.
    std::string GetCookieName() const;

    // Serves until Stop() is called from another thread.
    void Serve();
    // Returns once Serve() accepts connections (or has ended), so that a Stop() then reaches it.
    void WaitUntilServing();
    void Stop();

private:
    bool IsAllowed(const std::string& hostHeader, const std::string& queryToken, const std::string& cookies) const;
    void Route();

    KCViewRecordingPool& m_Pool;
    KCViewToken m_Token;
    std::unique_ptr<KCViewLayout> m_upLayout;
    std::unique_ptr<KCViewApi> m_upApi;
    std::unique_ptr<httplib::Server> m_upServer;
    std::string m_strHost;
    int m_nPort = 0;
    std::mutex m_Mutex;
    std::condition_variable m_StateChanged;
    bool m_bServeEnded = false;
};
