/*
 * Finds the moments at which a region of a video turns from dark to bright. FindLedFlashes first
 * gets the frame index, which fixes the time origin, then opens the file again and lets
 * KCLumaReader decode the video stream. Each decoded frame is reduced to one mean brightness by
 * MeanLuma, paired with its time, and the sorted pairs are compared with a threshold. Failures
 * travel up as false or an empty optional with `error` set, while failed allocations travel as
 * std::bad_alloc to the handler in FindLedFlashes.
 */
#include <strm/video/LedFlashes.h>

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

// The libav free functions take the address of a pointer and null it; here that is the deleter's
// own copy, so the unique_ptr is not touched.
struct KCCodecDeleter {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct KCFrameDeleter {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};

// Whether a component's samples are whole bytes or 16-bit words that this reader can take apart.
bool IsReadable(const AVComponentDescriptor& component)
{
    // A 10-bit sample stored in the high bits of its word has shift 6, and 6 + 10 = 16 still fits.
    // The 5-bit components of a packed 16-bit RGB format fail because their depth is below 8.
    return component.depth == 8 ? component.shift == 0 : component.depth > 8 && component.shift + component.depth <= 16;
}

// Half-open bounds in pixels: X0 and Y0 are inside, X1 and Y1 are the first column and row
// outside. MeanOf divides by the area, so its callers must pass a clip that is not empty.
struct KCClip {
    long long m_nX0, m_nY0, m_nX1, m_nY1;
};

// The mean of one component over the clipped region, on a scale of 0–255.
double MeanOf(const AVFrame& frame, const AVComponentDescriptor& component, bool bBigEndian, const KCClip& clip)
{
    const bool bWide = component.depth > 8;  // two bytes a sample
    const unsigned mask = (1u << component.depth) - 1u;
    double sum = 0.0;
    for (long long y = clip.m_nY0; y < clip.m_nY1; ++y) {
        // The row is found with signed arithmetic because linesize is negative in frames stored
        // bottom-up. `offset` is the component's first byte within a pixel and `step` the distance
        // to the next pixel: in packed 24-bit RGB, green has offset 1 and step 3.
        const std::uint8_t* row = frame.data[component.plane] + y * frame.linesize[component.plane] + component.offset;
        // Each row is summed exactly in integers, and only the row totals are added as doubles.
        std::uint64_t rowSum = 0;
        if (!bWide) {
            for (long long x = clip.m_nX0; x < clip.m_nX1; ++x)
                rowSum += row[x * component.step];
        } else {
            for (long long x = clip.m_nX0; x < clip.m_nX1; ++x) {
                const std::uint8_t* at = row + x * component.step;
                const unsigned word = bBigEndian ? (at[0] << 8u) | at[1] : at[0] | (at[1] << 8u);
                rowSum += (word >> component.shift) & mask;
            }
        }
        sum += static_cast<double>(rowSum);
    }
    const double mean = sum / static_cast<double>((clip.m_nX1 - clip.m_nX0) * (clip.m_nY1 - clip.m_nY0));
    // A 10-bit mean of 512 becomes 512 * 255 / 1023, about 127.6, so one threshold serves every
    // bit depth.
    return bWide ? mean * 255.0 / mask : mean;
}

// The mean luma of `region` (clipped to the frame) on a scale of 0–255: of the luma plane, or of
// R, G and B weighted as BT.601 weighs them; nothing with `error` set when the frame has neither or
// the region misses it.
std::optional<double> MeanLuma(const AVFrame& frame, const KCRegion& region, std::string& error)
{
    const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const bool bRgb = format != nullptr && (format->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // Without the RGB flag only component 0 is read, so chroma planes of a smaller size never
    // matter to the region's coordinates.
    const int components = bRgb ? 3 : 1;
    // Palette indices, bit-packed samples, hardware surfaces and floats cannot be averaged by
    // MeanOf. An unknown format makes this false at once, which also keeps the loop below from
    // using the null descriptor.
    bool bReadable = format != nullptr && format->nb_components >= components &&
                     (format->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                       AV_PIX_FMT_FLAG_FLOAT)) == 0;
    for (int c = 0; bReadable && c < components; ++c)
        bReadable = IsReadable(format->comp[c]);
    if (!bReadable) {
        error = std::string("the video's pixel format ") + (format != nullptr ? format->name : "(unknown)") +
                " has no luma or 8- to 16-bit RGB to measure";
        return std::nullopt;
    }
    // The far edges are added in 64 bits so that a large origin plus a large size cannot overflow
    // an int. A region at x = -10 that is 30 wide is clipped to columns 0 to 19.
    const KCClip clip{std::max<long long>(region.m_nX, 0), std::max<long long>(region.m_nY, 0),
                      std::min<long long>(static_cast<long long>(region.m_nX) + region.m_nWidth, frame.width),
                      std::min<long long>(static_cast<long long>(region.m_nY) + region.m_nHeight, frame.height)};
    // A region wholly outside leaves its bounds crossed: x = 700 in a frame 640 wide gives X0 =
    // 700 and X1 = 640.
    if (clip.m_nX0 >= clip.m_nX1 || clip.m_nY0 >= clip.m_nY1) {
        error = "the region " + std::to_string(region.m_nX) + "," + std::to_string(region.m_nY) + "," +
                std::to_string(region.m_nWidth) + "," + std::to_string(region.m_nHeight) + " lies outside the " +
                std::to_string(frame.width) + "×" + std::to_string(frame.height) + " frame";
        return std::nullopt;
    }
    const bool bBigEndian = (format->flags & AV_PIX_FMT_FLAG_BE) != 0;
    if (!bRgb)
        return MeanOf(frame, format->comp[0], bBigEndian, clip);
    // The components of an RGB format are R, G and B in that order, whatever their planes and places.
    return 0.299 * MeanOf(frame, format->comp[0], bBigEndian, clip) +
           0.587 * MeanOf(frame, format->comp[1], bBigEndian, clip) +
           0.114 * MeanOf(frame, format->comp[2], bBigEndian, clip);
}

// The mean luma of the region in every frame the decoder gives, with the frame's time.
class KCLumaReader {
public:
    KCLumaReader(const KCMediaFile& media, const KCFrameIndex& index, const KCRegion& region)
        : m_Media(media), m_Index(index), m_Region(region)
    {
    }

