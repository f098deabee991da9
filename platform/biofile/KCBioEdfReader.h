#pragma once

#include "platform/base/ByteSource.h"

#include <string>

namespace Bio {

struct KCBioSignalContent;

// EDF and EDF+ (16-bit), BDF and BDF+ (24-bit), continuous (+C) and discontinuous (+D). Reads the
// selected signal's share of every complete data record once, in large reads, and keeps it.
class KCBioEdfReader {
public:
    // True when the source starts like an EDF or BDF header.
    static bool IsEdf(const Base::KCBaseByteSource& source);
    // False, with `fault` saying why, when the source is not a readable file of these formats.
    static bool Read(const Base::KCBaseByteSource& source, const std::string& selector, KCBioSignalContent& content,
                     std::string& fault);
};

}  // namespace Bio
