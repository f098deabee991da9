// The index engine through a format of its own making: a decoder of a few lines is all a format
// needs, and every answer is exact whether the index was just built, loaded from its cache file
// a signal at a time, or rebuilt where a signal's section of it is damaged.

#include "../support/TempFolder.h"

#include "platform/base/CacheFile.h"
#include "platform/index/RecordIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Samples of one signed byte each.
struct KCByteCodec {
    using Raw = std::int16_t;
    struct KCSums {
        Raw m_min = std::numeric_limits<Raw>::max();
        Raw m_max = std::numeric_limits<Raw>::lowest();
        std::int64_t m_sum = 0;
        std::int64_t m_sumSquares = 0;
    };
    static constexpr std::size_t kBytes = 1;
    static Raw Load(const unsigned char* at) noexcept { return static_cast<std::int8_t>(*at); }
    static void Decode(const unsigned char* bytes, std::size_t n, Raw* out) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = Load(bytes + i);
    }
    static KCSums Sum(const unsigned char* bytes, std::size_t n) noexcept
    {
        KCSums sums;
        for (std::size_t i = 0; i < n; ++i) {
            const Raw v = Load(bytes + i);
            sums.m_min = std::min(sums.m_min, v);
            sums.m_max = std::max(sums.m_max, v);
            sums.m_sum += v;
            sums.m_sumSquares += v * v;
        }
        return sums;
    }
};

// The whole format: records of 300 samples of one signal, 7 of another and a marker byte, which
// makes an annotation where it is not 0.
constexpr std::uint64_t kRecords = 7200;  // the first signal's blocks in two pieces of the index
constexpr std::uint64_t kRecordBytes = 308;

class KCFakeFormat final : public Index::KCRecordDecoder, public Index::KCRecordSource {
public:
    KCFakeFormat(const std::filesystem::path& path, bool cached)
        : m_strName(cached ? std::filesystem::absolute(path).lexically_normal().string() : std::string())
    {
        std::string error;
        m_upBytes = Base::KCBaseByteSource::OpenFile(path, error);
        m_layout = {16, kRecordBytes, kRecords, {300, 7}, {0, 300}};
    }

    const Index::KCRecordLayout& GetLayout() const noexcept override { return m_layout; }
    const std::vector<Index::KCRegion>& GetRegions() const noexcept override { return m_vecRegions; }
    bool HasOnsets() const noexcept override { return false; }
    void TakeRegion(std::uint64_t record, std::size_t, const unsigned char* bytes, std::size_t,
                    Index::KCRecordNotes& notes) const override
    {
        if (*bytes != 0)
            notes.m_vecAnnotations.push_back({KCBaseTimeDiff(static_cast<long long>(record)), {}, false, "mark"});
    }
    std::vector<std::uint8_t> EvenGrids(const std::vector<long long>&) const override { return {1, 1}; }

    bool ReadRecords(std::uint64_t offset, void* buffer, std::size_t count, bool) const override
    {
        ++m_nReads;
        m_nLargestRead = std::max<std::uint64_t>(m_nLargestRead, count);
        return m_upBytes->ReadExact(offset, buffer, count);
    }
    const Base::KCBaseByteSource& GetBytes() const noexcept override { return *m_upBytes; }
    const std::string& GetCacheName() const noexcept override { return m_strName; }

    mutable std::uint64_t m_nReads = 0;
    mutable std::uint64_t m_nLargestRead = 0;

private:
    std::string m_strName;
    std::unique_ptr<Base::KCBaseByteSource> m_upBytes;
    Index::KCRecordLayout m_layout;
    std::vector<Index::KCRegion> m_vecRegions{{307, 1}};
};

struct KCFile {
    std::vector<std::vector<double>> m_vecSignals{{}, {}};
    std::uint64_t m_nMarks = 0;
    std::string m_strBytes = std::string(16, 'H');
};

KCFile MakeFile()
{
    KCFile file;
    std::mt19937 random(18);
    for (std::uint64_t r = 0; r < kRecords; ++r) {
        for (std::size_t s = 0; s < 2; ++s)
            for (int i = 0; i < (s == 0 ? 300 : 7); ++i) {
                const auto v = static_cast<std::int8_t>(random());
                file.m_vecSignals[s].push_back(v);
                file.m_strBytes += static_cast<char>(v);
            }
        const bool mark = r % 97 == 5;
        file.m_nMarks += mark ? 1 : 0;
        file.m_strBytes += mark ? '\1' : '\0';
    }
    return file;
}

