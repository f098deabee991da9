#pragma once

#include "Api.h"
#include "Layout.h"
#include "Marks.h"
#include "NewestViews.h"
#include "RecordingPool.h"
#include "Token.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

namespace View {

// The viewer's HTTP server: its page, its API and the media files the recording names, to whoever
// holds the run's token (in the query, or the cookie the page's first load sets) and names this
// server in the Host header; 403 to anyone else. No part of a request's path reaches the file system:
// media files are addressed by their index in the recording.
class Server {
public:
    // Binds `host` at `port` (0: a free one); throws Cli::Error when it cannot.
    Server(RecordingPool& pool, const std::string& host, int port);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    int GetPort() const { return m_nPort; }
    const Token& GetToken() const { return m_Token; }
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
    std::string GetColumns(const Query& query);

    RecordingPool& m_Pool;
    Token m_Token;
    std::unique_ptr<Layout> m_upLayout;
    std::unique_ptr<Api> m_upApi;
    std::unique_ptr<Marks> m_upMarks;
    NewestViews m_NewestViews;
    std::unique_ptr<httplib::Server> m_upServer;
    std::string m_strHost;
    int m_nPort = 0;
    std::mutex m_Mutex;
    std::condition_variable m_StateChanged;
    bool m_bServeEnded = false;
};

}  // namespace View
