/*
 * Answers the viewer's HTTP requests: the page and its assets, the JSON and binary API, and byte
 * ranges of media files. The constructor reads layout and marks from a borrowed recording,
 * registers the routes and binds the port; Serve then runs until Stop. A request passes IsAllowed
 * before any route sees it, and exceptions thrown by handlers become status codes in one place.
 * Media bytes are not loaded ahead: a MediaAnswer lists what to send, and the HTTP library pulls
 * it piece by piece.
 */
#include "Server.h"

#include "Assets.h"
#include "ByteRanges.h"
#include "Error.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace View {

namespace {

// Cookies are kept per host, not per port: each server's cookie carries its port in its name, so that
// two recordings open at once do not replace each other's.
const char* const s_pszCookiePrefix = "strm_view_token_";
// The page's id: 128 random bits as hex digits; its view numbers stay exact in JavaScript's numbers.
constexpr size_t s_nPageIdDigits = 32;
constexpr long long s_llMaxViewNumber = (1LL << 53) - 1;

// The value of one cookie in a Cookie header, or empty.
std::string FindCookie(const std::string& header, const std::string& name)
{
    // For "a=1; b=2" the second round starts at 4, skips the space to 5, finds the equals sign at
    // 6 and returns what follows it.
    size_t begin = 0;
    while (begin < header.size()) {
        size_t end = header.find(';', begin);
        if (end == std::string::npos)
            end = header.size();
        size_t start = begin;
        while (start < end && header[start] == ' ')
            ++start;
        // The search may run past this cookie into the next one or find nothing; the test against
        // end discards both. Comparing the full length up to the equals sign keeps a name from
        // matching a longer one that begins with it.
        const size_t equals = header.find('=', start);
        if (equals < end && header.compare(start, equals - start, name) == 0)
            return header.substr(equals + 1, end - equals - 1);
        begin = end + 1;
    }
    return std::string();
}

void SetPlainText(httplib::Response& response, int status, const std::string& text)
{
    response.status = status;
    response.set_content(text + "\n", "text/plain; charset=utf-8");
}

// A media answer, read on demand by the server's content provider: runs of the open file and, between
// them in a multipart answer, the parts' headers.
struct MediaAnswer {
    struct Piece {
        std::string m_strText;        // when not empty, sent instead of the file's bytes
        std::uint64_t m_nOffset = 0;  // in the file
        std::uint64_t m_nLength = 0;
    };
    // Owned by this object and closed by its destructor, which is why copying is deleted: a copy
    // would close the same descriptor twice.
    int m_nFd = -1;
    std::vector<Piece> m_vecPieces;
    std::uint64_t m_nLength = 0;

    MediaAnswer() = default;
    MediaAnswer(const MediaAnswer&) = delete;
    MediaAnswer& operator=(const MediaAnswer&) = delete;
    ~MediaAnswer()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
    }

    void AddText(std::string text)
    {
        m_nLength += text.size();
        m_vecPieces.push_back({std::move(text), 0, 0});
    }
    // Both ends are inclusive, as in a Range header: 200 to 299 adds 100 bytes. The caller must
    // not pass an empty run.
    void AddFile(std::uint64_t first, std::uint64_t last)
    {
        m_nLength += last - first + 1;
        m_vecPieces.push_back({std::string(), first, last - first + 1});
    }

    // Writes some of the answer from `offset` on; false when the file cannot be read there.
    bool Write(std::uint64_t offset, httplib::DataSink& sink) const
    {
        // Walks the pieces, turning the offset in the answer into one within a piece. With 80
        // bytes of text followed by a run at file offset 500, answer offset 90 becomes 10 in the
        // run, so reading starts at 510.
        for (const Piece& piece : m_vecPieces) {
            const std::uint64_t length = piece.m_strText.empty() ? piece.m_nLength : piece.m_strText.size();
            if (offset >= length) {
                offset -= length;
                continue;
            }
            if (!piece.m_strText.empty())
                return sink.write(piece.m_strText.data() + offset, static_cast<size_t>(length - offset));
            // One call sends at most this much of a run, and the rest follows in later calls with
            // a higher offset. A read of zero bytes, as when the file has shrunk, counts as
            // failure because the announced length can no longer be met.
            char buffer[64 * 1024];
            const ssize_t got =
                ::pread(m_nFd, buffer, static_cast<size_t>(std::min<std::uint64_t>(length - offset, sizeof buffer)),
                        static_cast<off_t>(piece.m_nOffset + offset));
            return got > 0 && sink.write(buffer, static_cast<size_t>(got));
        }
        return false;
    }
};

