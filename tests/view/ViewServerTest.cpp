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

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using CliTest::KCTempFolder;

// One lane's block of a columns answer.
struct KCLaneBlock {
    std::uint32_t m_nMode = 0;
    std::vector<std::pair<double, double>> m_vecPairs;
};

std::vector<KCLaneBlock> ParseColumns(const std::string& body)
{
    std::vector<KCLaneBlock> blocks;
    size_t offset = 0;
    const auto u32 = [&]() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(body.at(offset + i))) << (8 * i);
        offset += 4;
        return value;
    };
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
            const double first = f64();
            block.m_vecPairs.emplace_back(first, f64());
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

bool SameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

class ViewServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pFolder = new KCTempFolder();
        setenv("STRM_PEAK_CACHE_DIR", (s_pFolder->GetPath() / "peaks").c_str(), 1);
        s_pathManifest = Cli::Demo::Write(s_pFolder->GetPath() / "demo");
        ViewTest::AddAnnotatedStream(s_pathManifest);
        s_pPool = new View::RecordingPool(Cli::Manifest::Load(s_pathManifest), 4, false);
        s_pServer = new View::Server(*s_pPool, "127.0.0.1", 0);
        s_pThread = new std::thread([] { s_pServer->Serve(); });
        s_pServer->WaitUntilServing();
    }
    static void TearDownTestSuite()
    {
        s_pServer->Stop();
        s_pThread->join();
        delete s_pThread;
        delete s_pServer;
        delete s_pPool;
        delete s_pFolder;
    }

    static std::string Token() { return s_pServer->GetToken().GetText(); }
    static std::string Host() { return "127.0.0.1:" + std::to_string(s_pServer->GetPort()); }
    static std::string Cookie(const std::string& token) { return s_pServer->GetCookieName() + "=" + token; }

    // A GET with the Host header a browser on this address sends, and the token in the query.
    static httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}, bool bToken = true)
    {
        httplib::Client client("127.0.0.1", s_pServer->GetPort());
        const std::string separator = path.find('?') == std::string::npos ? "?" : "&";
        return client.Get((bToken ? path + separator + "token=" + Token() : path).c_str(), headers);
    }

    static KCTempFolder* s_pFolder;
    static std::filesystem::path s_pathManifest;
    static View::RecordingPool* s_pPool;
    static View::Server* s_pServer;
    static std::thread* s_pThread;
};

KCTempFolder* ViewServerTest::s_pFolder = nullptr;
std::filesystem::path ViewServerTest::s_pathManifest;
View::RecordingPool* ViewServerTest::s_pPool = nullptr;
View::Server* ViewServerTest::s_pServer = nullptr;
std::thread* ViewServerTest::s_pThread = nullptr;

TEST(ViewTokenTest, IsRandomHexOfAtLeast128BitsAndMatchesOnlyItself)
{
    const View::Token a = View::Token::Generate();
    const View::Token b = View::Token::Generate();
    EXPECT_EQ(a.GetText().size(), 32U);
    EXPECT_EQ(a.GetText().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.GetText(), b.GetText());
    EXPECT_TRUE(a.Matches(a.GetText()));
    std::string last = a.GetText();
    last.back() = last.back() == '0' ? '1' : '0';
    for (const std::string& wrong : {std::string(), b.GetText(), last, a.GetText() + "0", a.GetText().substr(0, 31)})
        EXPECT_FALSE(a.Matches(wrong)) << wrong;
}

TEST_F(ViewServerTest, UrlIsLoopbackWithTheToken)
{
    EXPECT_EQ(s_pServer->GetUrl(), "http://127.0.0.1:" + std::to_string(s_pServer->GetPort()) + "/?token=" + Token());
}