    // Reads the packets from the container's current position to the end without rewinding, so a
    // KCMediaFile serves one call. Times are appended in the order the decoder gives them; the
    // caller sorts.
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
        // Tells the decoder the unit of the packets' timestamps.
        decoder->pkt_timebase = stream.time_base;
        decoder->thread_count = 0;  // as many as the processor has
        if (const int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0)
            return Fail("the video's decoder cannot be opened", code, error);
        int code = 0;
        // Any negative code ends the loop, a read error as well as the end of the file, so the
        // frames before a damaged end are still measured.
        while ((code = av_read_frame(m_Media.GetContext(), packet.get())) >= 0) {
            // An empty packet must not reach the decoder, where it can stand for the end of the
            // stream.
            const bool bOurs = packet->stream_index == m_Media.GetVideoStreamIndex() && packet->size > 0;
            const int sent = bOurs ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
            // The decoder holds its own reference to the data, so the packet can be released at
            // once, whether or not it was accepted, and used for the next read.
            av_packet_unref(packet.get());
            // A packet the decoder refuses is a damaged frame: the others are still measured.
            if (sent < 0 && sent != AVERROR_INVALIDDATA)
                return Fail("the video cannot be decoded", sent, error);
            if (!Receive(*decoder, *frame, means, error))
                return false;
        }
        // A null packet announces the end of the stream. Decoders hold frames back for reordering
        // and threading, and without this step the last ones would be lost.
        avcodec_send_packet(decoder.get(), nullptr);
        return Receive(*decoder, *frame, means, error);
    }

private:
    static bool Fail(const std::string& what, int code, std::string& error)
    {
        error = what + " (" + ErrorText(code) + ")";
        return false;
    }

    // Takes frames until the decoder wants more input (EAGAIN) or is drained (EOF), both of which
    // count as success. Emptying it after every packet leaves room for the next
    // avcodec_send_packet.
    bool Receive(AVCodecContext& decoder, AVFrame& frame, std::vector<std::pair<std::int64_t, double>>& means,
                 std::string& error) const
    {
        while (true) {
            const int code = avcodec_receive_frame(&decoder, &frame);
            if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
                return true;
            if (code < 0)
                return Fail("the video cannot be decoded", code, error);
            // The timestamp has to be read before av_frame_unref, which resets the frame's fields.
            const std::int64_t tick = frame.best_effort_timestamp;
            const std::optional<double> mean = MeanLuma(frame, m_Region, error);
            av_frame_unref(&frame);
            if (!mean)
                return false;
            // A frame without a timestamp, or with one beyond the microsecond range, cannot be
            // placed in time and is left out.
            if (tick == AV_NOPTS_VALUE)
                continue;
            if (const std::optional<std::int64_t> time = m_Index.ToMicroseconds(tick))
                means.emplace_back(*time, *mean);
        }
    }

    // These are references, so the media file, index and region must outlive the reader.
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
        // FrameIndexFile::Open has already put the file's name into `error`; the failures below
        // have not, so they add it themselves.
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
        // The onset search compares neighbours, so the pairs must be in time order; a stable sort
        // keeps frames of equal time in decoding order.
        std::stable_sort(means.begin(), means.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (means.empty())
            return {};
        const auto [darkest, brightest] = std::minmax_element(
            means.begin(), means.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        // Without a given level the threshold lies halfway between the extremes: 20 and 210 give
        // 115. In a video of constant brightness it equals every mean, so nothing exceeds it and
        // no flash is reported.
        const double threshold = level ? *level : (darkest->second + brightest->second) / 2.0;
        std::vector<long long> onsets;
        // An onset is a frame above the threshold whose predecessor is not. With a threshold of
        // 115, the means 20, 30, 200, 210, 25, 190 give the times of the third and sixth frames. A
        // region already lit in the first frame has no predecessor and gives no onset there.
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
