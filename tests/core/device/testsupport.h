// Test helpers shared by the device, buffer, surface and audio tests: a context that lends
// registered devices, and small devices derived from the device base that keep their memory
// in process memory.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audiobufferimpl.h"
#include "bufferimpl.h"
#include "devicehostimpl.h"
#include "deviceimpl.h"
#include "surfaceimpl.h"
#include "vxr/context.h"
#include "support/tracecapture.h"
#include "vxr/trace.h"

namespace vxr::test {

using namespace vxr;

// ---- a context that lends devices ------------------------------------------------------

// A context for data objects: GetDevice answers the devices registered with
// SetDevice and the host device (made on first request); AllocSurface makes surfaces.
// Everything else answers VXR_NOT_SUPPORTED or null.
class TestContext : public VXRInterfaceImpl<VXRContextEx>, public VXRPropertyStorageImpl {
public:
    // Holds no devices until SetDevice or GetHostDevice is called, so GetDevice answers null for
    // every type but VXR_MEMORY_HOST at first.
    TestContext() {}
    // Drops the registered devices first and the host device second, so both are released inside
    // the body, before the member and base destructors run.
    ~TestContext() override {
        m_devices.clear();
        m_pHost.Reset();
    }

    // VXRContext is answered here with an explicit cast and one Acquire on this context. Any other
    // interface, or a null pp, goes to the interface base and then to the property storage, and
    // the first VXR_OK wins.
    VXR_RESULT QueryInterface(const VXRGuid& iid, void** pp) override {
        if (iid == VXRContext::IID() && pp != nullptr) {
            *pp = static_cast<VXRContext*>(this);
            Acquire();
            return VXR_OK;
        }
        if (VXRInterfaceImpl<VXRContextEx>::QueryInterface(iid, pp) == VXR_OK) return VXR_OK;
        return VXRPropertyStorageImpl::QueryInterface(iid, pp);
    }

    // Replaces any device already set for that type. Setting a device for VXR_MEMORY_HOST hides
    // the lazily made host device, and setting null for it makes GetDevice answer null for host
    // memory.
    void SetDevice(VXR_MEMORY_TYPE type, VXRDevice* pDevice) { m_devices[type] = pDevice; }

    // VXRContextEx
    VXRDevice* GetDevice(VXR_MEMORY_TYPE type) override {
        // Only an unregistered host type falls through to GetHostDevice. Every other unregistered
        // type answers null below.
        if (type == VXR_MEMORY_HOST && m_devices.find(type) == m_devices.end()) {
            return GetHostDevice();
        }
        auto it = m_devices.find(type);
        // The map entry keeps holding the device, so the pointer handed out stays valid while the
        // context lives.
        return it != m_devices.end() ? it->second.GetPtr() : nullptr;
    }
    VXRDevice* GetHostDevice() override {
        // The result of VXRCreateDeviceHost is not checked. If it leaves m_pHost null, this call
        // returns null and the next call tries to create the device again.
        if (m_pHost == nullptr) {
            VXRCreateDeviceHost(this, &m_pHost);
        }
        return m_pHost;
    }
    VXR_RESULT InitKVB() override { return VXR_NOT_SUPPORTED; }
    void* GetKVBContext() override { return nullptr; }
    void* GetKVBCommandQueue() override { return nullptr; }
    void* GetKVBDeviceID() override { return nullptr; }
    VXR_RESULT LockKVB() override { return VXR_NOT_IMPLEMENTED; }
    VXR_RESULT UnlockKVB() override { return VXR_NOT_INITIALIZED; }
    VXR_RESULT AllocAudioBuffer(VXR_MEMORY_TYPE type, VXR_AUDIO_FORMAT format, int32_t samples, int32_t rate,
                                int32_t channels, VXRAudioBuffer** pp) override {
        VXRInterfacePtr_T<VXRAudioBufferImpl> p(new VXRAudioBufferImpl(this));
        const VXR_RESULT result = p->Alloc(type, format, samples, rate, channels);
        if (result == VXR_OK) *pp = p.Detach();
        return result;
    }
    VXR_RESULT AllocCroppedSurface(VXR_MEMORY_TYPE, VXR_SURFACE_FORMAT, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, VXRSurface**) override {
        return VXR_NOT_SUPPORTED;
    }
    // Attach is given x + width as the width so the attached image reaches the crop's right edge,
    // and SetCrop then narrows the view to the rectangle. For example, x 8 and width 32 give an
    // attached width of 40 and a crop of columns 8 to 39. The vertical pitch argument is ignored.
    VXR_RESULT CreateAttachedSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t x, int32_t y,
                                     int32_t width, int32_t height, int32_t hPitch, int32_t, void* pData,
                                     VXRSurface** pp) override {
        VXRInterfacePtr_T<VXRSurfaceImpl> p(new VXRSurfaceImpl(this));
        const VXR_RESULT result = p->Attach(type, format, x + width, height, hPitch, pData);
        if (result != VXR_OK) return result;
        p->SetCrop(x, y, width, height);
        *pp = p.Detach();
        return VXR_OK;
    }

