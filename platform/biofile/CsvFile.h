#pragma once

#include "platform/biofile/SignalFile.h"

namespace Bio::CsvFile {

// Comma-separated signals: optional "# start: <ISO 8601>" and "# rate: <Hz>" lines, a header line
// of column names, then rows of a time in seconds (non-decreasing) and one value per signal. An
// empty, NaN or non-numeric value is an invalid sample. The text is read and checked up to its
// header line here, raising its fault; its rows are parsed once, for every column, on first use.
std::shared_ptr<KCSignalFile> Read(std::shared_ptr<const Base::KCBaseByteSource> source,
                                   const std::filesystem::path& fileName);

}  // namespace Bio::CsvFile
