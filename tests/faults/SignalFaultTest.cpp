// Signal files that change under the reader, and headers that announce more than the file holds.
#include "BiofileFixtures.h"

#include <strm/biofile/KCBioBiofile.h>

#include "platform/base/ByteSource.h"
#include "platform/biofile/Signal.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using BiofileTest::BuildEdf;
using BiofileTest::KCEdfFile;
using BiofileTest::KCEdfSignal;
using BiofileTest::KCTempDir;

KCEdfFile TwoSignals(int records)
{
    KCEdfFile file;
    file.m_nRecords = records;
    file.m_vecSignals.resize(2);
    file.m_vecSignals[0].m_nSamplesPerRecord = 64;
    file.m_vecSignals[1].m_strLabel = "ECG";
    file.m_vecSignals[1].m_nSamplesPerRecord = 16;
    for (KCEdfSignal& s : file.m_vecSignals)
        for (int i = 0; i < s.m_nSamplesPerRecord * records; ++i)
            s.m_vecDigital.push_back((i * 7919) % 60000 - 30000);
    return file;
}

struct KCAnswers {
    std::int64_t m_nSamples = 0;
    std::vector<double> m_vecValues;
    double m_dMin = 0.0, m_dMax = 0.0;
    bool operator==(const KCAnswers& o) const
    {
        return m_nSamples == o.m_nSamples && m_vecValues == o.m_vecValues && m_dMin == o.m_dMin && m_dMax == o.m_dMax;
    }
};

KCAnswers Ask(const KCBioBiofile& file)
{
    KCAnswers a;
    a.m_nSamples = file.GetNrOfSamples();
    for (std::int64_t i = 0; i < a.m_nSamples + 2; i += 97)
        a.m_vecValues.push_back(file.GetSample(static_cast<std::uint64_t>(i)).m_dValue);
    file.GetSampleRangeStatistic(3, a.m_nSamples - 5, &a.m_dMin, &a.m_dMax);
    a.m_vecValues.push_back(file.GetMinValue());
    a.m_vecValues.push_back(file.GetMaxValue());
    return a;
}

// What a signal has answered it answers again after the file was truncated, overwritten, replaced
// or removed: the index and the blocks already read are kept, the descriptor stays open.
TEST(SignalFileFault, ChangedWhileOpenAnswersWhatWasRead)
{
    struct Case {
        const char* m_szName;
        void (*m_fnChange)(const std::filesystem::path&);
    } const cases[] = {
        {"truncated to the header", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 256); }},
        {"truncated to nothing", [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 0); }},
        {"overwritten in place",
         [](const std::filesystem::path& p) {
             const auto size = std::filesystem::file_size(p);
             std::fstream(p, std::ios::in | std::ios::out | std::ios::binary)
                 .write(std::string(size, '\x7F').data(), static_cast<std::streamsize>(size));
         }},
        {"replaced by a longer file",
         [](const std::filesystem::path& p) {
             std::ofstream(p, std::ios::binary | std::ios::trunc) << BuildEdf(TwoSignals(400));
         }},
        {"removed", [](const std::filesystem::path& p) { std::filesystem::remove(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_szName);
        const KCTempDir dir;
        const auto path = dir.Write("a.edf", BuildEdf(TwoSignals(200)));
        const KCBioBiofile first(path, Bio::EFileMode{});
        const KCBioBiofile ecg(path.string() + "#ECG", Bio::EFileMode{});
        ASSERT_TRUE(first.IsValid()) << first.GetErrorText();
        ASSERT_TRUE(ecg.IsValid()) << ecg.GetErrorText();
        const KCAnswers before = Ask(first), ecgBefore = Ask(ecg);
        c.m_fnChange(path);
        EXPECT_TRUE(Ask(first) == before);
        EXPECT_TRUE(Ask(ecg) == ecgBefore);
    }
}

