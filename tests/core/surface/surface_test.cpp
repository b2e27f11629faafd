// Surfaces and planes: allocation and attachment of every format, crop, frame types,
// observers, planes' memory operations, region copies and their fall-backs,
// duplication, conversion (interop views and copies) and pixel reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/testsupport.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// Checks the surface implementation against a test context that holds a host device and two
// recording memory devices, one registered as Direct3D 11 and one as the compute type. Each test
// builds surfaces through the fixture and fills them with a seeded byte pattern. It then drives
// allocation, crop, planes, region copies, duplication, conversion or pixel reads, and checks the
// results through the surface record, each device's ordered list of call names and its live
// counters. Device flags such as copyInside, map, interopFrom and the answer codes choose which
// copy road a device offers, so tests set them before making surfaces and clearing calls.
// Tear-down then requires every device block and interop holder to have been given back.
typedef std::vector<std::string> Calls;

// Fixture used by every test: a fresh context for each test, with the two recording devices
// registered under their memory types, so surface code that looks a device up by type reaches
// these objects.
class SurfaceTest : public testing::Test {
protected:
    void SetUp() override {
        // The context is acquired here and released in TearDown; the devices are built with it and
        // then registered, so lookups for VXR_MEMORY_DX11 and VXR_MEMORY_KVB return objects whose
        // counters and flags the tests can read and set.
        m_pContext = new TestContext();
        m_pContext->Acquire();
        m_pHost = m_pContext->GetHostDevice();
        m_pDX = new MemoryDevice(VXR_MEMORY_DX11, m_pContext);
        m_pKVB = new MemoryDevice(VXR_MEMORY_KVB, m_pContext);
        m_pContext->SetDevice(VXR_MEMORY_DX11, m_pDX);
        m_pContext->SetDevice(VXR_MEMORY_KVB, m_pKVB);
    }
    void TearDown() override {
        // Leak check after the test body: every surface local to the test is destroyed by now, so
        // a device block or interop holder still counted was never returned; it runs before the
        // context is released.
        EXPECT_EQ(m_pDX->liveBlocks, 0);
        EXPECT_EQ(m_pKVB->liveBlocks, 0);
        EXPECT_EQ(m_pDX->liveHolders, 0);
        EXPECT_EQ(m_pKVB->liveHolders, 0);
        m_pContext->Release();
    }

    // Allocates a surface and fills it with a pattern chosen by seed, so two surfaces made with
    // the same seed hold the same bytes and different seeds can be told apart; a failed Alloc is
    // recorded but the surface is still returned.
    VXRInterfacePtr_T<VXRSurfaceImpl> NewSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t width,
                                                 int32_t height, uint8_t seed = 1) {
        VXRInterfacePtr_T<VXRSurfaceImpl> surface(new VXRSurfaceImpl(m_pContext));
        EXPECT_EQ(surface->Alloc(type, format, width, height), VXR_OK);
        FillPattern(surface->GetSurfaceData(), seed);
        return surface;
    }

    // Empties both devices' call logs so a later comparison sees only the calls of the step under
    // test, not those made while allocating and filling.
    void ClearCalls() {
        m_pDX->calls.clear();
        m_pKVB->calls.clear();
    }

    // Compares the crop rectangle of two surfaces byte by byte, plane by plane.
    static void ExpectSameCropPixels(VXRSurfaceImpl* a, int32_t ax, int32_t ay, VXRSurfaceImpl* b, int32_t bx,
                                     int32_t by, int32_t width, int32_t height) {
        // The format is taken from a alone; b is expected to share it.
        const VXR_SURFACE_FORMAT format = a->GetFormat();
        for (uint32_t i = 0; i < VXRSurfaceGetNumberOfPlanes(format); ++i) {
            const int32_t pixel = VXRSurfaceGetPlanePixelSizeInBytes(format, i);
            // Rows and byte columns are bounded by each plane's own size for the rectangle, so a
            // subsampled plane compares fewer rows and columns than plane 0.
            for (int32_t r = 0; r < VXRSurfaceGetPlaneHeight(format, height, i); ++r) {
                for (int32_t x = 0; x < VXRSurfaceGetPlaneWidth(format, width, i) * pixel; ++x) {
                    // Start positions go through the same per-plane scaling as the sizes, and
                    // columns are counted in bytes, so each plane is compared at its own offset in
                    // the record.
                    const uint8_t va =
                        ByteAt(a->GetSurfaceData(), i, VXRSurfaceGetPlaneWidth(format, ax, i) * pixel + x,
                               VXRSurfaceGetPlaneHeight(format, ay, i) + r);
                    const uint8_t vb =
                        ByteAt(b->GetSurfaceData(), i, VXRSurfaceGetPlaneWidth(format, bx, i) * pixel + x,
                               VXRSurfaceGetPlaneHeight(format, by, i) + r);
                    // ASSERT ends the helper at the first differing byte, naming plane, row and
                    // byte, instead of reporting every later byte as well.
                    ASSERT_EQ(va, vb) << "plane " << i << " row " << r << " byte " << x;
                }
            }
        }
    }

    // Acquired in SetUp and released in TearDown; the other pointers are looked up from it or
    // registered in it.
    TestContext* m_pContext = nullptr;
    // The context's host device, which a host plane must report from GetDevice.
    VXRDevice* m_pHost = nullptr;
    // Recording device registered as VXR_MEMORY_DX11; tests set its road flags and read its calls
    // and live counters.
    MemoryDevice* m_pDX = nullptr;
    MemoryDevice* m_pKVB = nullptr;
};

// Observer that appends each native pointer it is told about, in order, so tests can count
// notifications and see which memory was released.
class RecordingObserver : public VXRSurfaceObserver {
public:
    void OnSurfaceMemoryRelease(void* pNative) override { natives.push_back(pNative); }
    std::vector<void*> natives;
};

// Returns a surface's plane at index as its extended interface, for map, fill and copy. The
// reference QueryInterface added is given back at once, so the pointer is borrowed and valid only
// while the surface lives.
VXRPlaneEx* PlaneEx(VXRSurface* pSurface, uint32_t index) {
    VXRPlane* pPlane = pSurface->GetPlaneAt(index);
    void* p = nullptr;
    EXPECT_EQ(pPlane->QueryInterface(VXRPlaneEx::IID(), &p), VXR_OK);
    pPlane->Release();  // lent: keep the count as it was
    return static_cast<VXRPlaneEx*>(p);
}

}  // namespace

// ---- the surface object ------------------------------------------------------------------

TEST_F(SurfaceTest, NewSurfaceIsEmptyWithFourPlanes) {
    // A surface never allocated reports unknown format and memory type, -1 as frame type and
    // timestamp, yet already owns four empty plane objects; indexes past 3 answer null.
    VXRInterfacePtr_T<VXRSurfaceImpl> surface(new VXRSurfaceImpl(m_pContext));
    EXPECT_EQ(surface->GetFormat(), VXR_SURFACE_UNKNOWN);
    EXPECT_EQ(surface->GetPlanesCount(), 0u);
    EXPECT_EQ(surface->GetMemoryType(), VXR_MEMORY_UNKNOWN);
    EXPECT_EQ(surface->GetDataType(), VXR_DATA_SURFACE);
    EXPECT_EQ(static_cast<int32_t>(surface->GetFrameType()), -1);
    EXPECT_EQ(surface->GetInteropedFrom(), nullptr);
    EXPECT_EQ(surface->GetPts(), -1);
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_NE(surface->GetPlaneAt(i), nullptr);
        EXPECT_EQ(surface->GetPlaneAt(i)->GetWidth(), 0);
        EXPECT_EQ(surface->GetPlaneAt(i)->GetOffsetX(), 0);
    }
    EXPECT_EQ(surface->GetPlaneAt(4), nullptr);
    EXPECT_EQ(surface->GetPlaneAt(0xFFFFFFFFu), nullptr);

    // Interfaces, in the order of the template, the data object, then VXRSurface.
    void* p = nullptr;
    for (const VXRGuid* iid : {&VXRInterface::IID(), &VXRSurfaceEx::IID(), &VXRData::IID(), &VXRPropertyStorage::IID(),
                               &VXRSurface::IID()}) {
        // Each successful query adds a reference, released straight away so the count checked
        // below is still 1.
        ASSERT_EQ(surface->QueryInterface(*iid, &p), VXR_OK);
        surface->Release();
    }
    // Interfaces outside that list are refused, the extended property storage included.
    EXPECT_EQ(surface->QueryInterface(VXRPropertyStorageEx::IID(), &p), VXR_NO_INTERFACE);
    EXPECT_EQ(surface->QueryInterface(VXRBuffer::IID(), &p), VXR_NO_INTERFACE);
    EXPECT_EQ(surface->RefCount(), 1);
    void* q = nullptr;
    // A plane answers its own interface even on an empty surface; the reference added is released
    // on the next line.
    EXPECT_EQ(surface->GetPlaneAt(0)->QueryInterface(VXRPlane::IID(), &q), VXR_OK);
    static_cast<VXRPlane*>(q)->Release();
}

