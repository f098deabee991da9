#include <strm/base/KCBaseMathUtils.h>
#include <strm/base/KCBasePathText.h>
#include <strm/snd/KCSndAudioStreamProxy.h>
#include <strm/snd/KCSndError.h>

#include "platform/base/ByteSource.h"
#include "platform/base/CacheFile.h"
#include "platform/base/Progress.h"
#include "platform/snd/AudioBlocks.h"
#include "platform/snd/PcmLayout.h"
#include "platform/snd/PeakBuilder.h"
#include "platform/snd/PeakFile.h"
#include "platform/snd/SoundFile.h"
#include "platform/snd/Spread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Snd::KCSndPyramid;

constexpr std::uint32_t kPeakBlockFrames = 128;                          // frames per block of the peak file
static_assert(kPeakBlockFrames == Snd::KCSndAudioBlocks::kBlockFrames);  // ranges are scanned within a block
constexpr std::int64_t kReadChunkFrames = 16384;                         // frames per read while building the peaks
constexpr std::int64_t kReadChunkValues = std::int64_t{1} << 20;         // fewer frames a read for many channels
constexpr std::int64_t kVerifyFrames = 1024;  // frames compared at each end before bytes are read directly
constexpr std::int64_t kFramesPerThread = std::int64_t{1} << 21;  // below this, a thread costs more than it saves
constexpr std::int64_t kFramesPerPeakFileThread = std::int64_t{1} << 22;
constexpr std::int64_t kMaxThreads = 8;             // and no more than the processor has
constexpr std::uint32_t kDecodedSpanFrames = 4096;  // a compressed frame's worth: one seek, one decode
constexpr std::uint64_t kDecodedSpanValues = std::uint64_t{1} << 18;  // 1 MB a span, whatever the channels
// Peak blocks of samples kept for a screen: the edges of its columns and its tooltips, also
// where each costs a seek and a decode, within about 8 MB.
constexpr std::uint32_t kScreenBlocks = 4096;
constexpr std::uint64_t kScreenValues = std::uint64_t{1} << 21;
constexpr std::uint32_t kFewestScreenBlocks = 8;

std::int64_t MaxThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? kMaxThreads : std::min<std::int64_t>(kMaxThreads, cores);
}

// Bytes of the block cache: the peak blocks of samples a screen needs, of every channel.
std::size_t ScreenBytes(std::uint32_t channels)
{
    const std::uint64_t fit = kScreenValues / (std::uint64_t{kPeakBlockFrames} * channels);
    const std::uint64_t blocks = std::clamp<std::uint64_t>(fit, kFewestScreenBlocks, kScreenBlocks);
    return static_cast<std::size_t>(blocks * kPeakBlockFrames * channels * sizeof(std::int32_t));
}

// Frames of a decoded span: a codec frame's worth, halved for many channels, never below a peak
// block.
std::uint32_t SpanFrames(std::uint32_t channels)
{
    std::uint32_t frames = kDecodedSpanFrames;
    while (frames > kPeakBlockFrames && std::uint64_t{frames} * channels > kDecodedSpanValues)
        frames /= 2;
    return frames;
}

// A read that ended before the frame the header promised.
struct KCTruncated {
    std::int64_t m_nAt;
};

// What a range decoded on its own gives of its first frames, and of the frames after its end
// decoded on from it: where two ranges meet, the one's tail is the other's head.
struct KCSeam {
    std::vector<std::int32_t> m_vecHead;
    std::vector<std::int32_t> m_vecTail;
};
constexpr std::int64_t kSeamFrames = 8192;                   // more than a lossy codec's pre-roll
constexpr std::int64_t kSeamValues = std::int64_t{1} << 17;  // fewer frames for many channels

