// The MD5 of an NV12 decoder texture's visible area as ffmpeg's framemd5 hashes a 4:2:0
// picture: the luma rows, then the U and the V samples de-interleaved, read through a staging
// copy.
#pragma once

#include <gtest/gtest.h>

#include <d3d11.h>

#include <string>
#include <vector>

#include "d3d11_test_support.h"
#include "support/md5.h"

namespace vxr::test {

// Rows firstRow, firstRow + rowStep, ... of both planes: rowStep 2 hashes one field of a frame
// (firstRow 0 the top field, 1 the bottom field), height being the field's.
inline std::string TextureMd5(ID3D11Texture2D* texture, UINT width, UINT height, UINT firstRow = 0, UINT rowStep = 1) {
    Com<ID3D11Device> device;
    texture->GetDevice(device.Put());
    Com<ID3D11DeviceContext> context;
    device->GetImmediateContext(context.Put());
    D3D11_TEXTURE2D_DESC t;
    texture->GetDesc(&t);
    const D3D11_TEXTURE2D_DESC s =
        TexDesc(t.Width, t.Height, DXGI_FORMAT_NV12, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 1);
    Com<ID3D11Texture2D> staging;
    EXPECT_EQ(S_OK, device->CreateTexture2D(&s, nullptr, staging.Put()));
    if (staging.Get() == nullptr) return std::string();
    context->CopyResource(staging.Get(), texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(S_OK, context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
    if (mapped.pData == nullptr) return std::string();
    const uint8_t* luma = static_cast<const uint8_t*>(mapped.pData);
    const uint8_t* chroma = luma + size_t{mapped.RowPitch} * t.Height;
    vxr::test::Md5 md5;
    for (UINT y = 0; y < height; ++y) md5.Update(luma + (firstRow + y * rowStep) * mapped.RowPitch, width);
    // An odd width or height has a last chroma column or row of its own.
    std::vector<uint8_t> row((width + 1) / 2);
    for (int plane = 0; plane < 2; ++plane) {
        for (UINT y = 0; y < (height + 1) / 2; ++y) {
            const uint8_t* c = chroma + (firstRow + y * rowStep) * mapped.RowPitch;
            for (UINT x = 0; x < row.size(); ++x) row[x] = c[2 * x + plane];
            md5.Update(row.data(), row.size());
        }
    }
    context->Unmap(staging.Get(), 0);
    return md5.HexDigest();
}

}  // namespace vxr::test