    // VXRContext
    VXR_RESULT Terminate() override { return VXR_OK; }
    VXR_RESULT InitDX9(void*) override { return VXR_NOT_SUPPORTED; }
    void* GetDX9(VXR_DX_VERSION) override { return nullptr; }
    VXR_RESULT LockDX9() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT UnlockDX9() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT InitDX11(void*, VXR_DX_VERSION) override { return VXR_NOT_SUPPORTED; }
    void* GetDX11(VXR_DX_VERSION) override { return nullptr; }
    VXR_RESULT LockDX11() override { return VXR_NOT_IMPLEMENTED; }
    VXR_RESULT UnlockDX11() override { return VXR_NOT_INITIALIZED; }
    VXR_RESULT InitOpenCL(void*) override { return VXR_NOT_SUPPORTED; }
    void* GetOpenCLContext() override { return nullptr; }
    void* GetOpenCLCommandQueue() override { return nullptr; }
    void* GetOpenCLDeviceID() override { return nullptr; }
    VXR_RESULT LockOpenCL() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT UnlockOpenCL() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT InitOpenGL(void*, void*, void*) override { return VXR_NOT_SUPPORTED; }
    void* GetOpenGLContext() override { return nullptr; }
    void* GetOpenGLDrawable() override { return nullptr; }
    // Tests set m_openGLAnswer to choose what both the lock and the unlock return. Only unlocks
    // are counted, in m_openGLUnlocks.
    VXR_RESULT LockOpenGL() override { return m_openGLAnswer; }
    VXR_RESULT UnlockOpenGL() override {
        ++m_openGLUnlocks;
        return m_openGLAnswer;
    }
    VXR_RESULT InitXV(void*) override { return VXR_NOT_SUPPORTED; }
    void* GetXVDevice() override { return nullptr; }
    VXR_RESULT LockXV() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT UnlockXV() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT InitGralloc(void*) override { return VXR_NOT_SUPPORTED; }
    void* GetGrallocDevice() override { return nullptr; }
    VXR_RESULT LockGralloc() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT UnlockGralloc() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT AllocBuffer(VXR_MEMORY_TYPE type, size_t size, VXRBuffer** pp) override {
        VXRInterfacePtr_T<VXRBufferImpl> p(new VXRBufferImpl(this));
        const VXR_RESULT result = p->Alloc(type, size);
        if (result == VXR_OK) *pp = p.Detach();
        return result;
    }
    VXR_RESULT AttachHostBuffer(void*, size_t, VXRBuffer**, VXRBufferObserver*) override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT AllocSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                            VXRSurface** pp) override {
        // Counted before the allocation, so calls that fail are counted too.
        ++m_allocSurfaceCalls;
        VXRInterfacePtr_T<VXRSurfaceImpl> p(new VXRSurfaceImpl(this));
        const VXR_RESULT result = p->Alloc(type, format, width, height);
        if (result == VXR_OK) *pp = p.Detach();
        return result;
    }
    VXR_RESULT AttachHostSurface(VXR_SURFACE_FORMAT, int32_t, int32_t, int32_t, int32_t, void*, VXRSurface**,
                                 VXRSurfaceObserver*) override {
        return VXR_NOT_SUPPORTED;
    }
    // The attach methods for native surfaces answer VXR_NO_DEVICE, unlike the VXR_NOT_SUPPORTED
    // answered by the other stubs.
    VXR_RESULT AttachDX9Surface(void*, VXRSurface**, VXRSurfaceObserver*) override { return VXR_NO_DEVICE; }
    VXR_RESULT AttachDX11Surface(void*, VXRSurface**, VXRSurfaceObserver*) override { return VXR_NO_DEVICE; }
    VXR_RESULT AttachOpenGLTexture(void*, VXRSurface**, VXRSurfaceObserver*) override { return VXR_NO_DEVICE; }
    VXR_RESULT AttachGrallocSurface(void*, VXRSurface**, VXRSurfaceObserver*) override { return VXR_NO_DEVICE; }

    // Public so tests can set the OpenGL answer and read the two counters directly.
    VXR_RESULT m_openGLAnswer = VXR_NOT_SUPPORTED;
    int m_openGLUnlocks = 0;
    int m_allocSurfaceCalls = 0;

