// Surfaces in compute memory: the image format and allocated size of each plane, the
// cache of given-back planes (reuse, format and size matching, eviction of the oldest),
// the release of own and attached planes, and the give-back of planes on failure.
#include <algorithm>

#include "kvbmemory_fixture.h"
#include "support/allocfailure.h"

namespace vxr::test {
namespace {

// Only the static format helper is tested here, so no device is needed. Plane indices beyond a
// format's planes and unlisted formats (UNKNOWN, YV12, YUY2, the cast 42) still get an order: BGRA
// keeps CL_BGRA at plane 3, while NV12 plane 2 and the others fall to CL_R.
TEST(KvbPlaneImageFormat, EachFormatAndPlaneHasItsChannelOrder) {
    struct Case {
        VXR_SURFACE_FORMAT format;
        int32_t plane;
        cl_channel_order order;
    };
    const Case cases[] = {
        {VXR_SURFACE_NV12, 0, CL_R},    {VXR_SURFACE_NV12, 1, CL_RG},   {VXR_SURFACE_NV12, 2, CL_R},
        {VXR_SURFACE_BGRA, 0, CL_BGRA}, {VXR_SURFACE_BGRA, 3, CL_BGRA}, {VXR_SURFACE_ARGB, 0, CL_ARGB},
        {VXR_SURFACE_RGBA, 0, CL_RGBA}, {VXR_SURFACE_GRAY8, 0, CL_R},   {VXR_SURFACE_YUV420P, 2, CL_R},
        {VXR_SURFACE_YUV420P, 3, CL_R}, {VXR_SURFACE_U8V8, 0, CL_RG},   {VXR_SURFACE_UNKNOWN, 0, CL_R},
        {VXR_SURFACE_YV12, 0, CL_R},    {VXR_SURFACE_YUY2, 0, CL_R},    {static_cast<VXR_SURFACE_FORMAT>(42), 0, CL_R},
    };
    for (const Case& c : cases) {
        const cl_image_format format = VXRDeviceComputeImpl::GetPlaneImageFormat(c.format, c.plane);
        EXPECT_EQ(format.image_channel_order, c.order) << c.format << " plane " << c.plane;
        // Every case, known or not, uses 8-bit unsigned channels.
        EXPECT_EQ(format.image_channel_data_type, static_cast<cl_channel_type>(CL_UNSIGNED_INT8));
    }
}

class KvbSurfaceTest : public KvbMemoryTest {
protected:
    // Passing false gives the planes back as the device's own, so they go to the plane cache
    // rather than being released outright.
    void Release(VXRSurfaceData* pData) { EXPECT_EQ(m_pDevice->ReleaseSurface(pData, false), VXR_OK); }
};

TEST_F(KvbSurfaceTest, PlanesAreImagesOfTheAllocatedSize) {
    struct Case {
        VXR_SURFACE_FORMAT format;
        int32_t width, height;
        uint32_t planes;
        int32_t hPitch[3], vPitch[3];
        cl_channel_order order[3];
    };
    // The expected pitches are the allocated image sizes, not the requested ones. Heights round up
    // to a multiple of 4 (30 to 32, 10 to 12, YUV420P chroma 5 to 8, 1 to 4), and widths grow to
    // the listed values (100 to 128, 300 to 512, 1 to 128).
    const Case cases[] = {
        {VXR_SURFACE_NV12, 1920, 1080, 2, {2048, 1024}, {1080, 540}, {CL_R, CL_RG}},
        {VXR_SURFACE_BGRA, 100, 30, 1, {128}, {32}, {CL_BGRA}},
        {VXR_SURFACE_YUV420P, 300, 10, 3, {512, 256, 256}, {12, 8, 8}, {CL_R, CL_R, CL_R}},
        {VXR_SURFACE_U8V8, 1, 1, 1, {128}, {4}, {CL_RG}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        VXRSurfaceData data = {};
        ASSERT_EQ(m_pDevice->CreateSurface(c.format, c.width, c.height, &data), VXR_OK);
        EXPECT_EQ(data.device, static_cast<VXRDevice*>(m_pDevice));
        EXPECT_EQ(data.format, c.format);
        // All four native slots are checked, so slots past the format's plane count must stay
        // empty.
        for (uint32_t i = 0; i < 4; ++i) {
            cl_mem image = static_cast<cl_mem>(data.native[i]);
            if (i >= c.planes) {
                EXPECT_EQ(image, nullptr);
                continue;
            }
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(data.hPitch[i], c.hPitch[i]);
            EXPECT_EQ(data.vPitch[i], c.vPitch[i]);
            EXPECT_EQ(ImageSize(image, CL_IMAGE_WIDTH), static_cast<size_t>(c.hPitch[i]));
            EXPECT_EQ(ImageSize(image, CL_IMAGE_HEIGHT), static_cast<size_t>(c.vPitch[i]));
            EXPECT_EQ(ImageFormat(image).image_channel_order, c.order[i]);
            // One reference for the surface, one for the device.
            EXPECT_EQ(RefCount(image), 2u);
            // Each handed-out plane is recorded once in the device's acquired set, which Release
            // must empty.
            EXPECT_EQ(Acquired().count(image), 1u);
        }
        Release(&data);
    }
}

TEST_F(KvbSurfaceTest, ReleasedPlanesAreReusedBySurfacesOfTheSameAllocatedSize) {
    VXRSurfaceData first = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 1920, 1080, &first), VXR_OK);
    void* luma = first.native[0];
    void* chroma = first.native[1];
    Release(&first);
    // Both NV12 planes move to the cache and out of the acquired set. Each keeps only the device's
    // reference, hence a count of 1.
    EXPECT_EQ(Cache().size(), 2u);
    EXPECT_TRUE(Acquired().empty());
    EXPECT_EQ(RefCount(static_cast<cl_mem>(luma)), 1u);

