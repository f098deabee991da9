#include "platform/biofile/SignalFile.h"

#include "platform/biofile/CsvFile.h"
#include "platform/biofile/FileFormat.h"
#include "platform/biofile/EdfFile.h"
#include "platform/biofile/EdfHeader.h"
#include "platform/base/Fault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace Bio {
namespace {

// Text holds no NUL byte; a look at the start keeps a binary file of any size from being parsed as CSV.
struct KCStatus {
    std::uint64_t m_nDevice = 0;
    std::uint64_t m_nInode = 0;
    std::uint64_t m_nSize = 0;
    std::int64_t m_nSeconds = 0;
    std::int64_t m_nNanoseconds = 0;
};

KCStatus StatusOf(const struct stat& st) noexcept
{
    return KCStatus{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

std::optional<KCStatus> StatusOf(int fd) noexcept
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return StatusOf(st);
}

std::atomic<std::size_t> g_nBlockCacheBytes{0};  // 0: each file's from its signals

// `path` made absolute and normal; a path that is so already (the usual case) is taken as it is,
// since normalising costs more than the rest of finding an open file.
std::string AbsoluteName(const std::filesystem::path& path)
{
    const std::string& text = path.native();
    const bool normal = !text.empty() && text.front() == '/' && text.find("//") == std::string::npos &&
                        text.find("/./") == std::string::npos && text.find("/../") == std::string::npos &&
                        !(text.size() >= 2 && text.compare(text.size() - 2, 2, "/.") == 0) &&
                        !(text.size() >= 3 && text.compare(text.size() - 3, 3, "/..") == 0);
    if (normal)
        return text;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    return ec ? std::string() : absolute.string();
}

// The file objects open in the process, by absolute path and identity.
using KCKey = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;
std::mutex g_mutexOpen;
std::map<KCKey, std::weak_ptr<const KCSignalFile>> g_mapOpen;

KCKey KeyOf(const std::string& path, const KCStatus& status)
{
    return KCKey{path, status.m_nDevice, status.m_nInode, status.m_nSize, status.m_nSeconds, status.m_nNanoseconds};
}

std::shared_ptr<const KCSignalFile> FindOpen(const KCKey& key)
{
    const std::lock_guard<std::mutex> lock(g_mutexOpen);
    const auto found = g_mapOpen.find(key);
    return found != g_mapOpen.end() ? found->second.lock() : nullptr;
}

// The file object already open for the regular file at `path` as it is now, found without opening
// it again (the open of every further signal of a file costs a few status calls); nullptr when
// there is none or this process may no longer read the file.
std::shared_ptr<const KCSignalFile> FindOpen(const std::filesystem::path& path, const std::string& name)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
        return nullptr;
    return FindOpen(KeyOf(name, StatusOf(st)));
}

// A short read of a file whose size has not changed: not a file that shrank, but one whose size
// promises more than reading gives (the kernel's files under /sys).
std::string DescribeShortRead(const Base::KCBaseByteSource& source)
{
    const std::optional<KCStatus> now = StatusOf(source.GetDescriptor());
    if (now && now->m_nSize >= source.GetSize())
        return "reading gave fewer bytes than the file's size of " + std::to_string(source.GetSize()) +
               " says: not a file of data (as the kernel's files under /sys)";
    return "the file shrank while it was read";
}

}  // namespace

KCSignalFile::KCSignalFile(std::shared_ptr<const Base::KCBaseByteSource> source, std::filesystem::path fileName,
                           std::vector<std::string> labels)
    : m_spSource(std::move(source)), m_pathFile(std::move(fileName)), m_vecLabels(std::move(labels)),
      m_strChangeText(m_pathFile.string() + ": the file changed while open")
{
    if (const std::optional<KCStatus> status = StatusOf(m_spSource->GetDescriptor())) {
        m_nModifiedSeconds = status->m_nSeconds;
        m_nModifiedNanoseconds = status->m_nNanoseconds;
    }
}

