#pragma once

#include <strm/export.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Video {

struct KCRegion {
    int m_nX = 0, m_nY = 0, m_nWidth = 0, m_nHeight = 0;
};

// Onsets (µs from the file's first frame) of the frames where the mean luma of `region` rises above `level` (0–255;
// nullopt: halfway between the region's darkest and brightest frame means); empty with `error` set when the file cannot
// be read.
STRM_EXPORT std::vector<long long> FindLedFlashes(const std::filesystem::path& file, const KCRegion& region,
                                                  std::optional<double> level, std::string& error);

}  // namespace Video
