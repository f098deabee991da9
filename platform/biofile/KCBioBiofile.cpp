/*
 * The public face of a signal: nearly every call goes straight to the Bio::KCSignal held in
 * m_spSignal. The constructor adds the overall minimum and maximum and whether the samples are
 * unevenly spaced, worked out once at opening. Callers check IsValid() first and find the reason
 * for a failure in GetErrorText().
 */
#include <strm/biofile/KCBioBiofile.h>

#include "platform/biofile/Signal.h"

KCBioBiofile::KCBioBiofile(const std::filesystem::path& path, Bio::EFileMode /*mode: files are only read*/)
    : KCBioBiofile(Bio::KCSignal::Open(path))
{
}

// Takes ownership of the signal, which must not be null as it is used at once. An invalid signal
// is accepted and skips the set-up below.
KCBioBiofile::KCBioBiofile(std::unique_ptr<Bio::KCSignal> signal) : m_spSignal(std::move(signal))
{
    if (m_spSignal->IsValid()) {
        const Base::KCMinMax<double> total = m_spSignal->GetRange(0, static_cast<std::int64_t>(GetNrOfSamples()));
        // A signal without a valid sample has an empty range, and the two members then keep their
        // initial values.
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

const std::string& KCBioBiofile::GetWarningText() const noexcept { return m_spSignal->GetWarningText(); }

std::filesystem::path KCBioBiofile::GetBinFilename() const { return m_spSignal->GetFileName(); }

std::wstring KCBioBiofile::GetField(EPredefinedField field) const
{
    // A field number outside the enumeration gives an empty text instead of an index beyond the
    // array.
    if (field < 0 || field >= ePredefinedFieldCount)
        return std::wstring();
    return m_spSignal->GetContent().m_arrFields[static_cast<size_t>(field)];
}

// Signed, to match the range calls, whose bounds are signed; the sample calls take unsigned
// indexes.
std::int64_t KCBioBiofile::GetNrOfSamples() const noexcept
{
    return static_cast<std::int64_t>(m_spSignal->GetNrOfSamples());
}

double KCBioBiofile::GetSampleRate() const noexcept { return m_spSignal->GetContent().m_dSampleRate; }

KCBiofileSample KCBioBiofile::GetSample(std::uint64_t index) const noexcept { return m_spSignal->GetSample(index); }

KCBaseTimeDiff KCBioBiofile::GetTimeRelative(std::uint64_t index) const noexcept { return m_spSignal->GetTime(index); }

std::uint64_t KCBioBiofile::GetSampleValues(std::uint64_t first, std::uint64_t count, double* values) const noexcept
{
    return m_spSignal->ReadValues(first, count, values);
}

std::uint64_t KCBioBiofile::FindLastSampleBefore(const KCBaseTimeDiff& time) const noexcept
{
    return m_spSignal->FindLastSampleBefore(time);
}

// The range runs from first up to but not including last: for the samples 3, 7, 1 the range 0 to 2
// gives 3 and 7. When it holds no valid sample, or either pointer is null, the result is false and
// nothing is written.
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

KCBaseRangeMoments KCBioBiofile::GetSampleRangeMoments(std::int64_t first, std::int64_t last) const noexcept
{
    return m_spSignal->GetMoments(first, last);
}

// A signal without a file gets a shared empty list, so the returned reference is valid in both
// cases. Otherwise it refers to the file's own list and must not outlive that file.
const std::vector<KCBioAnnotation>& KCBioBiofile::GetAnnotations() const noexcept
{
    static const std::vector<KCBioAnnotation> none;
    return m_spSignal->GetFile() ? m_spSignal->GetFile()->GetAnnotations() : none;
}

// Does not touch m_spSignal: the size is set for Bio::SignalFile as a whole, not for one signal.
void KCBioBiofile::SetBlockCacheBytes(std::size_t bytes) noexcept { Bio::SignalFile::SetBlockCacheBytes(bytes); }

KCBaseTime KCBioBiofile::GetStartDateTime() const noexcept { return m_spSignal->GetContent().m_tStart; }

KCBaseTimeDiff KCBioBiofile::GetOffset() const noexcept { return m_spSignal->GetContent().m_tdOffset; }
