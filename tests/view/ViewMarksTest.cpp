// What the viewer saves of a user's marks: the events TSV, the EDF+ annotation file and the manifest's
// selections, through the real server, and read back by `strm annotations` and on the next open.

#include "../tools/CliTestSupport.h"

#include "Demo.h"
#include "Manifest.h"
#include "Marks.h"
#include "Progress.h"
#include "Recording.h"
#include "Server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#ifdef STRM_WITH_EDFLIB
#  include <edflib.h>
#endif

#include <set>
#include <thread>

namespace {

using CliTest::KCTempFolder;
using nlohmann::json;

// One mark in the JSON form that the server takes and gives back, with times in whole
// microseconds. The duration is itself JSON so that it can be null, for a mark at a moment;
// `extra` holds the cells of further columns in the events file.
json Mark(long long onset, const json& duration, const std::string& type, const std::string& kind,
          const std::string& color = "")
{
    return {{"onset", onset}, {"duration", duration}, {"type", type},
            {"mark", kind},   {"color", color},       {"extra", json::array()}};
}

// Gives each test its own demo recording and a real server on a second thread. A test may call
// Stop and then Start to close the recording and open it again, but must leave the server running,
// because TearDown calls Stop as well.
class ViewMarksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("STRM_PEAK_CACHE_DIR", (m_Folder.GetPath() / "peaks").c_str(), 1);
        m_pathManifest = Cli::Demo::Write(m_Folder.GetPath() / "demo");
        Start();
    }
    void TearDown() override { Stop(); }

    void Start()
    {
        // Loads the manifest from disk at each start, so a restart sees what a save has written.
        m_upPool = std::make_unique<View::RecordingPool>(Cli::Manifest::Load(m_pathManifest), 2, false);
        // Port 0 lets the system pick a free one; the helpers below ask the server which it got.
        m_upServer = std::make_unique<View::Server>(*m_upPool, "127.0.0.1", 0);
        m_Thread = std::thread([this] { m_upServer->Serve(); });
        // Serve runs on the other thread, so without this wait the first request could come before
        // the server listens.
        m_upServer->WaitUntilServing();
    }
    void Stop()
    {
        // The order matters: stopping lets Serve return, the join waits for that, and only then
        // may the server go, followed by the pool it was given by reference.
        m_upServer->Stop();
        m_Thread.join();
        m_upServer.reset();
        m_upPool.reset();
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(m_upServer->GetPort()); }

    // The defaults make a request that the server accepts; a test changes one argument to spoil
    // just that part.
    httplib::Result Post(const std::string& body, const std::string& type = "application/json", bool bToken = true,
                         const std::string& host = "") const
    {
        httplib::Client client("127.0.0.1", m_upServer->GetPort());
        const std::string path = "/api/marks" + (bToken ? "?token=" + m_upServer->GetToken().GetText() : "");
        return client.Post(path.c_str(), {{"Host", host.empty() ? Host() : host}}, body, type.c_str());
    }

    json GetMarks() const
    {
        httplib::Client client("127.0.0.1", m_upServer->GetPort());
        const auto result =
            client.Get(("/api/marks?token=" + m_upServer->GetToken().GetText()).c_str(), {{"Host", Host()}});
        // Does not end the test on failure, so a missing answer must be handled: it comes back as
        // null JSON.
        EXPECT_TRUE(result && result->status == 200);
        return result ? json::parse(result->body) : json();
    }

    // A file next to the manifest that shares its name up to the last extension, as in `x.json`
    // and `x.events.tsv`.
    std::filesystem::path Beside(const std::string& suffix) const
    {
        return m_pathManifest.parent_path() / (m_pathManifest.stem().string() + suffix);
    }

    KCTempFolder m_Folder;
    std::filesystem::path m_pathManifest;
    // Declared before the server, which refers to it, so that it is destroyed after it.
    std::unique_ptr<View::RecordingPool> m_upPool;
    std::unique_ptr<View::Server> m_upServer;
    std::thread m_Thread;
};

