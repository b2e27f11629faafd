// Image copies and host mappings of compute surfaces: the host layout of a mapping, what
// it reads and writes back, region copies between surfaces in plane coordinates, fills,
// and the failures (which of them trace and what they leave behind).
#include <cstring>
#include <functional>

#include "kvbmemory_fixture.h"

namespace vxr::test {
namespace {

class KvbCopyTest : public KvbMemoryTest {
protected:
    // Every test starts from one NV12 surface whose planes hold known patterns, seeded 1 and 91,
    // with their expected bytes kept in m_luma and m_chroma.
    void SetUp() override {
        KvbMemoryTest::SetUp();
        // When the base SetUp fails, no surface is created.
        if (HasFatalFailure()) return;
        // NV12 128 x 64: plane 0 a CL_R image of 256 x 64, plane 1 a CL_RG image of 128 x 32.
        ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 128, 64, &m_surface), VXR_OK);
        m_luma = WritePattern(Plane(0), 1);
        m_chroma = WritePattern(Plane(1), 91);
    }
    void TearDown() override {
        // A surface is released only when SetUp created one, which leaves its device set.
        if (m_pDevice != nullptr && m_surface.device != nullptr) {
            EXPECT_EQ(m_pDevice->ReleaseSurface(&m_surface, false), VXR_OK);
        }
        KvbMemoryTest::TearDown();
    }
    cl_mem Plane(int i) { return static_cast<cl_mem>(m_surface.native[i]); }

    // The bytes of a rectangle of an image read whole: rows of width * element bytes.
    static std::vector<uint8_t> Rect(const std::vector<uint8_t>& image, size_t imageRowBytes, size_t x, size_t y,
                                     size_t width, size_t height, size_t element) {
        std::vector<uint8_t> bytes;
        for (size_t r = 0; r < height; ++r) {
            const uint8_t* row = image.data() + (y + r) * imageRowBytes + x * element;
            bytes.insert(bytes.end(), row, row + width * element);
        }
        return bytes;
    }
    // The same rectangle from host memory with its own row length.
    static std::vector<uint8_t> HostRect(const void* host, size_t pitch, size_t rowBytes, size_t rows) {
        std::vector<uint8_t> bytes;
        for (size_t r = 0; r < rows; ++r) {
            const uint8_t* row = static_cast<const uint8_t*>(host) + r * pitch;
            bytes.insert(bytes.end(), row, row + rowBytes);
        }
        return bytes;
    }

    VXRSurfaceData m_surface = {};
    std::vector<uint8_t> m_luma;
    std::vector<uint8_t> m_chroma;
};

TEST_F(KvbCopyTest, MappingReadsEachPlaneIntoOneHostCopy) {
    VXRSurfaceData host = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    // Maps x = 2, y = 2, 100 x 50, read but no write-back; both planes go into one host
    // allocation.
    ASSERT_EQ(m_pDevice->MapSurfaceToHost(&m_surface, &host, 2, 2, 100, 50, true, false, &pHolder), VXR_OK);
    ASSERT_NE(pHolder, nullptr);
    EXPECT_EQ(host.device, m_pContext->GetHostDevice());
    EXPECT_EQ(host.format, VXR_SURFACE_NV12);
    // The host pitch values asserted are 256 for plane 0 and 128 for plane 1, and each plane keeps
    // the rectangle's height: 50 rows for luma and 25 for chroma.
    EXPECT_EQ(host.hPitch[0], 256);
    EXPECT_EQ(host.hPitch[1], 128);
    EXPECT_EQ(host.vPitch[0], 50);
    EXPECT_EQ(host.vPitch[1], 25);
    // Chroma follows luma's 50 rows of 256 bytes, so it begins 12800 bytes in; NV12 has no third
    // plane.
    EXPECT_EQ(static_cast<uint8_t*>(host.native[1]) - static_cast<uint8_t*>(host.native[0]), 12800);
    EXPECT_EQ(host.native[2], nullptr);

    EXPECT_EQ(HostRect(host.native[0], 256, 100, 50), Rect(m_luma, 256, 2, 2, 100, 50, 1));
    // Plane 1 is read from {1, 1} in chroma pairs: 50 pairs per row, 25 rows.
    EXPECT_EQ(HostRect(host.native[1], 256, 100, 25), Rect(m_chroma, 256, 1, 1, 50, 25, 2));

    void* pView = nullptr;
    // Querying the holder's own interface adds a reference, so releasing that view leaves 1.
    // Querying the device interface is refused.
    EXPECT_EQ(pHolder->QueryInterface(VXRDevice::ResourceHolder::IID(), &pView), VXR_OK);
    EXPECT_EQ(static_cast<VXRInterface*>(static_cast<VXRDevice::ResourceHolder*>(pView))->Release(), 1);
    EXPECT_EQ(pHolder->QueryInterface(VXRDevice::IID(), &pView), VXR_NO_INTERFACE);

    // Changes to a read-only mapping never reach the images.
    std::memset(host.native[0], 0xEE, 256);
    // Release answering 0 ends the mapping; with no write-back the changed host bytes are dropped.
    EXPECT_EQ(pHolder->Release(), 0);
    EXPECT_EQ(ReadImage(Plane(0)), m_luma);
}