// The peaks of one channel, read from the peak file part by part as first needed.
struct KCChannel {
    KCSndPyramid m_pyramid;  // extremes, and sums once m_bMoments
    std::vector<std::uint8_t> m_vecMinAt;
    std::vector<std::uint8_t> m_vecMaxAt;
    bool m_bExtremes = false;  // the pyramid and the places hold the channel's blocks
    bool m_bMoments = false;
};

}  // namespace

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
    bool m_bFloatingPoint = false;

    std::unique_ptr<Snd::KCSndSoundFile> m_upSound;  // released when the bytes are read directly
    std::unique_ptr<Base::KCBaseByteSource> m_upBytes;
    std::optional<Snd::KCSndPcmLayout> m_optPcm;
    std::vector<std::uint8_t> m_vecScratch;
    Base::KCBaseFileIdentity m_identity;
    std::optional<Snd::PeakFile::KCSndStoredPeaks> m_optStored;  // the peak file the channels' parts come from
    std::vector<KCChannel> m_vecChannels;
    bool m_bPeaksLost = false;  // a part of the peak file failed and the audio could not be read again
    std::optional<Snd::KCSndAudioBlocks> m_optBlocks;  // the samples at the edges of ranges

    void Open(const std::wstring& file, const std::wstring& name);
    bool LoadPeakFile(const Snd::KCSndPeakShape& shape);
    void BuildPeaks();
    // The channel's extremes, and with `moments` its sums too, read when first needed; rebuilt from
    // the audio when its part of the peak file does not verify; nothing when that fails too (the
    // parts already read are still served).
    const KCChannel* Peaks(std::uint32_t channel, bool moments);
    void Rebuild();
    // The blocks of frames `from` to `to`, read from the bytes into `target`, or decoded by `sound`;
    // with a `seam`, without a thread of its own beside the decoder, and noting the frames where
    // the range meets its neighbours.
    Snd::KCSndPeaks BuildRange(std::int64_t from, std::int64_t to, Snd::KCSndPeaks* target, Snd::KCSndSoundFile* sound,
                               KCSeam* seam, std::atomic<std::int64_t>& done,
                               const std::function<void()>& report) const;
    std::int64_t Blocks() const;
    std::int64_t Parts() const;
    std::vector<std::pair<std::int64_t, std::int64_t>> Ranges(std::int64_t parts) const;
    Snd::KCSndPeaks BuildFromBytes(std::atomic<std::int64_t>& done, const std::function<void()>& report) const;
    // The peaks decoded in a few ranges at once, where the codec allows it and they agree.
    std::optional<Snd::KCSndPeaks> DecodeInParts(std::atomic<std::int64_t>& done,
                                                 const std::function<void()>& report) const;
    void Keep(Snd::KCSndPeaks peaks);
    bool CanReadBytesDirectly();
    std::int64_t ReadFrames(std::int64_t start, std::int64_t count, std::int32_t* out);
    unsigned PeakFileThreads() const;
    [[noreturn]] void FailTruncated(std::int64_t at) const;
};

void KCSndAudioStreamProxy::Impl::Open(const std::wstring& file, const std::wstring& name)
{
    m_strName = name;
    m_pathFile = Base::WideToPath(file);
    m_strDisplay = Base::PathToUtf8(m_pathFile);

    m_upSound = std::make_unique<Snd::KCSndSoundFile>(m_pathFile, m_strDisplay);
    m_nFrames = m_upSound->GetNrOfFrames();
    m_nChannels = m_upSound->GetNrOfChannels();
    m_dSampleRate = m_upSound->GetSampleRate();
    m_nBits = m_upSound->GetBitsPerSample();
    m_bFloatingPoint = m_upSound->IsFloatingPoint();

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
    const std::filesystem::path absolute = std::filesystem::absolute(m_pathFile, ec).lexically_normal();
    const std::string absoluteText = ec ? m_strDisplay : Base::PathToUtf8(absolute);
    m_identity = Base::CacheFile::IdentityOf(*m_upBytes, absoluteText);
    const Snd::KCSndPeakShape shape{static_cast<std::uint64_t>(m_nFrames), m_nChannels, m_nBits, kPeakBlockFrames};
    if (const std::filesystem::path folder = Base::CacheFile::GetFolder(); !folder.empty())
        m_pathPeak = Base::CacheFile::GetPath(folder, absoluteText, Snd::PeakFile::kExtension);
    if (!LoadPeakFile(shape))
        BuildPeaks();

    if (!direct)
        m_upBytes.reset();
    // A compressed file is sought and decoded a frame of its codec at a time.
    m_optBlocks.emplace(
        m_nChannels, m_nFrames, direct ? kPeakBlockFrames : SpanFrames(m_nChannels), ScreenBytes(m_nChannels),
        [this](std::int64_t start, std::int64_t count, std::int32_t* out) { return ReadFrames(start, count, out); });
}

