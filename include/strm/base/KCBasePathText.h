#pragma once

#include <strm/export.h>

#include <filesystem>
#include <string>
#include <string_view>

// The one conversion between wide strings, UTF-8 and file-system paths, independent of the
// process locale. File names are bytes: bytes that are not UTF-8 become the wide characters
// U+DC80…U+DCFF on the way in and the same bytes on the way out, so every name round-trips.
// Other invalid input (a lone surrogate, a code point beyond U+10FFFF) becomes U+FFFD.
namespace Base {

STRM_EXPORT std::string WideToUtf8(std::wstring_view text);
STRM_EXPORT std::wstring Utf8ToWide(std::string_view text);

STRM_EXPORT std::filesystem::path Utf8ToPath(std::string_view text);
STRM_EXPORT std::filesystem::path WideToPath(std::wstring_view text);
STRM_EXPORT std::string PathToUtf8(const std::filesystem::path& path);
STRM_EXPORT std::wstring PathToWide(const std::filesystem::path& path);

}  // namespace Base
