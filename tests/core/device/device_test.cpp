// The device base, the scope guards and the host-memory device.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "devicescopeguards.h"
#include "testsupport.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// Fixture that gives each test a fresh TestContext, held by one Acquire that TearDown releases,
// together with that context's host device.
class DeviceTest : public testing::Test {
protected:
    void SetUp() override {
        m_pContext = new TestContext();
        m_pContext->Acquire();
        m_pHost = m_pContext->GetHostDevice();
    }
    void TearDown() override { m_pContext->Release(); }

    // Downcast for members that only the host implementation has, such as GetPerformanceCounter.
    // It gives null if the host is some other type.
    VXRDeviceHostImpl* Host() { return dynamic_cast<VXRDeviceHostImpl*>(m_pHost); }

    TestContext* m_pContext = nullptr;
    VXRDevice* m_pHost = nullptr;
};

// Reads the process-wide count of a VXRDeviceHostImpl event. Counts carry over between tests, so
// tests take a value first and compare differences.
int64_t Events(const wchar_t* name) { return VXRDebugGetEventsCount(L"VXRDeviceHostImpl", name); }

}  // namespace

// ---- device base ---------------------------------------------------------------------------

TEST_F(DeviceTest, BaseAnswersNotSupportedAndTouchesNothing) {
    // BaseOnlyDevice is expected to keep every operation at the base default, which answers
    // VXR_NOT_SUPPORTED.
    VXRInterfacePtr_T<BaseOnlyDevice> device(new BaseOnlyDevice(VXR_MEMORY_DX11, m_pContext));
    void* handle = reinterpret_cast<void*>(0x1234);
    uint8_t bytes[16] = {1, 2, 3};
    VXRSurfaceData data;
    // Fills data with 0x5A and keeps a copy, so any write by a refused call shows in the final
    // memcmp. The same holds for the preset handle, pHolder, format and bytes.
    std::memset(&data, 0x5A, sizeof(data));
    VXRSurfaceData before = data;
    VXR_SURFACE_FORMAT format = VXR_SURFACE_NV12;
    VXRDevice::ResourceHolder* pHolder = reinterpret_cast<VXRDevice::ResourceHolder*>(0x99);
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {1, 1, 1};

    EXPECT_EQ(device->GetType(), VXR_MEMORY_DX11);
    EXPECT_EQ(device->AllocBuffer(16, &handle), VXR_NOT_SUPPORTED);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(device->AquireBuffer(bytes, false), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->ReleaseBuffer(bytes, false), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->CopyBuffer(bytes, 0, bytes + 8, 0, 8), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->CopyBufferToHost(bytes, bytes + 8, 0, 8, true), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->CopyBufferFromHost(bytes, 0, bytes + 8, 8, true), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->FillBuffer(bytes, 0, 16, bytes, 1), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->CreateSurface(VXR_SURFACE_NV12, 16, 16, &data), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->AdjustInnerSurface(&format, 16, 16, 16, bytes, &data), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->ReleaseSurface(&data, false), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->InteropToCompute(&data, &data, &pHolder), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->MapSurfaceToHost(&data, &data, 0, 0, 1, 1, true, true, &pHolder), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->CopySurfaceRegion(&data, 0, 0, &data, 0, 0, 1, 1), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->CopyImageToHost(bytes, bytes, origin, region, 16, true), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->CopyImageFromHost(bytes, origin, bytes, region, 16, true), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->CopyImage(bytes, origin, bytes, origin, region), VXR_NOT_SUPPORTED);
    EXPECT_EQ(device->FillImage(bytes, origin, region, bytes), VXR_NOT_SUPPORTED);
    EXPECT_EQ(std::memcmp(&data, &before, sizeof(data)), 0);
    EXPECT_EQ(format, VXR_SURFACE_NV12);
    EXPECT_EQ(pHolder, reinterpret_cast<VXRDevice::ResourceHolder*>(0x99));
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[8], 0);
}