private:
    VXRInterfacePtr_T<VXRDevice> m_pHost;
    // Keyed by the memory type as an integer, with at most one device per type. The entries hold
    // references that are released in the destructor.
    std::map<int32_t, VXRInterfacePtr_T<VXRDevice>> m_devices;
};

// ---- a device that only answers the base ------------------------------------------------

// The interface of the test devices (a device interface of their own, as every device
// of the framework has).
class VXRTestDevice : public virtual VXRDevice {
public:
    VXR_DECLARE_IID(0x5e1f0c11, 0x7a2b, 0x4c3d, 0x8e, 0x9f, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65)
};

// Overrides nothing, so every device call reaches the default behaviour of the device base.
class BaseOnlyDevice : public VXRDeviceImpl_T<VXRTestDevice> {
public:
    BaseOnlyDevice(VXR_MEMORY_TYPE type, VXRContextEx* pContext) : VXRDeviceImpl_T<VXRTestDevice>(type, 0, pContext) {}
};

// ---- a device that keeps its memory in process memory -------------------------------------

// Memory of type `type` laid out as the host device lays out its blocks (planes one
// after the other, rows padded to 64 pixels), but opaque to the framework. What it
// can do is switched on per test:
//   copyInside  CopySurfaceRegion between two of its own records
//   interopFrom InteropToCompute of records of that device: a view of the same bytes
//   map         MapSurfaceToHost through a separate host block and a holder
// Every call is logged by name.
class MemoryDevice : public VXRDeviceImpl_T<VXRTestDevice> {
public:
    MemoryDevice(VXR_MEMORY_TYPE type, VXRContextEx* pContext) : VXRDeviceImpl_T<VXRTestDevice>(type, 0, pContext) {}
    ~MemoryDevice() override {}

    // Off by default: CopySurfaceRegion answers VXR_NOT_SUPPORTED until a test sets this.
    bool copyInside = false;
    // InteropToCompute accepts only source records whose device field is this pointer. Null
    // refuses every interop.
    VXRDevice* interopFrom = nullptr;
    bool map = false;
    VXR_RESULT copyAnswer = VXR_OK;     // the answer of a copy inside the device when it fails on purpose
    VXR_RESULT interopAnswer = VXR_OK;  // the answer of an interop it would accept, to fail on purpose
    // One entry per device call, in call order. The holder destructor appends "WriteBack" when it
    // copies a mapped block back.
    std::vector<std::string> calls;
    // Counts the buffer and surface blocks this device has allocated and not yet freed. Map blocks
    // are owned by holders and counted through liveHolders instead.
    int liveBlocks = 0;
    int liveHolders = 0;

    // Counts exact matches only, so "ReleaseSurface(attached)" and "MapSurfaceToHost(read)" are
    // counted apart from their plain names.
    size_t Count(const std::string& name) const {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
    }

