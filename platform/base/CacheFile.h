#pragma once

#include "platform/base/ByteSource.h"

#include <array>
#include <cstdint>
#include <filesystem>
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

// Writes `bytes` to a temporary file beside `target` (unique per process and call) and renames it
// over `target`, so that readers see the old file or the whole new one. False on any failure,
// and then no temporary file is left.
bool Save(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes);

}  // namespace CacheFile
}  // namespace Base
