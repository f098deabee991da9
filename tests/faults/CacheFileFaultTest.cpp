// Cache files as untrusted input: planted in a shared folder by another user, left writable by
// others, stale after an edit that keeps size, ends and modification time, holding values no data
// file could give, and kept open beside their data files.
#include "AudioFixture.h"
#include "BiofileFixtures.h"

#include <strm/snd/KCSndAudioStreamProxy.h>

#include "platform/base/CacheFile.h"
#include "platform/index/SignalIndex.h"
#include "platform/biofile/Signal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace BiofileTest;

constexpr std::string_view kIndexMagic = Index::SignalIndex::kMagic;
constexpr std::uint32_t kIndexVersion = Index::SignalIndex::kVersion;
constexpr uid_t kOtherUser = 65534;
constexpr std::uint64_t kHeaderBytes = 256 * 4;  // two data signals and one annotation signal

// Two signals and annotations "Stage" every 40 records; `records` of 1 s.
std::string Recording(int records = 200, int seed = 0)
{
    KCEdfFile edf;
    edf.m_strReserved = "EDF+C";
    edf.m_nRecords = records;
    for (int s = 0; s < 2; ++s) {
        KCEdfSignal signal;
        signal.m_strLabel = "S" + std::to_string(s + 1);
        signal.m_nSamplesPerRecord = 100 + 100 * s;
        for (int i = 0; i < signal.m_nSamplesPerRecord * records; ++i)
            signal.m_vecDigital.push_back((i * 7919 + s * 31 + seed) % 60001 - 30000);
        edf.m_vecSignals.push_back(signal);
    }
    edf.m_vecSignals.push_back(AnnotationSignal(30));
    for (int r = 0; r < records; ++r)
        edf.m_vecAnnotations.push_back(
            TimeKeeping("+" + std::to_string(r)) +
            (r % 40 == 0 ? "+" + std::to_string(r) + "\x14Stage\x14" + std::string(1, '\0') : ""));
    return BuildEdf(edf);
}

// What the signals of a file answer through fresh file objects, and the bytes of the data file read
// while they were opened.
struct KCAnswers {
    std::vector<double> m_vecValues;
    std::vector<std::string> m_vecAnnotations;
    std::uint64_t m_nReadAtOpen = 0;
};

KCAnswers Ask(const std::filesystem::path& path)
{
    KCAnswers answers;
    std::vector<std::unique_ptr<Bio::KCSignal>> signals;
    for (int s = 1; s <= 2; ++s)
        signals.push_back(Bio::KCSignal::Open(path.string() + "#" + std::to_string(s)));
    answers.m_nReadAtOpen = signals.front()->GetFile()->GetBytesRead();
    for (const auto& signal : signals) {
        EXPECT_TRUE(signal->IsValid()) << signal->GetErrorText();
        const auto n = static_cast<std::int64_t>(signal->GetNrOfSamples());
        for (const std::int64_t first : {std::int64_t{0}, n / 3}) {
            const auto range = signal->GetRange(first, n - 7);
            const KCBaseRangeMoments moments = signal->GetMoments(first, n - 7);
            answers.m_vecValues.insert(answers.m_vecValues.end(),
                                       {range.m_min, range.m_max, moments.m_dMean, moments.m_dStdDev});
        }
        for (const std::uint64_t i : {std::uint64_t{0}, static_cast<std::uint64_t>(n - 1)})
            answers.m_vecValues.push_back(static_cast<double>(signal->GetTime(i).GetTimeDiff()));
    }
    for (const KCBioAnnotation& a : signals.front()->GetFile()->GetAnnotations())
        answers.m_vecAnnotations.push_back(a.m_strText + "@" + std::to_string(a.m_tdOnset.GetTimeDiff()));
    return answers;
}

// The answers of a copy of `path` never indexed before.
KCAnswers AskFresh(const std::filesystem::path& path)
{
    const std::filesystem::path fresh = path.parent_path() / ("fresh-" + path.filename().string());
    std::filesystem::remove(fresh);
    std::filesystem::copy_file(path, fresh);
    return Ask(fresh);
}

std::string Absolute(const std::filesystem::path& path)
{
    return std::filesystem::absolute(path).lexically_normal().string();
}