    const int64_t created = Events(L"Plane:Created");
    const int64_t reused = Events(L"Plane:Reused");
    // Rows round up to 4, so 1078 rows fit the images made for 1080.
    VXRSurfaceData second = {};
    // 1078 rows round to 1080 and chroma's 539 rows to 540, so both cached images fit and are
    // taken instead of new ones.
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 1920, 1078, &second), VXR_OK);
    EXPECT_EQ(second.native[0], luma);
    EXPECT_EQ(second.native[1], chroma);
    EXPECT_EQ(Events(L"Plane:Created"), created);
    // Reuse is counted per plane: two Reused events and no Created event.
    EXPECT_EQ(Events(L"Plane:Reused"), reused + 2);
    EXPECT_TRUE(Cache().empty());
    // Handing the plane out again adds the surface's reference back, giving 2 as for a new plane.
    EXPECT_EQ(RefCount(static_cast<cl_mem>(luma)), 2u);
    Release(&second);
}

TEST_F(KvbSurfaceTest, CacheLookupPassesOverOtherFormatsAndSizes) {
    VXRSurfaceData gray = {}, bgra = {}, u8v8small = {}, u8v8 = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_GRAY8, 128, 64, &gray), VXR_OK);     // CL_R 256 x 64
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_U8V8, 64, 32, &u8v8small), VXR_OK);  // CL_RG 128 x 32
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_BGRA, 64, 64, &bgra), VXR_OK);       // CL_BGRA 64 x 64
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_U8V8, 128, 64, &u8v8), VXR_OK);      // CL_RG 128 x 64
    void* wanted = u8v8.native[0];
    Release(&gray);
    Release(&u8v8small);
    Release(&bgra);
    Release(&u8v8);

    VXRSurfaceData again = {};
    // U8V8 100 by 61 needs CL_RG at 128 by 64. By the shapes noted above, only u8v8 matches both
    // format and size, so the other three stay cached (4 - 1 = 3).
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_U8V8, 100, 61, &again), VXR_OK);
    EXPECT_EQ(again.native[0], wanted);
    EXPECT_EQ(Cache().size(), 3u);
    Release(&again);
}