TEST_F(SurfaceTest, EveryFormatAllocatedAndAttached) {
    // Formats 1 to 9 are accepted; 10 is refused in AllocRefusals. The odd size 33 x 17 exercises
    // the per-plane size rules.
    for (int32_t f = 1; f <= 9; ++f) {
        const VXR_SURFACE_FORMAT format = static_cast<VXR_SURFACE_FORMAT>(f);
        SCOPED_TRACE(testing::Message() << "format " << f);
        VXRInterfacePtr_T<VXRSurfaceImpl> surface(new VXRSurfaceImpl(m_pContext));
        ASSERT_EQ(surface->Alloc(VXR_MEMORY_HOST, format, 33, 17), VXR_OK);
        EXPECT_EQ(surface->GetFormat(), format);
        EXPECT_EQ(surface->GetMemoryType(), VXR_MEMORY_HOST);
        const uint32_t planes = surface->GetPlanesCount();
        EXPECT_EQ(planes, VXRSurfaceGetNumberOfPlanes(format));
        for (uint32_t i = 0; i < 4; ++i) {
            VXRPlane* pPlane = surface->GetPlaneAt(i);
            if (i < planes) {
                EXPECT_EQ(pPlane->GetType(), VXRSurfaceGetPlaneType(format, i));
                EXPECT_EQ(pPlane->GetWidth(), VXRSurfaceGetPlaneWidth(format, 33, i));
                EXPECT_EQ(pPlane->GetHeight(), VXRSurfaceGetPlaneHeight(format, 17, i));
                // The expected pitch is that of a plane 256 pixels wide, so a 33-pixel width gets
                // a padded row: for NV12's second plane, 128 two-byte pixels make 256 bytes.
                EXPECT_EQ(pPlane->GetHPitch(),
                          VXRSurfaceGetPlaneWidth(format, 256, i) * VXRSurfaceGetPlanePixelSizeInBytes(format, i));
                EXPECT_NE(pPlane->GetNative(), nullptr);
            } else {
                // Planes past the format's count stay blank: no type, pixel size, pitches or
                // memory.
                EXPECT_EQ(pPlane->GetType(), VXR_PLANE_UNKNOWN);
                EXPECT_EQ(pPlane->GetPixelSizeInBytes(), 0);
                EXPECT_EQ(pPlane->GetHPitch(), 0);
                EXPECT_EQ(pPlane->GetVPitch(), 0);
                EXPECT_EQ(pPlane->GetNative(), nullptr);
            }
        }

        // The same format over the caller's memory: the whole allocation is the crop.
        std::vector<uint8_t> memory(64 * 32 * 4);
        // The vector is declared before the surface, so it is destroyed after it and the attached
        // memory outlives the surface that points into it.
        VXRInterfacePtr_T<VXRSurfaceImpl> attached(new VXRSurfaceImpl(m_pContext));
        ASSERT_EQ(attached->Attach(VXR_MEMORY_HOST, format, 32, 16, 0, memory.data()), VXR_OK);
        // Attach uses the caller's pointer as plane 0's memory instead of allocating, so the
        // native pointer is that buffer itself.
        EXPECT_EQ(attached->GetPlaneAt(0)->GetNative(), memory.data());
        EXPECT_EQ(attached->GetPlaneAt(0)->GetWidth(), attached->GetSurfaceData()->hPitch[0]);
        EXPECT_EQ(attached->GetPlaneAt(0)->GetHeight(), 16);
    }
}

TEST_F(SurfaceTest, AllocRefusals) {
    // Collects trace output for this scope so exact assertion messages can be counted.
    TraceCapture trace;
    VXRInterfacePtr_T<VXRSurfaceImpl> surface(new VXRSurfaceImpl(m_pContext));
    // No device is registered for DX9 in this context, so the allocation answers VXR_NO_DEVICE and
    // traces one assertion.
    EXPECT_EQ(surface->Alloc(VXR_MEMORY_DX9, VXR_SURFACE_NV12, 16, 16), VXR_NO_DEVICE);
    EXPECT_EQ(trace.Count(L"VXRSurfaceImpl", L"Assertion failed:VXRSurfaceImpl::Alloc: Device for DX9 not initialized"),
              1u);
    // An unknown format, a format past the last one, a zero width and a negative height are
    // refused as invalid arguments.
    EXPECT_EQ(surface->Alloc(VXR_MEMORY_HOST, VXR_SURFACE_UNKNOWN, 16, 16), VXR_INVALID_ARG);
    EXPECT_EQ(surface->Alloc(VXR_MEMORY_HOST, static_cast<VXR_SURFACE_FORMAT>(10), 16, 16), VXR_INVALID_ARG);
    EXPECT_EQ(surface->Alloc(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 0, 16), VXR_INVALID_ARG);
    EXPECT_EQ(surface->Alloc(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 16, -16), VXR_INVALID_ARG);
    // 100000 x 100000 BGRA pixels at 4 bytes each would be 40 000 000 000 bytes; the allocation
    // fails and one CreateSurface trace is written.
    EXPECT_EQ(surface->Alloc(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, 100000, 100000), VXR_OUT_OF_MEMORY);
    EXPECT_EQ(trace.Count(L"VXRSurfaceImpl", L"AllocPlanes()- CreateSurface"), 1u);
    // None of the refusals left a format behind, so the surface can still be allocated below.
    EXPECT_EQ(surface->GetFormat(), VXR_SURFACE_UNKNOWN);

    ASSERT_EQ(surface->Alloc(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 16, 16), VXR_OK);
    void* native = surface->GetPlaneAt(0)->GetNative();
    // A second Alloc or an Attach on an allocated surface is refused with one trace each, and the
    // first memory stays in place.
    EXPECT_EQ(surface->Alloc(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 16, 16), VXR_ALREADY_INITIALIZED);
    EXPECT_EQ(surface->Attach(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 16, 16, 0, native), VXR_ALREADY_INITIALIZED);
    EXPECT_EQ(trace.Count(L"VXRSurfaceImpl", L"Assertion failed:Alloc() - already allocated"), 2u);
    EXPECT_EQ(surface->GetPlaneAt(0)->GetNative(), native);
}

