#pragma once

#include "platform/biofile/SignalFile.h"

namespace Bio::EdfFile {

// The EDF, EDF+, BDF or BDF+ file behind `source` (IsEdf true): raises the fault of its header.
// The data records are read once, all signals in one pass, when a signal is first asked for.
std::shared_ptr<KCSignalFile> Read(std::shared_ptr<const Base::KCBaseByteSource> source,
                                   const std::filesystem::path& fileName);

}  // namespace Bio::EdfFile
