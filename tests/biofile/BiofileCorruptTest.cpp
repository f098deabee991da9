// Broken files: each gives an invalid object, no samples and an error text naming file and fault.

#include "BiofileFixtures.h"

#include "platform/biofile/Signal.h"

#include <strm/biofile/KCBioBiofile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using namespace BiofileTest;

// The file most cases start from: a 768-byte header (256 for the file and 256 for each of two
// signals) and two records of 36 bytes, 840 bytes in all. A record holds two 16-bit samples and 32
// bytes of annotations. Sizes and offsets in the cases below follow from these numbers, so a
// change here shifts them.
KCEdfFile ValidEdf()
{
    KCEdfFile edf;
    edf.m_strReserved = "EDF+D";
    edf.m_nRecords = 2;
    KCEdfSignal s;
    s.m_strLabel = "EEG";
    s.m_nSamplesPerRecord = 2;
    s.m_vecDigital = {1, 2, 3, 4};
    edf.m_vecSignals = {s, AnnotationSignal()};
    edf.m_vecAnnotations = {TimeKeeping("+0"), TimeKeeping("+1")};
    return edf;
}

// Overwrites header text in place, so the length and later offsets stay put. Fields have a fixed
// width: text must be blank-padded to it, or the tail of the old value stays behind.
std::string Patched(size_t offset, const std::string& text)
{
    std::string bytes = BuildEdf(ValidEdf());
    bytes.replace(offset, text.size(), text);
    return bytes;
}

// Applies change to the description before the bytes are built, for faults that alter the layout
// or need an otherwise consistent file. Patched instead changes bytes the builder has already
// written.
template <typename Change>
std::string Edf(Change change)
{
    KCEdfFile edf = ValidEdf();
    change(edf);
    return BuildEdf(edf);
}

// Signal header fields of the first of two signals: label 256, …, physical minimum 256 + 2 × 104.
constexpr size_t kPhysMin = 256 + 2 * (16 + 80 + 8);
// Header fields are stored field by field, with both signals' values side by side, hence the
// factor 2. The physical minima start at 464, the digital minima after two 8-byte fields at 496,
// and the sample counts at 688, past two more such fields and an 80-byte one.
constexpr size_t kDigMin = kPhysMin + 2 * 16;
constexpr size_t kSpr = kDigMin + 2 * 16 + 2 * 80;

// One broken file and the answer expected for it. m_szFault is the error text after the path and a
// colon, and it is compared in full, so any rewording of a message has to be repeated here.
struct KCCorruptCase {
    const char* m_szName;
    std::string m_bytes;
    const char* m_szFault;
    // Signal to ask for, without the '#'; empty opens the bare path.
    const char* m_szSelector = "";
};