TEST_F(ViewMarksTest, SavesEveryMarkBesideTheRecordingAndOpensThemAgain)
{
    // The manifest's ranges are the first selections.
    const json before = GetMarks();
    ASSERT_EQ(before["marks"].size(), 2U);
    EXPECT_EQ(before["marks"][0], Mark(150000000, 35000000, "selection", "selection"));

    // Sent out of onset order, with one mark without duration, one odd microsecond and text beyond
    // ASCII, so that sorting, empty values, precision and encoding all show in the files.
    const json marks = {{"columns", json::array()},
                        {"marks",
                         {Mark(12345678, nullptr, "Spindle \xC3\xA9", "annotation"),
                          Mark(1500000, 2000001, "Artefact", "selection", "#ff8800"),
                          Mark(30000000, 30000000, "N2", "score"), Mark(0, 30000000, "W", "score")}}};
    const auto saved = Post(marks.dump());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;

    // Rows are sorted by onset. A null duration and an empty colour both become n/a, and times
    // keep six decimals, down to the microsecond.
    EXPECT_EQ(CliTest::ReadFile(Beside(".events.tsv")), "onset\tduration\ttrial_type\tmark\tcolor\n"
                                                        "0.000000\t30.000000\tW\tscore\tn/a\n"
                                                        "1.500000\t2.000001\tArtefact\tselection\t#ff8800\n"
                                                        "12.345678\tn/a\tSpindle \xC3\xA9\tannotation\tn/a\n"
                                                        "30.000000\t30.000000\tN2\tscore\tn/a\n");
    // The manifest keeps everything but its ranges, which are the selections marked.
    const json manifest = json::parse(CliTest::ReadFile(m_pathManifest));
    // Just one of the four marks is a selection, so it replaces both earlier ranges; its end is
    // 1.5 + 2.000001 s.
    ASSERT_EQ(manifest["selections"].size(), 1U);
    EXPECT_EQ(manifest["selections"][0], json({{"start", 1.5}, {"end", 3.500001}}));
    EXPECT_FALSE(manifest["streams"].empty());

    // The EDF+ file reads back through strm with the same onsets on the recording's axis, which
    // starts at a whole second here.
    const CliTest::KCRun edf =
        CliTest::RunTool({"annotations", Beside(".annotations.edf").string(), "--csv"}, m_Folder.GetPath());
    ASSERT_EQ(edf.m_nExitCode, 0) << edf.m_strErr;
    EXPECT_EQ(edf.m_strOut, "onset,duration,text\n"
                            "0.000000,30.000000,W\n"
                            "1.500000,2.000001,Artefact\n"
                            "12.345678,,Spindle \xC3\xA9\n"
                            "30.000000,30.000000,N2\n");
#ifdef STRM_WITH_EDFLIB
    // Reads the file with EDFlib as well, so that the check does not rest on strm reading its own
    // output.
    edf_hdr_struct header{};
    ASSERT_EQ(edfopen_file_readonly(Beside(".annotations.edf").c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS), 0)
        << header.filetype;
    EXPECT_EQ(header.filetype, EDFLIB_FILETYPE_EDFPLUS);
    EXPECT_EQ(header.edfsignals, 0);
    ASSERT_EQ(header.annotations_in_file, 4);
    edf_annotation_struct annotation{};
    // Index 2 is the third mark by onset, the one at 12.345678 s.
    ASSERT_EQ(edf_get_annotation(header.handle, 2, &annotation), 0);
    EXPECT_EQ(annotation.onset, 123456780);  // 100 ns
    EXPECT_STREQ(annotation.annotation, "Spindle \xC3\xA9");
    edfclose_file(header.handle);
#endif
    const CliTest::KCRun tsv =
        CliTest::RunTool({"annotations", Beside(".events.tsv").string(), "--csv"}, m_Folder.GetPath());
    ASSERT_EQ(tsv.m_nExitCode, 0) << tsv.m_strErr;
    // Both files must give the same list, so neither format loses time or text that the other
    // keeps.
    EXPECT_EQ(tsv.m_strOut, edf.m_strOut);

    // Opened again, the recording shows what was saved, in onset order.
    Stop();
    Start();
    const json after = GetMarks();
    ASSERT_EQ(after["marks"].size(), 4U);
    EXPECT_EQ(after["marks"][0], Mark(0, 30000000, "W", "score"));
    EXPECT_EQ(after["marks"][1], Mark(1500000, 2000001, "Artefact", "selection", "#ff8800"));
    EXPECT_EQ(after["marks"][2], Mark(12345678, nullptr, "Spindle \xC3\xA9", "annotation"));
    // No file with `.saving-` in its name may remain in the folder after a save.
    for (const auto& entry : std::filesystem::directory_iterator(m_pathManifest.parent_path()))
        EXPECT_EQ(entry.path().string().find(".saving-"), std::string::npos) << entry.path();
}