std::int64_t KCSndAudioStreamProxy::Impl::ReadFrames(std::int64_t start, std::int64_t count, std::int32_t* out)
{
    return m_optPcm ? m_optPcm->Read(*m_upBytes, start, count, out, m_vecScratch) : m_upSound->Read(start, count, out);
}

// The sections of the peak file of all but short audio files are written on a few threads (measured:
// 10 minutes of 48 kHz stereo save in half the time on four).
unsigned KCSndAudioStreamProxy::Impl::PeakFileThreads() const
{
    return static_cast<unsigned>(std::clamp<std::int64_t>(m_nFrames / kFramesPerPeakFileThread, 1, MaxThreads()));
}

void KCSndAudioStreamProxy::Impl::FailTruncated(std::int64_t at) const
{
    const std::string detail = m_upSound ? m_upSound->GetErrorText() : std::string();
    throw KCSndError(m_strDisplay, "the audio ends at frame " + std::to_string(at) + " of the " +
                                       std::to_string(m_nFrames) + " its header declares (truncated)" +
                                       (detail.empty() ? "" : ": " + detail));
}

bool KCSndAudioStreamProxy::Impl::LoadPeakFile(const Snd::KCSndPeakShape& shape)
{
    if (m_pathPeak.empty())
        return false;
    std::optional<Snd::PeakFile::KCSndStoredPeaks> stored = Snd::PeakFile::KCSndStoredPeaks::Open(m_pathPeak);
    if (!stored || stored->GetIdentity() != m_identity || stored->GetShape() != shape)
        return false;
    m_optStored = std::move(stored);
    m_vecChannels.assign(m_nChannels, KCChannel());
    m_ePeakSource = ePeakSourcePeakFile;
    return true;
}

const KCChannel* KCSndAudioStreamProxy::Impl::Peaks(std::uint32_t c, bool moments)
{
    KCChannel& channel = m_vecChannels[c];
    if (channel.m_bExtremes && (channel.m_bMoments || !moments))
        return &channel;
    if (m_bPeaksLost)
        return nullptr;
    if (!channel.m_bExtremes) {
        Snd::KCSndChannelPeaks peaks;
        std::optional<KCSndPyramid> pyramid;
        if (m_optStored->ReadExtremes(c, peaks))
            pyramid = KCSndPyramid::FromBlocks(kPeakBlockFrames, static_cast<std::uint64_t>(m_nFrames),
                                               std::move(peaks.m_level));
        if (!pyramid) {
            Rebuild();  // all channels anew
            return m_bPeaksLost ? nullptr : &m_vecChannels[c];
        }
        channel.m_pyramid = std::move(*pyramid);
        channel.m_vecMinAt = std::move(peaks.m_vecMinAt);
        channel.m_vecMaxAt = std::move(peaks.m_vecMaxAt);
        channel.m_bExtremes = true;
    }
    if (moments && !channel.m_bMoments) {
        std::vector<KCSndPyramid::BlockSum> sums;
        std::vector<KCSndPyramid::BlockSum> squares;
        if (!m_optStored->ReadSums(c, channel.m_pyramid.GetBlocks(), sums, squares) ||
            !channel.m_pyramid.SetMoments(std::move(sums), std::move(squares), {})) {
            Rebuild();  // all channels anew
            return m_bPeaksLost ? nullptr : &m_vecChannels[c];
        }
        channel.m_bMoments = true;
    }
    // the peak file is closed once every part of it has been read
    if (std::all_of(m_vecChannels.begin(), m_vecChannels.end(),
                    [](const KCChannel& each) { return each.m_bExtremes && each.m_bMoments; }))
        m_optStored.reset();
    return &channel;
}

// A part of the peak file failed to verify: every channel's peaks are built again from the audio,
// and the peak file saved anew.
void KCSndAudioStreamProxy::Impl::Rebuild()
{
    m_optStored.reset();
    try {
        BuildPeaks();
    } catch (...) {
        m_bPeaksLost = true;  // the audio no longer reads as it did: the parts not read are lost
    }
}

