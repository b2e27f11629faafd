// Copies between textures of the Direct3D 11 device and host mappings of them, at the
// device and through the surfaces of a context.
#include <climits>
#include <cstring>

#include "dx11_fixture.h"

using namespace vxr;
using namespace vxr::test;

namespace {

uint8_t Pattern(int seed, uint32_t plane, int32_t row, int32_t byte) {
    // The byte depends on seed, plane, row and byte offset, wrapping modulo 256, so sources with
    // different seeds can be told apart. Seed 1, plane 0, row 4, byte 32 gives 1 + 28 + 416 = 445,
    // stored as 189.
    return static_cast<uint8_t>(seed + plane * 31 + row * 7 + byte * 13);
}

// A host view's byte of plane i at pixel (x, y), byte b of the pixel.
uint8_t* At(const VXRSurfaceData& view, uint32_t i, int32_t x, int32_t y, int32_t b = 0) {
    const int32_t pixel = VXRSurfaceGetPlanePixelSizeInBytes(view.format, i);
    // hPitch counts pixels, not bytes, so the row offset is y * hPitch * pixel size. The 64-bit
    // cast keeps large surfaces from overflowing. For BGRA with hPitch 64, (x 2, y 3, b 1) is byte
    // 3*64*4 + 8 + 1 = 777.
    return static_cast<uint8_t*>(view.native[i]) + static_cast<int64_t>(y) * view.hPitch[i] * pixel + x * pixel + b;
}

class CopyTest : public Dx11Test {
protected:
    void SetUp() override {
        Dx11Test::SetUp();
        // Every test of this fixture uses this device.
        m_pDevice = InitDevice();
    }

    // Writes the pattern of seed into every allocated pixel of a device surface.
    void Fill(VXRSurfaceData& data, int seed) {
        VXRSurfaceData view = {};
        VXRDevice::ResourceHolder* pHolder = nullptr;
        // Write-only mapping over the full hPitch by vPitch, so the padding is written too.
        // Releasing the holder ends the mapping and copies the bytes back into the texture.
        ASSERT_EQ(
            m_pDevice->MapSurfaceToHost(&data, &view, 0, 0, data.hPitch[0], data.vPitch[0], false, true, &pHolder),
            VXR_OK);
        for (uint32_t i = 0; i < VXRSurfaceGetNumberOfPlanes(data.format); ++i) {
            const int32_t rowBytes = data.hPitch[i] * VXRSurfaceGetPlanePixelSizeInBytes(data.format, i);
            // The loop covers vPitch rows of each plane, so later reads at any origin inside the
            // allocation meet known bytes.
            for (int32_t row = 0; row < data.vPitch[i]; ++row)
                for (int32_t b = 0; b < rowBytes; ++b) *At(view, i, 0, row, b) = Pattern(seed, i, row, b);
        }
        pHolder->Release();
    }

    // Maps a device surface for reading; the holder ends the mapping.
    VXRInterfacePtr_T<VXRDevice::ResourceHolder> Read(VXRSurfaceData& data, VXRSurfaceData* pView, int32_t x = 0,
                                                      int32_t y = 0) {
        VXRInterfacePtr_T<VXRDevice::ResourceHolder> holder;
        // A 1x1 read-only request at (x, y). The view's pointers start at that origin, and the
        // holder keeps the mapping alive until it is reset, which must happen before the surface
        // is released.
        EXPECT_EQ(m_pDevice->MapSurfaceToHost(&data, pView, x, y, 1, 1, true, false, &holder), VXR_OK);
        return holder;
    }

    // Makes a texture array that names slice as its own and adopts it as a device surface
    // (the caller releases both).
    void AdoptSlice(UINT width, UINT height, DXGI_FORMAT textureFormat, UINT slices, UINT slice,
                    ID3D11Texture2D** ppArray, VXRSurfaceData* pData) {
        *ppArray = MakeTexture(width, height, textureFormat, slices);
        ASSERT_NE(*ppArray, nullptr);
        // The slice index travels as private data under VXRTextureArrayIndexGUID. With an unknown
        // format and zero sizes, AdjustInnerSurface takes both from the texture; a later test
        // finds RGBA for an R8G8B8A8 texture.
        ASSERT_EQ((*ppArray)->SetPrivateData(VXRTextureArrayIndexGUID(), sizeof(slice), &slice), S_OK);
        VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
        ASSERT_EQ(m_pDevice->AdjustInnerSurface(&format, 0, 0, 0, *ppArray, pData), VXR_OK);
    }

    VXRDeviceDX11Impl* m_pDevice = nullptr;
};

struct BoundsCase {
    const char* name;
    int32_t dstX, dstY, srcX, srcY, width, height;
    VXR_RESULT result;
};

// Each BoundsCase runs as its own named test on a 1920x1080 source and a 1920x1088 destination.
class CopyBoundsTest : public CopyTest, public testing::WithParamInterface<BoundsCase> {};

}  // namespace

