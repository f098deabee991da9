// The index of a signal file kept in the cache folder: a new file object reads it instead of the
// records, and one that does not verify for the file as it is now is rebuilt with exact answers.

#include "BiofileFixtures.h"

#include "platform/base/CacheFile.h"
#include "platform/biofile/SampleCodec.h"
#include "platform/biofile/Signal.h"
#include "platform/index/RecordIndex.h"

#include <strm/base/KCBaseProgressScope.h>
#include <strm/biofile/KCBioBiofile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

namespace {

using namespace BiofileTest;

constexpr std::uint64_t kHeaderBytes = 256 * 5;  // three data signals and one annotation signal

std::string Recording(bool bdf = false)
{
    KCEdfFile edf;
    edf.m_bBdf = bdf;
    edf.m_strReserved = bdf ? "BDF+C" : "EDF+C";
    edf.m_nRecords = 300;
    for (int s = 0; s < 3; ++s) {
        KCEdfSignal signal;
        signal.m_strLabel = "S" + std::to_string(s + 1);
        signal.m_nSamplesPerRecord = 100 + 50 * s;
        for (int i = 0; i < signal.m_nSamplesPerRecord * edf.m_nRecords; ++i)
            signal.m_vecDigital.push_back((i * 7919 + s * 31) % 60001 - 30000);
        edf.m_vecSignals.push_back(signal);
    }
    edf.m_vecSignals.push_back(AnnotationSignal(30));
    if (bdf)
        edf.m_vecSignals.back().m_strLabel = "BDF Annotations";
    for (int r = 0; r < edf.m_nRecords; ++r)
        edf.m_vecAnnotations.push_back(
            TimeKeeping("+" + std::to_string(r)) +
            (r % 50 == 0 ? "+" + std::to_string(r) + "\x14Stage\x14" + std::string(1, '\0') : ""));
    return BuildEdf(edf);
}

struct KCAnswers {
    std::vector<double> m_vecValues;
    std::vector<std::string> m_vecAnnotations;
    std::string m_strWarning;
    bool operator==(const KCAnswers& o) const
    {
        return m_vecValues == o.m_vecValues && m_vecAnnotations == o.m_vecAnnotations && m_strWarning == o.m_strWarning;
    }
};

// Bytes of the data file read by the opens of its signals, and by the opens and every answer.
struct KCReads {
    std::uint64_t m_nAtOpen = 0;
    std::uint64_t m_nInAll = 0;
};

// Every answer of every signal of the file, through fresh file objects, and the bytes they read.
KCAnswers Ask(const std::filesystem::path& path, KCReads& reads)
{
    KCAnswers answers;
    std::vector<std::unique_ptr<Bio::KCSignal>> signals;
    for (int s = 1; s <= 3; ++s)
        signals.push_back(Bio::KCSignal::Open(path.string() + "#" + std::to_string(s)));
    reads.m_nAtOpen = signals.front()->GetFile()->GetBytesRead();
    for (const auto& signal : signals) {
        EXPECT_TRUE(signal->IsValid()) << signal->GetErrorText();
        const auto n = static_cast<std::int64_t>(signal->GetNrOfSamples());
        answers.m_vecValues.push_back(static_cast<double>(n));
        for (const std::int64_t first : {std::int64_t{0}, std::int64_t{1}, n / 3})
            for (const std::int64_t last : {n, n - 700, n / 2 + 5}) {
                const auto range = signal->GetRange(first, last);
                const KCBaseRangeMoments moments = signal->GetMoments(first, last);
                answers.m_vecValues.insert(answers.m_vecValues.end(),
                                           {range.m_min, range.m_max, static_cast<double>(moments.m_nCount),
                                            moments.m_dMean, moments.m_dStdDev});
            }
        answers.m_vecValues.push_back(signal->GetSample(static_cast<std::uint64_t>(n / 2)).m_dValue);
        answers.m_vecValues.push_back(
            static_cast<double>(signal->GetTime(static_cast<std::uint64_t>(n - 1)).GetTimeDiff()));
    }
    for (const KCBioAnnotation& a : signals.front()->GetFile()->GetAnnotations())
        answers.m_vecAnnotations.push_back(a.m_strText + std::to_string(a.m_tdOnset.GetTimeDiff()));
    answers.m_strWarning = signals.front()->GetWarningText();
    reads.m_nInAll = signals.front()->GetFile()->GetBytesRead();
    return answers;
}

std::filesystem::path IndexOf(const std::filesystem::path& path)
{
    return Base::CacheFile::GetPath(Base::CacheFile::GetFolder(),
                                    std::filesystem::absolute(path).lexically_normal().string(), "sigidx");
}

// A file large enough for the index pass to be split across threads, sparse but for records of
// real content around every place where a pass may end: each block cut by two passes is the sum of
// both, and every block's moments and extremes are those of its samples.
TEST(BiofileIndexFileTest, BlocksCutByParallelPassesAreWhole)
{
    constexpr int kSamplesPerRecord = 1000;  // records and blocks cut each other everywhere
    constexpr std::uint64_t kRecordBytes = 2 * kSamplesPerRecord;
    constexpr std::uint64_t kPassBytes = Index::KCRecordIndex<Bio::KCInt16Codec>::kBytesPerThread;
    constexpr std::uint64_t kRecords = 4 * kPassBytes / kRecordBytes + 7;
    KCEdfFile edf;
    edf.m_nRecords = 0;  // the header alone; the records are written below
    edf.m_strRecords = std::to_string(kRecords);
    KCEdfSignal signal;
    signal.m_strPhysMin = signal.m_strDigMin;  // physical values are the stored ones
    signal.m_strPhysMax = signal.m_strDigMax;
    signal.m_nSamplesPerRecord = kSamplesPerRecord;
    edf.m_vecSignals = {signal};
    const std::string header = BuildEdf(edf);
    KCTempDir dir;
    const std::filesystem::path path = dir.Write("large.edf", header);
    std::filesystem::resize_file(path, header.size() + kRecords * kRecordBytes);
    // Every pass ends at records·t/n for some n up to the cores: records near each such end are written.
    std::map<std::uint64_t, std::vector<std::int16_t>> written;
    std::mt19937 random(22);
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned n = 2; n <= cores; ++n)
        for (unsigned t = 1; t < n; ++t)
            for (std::uint64_t r = kRecords * t / n - 1; r <= kRecords * t / n; ++r)
                written.emplace(r, std::vector<std::int16_t>());
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        for (auto& [record, values] : written) {
            for (int i = 0; i < kSamplesPerRecord; ++i)
                values.push_back(static_cast<std::int16_t>(random()));
            file.seekp(static_cast<std::streamoff>(header.size() + record * kRecordBytes));
            file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(kRecordBytes));
        }
    }
    const KCBioBiofile file(path, Bio::eFileModeRead);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
    const auto valueAt = [&](std::uint64_t sample) {
        const auto found = written.find(sample / kSamplesPerRecord);
        return found == written.end() ? 0 : found->second[sample % kSamplesPerRecord];
    };
    for (const auto& [record, values] : written) {
        for (std::uint64_t block = record * kSamplesPerRecord / 512; block * 512 < (record + 1) * kSamplesPerRecord;
             ++block) {
            std::int64_t sum = 0;
            int lo = 32767, hi = -32768;
            for (std::uint64_t i = block * 512; i < (block + 1) * 512; ++i) {
                sum += valueAt(i);
                lo = std::min<int>(lo, valueAt(i));
                hi = std::max<int>(hi, valueAt(i));
            }
            const auto first = static_cast<std::int64_t>(block * 512);
            const KCBaseRangeMoments moments = file.GetSampleRangeMoments(first, first + 512);
            ASSERT_EQ(moments.m_dMean, static_cast<double>(sum) / 512) << "block " << block;
            ASSERT_EQ(moments.m_dMin, lo) << "block " << block;
            ASSERT_EQ(moments.m_dMax, hi) << "block " << block;
        }
    }
}