Snd::KCSndPeaks KCSndAudioStreamProxy::Impl::BuildRange(std::int64_t from, std::int64_t to, Snd::KCSndPeaks* target,
                                                        Snd::KCSndSoundFile* sound, KCSeam* seam,
                                                        std::atomic<std::int64_t>& done,
                                                        const std::function<void()>& report) const
{
    // the blocks of bytes read directly go into `target`, sized for them: the layout's frames lie
    // within the file; a decoder's grow with what it delivers
    Snd::KCSndPeakBuilder builder = target != nullptr
                                        ? Snd::KCSndPeakBuilder(m_nChannels, kPeakBlockFrames, m_nBits, *target,
                                                                static_cast<size_t>(from / kPeakBlockFrames))
                                        : Snd::KCSndPeakBuilder(m_nChannels, kPeakBlockFrames, m_nBits);
    const std::int64_t chunkFrames = std::clamp<std::int64_t>(kReadChunkValues / m_nChannels, 1, kReadChunkFrames);
    const size_t chunkValues = static_cast<size_t>(chunkFrames) * m_nChannels;
    const std::int64_t seamFrames = std::clamp<std::int64_t>(kSeamValues / m_nChannels, 1, kSeamFrames);
    const size_t seamValues = static_cast<size_t>(seamFrames) * m_nChannels;
    auto build = [&](auto& chunk, auto read) {
        for (std::int64_t start = from; start < to;) {
            const std::int64_t got = read(start, std::min(chunkFrames, to - start), chunk.data());
            if (got <= 0)
                throw KCTruncated{start};
            builder.Append(chunk.data(), static_cast<size_t>(got));
            if (seam != nullptr && seam->m_vecHead.size() < seamValues) {
                const size_t take =
                    std::min(seamValues - seam->m_vecHead.size(), static_cast<size_t>(got) * m_nChannels);
                seam->m_vecHead.insert(seam->m_vecHead.end(), chunk.begin(), chunk.begin() + static_cast<long>(take));
            }
            start += got;
            done += got;
            report();
        }
        // decoded on past the end, for the next range's start to be checked against
        const std::int64_t tailEnd = std::min(to + seamFrames, m_nFrames);
        for (std::int64_t start = to; seam != nullptr && start < tailEnd;) {
            const std::int64_t got = read(start, std::min(chunkFrames, tailEnd - start), chunk.data());
            if (got <= 0)
                break;
            seam->m_vecTail.insert(seam->m_vecTail.end(), chunk.begin(),
                                   chunk.begin() + static_cast<long>(static_cast<size_t>(got) * m_nChannels));
            start += got;
        }
    };
    if (m_optPcm && m_optPcm->HasSixteenBitSamples()) {
        // straight from the bytes read into the builder's 16-bit lanes
        std::vector<std::int16_t> chunk(chunkValues);
        build(chunk, [&](std::int64_t start, std::int64_t count, std::int16_t* out) {
            return m_optPcm->Read16(*m_upBytes, start, count, out);
        });
    } else if (m_optPcm) {
        std::vector<std::int32_t> chunk(chunkValues);
        std::vector<std::uint8_t> scratch;
        build(chunk, [&](std::int64_t start, std::int64_t count, std::int32_t* out) {
            return m_optPcm->Read(*m_upBytes, start, count, out, scratch);
        });
    } else if (seam != nullptr) {
        // one of several ranges decoded at once: the threads are the other ranges'
        if (sound->HasSixteenBitValues()) {
            std::vector<std::int16_t> chunk(chunkValues);
            build(chunk, [&](std::int64_t start, std::int64_t count, std::int16_t* out) {
                return sound->Read16(start, count, out);
            });
        } else {
            std::vector<std::int32_t> chunk(chunkValues);
            build(chunk, [&](std::int64_t start, std::int64_t count, std::int32_t* out) {
                return sound->Read(start, count, out);
            });
        }
    } else {
        const std::function<void(std::int64_t)> progress = [&](std::int64_t frames) {
            done = frames;
            report();
        };
        // 16-bit codecs are decoded straight into the builder's 16-bit lanes
        const std::int64_t reached = sound->HasSixteenBitValues()
                                         ? Snd::AppendOverlapped<std::int16_t>(
                                               builder, m_nChannels, from, to, chunkFrames,
                                               [&](std::int64_t start, std::int64_t count, std::int16_t* out) {
                                                   return sound->Read16(start, count, out);
                                               },
                                               progress)
                                         : Snd::AppendOverlapped<std::int32_t>(
                                               builder, m_nChannels, from, to, chunkFrames,
                                               [&](std::int64_t start, std::int64_t count, std::int32_t* out) {
                                                   return sound->Read(start, count, out);
                                               },
                                               progress);
        if (reached < to)
            throw KCTruncated{reached};
    }
    return builder.Finish();
}