TEST_P(CopyBoundsTest, RectangleMustLieInBothTextures) {
    const BoundsCase& c = GetParam();
    VXRSurfaceData src = {};
    VXRSurfaceData dst = {};
    // The destination is 8 rows taller, so row 8 is the lowest place where the whole source still
    // fits; row 9 overflows by one.
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_GRAY8, 1920, 1080, &src), VXR_OK);
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_GRAY8, 1920, 1088, &dst), VXR_OK);
    // The journal is cleared after creation, so only calls made by the copy are counted.
    D3D11StandinClearJournal();
    TraceLines trace;
    EXPECT_EQ(m_pDevice->CopySurfaceRegion(&dst, c.dstX, c.dstY, &src, c.srcX, c.srcY, c.width, c.height), c.result);
    const auto copies = Journal(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION);
    if (c.result == VXR_OK) {
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].Result, S_OK);
        EXPECT_EQ(copies[0].Object, dst.native[0]);
        EXPECT_EQ(copies[0].Source, src.native[0]);
        EXPECT_TRUE(copies[0].HasBox);
        EXPECT_EQ(copies[0].Box.left, static_cast<UINT>(c.srcX));
        EXPECT_EQ(copies[0].Box.top, static_cast<UINT>(c.srcY));
        EXPECT_EQ(copies[0].Box.front, 0u);
        // The box is in source coordinates with exclusive right and bottom, one slice deep (front
        // 0, back 1). InnerBox gives left 10, top 20, right 310, bottom 420.
        EXPECT_EQ(copies[0].Box.right, static_cast<UINT>(c.srcX + c.width));
        EXPECT_EQ(copies[0].Box.bottom, static_cast<UINT>(c.srcY + c.height));
        EXPECT_EQ(copies[0].Box.back, 1u);
        EXPECT_EQ(copies[0].DstX, static_cast<UINT>(c.dstX));
        EXPECT_EQ(copies[0].DstY, static_cast<UINT>(c.dstY));
        EXPECT_EQ(copies[0].DstZ, 0u);
        // No flush follows the copy.
        EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_FLUSH).empty());
    } else {
        EXPECT_TRUE(copies.empty());
        // A refused rectangle issues no copy and writes no trace line.
        EXPECT_TRUE(trace.Lines().empty());
    }
    m_pDevice->ReleaseSurface(&src, false);
    m_pDevice->ReleaseSurface(&dst, false);
}

INSTANTIATE_TEST_SUITE_P(Dx11, CopyBoundsTest,
                         testing::Values(BoundsCase{"WholeIntoTallerAtRow8", 0, 8, 0, 0, 1920, 1080, VXR_OK},
                                         BoundsCase{"WholeIntoTallerAtRow9", 0, 9, 0, 0, 1920, 1080, VXR_INVALID_ARG},
                                         BoundsCase{"InnerBox", 100, 200, 10, 20, 300, 400, VXR_OK},
                                         BoundsCase{"ZeroWidth", 0, 0, 0, 0, 0, 16, VXR_INVALID_ARG},
                                         BoundsCase{"ZeroHeight", 0, 0, 0, 0, 16, 0, VXR_INVALID_ARG},
                                         BoundsCase{"PastSourceRight", 0, 0, 1, 0, 1920, 16, VXR_INVALID_ARG},
                                         BoundsCase{"PastSourceBottom", 0, 0, 0, 1, 16, 1080, VXR_INVALID_ARG},
                                         BoundsCase{"PastDestinationRight", 2, 0, 0, 0, 1920, 16, VXR_INVALID_ARG},
                                         // Negative offsets and sizes would reach outside the textures; sums
                                         // near the 32-bit limit must not wrap round.
                                         BoundsCase{"NegativeSourceX", 0, 0, -2, 0, 16, 16, VXR_INVALID_ARG},
                                         BoundsCase{"NegativeDestinationY", 0, -2, 0, 0, 16, 16, VXR_INVALID_ARG},
                                         BoundsCase{"NegativeWidth", 0, 0, 32, 0, -16, 16, VXR_INVALID_ARG},
                                         BoundsCase{"WrappingSum", 0, 0, INT_MAX, 0, 2, 16, VXR_INVALID_ARG}),
                         [](const testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

TEST_F(CopyTest, TextureToTextureCopiesTheBoxByteExact) {
    VXRSurfaceData src = {};
    VXRSurfaceData dst = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_BGRA, 64, 32, &src), VXR_OK);
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_BGRA, 64, 32, &dst), VXR_OK);
    Fill(src, 1);
    Fill(dst, 2);
    // A 24x10 box from source (8, 4) lands at (16, 6), so destination x 16..39, y 6..15 comes from
    // the source and the rest keeps seed 2. Destination (16, 6) holds source (8, 4), whose bytes
    // start at offset 32.
    ASSERT_EQ(m_pDevice->CopySurfaceRegion(&dst, 16, 6, &src, 8, 4, 24, 10), VXR_OK);

    VXRSurfaceData view = {};
    auto holder = Read(dst, &view);
    for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            const bool inside = x >= 16 && x < 40 && y >= 6 && y < 16;
            for (int32_t b = 0; b < 4; ++b) {
                const uint8_t expected =
                    inside ? Pattern(1, 0, y - 6 + 4, (x - 16 + 8) * 4 + b) : Pattern(2, 0, y, x * 4 + b);
                ASSERT_EQ(*At(view, 0, x, y, b), expected) << x << "," << y;
            }
        }
    }
    holder.Reset();
    m_pDevice->ReleaseSurface(&src, false);
    m_pDevice->ReleaseSurface(&dst, false);
}

