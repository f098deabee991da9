/*
 * Opens one signal of a file and answers queries about its samples, times, extremes and moments.
 * Open and Read obtain a KCSignalFile and pass it to Select, which resolves the selector, fetches
 * the content and keeps the file shared with the new signal. Guarded wraps these steps, so that a
 * fault becomes a signal carrying an error text. The queries check or clip their indexes before
 * they touch the values or the timeline.
 */
#include "platform/biofile/Signal.h"

#include "platform/base/Fault.h"
#include "platform/biofile/Text.h"
#include "platform/biofile/Selector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace Bio {
namespace {

// How far outside the file the times of samples beyond its ends lie: further from any
// sample than any time of the file is from another.
constexpr long long kFarAway = 2 * Text::kMaxMicroseconds;

// Has static lifetime because GetWarningText returns a reference to it.
const std::string kNoText;

}  // namespace

KCSignal::KCSignal(std::filesystem::path fileName, std::string error, std::shared_ptr<const KCSignalFile> file,
                   KCSignalContent content)
    : m_pathFile(std::move(fileName)), m_strError(std::move(error)), m_spFile(std::move(file)),
      m_content(std::move(content))
{
}

// Turns a KCFault or a failed allocation in `make` into a Failed signal; other exceptions pass
// through. A given file words the fault itself; Read and Open pass null because they have no file
// yet. The guards nest: a fault while selecting is caught by the inner one, which knows the file.
template <typename Make>
std::unique_ptr<KCSignal> KCSignal::Guarded(const std::filesystem::path& fileName, const KCSignalFile* file,
                                            Make&& make)
{
    try {
        return make();
    } catch (const Base::KCFault& fault) {
        return Failed(fileName, file != nullptr ? file->DescribeFault(fault) : fault.m_strText);
    } catch (const std::bad_alloc&) {
        return Failed(fileName, kOutOfMemoryText);
    }
}

std::unique_ptr<KCSignal> KCSignal::Select(std::shared_ptr<const KCSignalFile> file,
                                           const std::optional<std::string>& selector)
{
    const std::filesystem::path name = file->GetFileName();
    return Guarded(name, file.get(), [&]() {
        // No selector means the first signal, but a present and empty one, as from "rec.edf#",
        // goes to Selector::Select and fails there. Read therefore maps "" to no selector.
        std::size_t index = 0;
        if (selector)
            index = Selector::Select(file->GetLabels(), *selector);
        else if (file->GetLabels().empty())
            Base::Fail("the file holds no data signal");
        // Fetched in a statement of its own, before `file` is moved away: among the arguments of
        // one call the order would not be fixed.
        KCSignalContent content = file->GetSignal(index);
        return std::unique_ptr<KCSignal>(new KCSignal(name, std::string(), std::move(file), std::move(content)));
    });
}

std::unique_ptr<KCSignal> KCSignal::Read(std::shared_ptr<const Base::KCBaseByteSource> source,
                                         const std::string& selector, const std::filesystem::path& fileName)
{
    return Guarded(fileName, nullptr, [&]() {
        return Select(KCSignalFile::Read(std::move(source), fileName),
                      selector.empty() ? std::nullopt : std::optional<std::string>(selector));
    });
}

std::unique_ptr<KCSignal> KCSignal::Open(const std::filesystem::path& path)
{
    const Selector::Split split = Selector::SplitPath(path);
    return Guarded(split.m_pathFile, nullptr,
                   [&]() { return Select(SignalFile::Open(split.m_pathFile), split.m_oSelector); });
}

std::unique_ptr<KCSignal> KCSignal::Failed(const std::filesystem::path& fileName, const std::string& fault)
{
    return std::unique_ptr<KCSignal>(
        new KCSignal(fileName, fileName.string() + ": " + fault, nullptr, KCSignalContent()));
}

// A signal that opened without error reports one later, once its file says it has changed. The
// text of a failed signal takes precedence.
const std::string& KCSignal::GetErrorText() const noexcept
{
    if (m_strError.empty() && m_spFile && m_spFile->HasChanged())
        return m_spFile->GetChangeText();
    return m_strError;
}

const std::string& KCSignal::GetWarningText() const noexcept
{
    return IsValid() ? m_spFile->GetWarningText() : kNoText;
}

KCBaseTimeDiff KCSignal::GetTime(std::uint64_t index) const noexcept
{
    const std::uint64_t n = GetNrOfSamples();
    if (index < n)
        return m_content.m_spTimeline->GetTime(index);
    const bool negative = (index >> 63) != 0;  // an index below 0, passed on as unsigned
    // With 4 samples, index 4 gives the time of sample 3 plus kFarAway, and -1 gives -kFarAway.
    // Without samples there is no last time to add to.
    if (negative || n == 0)
        return KCBaseTimeDiff(negative ? -kFarAway : kFarAway);
    return KCBaseTimeDiff(m_content.m_spTimeline->GetTime(n - 1).GetTimeDiff() + kFarAway);
}

KCBiofileSample KCSignal::GetSample(std::uint64_t index) const noexcept
{
    KCBiofileSample sample;
    sample.m_tdTime = GetTime(index);
    if (index < GetNrOfSamples()) {
        sample.m_dValue = m_content.m_spValues->GetValue(index);
        sample.m_bValid = !std::isnan(sample.m_dValue);
        // NaN stays internal: callers tell an invalid sample by m_bValid, not by its value of 0.
        if (!sample.m_bValid)
            sample.m_dValue = 0.0;
    }
    return sample;
}

std::uint64_t KCSignal::FindLastSampleBefore(const KCBaseTimeDiff& time) const noexcept
{
    // This maximum has its top bit set, so GetTime takes it for an index before the first sample.
    if (!IsValid())
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(m_content.m_spTimeline->FindLastBefore(time));
}

std::uint64_t KCSignal::ReadValues(std::uint64_t first, std::uint64_t count, double* values) const noexcept
{
    const std::uint64_t n = GetNrOfSamples();
    if (first >= n || values == nullptr)
        return 0;
    // Cannot wrap, as first < n here, and avoids first + count, which could overflow. With n = 10,
    // first = 8 and count = 5, two values are read.
    count = std::min(count, n - first);
    m_content.m_spValues->ReadValues(first, count, values);
    return count;
}

Base::KCMinMax<double> KCSignal::GetRange(std::int64_t first, std::int64_t last) const noexcept
{
    const auto n = static_cast<std::int64_t>(GetNrOfSamples());
    // Clips while still signed: of 10 samples, -5 to 3 becomes 0 to 3, whereas -5 cast to unsigned
    // would be a huge index.
    first = std::max<std::int64_t>(first, 0);
    last = std::min(last, n);
    if (first >= last)
        return Base::KCMinMax<double>::Empty();
    return m_content.m_spValues->GetRange(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last));
}

KCBaseRangeMoments KCSignal::GetMoments(std::int64_t first, std::int64_t last) const noexcept
{
    const auto n = static_cast<std::int64_t>(GetNrOfSamples());
    first = std::max<std::int64_t>(first, 0);
    last = std::min(last, n);
    // Also catches a signal without samples, where `last` is at most 0, so m_spValues is not
    // touched.
    if (first >= last)
        return KCBaseRangeMoments();
    return m_content.m_spValues->GetMoments(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last));
}

}  // namespace Bio
