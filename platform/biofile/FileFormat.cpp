/*
 * Tells a file's format from its bytes by a chain of tests in which the first match decides and
 * CSV is what remains.
 */
#include "platform/biofile/FileFormat.h"

#include "platform/biofile/EdfHeader.h"
#include "platform/biofile/EventFile.h"

#include <algorithm>

namespace Bio::FileFormat {

namespace {

// Text has no NUL byte in its first 4 KiB.
bool LooksBinary(const Base::KCBaseByteSource& source)
{
    char start[4096];
    const std::size_t n = source.ReadAt(0, start, sizeof start);
    return std::find(start, start + n, '\0') != start + n;
}

}  // namespace

EFormat Recognise(const Base::KCBaseByteSource& source)
{
    // Comes before the NUL test, because binary samples can follow an EDF header within the first
    // 4 KiB.
    if (Edf::IsEdf(source))
        return EFormat::eEdf;
    if (LooksBinary(source))
        return EFormat::eNone;
    return EventFile::LooksLikeEventFile(source) ? EFormat::eEventTable : EFormat::eCsv;
}

}  // namespace Bio::FileFormat