TEST_F(CopyTest, ArraySliceFromPrivateDataSelectsTheSubresource) {
    ID3D11Texture2D* pArray = MakeTexture(32, 32, DXGI_FORMAT_B8G8R8A8_UNORM, 4);
    const UINT slice = 3;
    ASSERT_EQ(pArray->SetPrivateData(VXRTextureArrayIndexGUID(), sizeof(slice), &slice), S_OK);
    ID3D11Texture2D* pPlain = MakeTexture(32, 32, DXGI_FORMAT_B8G8R8A8_UNORM, 4);
    VXRSurfaceData sliced = {};
    VXRSurfaceData plain = {};
    VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
    // Both arrays have four slices, but only pArray names slice 3. A copy from it reads
    // subresource 3, a copy from the plain array reads 0, and a copy into it writes subresource 3.
    ASSERT_EQ(m_pDevice->AdjustInnerSurface(&format, 0, 0, 0, pArray, &sliced), VXR_OK);
    ASSERT_EQ(m_pDevice->AdjustInnerSurface(&format, 0, 0, 0, pPlain, &plain), VXR_OK);
    VXRSurfaceData dst = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_BGRA, 32, 32, &dst), VXR_OK);

    D3D11StandinClearJournal();
    ASSERT_EQ(m_pDevice->CopySurfaceRegion(&dst, 0, 0, &sliced, 0, 0, 32, 32), VXR_OK);
    ASSERT_EQ(m_pDevice->CopySurfaceRegion(&dst, 0, 0, &plain, 0, 0, 32, 32), VXR_OK);
    ASSERT_EQ(m_pDevice->CopySurfaceRegion(&sliced, 0, 0, &dst, 0, 0, 32, 32), VXR_OK);
    const auto copies = Journal(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].SrcSubresource, 3u);
    EXPECT_EQ(copies[0].Subresource, 0u);
    EXPECT_EQ(copies[1].SrcSubresource, 0u);
    EXPECT_EQ(copies[2].Subresource, 3u);
    for (const auto& copy : copies) EXPECT_EQ(copy.Result, S_OK);

    m_pDevice->ReleaseSurface(&sliced, true);
    m_pDevice->ReleaseSurface(&plain, true);
    m_pDevice->ReleaseSurface(&dst, false);
    pArray->Release();
    pPlain->Release();
}

TEST_F(CopyTest, CopyWithoutNativeDeviceIsTraced) {
    VXRSurfaceData a = {};
    VXRSurfaceData b = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_BGRA, 16, 16, &a), VXR_OK);
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_BGRA, 16, 16, &b), VXR_OK);
    // A device built on the context without InitDevice has no native device, so the copy fails
    // with VXR_NOT_INITIALIZED and one assertion trace line.
    VXRInterfacePtr_T<VXRDeviceDX11Impl> bare(new VXRDeviceDX11Impl(m_pContext));
    TraceLines trace;
    EXPECT_EQ(bare->CopySurfaceRegion(&b, 0, 0, &a, 0, 0, 16, 16), VXR_NOT_INITIALIZED);
    const auto failed = trace.With(L"CopySurface() - Get() failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(L"Assertion failed:"), std::wstring::npos);
    m_pDevice->ReleaseSurface(&a, false);
    m_pDevice->ReleaseSurface(&b, false);
}