TEST_F(KvbSurfaceTest, CacheKeepsTheNewestPlanesUpToTheDeviceValue) {
    ASSERT_EQ(m_pDevice->GetDeviceValue(), 1024);
    // The device value caps how many planes the cache holds; 2 makes eviction visible with three
    // surfaces.
    ASSERT_EQ(m_pDevice->SetDeviceValue(2), VXR_OK);
    VXRSurfaceData surfaces[3] = {};
    for (int i = 0; i < 3; ++i) {
        // Widths 64, 128 and 192 give three different images, so none of the releases below reuse
        // each other.
        ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_GRAY8, 64 * (i + 1), 16, &surfaces[i]), VXR_OK);
    }
    void* second = surfaces[1].native[0];
    void* third = surfaces[2].native[0];
    const int64_t released = Events(L"Plane:Released");
    for (VXRSurfaceData& data : surfaces) Release(&data);
    // The oldest given back went when the third came in.
    EXPECT_EQ(Events(L"Plane:Released"), released + 1);
    // Newer planes are kept at the back, so front and back are the second and third surfaces, and
    // the first was evicted.
    ASSERT_EQ(Cache().size(), 2u);
    EXPECT_EQ(Cache().front(), second);
    EXPECT_EQ(Cache().back(), third);
    // The evicted image is fully gone from the compute library; the two cached ones are the only
    // objects left.
    EXPECT_EQ(m_kvb.RegisteredMemObjects(), 2u);
}

TEST_F(KvbSurfaceTest, ReleaseZeroesTheRecordAndASecondReleaseDoesNothing) {
    VXRSurfaceData data = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 64, 64, &data), VXR_OK);
    Release(&data);
    const VXRSurfaceData zero = {};
    // Release zeroes the whole record, so the repeated Release that follows sees no planes and
    // leaves the cache at 2.
    EXPECT_EQ(std::memcmp(&data, &zero, sizeof(data)), 0);
    Release(&data);
    EXPECT_EQ(Cache().size(), 2u);

    // A format without planes makes none.
    VXRSurfaceData empty = {};
    // UNKNOWN has no planes, yet CreateSurface still succeeds and fills device and format.
    EXPECT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_UNKNOWN, 64, 64, &empty), VXR_OK);
    EXPECT_EQ(empty.native[0], nullptr);
    EXPECT_EQ(empty.format, VXR_SURFACE_UNKNOWN);
    EXPECT_EQ(empty.device, static_cast<VXRDevice*>(m_pDevice));
    EXPECT_EQ(Cache().size(), 2u);
}

TEST_F(KvbSurfaceTest, AttachedPlanesAreReleasedWithoutTouchingTheCache) {
    VXRSurfaceData own = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_GRAY8, 64, 64, &own), VXR_OK);
    Release(&own);
    ASSERT_EQ(Cache().size(), 1u);

    cl_image_format format = {CL_R, CL_UNSIGNED_INT8};
    cl_image_desc desc = {};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 16;
    desc.image_height = 16;
    cl_int status = CL_SUCCESS;
    // The image is made directly on the device's native context, so the device never recorded it
    // as acquired.
    cl_mem image = m_pTable->clCreateImage(static_cast<cl_context>(m_pDevice->GetNativeContext()), CL_MEM_READ_WRITE,
                                           &format, &desc, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    VXRSurfaceData attached = {};
    attached.native[0] = image;
    attached.hPitch[0] = 16;
    attached.vPitch[0] = 16;
    attached.device = m_pDevice;
    attached.format = VXR_SURFACE_GRAY8;
    const int64_t events = Events(L"Plane:Attached Released");
    // With true, the surface's reference is simply dropped. Since it was the only one, the image
    // is destroyed, leaving just the cached plane registered.
    EXPECT_EQ(m_pDevice->ReleaseSurface(&attached, true), VXR_OK);
    EXPECT_EQ(Events(L"Plane:Attached Released"), events + 1);
    EXPECT_EQ(attached.native[0], nullptr);
    EXPECT_EQ(Cache().size(), 1u);
    EXPECT_TRUE(Acquired().empty());
    // Only the cached plane is left.
    EXPECT_EQ(m_kvb.RegisteredMemObjects(), 1u);
}

