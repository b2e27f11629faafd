// Stand-in Direct3D 11 and compute devices for the context's initialisation paths.
// Including this header (in exactly one source of a test binary) defines the two
// device creators the core library looks for, so the context's InitDX11 and InitKVB
// reach these devices. Each records how it was created, initialised and locked.
#pragma once

#include "devicecreators.h"
#include "deviceimpl.h"
#include "vxr/context.h"

namespace vxr::test {

struct Log {
    int created = 0;
    int live = 0;
    int inits = 0;
    VXR_RESULT createResult = VXR_OK;  // what the next creation answers (no device unless VXR_OK)
    VXR_RESULT initResult = VXR_OK;    // what the next Init answers
    void* initArgument = nullptr;
    vxr::VXR_DX_VERSION initVersion = vxr::VXR_DX9;
    vxr::VXR_DX_VERSION reaches = vxr::VXR_DX11_0;  // the highest version the Direct3D 11 device answers
    vxr::VXRContextEx* context = nullptr;
    int destroyedAt = 0;  // position in the order of destruction of both devices
};

inline int& Destructions() {
    static int count = 0;
    return count;
}

inline Log& DX11() {
    static Log log;
    return log;
}
inline Log& KVB() {
    static Log log;
    return log;
}
inline void Reset() {
    DX11() = Log();
    KVB() = Log();
    Destructions() = 0;
}

// Native handles the stand-ins hand out.
inline void* NativeDX11() { return reinterpret_cast<void*>(0xD11); }
inline void* NativeKVBContext() { return reinterpret_cast<void*>(0xC0); }
inline void* NativeKVBQueue() { return reinterpret_cast<void*>(0xC1); }
inline void* NativeKVBDevice() { return reinterpret_cast<void*>(0xC2); }

// Reaches Direct3D 11.0, and 11.1 when its log says so.
class DeviceDX11 : public VXRDeviceImpl_T<vxr::VXRDeviceDX11> {
public:
    explicit DeviceDX11(vxr::VXRContextEx* pContext)
        : VXRDeviceImpl_T<vxr::VXRDeviceDX11>(vxr::VXR_MEMORY_DX11, 4, pContext) {
        ++DX11().created;
        ++DX11().live;
        DX11().context = pContext;
    }
    ~DeviceDX11() override {
        --DX11().live;
        DX11().destroyedAt = ++Destructions();
    }
    VXR_RESULT Init(void* pDX11Device, vxr::VXR_DX_VERSION dxVersionRequired) override {
        ++DX11().inits;
        DX11().initArgument = pDX11Device;
        DX11().initVersion = dxVersionRequired;
        return DX11().initResult;
    }
    void* GetNativeDevice(vxr::VXR_DX_VERSION dxVersionRequired) override {
        return dxVersionRequired <= DX11().reaches ? NativeDX11() : nullptr;
    }
};

class DeviceKVB : public VXRDeviceImpl_T<vxr::VXRDeviceCompute> {
public:
    explicit DeviceKVB(vxr::VXRContextEx* pContext)
        : VXRDeviceImpl_T<vxr::VXRDeviceCompute>(vxr::VXR_MEMORY_KVB, 1024, pContext) {
        ++KVB().created;
        ++KVB().live;
        KVB().context = pContext;
    }
    ~DeviceKVB() override {
        --KVB().live;
        KVB().destroyedAt = ++Destructions();
    }
    VXR_RESULT Init(void* commandQueue) override {
        ++KVB().inits;
        KVB().initArgument = commandQueue;
        return KVB().initResult;
    }
    void* GetNativeContext() override { return NativeKVBContext(); }
    void* GetNativeDeviceID() override { return NativeKVBDevice(); }
    void* GetNativeCommandQueue() override { return NativeKVBQueue(); }
    VXR_RESULT GetKernel(vxr::VXR_KERNEL_ID, vxr::VXRKernelCompute**) override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT FinishQueue() override { return VXR_OK; }
    const CLFunctionTable* GetCLFunctionTable() override { return nullptr; }
    bool CanInteropFrom(vxr::VXR_MEMORY_TYPE) override { return false; }
    vxr::VXRCacheStream* GetProgramCache() override { return nullptr; }
    VXR_RESULT StartThreadTrace() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT StopThreadTrace(uint32_t) override { return VXR_NOT_SUPPORTED; }
};

inline VXR_RESULT CreateDeviceDX11(vxr::VXRContextEx* pContext, vxr::VXRDeviceDX11** ppDevice) {
    if (vxr::test::DX11().createResult != VXR_OK) return vxr::test::DX11().createResult;
    *ppDevice = new vxr::test::DeviceDX11(pContext);
    (*ppDevice)->Acquire();
    return VXR_OK;
}

inline VXR_RESULT CreateDeviceKVB(vxr::VXRContextEx* pContext, vxr::VXRDeviceCompute** ppDevice) {
    if (vxr::test::KVB().createResult != VXR_OK) return vxr::test::KVB().createResult;
    *ppDevice = new vxr::test::DeviceKVB(pContext);
    (*ppDevice)->Acquire();
    return VXR_OK;
}

// Has every context initialised from now on create the fake devices.
inline void Install() { VXRContextSetDeviceCreators(&CreateDeviceDX11, &CreateDeviceKVB); }

}  // namespace vxr::test
