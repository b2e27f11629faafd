// Scope guards over a device's lock and over the owning context's OpenGL lock.
#pragma once

#include "vxr/context.h"
#include "vxr/device.h"

// Locks the device (its Lock, waiting without limit) for the guard's scope. The
// results are not looked at; the lock may be taken again by the same thread.
class VXRDeviceLock {
public:
    explicit VXRDeviceLock(vxr::VXRDevice* pDevice) : m_pDevice(pDevice) {
        if (m_pDevice != nullptr) {
            m_pDevice->Lock();
        }
    }
    ~VXRDeviceLock() {
        if (m_pDevice != nullptr) {
            m_pDevice->Unlock();
        }
    }

private:
    VXRDeviceLock(const VXRDeviceLock&) = delete;
    VXRDeviceLock& operator=(const VXRDeviceLock&) = delete;
    vxr::VXRDevice* m_pDevice;
};

// Takes the context's OpenGL lock when there is a context and it answers VXR_OK,
// and gives it back only then.
class VXRContextLock {
public:
    explicit VXRContextLock(vxr::VXRContext* pContext) : m_pContext(pContext), m_bLocked(false) {
        if (m_pContext != nullptr) {
            m_bLocked = m_pContext->LockOpenGL() == VXR_OK;
        }
    }
    ~VXRContextLock() {
        if (m_bLocked) {
            m_pContext->UnlockOpenGL();
        }
    }

private:
    VXRContextLock(const VXRContextLock&) = delete;
    VXRContextLock& operator=(const VXRContextLock&) = delete;
    vxr::VXRContext* m_pContext;
    bool m_bLocked;
};