TEST_F(CopyTest, ReadMappingCopiesIntoStagingAndGivesNothingBack) {
    ID3D11Texture2D* pArray = nullptr;
    VXRSurfaceData data = {};
    ASSERT_NO_FATAL_FAILURE(AdoptSlice(32, 16, DXGI_FORMAT_R8G8B8A8_UNORM, 3, 2, &pArray, &data));

    D3D11StandinClearJournal();
    VXRSurfaceData view = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    // A read-only mapping of slice 2 of a three-slice array cannot map the default-usage texture
    // itself, so it goes through a staging copy.
    ASSERT_EQ(m_pDevice->MapSurfaceToHost(&data, &view, 0, 0, 32, 16, true, false, &pHolder), VXR_OK);
    ASSERT_NE(pHolder, nullptr);
    EXPECT_EQ(view.device, m_pContext->GetHostDevice());
    EXPECT_EQ(view.format, VXR_SURFACE_RGBA);

    const auto creations = Journal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D);
    ASSERT_EQ(creations.size(), 1u);
    const D3D11_TEXTURE2D_DESC& staging = creations[0].Desc;
    EXPECT_EQ(staging.Usage, D3D11_USAGE_STAGING);
    // 0x20000 is D3D11_CPU_ACCESS_READ. The staging texture is a single slice with no bind or misc
    // flags.
    EXPECT_EQ(staging.CPUAccessFlags, 0x20000u);
    EXPECT_EQ(staging.BindFlags, 0u);
    EXPECT_EQ(staging.ArraySize, 1u);
    EXPECT_EQ(staging.MiscFlags, 0u);
    EXPECT_EQ(staging.Width, 32u);
    EXPECT_EQ(staging.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    const auto copies = Journal(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].Object, creations[0].Source);
    EXPECT_EQ(copies[0].Subresource, 0u);
    EXPECT_EQ(copies[0].Source, pArray);
    EXPECT_EQ(copies[0].SrcSubresource, 2u);
    // The whole of slice 2 goes into subresource 0 of the staging texture, followed by one flush
    // and then a READ map of that texture.
    EXPECT_FALSE(copies[0].HasBox);
    EXPECT_EQ(Journal(D3D11_STANDIN_CALL_FLUSH).size(), 1u);
    const auto maps = Journal(D3D11_STANDIN_CALL_MAP);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].Object, creations[0].Source);
    EXPECT_EQ(maps[0].Subresource, 0u);
    EXPECT_EQ(maps[0].MapType, D3D11_MAP_READ);
    EXPECT_EQ(maps[0].MapFlags, 0u);
    EXPECT_EQ(maps[0].Result, S_OK);

    D3D11StandinClearJournal();
    // Releasing the holder unmaps and destroys the staging texture; a read-only mapping copies
    // nothing back.
    pHolder->Release();
    const auto unmaps = Journal(D3D11_STANDIN_CALL_UNMAP);
    ASSERT_EQ(unmaps.size(), 1u);
    EXPECT_EQ(unmaps[0].Result, S_OK);
    EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).empty());
    EXPECT_EQ(Journal(D3D11_STANDIN_CALL_DESTROY_TEXTURE).size(), 1u);  // the staging texture

    m_pDevice->ReleaseSurface(&data, true);
    pArray->Release();
}

TEST_F(CopyTest, WriteBackMappingUsesDynamicTextureAndCopiesBackIntoTheSlice) {
    ID3D11Texture2D* pArray = nullptr;
    VXRSurfaceData data = {};
    ASSERT_NO_FATAL_FAILURE(AdoptSlice(32, 16, DXGI_FORMAT_B8G8R8A8_UNORM, 2, 1, &pArray, &data));

    D3D11StandinClearJournal();
    VXRSurfaceData view = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    // A write-only mapping needs none of the old content, so the texture is not copied out first.
    ASSERT_EQ(m_pDevice->MapSurfaceToHost(&data, &view, 0, 0, 32, 16, false, true, &pHolder), VXR_OK);
    const auto creations = Journal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D);
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0].Desc.Usage, D3D11_USAGE_DYNAMIC);
    // 8 is D3D11_BIND_SHADER_RESOURCE and 0x10000 is D3D11_CPU_ACCESS_WRITE; together with dynamic
    // usage they allow WRITE_DISCARD.
    EXPECT_EQ(creations[0].Desc.BindFlags, 8u);
    EXPECT_EQ(creations[0].Desc.CPUAccessFlags, 0x10000u);
    EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).empty());
    const auto maps = Journal(D3D11_STANDIN_CALL_MAP);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].MapType, D3D11_MAP_WRITE_DISCARD);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t b = 0; b < 32 * 4; ++b) *At(view, 0, 0, y, b) = Pattern(5, 0, y, b);

    D3D11StandinClearJournal();
    // On release the whole dynamic texture is copied into subresource 1, the slice the array
    // names, followed by one flush.
    pHolder->Release();
    const auto copies = Journal(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].Object, pArray);
    EXPECT_EQ(copies[0].Subresource, 1u);
    EXPECT_EQ(copies[0].Source, creations[0].Source);
    EXPECT_EQ(copies[0].SrcSubresource, 0u);
    EXPECT_FALSE(copies[0].HasBox);
    EXPECT_EQ(copies[0].Result, S_OK);
    EXPECT_EQ(Journal(D3D11_STANDIN_CALL_FLUSH).size(), 1u);

    // The bytes arrived in slice 1.
    VXRSurfaceData readView = {};
    auto holder = Read(data, &readView);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t b = 0; b < 32 * 4; ++b) ASSERT_EQ(*At(readView, 0, 0, y, b), Pattern(5, 0, y, b));
    holder.Reset();

    m_pDevice->ReleaseSurface(&data, true);
    pArray->Release();
}

