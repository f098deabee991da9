#include <strm/base/KCBaseMathUtils.h>
#include <strm/snd/KCSndAudioStreamProxy.h>
#include <strm/snd/KCSndError.h>

#include "platform/base/ByteSource.h"
#include "platform/base/MinMaxPyramid.h"
#include "platform/snd/PcmLayout.h"
#include "platform/snd/PeakBuilder.h"
#include "platform/snd/PeakFile.h"
#include "platform/snd/SampleCache.h"
#include "platform/snd/SoundFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using Pyramid = Base::KCBaseMinMaxPyramid<std::int32_t>;

constexpr std::uint32_t kPeakBlockFrames = 128;  // level-0 entries of the peak file
constexpr std::int64_t kDecodeChunkFrames = 16384;  // frames per read while building the peaks
constexpr std::int64_t kVerifyFrames = 1024;  // frames compared at each end before bytes are read directly
constexpr std::uint32_t kMaxBlockValues = 8192;  // bounds one cache block of a file with many channels
constexpr std::uint32_t kDecodedBlockFrames = 4096;  // a compressed frame's worth: one seek, one decode
constexpr std::uint32_t kCacheSlots = 32;

thread_local KCSndAudioStreamProxy::ProgressScope* t_pProgress = nullptr;

// `wanted` frames per cache block, halved while a block of all channels holds more than
// kMaxBlockValues values, but never below `minimum`.
std::uint32_t BlockFramesFor(std::uint32_t channels, std::uint32_t wanted, std::uint32_t minimum)
{
    std::uint32_t frames = wanted;
    while (frames > minimum && std::uint64_t{frames} * channels > kMaxBlockValues)
        frames /= 2;
    return frames;
}

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    for (const wchar_t wc : text) {
        auto c = static_cast<std::uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

KCSndAudioStreamProxy::ProgressScope::ProgressScope(std::function<void(double)> callback)
    : m_fnCallback(std::move(callback)), m_pOuter(t_pProgress)
{
    t_pProgress = this;
}

KCSndAudioStreamProxy::ProgressScope::~ProgressScope() { t_pProgress = m_pOuter; }

struct KCSndAudioStreamProxy::Impl {
    std::filesystem::path m_pathFile;
    std::wstring m_strName;
    std::string m_strDisplay;  // the file as messages name it
    std::filesystem::path m_pathPeak;
    EPeakSource m_ePeakSource = ePeakSourceBuiltInMemory;

    std::int64_t m_nFrames = 0;
    std::uint32_t m_nChannels = 0;
    double m_dSampleRate = 0.0;
    std::uint16_t m_nBits = 0;

    std::unique_ptr<Snd::KCSndSoundFile> m_upSound;  // released when the bytes are read directly
    std::unique_ptr<Base::KCBaseByteSource> m_upBytes;
    std::optional<Snd::KCSndPcmLayout> m_optPcm;
    std::vector<std::uint8_t> m_vecScratch;
    std::vector<Pyramid> m_vecPyramids;
    std::optional<Snd::KCSndSampleCache> m_optCache;

    void Open(const std::wstring& file, const std::wstring& name);
    Snd::KCSndPeakFileHeader DescribeAudio(const std::string& absolutePath) const;
    bool LoadPeakFile(const Snd::KCSndPeakFileHeader& expected);
    void BuildPeaks(const Snd::KCSndPeakFileHeader& header);
    bool CanReadBytesDirectly();
    std::int64_t ReadFrames(std::int64_t start, std::int64_t count, std::int32_t* out);
};

void KCSndAudioStreamProxy::Impl::Open(const std::wstring& file, const std::wstring& name)
{
    m_strName = name;
    try {
        m_pathFile = std::filesystem::path(file);
    } catch (const std::exception&) {
        throw KCSndError("(audio file)", "the file name is not valid text");
    }
    m_strDisplay = m_pathFile.string();

    m_upSound = std::make_unique<Snd::KCSndSoundFile>(m_pathFile, m_strDisplay);
    m_nFrames = m_upSound->GetNrOfFrames();
    m_nChannels = m_upSound->GetNrOfChannels();
    m_dSampleRate = m_upSound->GetSampleRate();
    m_nBits = m_upSound->GetBitsPerSample();

    std::string error;
    m_upBytes = Base::KCBaseByteSource::OpenFile(m_pathFile, error);
    if (!m_upBytes)
        throw KCSndError(m_strDisplay, error);
    m_optPcm = Snd::KCSndPcmLayout::Find(*m_upBytes, m_upSound->GetFormat(), m_nChannels, m_nFrames);
    if (m_optPcm && m_optPcm->IsTruncated())
        throw KCSndError(m_strDisplay, "the file is truncated: its header declares more audio data than it holds");

    const bool direct = CanReadBytesDirectly();
    if (direct)
        m_upSound.reset();
    else
        m_optPcm.reset();

    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(m_pathFile, ec).lexically_normal();
    const Snd::KCSndPeakFileHeader header = DescribeAudio(ec ? m_strDisplay : absolute.string());
    if (const std::filesystem::path folder = Snd::KCSndPeakFile::GetCacheFolder(); !folder.empty())
        m_pathPeak = Snd::KCSndPeakFile::GetPath(folder, header.m_strAudioPath);
    if (!LoadPeakFile(header))
        BuildPeaks(header);

    if (!direct)
        m_upBytes.reset();
    // PCM blocks cost one small read each, so they match the peak blocks; decoded blocks are larger,
    // as a compressed file is sought and decoded a frame of its codec at a time.
    const std::uint32_t blockFrames = direct ? kPeakBlockFrames : kDecodedBlockFrames;
    m_optCache.emplace(
        m_nChannels, m_nFrames, BlockFramesFor(m_nChannels, blockFrames, kPeakBlockFrames), kCacheSlots,
        [this](std::int64_t start, std::int64_t count, std::int32_t* out) { return ReadFrames(start, count, out); });
}

std::int64_t KCSndAudioStreamProxy::Impl::ReadFrames(std::int64_t start, std::int64_t count, std::int32_t* out)
{
    return m_optPcm ? m_optPcm->Read(*m_upBytes, start, count, out, m_vecScratch) : m_upSound->Read(start, count, out);
}

Snd::KCSndPeakFileHeader KCSndAudioStreamProxy::Impl::DescribeAudio(const std::string& absolutePath) const
{
    Snd::KCSndPeakFileHeader header;
    struct stat st {};
    if (::stat(m_pathFile.c_str(), &st) == 0) {
        header.m_nModifiedSeconds = st.st_mtim.tv_sec;
        header.m_nModifiedNanoseconds = st.st_mtim.tv_nsec;
    }
    header.m_nAudioFileSize = m_upBytes->GetSize();
    header.m_nFrames = static_cast<std::uint64_t>(m_nFrames);
    header.m_nChannels = m_nChannels;
    header.m_nBitsPerSample = m_nBits;
    header.m_nBlockSize = kPeakBlockFrames;
    header.m_nContentHash = Snd::KCSndPeakFile::HashContent(*m_upBytes);
    header.m_strAudioPath = absolutePath;
    return header;
}

bool KCSndAudioStreamProxy::Impl::LoadPeakFile(const Snd::KCSndPeakFileHeader& expected)
{
    if (m_pathPeak.empty())
        return false;
    std::string error;
    const std::unique_ptr<Base::KCBaseByteSource> source = Base::KCBaseByteSource::OpenFile(m_pathPeak, error);
    if (!source)
        return false;
    std::optional<Snd::KCSndPeakFile> peaks = Snd::KCSndPeakFile::Parse(*source);
    if (!peaks || peaks->m_header != expected)
        return false;
    std::vector<Pyramid> pyramids;
    pyramids.reserve(m_nChannels);
    for (Pyramid::Level& level : peaks->m_vecChannels) {
        std::optional<Pyramid> pyramid = Pyramid::FromBlocks(kPeakBlockFrames, expected.m_nFrames, std::move(level));
        if (!pyramid)
            return false;
        pyramids.push_back(std::move(*pyramid));
    }
    m_vecPyramids = std::move(pyramids);
    m_ePeakSource = ePeakSourcePeakFile;
    return true;
}

void KCSndAudioStreamProxy::Impl::BuildPeaks(const Snd::KCSndPeakFileHeader& header)
{
    Snd::KCSndPeakBuilder builder(m_nChannels, kPeakBlockFrames, header.m_nFrames);
    std::vector<std::int32_t> interleaved(static_cast<size_t>(kDecodeChunkFrames) * m_nChannels);
    // reported in steps of a thousandth at most, so that a host may redraw at every report
    ProgressScope* const progress = t_pProgress != nullptr && t_pProgress->m_fnCallback ? t_pProgress : nullptr;
    std::int64_t reported = 0;
    if (progress != nullptr)
        progress->m_fnCallback(0.0);
    for (std::int64_t start = 0; start < m_nFrames;) {
        const std::int64_t got = ReadFrames(start, std::min(kDecodeChunkFrames, m_nFrames - start), interleaved.data());
        if (got <= 0) {
            const std::string detail = m_upSound ? m_upSound->GetErrorText() : std::string();
            throw KCSndError(m_strDisplay,
                             "the audio ends at frame " + std::to_string(start) + " of the " +
                                 std::to_string(m_nFrames) + " its header declares (truncated)" +
                                 (detail.empty() ? "" : ": " + detail));
        }
        builder.Append(interleaved.data(), static_cast<size_t>(got));
        start += got;
        const std::int64_t permille = start * 1000 / m_nFrames;
        if (progress != nullptr && (permille > reported || start == m_nFrames)) {
            reported = permille;
            progress->m_fnCallback(static_cast<double>(start) / static_cast<double>(m_nFrames));
        }
    }

    Snd::KCSndPeakFile file;
    file.m_header = header;
    file.m_vecChannels = builder.Finish();
    m_vecPyramids.clear();
    for (const Pyramid::Level& level : file.m_vecChannels)
        m_vecPyramids.push_back(*Pyramid::FromBlocks(kPeakBlockFrames, header.m_nFrames, level));
    m_ePeakSource = !m_pathPeak.empty() && Snd::KCSndPeakFile::Save(m_pathPeak, file.Serialize())
        ? ePeakSourceBuiltSaved
        : ePeakSourceBuiltInMemory;
}

// Raw PCM in a WAV or AIFF file is read from its bytes when the first and last frames read that
// way agree with libsndfile's decoding of them.
bool KCSndAudioStreamProxy::Impl::CanReadBytesDirectly()
{
    if (!m_optPcm)
        return false;
    const std::int64_t n = std::min(kVerifyFrames, m_nFrames);
    std::vector<std::int32_t> direct(static_cast<size_t>(n) * m_nChannels);
    std::vector<std::int32_t> decoded(direct.size());
    for (const std::int64_t start : {std::int64_t{0}, m_nFrames - n}) {
        if (m_optPcm->Read(*m_upBytes, start, n, direct.data(), m_vecScratch) != n ||
            m_upSound->Read(start, n, decoded.data()) != n || direct != decoded)
            return false;
    }
    return true;
}

KCSndAudioStreamProxy::KCSndAudioStreamProxy(const std::wstring& audioFile, const std::wstring& name)
    : m_upImpl(std::make_unique<Impl>())
{
    try {
        m_upImpl->Open(audioFile, name);
    } catch (const KCSndError& e) {
        if (name.empty())
            throw;
        throw KCSndError(e.GetFile(), e.GetReason() + " (audio stream \"" + ToUtf8(name) + "\")");
    }
}

KCSndAudioStreamProxy::~KCSndAudioStreamProxy() = default;

size_t KCSndAudioStreamProxy::GetNrOfChannels() const noexcept { return m_upImpl->m_nChannels; }

long long KCSndAudioStreamProxy::GetNrOfSamples() const noexcept { return m_upImpl->m_nFrames; }

double KCSndAudioStreamProxy::GetSampleRate() const noexcept { return m_upImpl->m_dSampleRate; }

std::uint16_t KCSndAudioStreamProxy::GetBitsPerSample() const noexcept { return m_upImpl->m_nBits; }

std::int32_t KCSndAudioStreamProxy::GetMinY() const noexcept
{
    return static_cast<std::int32_t>(-(std::int64_t{1} << (m_upImpl->m_nBits - 1)));
}

std::int32_t KCSndAudioStreamProxy::GetMaxY() const noexcept
{
    return static_cast<std::int32_t>((std::int64_t{1} << (m_upImpl->m_nBits - 1)) - 1);
}

std::int32_t KCSndAudioStreamProxy::GetY(std::int32_t channel, long long index, EPrecision) const
{
    Impl& impl = *m_upImpl;
    if (channel < 0 || static_cast<std::uint32_t>(channel) >= impl.m_nChannels || index < 0 || index >= impl.m_nFrames)
        return 0;
    return impl.m_optCache->Get(static_cast<std::uint32_t>(channel), index);
}

const KCBaseTimeDiff KCSndAudioStreamProxy::GetT(long long index) const noexcept
{
    return KCBaseMathUtils::CalculateOffset(index, m_upImpl->m_dSampleRate);
}

bool KCSndAudioStreamProxy::GetSampleRangeStatistic(std::int32_t channel, long long first, long long last, double* min,
                                                    double* max) const
{
    Impl& impl = *m_upImpl;
    if (min == nullptr || max == nullptr || channel < 0 || static_cast<std::uint32_t>(channel) >= impl.m_nChannels ||
        first < 0 || first >= impl.m_nFrames || last <= first)
        return false;
    const auto c = static_cast<std::uint32_t>(channel);
    Snd::KCSndSampleCache& cache = *impl.m_optCache;
    auto scan = [&](std::uint64_t from, std::uint64_t to) {
        return cache.Scan(c, static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
    };
    const Pyramid& pyramid = impl.m_vecPyramids[c];
    const auto frames = static_cast<std::uint64_t>(impl.m_nFrames);
    const auto from = static_cast<std::uint64_t>(first);
    const std::uint64_t to = std::min(static_cast<std::uint64_t>(last), frames);

    // The whole blocks inside the range come from the pyramid. A partial block at either edge is
    // read only when its block's peaks reach beyond what the whole blocks already give: otherwise
    // none of its samples can change the answer. Drawing columns wider than a few blocks thus
    // rarely touch the file.
    const std::uint64_t innerFrom = (from + kPeakBlockFrames - 1) / kPeakBlockFrames * kPeakBlockFrames;
    const std::uint64_t innerTo = to == frames ? to : to / kPeakBlockFrames * kPeakBlockFrames;
    Base::KCMinMax<std::int32_t> range = Base::KCMinMax<std::int32_t>::Empty();
    if (innerFrom >= innerTo) {
        range = pyramid.GetRange(from, to, scan);
    } else {
        range = pyramid.GetRange(innerFrom, innerTo, scan);
        const Pyramid::Level& blocks = pyramid.GetBlocks();
        auto edge = [&](std::uint64_t edgeFrom, std::uint64_t edgeTo) {
            const auto block = static_cast<size_t>(edgeFrom / kPeakBlockFrames);
            if (blocks.m_vecMin[block] < range.m_min || blocks.m_vecMax[block] > range.m_max)
                range.Merge(scan(edgeFrom, edgeTo));
        };
        if (from < innerFrom)
            edge(from, innerFrom);
        if (innerTo < to)
            edge(innerTo, to);
    }
    *min = range.m_min;
    *max = range.m_max;
    return true;
}

const std::filesystem::path& KCSndAudioStreamProxy::GetFilePath() const noexcept { return m_upImpl->m_pathFile; }

const std::wstring& KCSndAudioStreamProxy::GetName() const noexcept { return m_upImpl->m_strName; }

KCSndAudioStreamProxy::EPeakSource KCSndAudioStreamProxy::GetPeakSource() const noexcept
{
    return m_upImpl->m_ePeakSource;
}

const std::filesystem::path& KCSndAudioStreamProxy::GetPeakFilePath() const noexcept { return m_upImpl->m_pathPeak; }