// The cache folder of the tests, set for the scope of one case.
class KCCacheFolder {
public:
    explicit KCCacheFolder(const std::filesystem::path& folder)
    {
        const char* previous = std::getenv("STRM_PEAK_CACHE_DIR");
        m_strPrevious = previous != nullptr ? previous : "";
        ::setenv("STRM_PEAK_CACHE_DIR", folder.c_str(), 1);
    }
    ~KCCacheFolder() { ::setenv("STRM_PEAK_CACHE_DIR", m_strPrevious.c_str(), 1); }
    KCCacheFolder(const KCCacheFolder&) = delete;
    KCCacheFolder& operator=(const KCCacheFolder&) = delete;

private:
    std::string m_strPrevious;
};

// The index at `index` written anew after `edit` changed its head and sections, with the identity
// it had and every checksum computed again: damage no checksum finds.
void Reforge(const std::filesystem::path& index,
             const std::function<void(std::vector<std::uint8_t>&, std::vector<std::vector<std::uint8_t>>&)>& edit)
{
    const auto file = Base::CacheFile::KCSectionedFile::Open(index, kIndexMagic, kIndexVersion);
    ASSERT_TRUE(file);
    std::vector<std::uint8_t> head = file->GetHead();
    std::vector<std::vector<std::uint8_t>> sections;
    for (std::size_t i = 0; i < file->GetNrOfSections(); ++i)
        sections.push_back(file->ReadSection(i).value());
    edit(head, sections);
    ASSERT_TRUE(Base::CacheFile::Save(
        index, Base::CacheFile::WrapSections(kIndexMagic, kIndexVersion, file->GetIdentity(), head, sections)));
}

// Every annotation text "Stage" in the head made "FORGE".
void ForgeAnnotations(std::vector<std::uint8_t>& head, std::vector<std::vector<std::uint8_t>>&)
{
    const std::string_view from = "Stage";
    for (auto at = head.begin(); (at = std::search(at, head.end(), from.begin(), from.end())) != head.end();)
        at = std::copy_n("FORGE", from.size(), at);
}

// A user other than root that others can be made of here; the cases that need one are skipped
// without it.
bool CanActAsAnotherUser() { return ::geteuid() == 0; }

// A cache file that someone else could have written is never read, whatever it holds: the open
// rebuilds the index from the records, and saves it where nobody else can have written it — under
// the user's own name beside a file of another user, or nowhere when the folder itself is not safe.
TEST(CacheFileFault, OnlyCacheFilesNobodyElseCanWriteAreRead)
{
    struct Case {
        const char* m_szName;
        bool m_bNeedsAnotherUser;
        mode_t m_nFolderMode;
        uid_t m_nFolderOwner;  // 0: the user running the test
        uid_t m_nFileOwner;
        mode_t m_nFileMode;
        bool m_bSavedAfter;  // a second open reads the index saved by the first
    } const cases[] = {
        {"planted by another user in our sticky shared folder", true, 01777, 0, kOtherUser, 0644, true},
        {"planted by another user in their own sticky shared folder", true, 01777, kOtherUser, kOtherUser, 0644, false},
        {"ours, but writable by others", false, 0700, 0, 0, 0666, true},
        {"ours, but writable by the group", false, 0700, 0, 0, 0620, true},
        {"ours, in a folder anyone can write and replace files in", false, 0777, 0, 0, 0600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_szName);
        if (c.m_bNeedsAnotherUser && !CanActAsAnotherUser()) {
            std::cout << "skipped (needs root to make files of another user): " << c.m_szName << "\n";
            continue;
        }
        const KCTempDir dir;
        const std::filesystem::path path = dir.Write("rec.edf", Recording());
        const KCAnswers genuine = AskFresh(path);
        // A forged index of the file, checksums and identity right, made where it is trusted.
        const std::filesystem::path own = dir / "own";
        std::filesystem::create_directory(own);
        std::filesystem::path name;
        {
            const KCCacheFolder cache(own);
            Ask(path);
            const std::filesystem::path index = Base::CacheFile::GetPath(own, Absolute(path), "sigidx");
            Reforge(index, ForgeAnnotations);
            ASSERT_NE(Ask(path).m_vecAnnotations, genuine.m_vecAnnotations);  // it would be believed here
            name = index.filename();
        }
        const std::filesystem::path shared = dir / "shared";
        std::filesystem::create_directory(shared);
        std::filesystem::copy_file(own / name, shared / name);
        ASSERT_EQ(::chmod((shared / name).c_str(), c.m_nFileMode), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.m_nFolderMode), 0);
        if (c.m_nFileOwner != 0) {
            ASSERT_EQ(::chown((shared / name).c_str(), c.m_nFileOwner, c.m_nFileOwner), 0);
        }
        if (c.m_nFolderOwner != 0) {
            ASSERT_EQ(::chown(shared.c_str(), c.m_nFolderOwner, c.m_nFolderOwner), 0);
        }

        const KCCacheFolder cache(shared);
        const std::uint64_t records = std::filesystem::file_size(path) - kHeaderBytes;
        const KCAnswers first = Ask(path);
        EXPECT_EQ(first.m_vecAnnotations, genuine.m_vecAnnotations);
        EXPECT_EQ(first.m_vecValues, genuine.m_vecValues);
        EXPECT_EQ(first.m_nReadAtOpen, records);
        const KCAnswers second = Ask(path);
        EXPECT_EQ(second.m_vecAnnotations, genuine.m_vecAnnotations);
        EXPECT_EQ(second.m_vecValues, genuine.m_vecValues);
        EXPECT_EQ(second.m_nReadAtOpen, c.m_bSavedAfter ? 0u : records);
        if (c.m_nFileOwner != 0) {
            EXPECT_TRUE(std::filesystem::exists(shared / name));  // not ours to remove
        }
    }
}

