#pragma once

#include "Api.h"
#include "BoundedServer.h"
#include "Layout.h"
#include "Marks.h"
#include "NewestViews.h"
#include "RecordingPool.h"
#include "Token.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace View {

// The viewer's HTTP server: its page, its API and the media files the recording names, to whoever
// holds the run's token and names this server in the Host header; 403 to anyone else. The token comes
// in the query, or in the X-Strm-Token header; the cookie the page's first load sets admits only what
// a page loads without script (the page, its script and style, its media), since a page of another
// port of this host gets the cookie too (ports do not make sites) but cannot send that header without
// asking first, and the asking is refused. No part of a request's path reaches the file system: media
// files are addressed by their index in the recording. Every answer may be used by this origin only.
class Server {
public:
    static constexpr const char* s_pszTokenHeader = "X-Strm-Token";

    // Binds `host` at `port` (0: a free one); throws Cli::Error when it cannot. The limits are the
    // safe defaults but for tests.
    Server(RecordingPool& pool, const std::string& host, int port,
           const BoundedServer::Limits& limits = BoundedServer::Limits());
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
    bool IsAllowed(const httplib::Request& request) const;
    void Route();
    std::string GetColumns(const Query& query);

    RecordingPool& m_Pool;
    Token m_Token;
    std::unique_ptr<Layout> m_upLayout;
    std::unique_ptr<Api> m_upApi;
    std::unique_ptr<Marks> m_upMarks;
    NewestViews m_NewestViews;
    std::unique_ptr<BoundedServer> m_upServer;
    std::string m_strHost;
    int m_nPort = 0;
    std::mutex m_Mutex;
    std::condition_variable m_StateChanged;
    bool m_bServeEnded = false;
};

}  // namespace View
