// Devices: each owns the memory of one memory type and performs every allocation,
// reference count, copy, fill and mapping on it. Data objects hold a device's native
// handle and ask the device for everything else.
//
// The order of the operations is part of the contract between the core library and
// the plug-ins, which call devices through their virtual tables. An operation a
// device does not implement answers VXR_NOT_SUPPORTED and touches no argument;
// callers take that as the sign to take another road.
#pragma once

#include "vxr/interface.h"
#include "vxr/names.h"
#include "vxr/surfaceformat.h"

namespace vxr {

class VXRContextEx;
class VXRDevice;

// The Direct3D version a caller needs of the context's Direct3D devices.
enum VXR_DX_VERSION : int32_t {
    VXR_DX9 = 90,
    VXR_DX11_0 = 110,
    VXR_DX11_1 = 111,
};

// The memory of one surface on one device. Only the planes the format has are
// filled; the others stay 0. All zeros (no device) describes no memory.
struct VXRSurfaceData {
    int32_t hPitch[4];      // per plane, the allocated row length in pixels of the plane
    int32_t vPitch[4];      // per plane, the allocated number of rows
    void* native[4];        // per plane, the native handle (a host pointer for host memory)
    VXRDevice* device;      // owns the memory; not reference-counted
    VXR_SURFACE_FORMAT format;
};
static_assert(offsetof(VXRSurfaceData, vPitch) == 16, "layout of VXRSurfaceData");
static_assert(offsetof(VXRSurfaceData, native) == 32, "layout of VXRSurfaceData");
static_assert(offsetof(VXRSurfaceData, device) == 32 + 4 * sizeof(void*), "layout of VXRSurfaceData");
static_assert(offsetof(VXRSurfaceData, format) == 32 + 5 * sizeof(void*), "layout of VXRSurfaceData");

class VXR_CORE_API VXRDevice : public virtual VXRInterface {
public:
    VXR_DECLARE_IID(0x0f479d3d, 0xebee, 0x4cfb, 0x9b, 0x8d, 0x67, 0xbb, 0x53, 0xde, 0xe1, 0xa0)

    // A token handed out by InteropToCompute and MapSurfaceToHost: the view it stands
    // for stays valid until its last release, which ends it (unmap, write back).
    class VXR_CORE_API ResourceHolder : public virtual VXRInterface {
    public:
        VXR_DECLARE_IID(0x22f88365, 0xe41c, 0x4071, 0xb6, 0xad, 0x34, 0x3e, 0x9b, 0xa6, 0x5a, 0xb6)
    };

    virtual VXR_MEMORY_TYPE GetType() = 0;
    // Buffers: handles are void* whose meaning each device defines (the address of
    // the bytes for host memory). attached: the memory belongs to the caller.
    virtual VXR_RESULT AllocBuffer(size_t size, void** ppHandle) = 0;
    virtual VXR_RESULT AquireBuffer(void* handle, bool attached) = 0;
    virtual VXR_RESULT ReleaseBuffer(void* handle, bool attached) = 0;
    virtual VXR_RESULT CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size) = 0;
    virtual VXR_RESULT CopyBufferToHost(void* pDestHost, void* pSrc, size_t srcOffset, size_t size,
                                        bool blocking) = 0;
    virtual VXR_RESULT CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                          bool blocking) = 0;
    virtual VXR_RESULT FillBuffer(void* pDst, size_t dstOffset, size_t dstSize, const void* pPattern,
                                  size_t patternSize) = 0;
    // Surfaces.
    virtual VXR_RESULT CreateSurface(VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                                     VXRSurfaceData* pData) = 0;
    virtual VXR_RESULT AdjustInnerSurface(VXR_SURFACE_FORMAT* pFormat, int32_t width, int32_t height,
                                          int32_t hPitch, void* pNative, VXRSurfaceData* pData) = 0;
    virtual VXR_RESULT ReleaseSurface(VXRSurfaceData* pData, bool attached) = 0;
    virtual VXR_RESULT InteropToCompute(VXRSurfaceData* pSrc, VXRSurfaceData* pDst,
                                        ResourceHolder** ppHolder) = 0;
    virtual VXR_RESULT MapSurfaceToHost(VXRSurfaceData* pSrc, VXRSurfaceData* pDst, int32_t x, int32_t y,
                                        int32_t width, int32_t height, bool read, bool writeBack,
                                        ResourceHolder** ppHolder) = 0;
    virtual VXR_RESULT CopySurfaceRegion(VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, VXRSurfaceData* pSrc,
                                         int32_t srcX, int32_t srcY, int32_t width, int32_t height) = 0;
    // Images (planes); origins and regions are three size_t {x, y, z}.
    virtual VXR_RESULT CopyImageToHost(void* pDestHost, void* pSrcImage, const size_t* origin,
                                       const size_t* region, size_t pitch, bool blocking) = 0;
    virtual VXR_RESULT CopyImageFromHost(void* pDestImage, const size_t* origin, const void* pSrcHost,
                                         const size_t* region, size_t pitch, bool blocking) = 0;
    virtual VXR_RESULT CopyImage(void* pDest, const size_t* destOrigin, void* pSrc, const size_t* srcOrigin,
                                 const size_t* region) = 0;
    virtual VXR_RESULT FillImage(void* pDest, const size_t* origin, const size_t* region, const void* pColor) = 0;
    // Exclusive use of the device across several operations (re-entrant).
    virtual VXR_RESULT Lock() = 0;
    virtual VXR_RESULT Unlock() = 0;
    virtual VXR_RESULT SetDeviceValue(int32_t value) = 0;
    virtual int32_t GetDeviceValue() = 0;
};

