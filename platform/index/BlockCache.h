#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/index/SampleBlock.h"

namespace Index {

// Decoded blocks of samples of one file, dropped beyond a size in bytes, those not used since the
// clock hand last passed first. The blocks are spread over shards with a lock each, so that threads
// drawing lanes of one file at once rarely wait for each other; each shard keeps its blocks in one
// open-addressed table, so that a lookup touches few cache lines.
template <typename Raw, std::size_t kParts = 8>
class KCBlockCache {
public:
    using KCBlock = KCSampleBlock<Raw, kParts>;

    // `blockBytes`: the size of a whole block, by which the tables are sized.
    KCBlockCache(std::size_t capacityBytes, std::size_t blockBytes) noexcept
    {
        const std::size_t blocks = capacityBytes / std::max<std::size_t>(blockBytes, 1);
        while (m_nShards < kShards && blocks / (2 * m_nShards) >= kBlocksPerShard)
            m_nShards *= 2;
        const std::size_t capacity = capacityBytes / m_nShards;
        std::size_t slots = kFirstSlots;
        while (slots < 2 * (capacity / std::max<std::size_t>(blockBytes, 1) + 1))
            slots *= 2;
        for (KCShard& shard : m_arrShards) {
            shard.m_nCapacity = capacity;
            shard.m_nMostSlots = slots;
        }
    }

    // Calls visit(block) with block `block` of `signal`, under the lock of its
    // shard, which the block cannot leave meanwhile; false when the block is not held. `visit` must be
    // short and must not use the cache.
    template <typename Visitor>
    bool Visit(std::size_t signal, std::uint64_t block, Visitor&& visit) const
    {
        const std::uint64_t key = Key(signal, block);
        KCShard& shard = ShardOf(key);
        const std::lock_guard<KCSpinLock> lock(shard.m_mutex);
        if (shard.m_vecSlots.empty())
            return false;
        KCSlot& slot = shard.m_vecSlots[Probe(shard, key)];
        if (!slot.m_block)
            return false;
        if (!slot.m_bUsed)
            slot.m_bUsed = true;  // written only when it changes, so that lines read by many threads stay shared
        visit(static_cast<const KCBlock&>(slot.m_block));
        return true;
    }

    // Starts bringing the slot where the block would lie into the processor's cache, so that a visit
    // soon after does not wait for memory; takes no lock and changes nothing.
    void Prefetch(std::size_t signal, std::uint64_t block) const noexcept
    {
        const std::uint64_t key = Key(signal, block);
        const KCShard& shard = ShardOf(key);
        const std::size_t mask = shard.m_nPublishedMask.load(std::memory_order_relaxed);
        if (const KCSlot* slots = shard.m_pPublished.load(std::memory_order_acquire))
            __builtin_prefetch(slots + HomeIn(mask, key));
    }

    // A buffer for the kMostSamples samples of a block about to be read into it and inserted as
    // block `block` of `signal`: the buffer of a block dropped from the same shard when there is one,
    // so that a cache dropping as fast as it fills neither frees nor allocates.
    std::unique_ptr<Raw[]> NewBuffer(std::size_t signal, std::uint64_t block) const
    {
        KCShard& shard = ShardOf(Key(signal, block));
        {
            const std::lock_guard<KCSpinLock> lock(shard.m_mutex);
            if (!shard.m_vecSpare.empty()) {
                std::unique_ptr<Raw[]> spare = std::move(shard.m_vecSpare.back());
                shard.m_vecSpare.pop_back();
                return spare;
            }
        }
        return std::unique_ptr<Raw[]>(new Raw[KCBlock::kMostSamples]);  // filled by the reader
    }

    void Insert(std::size_t signal, std::uint64_t block, KCBlock samples) const
    {
        const std::uint64_t key = Key(signal, block);
        KCShard& shard = ShardOf(key);
        const std::size_t bytes = samples.GetCount() * sizeof(Raw);
        if (bytes > shard.m_nCapacity)
            return;
        std::vector<KCBlock> dropped;  // freed after the lock is let go
        const std::lock_guard<KCSpinLock> lock(shard.m_mutex);
        if (shard.m_vecSlots.empty())
            Publish(shard, std::vector<KCSlot>(kFirstSlots));
        if (shard.m_vecSlots[Probe(shard, key)].m_block) {  // another thread read the same block meanwhile
            if (shard.m_vecSpare.size() < kMostSpares)
                shard.m_vecSpare.push_back(samples.Release());
            return;
        }
        while (shard.m_nBytes + bytes > shard.m_nCapacity || 2 * (shard.m_nEntries + 1) > shard.m_vecSlots.size()) {
            if (shard.m_nBytes + bytes <= shard.m_nCapacity && shard.m_vecSlots.size() < shard.m_nMostSlots)
                Grow(shard);
            else
                DropOne(shard, dropped);
        }
        KCSlot& slot = shard.m_vecSlots[Probe(shard, key)];
        slot.m_nKey = key;
        slot.m_block = std::move(samples);
        slot.m_bUsed = false;
        shard.m_nBytes += bytes;
        ++shard.m_nEntries;
    }

private:
    static constexpr std::size_t kShards = 128;
    static constexpr std::size_t kBlocksPerShard = 16;  // at least, where the size allows no more shards
    static constexpr std::size_t kFirstSlots = 16;
    static constexpr std::size_t kMostSpares = 16;