TEST_F(KvbCopyTest, WriteBackChangesOnlyTheMappedRectangle) {
    VXRSurfaceData host = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    // Maps x = 4, y = 2, 10 x 4 for both read and write-back.
    ASSERT_EQ(m_pDevice->MapSurfaceToHost(&m_surface, &host, 4, 2, 10, 4, true, true, &pHolder), VXR_OK);
    // Luma row 1 of the rectangle, chroma row 0.
    uint8_t* luma = static_cast<uint8_t*>(host.native[0]) + 256;
    std::memset(luma, 0xAB, 10);
    uint8_t* chroma = static_cast<uint8_t*>(host.native[1]);
    std::memset(chroma, 0xCD, 10);
    pHolder->Release();

    std::vector<uint8_t> luma2 = m_luma, chroma2 = m_chroma;
    // Host luma row 1 is image row 2 + 1 = 3, at column 4.
    std::memset(&luma2[3 * 256 + 4], 0xAB, 10);
    // Host chroma row 0 is chroma row 2 / 2 = 1 at pair 4 / 2 = 2, which is byte 4; its 10 bytes
    // cover 5 pairs.
    std::memset(&chroma2[1 * 256 + 2 * 2], 0xCD, 10);
    EXPECT_EQ(ReadImage(Plane(0)), luma2);
    EXPECT_EQ(ReadImage(Plane(1)), chroma2);
}

// A write-only mapping starts from zeros: what the caller leaves untouched is written
// back as zeros, never as stale heap bytes.
TEST_F(KvbCopyTest, WriteOnlyMappingWritesBackZerosWhereNothingWasWritten) {
    VXRSurfaceData host = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    // Maps without reading and with write-back over 8 x 2 at the origin.
    ASSERT_EQ(m_pDevice->MapSurfaceToHost(&m_surface, &host, 0, 0, 8, 2, false, true, &pHolder), VXR_OK);
    std::memset(host.native[0], 0x11, 8);
    pHolder->Release();
    std::vector<uint8_t> luma2 = m_luma;
    std::memset(&luma2[0], 0x11, 8);
    // Host row 1 was never written, so image row 1 gets 8 zero bytes.
    std::memset(&luma2[256], 0, 8);
    EXPECT_EQ(ReadImage(Plane(0)), luma2);
}

TEST_F(KvbCopyTest, FailedReadHandsOutNothingAndWritesNothingBack) {
    TraceLines trace;
    // The first read, of plane 0, goes through and the read of plane 1 fails.
    m_kvb.FailCall("clEnqueueReadImage", CL_OUT_OF_RESOURCES, 1, 1);
    VXRSurfaceData host = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&m_surface, &host, 0, 0, 64, 32, true, true, &pHolder), VXR_OPENCL_FAILED);
    m_kvb.Reset();
    // A failed mapping leaves the holder and every host field untouched and writes nothing back.
    EXPECT_EQ(pHolder, nullptr);
    EXPECT_EQ(host.native[0], nullptr);
    EXPECT_EQ(host.device, nullptr);
    EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", L"OpenCL failed, error = -5:clEnqueueReadImage() failed").size(), 1u);
    EXPECT_EQ(ReadImage(Plane(0)), m_luma);
    EXPECT_EQ(ReadImage(Plane(1)), m_chroma);
}

