#pragma once

#include <cstddef>
#include <string>

namespace View {

// The page's files, compiled into the program from tools/strm/web at build time.
struct Asset {
    const char* m_pszName;         // e.g. "view.js"
    const char* m_pszContentType;  // e.g. "text/javascript; charset=utf-8"
    const unsigned char* m_pData;
    std::size_t m_nSize;
};

// The asset of that name, or nullptr.
const Asset* FindAsset(const std::string& name);

}  // namespace View
