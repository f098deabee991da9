// The shared file object: one pass for every signal of a file, samples on demand, exact moments,
// selectors, and files that change or are not files while they are opened.

#include "BiofileFixtures.h"

#include "platform/biofile/Signal.h"

#include <strm/biofile/KCBioBiofile.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <random>
#include <thread>

namespace {

using namespace BiofileTest;

KCEdfFile ManySignals(int signals, int records, int samplesPerRecord, bool bdf)
{
    KCEdfFile edf;
    edf.m_bBdf = bdf;
    edf.m_nRecords = records;
    const int range = bdf ? 8388608 : 32768;
    std::mt19937 random(static_cast<unsigned>(signals));
    std::uniform_int_distribution<int> value(-range, range - 1);
    for (int s = 0; s < signals; ++s) {
        KCEdfSignal signal;
        signal.m_strLabel = "S" + std::to_string(s + 1);
        signal.m_nSamplesPerRecord = samplesPerRecord + s % 3;  // blocks and records cut each other unevenly
        if (bdf) {
            signal.m_strDigMin = "-8388608";
            signal.m_strDigMax = "8388607";
        }
        for (int i = 0; i < signal.m_nSamplesPerRecord * records; ++i)
            signal.m_vecDigital.push_back(value(random));
        edf.m_vecSignals.push_back(signal);
    }
    return edf;
}

// Every signal of a 64-signal file opened from as many threads at once reads the file once, and
// each answers the values written.
TEST(BiofileSharedFileTest, EverySignalOfAFileOpenedAtOnceReadsItOnce)
{
    KCTempDir dir;
    const KCEdfFile edf = ManySignals(64, 40, 100, false);
    const std::string bytes = BuildEdf(edf);
    const std::filesystem::path path = dir.Write("many.edf", bytes);
    std::vector<std::unique_ptr<Bio::KCSignal>> signals(64);
    std::vector<std::thread> threads;
    for (size_t s = 0; s < signals.size(); ++s)
        threads.emplace_back(
            [&, s]() { signals[s] = Bio::KCSignal::Open(path.string() + "#" + std::to_string(s + 1)); });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t s = 0; s < signals.size(); ++s) {
        ASSERT_TRUE(signals[s]->IsValid()) << signals[s]->GetErrorText();
        EXPECT_EQ(signals[s]->GetFile(), signals[0]->GetFile());
    }
    EXPECT_LE(signals[0]->GetFile()->GetBytesRead(), bytes.size());
    threads.clear();
    for (size_t s = 0; s < signals.size(); ++s)
        threads.emplace_back([&, s]() {
            const std::vector<int>& digital = edf.m_vecSignals[s].m_vecDigital;
            ASSERT_EQ(signals[s]->GetNrOfSamples(), digital.size());
            for (size_t i = 0; i < digital.size(); i += 7)
                ASSERT_NEAR(signals[s]->GetSample(i).m_dValue, (digital[i] + 0.5) * 200.0 / 65535.0, 1e-12)
                    << s << " " << i;
        });
    for (std::thread& thread : threads)
        thread.join();
}

// Signals drawn together share the reads of their blocks: once each has been asked for a sample,
// one read of the records a block lies in gives the blocks of all of them, with the values written,
// while a signal never asked for gets none and reads its own when asked.
TEST(BiofileSharedFileTest, SignalsDrawnTogetherShareTheReadOfTheirRecords)
{
    KCTempDir dir;
    KCEdfFile edf = ManySignals(64, 40, 256, false);
    for (KCEdfSignal& signal : edf.m_vecSignals) {  // every signal at one rate: a block is two records
        signal.m_nSamplesPerRecord = 256;
        signal.m_vecDigital.resize(256 * 40);
    }
    const std::filesystem::path path = dir.Write("drawn.edf", BuildEdf(edf));
    std::vector<std::unique_ptr<Bio::KCSignal>> signals;
    for (int s = 1; s <= 64; ++s)
        signals.push_back(Bio::KCSignal::Open(path.string() + "#" + std::to_string(s)));
    const auto expected = [&](size_t s, std::uint64_t i) {
        return (edf.m_vecSignals[s].m_vecDigital[i] + 0.5) * 200.0 / 65535.0;
    };
    for (size_t s = 0; s + 1 < signals.size(); ++s)  // the last one stays undrawn
        ASSERT_NEAR(signals[s]->GetSample(0).m_dValue, expected(s, 0), 1e-12) << s;
    const std::uint64_t before = signals[0]->GetFile()->GetBytesRead();
    const std::uint64_t recordBytes = 64 * 256 * 2;
    for (const std::uint64_t i : {std::uint64_t{5000}, std::uint64_t{9000}}) {
        for (size_t s = 0; s + 1 < signals.size(); ++s)
            ASSERT_NEAR(signals[s]->GetSample(i).m_dValue, expected(s, i), 1e-12) << s << " " << i;
    }
    EXPECT_EQ(signals[0]->GetFile()->GetBytesRead() - before, 2 * 2 * recordBytes);
    ASSERT_NEAR(signals[63]->GetSample(5000).m_dValue, expected(63, 5000), 1e-12);
    EXPECT_EQ(signals[0]->GetFile()->GetBytesRead() - before, 3 * 2 * recordBytes);
}

