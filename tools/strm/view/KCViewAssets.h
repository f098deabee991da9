#pragma once

#include <cstddef>
#include <string>

// The page's files, compiled into the program from tools/strm/web at build time.
struct KCViewAsset {
    const char* m_pszName;         // e.g. "view.js"
    const char* m_pszContentType;  // e.g. "text/javascript; charset=utf-8"
    const unsigned char* m_pData;
    std::size_t m_nSize;
};

// The asset of that name, or nullptr.
const KCViewAsset* FindViewAsset(const std::string& name);
