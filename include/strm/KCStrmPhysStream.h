#pragma once

#include <strm/KCStrmStream.h>
#include <strm/base/KCBaseStringDefines.h>
#include <strm/export.h>

#include <string>

// The stream of physiological-signal channels. Its type text is also its name at construction
// and its unit text builds its unit; afterwards the texts and the base stream's name and unit
// change independently. Always of type eStreamTypePhys.
class STRM_EXPORT KCStrmPhysStream : public KCStrmStream {
public:
    explicit KCStrmPhysStream(const std::wstring& physType = KCBaseStringDefinesTraits<wchar_t>::ms_strEmpty,
                              const std::wstring& physUnit = KCBaseStringDefinesTraits<wchar_t>::ms_strEmpty);
    KCStrmPhysStream(const KCStrmPhysStream& other);
    KCStrmPhysStream& operator=(const KCStrmPhysStream& other);

    std::wstring GetUnitString() const override;
    Strm::EStreamType GetType() const override;
    ~KCStrmPhysStream() override;

    const std::wstring GetPhysType() const;
    void SetPhysType(const std::wstring& physType);
    const std::wstring GetPhysUnit() const;
    void SetPhysUnit(const std::wstring& physUnit);

protected:
    std::wstring m_strPhysType;
    std::wstring m_strPhysUnit;
};
