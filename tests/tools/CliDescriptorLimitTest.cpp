// A recording of more files than the soft limit of open descriptors allows, as `strm` opens them.

#include "CliTestSupport.h"

#include "tests/biofile/BiofileFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace CliTest;

namespace {

// Each file holds one descriptor while open, whether its index is built or read from the cache
// (which is closed once read), and the soft limit is raised to the hard one at start: 90 files
// open under a soft limit of 48, the first time and again from the cache.
TEST(CliDescriptorLimit, MoreFilesThanTheSoftLimitOpenTwice)
{
    const KCTempFolder folder("strm-cli-descriptors");
    BiofileTest::KCEdfFile edf;
    edf.m_nRecords = 2;
    edf.m_vecSignals.resize(1);
    edf.m_vecSignals[0].m_vecDigital.assign(8, 3);
    const std::string bytes = BiofileTest::BuildEdf(edf);
    std::string files;
    for (int i = 0; i < 90; ++i) {
        const std::string name = "f" + std::to_string(i) + ".edf";
        folder.Write(name, bytes);
        files += " " + name;
    }
    const std::string command = "(cd " + Quote(folder.GetPath().string()) +
                                " && ulimit -S -n 48 && STRM_PEAK_CACHE_DIR=" + Quote((folder / "peaks").string()) +
                                " " + Quote(STRM_CLI_PATH) + " info" + files + " --csv >out.csv)";
    for (const char* run : {"indexed", "from the cache"}) {
        SCOPED_TRACE(run);
        ASSERT_EQ(Shell(command), 0);
        const std::string out = ReadFile(folder / "out.csv");
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 91);
    }
}

}  // namespace
