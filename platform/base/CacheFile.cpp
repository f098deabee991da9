/*
 * Keeps data derived from a file in a per-user cache folder, so that a later run can load it if
 * the file's identity still matches. Wrap puts magic, version, identity, payload and a checksum
 * into one envelope; UnwrapFront checks each size against the file before it relies on it, then
 * verifies the checksum. A sectioned file has an envelope that holds only a head and a table, with
 * the sections after it, each verified when it is read. Opening by path goes through OpenTrusted,
 * which checks owners and modes first, and saving goes through a temporary file and a rename.
 */
#include "platform/base/CacheFile.h"

#include "platform/base/ByteOrder.h"
#include "platform/base/RegularFile.h"

#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace Base {
namespace {

// The envelope's fixed fields, by offset; the path, the payload's size, the payload and the
// checksum follow them.
namespace Field {
// Each offset is the one before plus that field's width, e.g. the 16-byte hash at 60 puts the path
// length at 76 and its 4 bytes end at 80. Wrap appends the fields in this order without using
// these constants, so both must change together, along with the version.
constexpr size_t kMagic = 0;
constexpr size_t kVersion = 8;
constexpr size_t kSize = 12;
constexpr size_t kModifiedSeconds = 20;
constexpr size_t kModifiedNanoseconds = 28;
constexpr size_t kChangedSeconds = 36;
constexpr size_t kChangedNanoseconds = 44;
constexpr size_t kInode = 52;
constexpr size_t kContentHash = 60;
constexpr size_t kPathBytes = 76;
constexpr size_t kEnd = 80;
}  // namespace Field

constexpr size_t kMagicBytes = Field::kVersion - Field::kMagic;
constexpr size_t kChecksumBytes = 16;
constexpr size_t kFixedHeaderBytes = Field::kEnd;
constexpr std::uint32_t kMaxPathBytes = 1 << 16;

// Writes the lowest `bytes` bytes, low byte first whatever the host's order: 0x1234 in 4 bytes
// becomes 34 12 00 00.
void AppendLE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i, value >>= 8)
        out.push_back(static_cast<std::uint8_t>(value));
}

bool OwnedByUs(uid_t owner) noexcept { return owner == ::geteuid() || owner == 0; }

