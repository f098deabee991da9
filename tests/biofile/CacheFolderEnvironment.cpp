// Every test program that opens signal files keeps their indexes in a folder of its own, removed at
// the end, not in the user's cache folder.
#include "../support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class KCCacheFolderEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_spFolder = std::make_unique<TestSupport::TempFolder>("strm-index-cache");
        ::setenv("STRM_PEAK_CACHE_DIR", m_spFolder->GetPath().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("STRM_PEAK_CACHE_DIR");
        m_spFolder.reset();
    }

private:
    std::unique_ptr<TestSupport::TempFolder> m_spFolder;
};

const auto* const g_pEnvironment = ::testing::AddGlobalTestEnvironment(new KCCacheFolderEnvironment);

}  // namespace
