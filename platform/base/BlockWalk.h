#pragma once

#include <algorithm>
#include <cstdint>

namespace Base {

// Visits first ≤ index < last in blocks of `size` samples, each split by 16 until `leaf`: a block
// that `settled(from, to)` answers from its extremes alone (no sample in it needs reading) goes no
// deeper; the others of leaf size go to `scan(from, to)`. With a pyramid behind the extremes, a
// long recording with a few events costs a few queries per event instead of a read of every sample.
template <typename Settled, typename Scan>
void WalkBlocks(std::int64_t first, std::int64_t last, std::int64_t size, std::int64_t leaf, Settled& settled,
                Scan& scan)
{
    for (std::int64_t from = first; from < last; from += size) {
        const std::int64_t to = std::min(last, from + size);
        if (settled(from, to))
            continue;
        if (size <= leaf)
            scan(from, to);
        else
            WalkBlocks(from, to, std::max(leaf, size / 16), leaf, settled, scan);
    }
}

}  // namespace Base