std::vector<KCCorruptCase> Cases()
{
    const std::string valid = BuildEdf(ValidEdf());
    // Each entry should carry a single fault, since one error text is compared. A cut at 768 + 35
    // bytes leaves the first record one byte short, so no record can be read at all; with one
    // complete record the file would be accepted with a warning.
    return {
        {"empty", "", "the file is empty"},
        {"truncated header", valid.substr(0, 200), "the file holds 200 bytes, fewer than the 256 bytes of a header"},
        {"truncated signal headers", valid.substr(0, 700), "header says 768 bytes but the file holds 700"},
        {"signal count not a number", Patched(252, "x2  "), "number of signals 'x2' is not a positive number"},
        {"header size disagrees", Patched(184, "512     "), "header size 512 does not fit 2 signals (768 bytes)"},
        {"record count not a number", Patched(236, "two     "), "number of data records 'two' is not a number"},
        {"no complete record of those declared", valid.substr(0, 768 + 35),
         "header says 2 data records of 36 bytes but the file holds 35 bytes of data"},
        {"duration not a number", Patched(244, "1,5     "), "duration of a data record '1,5' is not a number"},
        {"duration negative", Patched(244, "-1      "), "duration of a data record '-1' is negative"},
        {"physical minimum not a number", Patched(kPhysMin, "abc     "),
         "signal 1 ('EEG'): physical minimum 'abc' is not a number"},
        {"digital minimum equals maximum", Edf([](KCEdfFile& e) { e.m_vecSignals[0].m_strDigMin = "32767"; }),
         "signal 1 ('EEG'): digital minimum 32767 is not below digital maximum 32767"},
        {"physical minimum equals maximum", Edf([](KCEdfFile& e) { e.m_vecSignals[0].m_strPhysMin = "100"; }),
         "signal 1 ('EEG'): physical minimum equals physical maximum"},
        {"samples per record not a number", Patched(kSpr, "-2      "),
         "signal 1 ('EEG'): samples per data record '-2' is not a count"},
        {"records hold no samples", Edf([](KCEdfFile& e) {
             // Plain EDF, because an EDF+D file without its annotation signal is refused for that
             // reason instead.
             e.m_strReserved = "";
             e.m_vecSignals = {e.m_vecSignals[0]};
             e.m_vecSignals[0].m_nSamplesPerRecord = 0;
         }),
         "data records hold no samples"},
        {"records exceed the time range", Edf([](KCEdfFile& e) {
             e.m_strReserved = "";
             // 30000 records of 99999999 s come to about 3.0e12 s, or 3.0e18 microseconds. That
             // still fits a signed 64-bit count, so the accepted time range ends below the
             // integer's own limit.
             e.m_strDuration = "99999999";
             e.m_nRecords = 30000;
             e.m_vecSignals = {e.m_vecSignals[0]};
             // One 16-bit sample a record keeps the file small despite the record count.
             e.m_vecSignals[0].m_nSamplesPerRecord = 1;
         }),
         "30000 data records of '99999999' s exceed the time range"},
        {"discontinuous without time keeping", Edf([](KCEdfFile& e) { e.m_vecSignals = {e.m_vecSignals[0]}; }),
         "EDF+D file without its time-keeping signal 'EDF Annotations'"},
        {"record without time keeping", Edf([](KCEdfFile& e) { e.m_vecAnnotations[1] = "1.0\x14\x14"; }),
         "data record 2 does not start with a time-keeping annotation"},
        {"onsets going backwards", Edf([](KCEdfFile& e) { e.m_vecAnnotations[1] = TimeKeeping("-3"); }),
         "onsets go backwards: data record 2 starts at -3 s, before data record 1 at 0 s"},
        {"overlapping records", Edf([](KCEdfFile& e) { e.m_vecAnnotations[1] = TimeKeeping("+0.5"); }),
         "onsets go backwards: data record 2 starts at 0.5 s, before data record 1 ends"},
        {"start date not a date", Patched(168, "ab.cd.ef"),
         "start date and time 'ab.cd.ef' '10.20.30' are not dd.mm.yy and hh.mm.ss"},
        {"start year left to a recording field without one", Patched(168, "01.02.yy"),
         "start date '01.02.yy' leaves the year to the recording field, which has none"},
        {"start date out of range", Patched(168, "31.02.21"),
         "start date and time '31.02.21' '10.20.30' do not name a valid date-time"},
        {"selector names no label", valid, "no data signal labelled 'ECG'; the labels are 'EEG'", "ECG"},
        {"selector number beyond the signals", valid, "no data signal #2 (the file holds 1)", "2"},
        {"selector number zero", valid, "no data signal #0 (the file holds 1)", "0"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "neither an EDF or BDF header nor CSV text"},
        {"csv with a long binary-looking time", "t,v\n" + std::string(60, '\x01') + ",1\n",
         "line 2: time '????????????????????????????????????????...' is not a number"},
        {"csv with decreasing times", "t,v\n0,1\n2,2\n1,3\n",
         "line 4: time '1' s is before the time 2 s of the row above"},
        {"csv with a ragged row", "t,v\n0,1\n1,2,3\n", "line 3 has 3 cells, the header 2"},
        {"csv without data rows", "# rate: 10\nt,v\n\n", "no data rows after the header line"},
        {"csv without a header", "# rate: 10\n", "no header line of column names"},
        {"csv without a signal column", "t\n0\n", "line 1: the header line names no signal column after the time"},
        {"csv time not a number", "t,v\nnow,1\n", "line 2: time 'now' is not a number"},
        {"csv rate not a number", "# rate: fast\nt,v\n0,1\n", "line 1: rate 'fast' is not a positive number"},
        {"csv start not a date", "# start: yesterday\nt,v\n0,1\n",
         "line 1: start 'yesterday' is not an ISO 8601 date-time"},
        {"csv selector names no column", "t,v,x\n0,1,2\n", "no data signal labelled 'w'; the labels are 'v', 'x'", "w"},
        {"csv with a NUL byte after the start",
         "t,v\n" + std::string(5000, ' ') + "\n0,1\n1," + std::string(1, '\0') + "\n",
         "line 4 holds a NUL byte: not a text file"},
    };
}