// A source that shrinks while it is read: after `bytes` bytes, reads come back short.
class KCShrinkingSource : public Base::KCBaseByteSource {
public:
    KCShrinkingSource(std::string bytes, std::uint64_t keep)
        : Base::KCBaseByteSource(bytes.size()), m_strBytes(std::move(bytes)), m_nKeep(keep)
    {
    }
    size_t ReadAt(std::uint64_t offset, void* buffer, size_t count) const override
    {
        if (offset >= m_nKeep)
            return 0;
        const size_t n = static_cast<size_t>(std::min<std::uint64_t>(count, m_nKeep - offset));
        std::memcpy(buffer, m_strBytes.data() + offset, n);
        return n;
    }

private:
    std::string m_strBytes;
    std::uint64_t m_nKeep;
};

// The file shrinks between the size the reader saw and its reads: a refusal that says so, or
// (CSV, read as text) only what was read; never a value from outside the bytes that exist.
TEST(SignalFileFault, ShrinkingWhileOpenedIsRefusedOrCut)
{
    const std::string edf = BuildEdf(TwoSignals(300));
    for (const std::uint64_t keep : {std::uint64_t{100}, std::uint64_t{256 * 3 + 10}, edf.size() / 2, edf.size() - 1}) {
        const auto source = std::make_shared<KCShrinkingSource>(edf, keep);
        const auto signal = Bio::KCSignal::Read(source, "", "a.edf");
        EXPECT_FALSE(signal->IsValid()) << keep;
        EXPECT_EQ(signal->GetNrOfSamples(), 0u);
        EXPECT_NE(signal->GetErrorText().find("a.edf: "), std::string::npos) << signal->GetErrorText();
    }
    std::string csv = "time,v\n";
    for (int i = 0; i < 5000; ++i)
        csv += std::to_string(i) + "," + std::to_string(i % 100) + "\n";
    for (const std::uint64_t keep : {std::uint64_t{3}, std::uint64_t{20}, csv.size() / 2, csv.size() - 1}) {
        const auto source = std::make_shared<KCShrinkingSource>(csv, keep);
        const auto signal = Bio::KCSignal::Read(source, "", "a.csv");
        if (!signal->IsValid())
            continue;
        const auto rows = std::count(csv.begin(), csv.begin() + static_cast<std::ptrdiff_t>(keep), '\n');
        EXPECT_LE(signal->GetNrOfSamples(), static_cast<std::uint64_t>(rows));
        for (std::uint64_t i = 0; i < signal->GetNrOfSamples(); ++i) {
            const KCBiofileSample s = signal->GetSample(i);
            if (s.m_bValid) {
                EXPECT_EQ(s.m_dValue, static_cast<double>(i % 100)) << i;
            }
        }
    }
}