TEST_F(SurfaceTest, CropRoundsOddValues) {
    // NV12 sizes are rounded up to even numbers: 1919 x 1079 gives plane 0 1920 x 1080 and the
    // subsampled plane 1 960 x 540.
    VXRInterfacePtr_T<VXRSurfaceImpl> surface = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 1919, 1079);
    VXRPlane* p0 = surface->GetPlaneAt(0);
    VXRPlane* p1 = surface->GetPlaneAt(1);
    EXPECT_EQ(p0->GetWidth(), 1920);
    EXPECT_EQ(p0->GetHeight(), 1080);
    EXPECT_EQ(p1->GetWidth(), 960);
    EXPECT_EQ(p1->GetHeight(), 540);
    EXPECT_EQ(p0->GetOffsetX(), 0);
    EXPECT_EQ(p1->GetOffsetY(), 0);

    // Offsets are rounded up too: x 3 becomes 4 and y 5 becomes 6 on plane 0, which are 2 and 3 on
    // plane 1. A width and height of 0 leave the crop size as it was.
    EXPECT_EQ(surface->SetCrop(3, 5, 0, 0), VXR_OK);
    EXPECT_EQ(p0->GetOffsetX(), 4);
    EXPECT_EQ(p0->GetOffsetY(), 6);
    EXPECT_EQ(p1->GetOffsetX(), 2);
    EXPECT_EQ(p1->GetOffsetY(), 3);
    EXPECT_EQ(p0->GetWidth(), 1920);
    EXPECT_EQ(p1->GetHeight(), 540);
    // Width 101 rounds to 102, giving plane 1 a width of 51; height 51 rounds to 52, giving plane
    // 1 a height of 26.
    EXPECT_EQ(surface->SetCrop(0, 0, 101, 51), VXR_OK);
    EXPECT_EQ(p0->GetWidth(), 102);
    EXPECT_EQ(p1->GetWidth(), 51);
    EXPECT_EQ(p1->GetHeight(), 26);
    // Planes beyond the format keep their crop.
    EXPECT_EQ(surface->GetPlaneAt(2)->GetWidth(), 0);
    // A type the format does not have answers plane 0.
    EXPECT_EQ(surface->GetPlane(VXR_PLANE_U), p0);
    EXPECT_EQ(surface->GetPlane(VXR_PLANE_UV), p1);
}

TEST_F(SurfaceTest, FrameTypeIsStoredUnchecked) {
    // Each value, whatever it is, is stored and read back unchanged, with no check or mapping.
    VXRInterfacePtr_T<VXRSurfaceImpl> surface(new VXRSurfaceImpl(m_pContext));
    for (int32_t value : {0x0A000000, 0x06000000, 0x05000000, 0x09000000, 0, 0x7F}) {
        surface->SetFrameType(static_cast<VXR_FRAME_TYPE>(value));
        EXPECT_EQ(static_cast<int32_t>(surface->GetFrameType()), value);
    }
}

TEST_F(SurfaceTest, ObserversToldOnceAtDestruction) {
    // once is registered one time, twice two times, and removed is registered and then removed, so
    // destruction should tell them one, two and zero times.
    RecordingObserver once, twice, removed;
    void* native = nullptr;
    {
        VXRInterfacePtr_T<VXRSurfaceImpl> surface = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 64);
        surface->AddObserver(&once);
        surface->AddObserver(&twice);
        surface->AddObserver(&twice);
        surface->AddObserver(&removed);
        surface->RemoveObserver(&removed);
        // Plane 0's memory is read before the scope ends; it is the pointer every observer should
        // receive.
        native = surface->GetPlaneAt(0)->GetNative();
    }
    EXPECT_EQ(once.natives, std::vector<void*>{native});
    // A duplicate registration is not merged: the observer is told once per entry.
    EXPECT_EQ(twice.natives, (std::vector<void*>{native, native}));
    EXPECT_TRUE(removed.natives.empty());

    // Attached memory: told too, and not freed (the caller's vector is released below).
    std::vector<uint8_t> memory(64 * 64 * 4, 0x11);
    RecordingObserver attachedObserver;
    {
        VXRInterfacePtr_T<VXRSurfaceImpl> surface(new VXRSurfaceImpl(m_pContext));
        // The surface does not own attached memory; the vector declared above outlives it.
        ASSERT_EQ(surface->Attach(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, 64, 64, 0, memory.data()), VXR_OK);
        surface->AddObserver(&attachedObserver);
    }
    EXPECT_EQ(attachedObserver.natives, std::vector<void*>{memory.data()});
    // The first byte still holds the fill value after the surface is gone, so destruction left the
    // caller's memory as it was.
    EXPECT_EQ(memory[0], 0x11);
}

// ---- planes ------------------------------------------------------------------------------

TEST_F(SurfaceTest, PlanesWithoutDeviceOrOnHostAnswerCodes) {
    // A surface never allocated: its planes have no device, so memory operations answer
    // VXR_NOT_INITIALIZED while Unmap and CopyTo answer VXR_FAIL.
    VXRInterfacePtr_T<VXRSurfaceImpl> empty(new VXRSurfaceImpl(m_pContext));
    VXRPlaneEx* pPlane = PlaneEx(empty, 0);
    void* pData = nullptr;
    uint8_t host[64];
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {1, 1, 1};
    EXPECT_EQ(pPlane->GetDevice(), nullptr);
    EXPECT_EQ(pPlane->Map(false, &pData), VXR_NOT_INITIALIZED);
    EXPECT_EQ(pPlane->Unmap(), VXR_FAIL);
    EXPECT_EQ(pPlane->CopyToHost(host, 64), VXR_NOT_INITIALIZED);
    EXPECT_EQ(pPlane->CopyFromHost(host, 64), VXR_NOT_INITIALIZED);
    EXPECT_EQ(pPlane->Fill(0, 0, 1, 1, host), VXR_NOT_INITIALIZED);
    EXPECT_EQ(pPlane->CopyTo(pPlane, origin, origin, region), VXR_FAIL);
    // Offsets are stored without a range check, even a negative one on a plane with no memory.
    EXPECT_EQ(pPlane->SetOffsetX(-5), VXR_OK);
    EXPECT_EQ(pPlane->GetOffsetX(), -5);

    // Host planes have no image operations: answered by the device base.
    VXRInterfacePtr_T<VXRSurfaceImpl> surface = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 2048, 16);
    VXRPlaneEx* pHostPlane = PlaneEx(surface, 1);
    EXPECT_EQ(pHostPlane->GetHPitch(), 2048);  // a row of 1024 two-byte pixels
    EXPECT_EQ(pHostPlane->GetDevice(), m_pHost);
    // The host device has no image mapping, so Map is refused and Fill is refused the same way.
    EXPECT_EQ(pHostPlane->Map(true, &pData), VXR_NOT_SUPPORTED);
    EXPECT_EQ(pHostPlane->Unmap(), VXR_FAIL);  // stayed unmapped
    EXPECT_EQ(pHostPlane->Fill(0, 0, 4, 4, host), VXR_NOT_SUPPORTED);
}

