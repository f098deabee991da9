#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Base {

// Where a reader takes its bytes from: a file or a buffer. Every read is bounded by the size
// the source had when it was opened; a file that shrinks afterwards gives short reads, never a fault.
class KCBaseByteSource {
public:
    virtual ~KCBaseByteSource() = default;

    std::uint64_t GetSize() const noexcept { return m_nSize; }
    // Copies up to `count` bytes from `offset`; returns how many were copied (fewer at the end).
    virtual size_t ReadAt(std::uint64_t offset, void* buffer, size_t count) const = 0;
    // True when all `count` bytes were read.
    bool ReadExact(std::uint64_t offset, void* buffer, size_t count) const
    {
        return ReadAt(offset, buffer, count) == count;
    }
    // The open descriptor of a file source (for fstat); −1 for a buffer.
    virtual int GetDescriptor() const noexcept { return -1; }

    // nullptr when the file cannot be opened; `error` then says why.
    static std::unique_ptr<KCBaseByteSource> OpenFile(const std::filesystem::path& path, std::string& error);
    // The file open on `fd`, which the source then owns, of the size it has now; nullptr (and `fd`
    // closed) when that cannot be known.
    static std::unique_ptr<KCBaseByteSource> FromDescriptor(int fd, std::string& error);
    static std::unique_ptr<KCBaseByteSource> FromBuffer(std::vector<std::uint8_t> bytes);

protected:
    explicit KCBaseByteSource(std::uint64_t size) noexcept : m_nSize(size) {}

private:
    std::uint64_t m_nSize;
};

}  // namespace Base