// Whole blocks of the file in `parts` consecutive ranges.
std::vector<std::pair<std::int64_t, std::int64_t>> KCSndAudioStreamProxy::Impl::Ranges(std::int64_t parts) const
{
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const std::int64_t blocks = Blocks();
    for (std::int64_t k = 0; k < parts; ++k)
        ranges.emplace_back(std::min(m_nFrames, blocks * k / parts * kPeakBlockFrames),
                            std::min(m_nFrames, blocks * (k + 1) / parts * kPeakBlockFrames));
    return ranges;
}

// The peak blocks of the file, a last partial one included.
std::int64_t KCSndAudioStreamProxy::Impl::Blocks() const
{
    return (m_nFrames + kPeakBlockFrames - 1) / kPeakBlockFrames;
}

// How many ranges a first open builds at once: one per 2 Mi frames, up to MaxThreads().
std::int64_t KCSndAudioStreamProxy::Impl::Parts() const
{
    return std::clamp<std::int64_t>(m_nFrames / kFramesPerThread, 1, MaxThreads());
}

Snd::KCSndPeaks KCSndAudioStreamProxy::Impl::BuildFromBytes(std::atomic<std::int64_t>& done,
                                                            const std::function<void()>& report) const
{
    // Both the copying from the page cache and the summarising scale with cores: a few ranges of
    // whole blocks are built at once, into one set of blocks.
    const std::int64_t parts = Parts();
    const auto ranges = Ranges(parts);
    Snd::KCSndPeaks peaks;
    Snd::SizePeaks(peaks, m_nChannels, static_cast<size_t>(Blocks()), static_cast<unsigned>(parts));
    std::vector<std::function<void()>> tasks;
    for (const auto& [from, to] : ranges)
        tasks.emplace_back([&, from = from, to = to] { BuildRange(from, to, &peaks, nullptr, nullptr, done, report); });
    Snd::RunSpread(tasks, static_cast<unsigned>(parts));
    return peaks;
}

std::optional<Snd::KCSndPeaks> KCSndAudioStreamProxy::Impl::DecodeInParts(std::atomic<std::int64_t>& done,
                                                                          const std::function<void()>& report) const
{
    const std::int64_t parts = Parts();
    if (parts < 2 || !m_upSound->DecodesAlikeAfterSeeking())
        return std::nullopt;
    // Each range has a decoder of its own, and its blocks of its own, joined at the end. Anything
    // amiss (a decoder that cannot seek there, a short read, ranges that disagree where they meet)
    // leaves the file to the one decoder that reads it in order, with its answers and messages.
    const auto ranges = Ranges(parts);
    std::vector<Snd::KCSndPeaks> results(ranges.size());
    std::vector<KCSeam> seams(ranges.size());
    std::vector<std::function<void()>> tasks;
    for (size_t k = 0; k < ranges.size(); ++k)
        tasks.emplace_back([&, k] {
            std::unique_ptr<Snd::KCSndSoundFile> own;
            if (k > 0) {
                own = std::make_unique<Snd::KCSndSoundFile>(m_pathFile, m_strDisplay);
                if (own->GetFormat() != m_upSound->GetFormat() || own->GetNrOfFrames() != m_nFrames ||
                    own->GetNrOfChannels() != m_nChannels)
                    throw std::runtime_error("no longer the file opened");
                own->RefuseSlowSeeks();  // a range beyond the audio fails at once
            }
            results[k] = BuildRange(ranges[k].first, ranges[k].second, nullptr, k > 0 ? own.get() : m_upSound.get(),
                                    &seams[k], done, report);
        });
    try {
        Snd::RunSpread(tasks, static_cast<unsigned>(parts));
    } catch (...) {
        return std::nullopt;
    }
    for (size_t k = 0; k + 1 < ranges.size(); ++k)
        if (seams[k].m_vecTail != seams[k + 1].m_vecHead)
            return std::nullopt;
    return Snd::JoinPeaks(std::move(results));
}

