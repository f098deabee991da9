#include "platform/base/BlockWalk.h"

#include <strm/snd/Onsets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace Snd {
namespace {

constexpr std::int64_t kTopBlock = 65536;  // frames per block of the first pass
constexpr std::int64_t kLeafBlock = 256;   // the peak file's largest block: smaller ones cost samples

}  // namespace

std::vector<KCBaseTimeDiff> FindOnsets(const KCSndAudioStreamProxy& audio, const OnsetOptions& options)
{
    std::vector<KCBaseTimeDiff> onsets;
    const auto channels = static_cast<std::int32_t>(audio.GetNrOfChannels());
    if (options.m_nChannel >= channels || !std::isfinite(options.m_dLevelDbfs))
        return onsets;
    const std::int32_t firstChannel = options.m_nChannel < 0 ? 0 : options.m_nChannel;
    const std::int32_t lastChannel = options.m_nChannel < 0 ? channels : options.m_nChannel + 1;
    // A sample is loud at or beyond the level; above full scale nothing is.
    const double fullScale = std::ldexp(1.0, audio.GetBitsPerSample() - 1);
    const double level = std::max(1.0, std::ceil(std::pow(10.0, options.m_dLevelDbfs / 20.0) * fullScale));
    const double gapFrames = std::max(0.0, options.m_dGap) * audio.GetSampleRate();

    auto loud = [&](std::int64_t index) {
        for (std::int32_t c = firstChannel; c < lastChannel; ++c)
            if (std::abs(static_cast<double>(audio.GetY(c, index, KCSndAudioStreamProxy::ePrecisionExact))) >= level)
                return true;
        return false;
    };
    // The last loud sample lies in [lastFrom, lastTo]; it is looked for only when the gap before a
    // loud sample depends on where in there it lies.
    std::int64_t lastFrom = -1;
    std::int64_t lastTo = -1;
    auto take = [&](std::int64_t index) {
        if (lastTo >= 0 && static_cast<double>(index - lastTo) <= gapFrames &&
            static_cast<double>(index - lastFrom) > gapFrames) {
            while (lastTo > lastFrom && !loud(lastTo))
                --lastTo;
        }
        if (lastTo < 0 || static_cast<double>(index - lastTo) > gapFrames)
            onsets.push_back(audio.GetT(index));
        lastFrom = lastTo = index;
    };
    auto settled = [&](std::int64_t from, std::int64_t to) {
        for (std::int32_t c = firstChannel; c < lastChannel; ++c) {
            double min = 0.0;
            double max = 0.0;
            if (audio.GetSampleRangeStatistic(c, from, to, &min, &max) && (max >= level || -min >= level))
                return false;
        }
        return true;
    };
    auto scan = [&](std::int64_t from, std::int64_t to) {
        if (gapFrames < static_cast<double>(to - from)) {
            for (std::int64_t i = from; i < to; ++i)
                if (loud(i))
                    take(i);
            return;
        }
        // No quiet gap fits in the block: only its first loud sample can be an onset, and the last
        // loud one lies somewhere after it.
        std::int64_t first = from;
        while (first < to && !loud(first))
            ++first;
        if (first == to)
            return;
        take(first);
        lastTo = to - 1;
    };
    Base::WalkBlocks(0, audio.GetNrOfSamples(), kTopBlock, kLeafBlock, settled, scan);
    return onsets;
}

}  // namespace Snd