TEST(BiofileIndexFileTest, ASecondOpenReadsTheIndexOnly)
{
    for (const bool bdf : {false, true}) {
        SCOPED_TRACE(bdf ? "BDF+" : "EDF+");
        KCTempDir dir;
        const std::string bytes = Recording(bdf);
        const std::filesystem::path path = dir.Write(bdf ? "rec.bdf" : "rec.edf", bytes);
        KCReads first, second;
        const KCAnswers built = Ask(path, first);
        EXPECT_EQ(first.m_nAtOpen, bytes.size() - kHeaderBytes);  // the data records, once
        ASSERT_TRUE(std::filesystem::exists(IndexOf(path)));
        EXPECT_LE(std::filesystem::file_size(IndexOf(path)), bytes.size() * 3 / 100 + 4096);
        const KCAnswers loaded = Ask(path, second);
        EXPECT_EQ(second.m_nAtOpen, 0u);                               // beyond the header and the identity's probes
        EXPECT_EQ(second.m_nInAll, first.m_nInAll - first.m_nAtOpen);  // and then the edge blocks asked for alone
        EXPECT_TRUE(loaded == built);
        EXPECT_EQ(loaded.m_vecAnnotations.size(), 6u);
    }
}

// An index that does not verify is rebuilt (the records are read again), and every answer stays exact:
// at the open when its envelope or head is spoilt, when a signal is first asked for a range when
// that signal's section is.
TEST(BiofileIndexFileTest, AnIndexThatDoesNotVerifyIsRebuilt)
{
    const auto flip = [](const std::filesystem::path& index, std::uint64_t at) {
        std::fstream file(index, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(at));
        const char old = static_cast<char>(file.get());
        file.seekp(static_cast<std::streamoff>(at));
        file.put(static_cast<char>(old ^ 0x5A));
    };
    const struct {
        const char* m_szName;
        bool m_bFoundAtOpen;
        std::function<void(const std::filesystem::path& index, const std::filesystem::path& data)> m_fnSpoil;
    } cases[] = {
        {"truncated", true,
         [](const std::filesystem::path& index, const std::filesystem::path&) {
             std::filesystem::resize_file(index, std::filesystem::file_size(index) / 2);
         }},
        {"bit flipped in the head", true,
         [&](const std::filesystem::path& index, const std::filesystem::path&) { flip(index, 300); }},
        {"bit flipped in the last signal's blocks", false,
         [&](const std::filesystem::path& index, const std::filesystem::path&) {
             flip(index, std::filesystem::file_size(index) - 10);
         }},
        {"stale: the data rewritten, its size and time restored", true,
         [](const std::filesystem::path&, const std::filesystem::path& data) {
             struct stat before {};
             ASSERT_EQ(::stat(data.c_str(), &before), 0);
             std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(-50, std::ios::end);
             file.write("\x11\x22\x33\x44", 4);
             file.close();
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, data.c_str(), times, 0), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_szName);
        KCTempDir dir;
        const std::string bytes = Recording();
        const std::uint64_t records = bytes.size() - kHeaderBytes;
        const std::filesystem::path path = dir.Write("rec.edf", bytes);
        KCReads first, read;
        Ask(path, first);
        const std::uint64_t edges = first.m_nInAll - first.m_nAtOpen;
        c.m_fnSpoil(IndexOf(path), path);
        const KCAnswers rebuilt = Ask(path, read);
        EXPECT_EQ(read.m_nAtOpen, c.m_bFoundAtOpen ? records : 0u);
        EXPECT_EQ(read.m_nInAll, records + edges);  // once, for every signal
        // The same answers as from a file never indexed before.
        const std::filesystem::path fresh = dir.GetPath() / "fresh.edf";
        std::filesystem::copy_file(path, fresh);
        KCReads freshRead, again;
        EXPECT_TRUE(rebuilt == Ask(fresh, freshRead));
        Ask(path, again);
        EXPECT_EQ(again.m_nInAll, edges);  // and the rebuilt index is saved
    }
}

