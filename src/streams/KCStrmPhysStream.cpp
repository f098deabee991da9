/*
 * Adds a physical type and unit text to a stream. The constructor builds the base's KCBaseUnit
 * from the unit text, and GetUnitString answers with the text held here.
 */
#include <strm/KCStrmPhysStream.h>

#include <array>

namespace {

KCBaseUnit PhysUnit(const std::wstring& text)
{
    return KCBaseUnit(std::array<int, 9>{0, 0, 0, 0, 0, 0, 0, 0, 1}, text, 1.0);
}

}  // namespace

// The type doubles as the stream's name. SetPhysType and SetPhysUnit later replace only the two
// strings, so the name and the KCBaseUnit stay as they were built here.
KCStrmPhysStream::KCStrmPhysStream(const std::wstring& physType, const std::wstring& physUnit)
    : KCStrmStream(PhysUnit(physUnit), physType), m_strPhysType(physType), m_strPhysUnit(physUnit)
{
}

KCStrmPhysStream::KCStrmPhysStream(const KCStrmPhysStream& other) = default;

KCStrmPhysStream& KCStrmPhysStream::operator=(const KCStrmPhysStream& other)
{
    KCStrmStream::operator=(other);
    m_strPhysType = other.m_strPhysType;
    m_strPhysUnit = other.m_strPhysUnit;
    return *this;
}

KCStrmPhysStream::~KCStrmPhysStream() = default;

std::wstring KCStrmPhysStream::GetUnitString() const { return m_strPhysUnit; }

Strm::EStreamType KCStrmPhysStream::GetType() const { return Strm::eStreamTypePhys; }

const std::wstring KCStrmPhysStream::GetPhysType() const { return m_strPhysType; }

void KCStrmPhysStream::SetPhysType(const std::wstring& physType) { m_strPhysType = physType; }

const std::wstring KCStrmPhysStream::GetPhysUnit() const { return m_strPhysUnit; }

void KCStrmPhysStream::SetPhysUnit(const std::wstring& physUnit) { m_strPhysUnit = physUnit; }
