// The viewer's server, run in-process on the demo recording and asked over loopback HTTP.

#include "../tools/CliTestSupport.h"
#include "ViewRecordings.h"

#include "Demo.h"
#include "Manifest.h"
#include "Progress.h"
#include "Recording.h"
#include "Layout.h"
#include "NewestViews.h"
#include "Server.h"
#include "Token.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Exercises the viewer's server over real loopback sockets and compares its answers with the
// recordings on disk. The suite writes a demo and a wide recording once and runs one server for
// each. Most of the server tests share those two, so a test that changes the demo's folder has to
// put it back. Requests go through an HTTP library where it suffices, and through a raw socket
// where a test must send endless, partial or no input. Binary column answers are decoded and
// checked against a second, directly opened recording. The last test spawns the command itself and
// talks to it through pipes and signals.
extern char** environ;

namespace {

using CliTest::KCTempFolder;

// One lane's block of a columns answer.
struct KCLaneBlock {
    // 0 means one pair of lowest and highest value per column; 1 means the samples themselves as
    // pairs of time and value.
    std::uint32_t m_nMode = 0;
    std::vector<std::pair<double, double>> m_vecPairs;
};

// Decodes blocks laid end to end: a 32-bit mode, a 32-bit pair count, then two doubles a pair. A
// block without pairs thus takes 8 bytes and one with three pairs 8 + 3 * 16 = 56. The body has no
// count of blocks, so its end is the only terminator.
std::vector<KCLaneBlock> ParseColumns(const std::string& body)
{
    std::vector<KCLaneBlock> blocks;
    size_t offset = 0;
    // Puts the value together byte by byte, lowest byte first, so the result does not depend on
    // the machine's own byte order. Bytes 01 02 00 00 give 0x0201 = 513. The cast to unsigned char
    // comes first because a negative char would set all the higher bits. Reading through at()
    // makes a truncated body throw instead of reading past its end.
    const auto u32 = [&]() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(body.at(offset + i))) << (8 * i);
        offset += 4;
        return value;
    };
    // Same order as for the 32-bit values; the bits are then copied into a double with memcpy,
    // since reading them through a cast pointer would be undefined behaviour. NaN comes through as
    // such and marks a missing value.
    const auto f64 = [&]() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(body.at(offset + i))) << (8 * i);
        offset += 8;
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    while (offset < body.size()) {
        KCLaneBlock block;
        block.m_nMode = u32();
        const std::uint32_t count = u32();
        for (std::uint32_t i = 0; i < count; ++i) {
            // Read in a statement of its own: both reads advance the offset, and the order in
            // which the arguments of one call are evaluated is unspecified, so two reads inside
            // emplace_back could swap the pair.
            const double first = f64();
            block.m_vecPairs.emplace_back(first, f64());
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// NaN compares unequal to itself, yet here two NaNs are the same answer, "no value", and must
// match.
bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// A client that sends what it is told, byte by byte if need be, as no HTTP library would.
class KCRawClient {
public:
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts, which would otherwise
    // hold the connection open after it is closed here.
    explicit KCRawClient(int port) : m_nFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only noted, not thrown; tests that depend on it ask IsConnected.
        m_bConnected = connect(m_nFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // The object owns its descriptor; a copy would close it a second time, perhaps after the
    // number has been given to another socket.
    KCRawClient(const KCRawClient&) = delete;
    KCRawClient& operator=(const KCRawClient&) = delete;
    ~KCRawClient() { close(m_nFd); }

    bool IsConnected() const { return m_bConnected; }
    // False once the server has closed the connection.
    bool Send(const std::string& bytes)
    {
        // send may take only part of the bytes, so the rest is offered again until all are gone.
        // True means the kernel accepted them, not that the server has read them.
        for (size_t sent = 0; sent < bytes.size();) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE would end the whole test process.
            const ssize_t n = send(m_nFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // What the server sends until `bDone` answers true for it, nothing comes within `wait`, or the
    // server closes the connection (`m_bClosed`).
    std::string Receive(
        std::chrono::milliseconds wait,
        const std::function<bool(const std::string&)>& bDone = [](const std::string&) { return false; })
    {
        std::string received;
        pollfd entry = {m_nFd, POLLIN, 0};
        char buffer[64 * 1024];
        // The wait starts anew with each piece received, so it bounds the silence between pieces
        // and not the whole call. The condition is asked before each poll, so a complete answer
        // returns at once instead of waiting for more.
        while (!m_bClosed && !bDone(received) && poll(&entry, 1, static_cast<int>(wait.count())) > 0) {
            const ssize_t got = recv(m_nFd, buffer, sizeof buffer, 0);
            // Zero is an orderly close, a negative result an error such as a reset; both count as
            // closed, because a server that drops a connection with unread input may cause either.
            if (got <= 0)
                m_bClosed = true;
            else
                received.append(buffer, static_cast<size_t>(got));
        }
        return received;
    }
    // One answer of a keep-alive connection: its head and as many bytes as its Content-Length says.
    std::string ReceiveAnswer()
    {
        // The length is looked at only once the blank line ending the head is there, so its digits
        // are complete. 16 is the length of "Content-Length: " and 4 that of the blank line: a
        // head whose blank line starts at 120 with a length of 50 is complete at 174 bytes.
        // Stopping there leaves the connection open, which the caller may want idle.
        return Receive(std::chrono::milliseconds(2000), [](const std::string& answer) {
            const size_t end = answer.find("\r\n\r\n");
            const size_t length = answer.find("Content-Length: ");
            return end != std::string::npos && length != std::string::npos &&
                   answer.size() >= end + 4 + std::stoul(answer.substr(length + 16));
        });
    }
    // Set by Receive alone and never reset; once it is true, Receive returns an empty string
    // without touching the socket.
    bool m_bClosed = false;

private:
    int m_nFd;
    bool m_bConnected = false;
};

// Shares its folder, pools and servers between all tests of the suite, as writing the recordings
// and opening them for each test would be slow. Tests that need other limits start a server of
// their own on one of the pools.
class ViewServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder comes first because everything below is written into it.
        s_pFolder = new KCTempFolder();
        // Set before any pool opens a recording. It stays in the environment, so the command
        // spawned by the last test inherits it as well.
        setenv("STRM_PEAK_CACHE_DIR", (s_pFolder->GetPath() / "peaks").c_str(), 1);
        s_pathManifest = Cli::Demo::Write(s_pFolder->GetPath() / "demo");
        // Must happen before the manifest is loaded, or the pool would not know the added stream
        // and its annotations.
        ViewTest::AddAnnotatedStream(s_pathManifest);
        s_pPool = new View::RecordingPool(Cli::Manifest::Load(s_pathManifest), 4, false);
        // The server is given a reference to the pool, which therefore has to be created before it
        // and deleted after it.
        s_pServer = new KCRunningServer(*s_pPool);
        // 260 lanes: one stream of a 260-signal EDF at 8 Hz over an hour.
        const std::filesystem::path wide = ViewTest::WriteLongRecording(s_pFolder->GetPath() / "wide", 260, 8, 1);
        // The EDF is opened directly instead of through the manifest written beside it, which
        // would list each of the 260 signals as a stream of its own. The file name is the one
        // WriteLongRecording makes from 260 signals, 8 Hz and 1 hour, and must follow those
        // numbers.
        s_pWidePool =
            new View::RecordingPool(Cli::Manifest::FromFiles({wide.parent_path() / "long-260x8Hz-1h.edf"}), 4, false);
        s_pWideServer = new KCRunningServer(*s_pWidePool);
    }
    static void TearDownTestSuite()
    {
        // The reverse of the set-up: each server stops and joins its thread before the pool it
        // reads from goes, and the folder goes last.
        delete s_pWideServer;
        delete s_pWidePool;
        delete s_pServer;
        delete s_pPool;
        delete s_pFolder;
    }

    // A server serving on its own thread while it lives.
    struct KCRunningServer {
        // Port 0 lets the system choose a free port, so test runs side by side do not collide;
        // GetPort tells which one it became. The thread captures this, so the object must stay
        // where it was constructed.
        explicit KCRunningServer(View::RecordingPool& pool, const View::BoundedServer::Limits& limits = {})
            : m_Server(pool, "127.0.0.1", 0, limits), m_Thread([this] { m_Server.Serve(); })
        {
            // Without this wait the first request could arrive before the server listens and be
            // refused.
            m_Server.WaitUntilServing();
        }
        ~KCRunningServer()
        {
            // Stop makes Serve return, and only then can the join end. Destroying a std::thread
            // that has not been joined would terminate the process.
            m_Server.Stop();
            m_Thread.join();
        }
        // Lets tests write server->GetPort() on the wrapper. The shared servers are pointers to
        // wrappers, hence the form (*s_pServer)->GetPort().
        View::Server* operator->() { return &m_Server; }
        // Declared before the thread because members are constructed in this order: the thread's
        // function uses the server as soon as it starts.
        View::Server m_Server;
        std::thread m_Thread;
    };

    // The token of the demo's server. The wide server and any a test starts have their own, which
    // Get(server, ...) takes from the server it asks.
    static std::string Token() { return (*s_pServer)->GetToken().GetText(); }
    // Limits short enough for a test to see them.
    static View::BoundedServer::Limits ShortLimits()
    {
        View::BoundedServer::Limits limits;
        // 800 ms is well below the 2 s that the tests wait for a connection to close, and well
        // above what an ordinary loopback request takes.
        limits.m_tHeadTimeout = limits.m_tIdleTimeout = limits.m_tIoTimeout = std::chrono::milliseconds(800);
        limits.m_nThreads = 4;
        limits.m_nMaxConnections = 32;
        return limits;
    }
    // The Host header for the demo's server by address; the port is part of it, and another port
    // is refused.
    static std::string Host() { return "127.0.0.1:" + std::to_string((*s_pServer)->GetPort()); }
    // One cookie as a browser sends it back. With an empty token it is the name and "=", which
    // tests use to find where the name ends.
    static std::string Cookie(const std::string& token) { return (*s_pServer)->GetCookieName() + "=" + token; }

    // A GET with the token in the query.
    static httplib::Result Get(KCRunningServer& server, const std::string& path, const httplib::Headers& headers = {})
    {
        httplib::Client client("127.0.0.1", server->GetPort());
        // A path that already has a query gets the token as one more parameter; a second "?" would
        // become part of the last value instead.
        const std::string separator = path.find('?') == std::string::npos ? "?" : "&";
        return client.Get((path + separator + "token=" + server->GetToken().GetText()).c_str(), headers);
    }
    // A GET of the demo's server with the Host header a browser on this address sends, and the token in the
    // query unless told otherwise.
    static httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}, bool bToken = true)
    {
        // Without the token the request is sent just as given, so the caller can put a cookie, a
        // header or nothing in its place.
        if (bToken)
            return Get(*s_pServer, path, headers);
        httplib::Client client("127.0.0.1", (*s_pServer)->GetPort());
        return client.Get(path.c_str(), headers);
    }

    static KCTempFolder* s_pFolder;
    static std::filesystem::path s_pathManifest;
    static View::RecordingPool* s_pPool;
    static KCRunningServer* s_pServer;
    static View::RecordingPool* s_pWidePool;
    static KCRunningServer* s_pWideServer;
};

KCTempFolder* ViewServerTest::s_pFolder = nullptr;
std::filesystem::path ViewServerTest::s_pathManifest;
View::RecordingPool* ViewServerTest::s_pPool = nullptr;
ViewServerTest::KCRunningServer* ViewServerTest::s_pServer = nullptr;
View::RecordingPool* ViewServerTest::s_pWidePool = nullptr;
ViewServerTest::KCRunningServer* ViewServerTest::s_pWideServer = nullptr;

TEST(ViewTokenTest, IsRandomHexOfAtLeast128BitsAndMatchesOnlyItself)
{
    const View::Token a = View::Token::Generate();
    const View::Token b = View::Token::Generate();
    // 32 hexadecimal digits of 4 bits each make the 128 bits.
    EXPECT_EQ(a.GetText().size(), 32U);
    EXPECT_EQ(a.GetText().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.GetText(), b.GetText());
    EXPECT_TRUE(a.Matches(a.GetText()));
    std::string last = a.GetText();
    // Swaps the last digit for another valid one, so the wrong token has the right length and
    // differs only at its very end; a comparison that stops early would accept it.
    last.back() = last.back() == '0' ? '1' : '0';
    // Beside the changed digit: nothing at all, another valid token, one digit too many and one
    // too few. The last two catch a comparison of prefixes.
    for (const std::string& wrong : {std::string(), b.GetText(), last, a.GetText() + "0", a.GetText().substr(0, 31)})
        EXPECT_FALSE(a.Matches(wrong)) << wrong;
}

TEST_F(ViewServerTest, UrlIsLoopbackWithTheToken)
{
    EXPECT_EQ((*s_pServer)->GetUrl(),
              "http://127.0.0.1:" + std::to_string((*s_pServer)->GetPort()) + "/?token=" + Token());
}

TEST_F(ViewServerTest, RefusesRequestsWithoutTheTokenOrFromAForeignHost)
{
    // Has the length and alphabet of a real token, so it is refused for its value and not for its
    // form.
    const std::string wrong(32, 'a');
    // With m_bToken the right token is appended as the only query parameter, so such a case must
    // not bring a query of its own; the wrong token case does and leaves it off.
    struct KCCase {
        const char* m_pszWhat;
        std::string m_strPath;
        httplib::Headers m_Headers;
        bool m_bToken;
        int m_nStatus;
    };
    const std::string port = std::to_string((*s_pServer)->GetPort());
    // The neighbours' cookies are made from this server's by editing the name's last character.
    // Cookie("").size() - 1 is the index of "=": inserting "0" there makes port 40213 into 402130,
    // and erasing the character before it makes 4021. Both carry the right token under the wrong
    // name, so a search for part of a name would wrongly let them in.
    const KCCase cases[] = {
        {"page with token", "/", {{"Host", Host()}}, true, 200},
        {"localhost by name", "/api/recording", {{"Host", "localhost:" + port}}, true, 200},
        {"no token", "/api/recording", {{"Host", Host()}}, false, 403},
        {"no token, page", "/", {{"Host", Host()}}, false, 403},
        {"cookie, page", "/", {{"Host", Host()}, {"Cookie", Cookie(Token())}}, false, 303},
        {"no token, media", "/media/0", {{"Host", Host()}}, false, 403},
        {"wrong token", "/api/recording?token=" + wrong, {{"Host", Host()}}, false, 403},
        {"wrong cookie", "/api/recording", {{"Host", Host()}, {"Cookie", Cookie(wrong)}}, false, 403},
        {"another server's cookie",
         "/api/recording",
         {{"Host", Host()}, {"Cookie", "strm_view_token_1=" + Token()}},
         false,
         403},
        {"right cookie, script", "/view.js", {{"Host", Host()}, {"Cookie", Cookie(Token())}}, false, 200},
        {"right cookie, media", "/media/0", {{"Host", Host()}, {"Cookie", Cookie(Token())}}, false, 200},
        // A page of another port of this host gets the cookie too; only the header lets the API in.
        {"right cookie alone, API", "/api/recording", {{"Host", Host()}, {"Cookie", Cookie(Token())}}, false, 403},
        {"token header, API", "/api/recording", {{"Host", Host()}, {"X-Strm-Token", Token()}}, false, 200},
        {"wrong token header",
         "/api/columns",
         {{"Host", Host()}, {"X-Strm-Token", wrong}, {"Cookie", Cookie(Token())}},
         false,
         403},
        // Cookies of servers on ports whose numbers extend or shorten this one's (808 and 8080).
        {"a longer port's cookie",
         "/view.js",
         {{"Host", Host()}, {"Cookie", Cookie(Token()).insert(Cookie("").size() - 1, "0")}},
         false,
         403},
        {"a shorter port's cookie",
         "/view.js",
         {{"Host", Host()}, {"Cookie", Cookie(Token()).erase(Cookie("").size() - 2, 1)}},
         false,
         403},
        {"the neighbours' cookies beside this one's",
         "/view.js",
         {{"Host", Host()},
          {"Cookie", Cookie(wrong).insert(Cookie("").size() - 1, "0") + "; " + Cookie(Token()) + "; " +
                         Cookie(wrong).erase(Cookie("").size() - 2, 1)}},
         false,
         200},
        {"foreign host", "/api/recording", {{"Host", "attacker.example:" + port}}, true, 403},
        {"foreign host, same port", "/", {{"Host", "evil.localhost:" + port}}, true, 403},
        {"another port", "/", {{"Host", "127.0.0.1:1"}}, true, 403},
        {"host as suffix", "/", {{"Host", "127.0.0.1:" + port + ".example"}}, true, 403},
    };
    for (const KCCase& c : cases) {
        httplib::Client client("127.0.0.1", (*s_pServer)->GetPort());
        const std::string path = c.m_bToken ? c.m_strPath + "?token=" + Token() : c.m_strPath;
        // The client does not follow redirects unless told to, so the 303 and its Location are
        // seen here as the server sent them.
        const auto result = client.Get(path.c_str(), c.m_Headers);
        ASSERT_TRUE(result) << c.m_pszWhat;
        EXPECT_EQ(result->status, c.m_nStatus) << c.m_pszWhat;
        if (c.m_nStatus == 403) {
            // The same text for every cause, so that an answer does not tell which check failed.
            EXPECT_EQ(result->body, "forbidden\n") << c.m_pszWhat;
        }
        if (c.m_nStatus == 303) {
            // A page asked for with the cookie alone is sent on to the address that holds the
            // token, as the cookie alone does not open the API.
            EXPECT_EQ(result->get_header_value("Location"), "/?token=" + Token()) << c.m_pszWhat;
        }
        // Checked for refusals and redirects as well as for answers, so it has to be set on every
        // path through the server.
        EXPECT_EQ(result->get_header_value("Cross-Origin-Resource-Policy"), "same-origin") << c.m_pszWhat;
    }
    // What a page of another port asks before it may send the header: refused, and nothing allowed.
    httplib::Client client("127.0.0.1", (*s_pServer)->GetPort());
    // A browser asks this before it lets a script of another origin send a custom header such as
    // X-Strm-Token. Without the two allowing headers in the reply it never sends the real request.
    const auto preflight = client.Options("/api/columns", {{"Host", Host()},
                                                           {"Origin", "http://127.0.0.1:1"},
                                                           {"Access-Control-Request-Method", "GET"},
                                                           {"Access-Control-Request-Headers", "x-strm-token"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 403);
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Headers"));
}

TEST_F(ViewServerTest, PageLoadSetsAStrictHttpOnlyCookieThatLetsLaterRequestsIn)
{
    const auto page = Get("/", {{"Host", Host()}});
    ASSERT_TRUE(page);
    const std::string cookie = page->get_header_value("Set-Cookie");
    // rfind from position 0 asks whether the text starts with the cookie. The ";" after it makes
    // sure the value ends with the token.
    EXPECT_EQ(cookie.rfind(Cookie(Token()) + ";", 0), 0U) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(page->body.find("view.js"), std::string::npos);

    // Another cookie stands first, as cookies of other servers on the same host would, so the
    // right one must be found anywhere in the header.
    const auto script = Get("/view.js", {{"Host", Host()}, {"Cookie", "other=1; " + Cookie(Token())}}, false);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_NE(script->get_header_value("Content-Type").find("javascript"), std::string::npos);
}

// Only the page, the API and the media the recording names by index: nothing a path spells out.
TEST_F(ViewServerTest, NoPathFromARequestReachesTheFileSystem)
{
    const std::filesystem::path folder = s_pathManifest.parent_path();
    // Two links put tempting files into the recording's own folder: a system file under a media
    // extension, and a recording under a name that starts like one of the page's files. If a path
    // were looked up in that folder, they would be found.
    std::filesystem::create_symlink("/etc/passwd", folder / "passwd.wav");
    std::filesystem::create_symlink(folder / "polygraph.edf", folder / "view.css.edf");
    // Samples of what must not appear in an answer: the start of the manifest, and the EDF's first
    // 8 bytes, its version field, which the patient field follows.
    const std::string manifest = CliTest::ReadFile(s_pathManifest);
    const std::string edfStart = CliTest::ReadFile(folder / "polygraph.edf").substr(0, 8);
    for (const char* path : {"/recording.json",
                             "/polygraph.edf",
                             "/../recording.json",
                             "/%2e%2e/recording.json",
                             "/..%2Frecording.json",
                             "/media/..%2F..%2F..%2Fetc%2Fpasswd",
                             "/media/0/../../recording.json",
                             "/media/0%2F..%2Frecording.json",
                             "/media/%2F0",
                             "/media/99",
                             "/media/-1",
                             "/media/0x0",
                             "/media/1e0",
                             "/passwd.wav",
                             "/media/passwd.wav",
                             "/view.css.edf",
                             "/view.js/../recording.json",
                             "//etc/passwd",
                             "/api/../recording.json",
                             "/web/view.js",
                             "/index.html/..",
                             "/%2fetc%2fpasswd",
                             "/api/recording/..%2F..%2Frecording.json"}) {
        const auto result = Get(path, {{"Host", Host()}});
        ASSERT_TRUE(result) << path;
        // A path that normalizes to the root may answer with the page itself, recognized by its
        // mention of view.js. A 200 with anything else in it is a failure.
        const bool bPage = result->status == 200 && result->body.find("view.js") != std::string::npos;
        if (result->status == 200 && !bPage)
            ADD_FAILURE() << path << " answered 200 with " << result->body.substr(0, 60);
        // Applies to error answers too: whatever the status, the body must hold none of the files'
        // contents. "root:" is how the password file of a Unix system usually begins.
        EXPECT_EQ(result->body.find("root:"), std::string::npos) << path;
        EXPECT_EQ(result->body.find(manifest.substr(0, 40)), std::string::npos) << path;
        EXPECT_EQ(result->body.find(edfStart + "X X X"), std::string::npos) << path;
    }
    // The folder is shared with the tests that follow, so the links are taken away again.
    std::filesystem::remove(folder / "passwd.wav");
    std::filesystem::remove(folder / "view.css.edf");
}

TEST_F(ViewServerTest, ServesTheRecordingsAudioWithRangeRequests)
{
    const std::string wav = CliTest::ReadFile(s_pathManifest.parent_path() / "room.wav");
    // Makes sure that the ranges asked below lie within the file.
    ASSERT_GT(wav.size(), 1000U);
    const auto whole = Get("/media/0", {{"Host", Host()}});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, wav);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

    // Both ends of a byte range are inclusive, so 100-163 is 163 - 100 + 1 = 64 bytes.
    const auto part = Get("/media/0", {{"Host", Host()}, {"Range", "bytes=100-163"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, wav.substr(100, 64));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100-163/" + std::to_string(wav.size()));

    // A range without a start counts from the end: the last 10 bytes.
    const auto tail = Get("/media/0", {{"Host", Host()}, {"Range", "bytes=-10"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->body, wav.substr(wav.size() - 10));
}

// Byte ranges as media players ask them, and as no player should: each part within the file, every
// total the file's size, and ranges of nothing in it answered 416.
TEST_F(ViewServerTest, RangesBeyondTheEndAnswer416AndEveryPartCarriesTheRealTotal)
{
    const std::string wav = CliTest::ReadFile(s_pathManifest.parent_path() / "room.wav");
    const std::string size = std::to_string(wav.size());
    const size_t end = wav.size();
    struct KCCase {
        std::string m_strRange;
        int m_nStatus;
        std::vector<std::pair<size_t, size_t>> m_vecParts;  // [first, last] of a 206
    };
    // For a file of N bytes the last index is N - 1, so "N-" starts just past it and "-0" selects
    // nothing: 416. An end beyond the file is cut to N - 1, and a suffix of N + 1 bytes gives the
    // whole file, still as 206. Of "0-1, N-" only the first range can be met, which leaves a plain
    // single part and no multipart body.
    const KCCase cases[] = {
        {"bytes=" + size + "-", 416, {}},
        {"bytes=" + size + "-" + std::to_string(end + 100), 416, {}},
        {"bytes=-0", 416, {}},
        {"bytes=0-99999999999", 206, {{0, end - 1}}},
        {"bytes=" + std::to_string(end - 10) + "-" + std::to_string(end + 5000), 206, {{end - 10, end - 1}}},
        {"bytes=-" + std::to_string(end + 1), 206, {{0, end - 1}}},
        {"bytes=0-1,5-9", 206, {{0, 1}, {5, 9}}},
        {"bytes=0-1, " + size + "-", 206, {{0, 1}}},
        {"bytes=0-,0-", 200, {}},  // more than the file: the file once
    };
    for (const KCCase& c : cases) {
        SCOPED_TRACE(c.m_strRange);
        const auto result = Get("/media/0", {{"Host", Host()}, {"Range", c.m_strRange}});
        ASSERT_TRUE(result);
        // Fatal for this test, since the checks below read headers and bodies that only the
        // expected status has.
        ASSERT_EQ(result->status, c.m_nStatus);
        if (c.m_nStatus == 416) {
            // With nothing to send, the header gives only the file's size, so a player can correct
            // its next request.
            EXPECT_EQ(result->get_header_value("Content-Range"), "bytes */" + size);
        }
        if (c.m_nStatus == 200) {
            // Compared as a plain truth value, so a failure does not print the whole audio file.
            EXPECT_TRUE(result->body == wav);
        }
        if (c.m_vecParts.size() == 1) {
            const auto [first, last] = c.m_vecParts[0];
            EXPECT_EQ(result->get_header_value("Content-Range"),
                      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + size);
            EXPECT_TRUE(result->body == wav.substr(first, last - first + 1));
        }
        if (c.m_vecParts.size() > 1) {
            const std::string type = result->get_header_value("Content-Type");
            ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0U) << type;
            // Every part is introduced by two dashes and the boundary named in the content type.
            // The server is free to choose it, so it is read from the answer.
            const std::string boundary = "--" + type.substr(type.find('=') + 1);
            std::string expected;
            // Builds the whole expected body: for each part the boundary line, its type and range,
            // a blank line, the bytes and a line end. The boundary with two more dashes closes it.
            // For 0-1,5-9 that is two parts of 2 and 5 bytes, both naming the full size.
            for (const auto& [first, last] : c.m_vecParts)
                expected += boundary + "\r\nContent-Type: audio/wav\r\nContent-Range: bytes " + std::to_string(first) +
                            "-" + std::to_string(last) + "/" + size + "\r\n\r\n" + wav.substr(first, last - first + 1) +
                            "\r\n";
            EXPECT_TRUE(result->body == expected + boundary + "--\r\n");
        }
    }
    // Answers of the API are whole whatever range is asked.
    const auto recording = Get("/api/recording", {{"Host", Host()}, {"Range", "bytes=999999-"}});
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->status, 200);
    EXPECT_NO_THROW(nlohmann::json::parse(recording->body));
}

// Heads and bodies no larger than allowed are read; past that the connection is closed, long before
// the client has sent what it means to. A body is read only for a request that holds the token.
TEST_F(ViewServerTest, OversizedLinesHeadersAndBodiesAreRefusedBeforeTheyAreRead)
{
    const std::string host = "Host: " + Host() + "\r\n";
    struct KCCase {
        const char* m_pszWhat;
        std::string m_strHead;
        std::string m_strMore;    // sent again and again after the head
        const char* m_pszAnswer;  // to the head alone, if any
    };
    // The first two never finish their head. The others finish it and announce 1 GiB, or chunks
    // without a last one; each chunk is 0x100000 bytes, 1 MiB, as its hexadecimal size line says.
    // Without the token the refusal must come before any body is sent; with it the server may read
    // some, but must give up at its limit.
    const KCCase cases[] = {
        {"a request line without end", "GET /", std::string(1 << 20, 'a'), nullptr},
        {"headers without end", "GET / HTTP/1.1\r\n" + host, "X-Filler: " + std::string(1000, 'a') + "\r\n", nullptr},
        {"a body after a refusal", "POST /api/recording HTTP/1.1\r\n" + host + "Content-Length: 1073741824\r\n\r\n",
         std::string(1 << 20, 'a'), "HTTP/1.1 403"},
        {"a body too large with the token",
         "POST /api/recording?token=" + Token() + " HTTP/1.1\r\n" + host + "Content-Length: 1073741824\r\n\r\n",
         std::string(1 << 20, 'a'), nullptr},
        {"chunks without end with the token",
         "POST /api/recording?token=" + Token() + " HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
         "100000\r\n" + std::string(0x100000, 'a') + "\r\n", nullptr},
    };
    // 256 MiB, so large that buffering in the kernel cannot be mistaken for a server that reads
    // everything.
    constexpr size_t s_nMeant = 256U << 20;
    for (const KCCase& c : cases) {
        SCOPED_TRACE(c.m_pszWhat);
        KCRawClient client((*s_pServer)->GetPort());
        ASSERT_TRUE(client.Send(c.m_strHead));
        if (c.m_pszAnswer != nullptr) {
            // The body has not been started yet, so an answer here proves that the server does not
            // wait for it.
            EXPECT_EQ(client.Receive(std::chrono::milliseconds(500)).rfind(c.m_pszAnswer, 0), 0U);
        }
        size_t sent = c.m_strHead.size();
        // Goes on until a send fails, which is how a closed connection shows. What the kernels of
        // both ends still buffer counts as sent, so the total is more than the server itself read;
        // a quarter of the intended amount, 64 MiB, leaves room for that.
        while (sent < s_nMeant && client.Send(c.m_strMore))
            sent += c.m_strMore.size();
        EXPECT_LT(sent, s_nMeant / 4) << "bytes the server took before it closed the connection";
    }
    // The server must still answer an ordinary client after all five.
    const auto after = Get("/api/recording", {{"Host", Host()}});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

// Clients that send a head a byte at a time, or nothing, many more than the server has threads and
// connections: every other client is served meanwhile, and they are closed once their time is up.
TEST_F(ViewServerTest, SlowAndIdleClientsCostASocketAndNothingElse)
{
    // A server of its own with 4 threads and 32 connections, against 20 + 40 + 40 = 100 clients
    // below. The shared server keeps its usual limits.
    KCRunningServer server(*s_pPool, ShortLimits());
    const std::string head = "GET /api/recording?token=" + server->GetToken().GetText() +
                             " HTTP/1.1\r\nHost: " + "127.0.0.1:" + std::to_string(server->GetPort()) + "\r\n\r\n";
    // Idle after an answer (kept alive), idle from the start, and slow.
    std::vector<std::unique_ptr<KCRawClient>> kept;
    // These connect and never send a byte.
    std::vector<std::unique_ptr<KCRawClient>> idle;
    std::vector<std::unique_ptr<KCRawClient>> slow;
    for (int i = 0; i < 20; ++i) {
        kept.push_back(std::make_unique<KCRawClient>(server->GetPort()));
        ASSERT_TRUE(kept.back()->Send(head));
        // Reading the complete answer makes sure the server is done with the request and the
        // connection is idle, not busy.
        ASSERT_EQ(kept.back()->ReceiveAnswer().rfind("HTTP/1.1 200", 0), 0U);
    }
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<KCRawClient>(server->GetPort()));
        slow.push_back(std::make_unique<KCRawClient>(server->GetPort()));
        ASSERT_TRUE(slow.back()->IsConnected());
    }
    std::atomic<bool> bStop{false};
    // Sends one byte to every slow client each 100 ms and leaves out the last byte of the head, so
    // no request is ever complete. The head has about 90 bytes, some 9 s of dripping, while its
    // time is up after 800 ms. A timeout that started anew with each byte would never close them.
    std::thread dripping([&] {
        for (size_t i = 0; !bStop && i < head.size() - 1; ++i) {
            for (auto& client : slow)
                client->Send(head.substr(i, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Each is an ordinary client on a new connection, asking while the slow and idle ones hold
    // theirs.
    for (int i = 0; i < 10; ++i) {
        const auto result = Get(server, "/api/recording");
        ASSERT_TRUE(result) << "request " << i << ": " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 200);
    }
    // Some were closed to make room; the others once their time was up.
    const auto closedInTime = [](std::vector<std::unique_ptr<KCRawClient>>& clients) {
        size_t closed = 0;
        for (auto& client : clients) {
            // Returns as soon as the server closes the connection, or after 2 s of silence. The
            // dripping thread may send on the same client meanwhile: Send reads only the
            // descriptor, and m_bClosed is touched only here.
            client->Receive(std::chrono::milliseconds(2000));
            closed += client->m_bClosed ? 1 : 0;
        }
        return closed;
    };
    EXPECT_EQ(closedInTime(slow), slow.size());
    EXPECT_EQ(closedInTime(idle), idle.size());
    EXPECT_EQ(closedInTime(kept), kept.size());
    // Told to stop before the join, which otherwise would wait for the rest of the head to be
    // dripped. The thread uses the clients by reference, so it has to end before they are
    // destroyed.
    bStop = true;
    dripping.join();
}

TEST_F(ViewServerTest, BadQueryValuesGet400WithOneLine)
{
    struct KCCase {
        std::string m_strQuery;
        const char* m_pszReason;
    };
    // The number of lanes is the first index that is out of range, as indices start at 0; taken
    // from the server, it stays right when the demo gains a lane.
    const std::string lanes = std::to_string(nlohmann::json::parse(Get("/api/recording")->body)["lanes"].size());
    // Each reason is the start of the expected answer, so limits that may change can be left off.
    // Two kinds of large number differ: 99999999999999999999 does not fit 64 bits and counts as no
    // whole number, while -9223372036854775808 fits and fails the range check. View numbers end at
    // 2^53 - 1, so 9007199254740992 is the first one refused.
    const KCCase cases[] = {
        {"/api/columns?to=10&columns=5&lanes=0", "missing parameter from"},
        {"/api/columns?from=x&to=10&columns=5&lanes=0", "parameter from must be a whole number"},
        {"/api/columns?from=1.5&to=10&columns=5&lanes=0", "parameter from must be a whole number"},
        {"/api/columns?from= 1&to=10&columns=5&lanes=0", "parameter from must be a whole number"},
        {"/api/columns?from=99999999999999999999&to=10&columns=5&lanes=0", "parameter from must be a whole number"},
        {"/api/columns?from=-9223372036854775808&to=10&columns=5&lanes=0", "parameter from must lie between"},
        {"/api/columns?from=10&to=10&columns=5&lanes=0", "parameter to must lie after from"},
        {"/api/columns?from=0&to=10&columns=0&lanes=0", "parameter columns must lie between 1 and"},
        {"/api/columns?from=0&to=10&columns=1000000&lanes=0", "parameter columns must lie between 1 and"},
        {"/api/columns?from=0&to=10&columns=5&lanes=0,99", "parameter lanes must list indices from 0 to"},
        {"/api/columns?from=0&to=10&columns=5&lanes=0,,1", "parameter lanes must list indices"},
        {"/api/columns?from=0&to=10&columns=5&lanes=-1", "parameter lanes must list indices"},
        {"/api/columns?from=0&to=10&columns=5&lanes=6", "lane 6 has no samples"},
        {"/api/columns?from=0&from=1&to=10&columns=5&lanes=0", "parameter from given more than once"},
        {"/api/columns?from=0&to=10&columns=5&lanes=0&page=0123456789abcdef0123456789abcdef", "missing parameter view"},
        {"/api/columns?from=0&to=10&columns=5&lanes=0&view=1", "missing parameter page"},
        {"/api/columns?from=0&to=10&columns=5&lanes=0&page=0123456789abcdef&view=1",
         "parameter page must be 32 hexadecimal digits"},
        {"/api/columns?from=0&to=10&columns=5&lanes=0&page=0123456789ABCDEF0123456789ABCDEF&view=1",
         "parameter page must be 32 hexadecimal digits"},
        {"/api/columns?from=0&to=10&columns=5&lanes=0&page=0123456789abcdef0123456789abcdef&view=-1",
         "parameter view must lie between 0 and 9007199254740991"},
        {"/api/columns?from=0&to=10&columns=5&lanes=0&page=0123456789abcdef0123456789abcdef&view=9007199254740992",
         "parameter view must lie between 0 and 9007199254740991"},
        {"/api/columns?from=0&to=10&columns=5&lanes=0&page=0123456789abcdef0123456789abcdef&view=1e3",
         "parameter view must be a whole number"},
        {"/api/cursor?lanes=0", "missing parameter t"},
        {"/api/cursor?t=5&lanes=a", "parameter lanes must list indices"},
        {"/api/columns?from=0&to=10&columns=5&lanes=0," + lanes, "parameter lanes must list indices from 0 to"},
        {"/api/cursor?t=5&lanes=" + lanes, "parameter lanes must list indices from 0 to"},
        {"/api/columns?from=0&to=10&columns=5&lanes=1,0,1", "parameter lanes lists 1 more than once"},
        {"/api/cursor?t=5&lanes=0,0", "parameter lanes lists 0 more than once"},
    };
    for (const KCCase& c : cases) {
        const auto result = Get(c.m_strQuery, {{"Host", Host()}});
        ASSERT_TRUE(result) << c.m_strQuery;
        EXPECT_EQ(result->status, 400) << c.m_strQuery;
        EXPECT_EQ(result->body.rfind(c.m_pszReason, 0), 0U) << c.m_strQuery << ": " << result->body;
        // The first line end is also the last character, so the reason is exactly one line.
        EXPECT_EQ(result->body.find('\n'), result->body.size() - 1) << c.m_strQuery;
    }
}

// The size of an answer is bounded by lanes × columns: 256 lanes of 16,384 columns, not 257.
TEST_F(ViewServerTest, AnAnswerHoldsAtMostSoManyPairs)
{
    // Indices 0 to 256, which are 257 lanes; the wide recording has them all, so only the product
    // can be at fault.
    std::string lanes = "0";
    for (int i = 1; i < 257; ++i)
        lanes += "," + std::to_string(i);
    // 257 * 16384 = 4210688 pairs, just over the limit of 256 * 16384 = 4194304.
    const auto tooMany = Get(*s_pWideServer, "/api/columns?from=0&to=3600000000&columns=16384&lanes=" + lanes);
    ASSERT_TRUE(tooMany);
    EXPECT_EQ(tooMany->status, 400);
    EXPECT_EQ(tooMany->body, "lanes times columns must be at most 4194304\n");
    // (A second of 8 Hz lanes: their samples, not 64 MiB of columns.)
    const auto most =
        Get(*s_pWideServer, "/api/columns?from=0&to=1000000&columns=16384&lanes=" + lanes.substr(0, lanes.rfind(',')));
    ASSERT_TRUE(most);
    EXPECT_EQ(most->status, 200);
    EXPECT_EQ(ParseColumns(most->body).size(), 256U);
}

// The answer of one redraw, lane by lane, against a recording of the same manifest asked directly.
TEST_F(ViewServerTest, ColumnsAreWhatTheLibraryAnswersForEachColumnOrSample)
{
    Cli::Progress silent(false);
    // Opened apart from the server's pool, so the expected values do not pass through the server's
    // column code. It must be the same manifest, or lane indices and times would not match.
    const Cli::Recording recording(Cli::Manifest::Load(s_pathManifest), silent);
    const View::Layout layout(recording);
    std::vector<size_t> signalLanes;
    for (size_t i = 0; i < layout.GetLanes().size(); ++i) {
        // Spans and annotations have no samples, and asking for columns of such a lane is an
        // error.
        if (layout.GetLanes()[i].m_eKind == Cli::Lanes::EKind::eSignal)
            signalLanes.push_back(i);
    }
    std::string lanes;
    for (const size_t lane : signalLanes)
        lanes += (lanes.empty() ? "" : ",") + std::to_string(lane);

    struct KCView {
        long long m_llFrom, m_llTo, m_llColumns;
    };
    // The whole demo, a minute, a second and a few milliseconds (single samples), and a view before all data.
    // The pause of the EDF+D stream lies from 315 s to 375 s on the axis.
    for (const KCView view :
         {KCView{0, 615000000, 1600}, KCView{200000000, 260000000, 997}, KCView{313000000, 377000000, 640},
          KCView{314000000, 316000000, 100}, KCView{250000000, 251000000, 400}, KCView{250000000, 250020000, 300},
          KCView{-5000000000, -4000000000, 10}}) {
        // Times are microseconds on the recording's axis, so 250000000 is 250 s. They may be
        // negative, as in the view before all data.
        const auto result =
            Get("/api/columns?from=" + std::to_string(view.m_llFrom) + "&to=" + std::to_string(view.m_llTo) +
                    "&columns=" + std::to_string(view.m_llColumns) + "&lanes=" + lanes,
                {{"Host", Host()}});
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200);
        const std::vector<KCLaneBlock> blocks = ParseColumns(result->body);
        ASSERT_EQ(blocks.size(), signalLanes.size());
        for (size_t b = 0; b < blocks.size(); ++b) {
            // Blocks come in the order in which the lanes were asked, so block b belongs to
            // signalLanes[b], not to lane b.
            const KCIStrmChannel& channel = Cli::Lanes::GetChannel(recording, layout.GetLanes()[signalLanes[b]]);
            const KCLaneBlock& block = blocks[b];
            SCOPED_TRACE("lane " + std::to_string(signalLanes[b]) + " from " + std::to_string(view.m_llFrom));
            // The server chooses the form for each lane: with few samples in view it sends them as
            // they are, otherwise the extremes of each column. Both are checked, whichever it
            // chose.
            if (block.m_nMode == 1) {
                // The sample at or before the left edge, so that a line can be drawn in from
                // outside the view. The clamp to 0 covers a view that begins ahead of the data.
                const long long first =
                    std::max(channel.GetSampleIndex(KCBaseTimeDiff(view.m_llFrom), Strm::eSampleLocationBefore), 0LL);
                // Single samples are sent only while they take no more than two per column; beyond
                // that the answer would grow with the sampling rate.
                ASSERT_LE(block.m_vecPairs.size(), static_cast<size_t>(2 * view.m_llColumns));
                for (size_t i = 0; i < block.m_vecPairs.size(); ++i) {
                    const auto sample = channel.GetSample(first + static_cast<long long>(i));
                    EXPECT_EQ(block.m_vecPairs[i].first, static_cast<double>(sample->m_tdTime.GetTimeDiff()));
                    // An invalid sample keeps its place and time and has NaN as its value, so the
                    // samples around it are not joined.
                    EXPECT_TRUE(
                        SameValue(block.m_vecPairs[i].second, sample->m_bValid ? sample->m_dValue : std::nan("")));
                }
                continue;
            }
            ASSERT_EQ(block.m_vecPairs.size(), static_cast<size_t>(view.m_llColumns));
            // Need not be whole: a minute in 997 columns gives about 60180.54 microseconds each.
            const double width = static_cast<double>(view.m_llTo - view.m_llFrom) / view.m_llColumns;
            for (long long i = 0; i < view.m_llColumns; ++i) {
                // Each edge is rounded from the view's start and not added up, so errors do not
                // accumulate. A column ends exactly where the next begins: with 997 columns in a
                // minute, column 0 covers offsets 0 to 60181 and column 1 offsets 60181 to 120361.
                const long long start = view.m_llFrom + std::llround(i * width);
                const long long end = view.m_llFrom + std::llround((i + 1) * width);
                // The valid samples whose own times lie in the column, by a scan of their times.
                double low = std::nan("");
                // Both stay NaN when the column holds no valid sample, and that is also what the
                // server must send.
                double high = std::nan("");
                for (long long k =
                         std::max(channel.GetSampleIndex(KCBaseTimeDiff(start), Strm::eSampleLocationBefore), 0LL);
                     k < channel.GetNrOfSamples(); ++k) {
                    const auto sample = channel.GetSample(k);
                    // The end is exclusive: a sample right on an edge counts for the next column
                    // only, so none is counted twice.
                    if (sample->m_tdTime.GetTimeDiff() >= end)
                        break;
                    // The scan starts at or before the column, so its first sample may still lie
                    // outside it.
                    if (sample->m_tdTime.GetTimeDiff() < start || !sample->m_bValid)
                        continue;
                    // The first valid sample replaces the NaN; after that the smaller and the
                    // larger value are kept.
                    low = std::isnan(low) ? sample->m_dValue : std::min(low, sample->m_dValue);
                    high = std::isnan(high) ? sample->m_dValue : std::max(high, sample->m_dValue);
                }
                EXPECT_TRUE(SameValue(block.m_vecPairs[i].first, low)) << i;
                EXPECT_TRUE(SameValue(block.m_vecPairs[i].second, high)) << i;
            }
        }
        if (view.m_llFrom == 313000000) {
            // Fewer samples than columns around the discontinuous file's pause: its samples at their own
            // times, the minute's jump between two of them.
            const KCLaneBlock& events = blocks.back();
            ASSERT_EQ(events.m_nMode, 1U);
            size_t jumps = 0;
            // Samples are 0.25 s apart except across the pause, where the last at 314.75 s is
            // followed by one at 375 s: 60.25 s, the only step over a minute.
            for (size_t i = 1; i < events.m_vecPairs.size(); ++i)
                jumps += events.m_vecPairs[i].first - events.m_vecPairs[i - 1].first > 60e6 ? 1 : 0;
            EXPECT_EQ(jumps, 1U);
        }
        if (view.m_llFrom == 0) {
            // The whole demo at 1,600 columns (384 ms each): the pause is a run of columns without samples.
            const KCLaneBlock& events = blocks.back();
            ASSERT_EQ(events.m_nMode, 0U);
            // Of the three columns, the first lies before the pause, the second within 315 s to
            // 375 s and the third after it.
            EXPECT_TRUE(std::isfinite(events.m_vecPairs[780].first));  // 299.5 s
            EXPECT_TRUE(std::isnan(events.m_vecPairs[900].first));     // 345.6 s
            EXPECT_TRUE(std::isfinite(events.m_vecPairs[990].first));  // 380.2 s
        }
        if (view.m_llTo - view.m_llFrom == 20000) {
            // Zoomed to 20 ms, the 256 Hz ECG shows its few samples themselves.
            EXPECT_EQ(blocks[0].m_nMode, 1U);
        }
    }
}

TEST_F(ViewServerTest, CursorGivesTooltipValuesAndTheAudioLevelInDecibels)
{
    const auto result = Get("/api/cursor?t=250000000&lanes=0,4", {{"Host", Host()}});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    const auto answer = nlohmann::json::parse(result->body);
    ASSERT_EQ(answer.size(), 2U);
    EXPECT_EQ(answer[0]["lane"], 0);
    EXPECT_TRUE(answer[0]["valid"].get<bool>());
    // The ECG starts 15 s into the axis, so at 250 s its sample is 235 * 256 = 60160. Dividing
    // before multiplying is exact here and keeps the product within an int.
    EXPECT_EQ(answer[0]["index"], (250000000 - 15000000) / 1000000 * 256);
    const std::string level = answer[1]["text"];
    EXPECT_EQ(level.substr(level.size() - 5), " dBFS");
    // Full scale is 0 dB, so a level can only be at or below it.
    EXPECT_LE(answer[1]["value"].get<double>(), 0.0);

    // A time long before the recording is a valid question; the answer still lists the lane, with
    // an empty text.
    const auto outside = Get("/api/cursor?t=-99000000000&lanes=4", {{"Host", Host()}});
    ASSERT_TRUE(outside);
    EXPECT_EQ(nlohmann::json::parse(outside->body)[0]["text"], "");
}

TEST_F(ViewServerTest, DescribesLanesSelectionsAndMedia)
{
    const auto result = Get("/api/recording", {{"Host", Host()}});
    ASSERT_TRUE(result);
    const auto description = nlohmann::json::parse(result->body);
    EXPECT_EQ(description["title"], "strm demo recording");
    const auto& lanes = description["lanes"];
    std::set<std::string> kinds;
    // Audio lanes are signals with a flag; the suffix keeps them apart, so the set shows that both
    // kinds are there.
    for (const auto& lane : lanes)
        kinds.insert(lane["kind"].get<std::string>() + (lane.value("audio", false) ? "-audio" : ""));
    EXPECT_EQ(kinds, (std::set<std::string>{"signal", "signal-audio", "span", "annotations"}));
    EXPECT_EQ(description["selections"].size(), 2U);
    // Every annotation file's annotations in onset order. The demo's axis starts with its camera at
    // 09:29:45; the added annotated file starts at 09:30:00.
    std::vector<nlohmann::json> added;
    // The smallest value there is, so that the first annotation passes whatever its onset. Equal
    // onsets are allowed.
    long long previous = std::numeric_limits<long long>::min();
    for (const auto& annotation : description["annotations"]) {
        EXPECT_LE(previous, annotation["onset"].get<long long>());
        previous = annotation["onset"];
        if (annotation["text"].get<std::string>().rfind("Arousal ", 0) == 0)
            added.push_back(annotation);
    }
    // One annotation in every 30 of the 600 records makes 20.
    ASSERT_EQ(added.size(), 20U);
    // Record 10 starts 10 s into its file, and the file starts 15 s after the axis: 25 s.
    EXPECT_EQ(added[0]["onset"], (15 + 10) * 1000000LL);
    EXPECT_EQ(added[0]["duration"], 5000000);
    EXPECT_EQ(added[0]["text"], "Arousal 1");
    // The last is at record 19 * 30 + 10 = 580, which the pause moves 60 s later: 655 s on the
    // axis.
    EXPECT_EQ(added[19]["onset"], (15 + 580 + 60) * 1000000LL);  // after the file's pause
    EXPECT_GT(description["annotations"].size(), added.size()) << "the demo's own annotations too";
    ASSERT_EQ(description["media"].size(), 1U);
    EXPECT_EQ(description["media"][0]["kind"], "audio");
    EXPECT_EQ(description["media"][0]["url"], "media/0");
}

TEST(ViewNewestViewsTest, KnowsEachPagesNewestViewAndForgetsTheLeastRecentlyAskedPageFirst)
{
    View::NewestViews views;
    // Record answers whether the view may still be computed, which is so unless the page has
    // already asked for a newer one. IsOvertaken is the question asked later, while the work goes
    // on.
    EXPECT_TRUE(views.Record("a", 5));
    EXPECT_FALSE(views.IsOvertaken("a", 5));
    EXPECT_TRUE(views.IsOvertaken("a", 4));
    EXPECT_FALSE(views.Record("a", 4)) << "arrived after a newer view";
    EXPECT_TRUE(views.Record("a", 5)) << "the newest view asked again";
    // Without a record of the page there is nothing newer, so its work is not stopped.
    EXPECT_FALSE(views.IsOvertaken("b", 0)) << "an unknown page";
    EXPECT_TRUE(views.Record("b", 1)) << "pages are apart";
    EXPECT_TRUE(views.IsOvertaken("a", 4));

    // Together with a and b this fills the table to exactly s_nMaxPages, so nothing has been
    // dropped yet.
    for (size_t i = 2; i < View::NewestViews::s_nMaxPages; ++i)
        EXPECT_TRUE(views.Record("page " + std::to_string(i), 7));
    EXPECT_TRUE(views.Record("a", 6));  // now b is the least recently asked
    // One page over the limit, which pushes out the page that has gone unasked the longest.
    EXPECT_TRUE(views.Record("one too many", 1));
    // Were b still known with its view 1, view 0 would count as overtaken; false shows that it is
    // gone. The three checks below show that the others were kept.
    EXPECT_FALSE(views.IsOvertaken("b", 0)) << "forgotten";
    EXPECT_TRUE(views.IsOvertaken("a", 5));
    EXPECT_TRUE(views.IsOvertaken("page 2", 6));
    EXPECT_TRUE(views.IsOvertaken("one too many", 0));
}

// Requests of a page arrive on several threads at once, and its redraw's workers ask meanwhile.
TEST(ViewNewestViewsTest, PagesAskedFromManyThreadsAtOnceKeepTheirNewestView)
{
    View::NewestViews views;
    constexpr std::uint64_t s_nThreads = 8;
    constexpr std::uint64_t s_nViews = 3000;
    std::vector<std::thread> threads;
    // Thread t takes views t, t + 8, t + 16 and so on, so each view is recorded exactly once. The
    // views fall in turn on three pages, so every page is used by several threads at once. The
    // results are not checked here, since an older view may well arrive after a newer one.
    for (std::uint64_t t = 0; t < s_nThreads; ++t) {
        threads.emplace_back([&views, t] {
            for (std::uint64_t v = t; v < s_nViews; v += s_nThreads) {
                const std::string page = "page " + std::to_string(v % 3);
                views.Record(page, v);
                views.IsOvertaken(page, v);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The last three views, 2997 to 2999, fall on pages 0, 1 and 2 and are the newest of each,
    // whatever order the threads ran in.
    for (std::uint64_t newest = s_nViews - 3; newest < s_nViews; ++newest) {
        const std::string page = "page " + std::to_string(newest % 3);
        EXPECT_FALSE(views.IsOvertaken(page, newest)) << page;
        EXPECT_TRUE(views.IsOvertaken(page, newest - 1)) << page;
    }
}

// An overtaken redraw stops between lanes and gives no answer; one never overtaken answers in full.
TEST_F(ViewServerTest, ColumnsStopBetweenLanesOnceOvertaken)
{
    const View::Layout layout(*s_pWidePool->Borrow());
    const View::Api api(*s_pWidePool, layout);
    std::string lanes = "0";
    for (int i = 1; i < 32; ++i)
        lanes += "," + std::to_string(i);
    const View::Query query({{"from", "0"}, {"to", "3600000000"}, {"columns", "400"}, {"lanes", lanes}});

    std::atomic<int> asked{0};
    // False three times and true from the fourth question on. The counter is atomic because the
    // lanes may be computed by several threads that all ask.
    EXPECT_THROW(api.GetColumns(query, [&asked] { return ++asked > 3; }), View::Overtaken);
    // Of 32 lanes fewer than 16 may be asked about. The bound is above 4 because threads already
    // at work may each ask once more before all stop.
    EXPECT_LT(asked.load(), 16) << "asked again and again after it was overtaken";

    const std::string answer = api.GetColumns(query);
    // Being asked between lanes must not change the answer: it equals the one computed without a
    // question.
    EXPECT_EQ(api.GetColumns(query, [] { return false; }), answer);
    EXPECT_EQ(ParseColumns(answer).size(), 32U);
}

// Requests that name their page and view: a late or overtaken one answers 409, the newest its columns.
TEST_F(ViewServerTest, ARedrawOvertakenByANewerViewOfItsPageAnswers409)
{
    const std::string columns = "/api/columns?from=200000000&to=260000000&columns=300&lanes=0,1,2";
    const std::string page = "&page=00112233445566778899aabbccddeeff";
    // Asked without page and view, so it is not subject to being overtaken and serves as the
    // reference for the numbered requests.
    const std::string expected = Get(*s_pWideServer, columns)->body;
    struct KCStep {
        std::string m_strNumbers;
        int m_nStatus;
    };
    // The same view asked again is not late, only a lower number is. The other page starts with
    // its own view 1 although this one is at 5, and a request without numbers is answered in any
    // case.
    for (const KCStep& step : {KCStep{page + "&view=5", 200}, KCStep{page + "&view=4", 409},
                               KCStep{page + "&view=5", 200}, KCStep{page + "&view=0", 409},
                               KCStep{"&page=ffeeddccbbaa99887766554433221100&view=1", 200}, KCStep{"", 200}}) {
        const auto result = Get(*s_pWideServer, columns + step.m_strNumbers);
        ASSERT_TRUE(result) << step.m_strNumbers;
        EXPECT_EQ(result->status, step.m_nStatus) << step.m_strNumbers;
        EXPECT_TRUE(result->body == (step.m_nStatus == 200 ? expected : "overtaken by a newer view\n"))
            << step.m_strNumbers;
    }

    // A redraw far too big to finish soon, overtaken while it is computed (or, should the newer view
    // arrive first, as it arrives).
    std::string lanes = "0";
    for (int i = 1; i < 256; ++i)
        lanes += "," + std::to_string(i);
    // 256 lanes of 16384 columns, the largest answer allowed, under the next view number of the
    // same page.
    const std::string big = "/api/columns?from=0&to=3600000000&columns=16384&lanes=" + lanes + page + "&view=6";
    std::optional<httplib::Result> overtaken;
    // Sent from its own thread because the call returns only with the answer, and the newer view
    // has to be sent meanwhile. The result may be read only after the join.
    std::thread slow([&] { overtaken.emplace(Get(*s_pWideServer, big)); });
    // Gives the big redraw a head start, so that it is normally stopped in the middle. The outcome
    // does not depend on it: if view 7 comes first, view 6 is late on arrival and gets the same
    // 409.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto newest = Get(*s_pWideServer, columns + page + "&view=7");
    slow.join();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->status, 200);
    EXPECT_TRUE(newest->body == expected);
    ASSERT_TRUE(*overtaken);
    ASSERT_EQ((*overtaken)->status, 409);
    EXPECT_EQ((*overtaken)->body, "overtaken by a newer view\n");
}

// Many browsers' worth of requests at once give each the answer it gets alone.
TEST_F(ViewServerTest, ManyConcurrentRequestsGetTheirOwnAnswers)
{
    // Start, length and number of columns all change with k, so no two queries share an answer and
    // one handed to the wrong request would show.
    const auto query = [](int k) {
        const long long from = 10000000LL * k;
        return "/api/columns?from=" + std::to_string(from) + "&to=" + std::to_string(from + 30000000 + k * 7919) +
               "&columns=" + std::to_string(200 + k) + "&lanes=0,1,2,3,4,5";
    };
    constexpr int s_nQueries = 24;
    std::vector<std::string> expected;
    // Asked one after another before any thread starts: the answers each request gets alone.
    for (int k = 0; k < s_nQueries; ++k)
        expected.push_back(Get(query(k), {{"Host", Host()}})->body);

    std::vector<std::thread> threads;
    // One counter for each thread; different elements may be written at the same time without a
    // lock.
    std::vector<int> mismatches(16, 0);
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            // One client a thread, so the threads do not share a connection and wait for each
            // other.
            httplib::Client client("127.0.0.1", (*s_pServer)->GetPort());
            for (int round = 0; round < 3; ++round) {
                // Threads start five queries apart and go round, so at any moment they tend to ask
                // different things. In all 16 * 3 * 24 = 1152 requests are made.
                for (int k = (t * 5) % s_nQueries, n = 0; n < s_nQueries; ++n, k = (k + 1) % s_nQueries) {
                    const auto result = client.Get((query(k) + "&token=" + Token()).c_str(), {{"Host", Host()}});
                    if (!result || result->status != 200 || result->body != expected[k])
                        ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 16; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// The command as scripts run it: the address first on stdout, the server answering there, and a
// clean end on an interrupt; an address that is not loopback only with a warning; the browser opened
// through xdg-open, given the address as its one argument, only on a desktop and without --no-browser.
TEST_F(ViewServerTest, CommandPrintsItsAddressFirstOpensABrowserOnADesktopAndEndsOnInterrupt)
{
    const std::filesystem::path bin = s_pFolder->GetPath() / "bin";
    const std::filesystem::path opened = s_pFolder->GetPath() / "opened";
    std::filesystem::create_directories(bin);
    // Stands in for the desktop's opener. It writes each argument followed by "|", so an address
    // split into two arguments would show as two bars, and its own output "noise" shows whether
    // the command lets it through.
    CliTest::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > " + opened.string() + "\necho noise\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path = "PATH=" + bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    struct KCCase {
        const char* m_pszWhat;
        std::vector<std::string> m_vecOptions;
        std::vector<std::string> m_vecEnvironment;
        std::string m_strUrlHost;  // as a regular expression
        const char* m_pszConnect;
        bool m_bWarning;
        bool m_bBrowser;
    };
    const KCCase cases[] = {
        {"no desktop", {}, {path}, "127\\.0\\.0\\.1", "127.0.0.1", false, false},
        {"a desktop", {}, {path, "DISPLAY=:0"}, "127\\.0\\.0\\.1", "127.0.0.1", false, true},
        {"a Wayland desktop, --no-browser",
         {"--no-browser"},
         {path, "WAYLAND_DISPLAY=wayland-0"},
         "127\\.0\\.0\\.1",
         "127.0.0.1",
         false,
         false},
        {"another loopback address",
         {"--no-browser", "--host", "127.0.0.2"},
         {path},
         "127\\.0\\.0\\.2",
         "127.0.0.2",
         false,
         false},
        {"loopback by name", {"--no-browser", "--host", "localhost"}, {path}, "localhost", "localhost", false, false},
        {"IPv6 loopback", {"--no-browser", "--host", "::1"}, {path}, "\\[::1\\]", "::1", false, false},
        {"every address", {"--no-browser", "--host", "0.0.0.0"}, {path}, "0\\.0\\.0\\.0", "127.0.0.1", true, false},
    };
    for (const KCCase& c : cases) {
        SCOPED_TRACE(c.m_pszWhat);
        // Left by an earlier case, the file would pass for a browser opened in this one.
        std::filesystem::remove(opened);
        int out[2];
        int err[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> args = {STRM_CLI_PATH, "view", s_pathManifest.string()};
        args.insert(args.end(), c.m_vecOptions.begin(), c.m_vecOptions.end());
        std::vector<std::string> environment = c.m_vecEnvironment;
        // The rest of the environment is passed on, without the three variables that the cases
        // control; otherwise the desktop on which the tests run would decide whether a browser is
        // opened.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            if (text.rfind("PATH=", 0) != 0 && text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0)
                environment.push_back(text);
        }
        // Makes the null-terminated array that posix_spawn expects. It points into the strings
        // given, so they must neither change nor go away before the spawn; hence the reference
        // parameter and the named vectors.
        const auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> list;
            for (std::string& text : texts)
                list.push_back(text.data());
            list.push_back(nullptr);
            return list;
        };
        std::vector<char*> argv = pointers(args);
        std::vector<char*> envp = pointers(environment);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies of the writing ends. With these still open here, the reads
        // below would never see the end of the output.
        close(out[1]);
        close(err[1]);

        std::FILE* stdoutOfChild = fdopen(out[0], "r");
        char line[256] = {};
        // Blocks until the command has printed a line, which also serves as the sign that the
        // server can be asked.
        ASSERT_NE(std::fgets(line, sizeof line, stdoutOfChild), nullptr);
        std::smatch match;
        const std::string first = line;
        // The whole line must match, line end included. The port and the token are captured, as
        // both are new on each run.
        ASSERT_TRUE(std::regex_match(first, match,
                                     std::regex("http://" + c.m_strUrlHost + ":([0-9]+)/\\?token=([0-9a-f]{32})\n")))
            << first;
        httplib::Client client(c.m_pszConnect, std::stoi(match[1]));
        // A browser on this machine names a server that listens on every address by localhost.
        const auto page = client.Get(("/?token=" + match[2].str()).c_str(), {{"Host", "localhost:" + match[1].str()}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        // The browser starts on its own time, so its file is awaited for up to 200 * 10 ms = 2 s.
        // Cases without a browser do not wait.
        for (int i = 0; i < 200 && c.m_bBrowser && !std::filesystem::exists(opened); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        kill(child, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The command must handle the signal and exit with 0; being killed by it would not count
        // as an exit.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Read after the child has ended, so the end of the file means that the address was all it
        // wrote to stdout.
        EXPECT_EQ(std::fgetc(stdoutOfChild), EOF) << "one line on stdout";
        std::fclose(stdoutOfChild);
        std::string messages;
        char buffer[512];
        // Reads stderr to its end, which comes once no process holds the writing end any more.
        for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) > 0;)
            messages.append(buffer, static_cast<size_t>(got));
        close(err[0]);
        EXPECT_EQ(messages.find("warning: listening on") != std::string::npos, c.m_bWarning) << messages;
        EXPECT_NE(messages.find("stopped"), std::string::npos) << messages;
        EXPECT_EQ(messages.find("noise"), std::string::npos) << "the browser's output stays out";
        // The address as printed, without its line end, and a single bar: exactly one argument.
        if (c.m_bBrowser)
            EXPECT_EQ(CliTest::ReadFile(opened), first.substr(0, first.size() - 1) + "|");
        else
            EXPECT_FALSE(std::filesystem::exists(opened));
    }
}

}  // namespace
