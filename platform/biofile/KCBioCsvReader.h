#pragma once

#include "platform/base/ByteSource.h"

#include <string>

namespace Bio {

struct KCBioSignalContent;

// Comma-separated signals: optional "# start: <ISO 8601>" and "# rate: <Hz>" lines, a header line
// of column names, then rows of a time in seconds (non-decreasing) and one value per signal.
// An empty, NaN or non-numeric value is an invalid sample.
class KCBioCsvReader {
public:
    // False, with `fault` saying why, when the source is not such a file.
    static bool Read(const Base::KCBaseByteSource& source, const std::string& selector, KCBioSignalContent& content,
                     std::string& fault);
};

}  // namespace Bio
