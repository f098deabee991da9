/*
 * Makes test audio from known integers and gives each test its own folders. A test draws samples
 * from a seed, writes them through libsndfile in the format it wants and compares the answers it
 * gets with the same vector. The byte helpers replace or fetch a whole file, so that a test can
 * cut or alter one. The fixture points the peak cache into the test's own folder through the
 * environment, which must happen before a file is opened.
 */
#pragma once

#include "tests/support/TempFolder.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace SndTest {

struct Format {
    const char* m_szName;
    int m_nFormat;          // libsndfile major | minor
    std::uint16_t m_nBits;  // bit depth the proxy serves
    const char* m_szExtension;
};

// Raw test values that span the whole range of `bits`, including both extremes, frame-interleaved.
inline std::vector<std::int32_t> MakeSignal(std::int64_t frames, int channels, std::uint16_t bits, unsigned seed)
{
    std::mt19937 rng(seed);
    const std::int64_t top = (std::int64_t{1} << (bits - 1)) - 1;
    std::uniform_int_distribution<std::int64_t> any(-top - 1, top);
    std::vector<std::int32_t> values(static_cast<size_t>(frames * channels));
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            // a slow sine with noise, so that blocks differ, plus rare full-scale peaks
            const double base = std::sin(static_cast<double>(f) / (50.0 + 20.0 * c)) * static_cast<double>(top) * 0.6;
            // The sine reaches 0.6 of full scale and the noise a quarter: at 16 bits at most 19660
            // + 8191 = 27851, so only the rare peaks reach −32768 or 32767.
            std::int64_t v = static_cast<std::int64_t>(base) + any(rng) / 4;
            if (rng() % 997 == 0)
                v = rng() % 2 ? top : -top - 1;
            values[static_cast<size_t>(f * channels + c)] =
                static_cast<std::int32_t>(std::max(-top - 1, std::min(top, v)));
        }
    return values;
}

// Writes raw values of `bits` with libsndfile, as left-justified ints or as floats v ÷ 2^(bits−1).
inline void WriteAudio(const std::filesystem::path& path, int format, int channels, int rate, std::uint16_t bits,
                       const std::vector<std::int32_t>& values)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion needs a function returning void, and it leaves this helper alone, not the
    // calling test.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const sf_count_t frames = static_cast<sf_count_t>(values.size()) / channels;
    const int sub = format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
        // A 24-bit 4194304 becomes 4194304 ÷ 2^23 = 0.5.
        std::vector<double> f(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            f[i] = std::ldexp(static_cast<double>(values[i]), -(bits - 1));
        ASSERT_EQ(sf_writef_double(file, f.data(), frames), frames);
    } else {
        std::vector<int> v(values.size());
        // The shift is done unsigned so that negative values keep their bits: at 16 bits, 1
        // becomes 65536 and −1 becomes −65536.
        for (size_t i = 0; i < values.size(); ++i)
            v[i] = static_cast<int>(static_cast<std::uint32_t>(values[i]) << (32 - bits));
        ASSERT_EQ(sf_writef_int(file, v.data(), frames), frames);
    }
    // The file is complete only once closed, so this comes before anyone opens it for reading.
    sf_close(file);
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder for the audio files and another as the peak cache (STRM_PEAK_CACHE_DIR).
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("STRM_PEAK_CACHE_DIR", m_pathCache.c_str(), 1); }
    void TearDown() override { ::unsetenv("STRM_PEAK_CACHE_DIR"); }
    std::filesystem::path File(const std::string& name) const { return m_pathRoot / name; }

    // Members are initialised in the order declared, and each path is derived from the member
    // above it, so the order must stay.
    TestSupport::TempFolder m_folder{"strm-snd"};
    const std::filesystem::path m_pathRoot = m_folder.GetPath();
    const std::filesystem::path m_pathCache = m_pathRoot / "peaks";
};

}  // namespace SndTest
