#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Bio {

// Decoded blocks of samples of one file, the least recently used dropped beyond a size in bytes.
// Blocks are handed out shared, so one dropped while a reader scans it stays alive for that reader.
template <typename Raw>
class KCBlockCache {
public:
    using Block = std::shared_ptr<const std::vector<Raw>>;

    explicit KCBlockCache(std::size_t capacityBytes) : m_nCapacity(capacityBytes) {}

    // The block of `signal` with number `block`; nullptr when it is not held.
    Block Find(std::size_t signal, std::uint64_t block) const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_mapEntries.find(Key(signal, block));
        if (found == m_mapEntries.end())
            return nullptr;
        m_lstOrder.splice(m_lstOrder.begin(), m_lstOrder, found->second);
        return found->second->second;
    }

    void Insert(std::size_t signal, std::uint64_t block, Block samples) const
    {
        const std::size_t bytes = samples->size() * sizeof(Raw);
        if (bytes > m_nCapacity)
            return;
        const std::lock_guard<std::mutex> lock(m_mutex);
        const std::uint64_t key = Key(signal, block);
        if (m_mapEntries.count(key) != 0)
            return;  // another thread read the same block meanwhile
        m_lstOrder.emplace_front(key, std::move(samples));
        m_mapEntries.emplace(key, m_lstOrder.begin());
        m_nBytes += bytes;
        while (m_nBytes > m_nCapacity) {
            m_nBytes -= m_lstOrder.back().second->size() * sizeof(Raw);
            m_mapEntries.erase(m_lstOrder.back().first);
            m_lstOrder.pop_back();
        }
    }

private:
    // Signals are fewer than 2^14 and blocks fewer than 2^50.
    static std::uint64_t Key(std::size_t signal, std::uint64_t block) noexcept
    {
        return (static_cast<std::uint64_t>(signal) << 50) | block;
    }

    using Entry = std::pair<std::uint64_t, Block>;
    std::size_t m_nCapacity;
    mutable std::mutex m_mutex;
    mutable std::list<Entry> m_lstOrder;  // most recently used first
    mutable std::unordered_map<std::uint64_t, typename std::list<Entry>::iterator> m_mapEntries;
    mutable std::size_t m_nBytes = 0;
};

}  // namespace Bio