// The host-memory device (VXR_MEMORY_HOST); no operation of its own.
class VXR_CORE_API VXRDeviceHost : public virtual VXRDevice {
public:
    VXR_DECLARE_IID(0xb49b56ab, 0xe8af, 0x4052, 0x90, 0x6d, 0x0c, 0xad, 0xa2, 0xa0, 0xe0, 0xee)
};

// The Direct3D 11 device (VXR_MEMORY_DX11).
class VXR_CORE_API VXRDeviceDX11 : public virtual VXRDevice {
public:
    VXR_DECLARE_IID(0x1c42d9e6, 0x7edb, 0x4e7b, 0xa4, 0xba, 0x78, 0x9d, 0x5b, 0x5b, 0xb8, 0xeb)

    // Adopts pDX11Device, an ID3D11Device (which must reach dxVersionRequired, else
    // VXR_NOT_SUPPORTED), or creates a multithread-protected native device of its own
    // when it is null (VXR_FAIL when none can be made).
    virtual VXR_RESULT Init(void* pDX11Device, VXR_DX_VERSION dxVersionRequired) = 0;
    // The native ID3D11Device, not acquired; null before Init, when it does not reach
    // the version, or for a version other than VXR_DX11_0 and VXR_DX11_1.
    virtual void* GetNativeDevice(VXR_DX_VERSION dxVersionRequired) = 0;
};

// Identifier of a kernel registered with the compute program registry.
typedef uint64_t VXR_KERNEL_ID;
class VXRKernelCompute;
class VXRCacheStream;

}  // namespace vxr

// The compute device's table of compute-library entry points (devicecomputeimpl.h).
struct CLFunctionTable;

namespace vxr {

// The compute device (VXR_MEMORY_KVB). The device's own operations (kernels,
// queue, program cache, thread trace) follow these in its table.
class VXR_CORE_API VXRDeviceCompute : public virtual VXRDevice {
public:
    VXR_DECLARE_IID(0x97e94648, 0xc2a0, 0x421d, 0xbf, 0x64, 0x1c, 0xc3, 0xf6, 0x5a, 0xc6, 0xdf)

    // With null the device chooses its platform and creates its own context and queue.
    virtual VXR_RESULT Init(void* commandQueue) = 0;
    // Native handles, not retained for the caller.
    virtual void* GetNativeContext() = 0;
    virtual void* GetNativeDeviceID() = 0;
    virtual void* GetNativeCommandQueue() = 0;
    // A new kernel object for a registered kernel, with one reference for the caller.
    virtual VXR_RESULT GetKernel(VXR_KERNEL_ID kernelId, VXRKernelCompute** ppKernel) = 0;
    // Waits until every command of the device's queue has completed.
    virtual VXR_RESULT FinishQueue() = 0;
    // The entry points of the compute library; null when the library did not load.
    virtual const CLFunctionTable* GetCLFunctionTable() = 0;
    // True when surfaces of that memory type become compute surfaces in place.
    virtual bool CanInteropFrom(VXR_MEMORY_TYPE type) = 0;
    // The device's stream of the program-binary cache, not acquired for the caller.
    virtual VXRCacheStream* GetProgramCache() = 0;
    // Developer aid: records the device's thread trace between Start and Stop and writes
    // one dump file per shader engine into the current directory.
    virtual VXR_RESULT StartThreadTrace() = 0;
    virtual VXR_RESULT StopThreadTrace(uint32_t frameIndex) = 0;
};

}  // namespace vxr
