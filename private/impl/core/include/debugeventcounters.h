// Process-wide debug event counters: 64-bit counts per group and event name, listed
// on the debugger output when the process exits.
#pragma once

#include <functional>
#include <map>

#include "vxr/rwsync.h"
#include "vxr/strings.h"

namespace vxr {

class VXR_CORE_API VXREventsCounter {
public:
    typedef std::map<vxr_wstring, int64_t, std::less<vxr_wstring>,
                     vxr_allocator<std::pair<const vxr_wstring, int64_t>>>
        EventMap;
    typedef std::map<vxr_wstring, EventMap, std::less<vxr_wstring>,
                     vxr_allocator<std::pair<const vxr_wstring, EventMap>>>
        GroupMap;

    VXREventsCounter();
    // Writes the listing of every group and event through vxr_debug_trace.
    virtual ~VXREventsCounter();

    // The one instance of the process, built on the first call (thread-safe) and
    // destroyed at exit; null after it was destroyed.
    static VXREventsCounter* Get();

    // The count of (group, name), created at 0 when absent. Its address stays valid
    // for the life of the object. Null group or name: null.
    int64_t* GetCounter(const wchar_t* group, const wchar_t* name);
    // Adds 1 atomically (creating the count first).
    void Hit(const wchar_t* group, const wchar_t* name);
    // The count, read atomically (creating it at 0 first). 0 for a null group or name.
    int64_t GetCount(const wchar_t* group, const wchar_t* name);

    // The exit listing as one text (what the destructor writes, in the same pieces).
    vxr_wstring GetListing() const;

private:
    VXREventsCounter(const VXREventsCounter&) = delete;
    VXREventsCounter& operator=(const VXREventsCounter&) = delete;

    GroupMap m_eventCounters;
    mutable VXRReadWriteSync m_sync;
};

}  // namespace vxr
