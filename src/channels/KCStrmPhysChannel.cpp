/*
 * Serves a channel's samples from a biofile opened for reading at construction. The file has its
 * own time axis: a lookup converts the asked time to it by subtracting the stream's offset and
 * multiplying by the stretch, and a sample's time takes the inverse way back. If the stream is
 * gone, the file's axis is used unchanged. Copies of a channel share the one open file.
 */
#include <strm/KCStrmPhysChannel.h>

#include <strm/KCStrmPhysStream.h>

#include <cstdint>

namespace {

// The stream's offset and stretch; without a stream the file's own axis (offset 0, stretch 1).
struct KCSync {
    KCBaseTimeDiff m_tdOffset;
    double m_dStretch = 1.0;
};

KCSync ReadSync(const std::shared_ptr<KCIStrmStream>& stream)
{
    KCSync sync;
    if (stream) {
        sync.m_tdOffset = stream->GetSyncOffset();
        sync.m_dStretch = stream->GetSyncStretch();
    }
    return sync;
}

// |a − b| without overflow.
unsigned long long Distance(const KCBaseTimeDiff& a, const KCBaseTimeDiff& b) noexcept
{
    const auto x = static_cast<unsigned long long>(a.GetTimeDiff());
    const auto y = static_cast<unsigned long long>(b.GetTimeDiff());
    return a >= b ? x - y : y - x;
}

// The file's unsigned index as a signed one; all ones, "before the first sample", is -1.
long long AsSigned(std::uint64_t index) noexcept
{
    // All ones inverts to 0 and gives -1, and 2^64 - 2 inverts to 1 and gives -2. The detour
    // avoids casting a value that does not fit the signed type.
    return index <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<long long>(index)
                                                          : -static_cast<long long>(~index) - 1;
}

}  // namespace

KCStrmPhysChannel::KCStrmPhysChannel(std::shared_ptr<KCStrmPhysStream> stream, const std::filesystem::path& path,
                                     std::int32_t precision)
    : KCStrmChannel(std::shared_ptr<KCIStrmStream>(std::move(stream))),
      m_spBioFile(std::make_shared<KCBioBiofile>(path, Bio::eFileModeRead))
{
    // The label comes from the opened file, so the name can be set only after the base class and
    // the file member exist.
    SetName(m_spBioFile->GetField(KCBioBiofile::ePredefinedFieldLabel));
    SetPrecision(precision);
}

KCStrmPhysChannel::KCStrmPhysChannel(const KCStrmPhysChannel& other) = default;

KCStrmPhysChannel& KCStrmPhysChannel::operator=(const KCStrmPhysChannel& other)
{
    // Without this call the stream reference, name, colour and precision would keep their old
    // values.
    KCStrmChannel::operator=(other);
    m_spBioFile = other.m_spBioFile;
    return *this;
}

KCStrmPhysChannel::~KCStrmPhysChannel() = default;

long long KCStrmPhysChannel::GetNrOfSamples() const { return m_spBioFile->GetNrOfSamples(); }

double KCStrmPhysChannel::GetMinValue() const { return m_spBioFile->GetMinValue(); }

double KCStrmPhysChannel::GetMaxValue() const { return m_spBioFile->GetMaxValue(); }

// Works on the file's axis throughout: with offset 2 s and stretch 2, a time of 5 s is looked up
// as (5 - 2) * 2 = 6 s. An exact hit ignores the location, and a tie for nearest goes to the
// earlier sample.
long long KCStrmPhysChannel::GetSampleIndex(const KCBaseTimeDiff& time, Strm::ERelativeSampleLocation location) const
{
    const KCSync sync = ReadSync(m_wpStream.lock());
    KCBaseTimeDiff relative = time - sync.m_tdOffset;
    if (sync.m_dStretch != 1.0)  // scaling by 1 changes nothing below 2^53 µs and would round above
        relative *= sync.m_dStretch;
    const long long i = AsSigned(m_spBioFile->FindLastSampleBefore(relative));
    // The sample times alone: the same as the samples' m_tdTime, without reading their values.
    const KCBaseTimeDiff before = m_spBioFile->GetTimeRelative(static_cast<std::uint64_t>(i));
    if (before == relative)
        return i;
    if (location == Strm::eSampleLocationBefore)
        return i;
    // Adding in unsigned arithmetic turns -1 into 0, so the sample after "before the first" is the
    // first one.
    const long long next = AsSigned(static_cast<std::uint64_t>(i) + 1);
    if (location == Strm::eSampleLocationAfter)
        return next;
    const KCBaseTimeDiff after = m_spBioFile->GetTimeRelative(static_cast<std::uint64_t>(next));
    return Distance(before, relative) <= Distance(after, relative) ? i : next;
}