TEST_F(SurfaceTest, PlaneMapFillAndCopyOnADeviceWithImages) {
    // The compute device supports mapping, filling and copying images; a 16 x 8 single-byte plane
    // seeded with 5.
    VXRInterfacePtr_T<VXRSurfaceImpl> surface = NewSurface(VXR_MEMORY_KVB, VXR_SURFACE_GRAY8, 16, 8, 5);
    VXRPlaneEx* pPlane = PlaneEx(surface, 0);
    void* pData = nullptr;
    ASSERT_EQ(pPlane->Map(false, &pData), VXR_OK);
    const VXRSurfaceData* pRecord = surface->GetSurfaceData();
    // A read-only map gives a host copy laid out with the plane's pitch: byte 3 of row 1 sits at
    // pitch + 3.
    EXPECT_EQ(static_cast<uint8_t*>(pData)[pPlane->GetHPitch() + 3], ByteAt(pRecord, 0, 3, 1));
    void* pSecond = nullptr;
    // Only one mapping at a time: a second Map fails and leaves its output pointer untouched.
    EXPECT_EQ(pPlane->Map(true, &pSecond), VXR_FAIL);
    EXPECT_EQ(pSecond, nullptr);
    // A write into a read-only mapping is dropped at Unmap.
    static_cast<uint8_t*>(pData)[0] = 0xEE;
    ASSERT_EQ(pPlane->Unmap(), VXR_OK);
    EXPECT_NE(ByteAt(pRecord, 0, 0, 0), 0xEE);  // not written back
    // Mapped for writing, the change reaches the device memory at Unmap; a further Unmap, with
    // nothing mapped, fails.
    ASSERT_EQ(pPlane->Map(true, &pData), VXR_OK);
    static_cast<uint8_t*>(pData)[0] = 0xEE;
    ASSERT_EQ(pPlane->Unmap(), VXR_OK);
    EXPECT_EQ(ByteAt(pRecord, 0, 0, 0), 0xEE);  // written back
    EXPECT_EQ(pPlane->Unmap(), VXR_FAIL);

    // Fill clips at the right and bottom edges and refuses rectangles outside.
    const uint8_t color = 0x77;
    // From (14, 6) on a 16 x 8 plane only 16 - 14 = 2 columns and 8 - 6 = 2 rows remain, so the
    // device is asked for a 2 x 2 fill and pixel (15, 7) takes the colour.
    ASSERT_EQ(pPlane->Fill(14, 6, 10, 10, &color), VXR_OK);
    EXPECT_EQ(m_pKVB->lastFillRegion[0], 2u);
    EXPECT_EQ(m_pKVB->lastFillRegion[1], 2u);
    EXPECT_EQ(ByteAt(pRecord, 0, 15, 7), 0x77);
    // x 16 is one past the last column and is refused, as are negative positions and sizes; a null
    // colour is an invalid pointer.
    EXPECT_EQ(pPlane->Fill(16, 0, 1, 1, &color), VXR_OUT_OF_RANGE);
    EXPECT_EQ(pPlane->Fill(-1, 0, 1, 1, &color), VXR_OUT_OF_RANGE);
    EXPECT_EQ(pPlane->Fill(0, 0, -1, 1, &color), VXR_OUT_OF_RANGE);
    EXPECT_EQ(pPlane->Fill(0, 0, 1, 1, nullptr), VXR_INVALID_POINTER);

    // Plane-to-plane copies stay inside both allocations.
    VXRInterfacePtr_T<VXRSurfaceImpl> other = NewSurface(VXR_MEMORY_KVB, VXR_SURFACE_GRAY8, 16, 8, 9);
    const size_t origin[3] = {0, 0, 0};
    // CopyTo takes the destination position, then the source position, then the region.
    const size_t at[3] = {60, 6, 0};
    const size_t region[3] = {4, 2, 1};
    // Source (0, 0), set to 0xEE above, lands at column 60, row 6 of the other plane.
    ASSERT_EQ(pPlane->CopyTo(other->GetPlaneAt(0), at, origin, region), VXR_OK);
    EXPECT_EQ(ByteAt(other->GetSurfaceData(), 0, 60, 6), 0xEE);
    // From column 60 the 4-column region ends at 64 and is accepted; from column 62 it would end
    // at 66 and is refused as out of range.
    const size_t outside[3] = {62, 6, 0};
    EXPECT_EQ(pPlane->CopyTo(other->GetPlaneAt(0), outside, origin, region), VXR_OUT_OF_RANGE);
    // A null destination answers VXR_INVALID_POINTER even though the region is also out of range.
    EXPECT_EQ(pPlane->CopyTo(nullptr, outside, origin, region), VXR_INVALID_POINTER);

    // A plane left mapped gives its host copy back with the surface.
    ASSERT_EQ(pPlane->Map(true, &pData), VXR_OK);
}

TEST_F(SurfaceTest, PlaneMapRefusesACropBeyondItsAllocation) {
    // The host copy is sized by the crop: a crop larger than the memory would ask the
    // heap for hundreds of gigabytes.
    VXRInterfacePtr_T<VXRSurfaceImpl> surface = NewSurface(VXR_MEMORY_KVB, VXR_SURFACE_BGRA, 16, 8, 5);
    // SetHeight accepts a height far past the 8 rows allocated, so the bound has to be enforced
    // when Map sizes its host copy.
    VXRPlaneEx* pPlane = PlaneEx(surface, 0);
    ASSERT_EQ(pPlane->SetHeight(INT32_MAX), VXR_OK);
    // Calls are cleared after setup, so the empty log below shows Map refused before reaching the
    // device.
    ClearCalls();
    void* pData = nullptr;
    EXPECT_EQ(pPlane->Map(false, &pData), VXR_OUT_OF_RANGE);
    EXPECT_EQ(pData, nullptr);
    EXPECT_TRUE(m_pKVB->calls.empty());
    EXPECT_EQ(pPlane->Unmap(), VXR_FAIL);  // nothing was mapped
}

// ---- region copies -------------------------------------------------------------------------

TEST_F(SurfaceTest, CopyInsideOneDevice) {
    // copyInside lets the device copy between two of its own surfaces, so one device call does the
    // whole copy.
    m_pDX->copyInside = true;
    VXRInterfacePtr_T<VXRSurfaceImpl> src = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 64, 32, 1);
    VXRInterfacePtr_T<VXRSurfaceImpl> dst = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 64, 32, 50);
    ClearCalls();
    // Arguments are destination x and y, then source x and y, then width and height: a 10 x 6
    // block from (6, 8) of src lands at (2, 4) of dst.
    ASSERT_EQ(src->CopySurfaceRegion(dst, 2, 4, 6, 8, 10, 6), VXR_OK);
    EXPECT_EQ(m_pDX->calls, Calls{"CopySurfaceRegion"});
    ExpectSameCropPixels(dst, 2, 4, src, 6, 8, 10, 6);

    // A failure of the device other than VXR_NOT_SUPPORTED ends the copy.
    m_pDX->copyAnswer = VXR_OUT_OF_MEMORY;
    ClearCalls();
    EXPECT_EQ(src->CopySurfaceRegion(dst, 0, 0, 0, 0, 4, 4), VXR_OUT_OF_MEMORY);
    // No other road follows the failure: the log holds only the one device copy.
    EXPECT_EQ(m_pDX->calls, Calls{"CopySurfaceRegion"});
}

TEST_F(SurfaceTest, CopyThroughAnInteropViewOfTheSource) {
    // The compute device sees Direct3D 11 memory and copies there.
    m_pKVB->interopFrom = m_pDX;
    // interopFrom lets the compute device view Direct3D 11 memory; with copyInside it then copies
    // between its own surfaces.
    m_pKVB->copyInside = true;
    VXRInterfacePtr_T<VXRSurfaceImpl> src = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_BGRA, 64, 16, 1);
    VXRInterfacePtr_T<VXRSurfaceImpl> dst = NewSurface(VXR_MEMORY_KVB, VXR_SURFACE_BGRA, 64, 16, 80);
    ClearCalls();
    // A width and height of 0 copy the whole source crop, here 64 x 16, as the pixel check below
    // confirms.
    ASSERT_EQ(src->CopySurfaceRegion(dst, 0, 0, 0, 0, 0, 0), VXR_OK);
    // The view of the source is made, used for the copy and released within the call; the Direct3D
    // 11 device is not called.
    EXPECT_EQ(m_pKVB->calls, (Calls{"InteropToCompute", "CopySurfaceRegion", "ReleaseSurface(attached)"}));
    EXPECT_TRUE(m_pDX->calls.empty());
    ExpectSameCropPixels(dst, 0, 0, src, 0, 0, 64, 16);
}

