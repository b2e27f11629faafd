// Process-wide debug event counters.
#include "debugeventcounters.h"

#include <atomic>
#include <new>

#include "debug/exitnotes.h"

namespace vxr {

namespace {

// Once set, Get answers null instead of handing out the destroyed static; it is atomic because any
// thread may call Get during exit.
std::atomic<bool> g_countersDestroyed{false};

// The process-wide instance; its destruction at exit writes the listing.
struct CountersHolder {
    VXREventsCounter counters;
    ~CountersHolder() {
        // The flag is set in the destructor body, before the counters member is destroyed and
        // prints its listing, so Get already answers null while the listing is written.
        g_countersDestroyed.store(true);
        VXRNoteServiceDestroyed("EventsCounter");
    }
};

}  // namespace

VXREventsCounter::VXREventsCounter() {}

VXREventsCounter::~VXREventsCounter() {
    // No guard: no other thread is expected to count any more.
    for (const auto& group : m_eventCounters) {
        vxr_debug_trace(L"Events '");
        vxr_debug_trace(group.first.c_str());
        vxr_debug_trace(L"':\nbegin\n");
        for (const auto& event : group.second) {
            const long long count = __atomic_load_n(&event.second, __ATOMIC_SEQ_CST);
            // A destructor must not throw: a line that cannot be formatted is left out.
            try {
                vxr_debug_trace(vxr_string_format(L"    %s=%I64d\n", event.first.c_str(), count).c_str());
            } catch (const std::bad_alloc&) {
            }
        }
        vxr_debug_trace(L"end\n\n");
    }
}

VXREventsCounter* VXREventsCounter::Get() {
    // After teardown at exit there is no object to return, so callers must handle null.
    if (g_countersDestroyed.load()) return nullptr;
    static CountersHolder holder;
    return &holder.counters;
}

int64_t* VXREventsCounter::GetCounter(const wchar_t* group, const wchar_t* name) {
    if (group == nullptr || name == nullptr) return nullptr;
    const vxr_wstring groupName(group), eventName(name);
    {
        // Fast path under the read lock: an existing counter is found without blocking other
        // readers.
        VXRLock lock(m_sync.GetReadSync(), VXR_INFINITE);
        auto g = m_eventCounters.find(groupName);
        if (g != m_eventCounters.end()) {
            auto e = g->second.find(eventName);
            if (e != g->second.end()) return &e->second;
        }
    }
    // Another thread may add the same counter between the two locks, so the write path searches
    // again; operator[] creates a missing group.
    VXRLock lock(m_sync.GetWriteSync(), VXR_INFINITE);
    EventMap& events = m_eventCounters[groupName];
    auto e = events.find(eventName);
    if (e == events.end()) e = events.emplace(eventName, 0).first;
    // Inserting into a std::map never moves existing nodes, so the returned pointer stays valid
    // after later insertions.
    return &e->second;
}

void VXREventsCounter::Hit(const wchar_t* group, const wchar_t* name) {
    int64_t* count = GetCounter(group, name);
    // A null group or name gives a null counter and the hit is ignored; the increment is atomic
    // because threads share a counter outside the lock.
    if (count != nullptr) __atomic_add_fetch(count, 1, __ATOMIC_SEQ_CST);
}

int64_t VXREventsCounter::GetCount(const wchar_t* group, const wchar_t* name) {
    int64_t* count = GetCounter(group, name);
    // A counter not yet present is created with zero by GetCounter, so 0 is returned; null names
    // give 0 without creating anything.
    return count != nullptr ? __atomic_load_n(count, __ATOMIC_SEQ_CST) : 0;
}

vxr_wstring VXREventsCounter::GetListing() const {
    vxr_wstring listing;
    // The read lock is held for the whole walk, so no group or counter can be added during
    // iteration.
    VXRLock lock(m_sync.GetReadSync(), VXR_INFINITE);
    for (const auto& group : m_eventCounters) {
        listing += L"Events '";
        listing += group.first;
        listing += L"':\nbegin\n";
        for (const auto& event : group.second) {
            listing += vxr_string_format(L"    %s=%I64d\n", event.first.c_str(),
                                         static_cast<long long>(__atomic_load_n(&event.second, __ATOMIC_SEQ_CST)));
        }
        listing += L"end\n\n";
    }
    return listing;
}

}  // namespace vxr