TEST_F(ViewServerTest, RefusesRequestsWithoutTheTokenOrFromAForeignHost)
{
    const std::string wrong(32, 'a');
    struct KCCase {
        const char* m_pszWhat;
        std::string m_strPath;
        httplib::Headers m_Headers;
        bool m_bToken;
        int m_nStatus;
    };
    const std::string port = std::to_string(s_pServer->GetPort());
    const KCCase cases[] = {
        {"page with token", "/", {{"Host", Host()}}, true, 200},
        {"localhost by name", "/api/recording", {{"Host", "localhost:" + port}}, true, 200},
        {"no token", "/api/recording", {{"Host", Host()}}, false, 403},
        {"no token, page", "/", {{"Host", Host()}}, false, 403},
        {"no token, media", "/media/0", {{"Host", Host()}}, false, 403},
        {"wrong token", "/api/recording?token=" + wrong, {{"Host", Host()}}, false, 403},
        {"wrong cookie", "/api/recording", {{"Host", Host()}, {"Cookie", Cookie(wrong)}}, false, 403},
        {"another server's cookie", "/api/recording", {{"Host", Host()}, {"Cookie", "strm_view_token_1=" + Token()}},
         false, 403},
        {"right cookie", "/api/recording", {{"Host", Host()}, {"Cookie", Cookie(Token())}}, false, 200},
        {"foreign host", "/api/recording", {{"Host", "attacker.example:" + port}}, true, 403},
        {"foreign host, same port", "/", {{"Host", "evil.localhost:" + port}}, true, 403},
        {"another port", "/", {{"Host", "127.0.0.1:1"}}, true, 403},
        {"host as suffix", "/", {{"Host", "127.0.0.1:" + port + ".example"}}, true, 403},
    };
    for (const KCCase& c : cases) {
        httplib::Client client("127.0.0.1", s_pServer->GetPort());
        const std::string path = c.m_bToken ? c.m_strPath + "?token=" + Token() : c.m_strPath;
        const auto result = client.Get(path.c_str(), c.m_Headers);
        ASSERT_TRUE(result) << c.m_pszWhat;
        EXPECT_EQ(result->status, c.m_nStatus) << c.m_pszWhat;
        if (c.m_nStatus == 403) {
            EXPECT_EQ(result->body, "forbidden\n") << c.m_pszWhat;
        }
    }
}

TEST_F(ViewServerTest, PageLoadSetsAStrictHttpOnlyCookieThatLetsLaterRequestsIn)
{
    const auto page = Get("/", {{"Host", Host()}});
    ASSERT_TRUE(page);
    const std::string cookie = page->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie.rfind(Cookie(Token()) + ";", 0), 0U) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(page->body.find("view.js"), std::string::npos);

    const auto script =
        Get("/view.js", {{"Host", Host()}, {"Cookie", "other=1; " + Cookie(Token())}}, false);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_NE(script->get_header_value("Content-Type").find("javascript"), std::string::npos);
}

// Only the page, the API and the media the recording names by index: nothing a path spells out.
TEST_F(ViewServerTest, NoPathFromARequestReachesTheFileSystem)
{
    const std::filesystem::path folder = s_pathManifest.parent_path();
    std::filesystem::create_symlink("/etc/passwd", folder / "passwd.wav");
    std::filesystem::create_symlink(folder / "polygraph.edf", folder / "view.css.edf");
    const std::string manifest = CliTest::ReadFile(s_pathManifest);
    const std::string edfStart = CliTest::ReadFile(folder / "polygraph.edf").substr(0, 8);
    for (const char* path :
         {"/recording.json", "/polygraph.edf", "/../recording.json", "/%2e%2e/recording.json", "/..%2Frecording.json",
          "/media/..%2F..%2F..%2Fetc%2Fpasswd", "/media/0/../../recording.json", "/media/0%2F..%2Frecording.json",
          "/media/%2F0", "/media/99", "/media/-1", "/media/0x0", "/media/1e0", "/passwd.wav", "/media/passwd.wav",
          "/view.css.edf", "/view.js/../recording.json", "//etc/passwd", "/api/../recording.json",
          "/web/view.js", "/index.html/..", "/%2fetc%2fpasswd", "/api/recording/..%2F..%2Frecording.json"}) {
        const auto result = Get(path, {{"Host", Host()}});
        ASSERT_TRUE(result) << path;
        const bool bPage = result->status == 200 && result->body.find("view.js") != std::string::npos;
        if (result->status == 200 && !bPage)
            ADD_FAILURE() << path << " answered 200 with " << result->body.substr(0, 60);
        EXPECT_EQ(result->body.find("root:"), std::string::npos) << path;
        EXPECT_EQ(result->body.find(manifest.substr(0, 40)), std::string::npos) << path;
        EXPECT_EQ(result->body.find(edfStart + "X X X"), std::string::npos) << path;
    }
    std::filesystem::remove(folder / "passwd.wav");
    std::filesystem::remove(folder / "view.css.edf");
}

