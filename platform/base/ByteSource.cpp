/*
 * Serves bytes by offset from an open file or a memory buffer through one interface. OpenFile
 * hands its descriptor to FromDescriptor, which takes the file's size once and gives the
 * descriptor to the source that closes it. Both sources cut each read at that size, so a count
 * below the request means the end was reached or, for a file, that reading stopped early.
 */
#include "platform/base/ByteSource.h"

#include "platform/base/RegularFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Base {
namespace {

class KCFileByteSource final : public KCBaseByteSource {
public:
    KCFileByteSource(int fd, std::uint64_t size) noexcept : KCBaseByteSource(size), m_fd(fd) {}
    ~KCFileByteSource() override { ::close(m_fd); }
    KCFileByteSource(const KCFileByteSource&) = delete;
    KCFileByteSource& operator=(const KCFileByteSource&) = delete;

    size_t ReadAt(std::uint64_t offset, void* buffer, size_t count) const override
    {
        if (offset >= GetSize())
            return 0;
        count = static_cast<size_t>(std::min<std::uint64_t>(count, GetSize() - offset));
        size_t done = 0;
        while (done < count) {
            // pread takes its own offset and leaves the descriptor's position alone, so reads do
            // not depend on their order. It may return less than asked, hence the loop.
            const ssize_t n =
                ::pread(m_fd, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            // End of file and a read error both end the loop; the caller sees only the short
            // count.
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

    int GetDescriptor() const noexcept override { return m_fd; }

private:
    int m_fd;
};

class KCBufferByteSource final : public KCBaseByteSource {
public:
    // The base is initialised before the member, so the size is taken before the bytes are moved
    // away.
    explicit KCBufferByteSource(std::vector<std::uint8_t> bytes) noexcept
        : KCBaseByteSource(bytes.size()), m_vecBytes(std::move(bytes))
    {
    }

    size_t ReadAt(std::uint64_t offset, void* buffer, size_t count) const override
    {
        if (offset >= m_vecBytes.size())
            return 0;
        count = static_cast<size_t>(std::min<std::uint64_t>(count, m_vecBytes.size() - offset));
        if (count != 0)
            std::memcpy(buffer, m_vecBytes.data() + offset, count);
        return count;
    }

private:
    std::vector<std::uint8_t> m_vecBytes;
};

}  // namespace

std::unique_ptr<KCBaseByteSource> KCBaseByteSource::OpenFile(const std::filesystem::path& path, std::string& error)
{
    const int fd = OpenRegularFile(path, error);
    return fd < 0 ? nullptr : FromDescriptor(fd, error);
}

std::unique_ptr<KCBaseByteSource> KCBaseByteSource::FromDescriptor(int fd, std::string& error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The message is made before close, which may change errno.
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<KCFileByteSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<KCBaseByteSource> KCBaseByteSource::FromBuffer(std::vector<std::uint8_t> bytes)
{
    return std::make_unique<KCBufferByteSource>(std::move(bytes));
}

}  // namespace Base
