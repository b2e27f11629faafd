// Synchronisation objects over the operating-system layer's handles.
#include "vxr/sync.h"

namespace vxr {

// ---- VXRSyncBase ----------------------------------------------------------------

VXRSyncBase::VXRSyncBase() {}
VXRSyncBase::VXRSyncBase(const VXRSyncBase&) {}
VXRSyncBase& VXRSyncBase::operator=(const VXRSyncBase&) { return *this; }
VXRSyncBase::~VXRSyncBase() {}

// ---- VXRCriticalSection -----------------------------------------------------------

VXRCriticalSection::VXRCriticalSection() : m_handle(vxr_create_critical_section()) {}

VXRCriticalSection::~VXRCriticalSection() { vxr_delete_critical_section(m_handle); }

// The timeout is not passed on; entry waits as vxr_enter_critical_section does. Its result becomes
// VXRLock's locked state.
bool VXRCriticalSection::Lock(uint32_t) { return vxr_enter_critical_section(m_handle); }

bool VXRCriticalSection::Unlock() { return vxr_leave_critical_section(m_handle); }

// ---- VXREvent -------------------------------------------------------------------------

VXREvent::VXREvent(bool initiallySignalled, bool manualReset, const wchar_t* name)
    : m_handle(vxr_create_event(initiallySignalled, manualReset, name)) {}

// A null handle means vxr_create_event returned nothing, so there is nothing to delete.
VXREvent::~VXREvent() {
    if (m_handle != nullptr) vxr_delete_event(m_handle);
}

// Lock and LockTimeout both wait with the given timeout, but through different OS-layer calls.
// VXRLock reaches Lock through the base class.
bool VXREvent::Lock(uint32_t timeout) { return vxr_wait_for_event(m_handle, timeout); }

// Waiting on an event takes nothing that has to be given back, so Unlock only reports success, and
// a VXRLock over an event ends normally.
bool VXREvent::Unlock() { return true; }

bool VXREvent::LockTimeout(uint32_t timeout) { return vxr_wait_for_event_timeout(m_handle, timeout); }

bool VXREvent::SetEvent() { return vxr_set_event(m_handle); }

bool VXREvent::ResetEvent() { return vxr_reset_event(m_handle); }

// ---- VXRMutex -------------------------------------------------------------------------

VXRMutex::VXRMutex(bool initiallyOwned, const wchar_t* name, bool openExisting)
    : m_handle(openExisting ? vxr_open_mutex(name) : vxr_create_mutex(initiallyOwned, name)) {}

// A null handle comes from a failed create or open, the same test IsValid reports.
VXRMutex::~VXRMutex() {
    if (m_handle != nullptr) vxr_delete_mutex(m_handle);
}

bool VXRMutex::Lock(uint32_t timeout) {
    // An unobtained mutex fails here without calling the OS layer, so a VXRLock over it records
    // that it is not locked.
    if (m_handle == nullptr) return false;
    return vxr_wait_for_mutex(m_handle, timeout);
}

bool VXRMutex::Unlock() {
    if (m_handle == nullptr) return false;
    return vxr_release_mutex(m_handle);
}

bool VXRMutex::IsValid() const { return m_handle != nullptr; }

// ---- VXRSemaphore -----------------------------------------------------------------------

VXRSemaphore::VXRSemaphore(int32_t initialCount, int32_t maximumCount, const wchar_t* name) : m_handle(nullptr) {
    // Construction goes through Create, so a maximumCount of 0 here also leaves the handle null.
    Create(initialCount, maximumCount, name);
}

VXRSemaphore::~VXRSemaphore() { vxr_delete_semaphore(m_handle); }

bool VXRSemaphore::Lock(uint32_t timeout) { return vxr_wait_for_semaphore(m_handle, timeout); }

// Each Unlock returns exactly one count, and the previous count is not asked for.
bool VXRSemaphore::Unlock() { return vxr_release_semaphore(m_handle, 1, nullptr); }

bool VXRSemaphore::Create(int32_t initialCount, int32_t maximumCount, const wchar_t* name) {
    // Create may run again on a live object: the earlier semaphore is deleted and the handle
    // nulled first, so a failed creation below does not leave the old handle behind.
    if (m_handle != nullptr) {
        vxr_delete_semaphore(m_handle);
        m_handle = nullptr;
    }
    // No semaphore asked for: the object never blocks.
    if (maximumCount == 0) return true;
    m_handle = vxr_create_semaphore(initialCount, maximumCount, name);
    // False only when the OS layer returned no handle, which then stays null.
    return m_handle != nullptr;
}

// ---- VXRLock ------------------------------------------------------------------------------

VXRLock::VXRLock(VXRSyncBase* sync, uint32_t timeout) : m_sync(sync), m_locked(false) { Lock(timeout); }

// Releases only what this guard acquired; a failed Lock in the constructor leaves m_locked false,
// so nothing is released.
VXRLock::~VXRLock() {
    if (m_locked) Unlock();
}

bool VXRLock::Lock(uint32_t timeout) {
    // A guard over a null sync object never locks, and its Lock and Unlock both return false.
    if (m_sync == nullptr) return false;
    m_locked = m_sync->Lock(timeout);
    return m_locked;
}

bool VXRLock::Unlock() {
    if (m_sync == nullptr) return false;
    const bool result = m_sync->Unlock();
    // Cleared whatever Unlock returned, so the destructor never releases a second time.
    m_locked = false;
    return result;
}

bool VXRLock::IsLocked() const { return m_locked; }

}  // namespace vxr