// Threads drawing the signals of a file read from its index at once, two on each signal, the last
// signal's section damaged: the records are read again once for all of them, and every answer is
// that of the first open.
TEST(BiofileIndexFileTest, ThreadsDrawingFromADamagedIndexAtOnce)
{
    KCTempDir dir;
    const std::string bytes = Recording();
    const std::filesystem::path path = dir.Write("rec.edf", bytes);
    const auto answer = [](const Bio::KCSignal& signal) {
        std::vector<double> values;
        const auto n = static_cast<std::int64_t>(signal.GetNrOfSamples());
        for (std::int64_t first = 0; first < n; first += n / 7) {
            const auto range = signal.GetRange(first, first + n / 5);
            const KCBaseRangeMoments moments = signal.GetMoments(first, first + n / 5);
            values.insert(values.end(), {range.m_min, range.m_max, moments.m_dMean, moments.m_dStdDev});
        }
        return values;
    };
    std::vector<std::vector<double>> expected;
    std::uint64_t edges = 0;
    {
        std::vector<std::unique_ptr<Bio::KCSignal>> signals;
        for (int s = 1; s <= 3; ++s)
            signals.push_back(Bio::KCSignal::Open(path.string() + "#" + std::to_string(s)));
        const std::uint64_t atOpen = signals.front()->GetFile()->GetBytesRead();
        for (const auto& signal : signals)
            expected.push_back(answer(*signal));
        edges = signals.front()->GetFile()->GetBytesRead() - atOpen;
    }
    {
        std::fstream index(IndexOf(path), std::ios::in | std::ios::out | std::ios::binary);
        index.seekp(static_cast<std::streamoff>(std::filesystem::file_size(IndexOf(path)) - 10));
        index.put('\x5A');
    }
    std::vector<std::unique_ptr<Bio::KCSignal>> signals;
    for (int s = 1; s <= 3; ++s)
        signals.push_back(Bio::KCSignal::Open(path.string() + "#" + std::to_string(s)));
    std::vector<std::vector<double>> answers(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < answers.size(); ++t)
        threads.emplace_back([&, t]() { answers[t] = answer(*signals[t % 3]); });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < answers.size(); ++t)
        EXPECT_EQ(answers[t], expected[t % 3]) << t;
    const std::uint64_t read = signals.front()->GetFile()->GetBytesRead();
    EXPECT_GE(read, bytes.size() - kHeaderBytes);  // once, and the edge blocks (some twice, by two threads)
    EXPECT_LE(read, bytes.size() - kHeaderBytes + 2 * edges);
}