// Nobody but us or root can have put this folder's entries there, or replace ours.
bool IsTrustedFolder(const struct stat& st) noexcept
{
    // A folder others can write passes only with the sticky bit, which stops them from renaming or
    // removing entries that are not theirs: mode 1777 passes, 0777 does not.
    return S_ISDIR(st.st_mode) && OwnedByUs(st.st_uid) && ((st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// Nobody but us or root can have written this file.
bool IsTrustedFile(const struct stat& st) noexcept
{
    return S_ISREG(st.st_mode) && OwnedByUs(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool FolderIsTrusted(const std::filesystem::path& folder) noexcept
{
    struct stat st {};
    // stat follows links, so a linked folder is judged by its target. The parent of a bare file
    // name is an empty path, which stands for the current folder.
    return ::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && IsTrustedFolder(st);
}

// A hole before the end: the file holds less than its size says (we write every byte). Where the
// file system cannot seek holes, none is known.
bool HasHole(int fd, off_t size) noexcept
{
    if (size == 0)
        return false;
    // SEEK_HOLE counts the end of the file as a hole, so a file without gaps gives exactly `size`
    // and only a smaller result is a real gap. The seek moves the file position, which does not
    // matter to the later pread calls.
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    return hole >= 0 && hole < size;
}

// A name we may save under (and read, when what it holds is trusted): free, or held by an entry of
// ours that a file can replace.
bool IsOursToUse(const std::filesystem::path& path) noexcept
{
    // lstat examines the entry itself, so a link counts by its own owner, not its target's. Errors
    // other than a missing entry make the name unusable.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    // Unlike OwnedByUs, root's entries do not count here unless we run as root. A folder is
    // excluded because rename cannot put a file in its place.
    return st.st_uid == ::geteuid() && !S_ISDIR(st.st_mode);
}

XXH128_hash_t Checksum(const std::uint8_t* bytes, size_t size) { return XXH3_128bits(bytes, size); }

}  // namespace

// Times, inode and path count as well as content, so a file that was copied, moved or had its mode
// changed no longer matches, even with the same bytes.
bool KCBaseFileIdentity::operator==(const KCBaseFileIdentity& other) const noexcept
{
    return m_nSize == other.m_nSize && m_nModifiedSeconds == other.m_nModifiedSeconds &&
           m_nModifiedNanoseconds == other.m_nModifiedNanoseconds && m_nChangedSeconds == other.m_nChangedSeconds &&
           m_nChangedNanoseconds == other.m_nChangedNanoseconds && m_nInode == other.m_nInode &&
           m_arrContentHash == other.m_arrContentHash && m_strAbsolutePath == other.m_strAbsolutePath;
}

namespace CacheFile {

// Takes the first usable variable and creates the folder with its parents. The result is an empty
// path when none of the three gives a folder.
std::filesystem::path GetFolder()
{
    auto env = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "";
    };
    std::filesystem::path folder;
    // A relative XDG_CACHE_HOME is passed over and HOME is tried next, while STRM_PEAK_CACHE_DIR
    // is taken as it stands and gets no subfolders.
    if (const std::string dir = env("STRM_PEAK_CACHE_DIR"); !dir.empty())
        folder = dir;
    else if (const std::string xdg = env("XDG_CACHE_HOME"); !xdg.empty() && xdg.front() == '/')
        folder = std::filesystem::path(xdg) / "strm" / "peaks";
    else if (const std::string home = env("HOME"); !home.empty())
        folder = std::filesystem::path(home) / ".cache" / "strm" / "peaks";
    // Creates one level after another, since mkdir makes only the last part of a path. Failures
    // are not reported here; GetPath finds out when it checks the folder.
    std::filesystem::path made;
    for (const std::filesystem::path& part : folder) {
        made /= part;
        ::mkdir(made.c_str(), 0700);  // one that is there already stays as it is
    }
    return folder;
}

// The name is 32 hex digits of the data path's hash plus the extension, so one data path leads to
// the same file in every run. When another user holds that name, user 1000 gets the variant with
// ".u1000" before the extension. An empty result means the folder failed its check or both names
// are taken.
std::filesystem::path GetPath(const std::filesystem::path& folder, std::string_view absoluteDataPath,
                              std::string_view extension)
{
    if (!FolderIsTrusted(folder))
        return {};
    const XXH128_hash_t hash = XXH3_128bits(absoluteDataPath.data(), absoluteDataPath.size());
    char name[40];
    std::snprintf(name, sizeof name, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                  static_cast<unsigned long long>(hash.low64));
    const std::string suffix = "." + std::string(extension);
    if (std::filesystem::path plain = folder / (name + suffix); IsOursToUse(plain))
        return plain;
    if (std::filesystem::path own = folder / (name + (".u" + std::to_string(::geteuid())) + suffix); IsOursToUse(own))
        return own;
    return {};
}

std::unique_ptr<KCBaseByteSource> OpenTrusted(const std::filesystem::path& path)
{
    if (!FolderIsTrusted(path.parent_path()))
        return nullptr;
    std::string error;
    const int fd = OpenRegularFile(path, error, ELinks::eRefuse);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // These checks use the open descriptor rather than the path, so they apply to the very file
    // that is then read, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !IsTrustedFile(st) || HasHole(fd, st.st_size)) {
        ::close(fd);
        return nullptr;
    }
    return KCBaseByteSource::FromDescriptor(fd, error);
}

// Uses the descriptor's metadata and a hash of the file's two ends, so the cost stays bounded for
// long files. A change in the middle leaves the hash alone and shows only in the size, times or
// inode.
KCBaseFileIdentity IdentityOf(const KCBaseByteSource& source, std::string absolutePath)
{
    KCBaseFileIdentity identity;
    identity.m_strAbsolutePath = std::move(absolutePath);
    identity.m_nSize = source.GetSize();
    struct stat st {};
    // A buffer source has descriptor −1, so its times and inode keep their defaults.
    if (source.GetDescriptor() >= 0 && ::fstat(source.GetDescriptor(), &st) == 0) {
        identity.m_nModifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        identity.m_nModifiedNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
        identity.m_nChangedSeconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
        identity.m_nChangedNanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
        identity.m_nInode = static_cast<std::uint64_t>(st.st_ino);
    }
    const std::uint64_t size = identity.m_nSize;
    // With a probe of P bytes, a file of 10P gives its first P and its last P from 9P. At 1.5P the
    // tail is the remaining 0.5P from P, so no byte is taken twice, and up to P the tail is empty.
    const std::uint64_t head = std::min(size, kContentProbeBytes);
    const std::uint64_t tailStart = size - std::min(size - head, kContentProbeBytes);
    std::vector<std::uint8_t> bytes(static_cast<size_t>(head + (size - tailStart)));
    const size_t got = source.ReadAt(0, bytes.data(), static_cast<size_t>(head)) +
                       source.ReadAt(tailStart, bytes.data() + head, static_cast<size_t>(size - tailStart));
    // The size is the seed, so files of different lengths with the same ends get different hashes
    // in practice.
    const XXH128_hash_t hash = XXH3_128bits_withSeed(bytes.data(), got, size);
    identity.m_arrContentHash = {hash.low64, hash.high64};
    return identity;
}

// Builds the whole envelope in memory. A 20-byte path and a 100-byte payload give 80 + 20 + 8 +
// 100 + 16 = 224 bytes.
std::vector<std::uint8_t> Wrap(std::string_view magic, std::uint32_t version, const KCBaseFileIdentity& identity,
                               const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out;
    out.reserve(kFixedHeaderBytes + identity.m_strAbsolutePath.size() + 8 + payload.size() + kChecksumBytes);
    // The magic is cut or filled with zeros to 8 bytes to keep the later offsets fixed. Callers
    // need one of exactly 8, as UnwrapFront refuses other lengths.
    out.insert(out.end(), magic.begin(),
               magic.begin() + static_cast<std::ptrdiff_t>(std::min(magic.size(), kMagicBytes)));
    out.resize(kMagicBytes, 0);
    AppendLE(out, version, 4);
    AppendLE(out, identity.m_nSize, 8);
    AppendLE(out, static_cast<std::uint64_t>(identity.m_nModifiedSeconds), 8);
    AppendLE(out, static_cast<std::uint64_t>(identity.m_nModifiedNanoseconds), 8);
    AppendLE(out, static_cast<std::uint64_t>(identity.m_nChangedSeconds), 8);
    AppendLE(out, static_cast<std::uint64_t>(identity.m_nChangedNanoseconds), 8);
    AppendLE(out, identity.m_nInode, 8);
    AppendLE(out, identity.m_arrContentHash[0], 8);
    AppendLE(out, identity.m_arrContentHash[1], 8);
    // UnwrapFront refuses paths longer than kMaxPathBytes, so an envelope with a longer one cannot
    // be read back.
    AppendLE(out, identity.m_strAbsolutePath.size(), 4);
    out.insert(out.end(), identity.m_strAbsolutePath.begin(), identity.m_strAbsolutePath.end());
    AppendLE(out, payload.size(), 8);
    out.insert(out.end(), payload.begin(), payload.end());
    // The sum covers everything before it, header and path included, so a damaged identity is
    // noticed as well as a damaged payload.
    const XXH128_hash_t sum = Checksum(out.data(), out.size());
    AppendLE(out, sum.low64, 8);
    AppendLE(out, sum.high64, 8);
    return out;
}

namespace {

// The envelope at the start of `source`, which may go on after it; `end` is where it ends.
std::optional<KCUnwrapped> UnwrapFront(const KCBaseByteSource& source, std::string_view magic, std::uint32_t version,
                                       std::uint64_t& end)
{
    const std::uint64_t size = source.GetSize();
    // The smallest envelope, with empty path and payload, is 80 + 8 + 16 = 104 bytes.
    if (size < kFixedHeaderBytes + 8 + kChecksumBytes || magic.size() != kMagicBytes)
        return std::nullopt;
    // The fixed part is read alone first, so a file of another kind or version is turned away
    // before memory for its content is allocated.
    std::uint8_t fixed[kFixedHeaderBytes];
    if (!source.ReadExact(0, fixed, sizeof fixed) ||
        std::string_view(reinterpret_cast<const char*>(fixed + Field::kMagic), kMagicBytes) != magic ||
        LoadLE32(fixed + Field::kVersion) != version)
        return std::nullopt;
    const std::uint32_t pathBytes = LoadLE32(fixed + Field::kPathBytes);
    if (pathBytes > kMaxPathBytes || size < kFixedHeaderBytes + pathBytes + 8 + kChecksumBytes)
        return std::nullopt;
    std::uint8_t lengthBytes[8];
    if (!source.ReadExact(kFixedHeaderBytes + pathBytes, lengthBytes, sizeof lengthBytes))
        return std::nullopt;
    const std::uint64_t payloadBytes = LoadLE64(lengthBytes);
    // The stored length can be any 64-bit number, so it is compared with what the file has left;
    // adding it to the other sizes first could wrap round. The check above keeps this subtraction
    // from going below zero.
    if (payloadBytes > size - (kFixedHeaderBytes + pathBytes + 8 + kChecksumBytes))
        return std::nullopt;
    end = kFixedHeaderBytes + pathBytes + 8 + payloadBytes + kChecksumBytes;

    std::vector<std::uint8_t> all;
    try {
        all.resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // Reads again from the start, because the checksum also covers the header. The identity below
    // is taken from these verified bytes.
    if (!source.ReadExact(0, all.data(), all.size()))
        return std::nullopt;
    const size_t body = all.size() - kChecksumBytes;
    const XXH128_hash_t sum = Checksum(all.data(), body);
    if (LoadLE64(all.data() + body) != sum.low64 || LoadLE64(all.data() + body + 8) != sum.high64)
        return std::nullopt;

    KCUnwrapped result;
    KCBaseFileIdentity& id = result.m_identity;
    const std::uint8_t* at = all.data();
    id.m_nSize = LoadLE64(at + Field::kSize);
    id.m_nModifiedSeconds = static_cast<std::int64_t>(LoadLE64(at + Field::kModifiedSeconds));
    id.m_nModifiedNanoseconds = static_cast<std::int64_t>(LoadLE64(at + Field::kModifiedNanoseconds));
    id.m_nChangedSeconds = static_cast<std::int64_t>(LoadLE64(at + Field::kChangedSeconds));
    id.m_nChangedNanoseconds = static_cast<std::int64_t>(LoadLE64(at + Field::kChangedNanoseconds));
    id.m_nInode = LoadLE64(at + Field::kInode);
    id.m_arrContentHash = {LoadLE64(at + Field::kContentHash), LoadLE64(at + Field::kContentHash + 8)};
    id.m_strAbsolutePath.assign(reinterpret_cast<const char*>(all.data() + kFixedHeaderBytes), pathBytes);
    const size_t payloadStart = kFixedHeaderBytes + pathBytes + 8;
    result.m_vecPayload.assign(all.begin() + static_cast<std::ptrdiff_t>(payloadStart),
                               all.begin() + static_cast<std::ptrdiff_t>(body));
    return result;
}

// The envelope of a sectioned file holds the head's size, the head, the number of sections and per
// section its size and checksum.
constexpr size_t kSectionEntryBytes = 8 + 16;

}  // namespace

// For envelopes that fill their source. A sectioned file has its sections after the envelope and
// is refused here; KCSectionedFile::Open reads it.
std::optional<KCUnwrapped> Unwrap(const KCBaseByteSource& source, std::string_view magic, std::uint32_t version)
{
    std::uint64_t end = 0;
    std::optional<KCUnwrapped> result = UnwrapFront(source, magic, version, end);
    if (!result || end != source.GetSize())  // the sizes must agree exactly
        return std::nullopt;
    return result;
}

// Returns only the envelope; the sections must follow it in table order with no gaps. Passing this
// and then the sections to SaveParts writes the same bytes as WrapSections builds, without the
// joined copy in memory. A 10-byte head and two sections make a payload of 8 + 10 + 4 + 2 × 24 =
// 70 bytes.
std::vector<std::uint8_t> WrapSectionsFront(std::string_view magic, std::uint32_t version,
                                            const KCBaseFileIdentity& identity, const std::vector<std::uint8_t>& head,
                                            const std::vector<std::vector<std::uint8_t>>& sections)
{
    std::vector<std::uint8_t> front;
    front.reserve(8 + head.size() + 4 + sections.size() * kSectionEntryBytes);
    AppendLE(front, head.size(), 8);
    front.insert(front.end(), head.begin(), head.end());
    AppendLE(front, sections.size(), 4);
    for (const std::vector<std::uint8_t>& section : sections) {
        const XXH128_hash_t sum = Checksum(section.data(), section.size());
        AppendLE(front, section.size(), 8);
        AppendLE(front, sum.low64, 8);
        AppendLE(front, sum.high64, 8);
    }
    return Wrap(magic, version, identity, front);
}

std::vector<std::uint8_t> WrapSections(std::string_view magic, std::uint32_t version,
                                       const KCBaseFileIdentity& identity, const std::vector<std::uint8_t>& head,
                                       const std::vector<std::vector<std::uint8_t>>& sections)
{
    std::vector<std::uint8_t> out = WrapSectionsFront(magic, version, identity, head, sections);
    size_t total = 0;
    for (const std::vector<std::uint8_t>& section : sections)
        total += section.size();
    out.reserve(out.size() + total);
    for (const std::vector<std::uint8_t>& section : sections)
        out.insert(out.end(), section.begin(), section.end());
    return out;
}

// Checks the envelope and the layout but reads no section; a damaged section is noticed only by
// ReadSection.
std::optional<KCSectionedFile> KCSectionedFile::Open(std::shared_ptr<const KCBaseByteSource> source,
                                                     std::string_view magic, std::uint32_t version)
{
    std::uint64_t end = 0;
    std::optional<KCUnwrapped> front = UnwrapFront(*source, magic, version, end);
    if (!front)
        return std::nullopt;
    const std::vector<std::uint8_t>& bytes = front->m_vecPayload;
    if (bytes.size() < 8 + 4)
        return std::nullopt;
    const std::uint64_t headBytes = LoadLE64(bytes.data());
    if (headBytes > bytes.size() - 8 - 4)
        return std::nullopt;
    const size_t table = 8 + static_cast<size_t>(headBytes);
    const std::uint32_t count = LoadLE32(bytes.data() + table);
    // The table must fill the rest of the payload exactly. This comes before the resize, so a
    // wrong count cannot ask for more entries than the file holds.
    if (bytes.size() - table - 4 != std::uint64_t{count} * kSectionEntryBytes)
        return std::nullopt;
    KCSectionedFile file;
    file.m_vecSections.resize(count);
    // Offsets are not stored but summed up from the envelope's end: with an end of 250 and sizes
    // 40 and 60, the sections start at 250 and 290 and the file must be 350 bytes long.
    std::uint64_t offset = end;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = bytes.data() + table + 4 + i * kSectionEntryBytes;
        KCSection& section = file.m_vecSections[i];
        section.m_nOffset = offset;
        section.m_nSize = LoadLE64(entry);
        section.m_arrChecksum = {LoadLE64(entry + 8), LoadLE64(entry + 16)};
        // The offset never passes the source's size, because each size is checked before it is
        // added, so the subtraction cannot wrap.
        if (section.m_nSize > source->GetSize() - offset)
            return std::nullopt;
        offset += section.m_nSize;
    }
    if (offset != source->GetSize())
        return std::nullopt;
    file.m_identity = std::move(front->m_identity);
    file.m_vecHead.assign(bytes.begin() + 8, bytes.begin() + static_cast<std::ptrdiff_t>(table));
    file.m_spSource = std::move(source);
    return file;
}

std::optional<KCSectionedFile> KCSectionedFile::Open(const std::filesystem::path& path, std::string_view magic,
                                                     std::uint32_t version)
{
    std::shared_ptr<const KCBaseByteSource> source = OpenTrusted(path);
    if (!source)
        return std::nullopt;
    std::optional<KCSectionedFile> file = Open(std::move(source), magic, version);
    if (file) {
        // Dropping the source closes the descriptor, so an open sectioned file holds none between
        // reads. ReadSection then opens m_path again each time.
        file->m_spSource.reset();
        file->m_path = path;
    }
    return file;
}

// `i` must be below the number of sections. Failed memory, a failed read and a wrong checksum all
// give nullopt.
std::optional<std::vector<std::uint8_t>> KCSectionedFile::ReadSection(std::size_t i) const
{
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(m_vecSections[i].m_nSize));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!ReadSection(i, {{bytes.data(), bytes.size()}}))
        return std::nullopt;
    return bytes;
}

// Fills the pieces one after another, e.g. a 100-byte section into buffers of 40 and 60; their
// sizes must add up to the section's. The checksum is compared after the last piece, so when this
// returns false the buffers may already hold unverified bytes and must not be used.
bool KCSectionedFile::ReadSection(std::size_t i, const std::vector<KCPiece>& pieces) const
{
    const KCSection& section = m_vecSections[i];
    std::uint64_t total = 0;
    for (const KCPiece& piece : pieces)
        total += piece.m_nSize;
    if (total != section.m_nSize)
        return false;
    const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        return false;
    // A file replaced since the open is read as it is now: its bytes serve only if they verify.
    const std::shared_ptr<const KCBaseByteSource> source = m_spSource ? m_spSource : OpenTrusted(m_path);
    if (!source)
        return false;
    std::uint64_t offset = section.m_nOffset;
    for (const KCPiece& piece : pieces) {
        if (!source->ReadExact(offset, piece.m_pData, piece.m_nSize) ||
            XXH3_128bits_update(state.get(), piece.m_pData, piece.m_nSize) != XXH_OK)
            return false;
        offset += piece.m_nSize;
    }
    // The digest does not depend on how the bytes were split, so it equals the one
    // WrapSectionsFront computed over the whole section.
    const XXH128_hash_t sum = XXH3_128bits_digest(state.get());
    return sum.low64 == section.m_arrChecksum[0] && sum.high64 == section.m_arrChecksum[1];
}

std::optional<KCUnwrapped> Read(const std::filesystem::path& path, std::string_view magic, std::uint32_t version)
{
    const std::unique_ptr<KCBaseByteSource> source = OpenTrusted(path);
    if (!source)
        return std::nullopt;
    return Unwrap(*source, magic, version);
}

bool Save(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes)
{
    return SaveParts(target, {&bytes});
}

// Writes the parts in order to a temporary file beside the target, then renames it. The rename
// replaces the target in one step, so a reader finds the old file or the complete new one. It
// needs both names on one file system, hence the same folder.
bool SaveParts(const std::filesystem::path& target, const std::vector<const std::vector<std::uint8_t>*>& parts)
{
    // The process id and 64 random bits keep savers running at the same time from choosing the
    // same temporary name.
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%016llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(tag));
    std::filesystem::path temporary = target;
    temporary += suffix;

    // O_EXCL makes the open fail when the name exists, so no existing file is overwritten. Mode
    // 0600 leaves out the group and other write bits that IsTrustedFile refuses.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = true;
    for (const std::vector<std::uint8_t>* part : parts) {
        size_t done = 0;
        while (done < part->size()) {
            const ssize_t n = ::write(fd, part->data() + done, part->size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // An empty part counts as written, since `done` and its size are both 0.
        written = written && done == part->size();
        if (!written)
            break;
    }
    // Closed in its own statement so that it happens after a failed write too. Some file systems
    // report a write error only here, so a failed close also prevents the rename.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace CacheFile
}  // namespace Base