std::shared_ptr<KCSignalFile> KCSignalFile::Read(std::shared_ptr<const Base::KCBaseByteSource> source,
                                                 const std::filesystem::path& fileName)
{
    switch (FileFormat::Recognise(*source)) {
    case FileFormat::EFormat::eEdf: return EdfFile::Read(std::move(source), fileName);
    case FileFormat::EFormat::eNone: Base::Fail("neither an EDF or BDF header nor CSV text");
    case FileFormat::EFormat::eEventTable:
    case FileFormat::EFormat::eCsv: break;
    }
    return CsvFile::Read(std::move(source), fileName);
}

const std::vector<KCBioAnnotation>& KCSignalFile::GetAnnotations() const noexcept
{
    static const std::vector<KCBioAnnotation> none;
    return none;
}

bool KCSignalFile::IsUnchanged() const noexcept
{
    const int fd = m_spSource->GetDescriptor();
    if (fd < 0)
        return true;
    const std::optional<KCStatus> now = StatusOf(fd);
    return now && now->m_nSize == m_spSource->GetSize() && now->m_nSeconds == m_nModifiedSeconds &&
           now->m_nNanoseconds == m_nModifiedNanoseconds;
}

bool KCSignalFile::ReadCurrent(std::uint64_t offset, void* buffer, std::size_t count) const noexcept
{
    try {
        if (!HasChanged() && IsUnchanged() && ReadExact(offset, buffer, count))
            return true;
    } catch (...) {
        // a source that fails to read is a file that is no longer as it was
    }
    m_bChanged.store(true, std::memory_order_release);
    return false;
}

std::size_t KCSignalFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const
{
    const std::size_t n = m_spSource->ReadAt(offset, buffer, count);
    m_nBytesRead.fetch_add(n, std::memory_order_relaxed);
    return n;
}

std::string KCSignalFile::DescribeFault(const Base::KCFault& fault) const
{
    return fault.m_eKind == Base::KCFault::eKindShortRead ? DescribeShortRead(*m_spSource) : fault.m_strText;
}

namespace SignalFile {

std::shared_ptr<const KCSignalFile> Open(const std::filesystem::path& path)
{
    const std::string absolute = AbsoluteName(path);
    const std::string& name = absolute.empty() ? path.native() : absolute;
    if (auto open = FindOpen(path, name))
        return open;
    std::string error;
    std::shared_ptr<const Base::KCBaseByteSource> source = Base::KCBaseByteSource::OpenFile(path, error);
    if (!source)
        Base::Fail(error);
    const std::optional<KCStatus> status = StatusOf(source->GetDescriptor());
    if (!status)
        Base::Fail("the file's status cannot be read");
    if (status->m_nSize == 0) {
        char probe = 0;
        if (::pread(source->GetDescriptor(), &probe, 1, 0) > 0)
            Base::Fail(
                "the file's size is given as 0 bytes but it holds data: a file whose size is not known in advance "
                "(as the kernel's files under /proc)");
    }
    const KCKey key = KeyOf(name, *status);
    if (auto file = FindOpen(key))
        return file;
    // Read outside the lock, so that threads opening different files do not wait on each other.
    std::shared_ptr<KCSignalFile> file;
    try {
        file = KCSignalFile::Read(source, path);
    } catch (const Base::KCFault& fault) {
        if (fault.m_eKind == Base::KCFault::eKindShortRead)
            Base::Fail(DescribeShortRead(*source));
        throw;
    }
    if (!absolute.empty())
        file->SetAbsolutePath(absolute);
    const std::lock_guard<std::mutex> lock(g_mutexOpen);
    for (auto it = g_mapOpen.begin(); it != g_mapOpen.end();)
        it = it->second.expired() ? g_mapOpen.erase(it) : std::next(it);
    std::weak_ptr<const KCSignalFile>& entry = g_mapOpen[key];
    if (auto first = entry.lock())
        return first;  // another thread opened the same file meanwhile: one object for both
    entry = file;
    return file;
}

void SetBlockCacheBytes(std::size_t bytes) noexcept { g_nBlockCacheBytes.store(bytes, std::memory_order_relaxed); }

std::size_t GetBlockCacheBytes() noexcept { return g_nBlockCacheBytes.load(std::memory_order_relaxed); }

}  // namespace SignalFile
}  // namespace Bio
