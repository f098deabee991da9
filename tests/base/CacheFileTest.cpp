/*
 * Checks cache files from both sides: what Wrap, WrapSections and Save produce reads back equal,
 * while damaged bytes, another tag or version, or holes make reading refuse. The tests build valid
 * bytes with a fixed identity, the tag STRMTEST and version 3, damage a copy in one place and
 * expect an empty result. Those that need real files work in a temporary folder of their own, to
 * check file identity, holes, replaced files and saving. The last test covers OpenRegularFile,
 * which must turn away other kinds of file with a message and without waiting.
 */
#include "platform/base/CacheFile.h"
#include "platform/base/RegularFile.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The inode and one hash word fill all 64 bits and one nanosecond field holds the largest value
// below a second, so a field cut to 32 bits on the way to the bytes and back would compare
// unequal; the space in the path must survive as well.
Base::KCBaseFileIdentity Identity()
{
    Base::KCBaseFileIdentity id;
    id.m_nSize = 123456789;
    id.m_nModifiedSeconds = 1700000000;
    id.m_nModifiedNanoseconds = 999999999;
    id.m_nChangedSeconds = 1700000001;
    id.m_nChangedNanoseconds = 123456789;
    id.m_nInode = 0xFEDCBA9876543210ull;
    id.m_arrContentHash = {0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
    id.m_strAbsolutePath = "/data/night 12/psg.edf";
    return id;
}

std::optional<Base::CacheFile::KCUnwrapped> Unwrap(std::vector<std::uint8_t> bytes)
{
    return Base::CacheFile::Unwrap(*Base::KCBaseByteSource::FromBuffer(std::move(bytes)), "STRMTEST", 3);
}

}  // namespace

// Damage is tried at steps of 7 and 3 bytes through the whole envelope, which reaches its front,
// payload and end without testing each byte.
TEST(CacheFile, EnvelopeRoundTripsAndRefusesEveryCutAndFlip)
{
    std::vector<std::uint8_t> payload(1000);
    // 31 is odd, so the byte repeats only after 256 steps (i = 9 gives 279 - 256 = 23), and a
    // payload shifted by a few bytes would not compare equal.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 31);
    const std::vector<std::uint8_t> bytes = Base::CacheFile::Wrap("STRMTEST", 3, Identity(), payload);
    const auto whole = Unwrap(bytes);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->m_identity, Identity());
    EXPECT_EQ(whole->m_vecPayload, payload);

    EXPECT_FALSE(Base::CacheFile::Unwrap(*Base::KCBaseByteSource::FromBuffer(bytes), "STRMTEST", 4));
    EXPECT_FALSE(Base::CacheFile::Unwrap(*Base::KCBaseByteSource::FromBuffer(bytes), "STRMPEAK", 3));
    for (size_t cut = 0; cut < bytes.size(); cut += 7)
        EXPECT_FALSE(
            Unwrap(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut))));
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(Unwrap(longer));
    for (size_t at = 0; at < bytes.size(); at += 3) {
        std::vector<std::uint8_t> flipped = bytes;
        flipped[at] ^= 0x10;
        EXPECT_FALSE(Unwrap(flipped)) << at;
    }
}

// The head and the section table are checked at the open, each section when it is read: a cut or
// a foreign length anywhere refuses the file, a flipped bit in a section refuses that section alone.
TEST(CacheFile, SectionsAreCheckedWhenRead)
{
    const std::vector<std::uint8_t> head = {9, 8, 7};
    // The empty section in the middle has to read back as present and empty, not as missing.
    const std::vector<std::vector<std::uint8_t>> sections = {
        std::vector<std::uint8_t>(300, 1), {}, std::vector<std::uint8_t>(50, 2)};
    const std::vector<std::uint8_t> bytes = Base::CacheFile::WrapSections("STRMTEST", 3, Identity(), head, sections);
    const auto open = [](std::vector<std::uint8_t> b) {
        return Base::CacheFile::KCSectionedFile::Open(Base::KCBaseByteSource::FromBuffer(std::move(b)), "STRMTEST", 3);
    };
    const auto whole = open(bytes);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->GetIdentity(), Identity());
    EXPECT_EQ(whole->GetHead(), head);
    ASSERT_EQ(whole->GetNrOfSections(), 3u);
    for (size_t i = 0; i < sections.size(); ++i)
        EXPECT_EQ(whole->ReadSection(i), sections[i]);

    EXPECT_FALSE(Unwrap(bytes));  // not one plain envelope
    for (size_t cut = 0; cut < bytes.size(); cut += 5)
        EXPECT_FALSE(open(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut))));
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(open(longer));
    // The sections' 300 + 0 + 50 bytes end the file, so all before front is head and table, where
    // a flip must stop the open.
    const size_t front = bytes.size() - 350;
    for (size_t at = 0; at < front; at += 3) {
        std::vector<std::uint8_t> flipped = bytes;
        flipped[at] ^= 0x10;
        EXPECT_FALSE(open(flipped)) << at;
    }
    // The first and last byte of section 0, then of section 2, which starts at front + 300 because
    // section 1 is empty. A flip there still lets the file open, and just the section that holds
    // the byte reads as missing.
    for (const size_t at : {front, front + 299, front + 300, bytes.size() - 1}) {
        std::vector<std::uint8_t> flipped = bytes;
        flipped[at] ^= 0x10;
        const auto file = open(flipped);
        ASSERT_TRUE(file) << at;
        const size_t spoilt = at < front + 300 ? 0 : 2;
        for (size_t i = 0; i < sections.size(); ++i)
            EXPECT_EQ(file->ReadSection(i).has_value(), i != spoilt) << at;
    }
}

