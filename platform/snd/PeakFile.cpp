#include "platform/snd/PeakFile.h"

#include "platform/snd/Hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

namespace Snd {
namespace {

constexpr char kMagic[8] = {'S', 'T', 'R', 'M', 'P', 'E', 'A', 'K'};
// magic, version, block size, audio size, mtime (2), frames, channels, bits, content hash, path length
constexpr size_t kFixedHeaderSize = 8 + 4 + 4 + 8 + 8 + 8 + 8 + 4 + 4 + 8 + 4;
constexpr size_t kChecksumSize = 8;
constexpr std::uint32_t kMaxChannels = 4096;
constexpr std::uint32_t kMaxBlockSize = 1u << 20;
constexpr std::uint32_t kMaxPathLength = 1u << 16;
constexpr size_t kReadChunkValues = 32 * 1024;  // values read and decoded at a time
constexpr std::uint64_t kContentProbe = 64 * 1024;  // bytes hashed at each end of the audio file

std::uint32_t BytesPerValue(std::uint32_t bits) noexcept { return (bits + 7) / 8; }

// Writes into a buffer sized in advance.
class KCWriter {
public:
    explicit KCWriter(size_t size) : m_vecBytes(size) {}
    void Bytes(const void* data, size_t n)
    {
        std::memcpy(m_vecBytes.data() + m_nPos, data, n);
        m_nPos += n;
    }
    void Unsigned(std::uint64_t value, size_t n) noexcept
    {
        std::uint8_t* out = m_vecBytes.data() + m_nPos;
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(value >> (8 * i));
        m_nPos += n;
    }
    template <int kBytes>
    void Values(const std::vector<std::int32_t>& values) noexcept
    {
        std::uint8_t* out = m_vecBytes.data() + m_nPos;
        for (const std::int32_t v : values) {
            const auto u = static_cast<std::uint32_t>(v);
            for (int b = 0; b < kBytes; ++b)
                *out++ = static_cast<std::uint8_t>(u >> (8 * b));
        }
        m_nPos += values.size() * kBytes;
    }
    void Values(std::uint32_t bytes, const std::vector<std::int32_t>& values) noexcept
    {
        switch (bytes) {
        case 1:
            Values<1>(values);
            break;
        case 2:
            Values<2>(values);
            break;
        case 3:
            Values<3>(values);
            break;
        default:
            Values<4>(values);
            break;
        }
    }
    std::vector<std::uint8_t>& Get() noexcept { return m_vecBytes; }
    size_t GetPosition() const noexcept { return m_nPos; }

private:
    std::vector<std::uint8_t> m_vecBytes;
    size_t m_nPos = 0;
};

class KCReader {
public:
    explicit KCReader(const std::uint8_t* data) noexcept : m_pData(data) {}
    std::uint64_t Unsigned(size_t n) noexcept
    {
        std::uint64_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value |= std::uint64_t{m_pData[m_nPos + i]} << (8 * i);
        m_nPos += n;
        return value;
    }
    std::int64_t Signed64() noexcept
    {
        const std::uint64_t u = Unsigned(8);
        return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u)
                                                          : -static_cast<std::int64_t>(~u) - 1;
    }
    void Skip(size_t n) noexcept { m_nPos += n; }

private:
    const std::uint8_t* m_pData;
    size_t m_nPos = 0;
};

template <int kBytes>
void DecodeValues(const std::uint8_t* in, size_t n, std::int32_t* out) noexcept
{
    constexpr std::uint32_t kSign = std::uint32_t{1} << (8 * kBytes - 1);
    for (size_t i = 0; i < n; ++i, in += kBytes) {
        std::uint32_t u = 0;
        for (int b = 0; b < kBytes; ++b)
            u |= std::uint32_t{in[b]} << (8 * b);
        out[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(u ^ kSign) - static_cast<std::int64_t>(kSign));
    }
}

void Decode(std::uint32_t bytes, const std::uint8_t* in, size_t n, std::int32_t* out) noexcept
{
    switch (bytes) {
    case 1:
        DecodeValues<1>(in, n, out);
        break;
    case 2:
        DecodeValues<2>(in, n, out);
        break;
    case 3:
        DecodeValues<3>(in, n, out);
        break;
    default:
        DecodeValues<4>(in, n, out);
        break;
    }
}

}  // namespace

