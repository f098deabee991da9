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
// file whose identity equals the one stored: a changed size or modification time, or other
// bytes at the start or the end (a file replaced by one of the same size and time), do not match.
struct KCBaseFileIdentity {
    std::uint64_t m_nSize = 0;
    std::int64_t m_nModifiedSeconds = 0;
    std::int64_t m_nModifiedNanoseconds = 0;
    std::array<std::uint64_t, 2> m_arrContentHash{};  // XXH3-128 of the first and last 64 KiB
    std::string m_strAbsolutePath;

    bool operator==(const KCBaseFileIdentity& other) const noexcept;
    bool operator!=(const KCBaseFileIdentity& other) const noexcept { return !(*this == other); }
};

// Cache files (audio peak files, signal indexes): one folder, names from a hash of the data
// file's absolute path, and one envelope — a magic word, the format version, the data file's
// identity, the payload, and an XXH3-128 checksum of everything before it.
namespace CacheFile {

constexpr std::uint64_t kContentProbeBytes = 64 * 1024;

// $STRM_PEAK_CACHE_DIR, else $XDG_CACHE_HOME/strm/peaks (when absolute), else
// ~/.cache/strm/peaks; empty when none is known. Created if missing (failure is left to Save).
std::filesystem::path GetFolder();
// `folder`/<XXH3-128 of the path, in hex>.<extension>
std::filesystem::path GetPath(const std::filesystem::path& folder, std::string_view absoluteDataPath,
                              std::string_view extension);

// The identity of the data file behind `source` (size and modification time from its
// descriptor; a buffer has time zero).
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
// Unwrap of the regular file at `path`; nothing when it is missing, not a regular file or does not verify.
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
    static std::optional<KCSectionedFile> Open(std::shared_ptr<const KCBaseByteSource> source,
                                                   std::string_view magic, std::uint32_t version);
    // Open of the regular file at `path`; nothing when it is missing or not a regular file.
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

    std::shared_ptr<const KCBaseByteSource> m_spSource;
    KCBaseFileIdentity m_identity;
    std::vector<std::uint8_t> m_vecHead;
    std::vector<KCSection> m_vecSections;
};

// Writes `bytes` to a temporary file beside `target` (unique per process and call) and renames it
// over `target`, so that readers see the old file or the whole new one. False on any failure,
// and then no temporary file is left.
bool Save(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes);
// Save of the bytes of `parts`, one after the other, without joining them first.
bool SaveParts(const std::filesystem::path& target, const std::vector<const std::vector<std::uint8_t>*>& parts);

}  // namespace CacheFile
}  // namespace Base
