#pragma once

#include <strm/export.h>

#include <array>
#include <string>

// A unit of measure: nine integer exponents, a display text and a factor.
class STRM_EXPORT KCBaseUnit {
public:
    KCBaseUnit() = default;
    KCBaseUnit(const std::array<int, 9>& exponents, const std::wstring& text, double factor)
        : m_arrExponents(exponents), m_strText(text), m_dFactor(factor)
    {
    }

    const std::array<int, 9>& GetExponents() const noexcept { return m_arrExponents; }
    const std::wstring& GetText() const noexcept { return m_strText; }
    double GetFactor() const noexcept { return m_dFactor; }

    friend bool operator==(const KCBaseUnit& a, const KCBaseUnit& b)
    {
        return a.m_arrExponents == b.m_arrExponents && a.m_strText == b.m_strText && a.m_dFactor == b.m_dFactor;
    }
    friend bool operator!=(const KCBaseUnit& a, const KCBaseUnit& b) { return !(a == b); }

private:
    std::array<int, 9> m_arrExponents{};
    std::wstring m_strText;
    double m_dFactor = 1.0;
};

namespace Base {
// The unit of values without a unit.
STRM_EXPORT extern const KCBaseUnit g_uNone;
}  // namespace Base