TEST_F(SurfaceTest, CopyThroughAnInteropViewOfTheDestination) {
    m_pKVB->interopFrom = m_pDX;
    m_pKVB->copyInside = true;
    VXRInterfacePtr_T<VXRSurfaceImpl> src = NewSurface(VXR_MEMORY_KVB, VXR_SURFACE_BGRA, 64, 16, 1);
    VXRInterfacePtr_T<VXRSurfaceImpl> dst = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_BGRA, 64, 16, 80);
    ClearCalls();
    // A 16 x 4 block from the source's corner goes to (8, 2) of the Direct3D 11 destination.
    ASSERT_EQ(src->CopySurfaceRegion(dst, 8, 2, 0, 0, 16, 4), VXR_OK);
    // Both devices record an InteropToCompute request; the copy and the release of the view happen
    // on the compute device.
    EXPECT_EQ(m_pDX->calls, Calls{"InteropToCompute"});
    EXPECT_EQ(m_pKVB->calls, (Calls{"InteropToCompute", "CopySurfaceRegion", "ReleaseSurface(attached)"}));
    ExpectSameCropPixels(dst, 8, 2, src, 0, 0, 16, 4);
}

TEST_F(SurfaceTest, CopyThroughHostMappings) {
    // map lets the Direct3D 11 device map surfaces to host memory, the road taken here because
    // neither device copies inside or views the other.
    m_pDX->map = true;
    VXRInterfacePtr_T<VXRSurfaceImpl> dx = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 64, 32, 1);
    VXRInterfacePtr_T<VXRSurfaceImpl> host = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 32, 90);

    // Into host memory: the source is mapped for reading.
    ClearCalls();
    // A 20 x 10 block from (4, 6) of the source goes to (2, 2) of the host surface.
    ASSERT_EQ(dx->CopySurfaceRegion(host, 2, 2, 4, 6, 20, 10), VXR_OK);
    // An interop view is requested first; mapping the source for reading follows.
    EXPECT_EQ(m_pDX->calls, (Calls{"InteropToCompute", "MapSurfaceToHost(read)"}));
    ExpectSameCropPixels(host, 2, 2, dx, 4, 6, 20, 10);

    // Into Direct3D 11 memory, part of it: the destination is read first and written back,
    // so the pixels around the rectangle stay.
    VXRInterfacePtr_T<VXRSurfaceImpl> before = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 32);
    ASSERT_EQ(dx->CopySurfaceRegion(before, 0, 0, 0, 0, 64, 32), VXR_OK);
    ClearCalls();
    // An 8 x 8 block from the host's corner goes to (10, 4) and ends at (18, 12), so the areas
    // before and after it are compared with the snapshot below.
    ASSERT_EQ(host->CopySurfaceRegion(dx, 10, 4, 0, 0, 8, 8), VXR_OK);
    // A partial write maps the destination for reading first, so WriteBack also returns the bytes
    // outside the rectangle unchanged.
    EXPECT_EQ(m_pDX->calls, (Calls{"InteropToCompute", "MapSurfaceToHost(read)", "WriteBack"}));
    ExpectSameCropPixels(dx, 10, 4, host, 0, 0, 8, 8);
    ExpectSameCropPixels(dx, 0, 0, before, 0, 0, 10, 4);
    ExpectSameCropPixels(dx, 18, 12, before, 18, 12, 46, 20);

    // The whole destination allocation: mapped without reading it.
    VXRSurfaceData* pRecord = dx->GetSurfaceData();
    ClearCalls();
    // Plane 0's pitch and vertical pitch as width and height cover the whole allocation, so the
    // destination is mapped without reading and then written back.
    ASSERT_EQ(host->CopySurfaceRegion(dx, 0, 0, 0, 0, pRecord->hPitch[0], pRecord->vPitch[0]), VXR_OK);
    EXPECT_EQ(m_pDX->calls, (Calls{"InteropToCompute", "MapSurfaceToHost", "WriteBack"}));
    ExpectSameCropPixels(dx, 0, 0, host, 0, 0, 64, 32);
}

TEST_F(SurfaceTest, CopyFailuresAndChecks) {
    TraceCapture trace;
    VXRInterfacePtr_T<VXRSurfaceImpl> nv12 = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 32);
    VXRInterfacePtr_T<VXRSurfaceImpl> nv12b = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 32, 16);
    VXRInterfacePtr_T<VXRSurfaceImpl> bgra = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, 64, 32);
    // An NV12 to BGRA copy is refused as an invalid argument, with one traced assertion.
    EXPECT_EQ(nv12->CopySurfaceRegion(bgra, 0, 0, 0, 0, 0, 0), VXR_INVALID_ARG);
    EXPECT_EQ(
        trace.Count(L"VXRSurfaceImpl", L"Assertion failed:CopySurfaceRegion() - src and dst should have same format"),
        1u);
    EXPECT_EQ(nv12->CopySurfaceRegion(nullptr, 0, 0, 0, 0, 0, 0), VXR_INVALID_POINTER);
    // Outside either allocation (the crop of nv12 is larger than nv12b's allocation).
    EXPECT_EQ(nv12->CopySurfaceRegion(nv12b, 0, 0, 0, 0, 512, 2), VXR_OUT_OF_RANGE);
    EXPECT_EQ(nv12->CopySurfaceRegion(nv12b, 0, 0, 0, 0, 2, 512), VXR_OUT_OF_RANGE);
    // A negative position counts as out of range, while a negative size is an invalid argument.
    EXPECT_EQ(nv12->CopySurfaceRegion(nv12b, -4, 0, 0, 0, 2, 2), VXR_OUT_OF_RANGE);
    EXPECT_EQ(nv12->CopySurfaceRegion(nv12b, 0, 0, 0, 0, -2, 2), VXR_INVALID_ARG);
    // Copies between devices that can neither share nor map memory.
    VXRInterfacePtr_T<VXRSurfaceImpl> dx = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 64, 32);
    // Host to Direct3D 11 with map unset: no inside copy, view or mapping is available, so the
    // copy ends VXR_NOT_SUPPORTED after a traced failed destination map.
    EXPECT_EQ(nv12->CopySurfaceRegion(dx, 0, 0, 0, 0, 8, 8), VXR_NOT_SUPPORTED);
    EXPECT_EQ(trace.Count(L"VXRSurfaceImpl", L"CopySurfaceRegion - pDstDevice->MapSurfaceToHost failed"), 1u);
    // The failed road gave back any holder it had made.
    EXPECT_EQ(m_pDX->liveHolders, 0);
    // An empty source, an empty destination.
    VXRInterfacePtr_T<VXRSurfaceImpl> empty(new VXRSurfaceImpl(m_pContext));
    // An unallocated source answers VXR_NOT_INITIALIZED, even when copying onto itself.
    EXPECT_EQ(empty->CopySurfaceRegion(empty, 0, 0, 0, 0, 1, 1), VXR_NOT_INITIALIZED);
}

