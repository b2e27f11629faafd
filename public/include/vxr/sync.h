// Synchronisation objects: every lock of the system derives from VXRSyncBase and is
// taken with the scoped guard VXRLock. The order of the virtual operations is shared
// between the core library and the plug-ins.
#pragma once

#include "vxr/os.h"

namespace vxr {

class VXR_CORE_API VXRSyncBase {
public:
    VXRSyncBase();
    VXRSyncBase(const VXRSyncBase&);             // copies nothing
    VXRSyncBase& operator=(const VXRSyncBase&);  // copies nothing
    virtual ~VXRSyncBase();

    // Acquires, waiting at most timeout milliseconds (VXR_INFINITE: for ever).
    virtual bool Lock(uint32_t timeout) = 0;
    // Releases; true on success.
    virtual bool Unlock() = 0;
};

// Re-entrant for its owning thread; the timeout of Lock is ignored (always waits).
class VXR_CORE_API VXRCriticalSection : public VXRSyncBase {
public:
    VXRCriticalSection();
    ~VXRCriticalSection() override;
    bool Lock(uint32_t timeout = VXR_INFINITE) override;
    bool Unlock() override;

private:
    VXRCriticalSection(const VXRCriticalSection&) = delete;
    VXRCriticalSection& operator=(const VXRCriticalSection&) = delete;
    VXR_CRITICAL_SECTION m_handle;
};

// Lock waits for the event (an auto-reset event is reset by the successful wait);
// Unlock does nothing and answers true.
class VXR_CORE_API VXREvent : public VXRSyncBase {
public:
    VXREvent(bool initiallySignalled = false, bool manualReset = false, const wchar_t* name = nullptr);
    ~VXREvent() override;
    bool Lock(uint32_t timeout = VXR_INFINITE) override;
    bool Unlock() override;
    // True when signalled or when the time ran out; false only when the wait failed.
    virtual bool LockTimeout(uint32_t timeout);

    bool SetEvent();
    bool ResetEvent();

private:
    VXREvent(const VXREvent&) = delete;
    VXREvent& operator=(const VXREvent&) = delete;
    VXR_HANDLE m_handle;
};

// Re-entrant and owned. With openExisting the named mutex must exist already
// (initiallyOwned is then ignored); IsValid tells whether a mutex is held.
class VXR_CORE_API VXRMutex : public VXRSyncBase {
public:
    VXRMutex(bool initiallyOwned = false, const wchar_t* name = nullptr, bool openExisting = false);
    ~VXRMutex() override;
    bool Lock(uint32_t timeout = VXR_INFINITE) override;
    bool Unlock() override;
    bool IsValid() const;

private:
    VXRMutex(const VXRMutex&) = delete;
    VXRMutex& operator=(const VXRMutex&) = delete;
    VXR_HANDLE m_handle;
};

// Lock takes one unit, Unlock gives one back. Without a semaphore (maximum 0) it
// never blocks.
class VXR_CORE_API VXRSemaphore : public VXRSyncBase {
public:
    VXRSemaphore(int32_t initialCount, int32_t maximumCount, const wchar_t* name = nullptr);
    ~VXRSemaphore() override;
    bool Lock(uint32_t timeout = VXR_INFINITE) override;
    bool Unlock() override;
    // Replaces the semaphore held. True when a semaphore was made, and also when none
    // was asked for (maximumCount 0); false when its creation failed.
    virtual bool Create(int32_t initialCount, int32_t maximumCount, const wchar_t* name = nullptr);

private:
    VXRSemaphore(const VXRSemaphore&) = delete;
    VXRSemaphore& operator=(const VXRSemaphore&) = delete;
    VXR_HANDLE m_handle;
};

// Scoped guard: locks on construction, unlocks on destruction only when it holds the
// object. Used by one thread; Lock and Unlock are to be called in pairs.
class VXR_CORE_API VXRLock {
public:
    explicit VXRLock(VXRSyncBase* sync, uint32_t timeout = VXR_INFINITE);
    ~VXRLock();
    bool Lock(uint32_t timeout = VXR_INFINITE);
    bool Unlock();
    bool IsLocked() const;

private:
    VXRLock(const VXRLock&) = delete;
    VXRLock& operator=(const VXRLock&) = delete;
    VXRSyncBase* m_sync;
    bool m_locked;
};

}  // namespace vxr