// The columns of one CSV share one file object, parsed once for all of them.
TEST(BiofileSharedFileTest, TheColumnsOfACsvShareOneParse)
{
    KCTempDir dir;
    const std::filesystem::path path = dir.Write("three.csv", "t,a,b,c\n0,1,2,3\n0.5,4,,6\n1,7,8,9\n");
    const auto a = Bio::KCSignal::Open(path.string() + "#a");
    const auto b = Bio::KCSignal::Open(path.string() + "#2");
    const auto c = Bio::KCSignal::Open(path.string() + "#c");
    ASSERT_TRUE(a->IsValid() && b->IsValid() && c->IsValid()) << a->GetErrorText();
    EXPECT_EQ(a->GetFile(), b->GetFile());
    EXPECT_EQ(a->GetFile(), c->GetFile());
    EXPECT_EQ(a->GetContent().m_spTimeline, c->GetContent().m_spTimeline);
    EXPECT_EQ(a->GetSample(2).m_dValue, 7.0);
    EXPECT_FALSE(b->GetSample(1).m_bValid);
    EXPECT_EQ(c->GetSample(1).m_dValue, 6.0);
}

// Count, extremes, mean and standard deviation of random ranges against a scan of the samples.
void ExpectMomentsExact(const Bio::KCSignal& signal, int ranges)
{
    const auto n = static_cast<std::int64_t>(signal.GetNrOfSamples());
    std::vector<double> values;
    for (std::int64_t i = 0; i < n; ++i)
        values.push_back(signal.GetSample(static_cast<std::uint64_t>(i)).m_bValid
                             ? signal.GetSample(static_cast<std::uint64_t>(i)).m_dValue
                             : std::nan(""));
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> index(-3, n + 3);
    for (int k = 0; k < ranges; ++k) {
        std::int64_t first = k == 0 ? 0 : index(random);
        std::int64_t last = k == 0 ? n : k % 3 == 0 ? first + 1 + k % 700 : index(random);
        const KCBaseRangeMoments moments = signal.GetMoments(first, last);
        first = std::max<std::int64_t>(first, 0);
        last = std::min(last, n);
        long long count = 0;
        long double sum = 0, lo = INFINITY, hi = -INFINITY;
        for (std::int64_t i = first; i < last; ++i) {
            const double v = values[static_cast<size_t>(i)];
            if (std::isnan(v))
                continue;
            ++count;
            sum += v;
            lo = std::min<long double>(lo, v);
            hi = std::max<long double>(hi, v);
        }
        ASSERT_EQ(moments.m_nCount, count) << first << " " << last;
        if (count == 0) {
            EXPECT_EQ(moments.m_dMean, 0.0);
            continue;
        }
        const long double mean = sum / count;
        long double squares = 0;
        for (std::int64_t i = first; i < last; ++i)
            if (!std::isnan(values[static_cast<size_t>(i)]))
                squares += (values[static_cast<size_t>(i)] - mean) * (values[static_cast<size_t>(i)] - mean);
        const double sd = static_cast<double>(std::sqrt(squares / count));
        EXPECT_EQ(moments.m_dMin, static_cast<double>(lo));
        EXPECT_EQ(moments.m_dMax, static_cast<double>(hi));
        const double scale = std::max(static_cast<double>(std::fabs(hi)), static_cast<double>(std::fabs(lo)));
        ASSERT_NEAR(moments.m_dMean, static_cast<double>(mean), 1e-12 * scale) << first << " " << last;
        ASSERT_NEAR(moments.m_dStdDev, sd, 1e-9 * scale) << first << " " << last;
    }
}

