// The context: owns the Direct3D 11, compute and host-memory devices, lends them to
// components and data objects, and allocates and wraps data objects.
#include <climits>
#include <cstdint>
#include <new>

#include "audiobufferimpl.h"
#include "bufferimpl.h"
#include "devicecreators.h"
#include "devicehostimpl.h"
#include "surfaceimpl.h"
#include "vxr/check.h"
#include "vxr/context.h"
#include "vxr/surfaceformat.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

// Scope name handed to the check and trace macros, so that their messages name the context class.
constexpr wchar_t kScope[] = L"VXRContextImpl";

// Creators set through VXRContextSetDeviceCreators; null means the library's own.
VXRCreateDeviceDX11Func s_pCreateDX11 = nullptr;
VXRCreateDeviceKVBFunc s_pCreateKVB = nullptr;

// A null creator falls back to the library's own function. Each creator is read only when InitDX11
// or InitKVB runs, so a change affects later initialisations only.
VXRCreateDeviceDX11Func CreatorDX11() { return s_pCreateDX11 != nullptr ? s_pCreateDX11 : &VXRCreateDeviceDX11; }
VXRCreateDeviceKVBFunc CreatorKVB() { return s_pCreateKVB != nullptr ? s_pCreateKVB : &VXRCreateDeviceKVB; }

// The VXRDevice view of a held device, lent: the query's reference is dropped again.
template <class T>
VXRDevice* LendDevice(const VXRInterfacePtr_T<T>& pDevice) {
    if (pDevice == nullptr) return nullptr;
    void* pView = nullptr;
    if (pDevice->QueryInterface(VXRDevice::IID(), &pView) != VXR_OK || pView == nullptr) return nullptr;
    VXRDevice* pLent = static_cast<VXRDevice*>(pView);
    // Dropping the query's reference leaves the caller without one. The pointer stays valid only
    // while the context still holds the device, that is until Terminate or the context's
    // destruction.
    pLent->Release();
    return pLent;
}

// Traces a Warning when a device the context lets go still holds the memory of live
// buffers or surfaces: releasing them afterwards reaches a device that may be gone.
void WarnOfLiveMemory(VXRDevice* pDevice) {
    // A device not derived from VXRDeviceImpl has no live count and gives no warning. So does a
    // null device, since dynamic_cast of a null pointer yields null.
    const VXRDeviceImpl* pImpl = dynamic_cast<const VXRDeviceImpl*>(pDevice);
    const int32_t live = pImpl != nullptr ? pImpl->GetLiveMemoryCount() : 0;
    if (live > 0) {
        VXR_TRACE(VXR_TRACE_WARNING, kScope,
                  L"Terminate() - the %s device still holds the memory of %d live data objects; release every "
                  L"buffer, surface and component before the context",
                  VXRGetMemoryTypeName(pDevice->GetType()), live);
    }
}

}  // namespace

// Holds up to three devices. The host device is created on demand, while the DX11 and KVB devices
// are made only by explicit Init calls. Terminate releases all three together, and the destructor
// runs it too.
class VXRContextImpl : public VXRInterfaceImpl<VXRContextEx>, public VXRPropertyStorageImpl {
public:
    VXRContextImpl() {}
    // Running Terminate here releases the devices and traces the live-memory warnings even when
    // the caller never calls Terminate itself.
    ~VXRContextImpl() override { Terminate(); }

