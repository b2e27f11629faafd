// The process-wide test-event service.
#include "debug/testeventimpl.h"
#include "debug/exitnotes.h"

#include <atomic>

namespace vxr {

namespace {
// 0: not built yet, 1: alive, 2: destroyed.
std::atomic<int> g_testEventState{0};
}  // namespace

VXRTestEventImpl* VXRTestEventImpl::Get() {
    if (g_testEventState.load(std::memory_order_acquire) == 2) {
        return nullptr;
    }
    static VXRTestEventImpl instance;
    return &instance;
}

VXRTestEventImpl::VXRTestEventImpl() { g_testEventState.store(1, std::memory_order_release); }

VXRTestEventImpl::~VXRTestEventImpl() {
    g_testEventState.store(2, std::memory_order_release);
    VXRNoteServiceDestroyed("TestEvent");
}

void VXRTestEventImpl::RegisterObserver(VXRTestEventObserver* observer) {
    VXRLock lock(&m_lock);
    m_observers.insert(observer);
}

void VXRTestEventImpl::UnregisterObserver(VXRTestEventObserver* observer) {
    VXRLock lock(&m_lock);
    m_observers.erase(observer);
}

void VXRTestEventImpl::Raise(int32_t value1, int32_t value2, va_list args) {
    VXRLock lock(&m_lock);
    // The next observer is looked up again after each call, so an observer that
    // registers or unregisters observers from OnEvent leaves the walk valid.
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        VXRTestEventObserver* observer = *it;
        va_list observerArgs;
        va_copy(observerArgs, args);
        observer->OnEvent(value1, value2, observerArgs);
        va_end(observerArgs);
        it = m_observers.upper_bound(observer);
    }
}

}  // namespace vxr
