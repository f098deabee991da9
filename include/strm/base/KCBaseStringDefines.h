/*
 * Declares a shared constant wide string, reached through a character-type traits template.
 */
#pragma once

#include <strm/export.h>

#include <string>

template <typename TChar>
struct KCBaseStringDefinesTraits;

template <>
struct STRM_EXPORT KCBaseStringDefinesTraits<wchar_t> {
    static const std::wstring ms_strEmpty;
};
