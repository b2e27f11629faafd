// The process-wide test-event service: the observers that VXRTestEvent calls.
#pragma once

#include <cstdarg>
#include <functional>
#include <set>

#include "vxr/interface.h"
#include "vxr/sync.h"
#include "vxr/trace.h"

namespace vxr {

class VXRTestEventImpl {
public:
    // The single instance, built on the first call; null once it was destroyed.
    static VXRTestEventImpl* Get();

    VXRTestEventImpl();
    virtual ~VXRTestEventImpl();

    void RegisterObserver(VXRTestEventObserver* observer);
    void UnregisterObserver(VXRTestEventObserver* observer);
    // Calls every observer in ascending pointer order, each with its own copy of args
    // positioned at the first further argument.
    void Raise(int32_t value1, int32_t value2, va_list args);

private:
    VXRTestEventImpl(const VXRTestEventImpl&) = delete;
    VXRTestEventImpl& operator=(const VXRTestEventImpl&) = delete;

    VXRCriticalSection m_lock;
    std::set<VXRTestEventObserver*, std::less<VXRTestEventObserver*>, vxr_allocator<VXRTestEventObserver*>>
        m_observers;
};

}  // namespace vxr