namespace {

// A surface made outside the framework: it answers VXRSurface but not VXRSurfaceEx.
class ForeignSurface : public VXRInterfaceImpl<VXRSurface>, public VXRPropertyStorageImpl {
public:
    // Only the VXRSurface chain is answered, so a query for VXRSurfaceEx fails and framework code
    // cannot reach a surface record.
    VXR_RESULT QueryInterface(const VXRGuid& iid, void** pp) override {
        return VXRInterfaceImpl<VXRSurface>::QueryInterface(iid, pp);
    }
    VXR_MEMORY_TYPE GetMemoryType() override { return VXR_MEMORY_HOST; }
    VXR_RESULT Duplicate(VXR_MEMORY_TYPE, VXRData**) override { return VXR_NOT_IMPLEMENTED; }
    VXR_RESULT Convert(VXR_MEMORY_TYPE) override { return VXR_NOT_IMPLEMENTED; }
    VXR_DATA_TYPE GetDataType() override { return VXR_DATA_SURFACE; }
    bool IsValid() override { return true; }
    void SetPts(int64_t) override {}
    int64_t GetPts() override { return -1; }
    void SetDuration(int64_t) override {}
    int64_t GetDuration() override { return -1; }
    // Reports a plausible two-plane NV12 surface, so a copy that is refused is refused for being
    // foreign, not for its format.
    VXR_SURFACE_FORMAT GetFormat() override { return VXR_SURFACE_NV12; }
    uint32_t GetPlanesCount() override { return 2; }
    // No plane objects exist; each request answers null.
    VXRPlane* GetPlaneAt(uint32_t) override { return nullptr; }
    VXRPlane* GetPlane(VXR_PLANE_TYPE) override { return nullptr; }
    VXR_FRAME_TYPE GetFrameType() override { return VXR_FRAME_PROGRESSIVE; }
    void SetFrameType(VXR_FRAME_TYPE) override {}
    // These override the surface observer methods; the using declarations below bring the property
    // storage's methods of the same names back into view, which these overrides would otherwise
    // hide.
    void AddObserver(VXRSurfaceObserver*) override {}
    void RemoveObserver(VXRSurfaceObserver*) override {}
    using VXRPropertyStorageImpl::AddObserver;
    using VXRPropertyStorageImpl::RemoveObserver;
};

}  // namespace

TEST_F(SurfaceTest, CopyToASurfaceMadeElsewhereIsRefused) {
    VXRInterfacePtr_T<VXRSurfaceImpl> nv12 = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 32);
    VXRInterfacePtr_T<ForeignSurface> foreign(new ForeignSurface());
    // Same format and a zero-size region: the refusal comes from the destination lacking
    // VXRSurfaceEx.
    EXPECT_EQ(nv12->CopySurfaceRegion(foreign, 0, 0, 0, 0, 0, 0), VXR_INVALID_ARG);
}

// ---- duplication ---------------------------------------------------------------------------

TEST_F(SurfaceTest, DuplicateKeepsSizeCropTimesAndFrameType) {
    // map lets the Direct3D 11 duplicate receive its pixels, as in CopyThroughHostMappings.
    m_pDX->map = true;
    RecordingObserver observer;
    VXRInterfacePtr_T<VXRSurfaceImpl> source = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 100, 60);
    // Crop, timestamps, frame type, a property and an observer are set to see which of them a
    // duplicate carries.
    source->SetCrop(10, 4, 50, 30);
    source->SetPts(123);
    source->SetDuration(456);
    source->SetFrameType(static_cast<VXR_FRAME_TYPE>(0x05000000));
    source->SetProperty(L"Name", 1);
    source->AddObserver(&observer);

    for (VXR_MEMORY_TYPE type : {VXR_MEMORY_HOST, VXR_MEMORY_DX11}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        VXRData* pData = nullptr;
        ASSERT_EQ(source->Duplicate(type, &pData), VXR_OK);
        VXRInterfacePtr_T<VXRData> holder;
        // Duplicate hands back a new reference; Attach takes it over without adding one, so the
        // holder releases it at the end of each pass.
        holder.Attach(pData);
        // The adapted pointer queries VXRSurfaceEx from the data object; null would mean the
        // duplicate is not a framework surface.
        VXRInterfacePtr_TAdapted<VXRSurfaceEx> copy(holder);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetMemoryType(), type);
        EXPECT_EQ(copy->GetFormat(), VXR_SURFACE_NV12);
        // Pitches, offsets and crop sizes match plane by plane for both NV12 planes, whatever the
        // memory type.
        for (uint32_t i = 0; i < 2; ++i) {
            EXPECT_EQ(copy->GetPlaneAt(i)->GetHPitch(), source->GetPlaneAt(i)->GetHPitch());
            EXPECT_EQ(copy->GetPlaneAt(i)->GetVPitch(), source->GetPlaneAt(i)->GetVPitch());
            EXPECT_EQ(copy->GetPlaneAt(i)->GetOffsetX(), source->GetPlaneAt(i)->GetOffsetX());
            EXPECT_EQ(copy->GetPlaneAt(i)->GetOffsetY(), source->GetPlaneAt(i)->GetOffsetY());
            EXPECT_EQ(copy->GetPlaneAt(i)->GetWidth(), source->GetPlaneAt(i)->GetWidth());
            EXPECT_EQ(copy->GetPlaneAt(i)->GetHeight(), source->GetPlaneAt(i)->GetHeight());
        }
        EXPECT_EQ(copy->GetPts(), 123);
        EXPECT_EQ(copy->GetDuration(), 456);
        EXPECT_EQ(static_cast<int32_t>(copy->GetFrameType()), 0x05000000);
        // Properties are not copied: the duplicate has none.
        EXPECT_EQ(copy->GetPropertyCount(), 0);
        EXPECT_EQ(copy->GetInteropedFrom(), nullptr);
        // Pixels are compared only inside the 50 x 30 crop at (10, 4).
        ExpectSameCropPixels(static_cast<VXRSurfaceImpl*>(copy.GetPtr()), 10, 4, source, 10, 4, 50, 30);
    }
    EXPECT_TRUE(observer.natives.empty());  // duplicates carry no observers
    source->RemoveObserver(&observer);

    VXRInterfacePtr_T<VXRSurfaceImpl> empty(new VXRSurfaceImpl(m_pContext));
    // Sentinel value showing that the failing calls below leave the output untouched.
    VXRData* pData = reinterpret_cast<VXRData*>(0x1);
    EXPECT_EQ(empty->Duplicate(VXR_MEMORY_HOST, &pData), VXR_NOT_INITIALIZED);  // no division by a pixel size of 0
    // No device is registered for DX9, so duplication is refused.
    EXPECT_EQ(source->Duplicate(VXR_MEMORY_DX9, &pData), VXR_NO_DEVICE);
    EXPECT_EQ(pData, reinterpret_cast<VXRData*>(0x1));
    EXPECT_EQ(source->Duplicate(VXR_MEMORY_HOST, static_cast<VXRData**>(nullptr)), VXR_INVALID_POINTER);
}

// ---- conversion ----------------------------------------------------------------------------

TEST_F(SurfaceTest, InteropViewRoundTripTellsNoObserver) {
    // The compute device can view Direct3D 11 memory, so converting to it makes a view over the
    // same memory.
    m_pKVB->interopFrom = m_pDX;
    RecordingObserver observer;
    VXRInterfacePtr_T<VXRSurfaceImpl> surface = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 64, 32);
    surface->SetCrop(2, 2, 20, 10);
    surface->AddObserver(&observer);
    void* native = surface->GetPlaneAt(0)->GetNative();

    EXPECT_EQ(surface->Convert(VXR_MEMORY_DX11), VXR_OK);  // its own type
    ASSERT_EQ(surface->Convert(VXR_MEMORY_KVB), VXR_OK);
    EXPECT_EQ(surface->GetMemoryType(), VXR_MEMORY_KVB);
    // The view remembers the device whose memory it shows, keeps the crop and holds one interop
    // holder, while the Direct3D 11 block stays allocated beneath it.
    EXPECT_EQ(surface->GetInteropedFrom(), m_pDX);
    EXPECT_EQ(surface->GetPlaneAt(0)->GetWidth(), 20);
    EXPECT_EQ(m_pKVB->liveHolders, 1);
    EXPECT_EQ(m_pDX->liveBlocks, 1);
    // Back to Direct3D 11: the view is dropped, the original native pointer returns, and no
    // observer is told because the memory itself was never released.
    ASSERT_EQ(surface->Convert(VXR_MEMORY_DX11), VXR_OK);
    EXPECT_EQ(surface->GetMemoryType(), VXR_MEMORY_DX11);
    EXPECT_EQ(surface->GetInteropedFrom(), nullptr);
    EXPECT_EQ(surface->GetPlaneAt(0)->GetNative(), native);
    EXPECT_EQ(m_pKVB->liveHolders, 0);
    EXPECT_TRUE(observer.natives.empty());

    // A view destroyed as it is: the view ends first, then the memory goes back.
    ASSERT_EQ(surface->Convert(VXR_MEMORY_KVB), VXR_OK);
    ClearCalls();
    // Dropping the last reference to a surface that is still a view: the compute device releases
    // its attached view, the Direct3D 11 device releases the memory, and the observer is told with
    // the original native pointer.
    surface = nullptr;
    EXPECT_EQ(m_pKVB->calls, Calls{"ReleaseSurface(attached)"});
    EXPECT_EQ(m_pDX->calls, Calls{"ReleaseSurface"});
    EXPECT_EQ(observer.natives, std::vector<void*>{native});
}