bool KCSndPeakFileHeader::operator==(const KCSndPeakFileHeader& other) const noexcept
{
    return m_nAudioFileSize == other.m_nAudioFileSize && m_nModifiedSeconds == other.m_nModifiedSeconds &&
        m_nModifiedNanoseconds == other.m_nModifiedNanoseconds && m_nFrames == other.m_nFrames &&
        m_nChannels == other.m_nChannels && m_nBitsPerSample == other.m_nBitsPerSample &&
        m_nBlockSize == other.m_nBlockSize && m_nContentHash == other.m_nContentHash &&
        m_strAudioPath == other.m_strAudioPath;
}

std::vector<std::uint8_t> KCSndPeakFile::Serialize() const
{
    const std::uint32_t bytes = BytesPerValue(m_header.m_nBitsPerSample);
    size_t size = kFixedHeaderSize + m_header.m_strAudioPath.size() + kChecksumSize;
    for (const Level& level : m_vecChannels)
        size += 2 * level.size() * bytes;
    KCWriter writer(size);
    writer.Bytes(kMagic, sizeof kMagic);
    writer.Unsigned(kFormatVersion, 4);
    writer.Unsigned(m_header.m_nBlockSize, 4);
    writer.Unsigned(m_header.m_nAudioFileSize, 8);
    writer.Unsigned(static_cast<std::uint64_t>(m_header.m_nModifiedSeconds), 8);
    writer.Unsigned(static_cast<std::uint64_t>(m_header.m_nModifiedNanoseconds), 8);
    writer.Unsigned(m_header.m_nFrames, 8);
    writer.Unsigned(m_header.m_nChannels, 4);
    writer.Unsigned(m_header.m_nBitsPerSample, 4);
    writer.Unsigned(m_header.m_nContentHash, 8);
    writer.Unsigned(m_header.m_strAudioPath.size(), 4);
    writer.Bytes(m_header.m_strAudioPath.data(), m_header.m_strAudioPath.size());
    for (const Level& level : m_vecChannels) {
        writer.Values(bytes, level.m_vecMin);
        writer.Values(bytes, level.m_vecMax);
    }
    writer.Unsigned(Hash64(writer.Get().data(), writer.GetPosition()), 8);
    return std::move(writer.Get());
}