TEST_F(DeviceTest, BaseKeepsTypeValueContextAndCounter) {
    VXRInterfacePtr_T<BaseOnlyDevice> device(new BaseOnlyDevice(VXR_MEMORY_KVB, m_pContext));
    EXPECT_EQ(device->GetContext(), m_pContext);
    ASSERT_NE(device->GetPerformanceCounter(), nullptr);
    // The counter name is "VXRDevice:" followed by the memory type: KVB here, HOST for the host
    // device.
    EXPECT_STREQ(device->GetPerformanceCounter()->GetName(), L"VXRDevice:KVB");
    EXPECT_STREQ(Host()->GetPerformanceCounter()->GetName(), L"VXRDevice:HOST");
    // The device value starts at 0 and reads back what SetDeviceValue stored.
    EXPECT_EQ(m_pHost->GetDeviceValue(), 0);
    EXPECT_EQ(m_pHost->SetDeviceValue(7), VXR_OK);
    EXPECT_EQ(m_pHost->GetDeviceValue(), 7);

    // Interfaces: VXRInterface, the device's own and VXRDevice.
    void* p = nullptr;
    // A successful QueryInterface adds a reference, so each returned pointer is released at once
    // to keep the count balanced.
    EXPECT_EQ(m_pHost->QueryInterface(VXRDeviceHost::IID(), &p), VXR_OK);
    static_cast<VXRDeviceHost*>(p)->Release();
    EXPECT_EQ(m_pHost->QueryInterface(VXRDevice::IID(), &p), VXR_OK);
    EXPECT_EQ(p, static_cast<void*>(m_pHost));
    static_cast<VXRDevice*>(p)->Release();
    p = nullptr;
    // An interface the host lacks gives VXR_NO_INTERFACE and leaves p null.
    EXPECT_EQ(m_pHost->QueryInterface(VXRDeviceDX11::IID(), &p), VXR_NO_INTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(DeviceTest, LockIsReentrantAndExclusive) {
    // The lock counts nested Lock calls from one thread. Another thread waits in VXRDeviceLock
    // until that count falls back to zero.
    EXPECT_EQ(m_pHost->Lock(), VXR_OK);
    EXPECT_EQ(m_pHost->Lock(), VXR_OK);
    std::atomic<bool> entered(false);
    std::thread other([&] {
        VXRDeviceLock lock(m_pHost);
        entered = true;
    });
    // The 20 ms pause gives the other thread time to reach its lock. If entered is still false
    // after it, the thread is blocked and not merely unstarted.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    EXPECT_EQ(m_pHost->Unlock(), VXR_OK);
    // After one Unlock the outer Lock still holds, so the other thread must still wait.
    EXPECT_FALSE(entered.load());
    EXPECT_EQ(m_pHost->Unlock(), VXR_OK);
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST_F(DeviceTest, ContextLockUnlocksOnlyWhatItLocked) {
    { VXRContextLock lock(nullptr); }
    { VXRContextLock lock(m_pContext); }  // answers VXR_NOT_SUPPORTED
    // Neither a null context nor a lock call answered with VXR_NOT_SUPPORTED leaves anything to
    // unlock. Once the answer is VXR_OK, the guard unlocks exactly once when it ends.
    EXPECT_EQ(m_pContext->m_openGLUnlocks, 0);
    m_pContext->m_openGLAnswer = VXR_OK;
    { VXRContextLock lock(m_pContext); }
    EXPECT_EQ(m_pContext->m_openGLUnlocks, 1);
}

TEST(CheckRegion, Cases) {
    struct Case {
        int32_t sx, sy, dstW, dstH;
        bool origin;
        int32_t ox, oy;
        int32_t srcW, srcH;
        bool rect;
        int32_t l, t, r, b;
        VXR_RESULT expected;
    };
    // origin and rect are passed as nullptr when their flags are false. The last case, with 0 as
    // its first value, must fail.
    const Case cases[] = {
        {1, 1, 100, 100, false, 0, 0, 100, 100, false, 0, 0, 0, 0, VXR_OK},
        {1, 1, 100, 100, true, 1, 0, 100, 100, false, 0, 0, 0, 0, VXR_FAIL},  // full width no longer fits
        {1, 1, 100, 100, true, 50, 50, 100, 100, true, 0, 0, 50, 50, VXR_OK},
        {1, 1, 100, 100, true, 51, 50, 100, 100, true, 0, 0, 50, 50, VXR_FAIL},
        {1, 1, 100, 100, true, 100, 0, 100, 100, true, 0, 0, 0, 1, VXR_FAIL},  // empty
        {2, 2, 4, 4, false, 0, 0, 4, 4, true, 2, 2, 6, 6, VXR_OK},             // 2 x 2 at (1, 1)
        {2, 2, 2, 2, false, 0, 0, 4, 4, true, 2, 2, 6, 6, VXR_OK},
        {2, 2, 1, 2, false, 0, 0, 4, 4, true, 2, 2, 6, 6, VXR_FAIL},
        {1, 1, 100, 100, true, -1, 0, 100, 100, true, 0, 0, 10, 10, VXR_FAIL},   // negative point
        {2, 2, 100, 100, false, 0, 0, 100, 100, true, -1, 0, 10, 10, VXR_FAIL},  // negative offset
        {1, 1, INT32_MAX, INT32_MAX, true, INT32_MAX - 1, 0, INT32_MAX, INT32_MAX, true, INT32_MIN, 0, INT32_MAX, 1,
         VXR_FAIL},  // would overflow 32 bits
        {0, 1, 100, 100, false, 0, 0, 100, 100, false, 0, 0, 0, 0, VXR_FAIL},
    };
    for (const Case& c : cases) {
        const int32_t origin[2] = {c.ox, c.oy};
        const int32_t rect[4] = {c.l, c.t, c.r, c.b};
        // &c - cases is the case index, printed when a case fails.
        EXPECT_EQ(VXRDeviceImpl::CheckRegion(c.sx, c.sy, c.dstW, c.dstH, c.origin ? origin : nullptr, c.srcW, c.srcH,
                                             c.rect ? rect : nullptr),
                  c.expected)
            << "case " << (&c - cases);
    }
}

// ---- host device: buffers -----------------------------------------------------------------------

TEST_F(DeviceTest, HostBlockLayoutAndReferenceCounts) {
    const int64_t created = Events(L"Buffer:Created");
    const int64_t released = Events(L"Buffer:Released");
    void* handle = nullptr;
    // A host block puts a 32-byte descriptor before a 16-byte-aligned payload and a 16-byte guard
    // right after the payload. The descriptor records the reference count, the requested size and
    // the start of the whole block.
    ASSERT_EQ(m_pHost->AllocBuffer(100, &handle), VXR_OK);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handle) % 16, 0u);
    const uint8_t* bytes = static_cast<const uint8_t*>(handle);
    const VXRHostBlockDesc* pDesc = reinterpret_cast<const VXRHostBlockDesc*>(bytes - 32);
    EXPECT_EQ(pDesc->refCounter, 1);
    EXPECT_EQ(pDesc->size, 100u);
    EXPECT_EQ(pDesc->block, bytes - 32);
    const uint8_t guard[16] = {0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                               0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
    EXPECT_EQ(std::memcmp(bytes + 100, guard, 16), 0);
    EXPECT_EQ(Events(L"Buffer:Created"), created + 1);

    // AquireBuffer raises the count to 2. The first ReleaseBuffer only lowers it; the second frees
    // the block, and only that one fires Buffer:Released.
    EXPECT_EQ(m_pHost->AquireBuffer(handle, false), VXR_OK);
    EXPECT_EQ(pDesc->refCounter, 2);
    EXPECT_EQ(m_pHost->ReleaseBuffer(handle, false), VXR_OK);
    EXPECT_EQ(Events(L"Buffer:Released"), released);
    EXPECT_EQ(m_pHost->ReleaseBuffer(handle, false), VXR_OK);
    EXPECT_EQ(Events(L"Buffer:Released"), released + 1);

    // Attached memory belongs to the caller: nothing happens, whatever the pointer.
    uint8_t own[8];
    // With attached set to true, acquire and release do nothing, even for nullptr, and no release
    // event fires.
    EXPECT_EQ(m_pHost->AquireBuffer(own, true), VXR_OK);
    EXPECT_EQ(m_pHost->ReleaseBuffer(own, true), VXR_OK);
    EXPECT_EQ(m_pHost->AquireBuffer(nullptr, true), VXR_OK);
    EXPECT_EQ(Events(L"Buffer:Released"), released + 1);
}

TEST_F(DeviceTest, HostGuardDamageIsReported) {
    TraceCapture trace;
    void* handle = nullptr;
    ASSERT_EQ(m_pHost->AllocBuffer(10, &handle), VXR_OK);
    // Index 10 overwrites the first guard byte. ReleaseBuffer still returns VXR_OK but traces one
    // failed guard comparison.
    static_cast<uint8_t*>(handle)[10] = 0xEE;  // one byte past the payload
    EXPECT_EQ(m_pHost->ReleaseBuffer(handle, false), VXR_OK);
    EXPECT_EQ(trace.Count(L"VXRDeviceHostImpl", L"Assertion failed:memcmp(block, s_block, s_extension_size) == 0"), 1u);

    // An intact guard says nothing.
    trace.Clear();
    ASSERT_EQ(m_pHost->AllocBuffer(10, &handle), VXR_OK);
    // Filling all 10 payload bytes stays inside the payload, so the guard is untouched.
    std::memset(handle, 0xEE, 10);
    EXPECT_EQ(m_pHost->ReleaseBuffer(handle, false), VXR_OK);
    EXPECT_EQ(trace.Count(L"VXRDeviceHostImpl", L"Assertion failed"), 0u);
}

TEST_F(DeviceTest, HostAllocRefusesBadRequests) {
    TraceCapture trace;
    const int64_t created = Events(L"Buffer:Created");
    void* handle = reinterpret_cast<void*>(0x77);
    // A zero size or a null output fails with VXR_INVALID_ARG and a traced assertion, and handle
    // keeps its preset value.
    EXPECT_EQ(m_pHost->AllocBuffer(0, &handle), VXR_INVALID_ARG);
    EXPECT_EQ(handle, reinterpret_cast<void*>(0x77));
    EXPECT_EQ(trace.Count(L"VXRDeviceHostImpl", L"Assertion failed:Alloc() - size cannot be 0"), 1u);
    EXPECT_EQ(m_pHost->AllocBuffer(16, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(trace.Count(L"VXRDeviceHostImpl", L"Assertion failed:Alloc() - ppBuffer cannot be 0"), 1u);
    // Sizes whose block would not fit: refused before anything is allocated.
    for (size_t size : {SIZE_MAX, SIZE_MAX - 47, static_cast<size_t>(0xFFFFFFFFu), static_cast<size_t>(1) << 32}) {
        // Adding the 32-byte descriptor and the 16-byte guard to SIZE_MAX - 47 would wrap to 0, so
        // the size must be checked before the sum. 0xFFFFFFFF and 2^32 must be refused too, since
        // their blocks would not fit in 32 bits.
        EXPECT_EQ(m_pHost->AllocBuffer(size, &handle), VXR_OUT_OF_MEMORY) << size;
        EXPECT_EQ(handle, reinterpret_cast<void*>(0x77));
    }
    // No refused request fires Buffer:Created.
    EXPECT_EQ(Events(L"Buffer:Created"), created);
    // The host device answers VXR_NOT_SUPPORTED for FillBuffer.
    EXPECT_EQ(m_pHost->FillBuffer(handle, 0, 1, &handle, 1), VXR_NOT_SUPPORTED);
}

TEST_F(DeviceTest, HostCopiesAndTimesItsOperations) {
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(m_pHost->AllocBuffer(8, &a), VXR_OK);
    ASSERT_EQ(m_pHost->AllocBuffer(8, &b), VXR_OK);
    std::memcpy(a, "abcdefgh", 8);
    // The arguments are destination, destination offset, source, source offset and length, so
    // a[4..7], "efgh", lands at b[2..5].
    EXPECT_EQ(m_pHost->CopyBuffer(b, 2, a, 4, 4), VXR_OK);
    EXPECT_EQ(std::memcmp(static_cast<char*>(b) + 2, "efgh", 4), 0);
    char out[8] = {};
    // Copies 3 bytes from offset 1 of a, "bcd", into plain host memory.
    EXPECT_EQ(m_pHost->CopyBufferToHost(out, a, 1, 3, false), VXR_OK);
    EXPECT_EQ(std::memcmp(out, "bcd", 3), 0);
    // Writes "XYZ" at offset 5, so a reads "abcdeXYZ".
    EXPECT_EQ(m_pHost->CopyBufferFromHost(a, 5, "XYZ", 3, true), VXR_OK);
    EXPECT_EQ(std::memcmp(a, "abcdeXYZ", 8), 0);
    m_pHost->ReleaseBuffer(a, false);
    m_pHost->ReleaseBuffer(b, false);

    // Every operation registered and timed its own metric.
    VXRPerformanceCounter* pCounter = Host()->GetPerformanceCounter();
    std::map<std::wstring, uint64_t> calls;
    // Collects each metric's call count by name. CopyBuffer, CopyBufferToHost and
    // CopyBufferFromHost all count under "CopyBuffer", which gives 3.
    for (int32_t i = 0; i < pCounter->GetMetricCount(); ++i) {
        calls[pCounter->GetMetricName(i)] = pCounter->GetMetricCalls(i);
    }
    EXPECT_EQ(calls[L"AllocBuffer"], 2u);
    EXPECT_EQ(calls[L"AquireBuffer"], 2u);
    EXPECT_EQ(calls[L"ReleaseBuffer"], 2u);
    EXPECT_EQ(calls[L"CopyBuffer"], 3u);
}

// ---- host device: surfaces -------------------------------------------------------------------

TEST_F(DeviceTest, HostNV12SurfaceLayoutAndMapOffsets) {
    VXRSurfaceData data = {};
    // Host surfaces pad the width to a multiple of 256 and the height to a multiple of 32, so 100
    // x 50 becomes 256 x 64 for luma and 128 x 32 for the NV12 chroma plane, whose entries are 2
    // bytes. The planes share one block: 256 * 64 = 16384 bytes for luma plus 128 * 2 * 32 = 8192
    // for chroma gives 24576.
    ASSERT_EQ(m_pHost->CreateSurface(VXR_SURFACE_NV12, 100, 50, &data), VXR_OK);
    EXPECT_EQ(data.hPitch[0], 256);
    EXPECT_EQ(data.vPitch[0], 64);
    EXPECT_EQ(data.hPitch[1], 128);
    EXPECT_EQ(data.vPitch[1], 32);
    EXPECT_EQ(data.hPitch[2], 0);
    EXPECT_EQ(data.native[2], nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(data.native[1]) - static_cast<uint8_t*>(data.native[0]), 16384);
    EXPECT_EQ(data.device, m_pHost);
    EXPECT_EQ(data.format, VXR_SURFACE_NV12);
    EXPECT_EQ(VXRDeviceHostImpl::GetBlockDesc(data.native[0])->size, 24576u);

    VXRSurfaceData view = {};
    // A view at x 4, y 2 points into the same block. Luma starts 2 rows of 256 bytes plus 4 in.
    // Chroma starts row 2 / 2 = 1 of 256 bytes plus 4 / 2 = 2 pairs of 2 bytes. Pitches, device
    // and format are copied from the surface.
    ASSERT_EQ(m_pHost->MapSurfaceToHost(&data, &view, 4, 2, 8, 8, true, true, nullptr), VXR_OK);
    EXPECT_EQ(static_cast<uint8_t*>(view.native[0]) - static_cast<uint8_t*>(data.native[0]), 2 * 256 + 4);
    EXPECT_EQ(static_cast<uint8_t*>(view.native[1]) - static_cast<uint8_t*>(data.native[1]), 1 * 256 + 2 * 2);
    EXPECT_EQ(view.hPitch[1], 128);
    EXPECT_EQ(view.vPitch[0], 64);
    EXPECT_EQ(view.device, m_pHost);
    EXPECT_EQ(view.format, VXR_SURFACE_NV12);
    // Outside the allocation: refused.
    EXPECT_EQ(m_pHost->MapSurfaceToHost(&data, &view, -2, 0, 1, 1, true, true, nullptr), VXR_INVALID_ARG);
    // x 250 with a width of 8 ends at 258, past the 256-byte row.
    EXPECT_EQ(m_pHost->MapSurfaceToHost(&data, &view, 250, 0, 8, 1, true, true, nullptr), VXR_INVALID_ARG);
    EXPECT_EQ(m_pHost->MapSurfaceToHost(&data, &view, 0, 63, 1, 1, true, true, nullptr),
              VXR_INVALID_ARG);  // rounds to 64

    const int64_t released = Events(L"Buffer:Released");
    // Releasing the surface frees its block once and zeroes the whole VXRSurfaceData.
    EXPECT_EQ(m_pHost->ReleaseSurface(&data, false), VXR_OK);
    EXPECT_EQ(Events(L"Buffer:Released"), released + 1);
    const VXRSurfaceData zero = {};
    EXPECT_EQ(std::memcmp(&data, &zero, sizeof(data)), 0);
}

TEST_F(DeviceTest, HostSurfaceSizesForEveryFormat) {
    // Each format is created at 33 x 17, whose padded luma is 256 x 32. Every plane starts where
    // the ones before it end and takes hPitch * pixel size * vPitch bytes; the block size is the
    // sum.
    for (int32_t f = 1; f <= 9; ++f) {
        const VXR_SURFACE_FORMAT format = static_cast<VXR_SURFACE_FORMAT>(f);
        VXRSurfaceData data = {};
        ASSERT_EQ(m_pHost->CreateSurface(format, 33, 17, &data), VXR_OK) << f;
        uint64_t total = 0;
        for (uint32_t i = 0; i < VXRSurfaceGetNumberOfPlanes(format); ++i) {
            EXPECT_EQ(data.hPitch[i], VXRSurfaceGetPlaneWidth(format, 256, i)) << f;
            EXPECT_EQ(data.vPitch[i], VXRSurfaceGetPlaneHeight(format, 32, i)) << f;
            EXPECT_EQ(static_cast<uint8_t*>(data.native[i]) - static_cast<uint8_t*>(data.native[0]),
                      static_cast<ptrdiff_t>(total));
            total +=
                static_cast<uint64_t>(data.hPitch[i]) * VXRSurfaceGetPlanePixelSizeInBytes(format, i) * data.vPitch[i];
        }
        EXPECT_EQ(VXRDeviceHostImpl::GetBlockDesc(data.native[0])->size, total) << f;
        EXPECT_EQ(m_pHost->ReleaseSurface(&data, false), VXR_OK);
    }
}

TEST_F(DeviceTest, HostSurfaceRefusesSizesThatDoNotFit) {
    struct Case {
        VXR_SURFACE_FORMAT format;
        int32_t width, height;
        VXR_RESULT expected;
    };
    const Case cases[] = {
        {VXR_SURFACE_NV12, 0, 16, VXR_INVALID_ARG},          {VXR_SURFACE_NV12, 16, -1, VXR_INVALID_ARG},
        {VXR_SURFACE_BGRA, INT32_MAX, 16, VXR_INVALID_ARG},   // the padded width would not fit
        {VXR_SURFACE_BGRA, 65536, 65536, VXR_OUT_OF_MEMORY},  // 16 GiB: beyond a block
        {VXR_SURFACE_NV12, 70000, 70000, VXR_OUT_OF_MEMORY},  // a product that wraps in 32 bits
        {VXR_SURFACE_UNKNOWN, 16, 16, VXR_INVALID_ARG},       // no planes
    };
    // A refused request must leave data.device null, so nothing looks allocated.
    for (const Case& c : cases) {
        VXRSurfaceData data = {};
        EXPECT_EQ(m_pHost->CreateSurface(c.format, c.width, c.height, &data), c.expected)
            << c.width << " x " << c.height;
        EXPECT_EQ(data.device, nullptr);
    }
    EXPECT_EQ(m_pHost->CreateSurface(VXR_SURFACE_NV12, 16, 16, nullptr), VXR_INVALID_POINTER);
}

TEST_F(DeviceTest, HostAttachedSurfaceLayout) {
    std::vector<uint8_t> memory(640 * 480 * 3 / 2);
    VXRSurfaceData data = {};
    VXR_SURFACE_FORMAT format = VXR_SURFACE_NV12;
    // With a pitch of 0, an attached surface uses the picture size without padding: 640 x 480
    // luma, with 320 x 240 chroma starting right after the 640 * 480 luma bytes.
    ASSERT_EQ(m_pHost->AdjustInnerSurface(&format, 640, 480, 0, memory.data(), &data), VXR_OK);
    EXPECT_EQ(data.hPitch[0], 640);
    EXPECT_EQ(data.vPitch[0], 480);
    EXPECT_EQ(data.hPitch[1], 320);
    EXPECT_EQ(data.vPitch[1], 240);
    EXPECT_EQ(static_cast<uint8_t*>(data.native[1]) - memory.data(), 640 * 480);

    // A row pitch in bytes wider than the picture.
    format = VXR_SURFACE_YV12;
    // A byte pitch of 128 sets the luma pitch. The two chroma planes get 64 and half the rows, 5,
    // so plane 2 starts 128 * 10 + 64 * 5 bytes in.
    ASSERT_EQ(m_pHost->AdjustInnerSurface(&format, 100, 10, 128, memory.data(), &data), VXR_OK);
    EXPECT_EQ(data.hPitch[0], 128);
    EXPECT_EQ(data.hPitch[1], 64);
    EXPECT_EQ(data.vPitch[2], 5);
    EXPECT_EQ(static_cast<uint8_t*>(data.native[2]) - memory.data(), 128 * 10 + 64 * 5);

    // Attached memory is not freed.
    EXPECT_EQ(m_pHost->ReleaseSurface(&data, true), VXR_OK);
    // ReleaseSurface with attached set to true clears the description and leaves the memory to its
    // owner.
    EXPECT_EQ(data.native[0], nullptr);

    // Bad descriptions are refused: a pitch shorter than a row, an unknown format.
    format = VXR_SURFACE_BGRA;
    // 100 BGRA pixels need 100 * 4 = 400 bytes, so a pitch of 399 is refused.
    EXPECT_EQ(m_pHost->AdjustInnerSurface(&format, 100, 10, 399, memory.data(), &data), VXR_INVALID_ARG);
    format = VXR_SURFACE_UNKNOWN;
    EXPECT_EQ(m_pHost->AdjustInnerSurface(&format, 100, 10, 0, memory.data(), &data), VXR_INVALID_ARG);
    format = VXR_SURFACE_BGRA;
    EXPECT_EQ(m_pHost->AdjustInnerSurface(&format, 100, 10, 0, nullptr, &data), VXR_INVALID_POINTER);
}

TEST_F(DeviceTest, HostRegionCopy) {
    VXRSurfaceData src = {};
    VXRSurfaceData dst = {};
    ASSERT_EQ(m_pHost->CreateSurface(VXR_SURFACE_NV12, 64, 32, &src), VXR_OK);
    ASSERT_EQ(m_pHost->CreateSurface(VXR_SURFACE_NV12, 64, 32, &dst), VXR_OK);
    FillPattern(&src, 1);
    FillPattern(&dst, 100);
    // FillPattern gives each byte a value from its position and the seed, so a stray write changes
    // a byte the test compares.
    const uint8_t untouched = ByteAt(&dst, 0, 0, 0);

    const uint8_t before = ByteAt(&dst, 0, 2, 4);
    // A zero height is refused, and the destination stays as it was.
    EXPECT_EQ(m_pHost->CopySurfaceRegion(&dst, 2, 4, &src, 6, 8, 10, 0), VXR_INVALID_ARG);
    EXPECT_EQ(ByteAt(&dst, 0, 2, 4), before);
    // Copies a 10 x 6 luma block from (6, 8) to (2, 4). The NV12 chroma follows at half the rows,
    // 3 rows from row 4 to row 2, in the same byte columns, which hold 5 interleaved pairs.
    ASSERT_EQ(m_pHost->CopySurfaceRegion(&dst, 2, 4, &src, 6, 8, 10, 6), VXR_OK);
    for (int32_t row = 0; row < 6; ++row) {
        for (int32_t x = 0; x < 10; ++x) {
            EXPECT_EQ(ByteAt(&dst, 0, 2 + x, 4 + row), ByteAt(&src, 0, 6 + x, 8 + row));
        }
    }
    for (int32_t row = 0; row < 3; ++row) {
        for (int32_t b = 0; b < 10; ++b) {  // 5 chroma pairs
            EXPECT_EQ(ByteAt(&dst, 1, 2 + b, 2 + row), ByteAt(&src, 1, 6 + b, 4 + row));
        }
    }
    EXPECT_EQ(ByteAt(&dst, 0, 0, 0), untouched);
    // Byte 12 of row 4 lies just right of the copied columns 2 to 11, so it keeps its fill: 100 +
    // 4 * 13 + 12 * 7 = 236.
    EXPECT_EQ(ByteAt(&dst, 0, 12, 4), static_cast<uint8_t>(100 + 4 * 13 + 12 * 7));

    // Regions outside either allocation, negative positions, other formats: refused.
    EXPECT_EQ(m_pHost->CopySurfaceRegion(&dst, 250, 0, &src, 0, 0, 10, 1), VXR_OUT_OF_RANGE);
    EXPECT_EQ(m_pHost->CopySurfaceRegion(&dst, 0, 0, &src, 0, 40, 1, 10), VXR_OUT_OF_RANGE);
    EXPECT_EQ(m_pHost->CopySurfaceRegion(&dst, 0, 47, &src, 0, 0, 1, 1), VXR_OUT_OF_RANGE);  // odd rows round up
    EXPECT_EQ(m_pHost->CopySurfaceRegion(&dst, -2, 0, &src, 0, 0, 4, 4), VXR_INVALID_ARG);
    EXPECT_EQ(m_pHost->CopySurfaceRegion(&dst, 0, 0, &src, 0, 0, -4, 4), VXR_INVALID_ARG);
    VXRSurfaceData bgra = {};
    ASSERT_EQ(m_pHost->CreateSurface(VXR_SURFACE_BGRA, 16, 16, &bgra), VXR_OK);
    // Source and destination must share a format, so BGRA into NV12 is refused.
    EXPECT_EQ(m_pHost->CopySurfaceRegion(&dst, 0, 0, &bgra, 0, 0, 4, 4), VXR_INVALID_ARG);

    m_pHost->ReleaseSurface(&src, false);
    m_pHost->ReleaseSurface(&dst, false);
    m_pHost->ReleaseSurface(&bgra, false);
}

TEST_F(DeviceTest, PerformanceSectionOfAnEarlyReturnStopsOnce) {
    // A copy refused after its section started still counts exactly one call.
    VXRSurfaceData a = {};
    // GRAY8 16 x 16 pads to 256-byte rows, so a width of 1000 gives VXR_OUT_OF_RANGE. The loop
    // then finds the CopySurfaceRegion metric by name.
    ASSERT_EQ(m_pHost->CreateSurface(VXR_SURFACE_GRAY8, 16, 16, &a), VXR_OK);
    EXPECT_EQ(m_pHost->CopySurfaceRegion(&a, 0, 0, &a, 0, 0, 1000, 1), VXR_OUT_OF_RANGE);
    VXRPerformanceCounter* pCounter = Host()->GetPerformanceCounter();
    for (int32_t i = 0; i < pCounter->GetMetricCount(); ++i) {
        if (std::wstring(pCounter->GetMetricName(i)) == L"CopySurfaceRegion") {
            EXPECT_EQ(pCounter->GetMetricCalls(i), 1u);
        }
    }
    m_pHost->ReleaseSurface(&a, false);
}

TEST_F(DeviceTest, HostLargeRegionCopyIsExact) {
    // Large enough for the streaming path; odd positions leave unaligned heads and tails.
    VXRSurfaceData src = {};
    VXRSurfaceData dst = {};
    ASSERT_EQ(m_pHost->CreateSurface(VXR_SURFACE_BGRA, 1100, 1000, &src), VXR_OK);
    ASSERT_EQ(m_pHost->CreateSurface(VXR_SURFACE_BGRA, 1100, 1000, &dst), VXR_OK);
    FillPattern(&src, 3);
    FillPattern(&dst, 200);
    // BGRA uses 4 bytes per pixel and 1100 pads to 1280, so each row holds 1280 * 4 bytes. The
    // 1091 x 995 block moves from (3, 1) to (5, 2), that is 2 * 4 bytes right and 1 row down.
    // Every byte outside it must keep its fill, 200 + row * 13 + x * 7.
    ASSERT_EQ(m_pHost->CopySurfaceRegion(&dst, 5, 2, &src, 3, 1, 1091, 995), VXR_OK);
    for (int32_t row = 0; row < 1000; ++row) {
        for (int32_t x = 0; x < 1280 * 4; ++x) {
            const bool inside = row >= 2 && row < 2 + 995 && x >= 5 * 4 && x < (5 + 1091) * 4;
            const uint8_t expected =
                inside ? ByteAt(&src, 0, x - 2 * 4, row - 1) : static_cast<uint8_t>(200 + row * 13 + x * 7);
            // ASSERT stops at the first wrong byte instead of reporting millions of them.
            ASSERT_EQ(ByteAt(&dst, 0, x, row), expected) << "row " << row << " byte " << x;
        }
    }
    m_pHost->ReleaseSurface(&src, false);
    m_pHost->ReleaseSurface(&dst, false);
}
