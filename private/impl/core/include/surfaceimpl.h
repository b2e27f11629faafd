// Surfaces: one picture of one format in the memory of one device, made of up to four
// planes, with a crop (kept per plane), a frame type and observers told when the
// memory goes away. Copies, duplication, conversion to another memory type
// (including interop views) and pixel reads are here too.
#pragma once

#include "dataimpl.h"
#include "planeimpl.h"
#include "vxr/data.h"
#include "vxr/device.h"
#include "vxr/interface.h"

class VXR_CORE_API VXRSurfaceImpl : public vxr::VXRInterfaceImpl<vxr::VXRSurfaceEx>,
                                    public VXRDataImpl,
                                    public vxr::VXRObservableImpl<vxr::VXRSurfaceObserver> {
public:
    explicit VXRSurfaceImpl(vxr::VXRContextEx* pContext);
    // Ends an interop view, tells the observers, gives the memory back.
    ~VXRSurfaceImpl() override;

    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override;

    // VXRData
    vxr::VXR_MEMORY_TYPE GetMemoryType() override;
    VXR_RESULT Duplicate(vxr::VXR_MEMORY_TYPE type, vxr::VXRData** ppData) override;
    VXR_RESULT Convert(vxr::VXR_MEMORY_TYPE type) override;
    vxr::VXR_DATA_TYPE GetDataType() override;

    // VXRSurface
    vxr::VXR_SURFACE_FORMAT GetFormat() override;
    uint32_t GetPlanesCount() override;
    // Null for an index above 3.
    vxr::VXRPlane* GetPlaneAt(uint32_t index) override;
    vxr::VXRPlane* GetPlane(vxr::VXR_PLANE_TYPE type) override;
    vxr::VXR_FRAME_TYPE GetFrameType() override;
    void SetFrameType(vxr::VXR_FRAME_TYPE type) override;
    void AddObserver(vxr::VXRSurfaceObserver* pObserver) override;
    void RemoveObserver(vxr::VXRSurfaceObserver* pObserver) override;
    using VXRPropertyStorageImpl::AddObserver;
    using VXRPropertyStorageImpl::RemoveObserver;

    // VXRSurfaceEx
    VXR_RESULT CopySurfaceRegion(vxr::VXRSurface* pDst, int32_t dstX, int32_t dstY, int32_t srcX, int32_t srcY,
                                 int32_t width, int32_t height) override;
    VXR_RESULT GetPixel(int32_t x, int32_t y, int32_t* pComponentValues, int32_t* pComponentIDs,
                        uint32_t* pSize) override;
    VXR_RESULT SetCrop(int32_t x, int32_t y, int32_t width, int32_t height) override;
    vxr::VXRDevice* GetInteropedFrom() override;
    vxr::VXRSurfaceData* GetSurfaceData() override;

    // Allocates the picture on the context's device of type.
    virtual VXR_RESULT Alloc(vxr::VXR_MEMORY_TYPE type, vxr::VXR_SURFACE_FORMAT format, int32_t width,
                             int32_t height);
    // Wraps existing memory: a host pointer (hPitch its row pitch in bytes, 0 for
    // computed), or a native object whose format and size the device fills in.
    virtual VXR_RESULT Attach(vxr::VXR_MEMORY_TYPE type, vxr::VXR_SURFACE_FORMAT format, int32_t width,
                              int32_t height, int32_t hPitch, void* pNative);

    // A copy in memory of type with the same allocation size and crop, one reference
    // for the caller.
    VXR_RESULT Duplicate(vxr::VXR_MEMORY_TYPE type, VXRSurfaceImpl** ppSurface);

private:
    VXRPlaneImpl* Plane(uint32_t index) { return m_planes[index].GetPtr(); }
    // Tells every observer, in the order of registration, that the memory whose plane
    // 0 is pNative goes away, then empties the list.
    void NotifyMemoryRelease(void* pNative);
    // Gives an interop view back and returns to the memory the surface had before.
    void EndInteropView();
    VXR_RESULT GetPixelFromHost(int32_t x, int32_t y, int32_t* pComponentValues, int32_t* pComponentIDs,
                                uint32_t* pSize);

    int32_t m_frameType;
    vxr::VXRSurfaceData m_SurfaceData;
    bool m_bAttached;
    vxr::VXRInterfacePtr_T<VXRPlaneImpl> m_planes[4];
    vxr::VXRSurfaceData m_InteropedFrom;
    vxr::VXRInterfacePtr_T<vxr::VXRDevice::ResourceHolder> m_pInteropeResourceHolder;
};

// Copies a rectangle between two memory records (allocation coordinates, pixels and
// rows of plane 0): inside one device, else after an interop view in either
// direction, else through host views mapped from both sides.
VXR_RESULT CopySurfaceDataRegion(vxr::VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, vxr::VXRSurfaceData* pSrc,
                                 int32_t srcX, int32_t srcY, int32_t width, int32_t height,
                                 vxr::VXRDevice* pHostDevice);