TEST_F(CopyTest, NV12ViewFollowsTheRowPitchAndTheOrigin) {
    // Forcing a 2048-byte row pitch gives the 1920-wide surface padded rows. Plane 0 has hPitch
    // 2048 pixels, and the interleaved chroma plane (2 bytes a pixel) has 1024 pixels, which is
    // also 2048 bytes.
    ASSERT_TRUE(D3D11StandinSetRowPitchAlignment(2048));
    VXRSurfaceData data = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 1920, 1088, &data), VXR_OK);
    Fill(data, 9);

    VXRSurfaceData whole = {};
    auto holder = Read(data, &whole);
    // Plane 1 starts right after the 1088 padded rows of plane 0, and NV12 leaves native[2] empty.
    EXPECT_EQ(static_cast<uint8_t*>(whole.native[1]) - static_cast<uint8_t*>(whole.native[0]), 1088 * 2048);
    EXPECT_EQ(whole.hPitch[0], 2048);
    EXPECT_EQ(whole.hPitch[1], 1024);
    EXPECT_EQ(whole.vPitch[0], 1088);
    EXPECT_EQ(whole.vPitch[1], 544);
    EXPECT_EQ(whole.native[2], nullptr);
    holder.Reset();

    VXRSurfaceData moved = {};
    holder = Read(data, &moved, 16, 8);
    // Origin (16, 8) moves plane 0 by 16 + 8*2048 bytes. The chroma origin is halved to (8, 4) at
    // 2 bytes a pixel, moving plane 1 by 16 + 4*2048. The gap is 2228224 + 8208 - 16400 = 2220032.
    EXPECT_EQ(static_cast<uint8_t*>(moved.native[1]) - static_cast<uint8_t*>(moved.native[0]),
              1088 * 2048 + (16 + 4 * 2048) - (16 + 8 * 2048));
    // The pointers reach the pixels written at (16, 8) of plane 0 and (8, 4) of plane 1.
    EXPECT_EQ(*static_cast<uint8_t*>(moved.native[0]), Pattern(9, 0, 8, 16));
    // Fill counted bytes, not pixels, so chroma pixel 8 of row 4 is Pattern byte 16.
    EXPECT_EQ(*static_cast<uint8_t*>(moved.native[1]), Pattern(9, 1, 4, 16));
    EXPECT_EQ(*(static_cast<uint8_t*>(moved.native[1]) + 1), Pattern(9, 1, 4, 17));
    holder.Reset();
    m_pDevice->ReleaseSurface(&data, false);
}

TEST_F(CopyTest, CpuAccessibleTextureIsMappedDirectlyAtItsSlice) {
    // A texture the CPU can read and write needs no intermediate copy.
    ID3D11Texture2D* pStaging = MakeTexture(16, 8, DXGI_FORMAT_B8G8R8A8_UNORM, 3, D3D11_USAGE_STAGING,
                                            D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE);
    const UINT slice = 2;
    ASSERT_EQ(pStaging->SetPrivateData(VXRTextureArrayIndexGUID(), sizeof(slice), &slice), S_OK);
    // Mark slice 2 through the native interface.
    ID3D11DeviceContext* pImmediate = nullptr;
    Native()->GetImmediateContext(&pImmediate);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    ASSERT_EQ(pImmediate->Map(pStaging, 2, D3D11_MAP_WRITE, 0, &mapped), S_OK);
    static_cast<uint8_t*>(mapped.pData)[0] = 0xA7;
    pImmediate->Unmap(pStaging, 2);
    pImmediate->Release();

    VXRSurfaceData data = {};
    VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
    ASSERT_EQ(m_pDevice->AdjustInnerSurface(&format, 0, 0, 0, pStaging, &data), VXR_OK);
    D3D11StandinClearJournal();
    VXRSurfaceData view = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    // The map goes straight to subresource 2 as READ_WRITE, creates no texture, and sees the byte
    // written through the native context.
    ASSERT_EQ(m_pDevice->MapSurfaceToHost(&data, &view, 0, 0, 16, 8, true, true, &pHolder), VXR_OK);
    EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D).empty());
    const auto maps = Journal(D3D11_STANDIN_CALL_MAP);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].Object, pStaging);
    EXPECT_EQ(maps[0].Subresource, 2u);
    EXPECT_EQ(maps[0].MapType, D3D11_MAP_READ_WRITE);
    EXPECT_EQ(*static_cast<uint8_t*>(view.native[0]), 0xA7);
    pHolder->Release();
    // Nothing to give back: the texture itself was mapped.
    EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).empty());
    EXPECT_EQ(Journal(D3D11_STANDIN_CALL_UNMAP).size(), 1u);
    m_pDevice->ReleaseSurface(&data, true);
    pStaging->Release();
}