TEST_F(SurfaceTest, InteropViewConvertedToAThirdTypeKeepsNothingBehind) {
    m_pKVB->interopFrom = m_pDX;
    m_pDX->map = true;
    VXRInterfacePtr_T<VXRSurfaceImpl> surface = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_BGRA, 32, 8, 3);
    VXRInterfacePtr_T<VXRSurfaceImpl> reference = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, 32, 8, 3);
    // The view is then converted onto host memory; afterwards neither the view's holder nor the
    // Direct3D 11 block beneath it may remain, and the pixels must equal those of a host surface
    // made with the same seed.
    ASSERT_EQ(surface->Convert(VXR_MEMORY_KVB), VXR_OK);
    ASSERT_EQ(surface->Convert(VXR_MEMORY_HOST), VXR_OK);
    EXPECT_EQ(surface->GetMemoryType(), VXR_MEMORY_HOST);
    EXPECT_EQ(surface->GetInteropedFrom(), nullptr);
    EXPECT_EQ(m_pKVB->liveHolders, 0);
    EXPECT_EQ(m_pDX->liveBlocks, 0);
    ExpectSameCropPixels(surface, 0, 0, reference, 0, 0, 32, 8);
}

TEST_F(SurfaceTest, ConvertByCopyTellsEachObserverOnce) {
    // map lets the host to Direct3D 11 copy go through a mapping of the destination.
    m_pDX->map = true;
    RecordingObserver first, second;
    VXRInterfacePtr_T<VXRSurfaceImpl> surface = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 100, 50, 7);
    VXRInterfacePtr_T<VXRSurfaceImpl> reference = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 100, 50, 7);
    // A crop, a property and two observers that the conversion must keep or notify.
    surface->SetCrop(4, 2, 60, 30);
    surface->SetProperty(L"Kept", 3);
    surface->AddObserver(&first);
    surface->AddObserver(&second);
    void* oldNative = surface->GetPlaneAt(0)->GetNative();
    const int32_t oldPitch = surface->GetPlaneAt(0)->GetHPitch();

    // Conversion by copy: new memory is filled and the old memory released, so each observer is
    // told once with the old native pointer.
    ASSERT_EQ(surface->Convert(VXR_MEMORY_DX11), VXR_OK);
    EXPECT_EQ(surface->GetMemoryType(), VXR_MEMORY_DX11);
    EXPECT_EQ(first.natives, std::vector<void*>{oldNative});
    EXPECT_EQ(second.natives, std::vector<void*>{oldNative});
    EXPECT_EQ(surface->GetPlaneAt(0)->GetOffsetX(), 4);
    EXPECT_EQ(surface->GetPlaneAt(0)->GetWidth(), 60);
    EXPECT_EQ(surface->GetPlaneAt(0)->GetHPitch(), oldPitch);  // 256 is a multiple of 64 already
    EXPECT_TRUE(surface->HasProperty(L"Kept"));
    ExpectSameCropPixels(surface, 4, 2, reference, 4, 2, 60, 30);

    // The list was emptied: a later memory change tells nobody.
    ASSERT_EQ(surface->Convert(VXR_MEMORY_HOST), VXR_OK);
    // Still one entry: the second conversion released memory too, but no observer was registered
    // any more.
    EXPECT_EQ(first.natives.size(), 1u);
    ExpectSameCropPixels(surface, 4, 2, reference, 4, 2, 60, 30);
}

TEST_F(SurfaceTest, FailedConvertKeepsTheMemory) {
    TraceCapture trace;
    RecordingObserver observer;
    VXRInterfacePtr_T<VXRSurfaceImpl> surface = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 32, 4);
    surface->AddObserver(&observer);
    void* native = surface->GetPlaneAt(0)->GetNative();

    // The Direct3D 11 test device neither shares nor maps memory here: the copy fails.
    EXPECT_EQ(surface->Convert(VXR_MEMORY_DX11), VXR_NOT_SUPPORTED);
    // The surface keeps its type and memory, and no observer hears of a release.
    EXPECT_EQ(surface->GetMemoryType(), VXR_MEMORY_HOST);
    EXPECT_EQ(surface->GetPlaneAt(0)->GetNative(), native);
    EXPECT_TRUE(observer.natives.empty());
    EXPECT_EQ(m_pDX->liveBlocks, 0);  // the new memory went back

    // No device is registered for OpenGL; one assertion is traced.
    EXPECT_EQ(surface->Convert(VXR_MEMORY_OPENGL), VXR_NO_DEVICE);
    EXPECT_EQ(trace.Count(L"VXRSurfaceImpl", L"Assertion failed:GetContext()->GetDevice(type) != NULL"), 1u);
    VXRInterfacePtr_T<VXRSurfaceImpl> empty(new VXRSurfaceImpl(m_pContext));
    // An unallocated surface cannot be converted.
    EXPECT_EQ(empty->Convert(VXR_MEMORY_DX11), VXR_NOT_INITIALIZED);
    surface->RemoveObserver(&observer);
}

TEST_F(SurfaceTest, AFailedInteropEndsTheCopyAndTheConversion) {
    TraceCapture trace;
    RecordingObserver observer;
    // The compute device offers views of Direct3D 11 memory, but its interop call fails with the
    // given code; mapping is enabled on both devices so that any other road would show up in the
    // call logs.
    m_pKVB->interopFrom = m_pDX;
    m_pKVB->copyInside = true;
    m_pKVB->interopAnswer = VXR_OPENCL_FAILED;
    m_pDX->map = true;
    m_pKVB->map = true;
    VXRInterfacePtr_T<VXRSurfaceImpl> dx = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 64, 32, 1);
    VXRInterfacePtr_T<VXRSurfaceImpl> kvb = NewSurface(VXR_MEMORY_KVB, VXR_SURFACE_NV12, 64, 32, 60);
    VXRInterfacePtr_T<VXRSurfaceImpl> before = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 32);
    // Snapshot of the destination's pixels, to show that the failed copy wrote nothing.
    ASSERT_EQ(kvb->CopySurfaceRegion(before, 0, 0, 0, 0, 0, 0), VXR_OK);

    // The copy answers the interop's code: no other road is tried, nothing is written.
    ClearCalls();
    EXPECT_EQ(dx->CopySurfaceRegion(kvb, 0, 0, 0, 0, 0, 0), VXR_OPENCL_FAILED);
    // Only the failed view request is logged; neither device is asked to map.
    EXPECT_EQ(m_pKVB->calls, Calls{"InteropToCompute"});
    EXPECT_TRUE(m_pDX->calls.empty());
    ExpectSameCropPixels(kvb, 0, 0, before, 0, 0, 64, 32);

    // The conversion answers VXR_FAIL and keeps the surface as it was.
    dx->AddObserver(&observer);
    void* native = dx->GetPlaneAt(0)->GetNative();
    ClearCalls();
    // The interop code is not passed on; the failure is traced as a failed InteropSurface and the
    // surface is not marked as a view.
    EXPECT_EQ(dx->Convert(VXR_MEMORY_KVB), VXR_FAIL);
    EXPECT_EQ(trace.Count(L"VXRSurfaceImpl", L"Assertion failed:Convert() - InteropSurface failed"), 1u);
    EXPECT_EQ(m_pKVB->calls, Calls{"InteropToCompute"});
    EXPECT_EQ(dx->GetMemoryType(), VXR_MEMORY_DX11);
    EXPECT_EQ(dx->GetPlaneAt(0)->GetNative(), native);
    EXPECT_EQ(dx->GetInteropedFrom(), nullptr);
    EXPECT_TRUE(observer.natives.empty());
    dx->RemoveObserver(&observer);
}

