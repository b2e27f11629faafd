// An application's output-data callback over Direct3D 11: each surface asked for is an NV12
// decoder texture of the asked allocation size, attached to a surface of the context.
#pragma once

#include <d3d11.h>

#include <vector>

#include "vxr/component.h"
#include "vxr/context.h"
#include "vxr/interface.h"

namespace vxr::test {

// Serves surfaces as NV12 decoder-bound textures and keeps one reference to each in textures until
// destruction; the context and device are stored without AddRef, so they must outlive this object.
class DX11OutputCallback : public vxr::VXRInterfaceImpl<vxr::VXROutputDataCallback> {
public:
    DX11OutputCallback(vxr::VXRContextEx* pContext, ID3D11Device* pDevice) : m_pContext(pContext), m_pDevice(pDevice) {}
    ~DX11OutputCallback() override {
        for (ID3D11Texture2D* t : textures) t->Release();
    }
    // Only surfaces are served; every buffer request fails.
    VXR_RESULT AllocBuffer(vxr::VXR_MEMORY_TYPE, size_t, vxr::VXRBuffer**) override { return VXR_NOT_IMPLEMENTED; }
    VXR_RESULT AllocSurface(vxr::VXR_MEMORY_TYPE type, vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                            int32_t allocWidth, int32_t allocHeight, vxr::VXRSurface** ppSurface) override {
        // Counted before the texture is made, so failed requests count too.
        calls++;
        D3D11_TEXTURE2D_DESC d{};
        // The texture takes the allocation size; width and height go on to the surface as its own
        // size.
        d.Width = static_cast<UINT>(allocWidth);
        d.Height = static_cast<UINT>(allocHeight);
        d.MipLevels = 1;
        d.ArraySize = 1;
        d.Format = DXGI_FORMAT_NV12;
        d.SampleDesc = {1, 0};
        d.BindFlags = D3D11_BIND_DECODER;
        ID3D11Texture2D* texture = nullptr;
        if (m_pDevice->CreateTexture2D(&d, nullptr, &texture) != S_OK) return VXR_FAIL;
        // Kept before attaching, so the destructor releases it even if CreateAttachedSurface
        // fails.
        textures.push_back(texture);
        return m_pContext->CreateAttachedSurface(type, format, 0, 0, width, height, allocWidth, allocHeight, texture,
                                                 ppSurface);
    }
    int calls = 0;
    std::vector<ID3D11Texture2D*> textures;

private:
    vxr::VXRContextEx* m_pContext;
    ID3D11Device* m_pDevice;
};

}  // namespace vxr::test