TEST(BiofileSharedFileTest, MomentsOfRangesAreExact)
{
    KCTempDir dir;
    KCEdfFile gapped = ManySignals(2, 30, 100, false);
    gapped.m_strReserved = "EDF+D";
    gapped.m_vecSignals.push_back(AnnotationSignal());
    for (int r = 0; r < gapped.m_nRecords; ++r)
        gapped.m_vecAnnotations.push_back(TimeKeeping("+" + std::to_string(r * 3)));
    std::string csv = "t,a,b\n";
    for (int i = 0; i < 3000; ++i)
        csv += std::to_string(i * 0.01) + "," + (i % 17 == 0 ? "" : std::to_string((i * 7919) % 1000 - 500)) + "," +
               (i % 5 == 0 ? "NaN"
                : i % 2    ? "1e150"
                           : "-3e149") +
               "\n";
    const struct {
        const char* m_szName;
        std::string m_bytes;
    } files[] = {
        {"edf", BuildEdf(ManySignals(3, 30, 300, false))},
        {"bdf", BuildEdf(ManySignals(3, 30, 300, true))},
        {"edf+d", BuildEdf(gapped)},
        {"csv with invalid samples", csv},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.m_szName);
        const std::filesystem::path path = dir.Write(f.m_szName, f.m_bytes);
        for (const char* selector : {"#1", "#2"}) {
            const auto signal = Bio::KCSignal::Open(path.string() + selector);
            ASSERT_TRUE(signal->IsValid()) << signal->GetErrorText();
            ExpectMomentsExact(*signal, 600);
        }
    }
}

// A day of 24-bit samples at 256 Hz at the extremes of their range: the sums of the whole day leave
// 64 bits far behind and are still exact.
TEST(BiofileSharedFileTest, MomentsOfADayOfTwentyFourBitExtremes)
{
    KCTempDir dir;
    KCEdfFile edf;
    edf.m_bBdf = true;
    edf.m_nRecords = 86400;
    KCEdfSignal signal;
    signal.m_nSamplesPerRecord = 256;
    signal.m_strDigMin = "-8388608";
    signal.m_strDigMax = "8388607";
    signal.m_strPhysMin = "-8388608";
    signal.m_strPhysMax = "8388607";
    signal.m_vecDigital.reserve(86400 * 256);
    for (int i = 0; i < 86400 * 256; ++i)
        signal.m_vecDigital.push_back(i % 4 == 3 ? 8388607 : -8388608);
    edf.m_vecSignals = {signal};
    const auto file = Bio::KCSignal::Open(dir.Write("day.bdf", BuildEdf(edf)));
    ASSERT_TRUE(file->IsValid()) << file->GetErrorText();
    const KCBaseRangeMoments day = file->GetMoments(0, 86400LL * 256);
    EXPECT_EQ(day.m_nCount, 86400LL * 256);
    // Three of every four at −2^23, one at 2^23 − 1: mean −(2^24 + 1)/4 exactly, deviation √3 (2^24 − 1)/4.
    EXPECT_DOUBLE_EQ(day.m_dMean, -(16777216.0 + 1.0) / 4.0);
    EXPECT_NEAR(day.m_dStdDev, std::sqrt(3.0) * 16777215.0 / 4.0, 1e-6);
    EXPECT_EQ(day.m_dMin, -8388608.0);
    EXPECT_EQ(day.m_dMax, 8388607.0);
}