TEST_F(ViewServerTest, ServesTheRecordingsAudioWithRangeRequests)
{
    const std::string wav = CliTest::ReadFile(s_pathManifest.parent_path() / "room.wav");
    ASSERT_GT(wav.size(), 1000U);
    const auto whole = Get("/media/0", {{"Host", Host()}});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, wav);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "audio/wav");
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

    const auto part = Get("/media/0", {{"Host", Host()}, {"Range", "bytes=100-163"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, wav.substr(100, 64));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 100-163/" + std::to_string(wav.size()));

    const auto tail = Get("/media/0", {{"Host", Host()}, {"Range", "bytes=-10"}});
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->body, wav.substr(wav.size() - 10));
}

TEST_F(ViewServerTest, BadQueryValuesGet400WithOneLine)
{
    struct KCCase {
        const char* m_pszQuery;
        const char* m_pszReason;
    };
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
    };
    for (const KCCase& c : cases) {
        const auto result = Get(c.m_pszQuery, {{"Host", Host()}});
        ASSERT_TRUE(result) << c.m_pszQuery;
        EXPECT_EQ(result->status, 400) << c.m_pszQuery;
        EXPECT_EQ(result->body.rfind(c.m_pszReason, 0), 0U) << c.m_pszQuery << ": " << result->body;
        EXPECT_EQ(result->body.find('\n'), result->body.size() - 1) << c.m_pszQuery;
    }
}