TEST_F(ViewMarksTest, RefusesWhatItCannotSaveAndWritesNothing)
{
    // A body with nothing wrong in it, so the cases that use it can be refused only for their
    // content type, token or host.
    const std::string good =
        json({{"columns", json::array()}, {"marks", {Mark(0, nullptr, "a", "annotation")}}}).dump();
    const auto with = [](const json& mark) { return json({{"columns", json::array()}, {"marks", {mark}}}).dump(); };
    json fraction = Mark(0, nullptr, "x", "annotation");
    fraction["onset"] = 1.5;
    json extra = Mark(0, nullptr, "x", "annotation");
    // One cell too many, since the body built around this mark names no columns.
    extra["extra"] = {"surplus"};
    struct KCCase {
        const char* m_pszWhat;
        std::string m_strBody;
        int m_nStatus;
        std::string m_strType;
        bool m_bToken;
        std::string m_strHost;
    };
    // Hides the type `json` from here to the end of the test, so bodies that need the type are
    // built above.
    const std::string json = "application/json";
    // Faults in the body or its type answer 400; a missing token or another host answers 403, even
    // with a good body. The time out of range is 2^55 µs, more than a thousand years.
    const KCCase cases[] = {
        {"not JSON", "{", 400, json, true, ""},
        {"no marks", R"({"columns": []})", 400, json, true, ""},
        {"foreign columns", R"({"columns": ["value"], "marks": []})", 400, json, true, ""},
        {"a selection without duration", with(Mark(0, nullptr, "x", "selection")), 400, json, true, ""},
        {"a tab in a text", with(Mark(0, nullptr, "a\tb", "annotation")), 400, json, true, ""},
        {"a newline in a text", with(Mark(0, nullptr, "a\nb", "annotation")), 400, json, true, ""},
        {"an unknown kind", with(Mark(0, nullptr, "x", "epoch")), 400, json, true, ""},
        {"a colour by name", with(Mark(0, 1, "x", "selection", "red")), 400, json, true, ""},
        {"a negative duration", with(Mark(0, -1, "x", "annotation")), 400, json, true, ""},
        {"a time out of range", with(Mark(1LL << 55, nullptr, "x", "annotation")), 400, json, true, ""},
        {"a fractional microsecond", with(fraction), 400, json, true, ""},
        {"more cells than columns", with(extra), 400, json, true, ""},
        {"a form", good, 400, "application/x-www-form-urlencoded", true, ""},
        {"no token", good, 403, json, false, ""},
        {"a foreign host", good, 403, json, true, "attacker.example"},
    };
    for (const KCCase& c : cases) {
        const auto result = Post(c.m_strBody, c.m_strType, c.m_bToken, c.m_strHost);
        ASSERT_TRUE(result) << c.m_pszWhat;
        EXPECT_EQ(result->status, c.m_nStatus) << c.m_pszWhat << ": " << result->body;
    }
    // Checked once after all cases: a refused request that had written either file would have left
    // it here.
    EXPECT_FALSE(std::filesystem::exists(Beside(".events.tsv")));
    EXPECT_FALSE(std::filesystem::exists(Beside(".annotations.edf")));
}

