/*
 * Packs a frame index into a flat little-endian payload, unpacks it again, and opens a video's
 * index by way of a cache file. The path overload of Open makes the byte source and the absolute
 * path, and the other overload does the work: it tries the cache, and on any miss reads the
 * packets and saves the result. The encoder and the decoder share one layout, so a change to
 * either needs the same change in the other and a new kFormatVersion. Unpacked values pass through
 * KCFrameIndex::FromTimes, which derives the remaining fields and refuses times that form no valid
 * index.
 */
#include "platform/video/FrameIndexFile.h"

#include "platform/base/ByteOrder.h"
#include "platform/base/CacheFile.h"
#include "platform/video/MediaFile.h"

#include <strm/base/KCBasePathText.h>

#include <cstring>
#include <new>

namespace Video::FrameIndexFile {
namespace {

// count, duration, time base numerator and denominator, first tick, warning length
constexpr size_t kFixedBytes = 8 + 8 + 4 + 4 + 8 + 4;
// Both directions use this limit: the encoder cuts a longer warning to it, and the decoder refuses
// a payload that claims more.
constexpr std::uint32_t kMaxWarningBytes = 1 << 16;

// Copying the bit pattern instead of formatting the number brings a duration such as 33366.67 back
// exactly, and memcpy avoids reading a double through a pointer of another type.
std::uint64_t DoubleBits(double value) noexcept
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double BitsDouble(std::uint64_t bits) noexcept
{
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

std::vector<std::uint8_t> EncodePayload(const KCFrameIndex& index)
{
    const std::string& warning = index.GetWarning();
    const size_t warningBytes = std::min<size_t>(warning.size(), kMaxWarningBytes);
    // The fixed part takes 36 bytes, so three frames with a 10-byte warning need 36 + 10 + 24 = 70
    // bytes, which is the exact size DecodePayload demands.
    std::vector<std::uint8_t> payload(kFixedBytes + warningBytes + 8 * index.GetTimes().size());
    std::uint8_t* at = payload.data();
    Base::StoreLE64(at, static_cast<std::uint64_t>(index.GetNrOfFrames()));
    Base::StoreLE64(at + 8, DoubleBits(index.GetFrameDuration()));
    Base::StoreLE32(at + 16, static_cast<std::uint32_t>(index.GetTimeBase().m_nNumerator));
    Base::StoreLE32(at + 20, static_cast<std::uint32_t>(index.GetTimeBase().m_nDenominator));
    Base::StoreLE64(at + 24, static_cast<std::uint64_t>(index.GetFirstTick()));
    Base::StoreLE32(at + 32, static_cast<std::uint32_t>(warningBytes));
    std::memcpy(at + kFixedBytes, warning.data(), warningBytes);
    at += kFixedBytes + warningBytes;
    for (const std::int64_t time : index.GetTimes()) {
        Base::StoreLE64(at, static_cast<std::uint64_t>(time));
        at += 8;
    }
    return payload;
}

std::optional<KCFrameIndex> DecodePayload(const std::vector<std::uint8_t>& payload)
{
    // This must come before the loads below, which read inside the fixed part, and before the
    // unsigned subtraction of kFixedBytes, which would wrap for a shorter payload.
    if (payload.size() < kFixedBytes)
        return std::nullopt;
    const std::uint8_t* at = payload.data();
    // A count of 2^61 would make 8 * count wrap to 0 and could satisfy the size equality, so the
    // test by division has to stand beside it.
    const std::uint64_t count = Base::LoadLE64(at);
    const std::uint32_t warningBytes = Base::LoadLE32(at + 32);
    // The count is checked against the bytes that hold it before anything is sized by it.
    if (warningBytes > kMaxWarningBytes || count > (payload.size() - kFixedBytes) / 8 ||
        payload.size() != kFixedBytes + warningBytes + 8 * count)
        return std::nullopt;
    const KCTimeBase timeBase{static_cast<std::int32_t>(Base::LoadLE32(at + 16)),
                              static_cast<std::int32_t>(Base::LoadLE32(at + 20))};
    std::string warning(reinterpret_cast<const char*>(at + kFixedBytes), warningBytes);
    std::vector<std::int64_t> times(static_cast<size_t>(count));
    const std::uint8_t* time = at + kFixedBytes + warningBytes;
    for (std::int64_t& t : times) {
        t = static_cast<std::int64_t>(Base::LoadLE64(time));
        time += 8;
    }
    // The reason for a refusal is dropped here, because to the caller a bad payload is just a
    // cache miss.
    std::string error;
    return KCFrameIndex::FromTimes(std::move(times), BitsDouble(Base::LoadLE64(at + 8)), timeBase,
                                   static_cast<std::int64_t>(Base::LoadLE64(at + 24)), std::move(warning), error);
}

std::optional<KCFrameIndex> Open(std::shared_ptr<const Base::KCBaseByteSource> source, const std::string& absolutePath,
                                 std::string& error)
{
    // An empty cachePath means no caching: it stays empty without an absolute path or a cache
    // folder, and the save below is then skipped.
    std::filesystem::path cachePath;
    Base::KCBaseFileIdentity identity;
    if (!absolutePath.empty()) {
        if (const std::filesystem::path folder = Base::CacheFile::GetFolder(); !folder.empty()) {
            cachePath = Base::CacheFile::GetPath(folder, absolutePath, kExtension);
            // The identity has to be taken here, while `source` is still held; it is moved into
            // the media file below.
            identity = Base::CacheFile::IdentityOf(*source, absolutePath);
            if (auto stored = Base::CacheFile::Read(cachePath, kMagic, kFormatVersion);
                stored && stored->m_identity == identity)
                if (auto index = DecodePayload(stored->m_vecPayload))
                    return index;
        }
    }
    try {
        const std::unique_ptr<KCMediaFile> media = KCMediaFile::Open(std::move(source), error);
        if (!media)
            return std::nullopt;
        std::optional<KCFrameIndex> index = KCFrameIndex::Build(*media, error);
        if (index && !cachePath.empty())
            Base::CacheFile::Save(cachePath,
                                  Base::CacheFile::Wrap(kMagic, kFormatVersion, identity, EncodePayload(*index)));
        return index;
    } catch (const std::bad_alloc&) {
        error = "not enough memory to index the video's frames";
        return std::nullopt;
    }
}

std::optional<KCFrameIndex> Open(const std::filesystem::path& file, std::string& error)
{
    const std::string name = Base::PathToUtf8(file);
    std::shared_ptr<const Base::KCBaseByteSource> source = Base::KCBaseByteSource::OpenFile(file, error);
    if (!source) {
        error = name + ": cannot be read (" + error + ")";
        return std::nullopt;
    }
    std::error_code ec;
    // Normalizing makes spellings such as a/../v.mp4 and v.mp4 lead to the same path text. When no
    // absolute path can be formed, an empty one is passed on, which turns the cache off.
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec).lexically_normal();
    std::optional<KCFrameIndex> index = Open(std::move(source), ec ? std::string() : Base::PathToUtf8(absolute), error);
    if (!index)
        error = name + ": " + error;
    return index;
}

}  // namespace Video::FrameIndexFile
