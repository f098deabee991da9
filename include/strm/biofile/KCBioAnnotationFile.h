#pragma once

#include <strm/base/KCBaseTime.h>
#include <strm/biofile/KCBioAnnotation.h>
#include <strm/export.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Bio {
class KCSignalFile;
namespace EventFile {
class KCEvents;
}
}  // namespace Bio

// The annotations of an EDF+ or BDF+ file (read through the file object its signals share, so a
// file indexed before is not read again) or of an event table: comma- or tab-separated text whose
// header names an `onset` column. A file that cannot be read gives an invalid object without
// annotations and an error text; nothing throws but allocation.
class STRM_EXPORT KCBioAnnotationFile {
public:
    explicit KCBioAnnotationFile(const std::filesystem::path& file);
    KCBioAnnotationFile(const KCBioAnnotationFile&) = delete;
    KCBioAnnotationFile& operator=(const KCBioAnnotationFile&) = delete;
    ~KCBioAnnotationFile();

    bool IsValid() const noexcept { return m_strError.empty(); }
    // "<file>: <fault>" for a file that cannot be read, else empty.
    const std::string& GetErrorText() const noexcept { return m_strError; }
    // What was skipped, e.g. "3 malformed annotations skipped"; empty otherwise.
    const std::string& GetWarningText() const noexcept { return m_strWarning; }
    // The header's start, or the event table's "# start:"; invalid when unknown.
    KCBaseTime GetStartDateTime() const noexcept { return m_tStart; }
    size_t GetNrOfAnnotations() const noexcept;
    // The index-th annotation (index < GetNrOfAnnotations()) in onset order, ties in file order. Made
    // when asked: an event table keeps its events compactly, a few tens of bytes each.
    KCBioAnnotation GetAnnotation(size_t index) const;
    // Every annotation, made at once: for a table of millions of events, GetAnnotation holds less.
    std::vector<KCBioAnnotation> GetAnnotations() const;

private:
    std::shared_ptr<const Bio::KCSignalFile> m_spFile;  // keeps an EDF+ file's index and annotations shared
    std::string m_strError;
    std::string m_strWarning;
    KCBaseTime m_tStart = KCBaseTime(KCBaseTime::eInitInvalid);
    const std::vector<KCBioAnnotation>* m_pEdfAnnotations = nullptr;  // m_spFile's
    std::unique_ptr<Bio::EventFile::KCEvents> m_upEvents;             // an event table's
};