// Cuts the file of `size` bytes at `path`, or rewrites every byte of it in place.
void Change(const std::filesystem::path& path, std::size_t size, bool truncate)
{
    if (truncate) {
        std::filesystem::resize_file(path, 1000);
        return;
    }
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary)
        .write(std::string(size, '\x7F').data(), static_cast<std::streamsize>(size));
    struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};  // a new time, as an editor leaves
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Truncated or rewritten in place while open: samples read before stay, samples not read before are
// invalid, the error text says what happened, and statistics from the index stay as indexed. A range
// whose samples can no longer all be read answers nothing, never a count of samples that were not
// read; one whose samples were all read before answers them. Threads asking at once each get one
// of the two.
TEST(BiofileSharedFileTest, AFileChangedWhileOpen)
{
    KCTempDir dir;
    const KCEdfFile edf = ManySignals(2, 50, 600, false);
    const std::string bytes = BuildEdf(edf);
    for (const bool truncate : {true, false}) {
        SCOPED_TRACE(truncate ? "truncated" : "rewritten in place");
        const std::filesystem::path path = dir.Write(truncate ? "t.edf" : "r.edf", bytes);
        const KCBioBiofile file(path, Bio::eFileModeRead);
        ASSERT_TRUE(file.IsValid());
        const KCBiofileSample early = file.GetSample(3);
        double min = 0, max = 0;
        ASSERT_TRUE(file.GetSampleRangeStatistic(0, 512 * 40, &min, &max));
        const double lowest = file.GetMinValue(), highest = file.GetMaxValue();
        const KCBaseRangeMoments before = file.GetSampleRangeMoments(10, 20);  // its block is read
        Change(path, bytes.size(), truncate);
        for (const auto& [first, last] : {std::pair<long long, long long>{5000, 5003}, {100, 5000}}) {
            std::vector<KCBaseRangeMoments> answers(16);
            std::vector<std::thread> threads;
            for (KCBaseRangeMoments& answer : answers)
                threads.emplace_back(
                    [&, first = first, last = last] { answer = file.GetSampleRangeMoments(first, last); });
            for (std::thread& thread : threads)
                thread.join();
            for (const KCBaseRangeMoments& answer : answers)
                EXPECT_EQ(answer.m_nCount, 0) << first << " " << last;
            double lo = 0, hi = 0;  // the extremes of a longer range may need no sample beyond the index
            if (last - first < 512) {
                EXPECT_FALSE(file.GetSampleRangeStatistic(first, last, &lo, &hi));
            }
        }
        EXPECT_EQ(file.GetSample(3).m_dValue, early.m_dValue);
        EXPECT_FALSE(file.GetSample(29000).m_bValid);
        EXPECT_EQ(file.GetErrorText(), path.string() + ": the file changed while open");
        EXPECT_TRUE(file.IsValid());
        double min2 = 0, max2 = 0;
        ASSERT_TRUE(file.GetSampleRangeStatistic(0, 512 * 40, &min2, &max2));
        EXPECT_EQ(min2, min);
        EXPECT_EQ(max2, max);
        EXPECT_EQ(file.GetMinValue(), lowest);
        EXPECT_EQ(file.GetMaxValue(), highest);
        const KCBaseRangeMoments after = file.GetSampleRangeMoments(10, 20);
        EXPECT_EQ(after.m_nCount, 10);
        EXPECT_EQ(after.m_dMean, before.m_dMean);
        EXPECT_EQ(after.m_dMin, before.m_dMin);
        EXPECT_EQ(after.m_dMax, before.m_dMax);
    }
}

TEST(BiofileSharedFileTest, SelectorsAndPaths)
{
    KCTempDir dir;
    KCEdfFile edf;
    edf.m_vecSignals = {KCEdfSignal(), KCEdfSignal(), KCEdfSignal(), KCEdfSignal()};
    const char* labels[] = {"ECG", "Resp", "ECG", "resp"};
    for (size_t i = 0; i < 4; ++i) {
        edf.m_vecSignals[i].m_strLabel = labels[i];
        edf.m_vecSignals[i].m_vecDigital = {static_cast<int>(i), 0, 0, 0};
    }
    const std::filesystem::path path = dir.Write("sel.edf", BuildEdf(edf));
    const struct {
        const char* m_szSelector;
        int m_nSignal;  // 0: refused
        const char* m_szFault;
    } cases[] = {
        {"#ECG", 1, ""},
        {"#ecg", 1, ""},  // both matches carry the same label: the first of the two
        {"#Resp", 2, ""},
        {"#RESP", 0, "the label 'RESP' matches several signals ignoring case: 'Resp', 'resp'"},
        {"#", 0, "nothing follows '#': name a data signal by its number (from 1) or its label"},
        {"#EMG", 0, "no data signal labelled 'EMG'; the labels are 'ECG', 'Resp', 'ECG', 'resp'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_szSelector);
        const KCBioBiofile file(path.string() + c.m_szSelector, Bio::eFileModeRead);
        if (c.m_nSignal == 0) {
            EXPECT_EQ(file.GetErrorText(), path.string() + ": " + c.m_szFault);
            continue;
        }
        ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
        EXPECT_NEAR(file.GetSample(0).m_dValue, (c.m_nSignal - 1 + 0.5) * 200.0 / 65535.0, 1e-12);
    }
    // With "rec" and "rec#2.edf" both there, "rec#2.edf#2" is the second signal of "rec#2.edf".
    dir.Write("rec", BuildEdf(edf));
    const std::filesystem::path longer = dir.Write("rec#2.edf", BuildEdf(edf));
    const KCBioBiofile file((dir.GetPath() / "rec#2.edf#2").string(), Bio::eFileModeRead);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
    EXPECT_EQ(file.GetBinFilename(), longer);
    EXPECT_EQ(file.GetField(KCBioBiofile::ePredefinedFieldLabel), L"Resp");
}

// A FIFO without a writer is refused at once, never waited on.
TEST(BiofileSharedFileTest, AFifoIsRefusedWithoutBlocking)
{
    KCTempDir dir;
    const std::filesystem::path fifo = dir.GetPath() / "pipe.edf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const KCBioBiofile file(fifo, Bio::eFileModeRead);
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(file.GetErrorText(), fifo.string() + ": not a regular file (a FIFO)");
}

}  // namespace