TEST_F(KvbCopyTest, FailedWriteBackOfOnePlaneStillWritesTheOthers) {
    VXRSurfaceData host = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    ASSERT_EQ(m_pDevice->MapSurfaceToHost(&m_surface, &host, 0, 0, 16, 4, true, true, &pHolder), VXR_OK);
    std::memset(host.native[0], 0x22, 16);
    std::memset(host.native[1], 0x33, 16);
    TraceLines trace;
    // Only the first write-back, for plane 0, fails; the holder traces it and goes on to plane 1.
    m_kvb.FailCall("clEnqueueWriteImage", CL_OUT_OF_RESOURCES, 0, 1);
    pHolder->Release();
    m_kvb.Reset();
    EXPECT_EQ(
        trace.With(L"VXRDeviceComputeImpl", L"Assertion failed:ResourceHolderInternal : clEnqueueWriteImage() failed")
            .size(),
        1u);
    EXPECT_EQ(ReadImage(Plane(0)), m_luma);
    std::vector<uint8_t> chroma2 = m_chroma;
    // A 16-wide rectangle has 8 chroma pairs, so its first chroma row covers bytes 0 to 15.
    std::memset(&chroma2[0], 0x33, 16);
    EXPECT_EQ(ReadImage(Plane(1)), chroma2);
}

TEST_F(KvbCopyTest, MappingRefusesBadArguments) {
    VXRSurfaceData host = {};
    VXRDevice::ResourceHolder* pHolder = nullptr;
    // A negative origin and a zero width are refused as arguments, and a null holder output as a
    // pointer.
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&m_surface, &host, -1, 0, 8, 8, true, false, &pHolder), VXR_INVALID_ARG);
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&m_surface, &host, 0, 0, 0, 8, true, false, &pHolder), VXR_INVALID_ARG);
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&m_surface, &host, 0, 0, 8, 8, true, false, nullptr), VXR_INVALID_POINTER);
    VXRSurfaceData none = {};
    // A surface with no device is refused as well.
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&none, &host, 0, 0, 8, 8, true, false, &pHolder), VXR_INVALID_ARG);
    EXPECT_EQ(pHolder, nullptr);
    // A rectangle outside the images is refused by the library.
    EXPECT_EQ(m_pDevice->MapSurfaceToHost(&m_surface, &host, 250, 0, 16, 8, true, false, &pHolder), VXR_OPENCL_FAILED);
    EXPECT_EQ(pHolder, nullptr);
}