// A dynamic texture can only be mapped with WRITE_DISCARD, which loses everything not written.
TEST_F(CopyTest, DynamicTextureIsMappedDirectlyOnlyForAWholeWrite) {
    ID3D11Texture2D* pDynamic = MakeTexture(16, 8, DXGI_FORMAT_B8G8R8A8_UNORM, 1, D3D11_USAGE_DYNAMIC,
                                            D3D11_CPU_ACCESS_WRITE, D3D11_BIND_SHADER_RESOURCE);
    VXRSurfaceData data = {};
    VXR_SURFACE_FORMAT format = VXR_SURFACE_UNKNOWN;
    ASSERT_EQ(m_pDevice->AdjustInnerSurface(&format, 0, 0, 0, pDynamic, &data), VXR_OK);

    D3D11StandinClearJournal();
    VXRSurfaceData view = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    ASSERT_EQ(m_pDevice->MapSurfaceToHost(&data, &view, 0, 0, 16, 8, false, true, &pHolder), VXR_OK);
    EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_CREATE_TEXTURE2D).empty());
    auto maps = Journal(D3D11_STANDIN_CALL_MAP);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].Object, pDynamic);
    EXPECT_EQ(maps[0].MapType, D3D11_MAP_WRITE_DISCARD);
    pHolder->Release();

    // A part of it cannot be written without losing the rest.
    D3D11StandinClearJournal();
    VXRSurfaceData partial;
    std::memset(&partial, 0x5A, sizeof(partial));
    const VXRSurfaceData before = partial;
    pHolder = nullptr;
    // Writing 8 of the 16 columns would discard the rest, so it fails. The 0x5A fill shows the
    // view is left byte for byte as it was and the holder stays null.
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&data, &partial, 4, 0, 8, 8, false, true, &pHolder), VXR_FAIL);
    EXPECT_EQ(pHolder, nullptr);
    EXPECT_EQ(std::memcmp(&partial, &before, sizeof(before)), 0);
    m_pDevice->ReleaseSurface(&data, true);
    pDynamic->Release();
}

TEST_F(CopyTest, MappingFailuresHandOutNothing) {
    VXRSurfaceData data = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_BGRA, 16, 16, &data), VXR_OK);
    const UINT textures = D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D);
    VXRSurfaceData view;
    std::memset(&view, 0x5A, sizeof(view));
    const VXRSurfaceData before = view;
    VXRDevice::ResourceHolder* pHolder = nullptr;

    // E_OUTOFMEMORY from creating the staging texture comes back as VXR_OUT_OF_MEMORY.
    D3D11StandinInjectFailure(D3D11_STANDIN_CALL_CREATE_TEXTURE2D, 0, 1, E_OUTOFMEMORY);
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&data, &view, 0, 0, 16, 16, true, false, &pHolder), VXR_OUT_OF_MEMORY);
    D3D11StandinInjectFailure(D3D11_STANDIN_CALL_MAP, 0, 1, E_OUTOFMEMORY);
    // A failing Map is reported the same way. The unchanged texture count shows that any staging
    // texture made before it was freed.
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&data, &view, 0, 0, 16, 16, true, true, &pHolder), VXR_OUT_OF_MEMORY);
    EXPECT_EQ(pHolder, nullptr);
    EXPECT_EQ(std::memcmp(&view, &before, sizeof(before)), 0);
    EXPECT_EQ(D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_TEXTURE2D), textures);

    // Origins outside the texture and requests without access are refused with a trace.
    TraceLines trace;
    // x -1 and y 16 (equal to the height) lie outside the texture, and the third call asks for
    // neither read nor write; each is refused with one trace line.
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&data, &view, -1, 0, 1, 1, true, false, &pHolder), VXR_INVALID_ARG);
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&data, &view, 0, 16, 1, 1, true, false, &pHolder), VXR_INVALID_ARG);
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&data, &view, 0, 0, 1, 1, false, false, &pHolder), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Lines().size(), 3u);
    EXPECT_EQ(pHolder, nullptr);
    m_pDevice->ReleaseSurface(&data, false);
}

TEST_F(CopyTest, NV12OnFourByteTextureIsNotMappedPastItsMemory) {
    // With NV12 reported unsupported, the surface is still created, but mapping it as NV12 is
    // refused before any Map call, with one trace line.
    D3D11StandinSetFormatSupported(DXGI_FORMAT_NV12, FALSE);
    VXRSurfaceData data = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 64, 32, &data), VXR_OK);
    D3D11StandinClearJournal();
    TraceLines trace;
    VXRSurfaceData view = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&data, &view, 0, 0, 64, 32, true, false, &pHolder), VXR_FAIL);
    EXPECT_EQ(pHolder, nullptr);
    EXPECT_TRUE(Journal(D3D11_STANDIN_CALL_MAP).empty());
    EXPECT_EQ(trace.Lines().size(), 1u);
    m_pDevice->ReleaseSurface(&data, false);
}