// A signal's section found damaged after the data file was rewritten in place cannot be rebuilt from
// the records: its ranges come back empty and the error text says why, never values of the new file;
// the totals kept with the head stay those of the file as indexed.
TEST(BiofileIndexFileTest, ADamagedSectionOfAChangedFileAnswersNothingForeign)
{
    KCTempDir dir;
    const std::string bytes = Recording();
    const std::filesystem::path path = dir.Write("rec.edf", bytes);
    KCReads reads;
    Ask(path, reads);  // indexed; the signal below is read from the index
    const auto signal = Bio::KCSignal::Open(path.string() + "#3");
    ASSERT_TRUE(signal->IsValid());
    const auto n = static_cast<std::int64_t>(signal->GetNrOfSamples());
    const auto total = signal->GetRange(0, n);
    {
        std::fstream index(IndexOf(path), std::ios::in | std::ios::out | std::ios::binary);
        index.seekp(static_cast<std::streamoff>(std::filesystem::file_size(IndexOf(path)) - 10));
        index.put('\x5A');
        std::fstream data(path, std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(static_cast<std::streamoff>(kHeaderBytes));
        data.write(std::string(bytes.size() - kHeaderBytes, '\x01').data(),
                   static_cast<std::streamsize>(bytes.size() - kHeaderBytes));
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(signal->GetRange(1, n).IsEmpty());
    EXPECT_EQ(signal->GetMoments(0, n).m_nCount, 0);
    EXPECT_EQ(signal->GetErrorText(), path.string() + ": the file changed while open");
    const auto kept = signal->GetRange(0, n);
    EXPECT_EQ(kept.m_min, total.m_min);
    EXPECT_EQ(kept.m_max, total.m_max);
}

// A cache folder that cannot be made (its parent is a file, which binds the super-user too) leaves
// the index in memory: every open answers exactly.
TEST(BiofileIndexFileTest, AnUnwritableCacheFolderKeepsTheIndexInMemory)
{
    KCTempDir dir;
    const std::filesystem::path cache = dir.Write("a-file", "x") / "cache";
    const char* previous = std::getenv("STRM_PEAK_CACHE_DIR");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("STRM_PEAK_CACHE_DIR", cache.c_str(), 1);
    const std::string bytes = Recording();
    const std::filesystem::path path = dir.Write("rec.edf", bytes);
    KCReads first, second;
    const KCAnswers one = Ask(path, first);
    const KCAnswers two = Ask(path, second);
    EXPECT_FALSE(std::filesystem::exists(cache));
    EXPECT_EQ(first.m_nAtOpen, bytes.size() - kHeaderBytes);
    EXPECT_EQ(second.m_nAtOpen, bytes.size() - kHeaderBytes);
    EXPECT_TRUE(one == two);
    ::setenv("STRM_PEAK_CACHE_DIR", saved.c_str(), 1);
}

// Indexing reports its progress to the thread's scope, from 0 to 1 and never backwards; a file whose
// index is there reports nothing.
TEST(BiofileIndexFileTest, IndexingReportsItsProgress)
{
    KCTempDir dir;
    KCEdfFile edf;
    edf.m_nRecords = 20000;  // 20 MB: several pieces of the pass
    edf.m_vecSignals.resize(2);
    for (KCEdfSignal& signal : edf.m_vecSignals) {
        signal.m_nSamplesPerRecord = 256;
        signal.m_vecDigital.assign(256 * 20000, 7);
    }
    const std::filesystem::path path = dir.Write("progress.edf", BuildEdf(edf));
    std::vector<double> reports;
    {
        const KCBaseProgressScope scope([&](double fraction) { reports.push_back(fraction); });
        ASSERT_TRUE(Bio::KCSignal::Open(path)->IsValid());
    }
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_EQ(reports.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    reports.clear();
    {
        const KCBaseProgressScope scope([&](double fraction) { reports.push_back(fraction); });
        ASSERT_TRUE(Bio::KCSignal::Open(path)->IsValid());
    }
    EXPECT_TRUE(reports.empty());
}

}  // namespace
