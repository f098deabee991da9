#include "platform/video/MediaFile.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <limits>

namespace Video {

// The byte source as libavformat's I/O: reads and seeks by position, never past the source's size.
struct KCMediaFile::KCReader {
    static constexpr int kBufferBytes = 64 * 1024;

    std::shared_ptr<const Base::KCBaseByteSource> m_spSource;
    std::uint64_t m_nPosition = 0;
    AVIOContext* m_pIo = nullptr;

    ~KCReader()
    {
        if (m_pIo != nullptr)
            av_freep(&m_pIo->buffer);
        avio_context_free(&m_pIo);
    }

    static int Read(void* opaque, std::uint8_t* buffer, int size)
    {
        auto* reader = static_cast<KCReader*>(opaque);
        if (size <= 0)
            return 0;
        const size_t got = reader->m_spSource->ReadAt(reader->m_nPosition, buffer, static_cast<size_t>(size));
        if (got == 0)
            return AVERROR_EOF;
        reader->m_nPosition += got;
        return static_cast<int>(got);
    }

    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* reader = static_cast<KCReader*>(opaque);
        const std::uint64_t size = reader->m_spSource->GetSize();
        if ((whence & AVSEEK_SIZE) != 0)
            return size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? static_cast<std::int64_t>(size)
                       : AVERROR(EINVAL);
        std::int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<std::int64_t>(reader->m_nPosition); break;
        case SEEK_END: base = static_cast<std::int64_t>(size); break;
        default: return AVERROR(EINVAL);
        }
        // Positions beyond the source's size (at most the int64 range) are refused, so the sum cannot overflow.
        if (offset < -base || offset > static_cast<std::int64_t>(size) - base)
            return AVERROR(EINVAL);
        reader->m_nPosition = static_cast<std::uint64_t>(base + offset);
        return base + offset;
    }
};

namespace {

// A container that names other files or addresses (playlists, concatenation lists) must not make
// the reader open them.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return "error " + std::to_string(code);
    return text;
}

std::unique_ptr<KCMediaFile> KCMediaFile::Open(std::shared_ptr<const Base::KCBaseByteSource> source, std::string& error)
{
    if (source->GetSize() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        error = "the file is too large";
        return nullptr;
    }
    std::unique_ptr<KCMediaFile> file(new KCMediaFile());
    file->m_upReader = std::make_unique<KCReader>();
    KCReader& reader = *file->m_upReader;
    reader.m_spSource = std::move(source);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(KCReader::kBufferBytes));
    if (buffer != nullptr)
        reader.m_pIo =
            avio_alloc_context(buffer, KCReader::kBufferBytes, 0, &reader, &KCReader::Read, nullptr, &KCReader::Seek);
    if (reader.m_pIo == nullptr) {
        av_free(buffer);
        error = "not enough memory to read the file";
        return nullptr;
    }
    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) {
        error = "not enough memory to read the file";
        return nullptr;
    }
    context->pb = reader.m_pIo;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    context->io_open = &RefuseOpen;
    // On failure avformat_open_input frees the context and sets the pointer to null.
    if (const int code = avformat_open_input(&context, "", nullptr, nullptr); code < 0) {
        error = "not a media file that can be read (" + ErrorText(code) + ")";
        return nullptr;
    }
    file->m_pContext = context;
    // Containers with their streams in a header need no probing; those that announce streams only in
    // their packets are probed, which reads (and keeps) their first packets.
    if ((context->ctx_flags & AVFMTCTX_NOHEADER) != 0 || context->nb_streams == 0) {
        if (const int code = avformat_find_stream_info(context, nullptr); code < 0) {
            error = "the file's streams cannot be found (" + ErrorText(code) + ")";
            return nullptr;
        }
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        const bool bVideo = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                            (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
        if (bVideo && file->m_nVideoStream < 0)
            file->m_nVideoStream = static_cast<int>(i);
        else
            stream->discard = AVDISCARD_ALL;  // the demuxer skips what is not read
    }
    if (file->m_nVideoStream < 0) {
        error = "the file holds no video stream";
        return nullptr;
    }
    return file;
}

void KCPacketDeleter::operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }

KCPacket NewPacket() { return KCPacket(av_packet_alloc()); }

KCMediaFile::~KCMediaFile() { avformat_close_input(&m_pContext); }

AVStream* KCMediaFile::GetVideoStream() const noexcept { return m_pContext->streams[m_nVideoStream]; }

}  // namespace Video