// ---- through the surfaces of a context ----------------------------------------------------

namespace {

void FillHost(VXRSurface* pSurface, int seed) {
    for (uint32_t i = 0; i < pSurface->GetPlanesCount(); ++i) {
        VXRPlane* pPlane = pSurface->GetPlaneAt(i);
        uint8_t* pBytes = static_cast<uint8_t*>(pPlane->GetNative());
        // Only width * pixel bytes of each row are written; the padding up to hPitch is left
        // alone.
        const int32_t rowBytes = pPlane->GetWidth() * pPlane->GetPixelSizeInBytes();
        for (int32_t row = 0; row < pPlane->GetHeight(); ++row)
            for (int32_t b = 0; b < rowBytes; ++b) pBytes[row * pPlane->GetHPitch() + b] = Pattern(seed, i, row, b);
    }
}
VXR_RESULT Copy(VXRSurface* pSrc, VXRSurface* pDst, int32_t dstX, int32_t dstY, int32_t srcX, int32_t srcY,
                int32_t width, int32_t height) {
    void* pView = nullptr;
    // The copy is reached through VXRSurfaceEx; the extra reference from QueryInterface is
    // released before returning.
    if (pSrc->QueryInterface(VXRSurfaceEx::IID(), &pView) != VXR_OK) return VXR_NO_INTERFACE;
    VXRSurfaceEx* pSource = static_cast<VXRSurfaceEx*>(pView);
    const VXR_RESULT result = pSource->CopySurfaceRegion(pDst, dstX, dstY, srcX, srcY, width, height);
    pSource->Release();
    return result;
}

struct SurfaceFormatCase {
    const char* name;
    VXR_SURFACE_FORMAT format;
};

class SurfaceCopyTest : public Dx11Test, public testing::WithParamInterface<SurfaceFormatCase> {
protected:
    VXRSurface* Alloc(VXR_MEMORY_TYPE type, int32_t width, int32_t height) {
        VXRSurface* pSurface = nullptr;
        // The format comes from the test parameter. On failure a null surface is returned and
        // caught by the caller's ASSERT.
        EXPECT_EQ(m_pContext->AllocSurface(type, GetParam().format, width, height, &pSurface), VXR_OK);
        return pSurface;
    }
};

}  // namespace

TEST_P(SurfaceCopyTest, HostToTextureAndBackByteExact) {
    InitDevice();
    const int32_t width = 64;
    const int32_t height = 48;
    VXRSurface* pHostA = Alloc(VXR_MEMORY_HOST, width, height);
    VXRSurface* pHostB = Alloc(VXR_MEMORY_HOST, width, height);
    VXRSurface* pHostC = Alloc(VXR_MEMORY_HOST, width, height);
    VXRSurface* pTexture = Alloc(VXR_MEMORY_DX11, width, height);
    VXRSurface* pTexture2 = Alloc(VXR_MEMORY_DX11, width, height);
    ASSERT_TRUE(pHostA && pHostB && pHostC && pTexture && pTexture2);
    EXPECT_EQ(pTexture->GetMemoryType(), VXR_MEMORY_DX11);
    FillHost(pHostA, 3);
    FillHost(pHostC, 40);

    // Whole host surface in, then a rectangle of another one on top of it, then a
    // texture-to-texture copy and back out to the host.
    ASSERT_EQ(Copy(pHostA, pTexture, 0, 0, 0, 0, width, height), VXR_OK);
    ASSERT_EQ(Copy(pHostC, pTexture, 8, 4, 16, 8, 32, 16), VXR_OK);
    ASSERT_EQ(Copy(pTexture, pTexture2, 0, 0, 0, 0, width, height), VXR_OK);
    ASSERT_EQ(Copy(pTexture2, pHostB, 0, 0, 0, 0, width, height), VXR_OK);

    for (uint32_t i = 0; i < pHostB->GetPlanesCount(); ++i) {
        VXRPlane* pPlane = pHostB->GetPlaneAt(i);
        const int32_t pixel = pPlane->GetPixelSizeInBytes();
        // The rectangle in this plane's pixels (chroma planes are halved).
        const int32_t sx = VXRSurfaceGetPlaneWidth(GetParam().format, 2, i) == 1 ? 2 : 1;
        const int32_t sy = VXRSurfaceGetPlaneHeight(GetParam().format, 2, i) == 1 ? 2 : 1;
        const uint8_t* pBytes = static_cast<const uint8_t*>(pPlane->GetNative());
        for (int32_t row = 0; row < pPlane->GetHeight(); ++row) {
            for (int32_t x = 0; x < pPlane->GetWidth(); ++x) {
                const bool inside = x >= 8 / sx && x < 40 / sx && row >= 4 / sy && row < 20 / sy;
                for (int32_t b = 0; b < pixel; ++b) {
                    const uint8_t expected =
                        inside ? Pattern(40, i, row - 4 / sy + 8 / sy, (x - 8 / sx + 16 / sx) * pixel + b)
                               : Pattern(3, i, row, x * pixel + b);
                    ASSERT_EQ(pBytes[row * pPlane->GetHPitch() + x * pixel + b], expected)
                        << "plane " << i << " x " << x << " row " << row;
                }
            }
        }
    }
    for (VXRSurface* p : {pHostA, pHostB, pHostC, pTexture, pTexture2}) p->Release();
}

