#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace View {

// What a Range header asks of a file of `size` bytes: the whole file (no header, another unit, a
// header that does not parse, or more than s_nMaxParts ranges or more bytes than the file, which a
// server may ignore), some parts of it (each [first, last] within the file, in the order asked, the
// ones past its end left out), or nothing it holds (416).
struct ByteRanges {
    static constexpr size_t s_nMaxParts = 16;
    enum class Answer { eWhole, eParts, eUnsatisfiable };

    static ByteRanges Parse(const std::string& header, std::uint64_t size);

    Answer m_eAnswer = Answer::eWhole;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_vecParts;
};

}  // namespace View
