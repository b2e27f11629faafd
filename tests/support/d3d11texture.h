// Textures made directly on a Direct3D 11 stand-in device.
#pragma once

#include <gtest/gtest.h>

#include <d3d11_standin_test.h>

namespace vxr::test {

// A two-dimensional texture of one mip level and one sample (one reference for the caller;
// null when the device refuses it).
inline ID3D11Texture2D* MakeNativeTexture(ID3D11Device* pDevice, UINT width, UINT height, DXGI_FORMAT format,
                                          UINT arraySize, D3D11_USAGE usage, UINT cpu, UINT bind) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = arraySize;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = usage;
    desc.CPUAccessFlags = cpu;
    desc.BindFlags = bind;
    ID3D11Texture2D* pTexture = nullptr;
    EXPECT_EQ(pDevice->CreateTexture2D(&desc, nullptr, &pTexture), S_OK);
    return pTexture;
}

}  // namespace vxr::test
