// Audio-file bytes through the audio proxy: libsndfile's decoders, the direct PCM reader and the
// peak file built and then loaded. The bytes go to a file in a private folder (the proxy opens
// files by name), with the peak cache beside it; a bad file must throw the proxy's error only.
#include <strm/snd/KCSndAudioStreamProxy.h>
#include <strm/snd/KCSndError.h>

#include "tests/support/TempFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The input file and the peak cache, in a folder of their own.
struct KCFuzzFolder {
    TestSupport::TempFolder m_folder{"strm-fuzz-audio"};
    const std::filesystem::path m_path = m_folder.GetPath();
    KCFuzzFolder() { ::setenv("STRM_PEAK_CACHE_DIR", (m_path / "peaks").c_str(), 1); }
};

void Exercise(const KCSndAudioStreamProxy& proxy)
{
    const long long n = proxy.GetNrOfSamples();
    const auto channels = static_cast<std::int32_t>(proxy.GetNrOfChannels());
    for (std::int32_t c = 0; c < channels && c < 4; ++c) {
        for (const long long i : {0LL, n / 2, n - 1, n, -1LL}) {
            {
                const auto precision = KCSndAudioStreamProxy::ePrecisionExact;
                const std::int32_t y = proxy.GetY(c, i, precision);
                if (i >= 0 && i < n && (y < proxy.GetMinY() || y > proxy.GetMaxY()))
                    __builtin_trap();  // a value outside the file's bit depth
            }
            proxy.GetT(i);
        }
        double mn = 0.0, mx = 0.0;
        for (const long long first : {0LL, 1LL, n / 3, n - 1})
            for (const long long last : {first + 1, first + 300, n, n + 5}) {
                const bool answered = proxy.GetSampleRangeStatistic(c, first, last, &mn, &mx);
                if (answered && (mn > mx || mn < proxy.GetMinY() || mx > proxy.GetMaxY()))
                    __builtin_trap();
                // the moments cover the same samples: the same extremes, the mean between them
                const KCBaseRangeMoments m = proxy.GetSampleRangeMoments(c, first, last);
                if (answered != (m.m_nCount > 0) ||
                    (answered && (m.m_dMin != mn || m.m_dMax != mx || m.m_dMean < mn || m.m_dMean > mx ||
                                  m.m_dStdDev < 0.0 || m.m_dRms < 0.0 || m.m_nCount > std::min(last, n) - first)))
                    __builtin_trap();
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static const KCFuzzFolder folder;
    const std::filesystem::path file = folder.m_path / "input";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Twice: the first open builds and saves the peaks, the second loads them.
    for (int pass = 0; pass < 2; ++pass) {
        try {
            const KCSndAudioStreamProxy proxy(file.wstring(), L"fuzz");
            Exercise(proxy);
        } catch (const KCSndError&) {
            return 0;
        }
    }
    return 0;
}
