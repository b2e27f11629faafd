// Direct3D 11 textures used in place as compute images: the slice taken, the split of a
// two-plane texture, the channel layout given to each plane, the formats refused, and
// what a failing step leaves behind.
#include <d3d11_sharing.h>
#include <d3d11_standin_test.h>

#include <cstring>

#include "devicedx11impl.h"
#include "support/d3d11texture.h"
#include "kvbmemory_fixture.h"

namespace vxr::test {
namespace {

// Runs the compute tests with Direct3D 11 initialised before the compute device, so the compute
// context is created able to share the context's Direct3D 11 device; KvbNoSharingTest below shows
// the other order.
class KvbDX11InteropTest : public KvbMemoryTest {
protected:
    // KvbMemoryTest::SetUp reads this between creating the context and InitKVB, so returning true
    // puts InitDX11 first.
    bool InitDX11First() const override { return true; }

    void SetUp() override {
        // The Direct3D 11 test library is reset before the base SetUp makes the context, so the
        // live-object count checked in TearDown covers only objects made by this test.
        D3D11StandinReset();
        KvbMemoryTest::SetUp();
    }
    void TearDown() override {
        // The fixture's texture references go first, then the base TearDown releases the context
        // and device. Only after both can every Direct3D 11 object be gone, so a reference kept by
        // the interop path shows up as a nonzero count here.
        for (ID3D11Texture2D* pTexture : m_textures) pTexture->Release();
        m_textures.clear();
        KvbMemoryTest::TearDown();
        EXPECT_EQ(D3D11StandinGetLiveObjectCount(D3D11_STANDIN_OBJECT_ALL), 0u);
    }

    VXRDevice* DX11() { return m_pContext->GetDevice(VXR_MEMORY_DX11); }

    // A texture of the context's Direct3D 11 device (released by the fixture); each slice
    // filled with bytes that tell the slice and position apart.
    ID3D11Texture2D* MakeTexture(UINT width, UINT height, DXGI_FORMAT format, UINT slices = 1) {
        // The texture must come from the same native device the compute context was created to
        // share. VXR_DX11_0 asks the context for that device.
        ID3D11Device* pNative = static_cast<ID3D11Device*>(m_pContext->GetDX11(VXR_DX11_0));
        ID3D11Texture2D* pTexture = vxr::test::MakeNativeTexture(pNative, width, height, format, slices,
                                                                 D3D11_USAGE_DEFAULT, 0, D3D11_BIND_SHADER_RESOURCE);
        // A failed creation is not tracked, so TearDown releases only real textures; callers
        // assert non-null.
        if (pTexture == nullptr) return nullptr;
        m_textures.push_back(pTexture);
        ID3D11StandinTextureMemory* pMemory = nullptr;
        // The test library exposes the raw bytes of each subresource through this interface, so
        // the test can write bytes that the interop images must later show.
        EXPECT_EQ(pTexture->QueryInterface(IID_ID3D11StandinTextureMemory, reinterpret_cast<void**>(&pMemory)), S_OK);
        for (UINT s = 0; s < slices; ++s) {
            D3D11_STANDIN_SUBRESOURCE_MEMORY memory = {};
            EXPECT_EQ(pMemory->GetSubresourceMemory(s, &memory), S_OK);
            uint8_t* pBytes = static_cast<uint8_t*>(memory.pData);
            // Each slice gets its own bytes, so reading the wrong slice fails the comparison.
            // Example: slice 3, byte 300 is 120 + 900 + 1 = 1021, stored as 1021 mod 256 = 253.
            for (SIZE_T i = 0; i < memory.Size; ++i) pBytes[i] = static_cast<uint8_t>(s * 40 + i * 3 + i / 256);
        }
        // Only the memory view is released; the texture's own reference stays in m_textures until
        // TearDown.
        pMemory->Release();
        return pTexture;
    }
    // The bytes of one plane of a slice: rows of rowBytes from the texture's memory.
    std::vector<uint8_t> TexturePlane(ID3D11Texture2D* pTexture, UINT slice, UINT plane, size_t rowBytes, size_t rows) {
        ID3D11StandinTextureMemory* pMemory = nullptr;
        EXPECT_EQ(pTexture->QueryInterface(IID_ID3D11StandinTextureMemory, reinterpret_cast<void**>(&pMemory)), S_OK);
        D3D11_STANDIN_SUBRESOURCE_MEMORY memory = {};
        EXPECT_EQ(pMemory->GetSubresourceMemory(slice, &memory), S_OK);
        pMemory->Release();
        std::vector<uint8_t> bytes;
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t* row =
                static_cast<const uint8_t*>(memory.pData) + memory.PlaneOffset[plane] + r * memory.RowPitch;
            bytes.insert(bytes.end(), row, row + rowBytes);
        }
        return bytes;
    }
    // The bytes of a compute image: rows of rowBytes.
    std::vector<uint8_t> ImageRows(cl_mem image, size_t rowBytes, size_t rows) {
        // The element size turns a byte width into a pixel width. Example: the NV12 chroma image
        // is CL_RG with 2-byte elements, so 64 bytes per row gives a region 32 pixels wide.
        const size_t element = ImageSize(image, CL_IMAGE_ELEMENT_SIZE);
        std::vector<uint8_t> bytes(rowBytes * rows);
        const size_t origin[3] = {0, 0, 0};
        const size_t region[3] = {rowBytes / element, rows, 1};
        // The host row pitch equals rowBytes, so the copied rows come back packed, matching
        // TexturePlane's layout.
        EXPECT_EQ(m_pDevice->CopyImageToHost(bytes.data(), image, origin, region, rowBytes, true), VXR_OK);
        return bytes;
    }
    VXRSurfaceData SourceOf(ID3D11Texture2D* pTexture, VXR_SURFACE_FORMAT format, int32_t width, int32_t height) {
        VXRSurfaceData src = {};
        // Setting native[0] before the loop keeps the texture in the first slot even for a format
        // that reports no planes.
        src.native[0] = pTexture;
        for (uint32_t i = 0; i < VXRSurfaceGetNumberOfPlanes(format); ++i) {
            src.native[i] = pTexture;
            src.hPitch[i] = VXRSurfaceGetPlaneWidth(format, width, i);
            src.vPitch[i] = VXRSurfaceGetPlaneHeight(format, height, i);
        }
        // Marking the source as Direct3D 11 memory is what InteropToCompute checks; a host-device
        // source is refused in the next test.
        src.device = DX11();
        src.format = format;
        return src;
    }