// This is the file's own rate, without the stream's stretch.
double KCStrmPhysChannel::GetSampleRate() const { return m_spBioFile->GetSampleRate(); }

bool KCStrmPhysChannel::HasDataSource() const { return m_spBioFile != nullptr; }

bool KCStrmPhysChannel::IsTimeNonEquidistant() const { return m_spBioFile->IsNonEquidistant(); }

// An invalid sample reads as 0.0, so only IsSampleValid can tell it from a real zero. A negative
// index reaches the file as a very large unsigned number.
double KCStrmPhysChannel::GetSampleValue(long long index) const
{
    const KCBiofileSample sample = m_spBioFile->GetSample(static_cast<std::uint64_t>(index));
    return sample.m_bValid ? sample.m_dValue : 0.0;
}

// The inverse of the conversion in GetSampleIndex, so the division must come before the offset is
// added: 6 s in the file with stretch 2 and offset 2 s becomes 6 / 2 + 2 = 5 s.
KCBaseTimeDiff KCStrmPhysChannel::GetSampleTime(long long index) const
{
    KCBaseTimeDiff time = m_spBioFile->GetTimeRelative(static_cast<std::uint64_t>(index));
    const KCSync sync = ReadSync(m_wpStream.lock());
    if (sync.m_dStretch != 1.0)
        time /= sync.m_dStretch;
    return time + sync.m_tdOffset;
}

Viz::ESampleType KCStrmPhysChannel::GetSampleType(long long /*index*/) const { return Viz::eSampleTypeNone; }

bool KCStrmPhysChannel::IsSampleDrawn(long long /*index*/) const { return true; }

bool KCStrmPhysChannel::IsSampleValid(long long index) const
{
    return m_spBioFile->GetSample(static_cast<std::uint64_t>(index)).m_bValid;
}

bool KCStrmPhysChannel::GetSampleRangeStatistic(long long first, long long last, Strm::SampleRangeValue* result) const
{
    if (result == nullptr)
        return false;
    const std::shared_ptr<KCBioBiofile> file = m_spBioFile;  // an extra share while the file computes
    return file->GetSampleRangeStatistic(first, last, &result->m_dMin, &result->m_dMax);
}

std::filesystem::path KCStrmPhysChannel::GetFileName() const { return m_spBioFile->GetBinFilename(); }

std::shared_ptr<KCBioBiofile> KCStrmPhysChannel::GetBioFile() const { return m_spBioFile; }

bool KCStrmPhysChannel::IsValid() const { return m_spBioFile->IsValid(); }

// Adds the file's own offset only; the stream's sync offset plays no part in this date.
KCBaseTime KCStrmPhysChannel::GetStartDateTime() const
{
    KCBaseTime start = m_spBioFile->GetStartDateTime();
    start += m_spBioFile->GetOffset();
    return start;
}

// An empty window still overwrites the result, with default moments. The return value tells
// whether any sample was counted.
bool KCStrmPhysChannel::GetSampleWindowMoments(const KCBaseTimeDiff& start, const KCBaseTimeDiff& length,
                                               KCBaseRangeMoments* result) const
{
    if (result == nullptr)
        return false;
    long long first = 0;
    long long last = 0;
    GetSampleWindow(start, length, &first, &last);
    const std::shared_ptr<KCBioBiofile> file = m_spBioFile;
    *result = first < last ? file->GetSampleRangeMoments(first, last) : KCBaseRangeMoments();
    return result->m_nCount > 0;
}
