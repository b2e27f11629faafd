// Helpers of the Direct3D 11 stand-in tests: an owning pointer, a fixture that resets the
// stand-in and proves every object it made is gone, and texture fill/read helpers.
#pragma once

#include <d3d11.h>
#include <d3d11_sharing.h>
#include <d3d11_standin_test.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/com.h"

using vxr::test::Com;

// Public reference count of an object, read with an AddRef/Release pair.
inline ULONG RefCountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

inline D3D11_TEXTURE2D_DESC TexDesc(UINT width, UINT height, DXGI_FORMAT format,
                                    D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT bind = D3D11_BIND_SHADER_RESOURCE,
                                    UINT cpu = 0, UINT arraySize = 1, UINT mips = 1, UINT misc = 0) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = width;
    d.Height = height;
    d.MipLevels = mips;
    d.ArraySize = arraySize;
    d.Format = format;
    d.SampleDesc = {1, 0};
    d.Usage = usage;
    d.BindFlags = bind;
    d.CPUAccessFlags = cpu;
    d.MiscFlags = misc;
    return d;
}

inline D3D11_TEXTURE2D_DESC StagingDesc(UINT width, UINT height, DXGI_FORMAT format,
                                        UINT cpu = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE, UINT arraySize = 1) {
    return TexDesc(width, height, format, D3D11_USAGE_STAGING, 0, cpu, arraySize);
}

inline D3D11_STANDIN_SUBRESOURCE_MEMORY MemoryOf(ID3D11Texture2D* texture, UINT subresource) {
    D3D11_STANDIN_SUBRESOURCE_MEMORY memory{};
    Com<ID3D11StandinTextureMemory> shared;
    EXPECT_EQ(S_OK, texture->QueryInterface(shared.Put()));
    if (shared) {
        EXPECT_EQ(S_OK, shared->GetSubresourceMemory(subresource, &memory));
    }
    return memory;
}

// Bytes of one subresource without the row padding: all rows of all planes.
inline std::vector<uint8_t> ReadTexels(ID3D11Texture2D* texture, UINT subresource) {
    const D3D11_STANDIN_SUBRESOURCE_MEMORY m = MemoryOf(texture, subresource);
    const UINT rowBytes = m.PlaneWidth[0] * m.PlaneElementBytes[0];
    std::vector<uint8_t> bytes;
    for (UINT row = 0; row < m.Rows; ++row) {
        const uint8_t* p = static_cast<const uint8_t*>(m.pData) + static_cast<size_t>(row) * m.RowPitch;
        bytes.insert(bytes.end(), p, p + rowBytes);
    }
    return bytes;
}

// Fills every texel byte of a subresource with a pattern that differs per row, column and seed.
inline void FillTexels(ID3D11Texture2D* texture, UINT subresource, uint8_t seed) {
    const D3D11_STANDIN_SUBRESOURCE_MEMORY m = MemoryOf(texture, subresource);
    const UINT rowBytes = m.PlaneWidth[0] * m.PlaneElementBytes[0];
    for (UINT row = 0; row < m.Rows; ++row) {
        uint8_t* p = static_cast<uint8_t*>(m.pData) + static_cast<size_t>(row) * m.RowPitch;
        for (UINT x = 0; x < rowBytes; ++x) p[x] = static_cast<uint8_t>(seed + row * 7 + x * 3 + (x >> 8));
    }
}

class D3D11Test : public ::testing::Test {
protected:
    void SetUp() override {
        D3D11StandinReset();
        liveBefore_ = D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL);
        overReleasesBefore_ = D3D11StandinGetOverReleaseCount();
    }

    void TearDown() override {
        context_.Reset();
        device_.Reset();
        EXPECT_EQ(liveBefore_, D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL)) << "objects left alive";
        EXPECT_EQ(overReleasesBefore_ + expectedOverReleases_, D3D11StandinGetOverReleaseCount());
        D3D11StandinReset();
    }

    // A hardware device at 11.1 and its immediate context.
    void MakeDevice() {
        const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
        ASSERT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                                          device_.Put(), nullptr, context_.Put()));
    }

    Com<ID3D11Texture2D> MakeTexture(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* init = nullptr) {
        Com<ID3D11Texture2D> texture;
        EXPECT_EQ(S_OK, device_->CreateTexture2D(&desc, init, texture.Put()));
        return texture;
    }

    Com<ID3D11Device> device_;
    Com<ID3D11DeviceContext> context_;
    UINT expectedOverReleases_ = 0;  // a test that over-releases on purpose says so

private:
    UINT liveBefore_ = 0;
    UINT overReleasesBefore_ = 0;
};
