#include "platform/video/LedFlashes.h"

#include "platform/base/ByteSource.h"
#include "platform/video/FrameIndexFile.h"
#include "platform/video/MediaFile.h"

#include <strm/base/KCBasePathText.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace Video {
namespace {

struct KCCodecDeleter {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct KCFrameDeleter {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};

// The mean of the luma samples of `region` (clipped to the frame) on a scale of 0–255; nothing with
// `error` set when the frame has no luma plane or the region misses it.
std::optional<double> MeanLuma(const AVFrame& frame, const KCRegion& region, std::string& error)
{
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (format == nullptr ||
        (format->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                          AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT)) != 0 ||
        format->nb_components < 1 || format->comp[0].depth < 8 || format->comp[0].depth > 16) {
        error = std::string("the video's pixel format ") + (format != nullptr ? format->name : "(unknown)") +
                " has no luma plane to measure";
        return std::nullopt;
    }
    const long long x0 = std::max<long long>(region.m_nX, 0);
    const long long y0 = std::max<long long>(region.m_nY, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(region.m_nX) + region.m_nWidth, frame.width);
    const long long y1 = std::min<long long>(static_cast<long long>(region.m_nY) + region.m_nHeight, frame.height);
    if (x0 >= x1 || y0 >= y1) {
        error = "the region " + std::to_string(region.m_nX) + "," + std::to_string(region.m_nY) + "," +
                std::to_string(region.m_nWidth) + "," + std::to_string(region.m_nHeight) + " lies outside the " +
                std::to_string(frame.width) + "×" + std::to_string(frame.height) + " frame";
        return std::nullopt;
    }
    const AVComponentDescriptor& luma = format->comp[0];
    const bool bWide = luma.depth > 8;  // two bytes a sample
    const bool bBigEndian = (format->flags & AV_PIX_FMT_FLAG_BE) != 0;
    const unsigned mask = (1u << luma.depth) - 1u;
    double sum = 0.0;
    for (long long y = y0; y < y1; ++y) {
        const std::uint8_t* row = frame.data[luma.plane] + y * frame.linesize[luma.plane] + luma.offset;
        std::uint64_t rowSum = 0;
        if (!bWide) {
            for (long long x = x0; x < x1; ++x)
                rowSum += row[x * luma.step];
        } else {
            for (long long x = x0; x < x1; ++x) {
                const std::uint8_t* at = row + x * luma.step;
                const unsigned word = bBigEndian ? (at[0] << 8u) | at[1] : at[0] | (at[1] << 8u);
                rowSum += (word >> luma.shift) & mask;
            }
        }
        sum += static_cast<double>(rowSum);
    }
    const double mean = sum / static_cast<double>((x1 - x0) * (y1 - y0));
    return bWide ? mean * 255.0 / mask : mean;
}

// The mean luma of the region in every frame the decoder gives, with the frame's time.
class KCLumaReader {
public:
    KCLumaReader(const KCMediaFile& media, const KCFrameIndex& index, const KCRegion& region)
        : m_Media(media), m_Index(index), m_Region(region)
    {
    }

    bool Read(std::vector<std::pair<std::int64_t, double>>& means, std::string& error)
    {
        const AVStream& stream = *m_Media.GetVideoStream();
        const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
        if (codec == nullptr) {
            error = std::string("no decoder for the video's codec ") + avcodec_get_name(stream.codecpar->codec_id);
            return false;
        }
        std::unique_ptr<AVCodecContext, KCCodecDeleter> decoder(avcodec_alloc_context3(codec));
        const KCPacket packet = NewPacket();
        std::unique_ptr<AVFrame, KCFrameDeleter> frame(av_frame_alloc());
        if (!decoder || !packet || !frame)
            throw std::bad_alloc();
        if (const int code = avcodec_parameters_to_context(decoder.get(), stream.codecpar); code < 0)
            return Fail("the video's decoder cannot be set up", code, error);
        decoder->pkt_timebase = stream.time_base;
        decoder->thread_count = 0;  // as many as the processor has
        if (const int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0)
            return Fail("the video's decoder cannot be opened", code, error);
        int code = 0;
        while ((code = av_read_frame(m_Media.GetContext(), packet.get())) >= 0) {
            const bool bOurs = packet->stream_index == m_Media.GetVideoStreamIndex() && packet->size > 0;
            const int sent = bOurs ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
            av_packet_unref(packet.get());
            // A packet the decoder refuses is a damaged frame: the others are still measured.
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                return Fail("the video cannot be decoded", sent, error);
            if (!Receive(*decoder, *frame, means, error))
                return false;
        }
        avcodec_send_packet(decoder.get(), nullptr);
        return Receive(*decoder, *frame, means, error);
    }

private:
    static bool Fail(const std::string& what, int code, std::string& error)
    {
        error = what + " (" + ErrorText(code) + ")";
        return false;
    }

    bool Receive(AVCodecContext& decoder, AVFrame& frame, std::vector<std::pair<std::int64_t, double>>& means,
                 std::string& error) const
    {
        while (true) {
            const int code = avcodec_receive_frame(&decoder, &frame);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return true;
            if (code < 0)
                return Fail("the video cannot be decoded", code, error);
            const std::int64_t tick = frame.best_effort_timestamp;
            const std::optional<double> mean = MeanLuma(frame, m_Region, error);
            av_frame_unref(&frame);
            if (!mean)
                return false;
            if (tick == AV_NOPTS_VALUE)
                continue;
            if (const std::optional<std::int64_t> time = m_Index.ToMicroseconds(tick))
                means.emplace_back(*time, *mean);
        }
    }

    const KCMediaFile& m_Media;
    const KCFrameIndex& m_Index;
    const KCRegion& m_Region;
};

}  // namespace

std::vector<long long> FindLedFlashes(const std::filesystem::path& file, const KCRegion& region,
                                      std::optional<double> level, std::string& error)
{
    error.clear();
    const std::string name = Base::PathToUtf8(file);
    if (region.m_nWidth <= 0 || region.m_nHeight <= 0) {
        error = name + ": the region must have a positive width and height";
        return {};
    }
    try {
        // The frame index gives the times their origin: the same first frame as the frame list's.
        const std::optional<KCFrameIndex> index = FrameIndexFile::Open(file, error);
        if (!index)
            return {};
        std::shared_ptr<const Base::KCBaseByteSource> source = Base::KCBaseByteSource::OpenFile(file, error);
        std::unique_ptr<KCMediaFile> media;
        if (source)
            media = KCMediaFile::Open(std::move(source), error);
        std::vector<std::pair<std::int64_t, double>> means;
        if (!media || !KCLumaReader(*media, *index, region).Read(means, error)) {
            error = name + ": " + error;
            return {};
        }
        std::stable_sort(means.begin(), means.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (means.empty())
            return {};
        const auto [darkest, brightest] = std::minmax_element(
            means.begin(), means.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        const double threshold = level ? *level : (darkest->second + brightest->second) / 2.0;
        std::vector<long long> onsets;
        for (size_t i = 1; i < means.size(); ++i) {
            if (means[i].second > threshold && !(means[i - 1].second > threshold))
                onsets.push_back(means[i].first);
        }
        return onsets;
    } catch (const std::bad_alloc&) {
        error = name + ": not enough memory to measure the video's frames";
        return {};
    }
}

}  // namespace Video
