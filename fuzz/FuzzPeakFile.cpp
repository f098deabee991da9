// Peak-file bytes: a file that parses must serialise back to the same bytes and give a pyramid
// whose answers stay within its blocks; anything else must be refused, never half-trusted.
#include "platform/base/ByteSource.h"
#include "platform/base/MinMaxPyramid.h"
#include "platform/snd/PeakFile.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const auto source = Base::KCBaseByteSource::FromBuffer(std::vector<std::uint8_t>(data, data + size));
    std::optional<Snd::KCSndPeakFile> peaks = Snd::KCSndPeakFile::Parse(*source);
    if (!peaks)
        return 0;
    const std::vector<std::uint8_t> again = peaks->Serialize();
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        __builtin_trap();  // accepted bytes are exactly what would have been written
    const std::uint64_t frames = peaks->m_header.m_nFrames;
    for (Snd::KCSndPeakFile::Level& level : peaks->m_vecChannels) {
        auto pyramid = Base::KCBaseMinMaxPyramid<std::int32_t>::FromBlocks(peaks->m_header.m_nBlockSize, frames,
                                                                            std::move(level));
        if (!pyramid)
            __builtin_trap();  // a verified file has one block entry per block of frames
        const auto total = pyramid->GetTotal();
        // Ranges on block edges are answered from the summaries alone; edges inside blocks would
        // read samples, which a peak file does not hold, so they are given the whole block's range.
        const std::uint64_t block = pyramid->GetBlockSize();
        const auto& blocks = pyramid->GetBlocks();
        const auto scan = [&](std::uint64_t from, std::uint64_t) {
            const size_t b = static_cast<size_t>(from / block);
            return Base::KCMinMax<std::int32_t>{blocks.m_vecMin[b], blocks.m_vecMax[b]};
        };
        for (const std::uint64_t first : {std::uint64_t{0}, block, frames / 2, frames - 1})
            for (const std::uint64_t last : {first + 1, first + block, frames, frames + block}) {
                if (first >= frames)
                    continue;
                const auto part = pyramid->GetRange(first, last, scan);
                if (!part.IsEmpty() && !total.IsEmpty() && (part.m_min < total.m_min || part.m_max > total.m_max))
                    __builtin_trap();
            }
    }
    return 0;
}