TEST(BiofileCorruptTest, EachFaultIsNamedWithoutACrash)
{
    KCTempDir dir;
    for (const KCCorruptCase& c : Cases()) {
        SCOPED_TRACE(c.m_szName);
        // All cases share one name without an extension, so EDF and CSV must be told apart by
        // content.
        const std::filesystem::path path = dir.Write("broken", c.m_bytes);
        const std::string selector = *c.m_szSelector ? std::string("#") + c.m_szSelector : std::string();
        const KCBioBiofile file(path.string() + selector, Bio::eFileModeRead);
        EXPECT_FALSE(file.IsValid());
        EXPECT_EQ(file.GetNrOfSamples(), 0);
        // The selector is left out of the name here, unlike in the message for a missing file.
        EXPECT_EQ(file.GetErrorText(), path.string() + ": " + c.m_szFault);
        // Every query still answers.
        double min = 1, max = 1;
        EXPECT_FALSE(file.GetSampleRangeStatistic(0, 10, &min, &max));
        EXPECT_FALSE(file.GetSample(0).m_bValid);
        // The largest index stands for no sample.
        EXPECT_EQ(file.FindLastSampleBefore(KCBaseTimeDiff(0)), std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ(file.GetMinValue(), 0.0);
        EXPECT_EQ(file.GetMaxValue(), 0.0);
        EXPECT_FALSE(file.IsNonEquidistant());
    }
}

// A file cut inside its data records, or whose header declares more records than it holds, is read
// up to its last complete record and says so.
TEST(BiofileCorruptTest, ADamagedFileIsReadUpToItsLastCompleteRecord)
{
    KCTempDir dir;
    const std::string valid = BuildEdf(ValidEdf());
    // The full file is 840 bytes. Cutting 3 leaves 33 of the second record's 36, so one record
    // with 2 samples remains. A declared count of -1 means unknown, and then only the leftover
    // bytes can be reported.
    const struct {
        const char* m_szName;
        std::string m_bytes;
        const char* m_szWarning;
    } cases[] = {
        {"more records declared than held", Patched(236, "3       "),
         "the header declares 3 data records but the file holds 2 complete ones: read up to the last complete record"},
        {"cut in the last record", valid.substr(0, valid.size() - 3),
         "the header declares 2 data records but the file holds 1 complete ones: read up to the last complete record"},
        {"unknown count, a partial record at the end", Patched(236, "-1      ").substr(0, valid.size() - 3),
         "the file ends in a partial data record (33 of 36 bytes): read up to the last complete record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_szName);
        const KCBioBiofile file(dir.Write("cut.edf", c.m_bytes), Bio::eFileModeRead);
        ASSERT_TRUE(file.IsValid()) << file.GetErrorText();
        EXPECT_EQ(file.GetWarningText(), c.m_szWarning);
        EXPECT_EQ(file.GetErrorText(), "");
        // Only the patched count keeps the full length, with both records of 2 samples; the two
        // cut files keep one record.
        const std::int64_t n = c.m_bytes.size() >= valid.size() ? 4 : 2;
        ASSERT_EQ(file.GetNrOfSamples(), n);
        for (std::int64_t i = 0; i < n; ++i)
            EXPECT_TRUE(file.GetSample(static_cast<std::uint64_t>(i)).m_bValid) << i;
    }
    const KCBioBiofile whole(dir.Write("whole.edf", valid), Bio::eFileModeRead);
    EXPECT_EQ(whole.GetWarningText(), "");
}

// The kernel's files are regular files whose size says nothing of what reading them gives.
TEST(BiofileCorruptTest, KernelFilesSayWhatIsWrong)
{
    const struct {
        const char* m_szPath;
        const char* m_szFault;
    } cases[] = {
        {"/proc/self/status", "the file's size is given as 0 bytes but it holds data: a file whose size is not known "
                              "in advance (as the kernel's files under /proc)"},
        {"/sys/kernel/mm/transparent_hugepage/enabled",
         "reading gave fewer bytes than the file's size of 4096 says: not a file of data (as the kernel's files under "
         "/sys)"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Systems without these files skip the case; the error_code overload keeps a failed lookup
        // from throwing.
        if (!std::filesystem::is_regular_file(c.m_szPath, ec))
            continue;
        const KCBioBiofile file(c.m_szPath, Bio::eFileModeRead);
        EXPECT_EQ(file.GetErrorText(), std::string(c.m_szPath) + ": " + c.m_szFault);
    }
}

TEST(BiofileCorruptTest, AMissingFileIsNamed)
{
    KCTempDir dir;
    const std::filesystem::path missing = dir.GetPath() / "missing.edf";
    // The '#2' stays in the message, since the whole text could itself be a file name.
    const KCBioBiofile file(missing.string() + "#2", Bio::eFileModeRead);
    EXPECT_FALSE(file.IsValid());
    EXPECT_EQ(file.GetErrorText(), missing.string() + "#2: No such file or directory");
    const KCBioBiofile folder(dir.GetPath(), Bio::eFileModeRead);
    EXPECT_EQ(folder.GetErrorText(), dir.GetPath().string() + ": not a regular file (a directory)");
}

// A source that loses its bytes from `cut` on while it is read, as a file truncated during the open.
class KCShrinkingSource final : public Base::KCBaseByteSource {
public:
    // The base gets the full size while reads stop at cut; that mismatch is what the reader has to
    // notice. The base is initialised first, so bytes.size() is taken before the string is moved
    // from.
    KCShrinkingSource(std::string bytes, std::uint64_t cut)
        : KCBaseByteSource(bytes.size()), m_bytes(std::move(bytes)), m_nCut(cut)
    {
    }
    size_t ReadAt(std::uint64_t offset, void* buffer, size_t count) const override
    {
        // This test comes first because m_nCut - offset would wrap for an offset past the cut.
        if (offset >= m_nCut)
            return 0;
        // A read across the cut is shortened, not refused. With a cut of 300, asking for 512 bytes
        // at 256 gives 44.
        count = static_cast<size_t>(std::min<std::uint64_t>(count, m_nCut - offset));
        std::memcpy(buffer, m_bytes.data() + offset, count);
        return count;
    }

private:
    std::string m_bytes;
    // Must not exceed m_bytes.size(), or ReadAt would copy past the end of the string.
    std::uint64_t m_nCut;
};

TEST(BiofileCorruptTest, AFileCutWhileItIsOpenedIsNamed)
{
    const std::string edf = BuildEdf(ValidEdf());
    const std::string csv = "t,v\n0,1\n1,2\n";
    // The cuts fall at the start, inside the file header, inside the signal headers, inside the
    // first data record and, for the CSV, right after its header line. All must be reported as
    // shrinking, not as a truncated file or a table without rows.
    const struct {
        // A reference, so both strings above must outlive the table.
        const std::string& m_bytes;
        std::uint64_t m_nCut;
        const char* m_szFault;
    } cases[] = {
        {edf, 0, "cut.edf: the file shrank while it was read"},
        {edf, 100, "cut.edf: the file shrank while it was read"},
        {edf, 300, "cut.edf: the file shrank while it was read"},
        {edf, 800, "cut.edf: the file shrank while it was read"},
        {csv, 4, "cut.edf: the file shrank while it was read"},
    };
    for (const auto& c : cases) {
        const auto source = std::make_shared<KCShrinkingSource>(c.m_bytes, c.m_nCut);
        const auto signal = Bio::KCSignal::Read(source, "", "cut.edf");
        EXPECT_FALSE(signal->IsValid());
        EXPECT_EQ(signal->GetErrorText(), c.m_szFault) << c.m_nCut;
    }
}

}  // namespace
