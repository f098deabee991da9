#pragma once

#include "platform/base/ByteSource.h"

#include <strm/base/KCBaseTime.h>
#include <strm/biofile/KCBioAnnotation.h>

#include <string>
#include <vector>

// Event tables as annotations: comma- or tab-separated text with a header line naming an `onset`
// column (seconds), optionally `duration` and a label column, after optional "# start: <ISO 8601>".
namespace Bio::EventFile {

struct Result {
    std::vector<KCBioAnnotation> m_vecAnnotations;   // in file order
    KCBaseTime m_tStart = KCBaseTime(KCBaseTime::eInitInvalid);  // from "# start:", else invalid
    std::string m_strError;                          // empty when read; no file name in it
    std::string m_strWarning;                        // rows skipped, …
};

bool LooksLikeEventFile(const Base::KCBaseByteSource& source);  // a header naming an `onset` column
Result Read(const Base::KCBaseByteSource& source);

}  // namespace Bio::EventFile
