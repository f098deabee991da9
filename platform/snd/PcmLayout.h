#pragma once

#include "platform/base/ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Snd {

// Where the raw PCM or floating-point samples of a WAV or AIFF file lie, so that single blocks can
// be read from the file's bytes without a decoder. Found by walking the container's chunk list, bounds-checked.
class KCSndPcmLayout {
public:
    // The layout of a file that libsndfile opened with `format`, `channels` and `frames`; nothing
    // for other containers and codecs or when the chunks do not fit that description.
    static std::optional<KCSndPcmLayout> Find(const Base::KCBaseByteSource& source, int format, std::uint32_t channels,
                                              std::int64_t frames);

    // True when the container declares more audio data than the file holds (a file cut short);
    // the placeholder sizes of a file still being written do not count.
    bool IsTruncated() const noexcept { return m_bTruncated; }

    // Reads up to `count` frames from frame `start` as interleaved raw values; returns the
    // number of frames read (fewer where the file has become shorter).
    std::int64_t Read(const Base::KCBaseByteSource& source, std::int64_t start, std::int64_t count, std::int32_t* out,
                      std::vector<std::uint8_t>& scratch) const;

    // 16-bit samples are read straight into `out` in the host's byte order, without a conversion.
    bool HasSixteenBitSamples() const noexcept { return m_nBytesPerSample == 2 && !m_bFloat; }
    // As Read, for 16-bit samples only (0 otherwise).
    std::int64_t Read16(const Base::KCBaseByteSource& source, std::int64_t start, std::int64_t count,
                        std::int16_t* out) const;

private:
    std::uint64_t m_nDataOffset = 0;
    std::uint32_t m_nBytesPerSample = 0;
    std::uint32_t m_nChannels = 0;
    std::int64_t m_nFrames = 0;
    bool m_bBigEndian = false;
    bool m_bTruncated = false;
    bool m_bFloat = false;
    void (*m_pfnConvert)(const std::uint8_t*, size_t, std::int32_t*) = nullptr;
};

}  // namespace Snd