void KCSndAudioStreamProxy::Impl::BuildPeaks()
{
    Base::KCBaseProgressMeter meter(static_cast<std::uint64_t>(m_nFrames));
    std::atomic<std::int64_t> done{0};
    const std::thread::id reporter = std::this_thread::get_id();
    const std::function<void()> report = [&] {
        if (std::this_thread::get_id() == reporter)  // the progress scope is the opening thread's
            meter.Advance(static_cast<std::uint64_t>(done.load()));
    };
    Snd::KCSndPeaks peaks;
    try {
        if (m_optPcm) {
            peaks = BuildFromBytes(done, report);
        } else if (std::optional<Snd::KCSndPeaks> parts = DecodeInParts(done, report)) {
            peaks = std::move(*parts);
        } else {
            done = 0;
            peaks = BuildRange(0, m_nFrames, nullptr, m_upSound.get(), nullptr, done, report);
        }
    } catch (const KCTruncated& truncated) {
        FailTruncated(truncated.m_nAt);
    }
    meter.Finish();
    peaks.m_shape = {static_cast<std::uint64_t>(m_nFrames), m_nChannels, m_nBits, kPeakBlockFrames};
    const bool saved = !m_pathPeak.empty() && Snd::PeakFile::Save(m_pathPeak, m_identity, peaks, PeakFileThreads());
    m_ePeakSource = saved ? ePeakSourceBuiltSaved : ePeakSourceBuiltInMemory;
    Keep(std::move(peaks));
}