// An image the device did not hand out, given back as its own, loses only the surface's
// reference: the cache never takes (and later releases) a reference it does not hold.
TEST_F(KvbSurfaceTest, ForeignPlaneGivenBackAsOwnIsNotCached) {
    cl_image_format format = {CL_R, CL_UNSIGNED_INT8};
    cl_image_desc desc = {};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 16;
    desc.image_height = 16;
    cl_int status = CL_SUCCESS;
    cl_mem image = m_pTable->clCreateImage(static_cast<cl_context>(m_pDevice->GetNativeContext()), CL_MEM_READ_WRITE,
                                           &format, &desc, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // A second reference is taken, so after ReleaseSurface drops one, the image still exists to be
    // counted; the test drops the last at the end.
    m_pTable->clRetainMemObject(image);
    VXRSurfaceData data = {};
    data.native[0] = image;
    data.device = m_pDevice;
    data.format = VXR_SURFACE_GRAY8;
    TraceLines trace;
    // The plane is given back as own (false), but the device warns, does not cache it, and only
    // releases the surface's reference.
    EXPECT_EQ(m_pDevice->ReleaseSurface(&data, false), VXR_OK);
    EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", L"not created by this device").size(), 1u);
    EXPECT_TRUE(Cache().empty());
    EXPECT_EQ(RefCount(image), 1u);
    m_pTable->clReleaseMemObject(image);
}

// A failure partway through CreateSurface must return the planes already made to the cache. The
// cases differ only in how far plane 1 got before the failure.
TEST_F(KvbSurfaceTest, FailedPlaneGivesBackThePlanesAlreadyTaken) {
    struct Case {
        const char* entry;
        cl_uint skip;
        VXR_RESULT result;
        const wchar_t* text;
        size_t cached;
    };
    // NV12: plane 0 is made, then the failure hits plane 1 (its creation, or the row
    // pitch read of an image that was made).
    const Case cases[] = {
        {"clCreateImage", 1, VXR_FAIL, L"Assertion failed:CreateSurface() failed. CL iamge was not created.", 1},
        {"clGetImageInfo", 1, VXR_OPENCL_FAILED,
         L"OpenCL failed, error = -5:CreateSurface() failed on clGetImageInfo: err=-5", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TraceLines trace;
        m_kvb.FailCall(c.entry, CL_OUT_OF_RESOURCES, c.skip, 1);
        VXRSurfaceData data = {};
        // A failed image creation answers VXR_FAIL, while a failed info query answers
        // VXR_OPENCL_FAILED; either way dst stays empty and nothing remains acquired.
        EXPECT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 64, 64, &data), c.result);
        m_kvb.Reset();
        EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", c.text).size(), 1u);
        EXPECT_EQ(data.device, nullptr);
        EXPECT_TRUE(Acquired().empty());
        EXPECT_EQ(Cache().size(), c.cached);
        // Cached planes hold the device's reference only.
        for (cl_mem image : Cache()) EXPECT_EQ(RefCount(image), 1u);
        // Start the next case with an empty cache.
        while (!Cache().empty()) {
            cl_mem image = Cache().front();
            // Each image is popped before ReleasePlane, so the cache never lists an image whose
            // reference is already gone.
            Cache().pop_front();
            m_pDevice->ReleasePlane(image);
        }
    }
}

