// Planes: a view on a surface's memory record at one plane index, with a crop of its
// own and an optional host copy made by Map. The plane owns no memory; it points into
// its surface and is not used after the surface is gone.
#pragma once

#include "vxr/data.h"
#include "vxr/interface.h"

class VXR_CORE_API VXRPlaneImpl : public vxr::VXRInterfaceImpl<vxr::VXRPlaneEx> {
public:
    VXRPlaneImpl(vxr::VXRSurfaceData* pSurfaceData, int32_t index);
    ~VXRPlaneImpl() override;

    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override;

    // VXRPlane
    vxr::VXR_PLANE_TYPE GetType() override;
    void* GetNative() override;
    int32_t GetPixelSizeInBytes() override;
    int32_t GetOffsetX() override;
    int32_t GetOffsetY() override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    int32_t GetHPitch() override;
    int32_t GetVPitch() override;

    // VXRPlaneEx
    VXR_RESULT SetOffsetX(int32_t x) override;
    VXR_RESULT SetOffsetY(int32_t y) override;
    VXR_RESULT SetWidth(int32_t width) override;
    VXR_RESULT SetHeight(int32_t height) override;
    vxr::VXRDevice* GetDevice() override;
    VXR_RESULT CopyToHost(void* pDest, size_t hostPitch) override;
    VXR_RESULT CopyFromHost(const void* pSrc, size_t hostPitch) override;
    VXR_RESULT Map(bool writeBack, void** ppData) override;
    VXR_RESULT Unmap() override;
    VXR_RESULT Fill(int32_t x, int32_t y, int32_t width, int32_t height, const void* pColor) override;
    VXR_RESULT CopyTo(vxr::VXRPlane* pDst, const size_t* dstOrigin, const size_t* srcOrigin,
                      const size_t* region) override;

private:
    // The allocated extent of the plane: row length in pixels and rows.
    int32_t AllocatedWidth();
    int32_t AllocatedHeight();
    // Tests that the crop rectangle from the origin lies inside the allocation.
    VXR_RESULT CheckHostCopy(const void* pHost, size_t hostPitch);

    vxr::VXRSurfaceData* m_pSurfaceData;
    int32_t m_index;
    int32_t m_offsetX;
    int32_t m_offsetY;
    int32_t m_width;
    int32_t m_height;
    void* m_pHostCopy;
    bool m_bWriteBack;
};