std::optional<KCSndPeakFile> KCSndPeakFile::Parse(const Base::KCBaseByteSource& source)
{
    const std::uint64_t size = source.GetSize();
    if (size < kFixedHeaderSize + kChecksumSize)
        return std::nullopt;
    std::uint8_t fixed[kFixedHeaderSize];
    if (!source.ReadExact(0, fixed, sizeof fixed) || std::memcmp(fixed, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    KCReader header(fixed);
    header.Skip(sizeof kMagic);
    KCSndPeakFile file;
    KCSndPeakFileHeader& h = file.m_header;
    if (header.Unsigned(4) != kFormatVersion)
        return std::nullopt;
    h.m_nBlockSize = static_cast<std::uint32_t>(header.Unsigned(4));
    h.m_nAudioFileSize = header.Unsigned(8);
    h.m_nModifiedSeconds = header.Signed64();
    h.m_nModifiedNanoseconds = header.Signed64();
    h.m_nFrames = header.Unsigned(8);
    h.m_nChannels = static_cast<std::uint32_t>(header.Unsigned(4));
    h.m_nBitsPerSample = static_cast<std::uint32_t>(header.Unsigned(4));
    h.m_nContentHash = header.Unsigned(8);
    const std::uint64_t pathLength = header.Unsigned(4);
    if (h.m_nBlockSize == 0 || h.m_nBlockSize > kMaxBlockSize || (h.m_nBlockSize & (h.m_nBlockSize - 1)) != 0 ||
        h.m_nChannels == 0 || h.m_nChannels > kMaxChannels || h.m_nBitsPerSample == 0 || h.m_nBitsPerSample > 32 ||
        pathLength > kMaxPathLength)
        return std::nullopt;

    // The size the header implies must be exactly the size of the file; computed so that no
    // header value can overflow it.
    const std::uint64_t blocks = h.m_nFrames / h.m_nBlockSize + (h.m_nFrames % h.m_nBlockSize != 0 ? 1 : 0);
    const std::uint64_t bytes = BytesPerValue(h.m_nBitsPerSample);
    const std::uint64_t available = size - kFixedHeaderSize - kChecksumSize;
    if (pathLength > available)
        return std::nullopt;
    const std::uint64_t valueBytes = available - pathLength;
    if (blocks > valueBytes / (2 * bytes * h.m_nChannels) || blocks * 2 * bytes * h.m_nChannels != valueBytes)
        return std::nullopt;

    // Read in pieces, each hashed and decoded in turn; the checksum is compared at the end.
    KCSndHash64 hash;
    hash.Update(fixed, sizeof fixed);
    h.m_strAudioPath.resize(static_cast<size_t>(pathLength));
    if (!source.ReadExact(kFixedHeaderSize, h.m_strAudioPath.data(), h.m_strAudioPath.size()))
        return std::nullopt;
    hash.Update(h.m_strAudioPath.data(), h.m_strAudioPath.size());
    std::uint64_t offset = kFixedHeaderSize + pathLength;
    std::vector<std::uint8_t> chunk(kReadChunkValues * bytes);
    const auto n = static_cast<size_t>(blocks);
    auto readValues = [&](std::vector<std::int32_t>& values) {
        values.resize(n);
        for (size_t done = 0; done < n;) {
            const size_t take = std::min(kReadChunkValues, n - done);
            if (!source.ReadExact(offset, chunk.data(), take * bytes))
                return false;
            hash.Update(chunk.data(), take * bytes);
            Decode(static_cast<std::uint32_t>(bytes), chunk.data(), take, values.data() + done);
            offset += take * bytes;
            done += take;
        }
        return true;
    };
    file.m_vecChannels.resize(h.m_nChannels);
    for (Level& level : file.m_vecChannels)
        if (!readValues(level.m_vecMin) || !readValues(level.m_vecMax))
            return std::nullopt;
    std::uint8_t stored[kChecksumSize];
    if (!source.ReadExact(offset, stored, sizeof stored) || KCReader(stored).Unsigned(8) != hash.Final())
        return std::nullopt;
    return file;
}

bool KCSndPeakFile::Save(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes)
{
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp.%ld.%016llx", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(tag));
    std::filesystem::path temporary = target;
    temporary += suffix;

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool closed = ::close(fd) == 0;
    if (done != bytes.size() || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::filesystem::path KCSndPeakFile::GetCacheFolder()
{
    auto env = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "";
    };
    std::filesystem::path folder;
    if (const std::string dir = env("STRM_PEAK_CACHE_DIR"); !dir.empty())
        folder = dir;
    else if (const std::string xdg = env("XDG_CACHE_HOME"); !xdg.empty() && xdg.front() == '/')
        folder = std::filesystem::path(xdg) / "strm" / "peaks";
    else if (const std::string home = env("HOME"); !home.empty())
        folder = std::filesystem::path(home) / ".cache" / "strm" / "peaks";
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
    }
    return folder;
}

std::filesystem::path KCSndPeakFile::GetPath(const std::filesystem::path& folder, const std::string& absoluteAudioPath)
{
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.peak",
                  static_cast<unsigned long long>(Hash64(absoluteAudioPath.data(), absoluteAudioPath.size())));
    return folder / name;
}

std::uint64_t KCSndPeakFile::HashContent(const Base::KCBaseByteSource& source)
{
    const std::uint64_t size = source.GetSize();
    const std::uint64_t head = std::min(size, kContentProbe);
    const std::uint64_t tailStart = size - std::min(size - head, kContentProbe);
    std::vector<std::uint8_t> bytes(static_cast<size_t>(head + (size - tailStart)));
    const size_t got = source.ReadAt(0, bytes.data(), static_cast<size_t>(head)) +
        source.ReadAt(tailStart, bytes.data() + head, static_cast<size_t>(size - tailStart));
    return Hash64(bytes.data(), got, size);
}

}  // namespace Snd
