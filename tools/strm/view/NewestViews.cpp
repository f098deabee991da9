/*
 * Keeps the highest view number per page, under one mutex. Record raises it, and IsOvertaken
 * compares against it without counting as a use.
 */
#include "NewestViews.h"

#include <algorithm>

namespace View {

bool NewestViews::Record(const std::string& page, std::uint64_t number)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    auto found = m_mapPages.find(page);
    if (found == m_mapPages.end()) {
        if (m_mapPages.size() == s_nMaxPages) {
            const auto oldest =
                std::min_element(m_mapPages.begin(), m_mapPages.end(), [](const auto& a, const auto& b) {
                    return a.second.m_nLastUse < b.second.m_nLastUse;
                });
            m_mapPages.erase(oldest);
        }
        found = m_mapPages.emplace(page, Entry{number, 0}).first;
    }
    // A late request counts as a use too, so this comes before the comparison.
    found->second.m_nLastUse = ++m_nUses;
    // An equal number passes: after view 7, 6 is refused while 7 and 8 are accepted.
    if (number < found->second.m_nNewest)
        return false;
    found->second.m_nNewest = number;
    return true;
}

bool NewestViews::IsOvertaken(const std::string& page, std::uint64_t number) const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_mapPages.find(page);
    return found != m_mapPages.end() && found->second.m_nNewest > number;
}

}  // namespace View