TEST_F(KvbCopyTest, SurfaceRegionCopiesInPlaneCoordinates) {
    VXRSurfaceData dst = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 128, 64, &dst), VXR_OK);
    const std::vector<uint8_t> dstLuma = WritePattern(static_cast<cl_mem>(dst.native[0]), 200);
    const std::vector<uint8_t> dstChroma = WritePattern(static_cast<cl_mem>(dst.native[1]), 150);

    // Copies a 10 x 6 region from (3, 2) in the source to (6, 8) in the destination.
    ASSERT_EQ(m_pDevice->CopySurfaceRegion(&dst, 6, 8, &m_surface, 3, 2, 10, 6), VXR_OK);
    // Plane 0 is read from x = 4 (the even luma column), plane 1 from x = 2, y = 1.
    std::vector<uint8_t> luma2 = dstLuma, chroma2 = dstChroma;
    for (size_t r = 0; r < 6; ++r) std::memcpy(&luma2[(8 + r) * 256 + 6], &m_luma[(2 + r) * 256 + 4], 10);
    // Chroma uses half coordinates: the destination is at pair 3, row 4, the source at pair 2, row
    // 1, with 5 pairs (10 bytes) over 3 rows.
    for (size_t r = 0; r < 3; ++r) std::memcpy(&chroma2[(4 + r) * 256 + 3 * 2], &m_chroma[(1 + r) * 256 + 2 * 2], 10);
    EXPECT_EQ(ReadImage(static_cast<cl_mem>(dst.native[0])), luma2);
    EXPECT_EQ(ReadImage(static_cast<cl_mem>(dst.native[1])), chroma2);

    // A failing plane ends the copy; the planes before it stay copied.
    TraceLines trace;
    // The first plane copy goes through and the second, for chroma, fails.
    m_kvb.FailCall("clEnqueueCopyImage", CL_OUT_OF_RESOURCES, 1, 1);
    EXPECT_EQ(m_pDevice->CopySurfaceRegion(&dst, 0, 0, &m_surface, 0, 0, 2, 2), VXR_OPENCL_FAILED);
    m_kvb.Reset();
    EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", L"EnqueueCopyImage() failed").size(), 1u);
    const std::vector<uint8_t> luma3 = ReadImage(static_cast<cl_mem>(dst.native[0]));
    // The 2 x 2 luma region at the origin was copied: byte 257 is row 1, column 1.
    EXPECT_EQ(luma3[0], m_luma[0]);
    EXPECT_EQ(luma3[257], m_luma[257]);
    // The failed chroma copy left the plane as the earlier copy made it.
    EXPECT_EQ(ReadImage(static_cast<cl_mem>(dst.native[1])), chroma2);
    EXPECT_EQ(m_pDevice->ReleaseSurface(&dst, false), VXR_OK);
}

TEST_F(KvbCopyTest, FillAndCopyImageTouchOnlyTheirRegion) {
    // CL_RG uses two channels, so each filled pair becomes 0x5A, 0x6B.
    const cl_uint color[4] = {0x5A, 0x6B, 0, 0};
    const size_t fillOrigin[3] = {3, 2, 0};
    const size_t fillRegion[3] = {4, 2, 1};
    // Fills 4 pairs by 2 rows at (3, 2) of the chroma plane; the fill comes before the copy so
    // that the copy reads filled pixels.
    ASSERT_EQ(m_pDevice->FillImage(Plane(1), fillOrigin, fillRegion, color), VXR_OK);
    const size_t srcOrigin[3] = {3, 2, 0};
    const size_t dstOrigin[3] = {0, 0, 0};
    const size_t region[3] = {2, 1, 1};
    VXRSurfaceData other = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_U8V8, 64, 4, &other), VXR_OK);
    const std::vector<uint8_t> before = WritePattern(static_cast<cl_mem>(other.native[0]), 3);
    // Copies 2 x 1 pairs from (3, 2) of the chroma plane to the origin of the other surface, so
    // its first 4 bytes become 5A 6B 5A 6B.
    ASSERT_EQ(m_pDevice->CopyImage(other.native[0], dstOrigin, Plane(1), srcOrigin, region), VXR_OK);

    std::vector<uint8_t> chroma2 = m_chroma;
    for (size_t r = 2; r < 4; ++r)
        for (size_t x = 3; x < 7; ++x) {
            // Pair x of row r starts at byte r * 256 + x * 2.
            chroma2[r * 256 + x * 2] = 0x5A;
            chroma2[r * 256 + x * 2 + 1] = 0x6B;
        }
    EXPECT_EQ(ReadImage(Plane(1)), chroma2);
    std::vector<uint8_t> after = before;
    const uint8_t pairs[4] = {0x5A, 0x6B, 0x5A, 0x6B};
    std::memcpy(after.data(), pairs, 4);
    EXPECT_EQ(ReadImage(static_cast<cl_mem>(other.native[0])), after);
    EXPECT_EQ(m_pDevice->ReleaseSurface(&other, false), VXR_OK);
}