    std::vector<ID3D11Texture2D*> m_textures;
};

TEST_F(KvbDX11InteropTest, NV12SliceBecomesTwoPlaneImagesWithTheKernelLayout) {
    ASSERT_TRUE(m_pDevice->CanInteropFrom(VXR_MEMORY_DX11));
    struct Case {
        bool tagged;
        UINT slice;
    };
    // A texture without the slice entry is read as slice 0.
    const Case cases[] = {{true, 3}, {false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slice);
        // Four slices with distinct bytes, so the comparisons below prove which slice was mapped.
        ID3D11Texture2D* pTexture = MakeTexture(64, 32, DXGI_FORMAT_NV12, 4);
        ASSERT_NE(pTexture, nullptr);
        if (c.tagged) {
            // The array index is attached to the texture under the sharing GUID. The untagged case
            // has no such entry and must read slice 0.
            ASSERT_EQ(pTexture->SetPrivateData(VXRTextureArrayIndexGUID(), sizeof(c.slice), &c.slice), S_OK);
        }
        VXRSurfaceData src = SourceOf(pTexture, VXR_SURFACE_NV12, 64, 32);
        VXRSurfaceData dst = {};
        VXRDevice::ResourceHolder* pHolder = nullptr;
        // With one NV12 source, the two compute images come back in dst, and pHolder reports
        // whether the device keeps anything alive for them.
        ASSERT_EQ(m_pDevice->InteropToCompute(&src, &dst, &pHolder), VXR_OK);
        // The compute device of this system keeps no holder.
        EXPECT_EQ(pHolder, nullptr);
        EXPECT_EQ(dst.device, static_cast<VXRDevice*>(m_pDevice));
        EXPECT_EQ(dst.format, VXR_SURFACE_NV12);
        EXPECT_EQ(dst.hPitch[1], src.hPitch[1]);
        EXPECT_EQ(dst.vPitch[1], src.vPitch[1]);
        // NV12 gives exactly two images; the third slot stays empty.
        EXPECT_EQ(dst.native[2], nullptr);
        cl_mem luma = static_cast<cl_mem>(dst.native[0]);
        cl_mem chroma = static_cast<cl_mem>(dst.native[1]);
        ASSERT_NE(luma, nullptr);
        ASSERT_NE(chroma, nullptr);
        // Luma is one 8-bit channel and chroma two interleaved 8-bit channels, the same layout
        // GetPlaneImageFormat gives own NV12 planes.
        EXPECT_EQ(ImageFormat(luma).image_channel_order, static_cast<cl_channel_order>(CL_R));
        EXPECT_EQ(ImageFormat(luma).image_channel_data_type, static_cast<cl_channel_type>(CL_UNSIGNED_INT8));
        EXPECT_EQ(ImageFormat(chroma).image_channel_order, static_cast<cl_channel_order>(CL_RG));
        EXPECT_EQ(ImageFormat(chroma).image_channel_data_type, static_cast<cl_channel_type>(CL_UNSIGNED_INT8));
        EXPECT_EQ(ImageRows(luma, 64, 32), TexturePlane(pTexture, c.slice, 0, 64, 32));
        // Chroma has half the rows (16 of 32), and each 64-byte row holds 32 interleaved U and V
        // pairs.
        EXPECT_EQ(ImageRows(chroma, 64, 16), TexturePlane(pTexture, c.slice, 1, 64, 16));
        // The device keeps no record of interop planes; the surface gives them back as attached.
        EXPECT_TRUE(Acquired().empty());
        // ReleaseSurface is called with true (attached), so these images are not offered to the
        // plane cache, which stays empty.
        EXPECT_EQ(m_pDevice->ReleaseSurface(&dst, true), VXR_OK);
        EXPECT_TRUE(Cache().empty());
    }
}

TEST_F(KvbDX11InteropTest, BGRATextureBecomesOneImageAndOtherFormatsAreRefused) {
    ID3D11Texture2D* pBGRA = MakeTexture(16, 8, DXGI_FORMAT_B8G8R8A8_UNORM);
    VXRSurfaceData src = SourceOf(pBGRA, VXR_SURFACE_BGRA, 16, 8);
    VXRSurfaceData dst = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    ASSERT_EQ(m_pDevice->InteropToCompute(&src, &dst, &pHolder), VXR_OK);
    cl_mem image = static_cast<cl_mem>(dst.native[0]);
    EXPECT_EQ(ImageFormat(image).image_channel_order, static_cast<cl_channel_order>(CL_BGRA));
    EXPECT_EQ(ImageFormat(image).image_channel_data_type, static_cast<cl_channel_type>(CL_UNSIGNED_INT8));
    // 16 BGRA pixels of 4 bytes make each 64-byte row, compared against the single plane of slice
    // 0.
    EXPECT_EQ(ImageRows(image, 64, 8), TexturePlane(pBGRA, 0, 0, 64, 8));
    EXPECT_EQ(dst.native[1], nullptr);
    EXPECT_EQ(m_pDevice->ReleaseSurface(&dst, true), VXR_OK);

    // Registered only now, so just the two refusals below are counted, not the successful interop
    // above.
    TraceLines trace;
    ID3D11Texture2D* pRGBA = MakeTexture(16, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
    VXRSurfaceData rgba = SourceOf(pRGBA, VXR_SURFACE_RGBA, 16, 8);
    VXRSurfaceData untouched = {};
    // An RGBA texture is refused quietly: no error line is traced, and the destination is not
    // touched.
    EXPECT_EQ(m_pDevice->InteropToCompute(&rgba, &untouched, &pHolder), VXR_NOT_SUPPORTED);
    EXPECT_EQ(untouched.device, nullptr);
    EXPECT_EQ(trace.Errors(), 0u);
    // Only Direct3D 11 memory is shared.
    VXRSurfaceData host = {};
    host.device = m_pContext->GetHostDevice();
    host.format = VXR_SURFACE_BGRA;
    // A source on the host device is refused even with a format that works from Direct3D 11.
    EXPECT_EQ(m_pDevice->InteropToCompute(&host, &untouched, &pHolder), VXR_NOT_SUPPORTED);
}

TEST_F(KvbDX11InteropTest, FailingStepsAnswerOpenCLFailedAndLeaveNothingBehind) {
    ID3D11Texture2D* pTexture = MakeTexture(32, 16, DXGI_FORMAT_NV12);
    struct Case {
        const char* entry;
        cl_uint skip;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"clCreateFromD3D11Texture2DKHR", 0, L"InteropFromDX11ToOpenCLImage() clCreateFromD3D11Texture2DKHR() failed"},
        {"clGetPlaneFromImageZTX", 1, L"clGetPlaneFromImageZTX"},
        {"clConvertImageZTX", 1, L"clConvertImageZTX() failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The number of memory objects the compute library holds before the attempt. Comparing it
        // afterwards proves every image made before the failing step was released.
        const cl_uint objects = m_kvb.RegisteredMemObjects();
        TraceLines trace;
        // The failure code CL_OUT_OF_RESOURCES is -5, which is what the trace line below must
        // show. With skip 1, the first call of the entry goes through and a later one fails, as
        // the surface test's cases also rely on.
        m_kvb.FailCall(c.entry, CL_OUT_OF_RESOURCES, c.skip, 1);
        VXRSurfaceData src = SourceOf(pTexture, VXR_SURFACE_NV12, 32, 16);
        VXRSurfaceData dst = {};
        VXRDevice::ResourceHolder* pHolder = nullptr;
        EXPECT_EQ(m_pDevice->InteropToCompute(&src, &dst, &pHolder), VXR_OPENCL_FAILED);
        // The failure is cleared before the checks, so RegisteredMemObjects and later cases run
        // against a working library.
        m_kvb.Reset();
        EXPECT_EQ(trace.With(nullptr, L"OpenCL failed, error = -5:").size(), 1u);
        // Besides the generic OpenCL line, exactly one line names the step that failed.
        EXPECT_EQ(trace.With(nullptr, c.text).size(), 1u);
        EXPECT_EQ(dst.device, nullptr);
        EXPECT_EQ(pHolder, nullptr);
        // The images made before the failing step are given back.
        EXPECT_EQ(m_kvb.RegisteredMemObjects(), objects);
    }
}

// A Direct3D 11 surface of the context converted to compute memory is used in place.
TEST_F(KvbDX11InteropTest, DataObjectsConvertDX11SurfacesInPlace) {
    ID3D11Texture2D* pTexture = MakeTexture(64, 32, DXGI_FORMAT_NV12);
    VXRSurface* pSurface = nullptr;
    // The texture is attached as a context surface, so the conversion below starts from Direct3D
    // 11 memory.
    ASSERT_EQ(m_pContext->AttachDX11Surface(pTexture, &pSurface, nullptr), VXR_OK);
    void* pView = nullptr;
    ASSERT_EQ(pSurface->QueryInterface(VXRSurfaceEx::IID(), &pView), VXR_OK);
    VXRSurfaceEx* pSurfaceEx = static_cast<VXRSurfaceEx*>(pView);
    // Converting to compute memory maps the texture through the interop path, and GetInteropedFrom
    // must name the Direct3D 11 device as the source.
    ASSERT_EQ(pSurfaceEx->Convert(VXR_MEMORY_KVB), VXR_OK);
    EXPECT_EQ(pSurfaceEx->GetInteropedFrom(), DX11());
    cl_mem chroma = static_cast<cl_mem>(pSurfaceEx->GetPlaneAt(1)->GetNative());
    // The chroma image reads exactly the texture's bytes, so the conversion used the texture in
    // place.
    EXPECT_EQ(ImageRows(chroma, 64, 16), TexturePlane(pTexture, 0, 1, 64, 16));
    // Two references are dropped: the VXRSurfaceEx view from QueryInterface and the surface from
    // AttachDX11Surface.
    pSurfaceEx->Release();
    pSurface->Release();
}

// InitDX11First stays false here, so the compute device exists before any Direct3D 11 device.
class KvbNoSharingTest : public KvbMemoryTest {};

// A compute context made before the Direct3D 11 device does not share it.
TEST_F(KvbNoSharingTest, DX11SurfacesAreRefusedAtOnce) {
    // The base SetUp did not reset the Direct3D 11 test library for this fixture, so it is done
    // before InitDX11.
    D3D11StandinReset();
    ASSERT_EQ(m_pContext->InitDX11(nullptr, VXR_DX11_1), VXR_OK);
    EXPECT_FALSE(m_pDevice->CanInteropFrom(VXR_MEMORY_DX11));
    VXRSurfaceData src = {};
    src.native[0] = reinterpret_cast<void*>(0x10);  // never looked at
    src.device = m_pContext->GetDevice(VXR_MEMORY_DX11);
    src.format = VXR_SURFACE_NV12;
    VXRSurfaceData dst = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    TraceLines trace;
    // The refusal comes before any compute call, with no error traced, and dst is left empty.
    EXPECT_EQ(m_pDevice->InteropToCompute(&src, &dst, &pHolder), VXR_NOT_SUPPORTED);
    EXPECT_EQ(trace.Errors(), 0u);
    EXPECT_EQ(dst.device, nullptr);
}

}  // namespace
}  // namespace vxr::test