    // Buffers: a block with a reference count in front.
    VXR_RESULT AllocBuffer(size_t size, void** ppHandle) override {
        calls.push_back("AllocBuffer");
        // Sixteen bytes in front of the handle hold an int32_t reference count starting at 1. For
        // example, a size of 100 allocates 116 bytes, and the handle is block + 16.
        uint8_t* block = static_cast<uint8_t*>(std::malloc(size + 16));
        *reinterpret_cast<int32_t*>(block) = 1;
        ++liveBlocks;
        *ppHandle = block + 16;
        return VXR_OK;
    }
    VXR_RESULT AquireBuffer(void* handle, bool attached) override {
        calls.push_back("AquireBuffer");
        // Attached handles have no header in front, so only non-attached handles have their count
        // raised.
        if (!attached) ++*reinterpret_cast<int32_t*>(static_cast<uint8_t*>(handle) - 16);
        return VXR_OK;
    }
    VXR_RESULT ReleaseBuffer(void* handle, bool attached) override {
        calls.push_back("ReleaseBuffer");
        // Attached handles are left alone, without touching any header.
        if (attached) return VXR_OK;
        int32_t* count = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(handle) - 16);
        if (--*count == 0) {
            // The count sits at the very start of the allocation, so freeing it frees the whole
            // block allocated by AllocBuffer.
            std::free(count);
            --liveBlocks;
        }
        return VXR_OK;
    }
    VXR_RESULT CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size) override {
        calls.push_back("CopyBuffer");
        // memmove rather than memcpy, so overlapping ranges inside one buffer copy correctly.
        std::memmove(static_cast<uint8_t*>(pDst) + dstOffset, static_cast<uint8_t*>(pSrc) + srcOffset, size);
        return VXR_OK;
    }
    // The trailing flag is ignored here and in CopyBufferFromHost. Copies are done at once.
    VXR_RESULT CopyBufferToHost(void* pDestHost, void* pSrc, size_t srcOffset, size_t size, bool) override {
        calls.push_back("CopyBufferToHost");
        std::memcpy(pDestHost, static_cast<uint8_t*>(pSrc) + srcOffset, size);
        return VXR_OK;
    }
    VXR_RESULT CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size, bool) override {
        calls.push_back("CopyBufferFromHost");
        std::memcpy(static_cast<uint8_t*>(pDst) + dstOffset, pSrcHost, size);
        return VXR_OK;
    }

    // Surfaces.
    VXR_RESULT CreateSurface(VXR_SURFACE_FORMAT format, int32_t width, int32_t height, VXRSurfaceData* pData) override {
        calls.push_back("CreateSurface");
        const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
        // An unknown format is refused after being logged and before anything is allocated.
        if (planes == 0) return VXR_NOT_SUPPORTED;
        // Rounds the width up to a multiple of 64 and the height up to an even number. For
        // example, 100 x 37 becomes 128 x 38 before the per-plane sizes are taken.
        const int32_t w = (width + 63) & ~63;
        const int32_t h = (height + 1) & ~1;
        size_t total = 0;
        for (uint32_t i = 0; i < planes; ++i) {
            total += static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, w, i)) *
                     VXRSurfaceGetPlanePixelSizeInBytes(format, i) * VXRSurfaceGetPlaneHeight(format, h, i);
        }
        // Zero-filled, with all planes in one allocation, so plane 0 starts at the block start.
        // ReleaseSurface relies on this to free the whole block through native[0].
        uint8_t* block = static_cast<uint8_t*>(std::calloc(total, 1));
        ++liveBlocks;
        VXRSurfaceData data = {};
        size_t offset = 0;
        for (uint32_t i = 0; i < planes; ++i) {
            data.native[i] = block + offset;
            // hPitch is in pixels of the plane, not bytes. Byte offsets multiply it by the plane's
            // pixel size.
            data.hPitch[i] = VXRSurfaceGetPlaneWidth(format, w, i);
            data.vPitch[i] = VXRSurfaceGetPlaneHeight(format, h, i);
            offset +=
                static_cast<size_t>(data.hPitch[i]) * VXRSurfaceGetPlanePixelSizeInBytes(format, i) * data.vPitch[i];
        }
        data.device = this;
        data.format = format;
        for (uint32_t i = 0; i < planes; ++i) {
            const size_t pixel = static_cast<size_t>(VXRSurfaceGetPlanePixelSizeInBytes(format, i));
            // Remembers each plane's byte pitch and pixel size under its native pointer. This lets
            // the image calls address a plane by its handle alone.
            m_images[data.native[i]] = Image{data.hPitch[i] * pixel, pixel};
        }
        *pData = data;
        return VXR_OK;
    }
    VXR_RESULT ReleaseSurface(VXRSurfaceData* pData, bool attached) override {
        calls.push_back(attached ? "ReleaseSurface(attached)" : "ReleaseSurface");
        // Attached records do not own their memory and are not freed. A record already zeroed by
        // an earlier release has a null native[0] and frees nothing.
        if (!attached && pData->native[0] != nullptr) {
            std::free(pData->native[0]);
            --liveBlocks;
        }
        // Clears the record whether or not memory was freed, so a second release is harmless.
        std::memset(pData, 0, sizeof(*pData));
        return VXR_OK;
    }
    VXR_RESULT CopySurfaceRegion(VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, VXRSurfaceData* pSrc, int32_t srcX,
                                 int32_t srcY, int32_t width, int32_t height) override {
        calls.push_back("CopySurfaceRegion");
        // The call is logged before the switches are checked, so refused copies still appear in
        // calls. copyAnswer is consulted only when copyInside is on.
        if (!copyInside) return VXR_NOT_SUPPORTED;
        if (copyAnswer != VXR_OK) return copyAnswer;
        CopyRegion(pDst, dstX, dstY, pSrc, srcX, srcY, width, height);
        return VXR_OK;
    }
    VXR_RESULT InteropToCompute(VXRSurfaceData* pSrc, VXRSurfaceData* pDst, ResourceHolder** ppHolder) override {
        calls.push_back("InteropToCompute");
        // Refused when no source device is set or when the record comes from any other device.
        if (interopFrom == nullptr || pSrc->device != interopFrom) return VXR_NOT_SUPPORTED;
        if (interopAnswer != VXR_OK) return interopAnswer;
        *pDst = *pSrc;
        pDst->device = this;
        *ppHolder = new Holder(this, nullptr, nullptr);
        (*ppHolder)->Acquire();
        return VXR_OK;
    }
    VXR_RESULT MapSurfaceToHost(VXRSurfaceData* pSrc, VXRSurfaceData* pDst, int32_t x, int32_t y, int32_t width,
                                int32_t height, bool read, bool writeBack, ResourceHolder** ppHolder) override {
        calls.push_back(read ? "MapSurfaceToHost(read)" : "MapSurfaceToHost");
        // Logged with "(read)" when the current contents are copied in, even if mapping is
        // switched off.
        if (!map) return VXR_NOT_SUPPORTED;
        // A host block of exactly the rectangle, rows packed.
        VXRSurfaceData block = {};
        const VXR_SURFACE_FORMAT format = pSrc->format;
        const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
        size_t total = 0;
        for (uint32_t i = 0; i < planes; ++i) {
            // Sized from the requested rectangle, not the surface, with no 64-pixel row rounding,
            // so rows are packed with hPitch equal to the plane width of the rectangle.
            total += static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, width, i)) *
                     VXRSurfaceGetPlanePixelSizeInBytes(format, i) * VXRSurfaceGetPlaneHeight(format, height, i);
        }
        uint8_t* memory = static_cast<uint8_t*>(std::calloc(total, 1));
        size_t offset = 0;
        for (uint32_t i = 0; i < planes; ++i) {
            block.native[i] = memory + offset;
            block.hPitch[i] = VXRSurfaceGetPlaneWidth(format, width, i);
            block.vPitch[i] = VXRSurfaceGetPlaneHeight(format, height, i);
            offset +=
                static_cast<size_t>(block.hPitch[i]) * VXRSurfaceGetPlanePixelSizeInBytes(format, i) * block.vPitch[i];
        }
        block.format = format;
        // Without read, the caller sees a zero-filled block rather than the surface contents.
        if (read) CopyRegion(&block, 0, 0, pSrc, x, y, width, height);
        Holder* pHolder = new Holder(this, memory, nullptr);
        // The holder keeps copies of both records and the rectangle, so its destructor can copy
        // the block back into the source at (x, y). CopyRegion ignores the device field, so the
        // block stored before the device is set still works.
        if (writeBack) {
            pHolder->m_target = *pSrc;
            pHolder->m_block = block;
            pHolder->m_x = x;
            pHolder->m_y = y;
            pHolder->m_width = width;
            pHolder->m_height = height;
            pHolder->m_writeBack = true;
        }
        // The record handed out names the host device, so the caller treats the block as host
        // memory while the holder keeps it alive.
        block.device = GetContext()->GetHostDevice();
        *pDst = block;
        *ppHolder = pHolder;
        pHolder->Acquire();
        return VXR_OK;
    }

    // Images: the planes of this device's surfaces, addressed by their native
    // handle (the pitch and pixel size are remembered from CreateSurface).
    VXR_RESULT CopyImageToHost(void* pDestHost, void* pSrcImage, const size_t* origin, const size_t* region,
                               size_t pitch, bool) override {
        calls.push_back("CopyImageToHost");
        auto it = m_images.find(pSrcImage);
        // Only plane handles made by this device's CreateSurface are known. Map blocks and records
        // of other devices answer VXR_INVALID_ARG.
        if (it == m_images.end()) return VXR_INVALID_ARG;
        for (size_t r = 0; r < region[1]; ++r) {
            std::memcpy(
                static_cast<uint8_t*>(pDestHost) + r * pitch,
                static_cast<uint8_t*>(pSrcImage) + (origin[1] + r) * it->second.pitch + origin[0] * it->second.pixel,
                region[0] * it->second.pixel);
        }
        return VXR_OK;
    }
    VXR_RESULT CopyImageFromHost(void* pDestImage, const size_t* origin, const void* pSrcHost, const size_t* region,
                                 size_t pitch, bool) override {
        calls.push_back("CopyImageFromHost");
        auto it = m_images.find(pDestImage);
        if (it == m_images.end()) return VXR_INVALID_ARG;
        for (size_t r = 0; r < region[1]; ++r) {
            std::memcpy(
                static_cast<uint8_t*>(pDestImage) + (origin[1] + r) * it->second.pitch + origin[0] * it->second.pixel,
                static_cast<const uint8_t*>(pSrcHost) + r * pitch, region[0] * it->second.pixel);
        }
        return VXR_OK;
    }
    VXR_RESULT FillImage(void* pDest, const size_t* origin, const size_t* region, const void* pColor) override {
        calls.push_back("FillImage");
        auto it = m_images.find(pDest);
        if (it == m_images.end()) return VXR_INVALID_ARG;
        // Recorded only for a known handle, so tests can check the size of the last fill.
        lastFillRegion[0] = region[0];
        lastFillRegion[1] = region[1];
        for (size_t r = 0; r < region[1]; ++r) {
            for (size_t x = 0; x < region[0]; ++x) {
                // pColor supplies exactly one pixel, pixel-size bytes long, repeated at every
                // pixel of the region.
                std::memcpy(static_cast<uint8_t*>(pDest) + (origin[1] + r) * it->second.pitch +
                                (origin[0] + x) * it->second.pixel,
                            pColor, it->second.pixel);
            }
        }
        return VXR_OK;
    }
    VXR_RESULT CopyImage(void* pDest, const size_t* destOrigin, void* pSrc, const size_t* srcOrigin,
                         const size_t* region) override {
        calls.push_back("CopyImage");
        auto d = m_images.find(pDest);
        auto s = m_images.find(pSrc);
        if (d == m_images.end() || s == m_images.end()) return VXR_INVALID_ARG;
        for (size_t r = 0; r < region[1]; ++r) {
            std::memcpy(
                static_cast<uint8_t*>(pDest) + (destOrigin[1] + r) * d->second.pitch + destOrigin[0] * d->second.pixel,
                static_cast<uint8_t*>(pSrc) + (srcOrigin[1] + r) * s->second.pitch + srcOrigin[0] * s->second.pixel,
                region[0] * s->second.pixel);
        }
        return VXR_OK;
    }
    // Region of the last successful FillImage, {pixels, rows}. It stays {0, 0} until a fill
    // succeeds.
    size_t lastFillRegion[2] = {0, 0};

    // Copies plane by plane between two records laid out in process memory.
    static void CopyRegion(VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, VXRSurfaceData* pSrc, int32_t srcX,
                           int32_t srcY, int32_t width, int32_t height) {
        // Both records are read with the destination's format. Coordinates and sizes go through
        // the plane width and height functions, so subsampled planes get scaled positions and row
        // counts.
        const VXR_SURFACE_FORMAT format = pDst->format;
        for (uint32_t i = 0; i < VXRSurfaceGetNumberOfPlanes(format); ++i) {
            const size_t pixel = VXRSurfaceGetPlanePixelSizeInBytes(format, i);
            // Pitches in bytes: hPitch is in plane pixels, so it is multiplied by the pixel size.
            const size_t srcPitch = pSrc->hPitch[i] * pixel;
            const size_t dstPitch = pDst->hPitch[i] * pixel;
            const uint8_t* s = static_cast<uint8_t*>(pSrc->native[i]) +
                               VXRSurfaceGetPlaneHeight(format, srcY, i) * srcPitch +
                               VXRSurfaceGetPlaneWidth(format, srcX, i) * pixel;
            uint8_t* d = static_cast<uint8_t*>(pDst->native[i]) + VXRSurfaceGetPlaneHeight(format, dstY, i) * dstPitch +
                         VXRSurfaceGetPlaneWidth(format, dstX, i) * pixel;
            const size_t row = VXRSurfaceGetPlaneWidth(format, width, i) * pixel;
            for (int32_t r = 0; r < VXRSurfaceGetPlaneHeight(format, height, i); ++r) {
                std::memcpy(d + r * dstPitch, s + r * srcPitch, row);
            }
        }
    }

