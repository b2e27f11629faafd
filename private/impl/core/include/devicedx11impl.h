// The Direct3D 11 device (VXR_MEMORY_DX11): one native device, handed in by the
// application or created here, and surfaces in its textures. Textures made for
// surfaces are recycled through a short free list; textures the application attaches
// are only referenced.
#pragma once

#include <d3d11.h>

#include <list>
#include <set>

#include "deviceimpl.h"
#include "vxr/interface.h"

namespace vxr {

// Private-data key under which a texture that is an array of slices carries the slice
// (4-byte unsigned) that holds a surface; a texture without it is read as slice 0.
VXR_CORE_API const GUID& VXRTextureArrayIndexGUID();

}  // namespace vxr

class VXR_CORE_API VXRDeviceDX11Impl : public VXRDeviceImpl_T<vxr::VXRDeviceDX11> {
public:
    explicit VXRDeviceDX11Impl(vxr::VXRContextEx* pContext);
    ~VXRDeviceDX11Impl() override;

    // VXRDeviceDX11
    VXR_RESULT Init(void* pDX11Device, vxr::VXR_DX_VERSION dxVersionRequired) override;
    void* GetNativeDevice(vxr::VXR_DX_VERSION dxVersionRequired) override;

    // VXRDevice
    VXR_RESULT CreateSurface(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                             vxr::VXRSurfaceData* pData) override;
    VXR_RESULT AdjustInnerSurface(vxr::VXR_SURFACE_FORMAT* pFormat, int32_t width, int32_t height, int32_t hPitch,
                                  void* pNative, vxr::VXRSurfaceData* pData) override;
    VXR_RESULT ReleaseSurface(vxr::VXRSurfaceData* pData, bool attached) override;
    VXR_RESULT MapSurfaceToHost(vxr::VXRSurfaceData* pSrc, vxr::VXRSurfaceData* pDst, int32_t x, int32_t y,
                                int32_t width, int32_t height, bool read, bool writeBack,
                                ResourceHolder** ppHolder) override;
    VXR_RESULT CopySurfaceRegion(vxr::VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, vxr::VXRSurfaceData* pSrc,
                                 int32_t srcX, int32_t srcY, int32_t width, int32_t height) override;

private:
    typedef std::set<ID3D11Texture2D*, std::less<ID3D11Texture2D*>, vxr::vxr_allocator<ID3D11Texture2D*>>
        TextureSet;
    typedef std::list<ID3D11Texture2D*, vxr::vxr_allocator<ID3D11Texture2D*>> TextureList;

    ID3D11Device* m_pD3D11Device;    // one COM reference; null until Init succeeds
    vxr::VXR_DX_VERSION m_dxVersion;  // the version the held device reaches
    TextureSet m_AcquiredSurfaces;    // created textures owned by live surfaces (one reference each)
    TextureList m_SurfaceCache;       // free textures for reuse, oldest first (one reference each)
};

// Creates a Direct3D 11 device object for a context, without a native device yet,
// with one reference for the caller. The context's InitDX11 calls it.
VXR_RESULT VXRCreateDeviceDX11(vxr::VXRContextEx* pContext, vxr::VXRDeviceDX11** ppDevice);
