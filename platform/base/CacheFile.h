#pragma once

#include "platform/base/ByteSource.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Base {

// What a cache file says about the data file it was built from. A cache file serves only a data
// file whose identity equals the one stored: a changed size, modification or inode-change time or
// inode, or other bytes at the start or the end, do not match. The inode-change time is the one
// its owner cannot set back: a file rewritten in the middle with its size, ends and modification
// time kept still differs there.
struct KCBaseFileIdentity {
    std::uint64_t m_nSize = 0;
    std::int64_t m_nModifiedSeconds = 0;
    std::int64_t m_nModifiedNanoseconds = 0;
    std::int64_t m_nChangedSeconds = 0;
    std::int64_t m_nChangedNanoseconds = 0;
    std::uint64_t m_nInode = 0;
    std::array<std::uint64_t, 2> m_arrContentHash{};  // XXH3-128 of the first and last 64 KiB
    std::string m_strAbsolutePath;

    bool operator==(const KCBaseFileIdentity& other) const noexcept;
    bool operator!=(const KCBaseFileIdentity& other) const noexcept { return !(*this == other); }
};

// Cache files (audio peak files, signal indexes): one folder, names from a hash of the data
// file's absolute path, and one envelope — a magic word, the format version, the data file's
// identity, the payload, and an XXH3-128 checksum of everything before it.
//
// The folder may be shared with other users, so a cache file is trusted only when nobody else can
// have written it: a regular file (not a link) owned by the user running strm or by root, writable
// by neither group nor others, in a folder owned by one of them that others cannot write unless it
// is sticky (where others cannot replace what is ours). A file that is not trusted is never read.
// Checksums find damage, not forgery: anyone can compute them.
// Layout: doc/cache-files.md
namespace CacheFile {

constexpr std::uint64_t kContentProbeBytes = 64 * 1024;

// $STRM_PEAK_CACHE_DIR, else $XDG_CACHE_HOME/strm/peaks (when absolute), else
// ~/.cache/strm/peaks; empty when none is known. The folders missing are made, readable by their
// owner only (failure is left to GetPath and Save).
std::filesystem::path GetFolder();
// Where the cache file of a data file is read and saved: `folder`/<XXH3-128 of the path, in
// hex>.<extension>, or, where another user holds that name, `folder`/<hex>.u<uid>.<extension>;
// empty (the cache kept in memory) when the folder is missing or not trusted, or another user
// holds both names.
std::filesystem::path GetPath(const std::filesystem::path& folder, std::string_view absoluteDataPath,
                              std::string_view extension);
// The cache file at `path` opened for reading when it and its folder are trusted (above) and every
// byte of its size is written (a file with holes is refused, so nothing is read or allocated past
// what it holds on disk); nullptr otherwise.
std::unique_ptr<KCBaseByteSource> OpenTrusted(const std::filesystem::path& path);

// The identity of the data file behind `source` (sizes, times and inode from its descriptor; a
// buffer has zeros there).
KCBaseFileIdentity IdentityOf(const KCBaseByteSource& source, std::string absolutePath);

struct KCUnwrapped {
    KCBaseFileIdentity m_identity;
    std::vector<std::uint8_t> m_vecPayload;
};

// magic: exactly 8 bytes.
std::vector<std::uint8_t> Wrap(std::string_view magic, std::uint32_t version, const KCBaseFileIdentity& identity,
                               const std::vector<std::uint8_t>& payload);
// Nothing unless the bytes are one whole envelope of this magic and version whose checksum verifies.
std::optional<KCUnwrapped> Unwrap(const KCBaseByteSource& source, std::string_view magic, std::uint32_t version);
// Unwrap of the cache file at `path`; nothing when OpenTrusted refuses it or it does not verify.
std::optional<KCUnwrapped> Read(const std::filesystem::path& path, std::string_view magic, std::uint32_t version);

// A cache file read in parts: a head, verified with the envelope when the file is opened, and
// sections after the envelope, each verified by its own checksum (kept in the envelope) when it is
// read. A reader that needs a little of a large cache file reads and hashes that little.
std::vector<std::uint8_t> WrapSections(std::string_view magic, std::uint32_t version,
                                       const KCBaseFileIdentity& identity, const std::vector<std::uint8_t>& head,
                                       const std::vector<std::vector<std::uint8_t>>& sections);

// The envelope of WrapSections alone: the sections follow it, as they are, in the file.
std::vector<std::uint8_t> WrapSectionsFront(std::string_view magic, std::uint32_t version,
                                            const KCBaseFileIdentity& identity, const std::vector<std::uint8_t>& head,
                                            const std::vector<std::vector<std::uint8_t>>& sections);

class KCSectionedFile {
public:
    // Nothing unless `source` starts with an envelope of this magic and version that verifies and
    // lists sections that fill the rest of it exactly. The source is kept for the sections.
    static std::optional<KCSectionedFile> Open(std::shared_ptr<const KCBaseByteSource> source, std::string_view magic,
                                               std::uint32_t version);
    // Open of the cache file at `path`; nothing when OpenTrusted refuses it. The file is closed
    // once the envelope is read, and opened again (as trusted) for each section read, so that a
    // process holding many indexes holds no descriptor for them.
    static std::optional<KCSectionedFile> Open(const std::filesystem::path& path, std::string_view magic,
                                               std::uint32_t version);

    const KCBaseFileIdentity& GetIdentity() const noexcept { return m_identity; }
    const std::vector<std::uint8_t>& GetHead() const noexcept { return m_vecHead; }
    std::size_t GetNrOfSections() const noexcept { return m_vecSections.size(); }
    std::uint64_t GetSectionSize(std::size_t i) const noexcept { return m_vecSections[i].m_nSize; }
    // Section `i` (below GetNrOfSections()) as written; nothing when it cannot be read whole or does
    // not verify. Safe to call from several threads at once, as the other reads.
    std::optional<std::vector<std::uint8_t>> ReadSection(std::size_t i) const;
    // Section `i` read straight into `pieces`, one after the other, without a copy between: false
    // when their sizes do not add up to the section's, or it cannot be read whole, or it does not
    // verify (the pieces then hold bytes that must not be used).
    struct KCPiece {
        void* m_pData;
        std::size_t m_nSize;
    };
    bool ReadSection(std::size_t i, const std::vector<KCPiece>& pieces) const;

private:
    struct KCSection {
        std::uint64_t m_nOffset = 0;
        std::uint64_t m_nSize = 0;
        std::array<std::uint64_t, 2> m_arrChecksum{};
    };
    KCSectionedFile() = default;

    std::shared_ptr<const KCBaseByteSource> m_spSource;  // null when the sections are read from m_path
    std::filesystem::path m_path;
    KCBaseFileIdentity m_identity;
    std::vector<std::uint8_t> m_vecHead;
    std::vector<KCSection> m_vecSections;
};

// Writes `bytes` to a temporary file beside `target` (unique per process and call, readable by its
// owner only) and renames it over `target`, so that readers see the old file or the whole new one.
// False on any failure, and then no temporary file is left.
bool Save(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes);
// Save of the bytes of `parts`, one after the other, without joining them first.
bool SaveParts(const std::filesystem::path& target, const std::vector<const std::vector<std::uint8_t>*>& parts);

}  // namespace CacheFile
}  // namespace Base