private:
    // Byte pitch of a plane row and bytes per pixel, as remembered from CreateSurface.
    struct Image {
        size_t pitch;
        size_t pixel;
    };
    std::map<void*, Image> m_images;

    class Holder : public VXRInterfaceImpl<VXRDevice::ResourceHolder> {
    public:
        // The third argument is ignored. The holder keeps a raw device pointer and updates its
        // counters, so the device must outlive every holder it hands out.
        Holder(MemoryDevice* pDevice, void* memory, void*) : m_pDevice(pDevice), m_memory(memory) {
            ++m_pDevice->liveHolders;
        }
        ~Holder() override {
            // Copies the mapped block back into the surface record at the mapped position before
            // the block is freed.
            if (m_writeBack) {
                m_pDevice->calls.push_back("WriteBack");
                CopyRegion(&m_target, m_x, m_y, &m_block, 0, 0, m_width, m_height);
            }
            // Frees the map block, and is a no-op for the null memory of interop holders.
            std::free(m_memory);
            --m_pDevice->liveHolders;
        }
        MemoryDevice* m_pDevice;
        void* m_memory;
        bool m_writeBack = false;
        VXRSurfaceData m_target = {};
        VXRSurfaceData m_block = {};
        int32_t m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    };
};

// Fills every plane of a surface record in process memory with a pattern that
// depends on the plane, the row and the byte.
inline void FillPattern(VXRSurfaceData* pData, uint8_t seed) {
    // Writes every byte up to vPitch rows and the full byte pitch, padding included. For example,
    // seed 5, plane 1, row 2, byte 3 gives 5 + 71 + 26 + 21 = 123, truncated to a byte.
    for (uint32_t i = 0; i < VXRSurfaceGetNumberOfPlanes(pData->format); ++i) {
        const size_t pitch = pData->hPitch[i] * VXRSurfaceGetPlanePixelSizeInBytes(pData->format, i);
        uint8_t* p = static_cast<uint8_t*>(pData->native[i]);
        for (int32_t r = 0; r < pData->vPitch[i]; ++r) {
            for (size_t b = 0; b < pitch; ++b) {
                p[r * pitch + b] = static_cast<uint8_t>(seed + i * 71 + r * 13 + b * 7);
            }
        }
    }
}

// The byte at (x, y) of a plane (byte column x).
inline uint8_t ByteAt(const VXRSurfaceData* pData, uint32_t plane, int32_t byteX, int32_t row) {
    // The column is counted in bytes, not pixels, and the row stride is hPitch times the plane's
    // pixel size.
    const size_t pitch = pData->hPitch[plane] * VXRSurfaceGetPlanePixelSizeInBytes(pData->format, plane);
    return static_cast<const uint8_t*>(pData->native[plane])[row * pitch + byteX];
}

}  // namespace vxr::test
