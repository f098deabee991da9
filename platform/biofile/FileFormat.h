#pragma once

#include "platform/base/ByteSource.h"

// The one table of the signal-file formats: what a file's bytes are, told from its content alone.
// The signal file and the annotation file choose their reader from it, and hosts ask it (through
// Strm::RecogniseFile) what a file given to them holds.
namespace Bio::FileFormat {

enum class EFormat {
    eNone,        // binary bytes of no signal format
    eEdf,         // an EDF or BDF header (EDF+ and BDF+ among them)
    eEventTable,  // text whose header names an `onset` column
    eCsv,         // other text: a CSV of signals, or nothing readable
};

EFormat Recognise(const Base::KCBaseByteSource& source);

}  // namespace Bio::FileFormat