INSTANTIATE_TEST_SUITE_P(
    Dx11, SurfaceCopyTest,
    testing::Values(SurfaceFormatCase{"NV12", VXR_SURFACE_NV12}, SurfaceFormatCase{"BGRA", VXR_SURFACE_BGRA},
                    SurfaceFormatCase{"RGBA", VXR_SURFACE_RGBA}, SurfaceFormatCase{"GRAY8", VXR_SURFACE_GRAY8},
                    SurfaceFormatCase{"U8V8", VXR_SURFACE_U8V8}),
    [](const testing::TestParamInfo<SurfaceFormatCase>& info) { return std::string(info.param.name); });

TEST_F(CopyTest, OddRectangleOfNV12GoesThroughHostMemory) {
    VXRSurfaceData a = {};
    VXRSurfaceData b = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 32, 16, &a), VXR_OK);
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 32, 16, &b), VXR_OK);
    D3D11StandinClearJournal();
    // At the device, odd coordinates in NV12 are refused, while even ones take a single
    // CopySubresourceRegion.
    EXPECT_EQ(m_pDevice->CopySurfaceRegion(&b, 7, 1, &a, 3, 5, 9, 7), VXR_NOT_SUPPORTED);
    EXPECT_EQ(m_pDevice->CopySurfaceRegion(&b, 2, 2, &a, 4, 4, 8, 8), VXR_OK);
    EXPECT_EQ(Journal(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION).size(), 1u);
    m_pDevice->ReleaseSurface(&a, false);
    m_pDevice->ReleaseSurface(&b, false);

    // Through the surfaces the copy still happens, placed exactly as a copy between two
    // host surfaces places it.
    VXRSurface* pHostA = nullptr;
    VXRSurface* pHostB = nullptr;
    VXRSurface* pExpected = nullptr;
    VXRSurface* pTextureA = nullptr;
    VXRSurface* pTextureB = nullptr;
    ASSERT_EQ(m_pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 32, 16, &pHostA), VXR_OK);
    ASSERT_EQ(m_pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 32, 16, &pHostB), VXR_OK);
    ASSERT_EQ(m_pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 32, 16, &pExpected), VXR_OK);
    ASSERT_EQ(m_pContext->AllocSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 32, 16, &pTextureA), VXR_OK);
    ASSERT_EQ(m_pContext->AllocSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 32, 16, &pTextureB), VXR_OK);
    FillHost(pHostA, 11);
    FillHost(pHostB, 60);
    FillHost(pExpected, 60);
    // The host-to-host copy of the same odd rectangle is the reference result.
    ASSERT_EQ(Copy(pHostA, pExpected, 7, 1, 3, 5, 9, 7), VXR_OK);
    ASSERT_EQ(Copy(pHostA, pTextureA, 0, 0, 0, 0, 32, 16), VXR_OK);
    ASSERT_EQ(Copy(pHostB, pTextureB, 0, 0, 0, 0, 32, 16), VXR_OK);
    // Through the surfaces the odd copy succeeds, and its result must match the host-to-host copy.
    ASSERT_EQ(Copy(pTextureA, pTextureB, 7, 1, 3, 5, 9, 7), VXR_OK);
    ASSERT_EQ(Copy(pTextureB, pHostB, 0, 0, 0, 0, 32, 16), VXR_OK);
    bool changed = false;
    // NV12 has two planes.
    for (uint32_t i = 0; i < 2; ++i) {
        VXRPlane* pGot = pHostB->GetPlaneAt(i);
        VXRPlane* pWant = pExpected->GetPlaneAt(i);
        for (int32_t row = 0; row < pGot->GetHeight(); ++row) {
            for (int32_t b = 0; b < pGot->GetWidth() * pGot->GetPixelSizeInBytes(); ++b) {
                const uint8_t got = static_cast<const uint8_t*>(pGot->GetNative())[row * pGot->GetHPitch() + b];
                const uint8_t want = static_cast<const uint8_t*>(pWant->GetNative())[row * pWant->GetHPitch() + b];
                ASSERT_EQ(got, want) << "plane " << i << " byte " << b << " row " << row;
                changed = changed || got != Pattern(60, i, row, b);
            }
        }
    }
    // At least one byte must differ from pHostB's original fill; otherwise the comparison would
    // pass even if nothing had been copied.
    EXPECT_TRUE(changed);
    pExpected->Release();
    for (VXRSurface* p : {pHostA, pHostB, pTextureA, pTextureB}) p->Release();
}