TEST(CacheFile, IdentityFollowsSizeTimeAndContent)
{
    TestSupport::TempFolder folder;
    // Large enough that the middle, at 150 KiB, lies outside the hashed ends.
    const std::string big(300 * 1024, 'a');
    const auto path = folder.Write("a.bin", big);
    std::string error;
    auto identity = [&] {
        const auto source = Base::KCBaseByteSource::OpenFile(path, error);
        return Base::CacheFile::IdentityOf(*source, path.string());
    };
    const Base::KCBaseFileIdentity first = identity();
    EXPECT_EQ(first.m_nSize, big.size());
    EXPECT_EQ(first, identity());

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    std::string tail = big;
    tail.back() = 'b';  // same size, the old time put back: only the content hash tells
    folder.Write("a.bin", tail);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const Base::KCBaseFileIdentity changed = identity();
    // Shows that the time was really put back; otherwise the identities could differ by it alone.
    EXPECT_EQ(changed.m_nModifiedNanoseconds, first.m_nModifiedNanoseconds);
    EXPECT_NE(changed, first);

    // The middle rewritten, beyond both hashed ends, the time put back: the inode-change time tells.
    folder.Write("a.bin", tail);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const Base::KCBaseFileIdentity before = identity();
    std::string middle = tail;
    middle[middle.size() / 2] = 'c';
    ::usleep(20000);  // beyond the granularity of the file system's clock
    folder.Write("a.bin", middle);
    // utimensat sets the access and modification times, while the system moves the inode-change
    // time to now; that one cannot be put back this way.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const Base::KCBaseFileIdentity after = identity();
    // Time and hash have to agree, so that the difference below comes from elsewhere in the
    // identity.
    EXPECT_EQ(after.m_nModifiedNanoseconds, before.m_nModifiedNanoseconds);
    EXPECT_EQ(after.m_arrContentHash, before.m_arrContentHash);
    EXPECT_NE(after, before);
}

// A cache file is read no further than what it holds on disk: one whose header claims gigabytes
// over a hole is refused before anything is allocated, as is any file with a hole, whatever its
// checksums say (the cache never writes one).
TEST(CacheFile, AFileWithHolesIsNotRead)
{
    TestSupport::TempFolder folder;
    const std::vector<std::uint8_t> whole =
        Base::CacheFile::Wrap("STRMTEST", 3, Identity(), std::vector<std::uint8_t>(1 << 20));
    // Writes [0, skipFrom) and [skipTo, end) and leaves the gap unwritten, which reads as zeros.
    // ASSERT macros return from the function they stand in, so the lambda must return nothing, and
    // a failure leaves only the lambda.
    const auto write = [&](const std::filesystem::path& path, std::uint64_t size, std::uint64_t skipFrom,
                           std::uint64_t skipTo) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, whole.data(), skipFrom, 0), static_cast<ssize_t>(skipFrom));
        if (skipTo < whole.size()) {
            ASSERT_EQ(::pwrite(fd, whole.data() + skipTo, whole.size() - skipTo, static_cast<off_t>(skipTo)),
                      static_cast<ssize_t>(whole.size() - skipTo));
        }
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    };
    const auto dense = folder / "dense";
    // Nothing is skipped: this shows that the helper writes a file that can be read, so the
    // refusal of the next one is due to its hole.
    write(dense, whole.size(), whole.size(), whole.size());
    ASSERT_TRUE(Base::CacheFile::Read(dense, "STRMTEST", 3));

    // The same bytes with the zeros of the payload left as a hole.
    const auto holed = folder / "holed";
    // The first and last 64 KiB are written, so the envelope's front and checksum are real and
    // reading gives the same bytes as the dense file.
    write(holed, whole.size(), 64 * 1024, whole.size() - 64 * 1024);
    struct stat st {};
    ASSERT_EQ(::stat(holed.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes; when they cover the whole size there is no hole to
    // test.
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 >= whole.size())
        GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    EXPECT_FALSE(Base::CacheFile::Read(holed, "STRMTEST", 3));

    // A payload of 6 GiB claimed, the file as long, its first 4 KiB written.
    const auto sparse = folder / "sparse";
    const std::uint64_t claimed = std::uint64_t{6} << 30;
    {
        // An empty envelope without its checksum and its payload's size, then the size claimed.
        const std::vector<std::uint8_t> empty = Base::CacheFile::Wrap("STRMTEST", 3, Identity(), {});
        std::vector<std::uint8_t> bytes(empty.begin(), empty.end() - 16 - 8);
        // Lowest byte first: 6 GiB is 0x180000000 and gives 00 00 00 80 01 00 00 00.
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<std::uint8_t>(claimed >> (8 * i)));
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The length agrees with the claimed payload and the 16 bytes of checksum, so comparing
        // sizes alone would not refuse the file.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes.size() + claimed + 16)), 0);
        ::close(fd);
    }
    EXPECT_FALSE(Base::CacheFile::Read(sparse, "STRMTEST", 3));
    EXPECT_FALSE(Base::CacheFile::KCSectionedFile::Open(sparse, "STRMTEST", 3));
}

