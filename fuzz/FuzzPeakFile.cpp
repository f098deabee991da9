// Peak-file bytes: a file that parses must serialise back to the same bytes and give pyramids
// whose answers stay within their blocks; anything else must be refused, never half-trusted.
#include "platform/base/ByteSource.h"
#include "platform/base/MinMaxPyramid.h"
#include "platform/snd/PeakFile.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    std::optional<Snd::PeakFile::KCParsed> parsed =
        Snd::PeakFile::Parse(Base::KCBaseByteSource::FromBuffer(std::vector<std::uint8_t>(data, data + size)));
    if (!parsed)
        return 0;
    const std::vector<std::uint8_t> again = Snd::PeakFile::Serialize(parsed->m_identity, parsed->m_peaks);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        __builtin_trap();  // accepted bytes are exactly what would have been written
    const Snd::KCSndPeakShape& shape = parsed->m_peaks.m_shape;
    const std::uint64_t frames = shape.m_nFrames;
    for (Snd::KCSndChannelPeaks& channel : parsed->m_peaks.m_vecChannels) {
        auto pyramid = Snd::KCSndPyramid::FromBlocks(shape.m_nBlockSize, frames, std::move(channel.m_level));
        if (!pyramid)
            __builtin_trap();  // a verified file has one complete entry per block of frames
        const auto total = pyramid->GetTotal();
        // Ranges on block edges are answered from the summaries alone; edges inside blocks would
        // read samples, which a peak file does not hold, so they are given the whole block.
        const std::uint64_t block = pyramid->GetBlockSize();
        const auto& blocks = pyramid->GetBlocks();
        const auto extremes = [&](std::uint64_t from, std::uint64_t) {
            const size_t b = static_cast<size_t>(from / block);
            return Base::KCMinMax<std::int32_t>{blocks.m_vecMin[b], blocks.m_vecMax[b]};
        };
        const auto moments = [&](std::uint64_t from, std::uint64_t to) {
            const size_t b = static_cast<size_t>(from / block);
            Base::KCMoments<std::int32_t> m;
            m.m_nCount = to - from;
            m.m_minMax = {blocks.m_vecMin[b], blocks.m_vecMax[b]};
            m.m_sum = static_cast<Base::KCInt128>(blocks.m_vecMin[b]) * static_cast<Base::KCInt128>(to - from);
            m.m_sumSquares = m.m_sum * blocks.m_vecMin[b];
            return m;
        };
        for (const std::uint64_t first : {std::uint64_t{0}, block, frames / 2, frames - 1})
            for (const std::uint64_t last : {first + 1, first + block, frames, frames + block}) {
                if (first >= frames)
                    continue;
                const auto part = pyramid->GetRange(first, last, extremes);
                if (!part.IsEmpty() && !total.IsEmpty() && (part.m_min < total.m_min || part.m_max > total.m_max))
                    __builtin_trap();
                const auto m = pyramid->GetMoments(first, last, moments);
                const double mean = m.Mean(1.0, 0.0);
                if (m.m_nCount == 0 || mean < total.m_min || mean > total.m_max || !(m.StdDev(1.0) >= 0.0))
                    __builtin_trap();  // every block's sums lie within its extremes
            }
    }
    return 0;
}
