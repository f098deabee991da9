#include <strm/biofile/KCBioBiofile.h>

#include "platform/base/ByteSource.h"
#include "platform/biofile/KCBioSignal.h"

#include <system_error>

namespace {

// Opens `path`, or, when no file has the whole path, the file before a '#' of its last component,
// the rest being the selector.
std::unique_ptr<Bio::KCBioSignal> OpenSignal(const std::filesystem::path& path)
{
    std::string error;
    if (auto source = Base::KCBaseByteSource::OpenFile(path, error))
        return Bio::KCBioSignal::Read(*source, std::string(), path);
    const std::string& whole = path.native();
    const size_t nameStart = whole.rfind('/') == std::string::npos ? 0 : whole.rfind('/') + 1;
    for (size_t hash = whole.find('#', nameStart); hash != std::string::npos; hash = whole.find('#', hash + 1)) {
        const std::filesystem::path file(whole.substr(0, hash));
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            continue;
        std::string fileError;
        if (auto source = Base::KCBaseByteSource::OpenFile(file, fileError))
            return Bio::KCBioSignal::Read(*source, whole.substr(hash + 1), file);
        return Bio::KCBioSignal::Failed(file, fileError);
    }
    return Bio::KCBioSignal::Failed(path, error);
}

}  // namespace

KCBioBiofile::KCBioBiofile(const std::filesystem::path& path, Bio::EFileMode /*mode: files are only read*/)
    : KCBioBiofile(OpenSignal(path))
{
}

KCBioBiofile::KCBioBiofile(std::unique_ptr<Bio::KCBioSignal> signal) : m_spSignal(std::move(signal))
{
    if (m_spSignal->IsValid()) {
        const Base::KCMinMax<double> total = m_spSignal->GetRange(0, static_cast<std::int64_t>(GetNrOfSamples()));
        if (!total.IsEmpty()) {
            m_dMinValue = total.m_min;
            m_dMaxValue = total.m_max;
        }
        m_bNonEquidistant = !m_spSignal->GetContent().m_spTimeline->IsEven();
    }
}

KCBioBiofile::~KCBioBiofile() = default;

bool KCBioBiofile::IsValid() const noexcept { return m_spSignal->IsValid(); }

const std::string& KCBioBiofile::GetErrorText() const noexcept { return m_spSignal->GetErrorText(); }

std::filesystem::path KCBioBiofile::GetBinFilename() const { return m_spSignal->GetFileName(); }

std::wstring KCBioBiofile::GetField(EPredefinedField field) const
{
    if (field < 0 || field >= ePredefinedFieldCount)
        return std::wstring();
    return m_spSignal->GetContent().m_arrFields[static_cast<size_t>(field)];
}

std::int64_t KCBioBiofile::GetNrOfSamples() const noexcept
{
    return static_cast<std::int64_t>(m_spSignal->GetNrOfSamples());
}

double KCBioBiofile::GetSampleRate() const noexcept { return m_spSignal->GetContent().m_dSampleRate; }

KCBiofileSample KCBioBiofile::GetSample(std::uint64_t index) const noexcept { return m_spSignal->GetSample(index); }

KCBaseTimeDiff KCBioBiofile::GetTimeRelative(std::uint64_t index) const noexcept { return m_spSignal->GetTime(index); }

std::uint64_t KCBioBiofile::FindLastSampleBefore(const KCBaseTimeDiff& time) const noexcept
{
    return m_spSignal->FindLastSampleBefore(time);
}

bool KCBioBiofile::GetSampleRangeStatistic(std::int64_t first, std::int64_t last, double* min,
                                           double* max) const noexcept
{
    const Base::KCMinMax<double> range = m_spSignal->GetRange(first, last);
    if (range.IsEmpty() || min == nullptr || max == nullptr)
        return false;
    *min = range.m_min;
    *max = range.m_max;
    return true;
}

KCBaseTime KCBioBiofile::GetStartDateTime() const noexcept { return m_spSignal->GetContent().m_tStart; }

KCBaseTimeDiff KCBioBiofile::GetOffset() const noexcept { return m_spSignal->GetContent().m_tdOffset; }
