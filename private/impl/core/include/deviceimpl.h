// The device base every device of the core library derives from: the memory type,
// the device's lock, the owning context, a performance counter and one integer
// setting, and VXR_NOT_SUPPORTED for every operation a device does not implement.
#pragma once

#include <atomic>

#include "vxr/device.h"
#include "vxr/performance.h"
#include "vxr/sync.h"

class VXR_CORE_API VXRDeviceImpl : public virtual vxr::VXRDevice {
public:
    // Creates the counter "VXRDevice:" + the memory type's name.
    VXRDeviceImpl(vxr::VXR_MEMORY_TYPE type, int32_t deviceValue, vxr::VXRContextEx* pContext);
    ~VXRDeviceImpl() override;

    vxr::VXR_MEMORY_TYPE GetType() override;
    VXR_RESULT AllocBuffer(size_t size, void** ppHandle) override;
    VXR_RESULT AquireBuffer(void* handle, bool attached) override;
    VXR_RESULT ReleaseBuffer(void* handle, bool attached) override;
    VXR_RESULT CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size) override;
    VXR_RESULT CopyBufferToHost(void* pDestHost, void* pSrc, size_t srcOffset, size_t size, bool blocking) override;
    VXR_RESULT CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                  bool blocking) override;
    VXR_RESULT FillBuffer(void* pDst, size_t dstOffset, size_t dstSize, const void* pPattern,
                          size_t patternSize) override;
    VXR_RESULT CreateSurface(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                             vxr::VXRSurfaceData* pData) override;
    VXR_RESULT AdjustInnerSurface(vxr::VXR_SURFACE_FORMAT* pFormat, int32_t width, int32_t height, int32_t hPitch,
                                  void* pNative, vxr::VXRSurfaceData* pData) override;
    VXR_RESULT ReleaseSurface(vxr::VXRSurfaceData* pData, bool attached) override;
    VXR_RESULT InteropToCompute(vxr::VXRSurfaceData* pSrc, vxr::VXRSurfaceData* pDst,
                                ResourceHolder** ppHolder) override;
    VXR_RESULT MapSurfaceToHost(vxr::VXRSurfaceData* pSrc, vxr::VXRSurfaceData* pDst, int32_t x, int32_t y,
                                int32_t width, int32_t height, bool read, bool writeBack,
                                ResourceHolder** ppHolder) override;
    VXR_RESULT CopySurfaceRegion(vxr::VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, vxr::VXRSurfaceData* pSrc,
                                 int32_t srcX, int32_t srcY, int32_t width, int32_t height) override;
    VXR_RESULT CopyImageToHost(void* pDestHost, void* pSrcImage, const size_t* origin, const size_t* region,
                               size_t pitch, bool blocking) override;
    VXR_RESULT CopyImageFromHost(void* pDestImage, const size_t* origin, const void* pSrcHost, const size_t* region,
                                 size_t pitch, bool blocking) override;
    VXR_RESULT CopyImage(void* pDest, const size_t* destOrigin, void* pSrc, const size_t* srcOrigin,
                         const size_t* region) override;
    VXR_RESULT FillImage(void* pDest, const size_t* origin, const size_t* region, const void* pColor) override;
    VXR_RESULT Lock() override;
    VXR_RESULT Unlock() override;
    VXR_RESULT SetDeviceValue(int32_t value) override;
    int32_t GetDeviceValue() override;

    // The owning context, without a reference.
    vxr::VXRContextEx* GetContext() { return m_pContext; }
    // The counter, without a reference; null when none.
    vxr::VXRPerformanceCounter* GetPerformanceCounter() { return m_pPerformanceCounter; }
    // Buffers and surfaces whose memory this device handed out and has not taken back.
    // The context reads it when it lets the device go: such objects still need it.
    int32_t GetLiveMemoryCount() const { return m_liveMemory.load(std::memory_order_relaxed); }

    // Tests that a rectangle of a source fits in the source and, placed at a point, in
    // a destination, in units of one plane. srcRect is {left, top, right, bottom}
    // (null: the whole source), dstOrigin {x, y} (null: (0, 0)). Every coordinate and
    // extent but the four sizes is first divided by the subsampling. Compares in 64
    // bits; negative offsets and empty regions fail. VXR_OK or VXR_FAIL.
    static VXR_RESULT CheckRegion(int32_t subsamplingX, int32_t subsamplingY, int32_t dstWidth, int32_t dstHeight,
                                  const int32_t* dstOrigin, int32_t srcWidth, int32_t srcHeight,
                                  const int32_t* srcRect);

protected:
    // A device calls these where it hands out the memory of one buffer or surface and
    // where it takes it back.
    void CountMemoryHandedOut() { m_liveMemory.fetch_add(1, std::memory_order_relaxed); }
    void CountMemoryTakenBack() { m_liveMemory.fetch_sub(1, std::memory_order_relaxed); }

private:
    VXRDeviceImpl(const VXRDeviceImpl&) = delete;
    VXRDeviceImpl& operator=(const VXRDeviceImpl&) = delete;

    vxr::VXR_MEMORY_TYPE m_type;
    vxr::VXRCriticalSection m_lock;
    vxr::VXRContextEx* m_pContext;
    vxr::VXRInterfacePtr_T<vxr::VXRPerformanceCounter> m_pPerformanceCounter;
    int32_t m_deviceValue;
    std::atomic<int32_t> m_liveMemory{0};
};

// Joins the reference count of VXRInterfaceImpl<T> over a device interface T with
// the device base; answers VXRInterface, T and VXRDevice.
template <class T>
class VXRDeviceImpl_T : public vxr::VXRInterfaceImpl<T>, public VXRDeviceImpl {
public:
    VXRDeviceImpl_T(vxr::VXR_MEMORY_TYPE type, int32_t deviceValue, vxr::VXRContextEx* pContext)
        : VXRDeviceImpl(type, deviceValue, pContext) {}

    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override {
        if (ppInterface == nullptr) {
            return VXR_INVALID_POINTER;
        }
        if (vxr::VXRInterfaceImpl<T>::QueryInterface(interfaceID, ppInterface) == VXR_OK) {
            return VXR_OK;
        }
        if (interfaceID == vxr::VXRDevice::IID()) {
            *ppInterface = static_cast<vxr::VXRDevice*>(this);
            this->Acquire();
            return VXR_OK;
        }
        return VXR_NO_INTERFACE;
    }
};

// Registers the operation's metric with the device's counter and times the rest of
// the enclosing scope with it (nothing without a counter).
#define VXR_DEVICE_PERFORMANCE_SECTION(name)                                               \
    if (GetPerformanceCounter() != nullptr) GetPerformanceCounter()->RegisterMetric(name); \
    vxr::VXRPerformanceSection vxrDevicePerformanceSection_(GetPerformanceCounter(), (name))
