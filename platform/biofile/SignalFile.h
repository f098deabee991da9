#pragma once

#include "platform/base/ByteSource.h"
#include "platform/index/SampleValues.h"
#include "platform/biofile/Timeline.h"

#include <strm/base/KCBaseTime.h>
#include <strm/biofile/KCBioAnnotation.h>
#include <strm/biofile/KCBioBiofile.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Base {
struct KCFault;
}

namespace Bio {

// What a signal says when memory runs out while it is read.
inline constexpr const char* kOutOfMemoryText = "not enough memory to hold the signal";

// What a file hands over for one of its data signals.
struct KCSignalContent {
    std::array<std::wstring, KCBioBiofile::ePredefinedFieldCount> m_arrFields;
    KCBaseTime m_tStart;
    KCBaseTimeDiff m_tdOffset;
    double m_dSampleRate = 0.0;
    std::shared_ptr<const Index::KCSampleValues> m_spValues;
    std::shared_ptr<const KCTimeline> m_spTimeline;
};

// One opened signal file, shared by every signal read from it in the process: its header, the index
// of all its data signals (built in one pass on first use) and the source its samples are read from.
// Every member is safe to call from several threads at once.
class KCSignalFile {
public:
    KCSignalFile(const KCSignalFile&) = delete;
    KCSignalFile& operator=(const KCSignalFile&) = delete;
    virtual ~KCSignalFile() = default;

    // Reads the header from `source` and recognises the format; raises the fault of a file that no
    // signal can be read from. `fileName` is the file that texts name.
    static std::shared_ptr<KCSignalFile> Read(std::shared_ptr<const Base::KCBaseByteSource> source,
                                              const std::filesystem::path& fileName);

    const std::filesystem::path& GetFileName() const noexcept { return m_pathFile; }
    // The labels of the data signals in file order, as selectors name them.
    const std::vector<std::string>& GetLabels() const noexcept { return m_vecLabels; }
    // Data signal `index` (below the number of labels); raises the fault that refuses it.
    virtual KCSignalContent GetSignal(std::size_t index) const = 0;
    // What was repaired or skipped while the file was indexed; empty otherwise.
    virtual const std::string& GetWarningText() const noexcept = 0;
    // The annotations of the file (EDF+, BDF+) in onset order, ties in file order.
    virtual const std::vector<KCBioAnnotation>& GetAnnotations() const noexcept;
    // Once indexed: the fault that refuses every signal of the file, else empty; and the header's start.
    virtual const std::string& GetFileFault() const noexcept = 0;
    virtual KCBaseTime GetStartDateTime() const noexcept = 0;

    // The file's absolute path, under which its index is kept in the cache folder; without one (a
    // buffer) the index is kept in memory only. Set before the file is shared.
    void SetAbsolutePath(std::string path) { m_strAbsolutePath = std::move(path); }
    const std::string& GetAbsolutePath() const noexcept { return m_strAbsolutePath; }

    // Bytes read from the source so far.
    std::uint64_t GetBytesRead() const noexcept { return m_nBytesRead.load(std::memory_order_relaxed); }
    // True once a read found the file no longer as it was indexed; GetChangeText() then says so.
    bool HasChanged() const noexcept { return m_bChanged.load(std::memory_order_acquire); }
    const std::string& GetChangeText() const noexcept { return m_strChangeText; }
    // The text of a fault raised while the file was read, as this file's source explains it.
    std::string DescribeFault(const Base::KCFault& fault) const;

protected:
    KCSignalFile(std::shared_ptr<const Base::KCBaseByteSource> source, std::filesystem::path fileName,
                 std::vector<std::string> labels);

    // Reads from the source as the file was opened: false (and the file marked changed) when its
    // size or modification time differ from those at the open or the read comes back short.
    bool ReadCurrent(std::uint64_t offset, void* buffer, std::size_t count) const noexcept;
    // Reads while the file is indexed, counting the bytes.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const;
    bool ReadExact(std::uint64_t offset, void* buffer, std::size_t count) const
    {
        return ReadAt(offset, buffer, count) == count;
    }
    const Base::KCBaseByteSource& GetSource() const noexcept { return *m_spSource; }

private:
    bool IsUnchanged() const noexcept;

    std::shared_ptr<const Base::KCBaseByteSource> m_spSource;
    std::filesystem::path m_pathFile;
    std::vector<std::string> m_vecLabels;
    std::string m_strChangeText;
    std::string m_strAbsolutePath;
    std::int64_t m_nModifiedSeconds = 0;
    std::int64_t m_nModifiedNanoseconds = 0;
    mutable std::atomic<std::uint64_t> m_nBytesRead{0};
    mutable std::atomic<bool> m_bChanged{false};
};

namespace SignalFile {

// The shared file object of the regular file at `path` (no selector): the one already open in this
// process when it has the same path, device, inode, size and modification time, else a new one.
// Raises the fault of a file that cannot be opened or that no signal can be read from.
std::shared_ptr<const KCSignalFile> Open(const std::filesystem::path& path);

// Bytes the block cache of each file holds at most; a file takes the figure when it is opened. 0 (the
// default): what a screen of all the file's signals needs.
void SetBlockCacheBytes(std::size_t bytes) noexcept;
std::size_t GetBlockCacheBytes() noexcept;

}  // namespace SignalFile
}  // namespace Bio
