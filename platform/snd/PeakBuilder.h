#pragma once

#include "platform/base/MinMaxPyramid.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Snd {

// Level-0 peaks of every channel, straight from interleaved frames as they are decoded: one
// pass over the decoder's buffer instead of splitting it into channels first.
class KCSndPeakBuilder {
public:
    using Level = Base::KCBaseMinMaxPyramid<std::int32_t>::Level;

    KCSndPeakBuilder(std::uint32_t channels, std::uint32_t blockFrames, std::uint64_t expectedFrames);

    void Append(const std::int32_t* interleaved, size_t frames);
    // The entries of each channel; a last, partial block counts as one.
    std::vector<Level> Finish();

private:
    void Merge(const std::int32_t* interleaved, size_t frames);
    void CloseBlock();

    std::uint32_t m_nChannels;
    std::uint32_t m_nBlockFrames;
    size_t m_nInBlock = 0;
    std::vector<std::int32_t> m_vecLow;  // running block minimum per channel
    std::vector<std::int32_t> m_vecHigh;
    std::vector<Level> m_vecLevels;
};

}  // namespace Snd