// The answer of one redraw, lane by lane, against a recording of the same manifest asked directly.
TEST_F(ViewServerTest, ColumnsAreWhatTheLibraryAnswersForEachColumnOrSample)
{
    Cli::Progress silent(false);
    const Cli::Recording recording(Cli::Manifest::Load(s_pathManifest), silent);
    const View::Layout layout(recording);
    std::vector<size_t> signalLanes;
    for (size_t i = 0; i < layout.GetLanes().size(); ++i) {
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
    for (const KCView view : {KCView{0, 615000000, 1600}, KCView{200000000, 260000000, 997},
                              KCView{313000000, 377000000, 640}, KCView{314000000, 316000000, 100},
                              KCView{250000000, 251000000, 400}, KCView{250000000, 250020000, 300},
                              KCView{-5000000000, -4000000000, 10}}) {
        const auto result = Get("/api/columns?from=" + std::to_string(view.m_llFrom) + "&to=" +
                                    std::to_string(view.m_llTo) + "&columns=" + std::to_string(view.m_llColumns) +
                                    "&lanes=" + lanes,
                                {{"Host", Host()}});
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200);
        const std::vector<KCLaneBlock> blocks = ParseColumns(result->body);
        ASSERT_EQ(blocks.size(), signalLanes.size());
        for (size_t b = 0; b < blocks.size(); ++b) {
            const KCIStrmChannel& channel = Cli::Lanes::GetChannel(recording, layout.GetLanes()[signalLanes[b]]);
            const KCLaneBlock& block = blocks[b];
            SCOPED_TRACE("lane " + std::to_string(signalLanes[b]) + " from " + std::to_string(view.m_llFrom));
            if (block.m_nMode == 1) {
                const long long first =
                    std::max(channel.GetSampleIndex(KCBaseTimeDiff(view.m_llFrom), Strm::eSampleLocationBefore), 0LL);
                ASSERT_LE(block.m_vecPairs.size(), static_cast<size_t>(2 * view.m_llColumns));
                for (size_t i = 0; i < block.m_vecPairs.size(); ++i) {
                    const auto sample = channel.GetSample(first + static_cast<long long>(i));
                    EXPECT_EQ(block.m_vecPairs[i].first, static_cast<double>(sample->m_tdTime.GetTimeDiff()));
                    EXPECT_TRUE(SameValue(block.m_vecPairs[i].second,
                                          sample->m_bValid ? sample->m_dValue : std::nan("")));
                }
                continue;
            }
            ASSERT_EQ(block.m_vecPairs.size(), static_cast<size_t>(view.m_llColumns));
            const double width = static_cast<double>(view.m_llTo - view.m_llFrom) / view.m_llColumns;
            for (long long i = 0; i < view.m_llColumns; ++i) {
                const long long start = view.m_llFrom + std::llround(i * width);
                const long long end = view.m_llFrom + std::llround((i + 1) * width);
                // The valid samples whose own times lie in the column, by a scan of their times.
                double low = std::nan("");
                double high = std::nan("");
                for (long long k =
                         std::max(channel.GetSampleIndex(KCBaseTimeDiff(start), Strm::eSampleLocationBefore), 0LL);
                     k < channel.GetNrOfSamples(); ++k) {
                    const auto sample = channel.GetSample(k);
                    if (sample->m_tdTime.GetTimeDiff() >= end)
                        break;
                    if (sample->m_tdTime.GetTimeDiff() < start || !sample->m_bValid)
                        continue;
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
            for (size_t i = 1; i < events.m_vecPairs.size(); ++i)
                jumps += events.m_vecPairs[i].first - events.m_vecPairs[i - 1].first > 60e6 ? 1 : 0;
            EXPECT_EQ(jumps, 1U);
        }
        if (view.m_llFrom == 0) {
            // The whole demo at 1,600 columns (384 ms each): the pause is a run of columns without samples.
            const KCLaneBlock& events = blocks.back();
            ASSERT_EQ(events.m_nMode, 0U);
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
    EXPECT_EQ(answer[0]["index"], (250000000 - 15000000) / 1000000 * 256);
    const std::string level = answer[1]["text"];
    EXPECT_EQ(level.substr(level.size() - 5), " dBFS");
    EXPECT_LE(answer[1]["value"].get<double>(), 0.0);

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
    for (const auto& lane : lanes)
        kinds.insert(lane["kind"].get<std::string>() + (lane.value("audio", false) ? "-audio" : ""));
    EXPECT_EQ(kinds, (std::set<std::string>{"signal", "signal-audio", "span", "annotations"}));
    EXPECT_EQ(description["selections"].size(), 2U);
    // Every annotation file's annotations in onset order. The demo's axis starts with its camera at
    // 09:29:45; the added annotated file starts at 09:30:00.
    std::vector<nlohmann::json> added;
    long long previous = std::numeric_limits<long long>::min();
    for (const auto& annotation : description["annotations"]) {
        EXPECT_LE(previous, annotation["onset"].get<long long>());
        previous = annotation["onset"];
        if (annotation["text"].get<std::string>().rfind("Arousal ", 0) == 0)
            added.push_back(annotation);
    }
    ASSERT_EQ(added.size(), 20U);
    EXPECT_EQ(added[0]["onset"], (15 + 10) * 1000000LL);
    EXPECT_EQ(added[0]["duration"], 5000000);
    EXPECT_EQ(added[0]["text"], "Arousal 1");
    EXPECT_EQ(added[19]["onset"], (15 + 580 + 60) * 1000000LL);  // after the file's pause
    EXPECT_GT(description["annotations"].size(), added.size()) << "the demo's own annotations too";
    ASSERT_EQ(description["media"].size(), 1U);
    EXPECT_EQ(description["media"][0]["kind"], "audio");
    EXPECT_EQ(description["media"][0]["url"], "media/0");
}

TEST(ViewNewestViewsTest, KnowsEachPagesNewestViewAndForgetsTheLeastRecentlyAskedPageFirst)
{
    View::NewestViews views;
    EXPECT_TRUE(views.Record("a", 5));
    EXPECT_FALSE(views.IsOvertaken("a", 5));
    EXPECT_TRUE(views.IsOvertaken("a", 4));
    EXPECT_FALSE(views.Record("a", 4)) << "arrived after a newer view";
    EXPECT_TRUE(views.Record("a", 5)) << "the newest view asked again";
    EXPECT_FALSE(views.IsOvertaken("b", 0)) << "an unknown page";
    EXPECT_TRUE(views.Record("b", 1)) << "pages are apart";
    EXPECT_TRUE(views.IsOvertaken("a", 4));

    for (size_t i = 2; i < View::NewestViews::s_nMaxPages; ++i)
        EXPECT_TRUE(views.Record("page " + std::to_string(i), 7));
    EXPECT_TRUE(views.Record("a", 6));  // now b is the least recently asked
    EXPECT_TRUE(views.Record("one too many", 1));
    EXPECT_FALSE(views.IsOvertaken("b", 0)) << "forgotten";
    EXPECT_TRUE(views.IsOvertaken("a", 5));
    EXPECT_TRUE(views.IsOvertaken("page 2", 6));
    EXPECT_TRUE(views.IsOvertaken("one too many", 0));
}

// An overtaken redraw stops between lanes and gives no answer; one never overtaken answers in full.
TEST_F(ViewServerTest, ColumnsStopBetweenLanesOnceOvertaken)
{
    const View::Layout layout(*s_pPool->Borrow());
    const View::Api api(*s_pPool, layout);
    std::string lanes = "0";
    for (int i = 1; i < 32; ++i)
        lanes += ",0";
    const View::Query query({{"from", "0"}, {"to", "615000000"}, {"columns", "400"}, {"lanes", lanes}});

    std::atomic<int> asked{0};
    EXPECT_THROW(api.GetColumns(query, [&asked] { return ++asked > 3; }), View::Overtaken);
    EXPECT_LT(asked.load(), 16) << "asked again and again after it was overtaken";

    const std::string answer = api.GetColumns(query);
    EXPECT_EQ(api.GetColumns(query, [] { return false; }), answer);
    EXPECT_EQ(ParseColumns(answer).size(), 32U);
}

// Requests that name their page and view: a late or overtaken one answers 409, the newest its columns.
TEST_F(ViewServerTest, ARedrawOvertakenByANewerViewOfItsPageAnswers409)
{
    const std::string columns = "/api/columns?from=200000000&to=260000000&columns=300&lanes=0,1,2";
    const std::string page = "&page=00112233445566778899aabbccddeeff";
    const std::string expected = Get(columns, {{"Host", Host()}})->body;
    struct KCStep {
        std::string m_strNumbers;
        int m_nStatus;
    };
    for (const KCStep& step : {KCStep{page + "&view=5", 200}, KCStep{page + "&view=4", 409},
                               KCStep{page + "&view=5", 200}, KCStep{page + "&view=0", 409},
                               KCStep{"&page=ffeeddccbbaa99887766554433221100&view=1", 200}, KCStep{"", 200}}) {
        const auto result = Get(columns + step.m_strNumbers, {{"Host", Host()}});
        ASSERT_TRUE(result) << step.m_strNumbers;
        EXPECT_EQ(result->status, step.m_nStatus) << step.m_strNumbers;
        EXPECT_TRUE(result->body == (step.m_nStatus == 200 ? expected : "overtaken by a newer view\n"))
            << step.m_strNumbers;
    }

    // A redraw far too big to finish soon, overtaken while it is computed (or, should the newer view
    // arrive first, as it arrives).
    std::string lanes = "0";
    for (int i = 1; i < 100; ++i)
        lanes += ",0";
    const std::string big = "/api/columns?from=0&to=615000000&columns=16384&lanes=" + lanes + page + "&view=6";
    std::optional<httplib::Result> overtaken;
    std::thread slow([&] { overtaken.emplace(Get(big, {{"Host", Host()}})); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto newest = Get(columns + page + "&view=7", {{"Host", Host()}});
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
    const auto query = [](int k) {
        const long long from = 10000000LL * k;
        return "/api/columns?from=" + std::to_string(from) + "&to=" + std::to_string(from + 30000000 + k * 7919) +
               "&columns=" + std::to_string(200 + k) + "&lanes=0,1,2,3,4,5";
    };
    constexpr int s_nQueries = 24;
    std::vector<std::string> expected;
    for (int k = 0; k < s_nQueries; ++k)
        expected.push_back(Get(query(k), {{"Host", Host()}})->body);

    std::vector<std::thread> threads;
    std::vector<int> mismatches(16, 0);
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", s_pServer->GetPort());
            for (int round = 0; round < 3; ++round) {
                for (int k = (t * 5) % s_nQueries, n = 0; n < s_nQueries; ++n, k = (k + 1) % s_nQueries) {
                    const auto result =
                        client.Get((query(k) + "&token=" + Token()).c_str(), {{"Host", Host()}});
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
// clean end on an interrupt; another address than loopback only with a warning; the browser opened
// through xdg-open, given the address as its one argument, only on a desktop and without --no-browser.
TEST_F(ViewServerTest, CommandPrintsItsAddressFirstOpensABrowserOnADesktopAndEndsOnInterrupt)
{
    const std::filesystem::path bin = s_pFolder->GetPath() / "bin";
    const std::filesystem::path opened = s_pFolder->GetPath() / "opened";
    std::filesystem::create_directories(bin);
    CliTest::WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > " + opened.string() + "\necho noise\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path = "PATH=" + bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    struct KCCase {
        const char* m_pszWhat;
        std::vector<std::string> m_vecOptions;
        std::vector<std::string> m_vecEnvironment;
        bool m_bOtherHost;
        bool m_bBrowser;
    };
    const KCCase cases[] = {
        {"no desktop", {}, {path}, false, false},
        {"a desktop", {}, {path, "DISPLAY=:0"}, false, true},
        {"a Wayland desktop, --no-browser", {"--no-browser"}, {path, "WAYLAND_DISPLAY=wayland-0"}, false, false},
        {"another address", {"--no-browser", "--host", "127.0.0.2"}, {path}, true, false},
    };
    for (const KCCase& c : cases) {
        SCOPED_TRACE(c.m_pszWhat);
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
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string text = *variable;
            if (text.rfind("PATH=", 0) != 0 && text.rfind("DISPLAY=", 0) != 0 && text.rfind("WAYLAND_DISPLAY=", 0) != 0)
                environment.push_back(text);
        }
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
        close(out[1]);
        close(err[1]);

        std::FILE* stdoutOfChild = fdopen(out[0], "r");
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, stdoutOfChild), nullptr);
        std::smatch match;
        const std::string first = line;
        const std::string host = c.m_bOtherHost ? "127\\.0\\.0\\.2" : "127\\.0\\.0\\.1";
        ASSERT_TRUE(std::regex_match(first, match, std::regex("http://" + host + ":([0-9]+)/\\?token=([0-9a-f]{32})\n")))
            << first;
        httplib::Client client(c.m_bOtherHost ? "127.0.0.2" : "127.0.0.1", std::stoi(match[1]));
        const auto page = client.Get(("/?token=" + match[2].str()).c_str());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        for (int i = 0; i < 200 && c.m_bBrowser && !std::filesystem::exists(opened); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        kill(child, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(std::fgetc(stdoutOfChild), EOF) << "one line on stdout";
        std::fclose(stdoutOfChild);
        std::string messages;
        char buffer[512];
        for (ssize_t got; (got = read(err[0], buffer, sizeof buffer)) > 0;)
            messages.append(buffer, static_cast<size_t>(got));
        close(err[0]);
        EXPECT_EQ(messages.find("warning: listening on 127.0.0.2") != std::string::npos, c.m_bOtherHost) << messages;
        EXPECT_NE(messages.find("stopped"), std::string::npos) << messages;
        EXPECT_EQ(messages.find("noise"), std::string::npos) << "the browser's output stays out";
        if (c.m_bBrowser)
            EXPECT_EQ(CliTest::ReadFile(opened), first.substr(0, first.size() - 1) + "|");
        else
            EXPECT_FALSE(std::filesystem::exists(opened));
    }
}

}  // namespace