// A device that goes while a surface still has its planes reports them and leaves them to the
// surface, also when the report cannot be built for want of memory: its destruction goes on.
TEST_F(KvbSurfaceTest, DeviceDestroyedWithPlanesOutReportsThemWithOrWithoutMemory) {
    // The first round releases the fixture's context, so the second rebuilds it; TearDown skips
    // SettleQueue and Release once both pointers are null.
    for (const bool memoryOut : {false, true}) {
        SCOPED_TRACE(memoryOut ? "memory out" : "memory there");
        if (m_pContext == nullptr) {
            ASSERT_NO_FATAL_FAILURE(CreateContextEx(&m_pContext));
            ASSERT_EQ(m_pContext->InitKVB(), VXR_OK);
            m_pDevice = dynamic_cast<VXRDeviceComputeImpl*>(m_pContext->GetDevice(VXR_MEMORY_KVB));
            ASSERT_NE(m_pDevice, nullptr);
            m_pTable = m_pDevice->GetCLFunctionTable();
        }
        VXRSurfaceData data = {};
        ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_NV12, 64, 32, &data), VXR_OK);
        // The function table goes with the device, so the release entry is copied now for use
        // after destruction.
        const auto releaseMemObject = m_pTable->clReleaseMemObject;
        // Lingering worker references are awaited, so the Release below really destroys the
        // device.
        SettleQueue();
        TraceLines trace;
        {
            // The device goes with its context.
            ScopedAllocationFailure failure(memoryOut ? 1000000 : 0);
            m_pContext->Release();
        }
        m_pContext = nullptr;
        m_pDevice = nullptr;
        m_pTable = nullptr;
        EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", L"Possible memory leaks").size(), memoryOut ? 0u : 1u);
        // The planes' two references, the surface's and the device's, go back here.
        for (int i = 0; i < 2; ++i) {
            // Both releases succeeding shows the destroyed device left both references, the
            // surface's and its own, on each NV12 plane.
            EXPECT_EQ(releaseMemObject(static_cast<cl_mem>(data.native[i])), CL_SUCCESS);
            EXPECT_EQ(releaseMemObject(static_cast<cl_mem>(data.native[i])), CL_SUCCESS);
        }
    }
}

TEST_F(KvbSurfaceTest, SizesWithoutAnImageAreRefused) {
    struct Case {
        int32_t width, height;
        VXR_RESULT result;
    };
    const Case cases[] = {
        {0, 16, VXR_FAIL},                  // refused by the library
        {-8, 16, VXR_FAIL},                 // likewise
        {0x40000000, 16, VXR_INVALID_ARG},  // BGRA row of 4 GiB: no 32-bit pitch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        VXRSurfaceData data = {};
        EXPECT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_BGRA, c.width, c.height, &data), c.result);
        EXPECT_EQ(data.native[0], nullptr);
        EXPECT_EQ(data.device, nullptr);
        EXPECT_TRUE(Acquired().empty());
    }
    // No failed size left any image in the compute library.
    EXPECT_EQ(m_kvb.RegisteredMemObjects(), 0u);
}

TEST_F(KvbSurfaceTest, FailedCacheQueryFallsBackToANewPlane) {
    VXRSurfaceData data = {};
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_GRAY8, 64, 64, &data), VXR_OK);
    void* cached = data.native[0];
    Release(&data);
    TraceLines trace;
    // Only the first clGetImageInfo call fails, which is the query on the cached plane. The lookup
    // then gives up on the cache and makes a new image.
    m_kvb.FailCall("clGetImageInfo", CL_INVALID_MEM_OBJECT, 0, 1);
    ASSERT_EQ(m_pDevice->CreateSurface(VXR_SURFACE_GRAY8, 64, 64, &data), VXR_OK);
    EXPECT_NE(data.native[0], cached);
    EXPECT_EQ(trace.With(L"VXRDeviceComputeImpl", L"Warning! Cache is not avaliavle").size(), 1u);
    // The unusable cached plane stays in the cache, neither reused nor dropped.
    EXPECT_EQ(Cache().size(), 1u);
    Release(&data);
}

TEST_F(KvbSurfaceTest, SurfacesOfTheContextLiveInComputeImages) {
    VXRSurface* pSurface = nullptr;
    // A context surface in compute memory goes through CreateSurface, so its two NV12 planes
    // appear in the device's acquired set.
    ASSERT_EQ(m_pContext->AllocSurface(VXR_MEMORY_KVB, VXR_SURFACE_NV12, 320, 240, &pSurface), VXR_OK);
    EXPECT_EQ(Acquired().size(), 2u);
    pSurface->Release();
    // Releasing the last surface reference gives both planes back to the cache as own planes.
    EXPECT_TRUE(Acquired().empty());
    EXPECT_EQ(Cache().size(), 2u);
}

}  // namespace
}  // namespace vxr::test
