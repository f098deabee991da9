#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct sf_private_tag;
struct SF_INFO;

namespace Snd {

// Float and double samples are served as raw values of this many bits.
constexpr std::uint16_t kFloatBits = 24;

// A floating-point sample (full scale ±1) as a raw value of `bits`: rounded, clamped to the range,
// NaN as 0.
inline std::int32_t FloatToRaw(double sample, double fullScale) noexcept
{
    const double v = sample * fullScale;
    return std::isnan(v) ? 0 : static_cast<std::int32_t>(std::clamp(std::round(v), -fullScale, fullScale - 1));
}

// One audio file opened with libsndfile, read as raw integer values at the file's bit depth:
// integer codecs as stored (unsigned 8-bit centred), float codecs scaled to b bits and clamped.
class KCSndSoundFile {
public:
    // Opens only a regular file, without blocking on a FIFO or device. Throws KCSndError naming
    // `displayName` and the reason.
    KCSndSoundFile(const std::filesystem::path& path, const std::string& displayName);
    ~KCSndSoundFile();
    KCSndSoundFile(const KCSndSoundFile&) = delete;
    KCSndSoundFile& operator=(const KCSndSoundFile&) = delete;

    std::int64_t GetNrOfFrames() const noexcept { return m_nFrames; }
    std::uint32_t GetNrOfChannels() const noexcept { return m_nChannels; }
    int GetSampleRate() const noexcept { return m_nSampleRate; }
    int GetFormat() const noexcept { return m_nFormat; }
    std::uint16_t GetBitsPerSample() const noexcept { return m_nBits; }
    // Float or double samples, served as values of GetBitsPerSample() bits.
    bool IsFloatingPoint() const noexcept;

    // Reads up to `count` frames from frame `start` as interleaved raw values into `out`
    // (count × channels values); returns the number of frames read, fewer at the end or on a
    // decoding error.
    std::int64_t Read(std::int64_t start, std::int64_t count, std::int32_t* out);
    // Integer codecs of 16 bits: the same values as Read, 16 bits each, without widening them.
    bool HasSixteenBitValues() const noexcept { return m_nBits == 16 && !m_bFloat; }
    // Only where HasSixteenBitValues().
    std::int64_t Read16(std::int64_t start, std::int64_t count, std::int16_t* out);
    // Whether libsndfile seeks this codec to the exact frame and decodes there the very values a
    // decode from the start gives, so that parts of the file may be decoded apart: uncompressed
    // samples, FLAC, and the lossy codecs it seeks by decoding on from an earlier page or frame
    // (Vorbis, Opus, MPEG audio). Codecs that cannot seek, or whose seeks were not checked so
    // (ADPCM, G.72x, GSM, DWVW, ALAC), are not.
    bool DecodesAlikeAfterSeeking() const noexcept;
    // From now on a read whose start libsndfile cannot seek to fails, instead of decoding on from an
    // earlier place to get there.
    void RefuseSlowSeeks() noexcept { m_bSeeksOnly = true; }
    // libsndfile's account of the last failure; empty when it reports none.
    std::string GetErrorText() const;

    // Tests only: while set, every read that starts by seeking past the first frame has the lowest
    // bit of its first value flipped, as from a codec that decodes otherwise after a seek.
    static std::atomic<bool> s_bFlipAfterSeekForTests;

private:
    static constexpr std::int64_t kSkipFrames = 4096;

    sf_private_tag* Open(SF_INFO& info) const;
    // Puts the decoder at frame `start`; false when it cannot get there.
    bool SeekTo(std::int64_t start);
    // Up to `count` frames from `start` through decode(frames), which returns the frames decoded.
    template <typename T, typename Decode>
    std::int64_t ReadWith(std::int64_t start, std::int64_t count, T* out, Decode&& decode);

    std::filesystem::path m_pathFile;
    std::string m_strDisplay;
    sf_private_tag* m_pFile = nullptr;
    std::int64_t m_nFrames = 0;
    std::uint32_t m_nChannels = 0;
    int m_nSampleRate = 0;
    int m_nFormat = 0;
    std::uint16_t m_nBits = 0;
    bool m_bFloat = false;  // decoded through doubles, scaled and clamped
    bool m_bSeeksOnly = false;
    std::int64_t m_nPosition = 0;
    std::vector<double> m_vecFloat;
};

}  // namespace Snd
