/*
 * Converts between byte strings, wide strings and paths so that any byte string survives the trip
 * to wide text and back. Bytes that are not UTF-8 become single escape code points in Utf8ToWide,
 * and AppendUtf8 turns these back into the same bytes. The path functions are built on that pair.
 */
#include <strm/base/KCBasePathText.h>

namespace Base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEscapeFirst = 0xDC80;  // U+DC80 + byte for a byte that is not UTF-8
constexpr char32_t kEscapeLast = 0xDCFF;

void AppendUtf8(std::string& out, char32_t code)
{
    // Must come before the surrogate test, which would replace the escapes with U+FFFD. U+DCE9
    // gives back the byte 0xE9.
    if (code >= kEscapeFirst && code <= kEscapeLast) {
        out += static_cast<char>(code - kEscapeFirst + 0x80);
        return;
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = kReplacement;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The code point of the well-formed sequence at text[i] and its length, or 0 bytes when the
// sequence is not UTF-8 (overlong forms and surrogates included).
std::size_t DecodeOne(std::string_view text, std::size_t i, char32_t& code)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0)
        extra = 1, code = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        extra = 2, code = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        extra = 3, code = lead & 0x07, minimum = 0x10000;
    else
        return 0;
    // The sequence needs extra + 1 bytes, counting the lead.
    if (text.size() - i <= extra)
        return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // C0 AF decodes to 0x2F, below the minimum 0x80, and is refused. Refusing surrogates also
    // keeps escapes unambiguous: ED B3 A9 would be U+DCE9, so its three bytes are escaped one by
    // one instead.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return extra + 1;
}

}  // namespace

std::string WideToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text)
        AppendUtf8(out, static_cast<char32_t>(wc));
    return out;
}

std::wstring Utf8ToWide(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t code = 0;
        const std::size_t length = DecodeOne(text, i, code);
        if (length == 0) {
            // Only bytes from 0x80 up get here, since ASCII always decodes, so the result stays
            // within U+DC80 to U+DCFF. One byte is consumed and decoding resumes at the next: C3
            // followed by 'A' gives U+DCC3 and 'A'.
            out += static_cast<wchar_t>(kEscapeFirst + static_cast<unsigned char>(text[i]) - 0x80);
            ++i;
        } else {
            out += static_cast<wchar_t>(code);
            i += length;
        }
    }
    return out;
}

// POSIX paths are bytes: the native string is taken and given as it is, never through the locale.
std::filesystem::path Utf8ToPath(std::string_view text) { return std::filesystem::path(std::string(text)); }
std::filesystem::path WideToPath(std::wstring_view text) { return Utf8ToPath(WideToUtf8(text)); }
std::string PathToUtf8(const std::filesystem::path& path) { return path.native(); }
std::wstring PathToWide(const std::filesystem::path& path) { return Utf8ToWide(path.native()); }

}  // namespace Base
