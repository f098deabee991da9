/*
 * Defines the static wide string that the traits class declares.
 */
#include <strm/base/KCBaseStringDefines.h>

const std::wstring KCBaseStringDefinesTraits<wchar_t>::ms_strEmpty;
