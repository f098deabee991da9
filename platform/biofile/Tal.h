#pragma once

#include <strm/biofile/KCBioAnnotation.h>

#include <cstddef>
#include <optional>
#include <vector>

// Time-stamped annotation lists: the text content of the annotation signals of EDF+ and BDF+ files.
namespace Bio::Tal {

struct Record {
    std::optional<long long> m_onTimeKeeping;       // µs: the record's onset from its time-keeping TAL
    std::vector<KCBioAnnotation> m_vecAnnotations;  // every other text, in record order
    std::size_t m_nMalformed = 0;                   // TALs skipped as malformed
};

// The bytes of one annotation signal in one data record. `timeKeeping`: the first annotation
// signal, whose first TAL is the record's time keeping (onset, 0x14, 0x14).
Record Parse(const char* bytes, std::size_t size, bool timeKeeping);

}  // namespace Bio::Tal