std::string ContentRange(std::uint64_t first, std::uint64_t last, std::uint64_t size)
{
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

}  // namespace

Server::Server(RecordingPool& pool, const std::string& host, int port, const BoundedServer::Limits& limits)
    : m_Pool(pool), m_Token(Token::Generate()), m_upServer(std::make_unique<BoundedServer>(limits)), m_strHost(host)
{
    {
        // The inner scope ends the loan once layout and marks are built. Holding it longer would
        // keep a copy from other borrowers, who wait when the pool is at its limit.
        const RecordingPool::Lease recording = m_Pool.Borrow();
        m_upLayout = std::make_unique<Layout>(*recording);
        m_upMarks = std::make_unique<Marks>(*recording);
    }
    m_upApi = std::make_unique<Api>(m_Pool, *m_upLayout);
    Route();
    // A failed bind leaves m_nPort at 0 or sets it negative, so the single check below covers both
    // ways of binding. The URL, the cookie name and the Host check use the port actually bound,
    // not the one asked for.
    if (port == 0) {
        m_nPort = m_upServer->bind_to_any_port(host);
    } else if (m_upServer->bind_to_port(host, port)) {
        m_nPort = port;
    }
    if (m_nPort <= 0)
        throw Cli::Error("strm view", "cannot listen on " + host + " port " + std::to_string(port),
                         Cli::Error::s_nFailureExitCode);
}

Server::~Server() = default;

std::string Server::GetUrl() const
{
    const bool bIpv6 = m_strHost.find(':') != std::string::npos;
    return "http://" + (bIpv6 ? "[" + m_strHost + "]" : m_strHost) + ":" + std::to_string(m_nPort) +
           "/?token=" + m_Token.GetText();
}

std::string Server::GetCookieName() const { return s_pszCookiePrefix + std::to_string(m_nPort); }

void Server::Serve()
{
    m_upServer->Serve();
    // Setting the flag under the mutex keeps the notification from falling between a waiter's
    // check and its wait. It also frees WaitUntilServing when serving ends before the running flag
    // was ever seen.
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_bServeEnded = true;
    m_StateChanged.notify_all();
}

void Server::WaitUntilServing()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The server sets its running flag without telling anyone: look again every millisecond.
    while (!m_bServeEnded && !m_upServer->is_running())
        m_StateChanged.wait_for(lock, std::chrono::milliseconds(1));
}

void Server::Stop() { m_upServer->stop(); }

// The Host header is checked first, then one credential decides: the query's token, else the
// header's, else the cookie. A wrong token in the query is refused even if a valid cookie comes
// with it.
bool Server::IsAllowed(const httplib::Request& request) const
{
    const std::string hostHeader = request.get_header_value("Host");
    // DNS rebinding: a page of another site that resolves its name to us still sends its own name.
    const std::string port = ":" + std::to_string(m_nPort);
    const bool bIpv6 = m_strHost.find(':') != std::string::npos;
    const std::string bound = bIpv6 ? "[" + m_strHost + "]" : m_strHost;
    bool bHostKnown = false;
    for (const std::string& name : {bound, std::string("localhost")})
        bHostKnown = bHostKnown || hostHeader == name || hostHeader == name + port;
    if (!bHostKnown)
        return false;
    if (request.has_param("token"))
        return m_Token.Matches(request.get_param_value("token"));
    if (request.has_header(s_pszTokenHeader))
        return m_Token.Matches(request.get_header_value(s_pszTokenHeader));
    // Searching backwards from position 0 is a prefix test. API paths are refused here however
    // good the cookie is.
    return request.path.rfind("/api/", 0) != 0 &&
           m_Token.Matches(FindCookie(request.get_header_value("Cookie"), GetCookieName()));
}

