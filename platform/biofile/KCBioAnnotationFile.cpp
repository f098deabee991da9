/*
 * Loads the annotations of one file in the constructor and serves them by index. They sit in one
 * of two places: the list of an opened EDF or BDF signal file, or a compact event table owned
 * here. The accessors choose by whether m_pEdfAnnotations is set. A failed load leaves both unset,
 * so the count is 0 and m_strError tells why.
 */
#include <strm/biofile/KCBioAnnotationFile.h>

#include "platform/base/ByteSource.h"
#include "platform/biofile/EventFile.h"
#include "platform/base/Fault.h"
#include "platform/biofile/FileFormat.h"
#include "platform/biofile/SignalFile.h"

#include <new>

KCBioAnnotationFile::KCBioAnnotationFile(const std::filesystem::path& file)
{
    // Drops whatever was loaded before the fault, so no accessor sees a partial result.
    const auto fail = [&](const std::string& fault) {
        m_strError = file.string() + ": " + fault;
        m_pEdfAnnotations = nullptr;
        m_upEvents.reset();
    };
    try {
        std::string error;
        const std::shared_ptr<const Base::KCBaseByteSource> source = Base::KCBaseByteSource::OpenFile(file, error);
        if (!source)
            Base::Fail(error);
        const Bio::FileFormat::EFormat format = Bio::FileFormat::Recognise(*source);
        if (format == Bio::FileFormat::EFormat::eEdf) {
            m_spFile = Bio::SignalFile::Open(file);
            if (!m_spFile->GetFileFault().empty())
                Base::Fail(m_spFile->GetFileFault());
            m_strWarning = m_spFile->GetWarningText();
            m_tStart = m_spFile->GetStartDateTime();
            // Points into the list held by m_spFile, which therefore has to stay open as long as
            // this pointer is used.
            m_pEdfAnnotations = &m_spFile->GetAnnotations();
            return;
        }
        if (format != Bio::FileFormat::EFormat::eEventTable)
            Base::Fail("neither an EDF+ or BDF+ file nor an event table with an 'onset' column");
        Bio::EventFile::Result events = Bio::EventFile::Read(*source);
        if (!events.m_strError.empty())
            Base::Fail(events.m_strError);
        m_strWarning = std::move(events.m_strWarning);
        m_tStart = events.m_tStart;
        // The reader returns rows in file order; sorting here makes index order onset order, with
        // ties left as in the file.
        events.m_Events.SortByOnset();
        m_upEvents = std::make_unique<Bio::EventFile::KCEvents>(std::move(events.m_Events));
    } catch (const Base::KCFault& fault) {
        fail(fault.m_strText);
    } catch (const std::bad_alloc&) {
        fail("not enough memory to hold the annotations");
    }
}

KCBioAnnotationFile::~KCBioAnnotationFile() = default;

size_t KCBioAnnotationFile::GetNrOfAnnotations() const noexcept
{
    if (m_pEdfAnnotations != nullptr)
        return m_pEdfAnnotations->size();
    return m_upEvents ? m_upEvents->GetCount() : 0;
}

// The index must be below GetNrOfAnnotations(); after a failed load no index is valid, as
// m_upEvents is null.
KCBioAnnotation KCBioAnnotationFile::GetAnnotation(size_t index) const
{
    return m_pEdfAnnotations != nullptr ? (*m_pEdfAnnotations)[index] : m_upEvents->GetAnnotation(index);
}

// Builds every annotation at once, which for a large event table gives up the compact storage;
// GetAnnotation(index) makes one at a time.
std::vector<KCBioAnnotation> KCBioAnnotationFile::GetAnnotations() const
{
    std::vector<KCBioAnnotation> annotations;
    annotations.reserve(GetNrOfAnnotations());
    for (size_t k = 0; k < GetNrOfAnnotations(); ++k)
        annotations.push_back(GetAnnotation(k));
    return annotations;
}
