#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace View {

// The newest view each page has asked columns for, so that a redraw still being computed gives way
// once its page asks for a newer one. A page is known by the id it draws at random when it loads and
// numbers its views upwards. At most s_nMaxPages pages are remembered; the one asked for least recently
// is forgotten first, and a request of a forgotten page simply runs to its end. Thread-safe.
class NewestViews {
public:
    static constexpr size_t s_nMaxPages = 256;

    // Records that `page` asks for view `number`; false when it has asked for a newer one already.
    bool Record(const std::string& page, std::uint64_t number);
    // Whether `page` has asked for a view newer than `number`.
    bool IsOvertaken(const std::string& page, std::uint64_t number) const;

private:
    struct Entry {
        std::uint64_t m_nNewest = 0;
        std::uint64_t m_nLastUse = 0;
    };

    mutable std::mutex m_Mutex;
    std::unordered_map<std::string, Entry> m_mapPages;
    std::uint64_t m_nUses = 0;
};

}  // namespace View