// Sections of a file opened by its path are read from the file as it is then, opened anew: a file
// replaced by the same bytes serves, one replaced by other bytes does not.
TEST(CacheFile, SectionsOfAFileAreReadFromItAsItIsNow)
{
    TestSupport::TempFolder folder;
    const auto path = folder / "x.cache";
    const std::vector<std::vector<std::uint8_t>> sections = {std::vector<std::uint8_t>(100, 1), {2, 3}};
    const auto bytes = Base::CacheFile::WrapSections("STRMTEST", 3, Identity(), {7}, sections);
    ASSERT_TRUE(Base::CacheFile::Save(path, bytes));
    const auto file = Base::CacheFile::KCSectionedFile::Open(path, "STRMTEST", 3);
    ASSERT_TRUE(file);
    ASSERT_TRUE(Base::CacheFile::Save(path, bytes));
    EXPECT_EQ(file->ReadSection(0), sections[0]);
    std::vector<std::uint8_t> other = bytes;
    // The last byte belongs to section 1, so section 0 still reads after the replacement and
    // section 1 does not.
    other[other.size() - 1] ^= 1;
    ASSERT_TRUE(Base::CacheFile::Save(path, other));
    EXPECT_EQ(file->ReadSection(0), sections[0]);
    EXPECT_FALSE(file->ReadSection(1));
    // A descriptor kept open would go on serving the removed file.
    std::filesystem::remove(path);
    EXPECT_FALSE(file->ReadSection(0));
}

TEST(CacheFile, NamesFolderAndAtomicSave)
{
    TestSupport::TempFolder folder;
    const auto a = Base::CacheFile::GetPath(folder.GetPath(), "/data/a.wav", "peak");
    EXPECT_EQ(a.extension(), ".peak");
    EXPECT_EQ(a.stem().string().size(), 32u);
    EXPECT_NE(a, Base::CacheFile::GetPath(folder.GetPath(), "/data/b.wav", "peak"));

    ASSERT_TRUE(Base::CacheFile::Save(a, Base::CacheFile::Wrap("STRMTEST", 3, Identity(), {1, 2, 3})));
    const auto read = Base::CacheFile::Read(a, "STRMTEST", 3);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->m_vecPayload, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.GetPath()), {}), 1);  // no temporary left

    const auto unwritable = folder / "locked";
    std::filesystem::create_directory(unwritable);
    std::filesystem::permissions(unwritable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root may write whatever the permission bits say, so the refusal can be expected of other
    // users only.
    if (::geteuid() != 0) {
        EXPECT_FALSE(Base::CacheFile::Save(unwritable / "x.peak", {1}));
        EXPECT_TRUE(std::filesystem::is_empty(unwritable));
    }

    ::setenv("STRM_PEAK_CACHE_DIR", (folder / "cache").c_str(), 1);
    // The folder does not exist before this call, so the directory found below was made by it.
    EXPECT_EQ(Base::CacheFile::GetFolder(), folder / "cache");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "cache"));
    ::unsetenv("STRM_PEAK_CACHE_DIR");
}

// Opening a FIFO for reading normally waits for a writer, so a plain open would hang this test at
// its first check.
TEST(RegularFile, OnlyRegularFilesOpenAndNothingBlocks)
{
    TestSupport::TempFolder folder;
    const auto fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_EQ(Base::OpenRegularFile(fifo, error), -1);  // returns at once although no one writes
    EXPECT_EQ(error, "not a regular file (a FIFO)");
    EXPECT_EQ(Base::OpenRegularFile(folder.GetPath(), error), -1);
    EXPECT_EQ(error, "not a regular file (a directory)");
    EXPECT_EQ(Base::OpenRegularFile("/dev/null", error), -1);
    EXPECT_EQ(error, "not a regular file (a character device)");
    EXPECT_EQ(Base::OpenRegularFile(folder / "missing", error), -1);
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(Base::CacheFile::Read(fifo, "STRMTEST", 3));

    const int fd = Base::OpenRegularFile(folder.Write("f", "abc"), error);
    ASSERT_GE(fd, 0);
    // One byte longer than the content, so a result of 3 shows that the file ends there.
    char buffer[4];
    EXPECT_EQ(::read(fd, buffer, sizeof buffer), 3);
    ::close(fd);
}
