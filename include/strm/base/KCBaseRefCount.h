/*
 * Lets an object carry its own count and delete itself when the last reference goes. The two free
 * functions pass boost::intrusive_ptr's calls on to the virtual methods, so a pointer to the bare
 * interface works too.
 */
#pragma once

#include <strm/export.h>

#include <atomic>
#include <cstdint>

// Intrusive reference counting. A new object holds one reference, its creator's, which a
// boost::intrusive_ptr takes over without AddRef (construct it with add_ref = false).
class KCIBaseRefCount {
public:
    virtual std::int32_t AddRef() = 0;
    virtual std::int32_t Release() = 0;

protected:
    // Protected and not virtual, so holders of the interface cannot delete through it and must
    // call Release.
    ~KCIBaseRefCount() = default;
};

template <typename TInterface>
class KCBaseRefCountImpl : public TInterface {
public:
    std::int32_t AddRef() override { return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::int32_t Release() override
    {
        // The release half publishes this thread's writes and the acquire half lets the deleting
        // thread see them. The result stays in a local because the member is gone after the
        // delete.
        const std::int32_t remaining = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0)
            delete this;
        return remaining;
    }

protected:
    KCBaseRefCountImpl() = default;
    KCBaseRefCountImpl(const KCBaseRefCountImpl&) = delete;
    KCBaseRefCountImpl& operator=(const KCBaseRefCountImpl&) = delete;
    virtual ~KCBaseRefCountImpl() = default;

private:
    std::atomic<std::int32_t> m_nRefCount{1};
};

class KCBaseRefCount : public KCBaseRefCountImpl<KCIBaseRefCount> {
protected:
    KCBaseRefCount() = default;
    ~KCBaseRefCount() override = default;
};

inline void intrusive_ptr_add_ref(KCIBaseRefCount* object) { object->AddRef(); }
inline void intrusive_ptr_release(KCIBaseRefCount* object) { object->Release(); }

namespace boost {
using ::intrusive_ptr_add_ref;
using ::intrusive_ptr_release;
}  // namespace boost
