// The context: owns the devices (Direct3D 11, compute, host memory), lends them to
// components and data objects, and allocates and wraps data objects. It is also a
// free-form property storage.
//
// Device families this flavour does not have (Direct3D 9, OpenCL objects handed in
// by the application, OpenGL, XV, Gralloc) keep their operations with fixed answers
// (VXR_NOT_SUPPORTED or a null handle). Native handles are opaque pointer-sized
// values. The order of the operations is part of the contract with the plug-ins.
#pragma once

#include "vxr/data.h"
#include "vxr/device.h"
#include "vxr/interface.h"
#include "vxr/names.h"
#include "vxr/propertystorage.h"
#include "vxr/surfaceformat.h"

namespace vxr {

class VXR_CORE_API VXRContext : public virtual VXRPropertyStorage {
public:
    VXR_DECLARE_IID(0xa76a13f0, 0xd80e, 0x4fcc, 0xb5, 0x08, 0x65, 0xd0, 0xb5, 0x2e, 0xd9, 0xee)

    // Releases the held devices; VXR_OK. Data objects (buffers, audio buffers, surfaces,
    // the outputs of components) and components made for the context use its devices
    // without holding a reference: release every one of them before Terminate or the
    // context's last release, which runs Terminate. A device that still holds memory of
    // live data objects is reported with a Warning naming its memory type and their count.
    virtual VXR_RESULT Terminate() = 0;

    virtual VXR_RESULT InitDX9(void* pDX9Device) = 0;
    virtual void* GetDX9(VXR_DX_VERSION dxVersionRequired) = 0;
    virtual VXR_RESULT LockDX9() = 0;
    virtual VXR_RESULT UnlockDX9() = 0;

    virtual VXR_RESULT InitDX11(void* pDX11Device, VXR_DX_VERSION dxVersionRequired) = 0;
    virtual void* GetDX11(VXR_DX_VERSION dxVersionRequired) = 0;
    virtual VXR_RESULT LockDX11() = 0;
    virtual VXR_RESULT UnlockDX11() = 0;

    virtual VXR_RESULT InitOpenCL(void* pCommandQueue) = 0;
    virtual void* GetOpenCLContext() = 0;
    virtual void* GetOpenCLCommandQueue() = 0;
    virtual void* GetOpenCLDeviceID() = 0;
    virtual VXR_RESULT LockOpenCL() = 0;
    virtual VXR_RESULT UnlockOpenCL() = 0;

    virtual VXR_RESULT InitOpenGL(void* hGLContext, void* hWindow, void* hDisplay) = 0;
    virtual void* GetOpenGLContext() = 0;
    virtual void* GetOpenGLDrawable() = 0;
    virtual VXR_RESULT LockOpenGL() = 0;
    virtual VXR_RESULT UnlockOpenGL() = 0;

    virtual VXR_RESULT InitXV(void* hXVDevice) = 0;
    virtual void* GetXVDevice() = 0;
    virtual VXR_RESULT LockXV() = 0;
    virtual VXR_RESULT UnlockXV() = 0;

    virtual VXR_RESULT InitGralloc(void* hGrallocDevice) = 0;
    virtual void* GetGrallocDevice() = 0;
    virtual VXR_RESULT LockGralloc() = 0;
    virtual VXR_RESULT UnlockGralloc() = 0;

    // Data objects, each handed out with one reference. The observer of an attach
    // operation (may be null) is added once the attach succeeded.
    virtual VXR_RESULT AllocBuffer(VXR_MEMORY_TYPE type, size_t size, VXRBuffer** ppBuffer) = 0;
    virtual VXR_RESULT AttachHostBuffer(void* pHostBuffer, size_t size, VXRBuffer** ppBuffer,
                                        VXRBufferObserver* pObserver) = 0;
    virtual VXR_RESULT AllocSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                                    VXRSurface** ppSurface) = 0;
    virtual VXR_RESULT AttachHostSurface(VXR_SURFACE_FORMAT format, int32_t width, int32_t height, int32_t hPitch,
                                         int32_t vPitch, void* pData, VXRSurface** ppSurface,
                                         VXRSurfaceObserver* pObserver) = 0;
    virtual VXR_RESULT AttachDX9Surface(void* pDX9Surface, VXRSurface** ppSurface, VXRSurfaceObserver* pObserver) = 0;
    virtual VXR_RESULT AttachDX11Surface(void* pDX11Surface, VXRSurface** ppSurface, VXRSurfaceObserver* pObserver) = 0;
    virtual VXR_RESULT AttachOpenGLTexture(void* hGLTextureID, VXRSurface** ppSurface,
                                           VXRSurfaceObserver* pObserver) = 0;
    virtual VXR_RESULT AttachGrallocSurface(void* hGrallocSurface, VXRSurface** ppSurface,
                                            VXRSurfaceObserver* pObserver) = 0;
};

class VXR_CORE_API VXRContextEx : public virtual VXRContext {
public:
    VXR_DECLARE_IID(0x3bc312de, 0xc9b4, 0x48ed, 0x92, 0xe8, 0xd2, 0x42, 0xe6, 0x2d, 0xa8, 0xfa)

    // The device of a memory type, lent without a reference; null when the context
    // has none.
    virtual VXRDevice* GetDevice(VXR_MEMORY_TYPE type) = 0;
    // The host-memory device, created on first request, lent.
    virtual VXRDevice* GetHostDevice() = 0;

    virtual VXR_RESULT InitKVB() = 0;
    virtual void* GetKVBContext() = 0;
    virtual void* GetKVBCommandQueue() = 0;
    virtual void* GetKVBDeviceID() = 0;
    virtual VXR_RESULT LockKVB() = 0;
    virtual VXR_RESULT UnlockKVB() = 0;

    virtual VXR_RESULT AllocAudioBuffer(VXR_MEMORY_TYPE type, VXR_AUDIO_FORMAT format, int32_t samples,
                                        int32_t sampleRate, int32_t channels, VXRAudioBuffer** ppAudioBuffer) = 0;
    // A surface allocated large enough for the pitches and the rectangle, cropped to
    // the rectangle (hPitch in bytes, vPitch in rows).
    virtual VXR_RESULT AllocCroppedSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t x, int32_t y,
                                           int32_t width, int32_t height, int32_t hPitch, int32_t vPitch,
                                           VXRSurface** ppSurface) = 0;
    // A surface over existing memory (a host pointer, or a native object), cropped to
    // the rectangle.
    virtual VXR_RESULT CreateAttachedSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t x, int32_t y,
                                             int32_t width, int32_t height, int32_t hPitch, int32_t vPitch, void* pData,
                                             VXRSurface** ppSurface) = 0;
};

}  // namespace vxr

// Creates a context with one reference for the caller. Its last release runs Terminate,
// which takes the devices away: release the data objects and components made for the
// context first.
VXR_C_API VXR_RESULT VXRCreateContext(vxr::VXRContext** ppContext);
