#pragma once

#include "platform/base/ByteSource.h"

#include <cstdint>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace Video {

// A media container opened by libavformat over a byte source (a regular file or a buffer), with
// its video stream chosen: the first video stream that is not an attached picture. Nothing else is
// opened: a playlist or a reference to another file or address in the container is refused.
class KCMediaFile {
public:
    // Empty with `error` set when the bytes are no container libavformat reads or hold no video.
    static std::unique_ptr<KCMediaFile> Open(std::shared_ptr<const Base::KCBaseByteSource> source, std::string& error);
    ~KCMediaFile();
    KCMediaFile(const KCMediaFile&) = delete;
    KCMediaFile& operator=(const KCMediaFile&) = delete;

    AVFormatContext* GetContext() const noexcept { return m_pContext; }
    AVStream* GetVideoStream() const noexcept;
    int GetVideoStreamIndex() const noexcept { return m_nVideoStream; }

private:
    struct KCReader;
    KCMediaFile() = default;

    std::unique_ptr<KCReader> m_upReader;
    AVFormatContext* m_pContext = nullptr;
    int m_nVideoStream = -1;
};

// libavformat's text for an error code.
std::string ErrorText(int code);

struct KCPacketDeleter {
    void operator()(AVPacket* packet) const noexcept;
};
// A packet to read into; empty when there is no memory for one.
using KCPacket = std::unique_ptr<AVPacket, KCPacketDeleter>;
KCPacket NewPacket();

}  // namespace Video