    struct KCSlot {  // a cache line for 16-bit samples: the extremes of a block's parts come with its key
        std::uint64_t m_nKey = 0;
        KCBlock m_block;  // empty: a free slot
        bool m_bUsed = false;
    };
    // Held for a lookup and a short scan: a thread that finds it taken spins rather than sleeps, as
    // falling asleep and being woken costs more than any wait for it.
    class KCSpinLock {
    public:
        void lock() noexcept
        {
            for (unsigned spins = 0; m_bHeld.exchange(true, std::memory_order_acquire); ++spins) {
                while (m_bHeld.load(std::memory_order_relaxed)) {
                    if (++spins % 64 == 0)
                        std::this_thread::yield();
                }
            }
        }
        void unlock() noexcept { m_bHeld.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> m_bHeld{false};
    };

    struct alignas(64) KCShard {  // a cache line of its own, so that locking one does not slow its neighbours
        KCSpinLock m_mutex;
        // The table's place and size for Prefetch, which reads them without the lock: a table just
        // replaced is only prefetched from, never read.
        std::atomic<const KCSlot*> m_pPublished{nullptr};
        std::atomic<std::size_t> m_nPublishedMask{0};
        std::vector<KCSlot> m_vecSlots;  // a power of two, at most half of them held
        std::size_t m_nMostSlots = kFirstSlots;
        std::size_t m_nCapacity = 0;
        std::size_t m_nBytes = 0;
        std::size_t m_nEntries = 0;
        std::size_t m_nHand = 0;
        std::vector<std::unique_ptr<Raw[]>> m_vecSpare;  // buffers of dropped blocks, for NewBuffer
    };

    // Signals are fewer than 2^14 and blocks fewer than 2^50.
    static std::uint64_t Key(std::size_t signal, std::uint64_t block) noexcept
    {
        return (static_cast<std::uint64_t>(signal) << 50) | block;
    }

    // Neighbouring blocks and the same block of neighbouring signals fall into different shards.
    KCShard& ShardOf(std::uint64_t key) const noexcept
    {
        return m_arrShards[static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 57) % m_nShards];
    }

    static std::size_t Home(const KCShard& shard, std::uint64_t key) noexcept
    {
        return HomeIn(shard.m_vecSlots.size() - 1, key);
    }

    static std::size_t HomeIn(std::size_t mask, std::uint64_t key) noexcept
    {
        return static_cast<std::size_t>((key * 0xC2B2AE3D27D4EB4FULL) >> 32) & mask;
    }

    // Makes `slots` the shard's table, also for Prefetch; gives the table it replaces.
    static std::vector<KCSlot> Publish(KCShard& shard, std::vector<KCSlot> slots)
    {
        slots.swap(shard.m_vecSlots);
        shard.m_nPublishedMask.store(shard.m_vecSlots.size() - 1, std::memory_order_relaxed);
        shard.m_pPublished.store(shard.m_vecSlots.data(), std::memory_order_release);
        return slots;
    }

    // The slot holding `key`, else the free slot where it belongs.
    static std::size_t Probe(const KCShard& shard, std::uint64_t key) noexcept
    {
        const std::size_t mask = shard.m_vecSlots.size() - 1;
        std::size_t i = Home(shard, key);
        while (shard.m_vecSlots[i].m_block && shard.m_vecSlots[i].m_nKey != key)
            i = (i + 1) & mask;
        return i;
    }

    static void Grow(KCShard& shard)
    {
        std::vector<KCSlot> old = Publish(shard, std::vector<KCSlot>(shard.m_vecSlots.size() * 2));
        for (KCSlot& slot : old)
            if (slot.m_block)
                shard.m_vecSlots[Probe(shard, slot.m_nKey)] = std::move(slot);
        shard.m_nHand = 0;
    }

    // Drops the first block the clock hand finds unused since it last passed, and closes the gap so
    // that every other block stays reachable from its home slot.
    static void DropOne(KCShard& shard, std::vector<KCBlock>& dropped)
    {
        std::vector<KCSlot>& slots = shard.m_vecSlots;
        const std::size_t mask = slots.size() - 1;
        std::size_t hole = shard.m_nHand;
        for (;; hole = (hole + 1) & mask) {
            if (!slots[hole].m_block)
                continue;
            if (!slots[hole].m_bUsed)
                break;
            slots[hole].m_bUsed = false;
        }
        shard.m_nHand = hole;
        shard.m_nBytes -= slots[hole].m_block.GetCount() * sizeof(Raw);
        --shard.m_nEntries;
        if (shard.m_vecSpare.size() < kMostSpares)
            shard.m_vecSpare.push_back(slots[hole].m_block.Release());
        else
            dropped.push_back(std::move(slots[hole].m_block));
        slots[hole] = KCSlot();
        for (std::size_t next = (hole + 1) & mask; slots[next].m_block; next = (next + 1) & mask) {
            if (((next - Home(shard, slots[next].m_nKey)) & mask) >= ((next - hole) & mask)) {
                slots[hole] = std::move(slots[next]);
                slots[next] = KCSlot();
                hole = next;
            }
        }
    }

    std::size_t m_nShards = 1;  // a power of two, those of m_arrShards in use
    mutable std::array<KCShard, kShards> m_arrShards;
};

}  // namespace Index