    VXR_RESULT QueryInterface(const VXRGuid& interfaceID, void** ppInterface) override try {
        VXR_CHECK_POINTER(ppInterface, kScope);
        // VXRContext is answered explicitly with a cast through that base, so the void pointer
        // matches the interface asked for. Other IDs go first to the interface base and then to
        // the property storage.
        if (interfaceID == VXRContext::IID()) {
            *ppInterface = static_cast<void*>(static_cast<VXRContext*>(this));
            Acquire();
            return VXR_OK;
        }
        if (VXRInterfaceImpl<VXRContextEx>::QueryInterface(interfaceID, ppInterface) == VXR_OK) return VXR_OK;
        if (VXRPropertyStorageImpl::QueryInterface(interfaceID, ppInterface) == VXR_OK) return VXR_OK;
        return VXR_NO_INTERFACE;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    // ---- VXRContext ------------------------------------------------------------------

    VXR_RESULT Terminate() override try {
        // Every warning runs before any Reset, so each device is still held when its live count is
        // read.
        WarnOfLiveMemory(m_pDeviceDX11.GetPtr());
        WarnOfLiveMemory(m_pDeviceKVB.GetPtr());
        WarnOfLiveMemory(m_pDeviceHost.GetPtr());
        // A second Terminate finds the holders empty: no warnings are traced and it still answers
        // VXR_OK.
        m_pDeviceDX11.Reset();
        m_pDeviceKVB.Reset();
        m_pDeviceHost.Reset();
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT InitDX9(void*) override { return VXR_NOT_SUPPORTED; }
    void* GetDX9(VXR_DX_VERSION) override { return nullptr; }
    VXR_RESULT LockDX9() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT UnlockDX9() override { return VXR_NOT_SUPPORTED; }

    VXR_RESULT InitDX11(void* pDX11Device, VXR_DX_VERSION dxVersionRequired) override try {
        // Only one DX11 device per context. Terminate empties the holder, so InitDX11 may run
        // again after it.
        VXR_CHECK_RETURN(m_pDeviceDX11 == NULL, kScope, VXR_ALREADY_INITIALIZED);
        VXRInterfacePtr_T<VXRDeviceDX11> pDeviceDX11;
        const VXRCreateDeviceDX11Func pCreate = CreatorDX11();
        VXR_CHECK_RESULT_MSG(pCreate != nullptr ? pCreate(this, &pDeviceDX11) : VXR_NOT_SUPPORTED, kScope,
                             L"VXRCreateDeviceDX11(this, &pDeviceDX11)");
        VXR_CHECK_RETURN(pDeviceDX11 != NULL, kScope, VXR_FAIL);
        // The device is stored only after its Init succeeds. On failure the local holder releases
        // it and m_pDeviceDX11 stays null, so the call can be retried.
        VXR_CHECK_RESULT(pDeviceDX11->Init(pDX11Device, dxVersionRequired), kScope);
        m_pDeviceDX11 = pDeviceDX11;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)
    void* GetDX11(VXR_DX_VERSION dxVersionRequired) override {
        // A null answer means InitDX11 has not succeeded or Terminate has run since.
        VXRInterfacePtr_T<VXRDeviceDX11> pDevice = GetDeviceDX11Ptr();
        return pDevice != nullptr ? pDevice->GetNativeDevice(dxVersionRequired) : nullptr;
    }
    VXR_RESULT LockDX11() override {
        VXRInterfacePtr_T<VXRDeviceDX11> pDevice = GetDeviceDX11Ptr();
        // Without a DX11 device, Lock answers VXR_NOT_IMPLEMENTED and Unlock answers
        // VXR_NOT_INITIALIZED.
        return pDevice != nullptr ? pDevice->Lock() : VXR_NOT_IMPLEMENTED;
    }
    VXR_RESULT UnlockDX11() override {
        VXRInterfacePtr_T<VXRDeviceDX11> pDevice = GetDeviceDX11Ptr();
        return pDevice != nullptr ? pDevice->Unlock() : VXR_NOT_INITIALIZED;
    }

    VXR_RESULT InitOpenCL(void*) override { return VXR_NOT_SUPPORTED; }
    void* GetOpenCLContext() override { return nullptr; }
    void* GetOpenCLCommandQueue() override { return nullptr; }
    void* GetOpenCLDeviceID() override { return nullptr; }
    VXR_RESULT LockOpenCL() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT UnlockOpenCL() override { return VXR_NOT_SUPPORTED; }

    VXR_RESULT InitOpenGL(void*, void*, void*) override { return VXR_NOT_SUPPORTED; }
    void* GetOpenGLContext() override { return nullptr; }
    void* GetOpenGLDrawable() override { return nullptr; }
    VXR_RESULT LockOpenGL() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT UnlockOpenGL() override { return VXR_NOT_SUPPORTED; }

    VXR_RESULT InitXV(void*) override { return VXR_NOT_SUPPORTED; }
    void* GetXVDevice() override { return nullptr; }
    VXR_RESULT LockXV() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT UnlockXV() override { return VXR_NOT_SUPPORTED; }

    VXR_RESULT InitGralloc(void*) override { return VXR_NOT_SUPPORTED; }
    void* GetGrallocDevice() override { return nullptr; }
    VXR_RESULT LockGralloc() override { return VXR_NOT_SUPPORTED; }
    VXR_RESULT UnlockGralloc() override { return VXR_NOT_SUPPORTED; }

    VXR_RESULT AllocBuffer(VXR_MEMORY_TYPE type, size_t size, VXRBuffer** ppBuffer) override try {
        VXR_CHECK_POINTER(ppBuffer, kScope);
        VXRInterfacePtr_T<VXRBufferImpl> pBuffer;
        VXR_CHECK_RESULT(NewObject(pBuffer), kScope);
        // If Alloc fails, the check macro returns and the holder drops the new buffer. Detach
        // hands the holder's reference to the caller without an extra Acquire.
        VXR_CHECK_RESULT_MSG(pBuffer->Alloc(type, size), kScope, L"pBuffer->Alloc(type, size)");
        *ppBuffer = static_cast<VXRBuffer*>(pBuffer.Detach());
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT AttachHostBuffer(void* pHostBuffer, size_t size, VXRBuffer** ppBuffer,
                                VXRBufferObserver* pObserver) override try {
        VXR_CHECK_POINTER(ppBuffer, kScope);
        VXRInterfacePtr_T<VXRBufferImpl> pBuffer;
        VXR_CHECK_RESULT(NewObject(pBuffer), kScope);
        VXR_CHECK_RESULT_MSG(pBuffer->Attach(VXR_MEMORY_HOST, pHostBuffer, size), kScope,
                             L"pBuffer->Attach(VXR_MEMORY_HOST, pHostBuffer, size)");
        // The observer is added only after Attach has succeeded, so a failed attach leaves it
        // unregistered.
        if (pObserver != nullptr) pBuffer->AddObserver(pObserver);
        *ppBuffer = static_cast<VXRBuffer*>(pBuffer.Detach());
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT AllocSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                            VXRSurface** ppSurface) override try {
        VXR_CHECK_POINTER(ppSurface, kScope);
        VXRInterfacePtr_T<VXRSurfaceImpl> pSurface;
        VXR_CHECK_RESULT(NewObject(pSurface), kScope);
        VXR_CHECK_RESULT_MSG(pSurface->Alloc(type, format, width, height), kScope,
                             L"pSurface->Alloc(type, format, width, height)");
        *ppSurface = static_cast<VXRSurface*>(pSurface.Detach());
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT AttachHostSurface(VXR_SURFACE_FORMAT format, int32_t width, int32_t height, int32_t hPitch,
                                 int32_t vPitch, void* pData, VXRSurface** ppSurface,
                                 VXRSurfaceObserver* pObserver) override try {
        // The host attach goes through CreateAttachedSurface with a zero origin, so its pitch and
        // size checks apply to the caller's block.
        return AttachObservedSurface(VXR_MEMORY_HOST, format, width, height, hPitch, vPitch, pData, ppSurface,
                                     pObserver,
                                     L"CreateAttachedSurface(VXR_MEMORY_HOST, format, 0, 0, width, height, hPitch, "
                                     L"vPitch, pData, ppSurface)");
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)
    VXR_RESULT AttachDX9Surface(void* pDX9Surface, VXRSurface** ppSurface, VXRSurfaceObserver* pObserver) override try {
        // A native surface brings no format or size of its own. CreateAttachedSurface therefore
        // sees a 0x0 rectangle and zero pitches, all its checks pass, and Attach gets zeros
        // together with the native object.
        return AttachObservedSurface(VXR_MEMORY_DX9, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, pDX9Surface, ppSurface, pObserver,
                                     L"CreateAttachedSurface(VXR_MEMORY_DX9, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, 0, "
                                     L"pDX9Surface, ppSurface)");
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)
    VXR_RESULT AttachDX11Surface(void* pDX11Surface, VXRSurface** ppSurface, VXRSurfaceObserver* pObserver) override
        try {
        return AttachObservedSurface(VXR_MEMORY_DX11, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, pDX11Surface, ppSurface,
                                     pObserver,
                                     L"CreateAttachedSurface(VXR_MEMORY_DX11, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, 0, "
                                     L"pDX11Surface, ppSurface)");
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)
    VXR_RESULT AttachOpenGLTexture(void* hGLTextureID, VXRSurface** ppSurface, VXRSurfaceObserver* pObserver) override
        try {
        return AttachObservedSurface(VXR_MEMORY_OPENGL, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, hGLTextureID, ppSurface,
                                     pObserver,
                                     L"CreateAttachedSurface(VXR_MEMORY_OPENGL, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, "
                                     L"0, hGLTextureID, ppSurface)");
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)
    VXR_RESULT AttachGrallocSurface(void* hGrallocSurface, VXRSurface** ppSurface,
                                    VXRSurfaceObserver* pObserver) override try {
        return AttachObservedSurface(VXR_MEMORY_GRALLOC, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, hGrallocSurface, ppSurface,
                                     pObserver,
                                     L"CreateAttachedSurface(VXR_MEMORY_GRALLOC, VXR_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, "
                                     L"0, hGrallocSurface, ppSurface)");
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    // ---- VXRContextEx ------------------------------------------------------------------

    VXRDevice* GetDevice(VXR_MEMORY_TYPE type) override try {
        // DX11 and KVB devices are answered only after InitDX11 or InitKVB, and null before. The
        // host device is made on demand. None of the answers carries a reference for the caller.
        switch (type) {
            case VXR_MEMORY_HOST:
                return GetHostDevice();
            case VXR_MEMORY_DX11:
                return LendDevice(GetDeviceDX11Ptr());
            case VXR_MEMORY_KVB:
                return LendDevice(GetDeviceKVBPtr());
            case VXR_MEMORY_UNKNOWN:
                // VXR_MEMORY_UNKNOWN is traced as an error. Any other unlisted type answers null
                // silently.
                VXR_TRACE(VXR_TRACE_ERROR, kScope, L"Unhandled case in switch statement file %hs line #%d", __FILE__,
                          __LINE__);
                return nullptr;
            default:
                return nullptr;
        }
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, nullptr)

    VXRDevice* GetHostDevice() override try {
        if (m_pDeviceHost == nullptr) {
            // A failed creation leaves the holder null, so the call answers null and the next call
            // tries again.
            VXRCreateDeviceHost(this, &m_pDeviceHost);
        }
        // No reference is added. Like a lent device, the pointer is valid while the context holds
        // the host device.
        return m_pDeviceHost.GetPtr();
    }
    VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, nullptr)

    VXR_RESULT InitKVB() override try {
        // Only one KVB device per context. Terminate empties the holder, so InitKVB may run again
        // after it.
        VXR_CHECK_RETURN(m_pDeviceKVB == NULL, kScope, VXR_ALREADY_INITIALIZED);
        VXRInterfacePtr_T<VXRDeviceCompute> pDeviceKVB;
        const VXRCreateDeviceKVBFunc pCreate = CreatorKVB();
        VXR_CHECK_RESULT_MSG(pCreate != nullptr ? pCreate(this, &pDeviceKVB) : VXR_NOT_SUPPORTED, kScope,
                             L"VXRCreateDeviceKVB(this, &pDeviceKVB)");
        VXR_CHECK_RETURN(pDeviceKVB != NULL, kScope, VXR_FAIL);
        // Unlike the DX11 device, the compute device is initialised with no native object from the
        // caller.
        VXR_CHECK_RESULT(pDeviceKVB->Init(NULL), kScope);
        // Stored only after Init succeeds. A failed device is released by the local holder and the
        // call can be retried.
        m_pDeviceKVB = pDeviceKVB;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)
    void* GetKVBContext() override {
        VXRInterfacePtr_T<VXRDeviceCompute> pDevice = GetDeviceKVBPtr();
        // All three native getters answer null until InitKVB has succeeded.
        return pDevice != nullptr ? pDevice->GetNativeContext() : nullptr;
    }
    void* GetKVBCommandQueue() override {
        VXRInterfacePtr_T<VXRDeviceCompute> pDevice = GetDeviceKVBPtr();
        return pDevice != nullptr ? pDevice->GetNativeCommandQueue() : nullptr;
    }
    void* GetKVBDeviceID() override {
        VXRInterfacePtr_T<VXRDeviceCompute> pDevice = GetDeviceKVBPtr();
        return pDevice != nullptr ? pDevice->GetNativeDeviceID() : nullptr;
    }
    VXR_RESULT LockKVB() override {
        VXRInterfacePtr_T<VXRDeviceCompute> pDevice = GetDeviceKVBPtr();
        // Without a KVB device, Lock answers VXR_NOT_IMPLEMENTED and Unlock answers
        // VXR_NOT_INITIALIZED, as the DX11 pair does.
        return pDevice != nullptr ? pDevice->Lock() : VXR_NOT_IMPLEMENTED;
    }
    VXR_RESULT UnlockKVB() override {
        VXRInterfacePtr_T<VXRDeviceCompute> pDevice = GetDeviceKVBPtr();
        return pDevice != nullptr ? pDevice->Unlock() : VXR_NOT_INITIALIZED;
    }

    VXR_RESULT AllocAudioBuffer(VXR_MEMORY_TYPE type, VXR_AUDIO_FORMAT format, int32_t samples, int32_t sampleRate,
                                int32_t channels, VXRAudioBuffer** ppAudioBuffer) override try {
        VXR_CHECK_POINTER(ppAudioBuffer, kScope);
        VXRInterfacePtr_T<VXRAudioBufferImpl> pAudioBuffer;
        VXR_CHECK_RESULT(NewObject(pAudioBuffer), kScope);
        // On failure the holder drops the new audio buffer. On success Detach passes its reference
        // to the caller.
        VXR_CHECK_RESULT_MSG(pAudioBuffer->Alloc(type, format, samples, sampleRate, channels), kScope,
                             L"pAudioBuffer->Alloc(type, format, samples, sampleRate, channels)");
        *ppAudioBuffer = static_cast<VXRAudioBuffer*>(pAudioBuffer.Detach());
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT AllocCroppedSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t x, int32_t y, int32_t width,
                                   int32_t height, int32_t hPitch, int32_t vPitch, VXRSurface** ppSurface) override
        try {
        VXR_CHECK_POINTER(ppSurface, kScope);
        // Bytes per pixel of the first plane, used to turn hPitch from bytes into a width in
        // pixels. A format without a positive size is refused before it can be used as a divisor.
        const int32_t pixelSize = VXRSurfaceGetPlanePixelSizeInBytes(format, 0);
        VXR_CHECK_RETURN_MSG(pixelSize > 0, kScope, VXR_INVALID_ARG, L"AllocCroppedSurface() - unsupported format %d",
                             static_cast<int>(format));
        VXR_CHECK_RETURN_MSG(x >= 0 && y >= 0 && width >= 0 && height >= 0, kScope, VXR_INVALID_ARG,
                             L"AllocCroppedSurface() - invalid rectangle (%d, %d, %d, %d)", x, y, width, height);
        // The sums are done in 64 bits, so an x plus width past INT32_MAX is detected rather than
        // wrapping.
        const int64_t right = static_cast<int64_t>(x) + width;
        const int64_t bottom = static_cast<int64_t>(y) + height;
        // The surface is allocated as wide as the pitch allows and tall enough for the rectangle.
        // For example, 4-byte pixels, hPitch 4096, x 10 and width 100 give right 110 against 1024
        // pixels, so allocWidth is 1024. With y 0, height 50 and vPitch 0, allocHeight is 50.
        const int64_t allocWidth = hPitch / pixelSize > right ? hPitch / pixelSize : right;
        const int64_t allocHeight = vPitch > bottom ? vPitch : bottom;
        // Both sizes must fit the int32 parameters of Alloc before the narrowing casts below.
        VXR_CHECK_RETURN_MSG(allocWidth <= INT32_MAX && allocHeight <= INT32_MAX, kScope, VXR_INVALID_ARG,
                             L"AllocCroppedSurface() - invalid rectangle (%d, %d, %d, %d)", x, y, width, height);
        const int32_t alloc_width = static_cast<int32_t>(allocWidth);
        const int32_t alloc_height = static_cast<int32_t>(allocHeight);

        VXRInterfacePtr_T<VXRSurfaceImpl> pSurface;
        VXR_CHECK_RESULT(NewObject(pSurface), kScope);
        VXR_CHECK_RESULT_MSG(pSurface->Alloc(type, format, alloc_width, alloc_height), kScope,
                             L"pSurface->Alloc(type, format, alloc_width, alloc_height)");
        // The crop is set after Alloc, so the surface keeps its full allocation and exposes only
        // the rectangle.
        pSurface->SetCrop(x, y, width, height);
        *ppSurface = static_cast<VXRSurface*>(pSurface.Detach());
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT CreateAttachedSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t x, int32_t y,
                                     int32_t width, int32_t height, int32_t hPitch, int32_t vPitch, void* pData,
                                     VXRSurface** ppSurface) override try {
        VXR_CHECK_POINTER(ppSurface, kScope);
        // Zero pitches mean that they are derived from the rectangle. Negative pitches are refused
        // outright.
        VXR_CHECK_RETURN_MSG(x >= 0 && y >= 0 && width >= 0 && height >= 0 && hPitch >= 0 && vPitch >= 0, kScope,
                             VXR_INVALID_ARG, L"CreateAttachedSurface() - invalid rectangle (%d, %d, %d, %d)", x, y,
                             width, height);
        // The pixel size is not checked here. A non-positive size, as with the unknown format of
        // native surfaces, makes rowBytes 0, and the horizontal pitch then passes any check.
        const int32_t pixelSize = VXRSurfaceGetPlanePixelSizeInBytes(format, 0);
        const int64_t right = static_cast<int64_t>(x) + width;
        const int64_t bottom = static_cast<int64_t>(y) + height;
        // For example, 4-byte pixels with x 8 and width 16 give right 24 and rowBytes 96. An
        // hPitch of 64 is refused, 0 becomes 96, and 128 is kept.
        const int64_t rowBytes = right * (pixelSize > 0 ? pixelSize : 0);
        // The caller's pitches describe its block: one too small for the rectangle would
        // make the surface reach past the block, so it is refused rather than raised.
        VXR_CHECK_RETURN_MSG(hPitch == 0 || hPitch >= rowBytes, kScope, VXR_INVALID_ARG,
                             L"CreateAttachedSurface() - pitch %d is shorter than a row of %I64d bytes", hPitch,
                             static_cast<long long>(rowBytes));
        // vPitch counts rows, not bytes. With y 2 and height 10, bottom is 12: a vPitch of 8 is
        // refused and 0 becomes 12.
        VXR_CHECK_RETURN_MSG(vPitch == 0 || vPitch >= bottom, kScope, VXR_INVALID_ARG,
                             L"CreateAttachedSurface() - %d rows cannot hold %I64d rows", vPitch,
                             static_cast<long long>(bottom));
        // The derived values must fit int32 before they are narrowed for Attach.
        VXR_CHECK_RETURN_MSG(right <= INT32_MAX && bottom <= INT32_MAX && rowBytes <= INT32_MAX, kScope,
                             VXR_INVALID_ARG, L"CreateAttachedSurface() - invalid rectangle (%d, %d, %d, %d)", x, y,
                             width, height);
        const int32_t alloc_width = static_cast<int32_t>(right);
        // The larger of the caller's pitch and the rectangle's minimum is used, so a zero pitch
        // takes the minimum.
        const int32_t alloc_height = vPitch > bottom ? vPitch : static_cast<int32_t>(bottom);
        const int32_t alloc_hPitch = hPitch > rowBytes ? hPitch : static_cast<int32_t>(rowBytes);

        VXRInterfacePtr_T<VXRSurfaceImpl> pSurface;
        VXR_CHECK_RESULT(NewObject(pSurface), kScope);
        VXR_CHECK_RESULT_MSG(pSurface->Attach(type, format, alloc_width, alloc_height, alloc_hPitch, pData), kScope,
                             L"pSurface->Attach(type, format, alloc_width, alloc_height, alloc_hPitch, pData)");
        // The surface starts at the block's first byte; the rectangle's origin is expressed only
        // through the crop.
        pSurface->SetCrop(x, y, width, height);
        *ppSurface = static_cast<VXRSurface*>(pSurface.Detach());
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    // ---- class operations ------------------------------------------------------------------

    int32_t RefCount() override { return VXRInterfaceImpl<VXRContextEx>::RefCount(); }

    // No observer is taken here, and the buffer wraps the given object with the size the caller
    // states.
    virtual VXR_RESULT AttachOpenCLBuffer(void* pCLBuffer, size_t size, VXRBuffer** ppBuffer) {
        VXR_CHECK_POINTER(ppBuffer, kScope);
        VXRInterfacePtr_T<VXRBufferImpl> pBuffer;
        VXR_CHECK_RESULT(NewObject(pBuffer), kScope);
        VXR_CHECK_RESULT_MSG(pBuffer->Attach(VXR_MEMORY_OPENCL, pCLBuffer, size), kScope,
                             L"pBuffer->Attach(VXR_MEMORY_OPENCL, pCLBuffer, size)");
        *ppBuffer = static_cast<VXRBuffer*>(pBuffer.Detach());
        return VXR_OK;
    }
    // New holders of the devices, so a caller keeps a device alive while it uses it.
    virtual VXRInterfacePtr_T<VXRDeviceDX11> GetDeviceDX11Ptr() { return m_pDeviceDX11; }
    virtual VXRInterfacePtr_T<VXRDeviceCompute> GetDeviceKVBPtr() { return m_pDeviceKVB; }

private:
    // An attached surface over pData (a host pointer or a native object of type), with the
    // observer added when one is given. callText is the caller's call as its failure
    // message shows it.
    VXR_RESULT AttachObservedSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                                     int32_t hPitch, int32_t vPitch, void* pData, VXRSurface** ppSurface,
                                     VXRSurfaceObserver* pObserver, const wchar_t* callText) {
        // The failure message shows the public call that was made, passed as callText through %s.
        VXR_CHECK_RESULT_MSG(CreateAttachedSurface(type, format, 0, 0, width, height, hPitch, vPitch, pData, ppSurface),
                             kScope, L"%s", callText);
        // *ppSurface is set here because CreateAttachedSurface succeeded. The observer is added to
        // the surface that is handed out.
        if (pObserver != nullptr) (*ppSurface)->AddObserver(pObserver);
        return VXR_OK;
    }

    // A new data object for this context in the holder, or VXR_OUT_OF_MEMORY.
    template <class T>
    VXR_RESULT NewObject(VXRInterfacePtr_T<T>& pObject) {
        // Each data object is built with this context, through which it reaches the devices.
        // Allocation failure is answered with a code rather than thrown.
        T* pNew = new (std::nothrow) T(this);
        if (pNew == nullptr) return VXR_OUT_OF_MEMORY;
        pObject = pNew;
        return VXR_OK;
    }

    // Created lazily by GetHostDevice; empty after Terminate.
    VXRInterfacePtr_T<VXRDevice> m_pDeviceHost;
    // Set only by a successful InitDX11; emptied by Terminate.
    VXRInterfacePtr_T<VXRDeviceDX11> m_pDeviceDX11;
    // Set only by a successful InitKVB; emptied by Terminate.
    VXRInterfacePtr_T<VXRDeviceCompute> m_pDeviceKVB;
};

VXR_RESULT VXRCreateContext(VXRContext** ppContext) try {
    // A null out pointer is answered with VXR_FAIL.
    VXR_CHECK_RETURN(ppContext != NULL, kScope, VXR_FAIL);
    VXRContextImpl* pContext = new (std::nothrow) VXRContextImpl;
    *ppContext = pContext != nullptr ? static_cast<VXRContext*>(pContext) : nullptr;
    VXR_CHECK_RETURN(*ppContext != NULL, kScope, VXR_OUT_OF_MEMORY);
    (*ppContext)->Acquire();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

extern "C" void VXRContextSetDeviceCreators(VXRCreateDeviceDX11Func pCreateDX11, VXRCreateDeviceKVBFunc pCreateKVB) {
    // Both creators are replaced together, so passing null for one restores the library's own
    // function for it. The creators are shared by every context and are read at the next InitDX11
    // or InitKVB; devices already made keep their creator.
    s_pCreateDX11 = pCreateDX11;
    s_pCreateKVB = pCreateKVB;
}