// A peak file of another user with its channels' sections swapped, in a sticky folder the user
// shares: the peaks are built from the audio and saved under the user's own name.
TEST(CacheFileFault, APeakFilePlantedByAnotherUserIsPassedOver)
{
    if (!CanActAsAnotherUser())
        GTEST_SKIP() << "needs root to make files of another user";
    const KCTempDir dir;
    const std::filesystem::path audio = dir / "a.wav";
    const std::vector<std::int32_t> values = SndTest::MakeSignal(30000, 2, 16, 5);
    SndTest::WriteAudio(audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 16, values);
    const auto open = [&] { return std::make_unique<KCSndAudioStreamProxy>(audio.wstring(), L"audio"); };
    const std::filesystem::path shared = dir / "shared";
    std::filesystem::create_directory(shared);
    const KCCacheFolder cache(shared);
    const std::filesystem::path peak = open()->GetPeakFilePath();
    ASSERT_EQ(peak.parent_path(), shared);
    const auto file = Base::CacheFile::KCSectionedFile::Open(peak, "STRMPEAK", 4);
    ASSERT_TRUE(file);
    std::vector<std::vector<std::uint8_t>> sections;
    const std::size_t rightFirst[] = {2, 3, 0, 1};  // two sections per channel
    for (const std::size_t i : rightFirst)
        sections.push_back(file->ReadSection(i).value());
    ASSERT_TRUE(Base::CacheFile::Save(
        peak, Base::CacheFile::WrapSections("STRMPEAK", 4, file->GetIdentity(), file->GetHead(), sections)));
    ASSERT_EQ(::chown(peak.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);

    for (const auto source :
         {KCSndAudioStreamProxy::ePeakSourceBuiltSaved, KCSndAudioStreamProxy::ePeakSourcePeakFile}) {
        const auto proxy = open();
        EXPECT_EQ(proxy->GetPeakSource(), source);
        EXPECT_EQ(proxy->GetPeakFilePath().filename().string().find(".u0.peak"), 32u);
        for (int c = 0; c < 2; ++c) {
            double min = 0, max = 0;
            ASSERT_TRUE(proxy->GetSampleRangeStatistic(c, 0, 30000, &min, &max));
            std::int32_t lowest = INT32_MAX, highest = INT32_MIN;
            for (std::size_t i = static_cast<std::size_t>(c); i < values.size(); i += 2) {
                lowest = std::min(lowest, values[i]);
                highest = std::max(highest, values[i]);
            }
            EXPECT_EQ(min, lowest) << c;
            EXPECT_EQ(max, highest) << c;
        }
    }
}

// The folders of the cache that the open makes and the index it saves are the owner's alone.
TEST(CacheFileFault, CacheFilesAndFoldersAreMadeReadableByTheirOwnerOnly)
{
    const KCTempDir dir;
    const std::filesystem::path path = dir.Write("private.edf", Recording(20));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const mode_t previous = ::umask(022);
    const std::filesystem::path folder = dir / "home" / "cache";
    {
        const KCCacheFolder cache(folder);
        Ask(path);
    }
    ::umask(previous);
    const auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(dir / "home"), 0700u);
    EXPECT_EQ(mode(folder), 0700u);
    const std::filesystem::path index = Base::CacheFile::GetPath(folder, Absolute(path), "sigidx");
    ASSERT_TRUE(std::filesystem::exists(index));
    EXPECT_EQ(mode(index), 0600u);
}