// ---- pixel reads ---------------------------------------------------------------------------

TEST_F(SurfaceTest, PixelsOfHostSurfaces) {
    // NV12 at 64 x 32 with seed 2; each read is checked against the record's bytes.
    VXRInterfacePtr_T<VXRSurfaceImpl> nv12 = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 32, 2);
    const VXRSurfaceData* pRecord = nv12->GetSurfaceData();
    int32_t values[4] = {};
    int32_t ids[4] = {};
    // In-out: the room in values and ids on entry, the number of components written on return.
    uint32_t size = 4;
    // Pixel (5, 3): Y from plane 0 at column 5, row 3; U and V from plane 1 at row 3 / 2 = 1 and
    // chroma column 5 / 2 = 2, whose two bytes start at 2 x 2 = 4.
    ASSERT_EQ(nv12->GetPixel(5, 3, values, ids, &size), VXR_OK);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(ids[0], VXR_SURFACE_COMPONENT_Y);
    EXPECT_EQ(ids[1], VXR_SURFACE_COMPONENT_U);
    EXPECT_EQ(ids[2], VXR_SURFACE_COMPONENT_V);
    EXPECT_EQ(values[0], ByteAt(pRecord, 0, 5, 3));
    EXPECT_EQ(values[1], ByteAt(pRecord, 1, 2 * 2, 1));
    EXPECT_EQ(values[2], ByteAt(pRecord, 1, 2 * 2 + 1, 1));

    // Relative to the crop.
    nv12->SetCrop(8, 4, 20, 10);
    size = 3;
    // With the crop at (8, 4), pixel (0, 0) reads plane 0 at (8, 4) and plane 1 at chroma column
    // 4, byte 8, row 2.
    ASSERT_EQ(nv12->GetPixel(0, 0, values, ids, &size), VXR_OK);
    EXPECT_EQ(values[0], ByteAt(pRecord, 0, 8, 4));
    EXPECT_EQ(values[1], ByteAt(pRecord, 1, 8, 2));

    size = 2;
    // Room for 2 components is too little for NV12's 3.
    EXPECT_EQ(nv12->GetPixel(0, 0, values, ids, &size), VXR_OUT_OF_RANGE);
    size = 3;
    // x 20 equals the crop width of 20, one past the last column; a negative y is refused too.
    EXPECT_EQ(nv12->GetPixel(20, 0, values, ids, &size), VXR_OUT_OF_RANGE);
    EXPECT_EQ(nv12->GetPixel(0, -1, values, ids, &size), VXR_OUT_OF_RANGE);
    EXPECT_EQ(nv12->GetPixel(0, 0, nullptr, ids, &size), VXR_INVALID_POINTER);
    EXPECT_EQ(nv12->GetPixel(0, 0, values, nullptr, &size), VXR_INVALID_POINTER);
    EXPECT_EQ(nv12->GetPixel(0, 0, values, ids, nullptr), VXR_INVALID_POINTER);

    // A crop set beyond the allocation is not read past the memory.
    nv12->SetCrop(0, 0, 4000, 4000);
    // (3000, 3000) lies inside the 4000 x 4000 crop but past the 64 x 32 memory.
    EXPECT_EQ(nv12->GetPixel(3000, 3000, values, ids, &size), VXR_OUT_OF_RANGE);

    // BGRA has one plane of four-byte pixels: component c of pixel (3, 2) is byte 3 x 4 + c of row
    // 2.
    VXRInterfacePtr_T<VXRSurfaceImpl> bgra = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, 16, 16, 9);
    size = 4;
    ASSERT_EQ(bgra->GetPixel(3, 2, values, ids, &size), VXR_OK);
    EXPECT_EQ(size, 4u);
    // Component ids, listed in the order their bytes are stored.
    const int32_t expectedIds[4] = {6, 5, 4, 7};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(ids[c], expectedIds[c]);
        EXPECT_EQ(values[c], ByteAt(bgra->GetSurfaceData(), 0, 3 * 4 + c, 2));
    }

    VXRInterfacePtr_T<VXRSurfaceImpl> empty(new VXRSurfaceImpl(m_pContext));
    // An unallocated surface answers VXR_FAIL.
    EXPECT_EQ(empty->GetPixel(0, 0, values, ids, &size), VXR_FAIL);
}

TEST_F(SurfaceTest, PixelsOfDeviceSurfacesThroughAMapping) {
    m_pDX->copyInside = true;
    m_pDX->map = true;
    // Reads from Direct3D 11 memory are compared with reads at the same point of a host surface
    // with the same seed and crop.
    VXRInterfacePtr_T<VXRSurfaceImpl> dx = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, 64, 32, 6);
    VXRInterfacePtr_T<VXRSurfaceImpl> host = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 32, 6);
    dx->SetCrop(2, 2, 40, 20);
    host->SetCrop(2, 2, 40, 20);
    struct Point {
        int32_t x, y;
    };
    // The crop's first pixel, an inner one, and the last pixel of the 40 x 20 crop.
    for (const Point& point : {Point{0, 0}, Point{7, 5}, Point{39, 19}}) {
        int32_t expected[3] = {}, ids[3] = {}, values[3] = {};
        uint32_t size = 3;
        ASSERT_EQ(host->GetPixel(point.x, point.y, expected, ids, &size), VXR_OK);
        // The context counts surface allocations, so one more per read shows that a small block
        // was made.
        const int calls = m_pContext->m_allocSurfaceCalls;
        size = 3;
        ASSERT_EQ(dx->GetPixel(point.x, point.y, values, ids, &size), VXR_OK);
        EXPECT_EQ(size, 3u);
        EXPECT_EQ(m_pContext->m_allocSurfaceCalls, calls + 1);  // one 2 x 2 block
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(values[c], expected[c]) << point.x << "," << point.y << " component " << c;
        }
    }

    // A block that would leave the crop: the whole surface is duplicated instead.
    VXRInterfacePtr_T<VXRSurfaceImpl> yuy2 = NewSurface(VXR_MEMORY_DX11, VXR_SURFACE_YUY2, 64, 8, 8);
    VXRInterfacePtr_T<VXRSurfaceImpl> yuy2Host = NewSurface(VXR_MEMORY_HOST, VXR_SURFACE_YUY2, 64, 8, 8);
    // With a crop 5 wide, a 2-pixel block at x 4 would reach column 5, past the last column, 4.
    yuy2->SetCrop(0, 0, 5, 8);
    yuy2Host->SetCrop(0, 0, 5, 8);
    int32_t expected[2] = {}, values[2] = {}, ids[2] = {};
    uint32_t size = 2;
    ASSERT_EQ(yuy2Host->GetPixel(4, 7, expected, ids, &size), VXR_OK);
    const int calls = m_pContext->m_allocSurfaceCalls;
    size = 2;
    ASSERT_EQ(yuy2->GetPixel(4, 7, values, ids, &size), VXR_OK);
    // The allocation count stays the same, unlike the block reads above, which each added one.
    EXPECT_EQ(m_pContext->m_allocSurfaceCalls, calls);
    // Both components match the read of the host surface at the same point.
    EXPECT_EQ(values[0], expected[0]);
    EXPECT_EQ(values[1], expected[1]);
}