void Server::Route()
{
    httplib::Server& server = *m_upServer;
    // Answers go out at once instead of waiting for the client's acknowledgement of the headers.
    server.set_tcp_nodelay(true);
    // These go with the answers of all routes. The token stands in the page's address, so no-store
    // keeps answers out of caches and no-referrer keeps that address out of requests the page
    // makes.
    server.set_default_headers(
        {{"Cache-Control", "no-store"},
         {"X-Content-Type-Options", "nosniff"},
         {"Referrer-Policy", "no-referrer"},
         {"X-Frame-Options", "DENY"},
         {"Cross-Origin-Resource-Policy", "same-origin"},
         {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'"}});
    // Returning Handled ends the request with 403 before routing, so the handlers below do not
    // check access themselves.
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (IsAllowed(request))
            return httplib::Server::HandlerResponse::Unhandled;
        SetPlainText(response, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
    });
    // BadRequest and Overtaken derive from std::runtime_error, so they must be caught before
    // std::exception or they would be answered with 500.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const BadRequest& e) {
            SetPlainText(response, 400, e.what());
        } catch (const Overtaken& e) {
            SetPlainText(response, 409, e.what());
        } catch (const std::exception& e) {
            SetPlainText(response, 500, std::string("internal error: ") + e.what());
        } catch (...) {
            SetPlainText(response, 500, "internal error");
        }
    });

    // The name must be one FindAsset knows, since its result is used directly; the callers pass
    // three fixed names.
    const auto serveAsset = [](const std::string& name, httplib::Response& response) {
        const Asset* asset = FindAsset(name);
        response.set_content(reinterpret_cast<const char*>(asset->m_pData), asset->m_nSize, asset->m_pszContentType);
    };
    server.Get("/", [this, serveAsset](const httplib::Request& request, httplib::Response& response) {
        // The cookie lets the page's script, style and media in; its script sends the token it reads
        // from the address, which a load by the cookie alone is sent back to.
        if (!request.has_param("token"))
            return response.set_redirect("/?token=" + m_Token.GetText(), 303);
        // HttpOnly hides the cookie from scripts, SameSite=Strict keeps browsers from sending it
        // with requests other sites start, and the root path makes it reach /media as well.
        response.set_header("Set-Cookie",
                            GetCookieName() + "=" + m_Token.GetText() + "; Path=/; HttpOnly; SameSite=Strict");
        serveAsset("index.html", response);
    });
    // The lambda keeps a copy of the pointer, which outlives the loop because it points to a
    // string literal.
    for (const char* name : {"view.js", "view.css"}) {
        server.Get(std::string("/") + name, [serveAsset, name](const httplib::Request&, httplib::Response& response) {
            serveAsset(name, response);
        });
    }
    server.Get("/api/recording", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(m_upLayout->GetDescription(), "application/json");
    });
    server.Get("/api/columns", [this](const httplib::Request& request, httplib::Response& response) {
        response.set_content(GetColumns(Query(request.params)), "application/octet-stream");
    });
    server.Get("/api/cursor", [this](const httplib::Request& request, httplib::Response& response) {
        response.set_content(m_upApi->GetCursor(Query(request.params)), "application/json");
    });
    server.Get("/api/marks", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(m_upMarks->GetJson(), "application/json");
    });
    server.Post("/api/marks", [this](const httplib::Request& request, httplib::Response& response) {
        // A page of another site cannot send JSON here without asking first.
        if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
            throw BadRequest("the marks must be sent as application/json");
        // An exception from Save skips the "saved" answer and goes to the exception handler, so a
        // 200 means that Save returned normally.
        m_upMarks->Save(request.body);
        SetPlainText(response, 200, "saved");
    });
    // The pattern allows at most six digits, so stoul cannot overflow; the index is then checked
    // against the list of media.
    server.Get(R"(/media/(\d{1,6}))", [this](const httplib::Request& request, httplib::Response& response) {
        const size_t index = std::stoul(request.matches[1].str());
        const auto& media = m_upLayout->GetMedia();
        if (index >= media.size())
            return SetPlainText(response, 404, "no such media file");
        // Shared because the content provider runs after this handler has returned: its copy keeps
        // the file open until the library drops the provider. On the early returns below, the file
        // is closed at once.
        auto answer = std::make_shared<MediaAnswer>();
        // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test then
        // refuses. Testing the descriptor rather than the path ensures that the file examined is
        // the one read.
        answer->m_nFd = ::open(media[index].m_pathFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat status = {};
        if (answer->m_nFd < 0 || ::fstat(answer->m_nFd, &status) != 0 || !S_ISREG(status.st_mode))
            return SetPlainText(response, 404, "media file cannot be read");
        const auto size = static_cast<std::uint64_t>(status.st_size);
        const std::string& type = media[index].m_strContentType;
        const ByteRanges ranges = ByteRanges::Parse(request.get_header_value("Range"), size);
        response.set_header("Accept-Ranges", "bytes");
        std::string answerType = type;
        if (ranges.m_eAnswer == ByteRanges::Answer::eUnsatisfiable) {
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return SetPlainText(response, 416, "range not satisfiable");
        }
        // An empty file adds no piece, since size - 1 would wrap around to a huge number.
        if (ranges.m_eAnswer == ByteRanges::Answer::eWhole) {
            if (size > 0)
                answer->AddFile(0, size - 1);
        } else if (ranges.m_vecParts.size() == 1) {
            response.status = 206;
            response.set_header("Content-Range",
                                ContentRange(ranges.m_vecParts[0].first, ranges.m_vecParts[0].second, size));
            answer->AddFile(ranges.m_vecParts[0].first, ranges.m_vecParts[0].second);
        } else {
            response.status = 206;
            // A random boundary makes it practically impossible for the delimiter to occur in the
            // media bytes.
            const std::string boundary = "strm-" + Token::Generate().GetText();
            answerType = "multipart/byteranges; boundary=" + boundary;
            for (const auto& [first, last] : ranges.m_vecParts) {
                // Each part is a header block, its bytes and a line break; the closing delimiter
                // has two more dashes. AddText counts these texts too, so the announced length
                // covers the whole body and not just the file's bytes.
                answer->AddText("--" + boundary + "\r\nContent-Type: " + type +
                                "\r\nContent-Range: " + ContentRange(first, last, size) + "\r\n\r\n");
                answer->AddFile(first, last);
                answer->AddText("\r\n");
            }
            answer->AddText("--" + boundary + "--\r\n");
        }
        if (answer->m_nLength == 0)
            return response.set_content("", type);
        // The provider ignores the length it is offered: Write sends what it can from the offset,
        // and the library asks again until the total is reached.
        response.set_content_provider(
            static_cast<size_t>(answer->m_nLength), answerType,
            [answer](size_t offset, size_t, httplib::DataSink& sink) { return answer->Write(offset, sink); });
    });
}

// A request that names its page and view (?page=&view=, both or neither) gives way to a newer view of
// the same page: answered 409 when it arrives late, and stopped between lanes when overtaken meanwhile.
std::string Server::GetColumns(const Query& query)
{
    // With just one of the two given, the getters below throw BadRequest for the missing one.
    if (!query.Has("page") && !query.Has("view"))
        return m_upApi->GetColumns(query);
    const std::string page = query.GetHexDigits("page", s_nPageIdDigits);
    const auto number = static_cast<std::uint64_t>(query.GetInteger("view", 0, s_llMaxViewNumber));
    // Recording comes before computing, so that an older redraw still running can see it has been
    // overtaken. After view 7, a late view 6 is refused here.
    if (!m_NewestViews.Record(page, number))
        throw Overtaken();
    // The callback refers to the local page, so it must not be kept beyond this call.
    return m_upApi->GetColumns(query, [this, &page, number] { return m_NewestViews.IsOvertaken(page, number); });
}

}  // namespace View