// Every answer of the engine's values of both signals against the samples written.
void ExpectExact(const Index::KCRecordIndex<KCByteCodec>& engine,
                 typename Index::KCRecordIndex<KCByteCodec>::Head& head, const KCFile& file)
{
    std::mt19937 random(22);
    for (std::size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const std::vector<double>& samples = file.m_vecSignals[s];
        const auto values = engine.MakeValues(head, s, 0.5, 3.0);
        ASSERT_EQ(values->GetNrOfSamples(), samples.size());
        std::uniform_int_distribution<std::uint64_t> at(0, samples.size() - 1);
        std::uniform_int_distribution<std::uint64_t> length(1, 20000);
        const std::uint64_t piece = Index::SignalIndex::kPieceBlocks * 512;
        const std::vector<std::pair<std::uint64_t, std::uint64_t>> fixed = {
            {0, samples.size()}, {7, 8}, {512, 1024}, {511, 1537}, {piece - 900, piece + 300}, {1, piece + 5}};
        for (std::size_t k = 0; k < 300; ++k) {
            std::uint64_t first = at(random);
            std::uint64_t last = std::min<std::uint64_t>(first + length(random), samples.size());
            if (k < fixed.size()) {  // whole signal, one sample, blocks' edges, across pieces
                first = std::min<std::uint64_t>(fixed[k].first, samples.size() - 1);
                last = std::min<std::uint64_t>(fixed[k].second, samples.size());
            }
            double lo = INFINITY, hi = -INFINITY, sum = 0;
            for (std::uint64_t i = first; i < last; ++i) {
                lo = std::min(lo, samples[i]);
                hi = std::max(hi, samples[i]);
                sum += samples[i];
            }
            const Base::KCMinMax<double> range = values->GetRange(first, last);
            EXPECT_EQ(range.m_min, 0.5 * lo + 3.0) << first << " " << last;
            EXPECT_EQ(range.m_max, 0.5 * hi + 3.0) << first << " " << last;
            const KCBaseRangeMoments moments = values->GetMoments(first, last);
            EXPECT_EQ(moments.m_nCount, static_cast<long long>(last - first));
            EXPECT_DOUBLE_EQ(moments.m_dMean, 0.5 * sum / static_cast<double>(last - first) + 3.0);
            EXPECT_EQ(values->GetValue(first), 0.5 * samples[first] + 3.0);
        }
    }
}

TEST(RecordIndexTest, AFormatIsADecoderAndNothingElse)
{
    TestSupport::TempFolder folder;
    const KCFile file = MakeFile();
    const std::filesystem::path path = folder.Write("fake.rec", file.m_strBytes);
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "index saved" : "index in memory");
        const KCFakeFormat format(path, cached);
        const Index::KCRecordIndex<KCByteCodec> engine(format, format, 1 << 20, 2);
        auto head = engine.Open();
        EXPECT_EQ(head.m_vecAnnotations.size(), file.m_nMarks);
        EXPECT_EQ(head.m_vecAnnotations.at(1).m_tdOnset.GetTimeDiff(), 102);
        ExpectExact(engine, head, file);
    }
}

// The head alone is read at the open; each piece of a signal's blocks when a range first needs it,
// with the answers of the index just built. A damaged piece is rebuilt from the records, once, and
// saved: the next open reads no record.
TEST(RecordIndexTest, SectionsReadApartAnswerAsTheWholeAndADamagedOneIsRebuilt)
{
    TestSupport::TempFolder folder;
    const KCFile file = MakeFile();
    const std::filesystem::path path = folder.Write("fake.rec", file.m_strBytes);
    {
        const KCFakeFormat format(path, true);
        Index::KCRecordIndex<KCByteCodec>(format, format, 1 << 20, 2).Open();
    }
    const std::filesystem::path index = Base::CacheFile::GetPath(
        Base::CacheFile::GetFolder(), std::filesystem::absolute(path).lexically_normal().string(), "sigidx");
    ASSERT_TRUE(std::filesystem::exists(index));
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "last section damaged" : "as saved");
        if (damaged) {
            std::fstream bytes(index, std::ios::in | std::ios::out | std::ios::binary);
            bytes.seekp(static_cast<std::streamoff>(std::filesystem::file_size(index) - 9));
            bytes.put('\x5A');
        }
        const KCFakeFormat format(path, true);
        const Index::KCRecordIndex<KCByteCodec> engine(format, format, 1 << 20, 2);
        auto head = engine.Open();
        EXPECT_TRUE(head.m_vecBlocks.empty());  // loaded, not built
        EXPECT_EQ(format.m_nReads, 0u);
        ExpectExact(engine, head, file);
        EXPECT_EQ(format.m_nLargestRead > (64 << 10), damaged);  // the records read again, in large reads
    }
    const KCFakeFormat format(path, true);
    const Index::KCRecordIndex<KCByteCodec> engine(format, format, 1 << 20, 2);
    auto head = engine.Open();
    const auto values = engine.MakeValues(head, 1, 1.0, 0.0);
    EXPECT_FALSE(values->GetRange(0, 1024).IsEmpty());
    EXPECT_EQ(format.m_nReads, 0u);  // saved anew
}

}  // namespace
