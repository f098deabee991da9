#include "platform/biofile/KCBioSignal.h"

#include "platform/biofile/KCBioCsvReader.h"
#include "platform/biofile/KCBioEdfReader.h"
#include "platform/biofile/KCBioTextUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace Bio {
namespace {

// How far outside the file the times of samples beyond its ends lie: further from any
// sample than any time of the file is from another.
constexpr long long kFarAway = 2 * KCBioTextUtils::kMaxMicroseconds;

// Text holds no NUL byte; a look at the start keeps a binary file of any size from being parsed as CSV.
bool LooksBinary(const Base::KCBaseByteSource& source)
{
    char start[4096];
    const size_t n = source.ReadAt(0, start, sizeof start);
    return std::find(start, start + n, '\0') != start + n;
}

}  // namespace

KCBioSignal::KCBioSignal(std::filesystem::path fileName, std::string error, KCBioSignalContent content)
    : m_pathFile(std::move(fileName)), m_strError(std::move(error)), m_content(std::move(content))
{
}

std::unique_ptr<KCBioSignal> KCBioSignal::Read(const Base::KCBaseByteSource& source, const std::string& selector,
                                               const std::filesystem::path& fileName)
{
    KCBioSignalContent content;
    std::string fault;
    bool ok = false;
    try {
        if (KCBioEdfReader::IsEdf(source))
            ok = KCBioEdfReader::Read(source, selector, content, fault);
        else if (LooksBinary(source))
            fault = "neither an EDF or BDF header nor CSV text";
        else
            ok = KCBioCsvReader::Read(source, selector, content, fault);
    } catch (const std::bad_alloc&) {
        // A bad file never throws: a signal too large for the memory left is refused like any other fault.
        ok = false;
        fault = "not enough memory to hold the signal";
    }
    if (!ok)
        return Failed(fileName, fault);
    return std::unique_ptr<KCBioSignal>(new KCBioSignal(fileName, std::string(), std::move(content)));
}

std::unique_ptr<KCBioSignal> KCBioSignal::Failed(const std::filesystem::path& fileName, const std::string& fault)
{
    return std::unique_ptr<KCBioSignal>(
        new KCBioSignal(fileName, fileName.string() + ": " + fault, KCBioSignalContent()));
}

KCBaseTimeDiff KCBioSignal::GetTime(std::uint64_t index) const noexcept
{
    const std::uint64_t n = GetNrOfSamples();
    if (index < n)
        return m_content.m_spTimeline->GetTime(index);
    const bool negative = (index >> 63) != 0;  // an index below 0, passed on as unsigned
    if (negative || n == 0)
        return KCBaseTimeDiff(negative ? -kFarAway : kFarAway);
    return KCBaseTimeDiff(m_content.m_spTimeline->GetTime(n - 1).GetTimeDiff() + kFarAway);
}

KCBiofileSample KCBioSignal::GetSample(std::uint64_t index) const noexcept
{
    KCBiofileSample sample;
    sample.m_tdTime = GetTime(index);
    if (index < GetNrOfSamples()) {
        sample.m_dValue = m_content.m_spValues->GetValue(index);
        sample.m_bValid = !std::isnan(sample.m_dValue);
        if (!sample.m_bValid)
            sample.m_dValue = 0.0;
    }
    return sample;
}

std::uint64_t KCBioSignal::FindLastSampleBefore(const KCBaseTimeDiff& time) const noexcept
{
    if (!IsValid())
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(m_content.m_spTimeline->FindLastBefore(time));
}

Base::KCMinMax<double> KCBioSignal::GetRange(std::int64_t first, std::int64_t last) const noexcept
{
    const auto n = static_cast<std::int64_t>(GetNrOfSamples());
    first = std::max<std::int64_t>(first, 0);
    last = std::min(last, n);
    if (first >= last)
        return Base::KCMinMax<double>::Empty();
    return m_content.m_spValues->GetRange(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last));
}

}  // namespace Bio