// Saves at once from many connections: each file is one of them whole, and the three files agree.
TEST_F(ViewMarksTest, ConcurrentSavesLeaveOneWholeVersion)
{
    constexpr int s_nSavers = 8;
    std::vector<std::thread> savers;
    std::set<std::string> sent;
    std::vector<std::string> bodies;
    for (int s = 0; s < s_nSavers; ++s) {
        json list = json::array();
        // Saver s sends s × 50 + 1 marks, from 1 for saver 0 to 351 for saver 7, so the number of
        // rows alone tells whose version a file holds.
        for (int i = 0; i <= s * 50; ++i)
            list.push_back(Mark(1000000LL * i, 500000, "saver " + std::to_string(s), "annotation"));
        bodies.push_back(json({{"columns", json::array()}, {"marks", list}}).dump());
    }
    // Shared by all savers, hence atomic; it counts those of the 8 × 4 = 32 posts that did not
    // answer 200.
    std::atomic<int> failures{0};
    for (int s = 0; s < s_nSavers; ++s) {
        savers.emplace_back([&, s] {
            for (int round = 0; round < 4; ++round) {
                // Post makes a client of its own on each call, so the threads share no connection,
                // and they only read `bodies`, which is complete by now.
                const auto result = Post(bodies[static_cast<size_t>(s)]);
                failures += result && result->status == 200 ? 0 : 1;
            }
        });
    }
    for (std::thread& saver : savers)
        saver.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string tsv = CliTest::ReadFile(Beside(".events.tsv"));
    const json marks = GetMarks()["marks"];
    ASSERT_FALSE(marks.empty());
    // The first mark names the saver whose version won; which one that is depends on timing, so
    // the test accepts whichever it finds.
    const std::string saver = marks[0]["type"];
    // One line is the header. Marks cannot add lines of their own, as a text with a newline is
    // refused.
    const size_t rows = static_cast<size_t>(std::count(tsv.begin(), tsv.end(), '\n')) - 1;
    EXPECT_EQ(rows, marks.size());
    // "saver 3" gives 3 from its seventh character on, and so 151 rows; a mix of two versions
    // would miss the count.
    EXPECT_EQ(rows, static_cast<size_t>(std::stoi(saver.substr(6)) * 50 + 1));
    const CliTest::KCRun edf =
        CliTest::RunTool({"annotations", Beside(".annotations.edf").string(), "--csv"}, m_Folder.GetPath());
    ASSERT_EQ(edf.m_nExitCode, 0) << edf.m_strErr;
    EXPECT_EQ(CliTest::ParseCsv(edf.m_strOut).size(), rows);
}

// A saved TSV with further columns of its own keeps them, cell by cell, through a save.
TEST_F(ViewMarksTest, KeepsTheFurtherColumnsOfTheEventsFile)
{
    // The file is swapped while no server runs, and the new one reads it when it starts.
    Stop();
    CliTest::WriteFile(Beside(".events.tsv"), "onset\tduration\ttrial_type\tsample\tresponse_time\n"
                                              "1.25\tn/a\tgo\t320\t0.412\n"
                                              "3\t0.5\tstop\tn/a\t0.5\n");
    Start();
    json marks = GetMarks();
    // Only the columns that the viewer has no use for itself are listed here; onset, duration and
    // trial_type go into the marks.
    EXPECT_EQ(marks["columns"], json({"sample", "response_time"}));
    ASSERT_EQ(marks["marks"].size(), 2U);
    EXPECT_EQ(marks["marks"][0]["extra"], json({"320", "0.412"}));
    EXPECT_EQ(marks["marks"][1]["onset"], 3000000);
    // The file has no mark column, so its rows count as plain annotations.
    EXPECT_EQ(marks["marks"][1]["mark"], "annotation");
    // The answer also has a `files` entry, which is not part of what is sent back.
    marks.erase("files");
    marks["marks"].push_back(Mark(5000000, 1000000, "added", "annotation"));
    // One cell for each further column, in their order; the empty one is written as n/a.
    marks["marks"].back()["extra"] = {"", "0.7"};
    const auto saved = Post(marks.dump());
    ASSERT_TRUE(saved && saved->status == 200);
    // The file gains the mark and color columns ahead of the further ones. Times are rewritten
    // with six decimals, but further cells stay as text: the duration 0.5 becomes 0.500000 while
    // the response time 0.5 does not change.
    EXPECT_EQ(CliTest::ReadFile(Beside(".events.tsv")),
              "onset\tduration\ttrial_type\tmark\tcolor\tsample\tresponse_time\n"
              "1.250000\tn/a\tgo\tannotation\tn/a\t320\t0.412\n"
              "3.000000\t0.500000\tstop\tannotation\tn/a\tn/a\t0.5\n"
              "5.000000\t1.000000\tadded\tannotation\tn/a\tn/a\t0.7\n");
}

}  // namespace
