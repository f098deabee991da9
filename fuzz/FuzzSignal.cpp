// Signal-file bytes (EDF/EDF+/BDF/BDF+ or CSV) through the reader's byte-source entry, then every
// kind of question a channel asks of the signal. A last byte of 1–4 is not part of the file: it
// selects that data signal, so inputs reach the other signals of a file too. Built with
// STRM_FUZZ_CSV_ONLY, every input is made to reach the CSV parser: NUL bytes (which mark a binary
// file) become spaces and an EDF or BDF start is spoilt.
#include "platform/base/ByteSource.h"
#include "platform/biofile/Signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    std::string selector;
    if (size > 0 && data[size - 1] >= 1 && data[size - 1] <= 4) {
        selector = std::to_string(data[size - 1]);
        --size;
    }
    std::vector<std::uint8_t> bytes(data, data + size);
#if defined(STRM_FUZZ_CSV_ONLY)
    std::replace(bytes.begin(), bytes.end(), std::uint8_t{0}, std::uint8_t{' '});
    if (!bytes.empty() && (bytes[0] == '0' || bytes[0] == 0xFF))
        bytes[0] = '#';
#endif
    const auto signal =
        Bio::KCSignal::Read(Base::KCBaseByteSource::FromBuffer(std::move(bytes)), selector, "fuzz-input");
    if (!signal->IsValid()) {
        if (signal->GetErrorText().empty() || signal->GetNrOfSamples() != 0)
            __builtin_trap();  // a refused file says why and holds nothing
        return 0;
    }
    const std::uint64_t n = signal->GetNrOfSamples();
    const auto n64 = static_cast<std::int64_t>(n);
    // Both ends, the middle, and the indices just outside the file.
    for (const std::uint64_t i : {std::uint64_t{0}, n / 2, n - 1, n, n + 1, ~std::uint64_t{0}}) {
        const KCBiofileSample sample = signal->GetSample(i);
        const KCBaseTimeDiff time = signal->GetTime(i);
        signal->FindLastSampleBefore(time);
        signal->FindLastSampleBefore(sample.m_tdTime);
        if (i < n && sample.m_bValid && !std::isfinite(sample.m_dValue))
            __builtin_trap();
    }
    const Base::KCMinMax<double> total = signal->GetRange(0, n64);
    for (const std::int64_t first : {std::int64_t{-1}, std::int64_t{0}, n64 / 3, n64 - 1, n64}) {
        for (const std::int64_t last : {first + 1, first + 65, n64, n64 + 7}) {
            const Base::KCMinMax<double> part = signal->GetRange(first, last);
            if (!part.IsEmpty() && (total.IsEmpty() || part.m_min < total.m_min || part.m_max > total.m_max))
                __builtin_trap();  // a part's range lies within the whole's
        }
    }
    const KCBaseRangeMoments whole = signal->GetMoments(0, n64);
    if (whole.m_nCount > n64 || (whole.m_nCount > 0 && (whole.m_dMin != total.m_min || whole.m_dMax != total.m_max)))
        __builtin_trap();  // the moments' extremes are the range's
    for (const std::int64_t first : {std::int64_t{0}, n64 / 5, n64 - 3})
        if (signal->GetMoments(first, n64).m_nCount > whole.m_nCount)
            __builtin_trap();
    const auto& annotations = signal->GetFile()->GetAnnotations();
    if (!std::is_sorted(annotations.begin(), annotations.end(),
                        [](const KCBioAnnotation& a, const KCBioAnnotation& b) { return a.m_tdOnset < b.m_tdOnset; }))
        __builtin_trap();  // in onset order
    for (const long long t : {-1LL, 0LL, 1000LL, 1LL << 40, -(1LL << 62), 1LL << 62})
        signal->FindLastSampleBefore(KCBaseTimeDiff(t));
    return 0;
}