// Headers that announce far more than the file holds are judged by the file's real size, before
// any of it is allocated: the sizes below would need terabytes. What is there is read, with a
// warning, when at least one whole record is; else the file is refused.
TEST(SignalFileFault, HeadersThatOutgrowTheFileAreRefused)
{
    {
        KCEdfFile file = TwoSignals(3);
        file.m_strRecords = "99999999";
        const std::string bytes = BuildEdf(file);
        const auto signal = Bio::KCSignal::Read(
            Base::KCBaseByteSource::FromBuffer(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), "", "big.edf");
        ASSERT_TRUE(signal->IsValid()) << signal->GetErrorText();
        EXPECT_EQ(signal->GetNrOfSamples(), 3u * 64u);
        EXPECT_NE(signal->GetWarningText().find("declares 99999999 data records"), std::string::npos);
    }
    struct Case {
        const char* m_szName;
        void (*m_fnEdit)(KCEdfFile&);
        const char* m_szFault;
    } const cases[] = {
        {"gigantic records", [](KCEdfFile& f) { f.m_vecSignals[0].m_nSamplesPerRecord = 99999999; },
         "but the file holds"},
        {"thousands of signals",
         [](KCEdfFile& f) {
             f.m_vecSignals.resize(9999, f.m_vecSignals[0]);
             f.m_nRecords = 0;
         },
         "but the file holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_szName);
        KCEdfFile file = TwoSignals(3);
        c.m_fnEdit(file);
        std::string bytes = BuildEdf(file);
        if (file.m_vecSignals.size() > 2)
            bytes.resize(4096);  // the header of 9999 signals announces 2.5 MB; 4 KB are there
        else if (file.m_vecSignals[0].m_nSamplesPerRecord > 64)
            bytes.resize(256 * 3 + 200 * 1000);  // the records are not there either
        auto source = Base::KCBaseByteSource::FromBuffer(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        const auto signal = Bio::KCSignal::Read(std::move(source), "", "big.edf");
        EXPECT_FALSE(signal->IsValid());
        EXPECT_NE(signal->GetErrorText().find(c.m_szFault), std::string::npos) << signal->GetErrorText();
    }
}

// A sparse file of 50 GB, far more than the machine's memory, in one signal: it is indexed in one
// pass and its samples are read when asked, so it opens with an index of about 2% of its size.
TEST(SignalFileFault, SparseFiftyGigabyteFile)
{
    const KCTempDir dir;
    constexpr std::uint64_t kBytes = 50'000'000'000;
    KCEdfFile file;
    file.m_nRecords = 0;
    file.m_vecSignals.resize(1);
    file.m_vecSignals[0].m_nSamplesPerRecord = 1000;
    const std::uint64_t header = 512;
    const std::uint64_t records = (kBytes - header) / 2000;
    file.m_strRecords = std::to_string(records);
    const auto path = dir.Write("whole.edf", BuildEdf(file));
    std::error_code ec;
    std::filesystem::resize_file(path, header + records * 2000, ec);
    if (ec)
        GTEST_SKIP() << "the temporary folder holds no sparse 50 GB file";

    // Its index of 1 GB is kept in memory only: the cache folder is under a file, so it cannot be made.
    const char* folder = std::getenv("STRM_PEAK_CACHE_DIR");
    const std::string saved = folder != nullptr ? folder : "";
    ::setenv("STRM_PEAK_CACHE_DIR", (dir.Write("a-file", "x") / "cache").c_str(), 1);
    const KCBioBiofile big(path, Bio::EFileMode{});
    if (saved.empty())
        ::unsetenv("STRM_PEAK_CACHE_DIR");
    else
        ::setenv("STRM_PEAK_CACHE_DIR", saved.c_str(), 1);
    ASSERT_TRUE(big.IsValid()) << big.GetErrorText();
    EXPECT_EQ(big.GetNrOfSamples(), static_cast<std::int64_t>(records * 1000));
    const KCBiofileSample last = big.GetSample(records * 1000 - 1);
    EXPECT_TRUE(last.m_bValid);
    EXPECT_EQ(last.m_dValue, big.GetMinValue());
    EXPECT_EQ(big.GetMinValue(), big.GetMaxValue());
}

// A CSV is held in memory while it is parsed: one larger than the machine's memory allows is refused
// from its size, before any of it is read (a sparse terabyte here).
TEST(SignalFileFault, ACsvLargerThanMemoryIsRefusedUnread)
{
    const KCTempDir dir;
    std::string rows = "t,v\n";
    for (int i = 0; rows.size() < 8192; ++i)
        rows += std::to_string(i) + ",1\n";
    const auto path = dir.Write("huge.csv", rows);  // text where the format is recognised, a hole after
    std::error_code ec;
    std::filesystem::resize_file(path, std::uint64_t{1} << 40, ec);
    if (ec)
        GTEST_SKIP() << "the temporary folder holds no sparse terabyte";
    const KCBioBiofile file(path, Bio::EFileMode{});
    EXPECT_FALSE(file.IsValid());
    EXPECT_NE(file.GetErrorText().find(": the file's 1099511627776 bytes need more memory than the machine's "),
              std::string::npos)
        << file.GetErrorText();
}

}  // namespace
