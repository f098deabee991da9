#pragma once

#include <strm/KCStrmStream.h>
#include <strm/StrmInterfaces.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/base/KCBaseUnit.h>
#include <strm/export.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace Video {
class KCFrameIndex;
}

// A video on the common time axis: frame rate, frame count and length, no channels. It starts
// at its sync offset and always counts as having data. It may also read its media file's frame
// index, and then answers every frame's time and the frame at a time, through its offset and stretch.
class STRM_EXPORT KCStrmVideoStream : public KCStrmStream {
public:
    KCStrmVideoStream(const KCBaseUnit& unit, const std::wstring& name);
    KCStrmVideoStream(const KCStrmVideoStream& other);
    KCStrmVideoStream& operator=(const KCStrmVideoStream& other);

    // `frameDuration` in units of 100 ns; the three values are stored independently, unchecked.
    void Init(const long long& frameDuration, const long long& frameCount, const KCBaseTimeDiff& length);

    size_t GetNrOfChannels() const override;
    KCBaseTimeDiff GetStart() const override;
    KCBaseTimeDiff GetEnd() const override;
    Strm::EStreamType GetType() const override;
    bool HasDataSource() const override;
    ~KCStrmVideoStream() override;

    virtual double GetSampleRate() const;
    virtual long long GetNrOfSamples() const;
    // Always empty; the stream interface's GetChannel(size_t) still answers from the channel list.
    virtual std::shared_ptr<KCIStrmChannel> GetChannel(std::int32_t index) const;
    using KCStrmStream::GetChannel;

    // Reads the frame index of `file` (built from its packets once, then kept in the cache folder) and
    // sets what Init sets from it: the measured frame rate, the frame count and the length (the last
    // frame's time plus a frame duration). False when the file cannot be read as a video, with
    // GetMediaError saying why; the stream is then as it was. Copies share the index.
    bool OpenMedia(const std::filesystem::path& file);
    bool HasMedia() const;
    const std::filesystem::path& GetMediaFile() const;
    // Why the last OpenMedia failed; empty after one that succeeded.
    const std::string& GetMediaError() const;
    // What the media file held that its index leaves out (a damaged end); empty when nothing.
    const std::string& GetMediaWarning() const;

    // With media: the frame shown at `time` on the common axis (−1 before the first frame, the
    // media's frame count from the end of the last on), and frame `index`'s time on the axis (zero
    // outside the media's frames). Without media: −1 and zero. Init changes neither.
    long long GetFrameAt(const KCBaseTimeDiff& time) const;
    KCBaseTimeDiff GetFrameTime(long long index) const;
    // Frame durations missing just before frame `index` (its step exceeds 1.5 frame durations).
    long long GetNrOfMissingFramesBefore(long long index) const;
    // All frame durations missing, and in how many gaps.
    long long GetNrOfDroppedFrames() const;
    long long GetNrOfDropGaps() const;

protected:
    double m_dSampleRate = 25.0;
    long long m_nNrOfSamples = 0;
    KCBaseTimeDiff m_tdDuration;

private:
    std::shared_ptr<const Video::KCFrameIndex> m_spFrameIndex;
    std::filesystem::path m_pathMedia;
    std::string m_strMediaError;
};