// Of the image operations only the write from host memory traces its failure.
TEST_F(KvbCopyTest, FailingImageOperationsTraceOnlyTheWriteFromHost) {
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {4, 4, 1};
    std::vector<uint8_t> bytes(64);
    const cl_uint color[4] = {};
    struct Case {
        const char* entry;
        std::function<VXR_RESULT()> call;
        size_t traces;
    };
    const Case cases[] = {
        {"clEnqueueReadImage",
         [&] { return m_pDevice->CopyImageToHost(bytes.data(), Plane(0), origin, region, 4, true); }, 0},
        {"clEnqueueCopyImage", [&] { return m_pDevice->CopyImage(Plane(0), origin, Plane(0), origin, region); }, 0},
        {"clEnqueueFillImage", [&] { return m_pDevice->FillImage(Plane(0), origin, region, color); }, 0},
        {"clEnqueueWriteImage",
         [&] { return m_pDevice->CopyImageFromHost(Plane(0), origin, bytes.data(), region, 4, true); }, 1},
    };
    // Each case fails its entry once and counts the error lines that result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TraceLines trace;
        m_kvb.FailCall(c.entry, CL_OUT_OF_RESOURCES, 0, 1);
        EXPECT_EQ(c.call(), VXR_OPENCL_FAILED);
        m_kvb.Reset();
        EXPECT_EQ(trace.Errors(), c.traces);
    }
    TraceLines trace;
    // The failure is repeated to check the exact assertion text the write writes.
    m_kvb.FailCall("clEnqueueWriteImage", CL_OUT_OF_RESOURCES, 0, 1);
    m_pDevice->CopyImageFromHost(Plane(0), origin, bytes.data(), region, 4, true);
    EXPECT_EQ(trace
                  .With(L"VXRDeviceComputeImpl",
                        L"Assertion failed:clEnqueueWriteImage( m_clCommandQueue, (cl_mem)pDestHandle, blocking ? "
                        L"CL_TRUE : CL_FALSE, origin, region, pitch, 0, pSrc, 0, NULL, NULL) == 0")
                  .size(),
              1u);
}

// A compute surface copied into host memory through the data objects goes through the
// mapping of its device.
TEST_F(KvbCopyTest, DataObjectsCopyComputeSurfacesToHost) {
    VXRSurface* pCompute = nullptr;
    // A 64 x 8 GRAY8 surface in compute memory is copied into one of the same size in host memory.
    ASSERT_EQ(m_pContext->AllocSurface(VXR_MEMORY_KVB, VXR_SURFACE_GRAY8, 64, 8, &pCompute), VXR_OK);
    VXRSurface* pHost = nullptr;
    ASSERT_EQ(m_pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_GRAY8, 64, 8, &pHost), VXR_OK);
    VXRPlane* pPlane = pCompute->GetPlaneAt(0);
    ASSERT_NE(pPlane, nullptr);
    cl_mem image = static_cast<cl_mem>(pPlane->GetNative());
    const std::vector<uint8_t> pattern = WritePattern(image, 17);
    void* pView = nullptr;
    // CopySurfaceRegion is reached through the VXRSurfaceEx view, whose reference is released
    // after the copy.
    ASSERT_EQ(pCompute->QueryInterface(VXRSurfaceEx::IID(), &pView), VXR_OK);
    VXRSurfaceEx* pComputeEx = static_cast<VXRSurfaceEx*>(pView);
    EXPECT_EQ(pComputeEx->CopySurfaceRegion(pHost, 0, 0, 0, 0, 64, 8), VXR_OK);
    pComputeEx->Release();
    VXRPlane* pHostPlane = pHost->GetPlaneAt(0);
    const uint8_t* pBytes = static_cast<const uint8_t*>(pHostPlane->GetNative());
    // Host rows are compared at the host plane's own pitch, and compute rows at 256 bytes apart in
    // the pattern.
    const int32_t pitch = pHostPlane->GetHPitch();
    for (size_t r = 0; r < 8; ++r) {
        EXPECT_EQ(std::memcmp(pBytes + r * pitch, &pattern[r * 256], 64), 0) << "row " << r;
    }
    pHost->Release();
    pCompute->Release();
}

}  // namespace
}  // namespace vxr::test
