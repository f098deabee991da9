#include "platform/snd/SoundFile.h"

#include <strm/snd/KCSndError.h>

#include "platform/base/RegularFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Snd {
namespace {

struct KCCodec {
    std::uint16_t m_nBits;
    bool m_bFloat;
};

// Bit depth of the values served for a libsndfile sub-type. Lossy codecs decode to floats that
// may overshoot full scale, so they take the clamped float path like float files.
KCCodec CodecOf(int subtype) noexcept
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8: return {8, false};
    case SF_FORMAT_DWVW_12: return {12, false};
    case SF_FORMAT_ALAC_20: return {20, false};
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_ALAC_24: return {24, false};
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: return {32, false};
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return {kFloatBits, true};
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return {16, true};
    case SF_FORMAT_DWVW_N: return {24, true};
    default:  // 16-bit PCM and the codecs that decode to 16 bits (ADPCM, G.72x, µ-law, A-law, GSM, ALAC 16, DPCM 16)
        return {16, false};
    }
}

// libsndfile keeps the reason of a failed open in one process-wide variable, which every open
// writes; opens are serialised so that the reason read is the one of this open.
std::mutex g_openMutex;

}  // namespace

KCSndSoundFile::KCSndSoundFile(const std::filesystem::path& path, const std::string& displayName)
    : m_pathFile(path), m_strDisplay(displayName)
{
    SF_INFO info{};
    m_pFile = Open(info);
    auto fail = [&](const std::string& reason) {
        sf_close(m_pFile);
        m_pFile = nullptr;
        throw KCSndError(displayName, reason);
    };
    if (info.channels <= 0 || info.samplerate <= 0)
        fail("no audio channels or no sample rate in the header");
    if (info.frames <= 0)
        fail("the file holds no audio frames");
    if (info.frames == SF_COUNT_MAX)
        fail("the length of the audio is unknown");
    m_nFrames = info.frames;
    m_nChannels = static_cast<std::uint32_t>(info.channels);
    m_nSampleRate = info.samplerate;
    m_nFormat = info.format;
    const KCCodec codec = CodecOf(info.format & SF_FORMAT_SUBMASK);
    m_nBits = codec.m_nBits;
    m_bFloat = codec.m_bFloat;
}

KCSndSoundFile::~KCSndSoundFile() { sf_close(m_pFile); }

sf_private_tag* KCSndSoundFile::Open(SF_INFO& info) const
{
    std::string error;
    const int fd = Base::OpenRegularFile(m_pathFile, error);
    if (fd < 0)
        throw KCSndError(m_strDisplay, error);
    // libsndfile owns the descriptor from here: it closes it when the open fails (whatever it
    // is told) and at sf_close
    const std::lock_guard<std::mutex> lock(g_openMutex);
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (file == nullptr)
        throw KCSndError(m_strDisplay, sf_strerror(nullptr));
    return file;
}

bool KCSndSoundFile::SeekTo(std::int64_t start)
{
    if (sf_seek(m_pFile, start, SEEK_SET) == start) {
        m_nPosition = start;
        return true;
    }
    if (m_bSeeksOnly) {
        m_nPosition = -1;
        return false;
    }
    // A codec that cannot seek (G.721, GSM 6.10, XI DPCM) decodes forward from where it stands,
    // or from the start of a fresh open when that lies behind.
    if (m_nPosition < 0 || start < m_nPosition) {
        SF_INFO info{};
        try {
            SNDFILE* fresh = Open(info);
            sf_close(m_pFile);
            m_pFile = fresh;
        } catch (const KCSndError&) {
            m_nPosition = -1;
            return false;
        }
        m_nPosition = 0;
    }
    std::vector<double> skipped(static_cast<size_t>(kSkipFrames) * m_nChannels);
    while (m_nPosition < start) {
        const sf_count_t got = sf_readf_double(m_pFile, skipped.data(), std::min(kSkipFrames, start - m_nPosition));
        if (got <= 0) {
            m_nPosition = -1;
            return false;
        }
        m_nPosition += got;
    }
    return true;
}

bool KCSndSoundFile::IsFloatingPoint() const noexcept
{
    const int subtype = m_nFormat & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

bool KCSndSoundFile::DecodesAlikeAfterSeeking() const noexcept
{
    if ((m_nFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        return true;
    switch (m_nFormat & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

std::string KCSndSoundFile::GetErrorText() const
{
    return sf_error(m_pFile) == SF_ERR_NO_ERROR ? std::string() : sf_strerror(m_pFile);
}

std::atomic<bool> KCSndSoundFile::s_bFlipAfterSeekForTests{false};

template <typename T, typename Decode>
std::int64_t KCSndSoundFile::ReadWith(std::int64_t start, std::int64_t count, T* out, Decode&& decode)
{
    if (start < 0 || start >= m_nFrames || count <= 0)
        return 0;
    count = std::min(count, m_nFrames - start);
    const bool seeks = start != m_nPosition;
    if (seeks && !SeekTo(start))
        return 0;
    const sf_count_t got = decode(static_cast<sf_count_t>(count));
    if (got <= 0) {
        m_nPosition = -1;
        return 0;
    }
    m_nPosition += got;
    if (seeks && start > 0 && s_bFlipAfterSeekForTests.load(std::memory_order_relaxed))
        out[0] = static_cast<T>(out[0] ^ 1);
    return got;
}

std::int64_t KCSndSoundFile::Read16(std::int64_t start, std::int64_t count, std::int16_t* out)
{
    return ReadWith(start, count, out, [&](sf_count_t frames) { return sf_readf_short(m_pFile, out, frames); });
}

std::int64_t KCSndSoundFile::Read(std::int64_t start, std::int64_t count, std::int32_t* out)
{
    return ReadWith(start, count, out, [&](sf_count_t frames) {
        const size_t nrOfValues = static_cast<size_t>(frames) * m_nChannels;
        sf_count_t got = 0;
        if (m_bFloat) {
            m_vecFloat.resize(nrOfValues);
            got = sf_readf_double(m_pFile, m_vecFloat.data(), frames);
            const double scale = std::ldexp(1.0, m_nBits - 1);
            const size_t n = static_cast<size_t>(std::max<sf_count_t>(got, 0)) * m_nChannels;
            for (size_t i = 0; i < n; ++i) {
                out[i] = FloatToRaw(m_vecFloat[i], scale);
            }
        } else {
            got = sf_readf_int(m_pFile, out, frames);
            const int shift = 32 - m_nBits;
            if (shift > 0) {
                const size_t n = static_cast<size_t>(std::max<sf_count_t>(got, 0)) * m_nChannels;
                for (size_t i = 0; i < n; ++i)
                    out[i] >>= shift;  // arithmetic: left-justified values back to b bits
            }
        }
        return got;
    });
}

}  // namespace Snd
