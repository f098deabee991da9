#include <strm/biofile/KCBioAnnotationFile.h>

#include "platform/base/ByteSource.h"
#include "platform/biofile/EdfHeader.h"
#include "platform/biofile/EventFile.h"
#include "platform/base/Fault.h"
#include "platform/biofile/SignalFile.h"

#include <algorithm>
#include <new>

KCBioAnnotationFile::KCBioAnnotationFile(const std::filesystem::path& file)
{
    const auto fail = [&](const std::string& fault) {
        m_strError = file.string() + ": " + fault;
        m_vecAnnotations.clear();
    };
    try {
        std::string error;
        const std::shared_ptr<const Base::KCBaseByteSource> source = Base::KCBaseByteSource::OpenFile(file, error);
        if (!source)
            Base::Fail(error);
        if (Bio::Edf::IsEdf(*source)) {
            m_spFile = Bio::SignalFile::Open(file);
            if (!m_spFile->GetFileFault().empty())
                Base::Fail(m_spFile->GetFileFault());
            m_strWarning = m_spFile->GetWarningText();
            m_tStart = m_spFile->GetStartDateTime();
            m_vecAnnotations = m_spFile->GetAnnotations();
            return;
        }
        if (!Bio::EventFile::LooksLikeEventFile(*source))
            Base::Fail("neither an EDF+ or BDF+ file nor an event table with an 'onset' column");
        Bio::EventFile::Result events = Bio::EventFile::Read(*source);
        if (!events.m_strError.empty())
            Base::Fail(events.m_strError);
        m_strWarning = std::move(events.m_strWarning);
        m_tStart = events.m_tStart;
        m_vecAnnotations = std::move(events.m_vecAnnotations);
        std::stable_sort(m_vecAnnotations.begin(), m_vecAnnotations.end(),
                         [](const KCBioAnnotation& a, const KCBioAnnotation& b) { return a.m_tdOnset < b.m_tdOnset; });
    } catch (const Base::KCFault& fault) {
        fail(fault.m_strText);
    } catch (const std::bad_alloc&) {
        fail("not enough memory to hold the annotations");
    }
}

KCBioAnnotationFile::~KCBioAnnotationFile() = default;