void KCSndAudioStreamProxy::Impl::Keep(Snd::KCSndPeaks peaks)
{
    std::vector<KCChannel> channels;  // the channels kept stay as they are until all are ready
    channels.reserve(peaks.m_vecChannels.size());
    for (Snd::KCSndChannelPeaks& channel : peaks.m_vecChannels) {
        std::optional<KCSndPyramid> pyramid =
            KCSndPyramid::FromBlocks(kPeakBlockFrames, peaks.m_shape.m_nFrames, std::move(channel.m_level));
        if (!pyramid)
            throw KCSndError(m_strDisplay, "the peaks do not fit the audio");  // cannot happen: shapes are checked
        channels.push_back(
            {std::move(*pyramid), std::move(channel.m_vecMinAt), std::move(channel.m_vecMaxAt), true, true});
    }
    m_vecChannels = std::move(channels);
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
{
    const std::string stream = name.empty() ? std::string() : " (audio stream \"" + Base::WideToUtf8(name) + "\")";
    // the file as the messages of failures other than the readers' own name it
    auto file = [&] {
        return m_upImpl && !m_upImpl->m_strDisplay.empty() ? m_upImpl->m_strDisplay : Base::WideToUtf8(audioFile);
    };
    try {
        m_upImpl = std::make_unique<Impl>();
        m_upImpl->Open(audioFile, name);
    } catch (const KCSndError& e) {
        if (stream.empty())
            throw;
        throw KCSndError(e.GetFile(), e.GetReason() + stream);
    } catch (const std::bad_alloc&) {
        throw KCSndError(file(), "not enough memory for the audio's peaks" + stream);
    } catch (const std::exception& e) {
        throw KCSndError(file(), e.what() + stream);
    }
}

KCSndAudioStreamProxy::~KCSndAudioStreamProxy() = default;

size_t KCSndAudioStreamProxy::GetNrOfChannels() const noexcept { return m_upImpl->m_nChannels; }

long long KCSndAudioStreamProxy::GetNrOfSamples() const noexcept { return m_upImpl->m_nFrames; }

double KCSndAudioStreamProxy::GetSampleRate() const noexcept { return m_upImpl->m_dSampleRate; }

std::uint16_t KCSndAudioStreamProxy::GetBitsPerSample() const noexcept { return m_upImpl->m_nBits; }

bool KCSndAudioStreamProxy::IsFloatingPoint() const noexcept { return m_upImpl->m_bFloatingPoint; }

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
    return impl.m_optBlocks->Get(static_cast<std::uint32_t>(channel), index);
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
    const KCChannel* stored = impl.Peaks(c, false);
    if (stored == nullptr)
        return false;
    Snd::KCSndAudioBlocks& cache = *impl.m_optBlocks;
    auto scan = [&](std::uint64_t from, std::uint64_t to) {
        return cache.ScanExtremes(c, static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
    };
    const KCChannel& peaks = *stored;
    const KCSndPyramid& pyramid = peaks.m_pyramid;
    const auto frames = static_cast<std::uint64_t>(impl.m_nFrames);
    const auto from = static_cast<std::uint64_t>(first);
    const std::uint64_t to = std::min(static_cast<std::uint64_t>(last), frames);

    // The whole blocks inside the range come from the pyramid. A partial block at either edge is
    // read only for an extreme that its block's peaks put beyond what the range has so far and
    // that does not lie inside the partial block itself: where it does, the block's extreme is the
    // partial block's, and where it is not beyond, none of the partial block's samples can change
    // the answer. Drawing columns wider than a few blocks thus rarely touch the samples.
    const std::uint64_t innerFrom = (from + kPeakBlockFrames - 1) / kPeakBlockFrames * kPeakBlockFrames;
    const std::uint64_t innerTo = to == frames ? to : to / kPeakBlockFrames * kPeakBlockFrames;
    Base::KCMinMax<std::int32_t> range = Base::KCMinMax<std::int32_t>::Empty();
    if (innerFrom >= innerTo) {
        range = pyramid.GetRange(from, to, scan);
    } else {
        range = pyramid.GetRange(innerFrom, innerTo, scan);
        const KCSndPyramid::Level& blocks = pyramid.GetBlocks();
        auto edge = [&](std::uint64_t edgeFrom, std::uint64_t edgeTo) {
            const auto block = static_cast<size_t>(edgeFrom / kPeakBlockFrames);
            const std::uint64_t start = std::uint64_t{block} * kPeakBlockFrames;
            auto inside = [&](std::uint8_t at) { return start + at >= edgeFrom && start + at < edgeTo; };
            bool read = false;
            if (blocks.m_vecMin[block] < range.m_min) {
                if (inside(peaks.m_vecMinAt[block]))
                    range.m_min = blocks.m_vecMin[block];
                else
                    read = true;
            }
            if (blocks.m_vecMax[block] > range.m_max) {
                if (inside(peaks.m_vecMaxAt[block]))
                    range.m_max = blocks.m_vecMax[block];
                else
                    read = true;
            }
            if (read)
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

KCBaseRangeMoments KCSndAudioStreamProxy::GetSampleRangeMoments(std::int32_t channel, long long first,
                                                                long long last) const
{
    Impl& impl = *m_upImpl;
    KCBaseRangeMoments result;
    if (channel < 0 || static_cast<std::uint32_t>(channel) >= impl.m_nChannels || first < 0 ||
        first >= impl.m_nFrames || last <= first)
        return result;
    const auto c = static_cast<std::uint32_t>(channel);
    const KCChannel* peaks = impl.Peaks(c, true);
    if (peaks == nullptr)
        return result;
    Snd::KCSndAudioBlocks& cache = *impl.m_optBlocks;
    const Base::KCMoments<std::int32_t> moments = peaks->m_pyramid.GetMoments(
        static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last), [&](std::uint64_t from, std::uint64_t to) {
            return cache.Scan(c, static_cast<std::int64_t>(from), static_cast<std::int64_t>(to));
        });
    result.m_nCount = static_cast<long long>(moments.m_nCount);
    result.m_dMin = moments.m_minMax.m_min;
    result.m_dMax = moments.m_minMax.m_max;
    result.m_dMean = moments.Mean(1.0, 0.0);
    result.m_dStdDev = moments.StdDev(1.0);
    result.m_dRms = moments.Rms(1.0, 0.0);
    return result;
}

const std::filesystem::path& KCSndAudioStreamProxy::GetFilePath() const noexcept { return m_upImpl->m_pathFile; }

const std::wstring& KCSndAudioStreamProxy::GetName() const noexcept { return m_upImpl->m_strName; }

KCSndAudioStreamProxy::EPeakSource KCSndAudioStreamProxy::GetPeakSource() const noexcept
{
    return m_upImpl->m_ePeakSource;
}

const std::filesystem::path& KCSndAudioStreamProxy::GetPeakFilePath() const noexcept { return m_upImpl->m_pathPeak; }