// Samples rewritten in the middle of the file, beyond the hashed first and last 64 KiB, with the
// size kept and the modification time put back (as a copy with 2-s times may do): the inode-change
// time still tells, and the new values are answered.
TEST(CacheFileFault, AnEditThatKeepsSizeEndsAndTimeIsNotServedTheOldIndex)
{
    const KCTempDir dir;
    const std::string before = Recording(600, 0);
    const std::string after = Recording(600, 12345);
    ASSERT_EQ(before.size(), after.size());
    ASSERT_GT(before.size(), 4 * 64 * 1024u);
    const std::filesystem::path path = dir.Write("rec.edf", before);
    const KCAnswers old = Ask(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const std::size_t from = 128 * 1024, to = before.size() - 128 * 1024;
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(from));
        file.write(after.data() + from, static_cast<std::streamsize>(to - from));
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const KCAnswers now = Ask(path);
    EXPECT_EQ(now.m_nReadAtOpen, before.size() - kHeaderBytes);
    EXPECT_NE(now.m_vecValues, old.m_vecValues);
    EXPECT_EQ(now.m_vecValues, AskFresh(path).m_vecValues);
}

// Values an index holds that no data file could give, with checksums that verify: record onsets at
// the ends of the 64-bit range, and blocks whose extremes are not the totals of the head. The index
// is refused, at the open or when the signal is first asked, and rebuilt with exact answers.
TEST(CacheFileFault, AnIndexHoldingImpossibleValuesIsRebuilt)
{
    // The head: the number of signals, their totals (two 16-bit values each), the number of onsets
    // and the onsets.
    constexpr std::size_t kOnsets = 4 + 2 * 4 + 8;
    const auto setOnset = [](std::size_t record, std::int64_t value) {
        return [=](std::vector<std::uint8_t>& head, std::vector<std::vector<std::uint8_t>>&) {
            std::memcpy(head.data() + kOnsets + 8 * record, &value, 8);
        };
    };
    const struct {
        const char* m_szName;
        std::function<void(std::vector<std::uint8_t>&, std::vector<std::vector<std::uint8_t>>&)> m_fnEdit;
        bool m_bFoundAtOpen;
    } cases[] = {
        {"the first onset near -2^63", setOnset(0, std::numeric_limits<std::int64_t>::min() + 5), true},
        {"the last onset near 2^63", setOnset(199, std::numeric_limits<std::int64_t>::max() - 5), true},
        {"a block's minimum below its signal's total",
         [](std::vector<std::uint8_t>&, std::vector<std::vector<std::uint8_t>>& sections) {
             const std::int16_t lowest = -32768;  // the blocks: their number, then the minima
             std::memcpy(sections[1].data() + 8, &lowest, 2);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_szName);
        const KCTempDir dir;
        const std::filesystem::path path = dir.Write("rec.edf", Recording());
        const KCAnswers genuine = Ask(path);
        Reforge(Base::CacheFile::GetPath(Base::CacheFile::GetFolder(), Absolute(path), "sigidx"), c.m_fnEdit);
        const KCAnswers read = Ask(path);
        EXPECT_EQ(read.m_nReadAtOpen, c.m_bFoundAtOpen ? std::filesystem::file_size(path) - kHeaderBytes : 0u);
        EXPECT_EQ(read.m_vecValues, genuine.m_vecValues);
        EXPECT_EQ(read.m_vecAnnotations, genuine.m_vecAnnotations);
    }
}

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A signal file or audio file served from its cache file holds the descriptors a first open holds,
// no more: the cache file is read and closed (so hundreds of files open under a limit of 1024).
TEST(CacheFileFault, ACacheFileHoldsNoDescriptorOnceRead)
{
    const KCTempDir dir;
    const std::filesystem::path edf = dir.Write("rec.edf", Recording());
    const std::filesystem::path wav = dir / "a.wav";
    SndTest::WriteAudio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 8000, 16, SndTest::MakeSignal(30000, 2, 16, 5));
    const auto held = [&](bool audio) {
        const std::size_t before = OpenDescriptors();
        if (audio) {
            const KCSndAudioStreamProxy proxy(wav.wstring(), L"audio");
            double min = 0, max = 0;
            proxy.GetSampleRangeStatistic(1, 5, 29000, &min, &max);
            return OpenDescriptors() - before;
        }
        const auto signal = Bio::KCSignal::Open(edf);
        signal->GetRange(5, static_cast<std::int64_t>(signal->GetNrOfSamples()) - 5);
        return OpenDescriptors() - before;
    };
    for (const bool audio : {false, true}) {
        SCOPED_TRACE(audio ? "audio" : "signal");
        const std::size_t built = held(audio);
        EXPECT_EQ(held(audio), built);
    }
}

}  // namespace
