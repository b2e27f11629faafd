// Buffers in compute memory: allocation, native reference counts, host and device copies
// at offsets, fills, and the mapping of failing native calls.
#include <cstring>
#include <functional>
#include <numeric>

#include "kvbmemory_fixture.h"

namespace vxr::test {
namespace {

class KvbBufferTest : public KvbMemoryTest {
protected:
    // Allocation, blocking reads from offset 0 and blocking writes from offset 0, each checked as
    // it happens.
    void* Alloc(size_t size) {
        void* handle = nullptr;
        EXPECT_EQ(m_pDevice->AllocBuffer(size, &handle), VXR_OK);
        EXPECT_NE(handle, nullptr);
        return handle;
    }
    std::vector<uint8_t> ReadAll(void* handle, size_t size) {
        std::vector<uint8_t> bytes(size);
        EXPECT_EQ(m_pDevice->CopyBufferToHost(bytes.data(), handle, 0, size, true), VXR_OK);
        return bytes;
    }
    void WriteAll(void* handle, const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(m_pDevice->CopyBufferFromHost(handle, 0, bytes.data(), bytes.size(), true), VXR_OK);
    }
};

TEST_F(KvbBufferTest, HostCopiesTouchOnlyTheBytesAtTheirOffset) {
    void* handle = Alloc(128);
    std::vector<uint8_t> initial(128);
    // Every byte starts equal to its index, so initial[i] == i.
    std::iota(initial.begin(), initial.end(), 0);
    WriteAll(handle, initial);

    std::vector<uint8_t> source(16, 0xA5);
    // Sixteen bytes are written at offset 64, so only bytes 64 to 79 change.
    ASSERT_EQ(m_pDevice->CopyBufferFromHost(handle, 64, source.data(), source.size(), true), VXR_OK);
    std::vector<uint8_t> expected = initial;
    std::fill(expected.begin() + 64, expected.begin() + 80, 0xA5);
    EXPECT_EQ(ReadAll(handle, 128), expected);

    uint8_t part[8] = {};
    ASSERT_EQ(m_pDevice->CopyBufferToHost(part, handle, 16, sizeof(part), true), VXR_OK);
    // The read starts at offset 16, and because initial[i] == i it yields 16 to 23.
    for (size_t i = 0; i < sizeof(part); ++i) EXPECT_EQ(part[i], 16 + i);

    // Non-blocking copies complete in queue order; a blocking read after them sees them.
    ASSERT_EQ(m_pDevice->CopyBufferFromHost(handle, 0, source.data(), 4, false), VXR_OK);
    // The non-blocking write reads from source, which stays in scope until FinishQueue has run.
    ASSERT_EQ(m_pDevice->FinishQueue(), VXR_OK);
    EXPECT_EQ(ReadAll(handle, 4), std::vector<uint8_t>(4, 0xA5));
    // This drops the single reference from Alloc.
    EXPECT_EQ(m_pDevice->ReleaseBuffer(handle, false), VXR_OK);
}

TEST_F(KvbBufferTest, DeviceCopyAndFillWriteOnlyTheirRange) {
    void* src = Alloc(64);
    void* dst = Alloc(64);
    std::vector<uint8_t> a(64), b(64, 0);
    // Source bytes run from 100 to 163.
    std::iota(a.begin(), a.end(), 100);
    WriteAll(src, a);
    WriteAll(dst, b);

    // Arguments are destination, destination offset, source, source offset and size, so
    // dst[40..49] receives a[4..13], the bytes 104 to 113.
    ASSERT_EQ(m_pDevice->CopyBuffer(dst, 40, src, 4, 10), VXR_OK);
    const uint32_t pattern = 0x04030201;
    // The four-byte pattern repeats over 16 bytes from offset 8. On a little-endian host it lays
    // down bytes 1, 2, 3, 4, so dst[8] is 1, dst[11] is 4 and dst[12] is 1 again.
    ASSERT_EQ(m_pDevice->FillBuffer(dst, 8, 16, &pattern, sizeof(pattern)), VXR_OK);

    std::vector<uint8_t> expected(64, 0);
    for (size_t i = 0; i < 10; ++i) expected[40 + i] = a[4 + i];
    for (size_t i = 8; i < 24; ++i) expected[i] = static_cast<uint8_t>(1 + (i - 8) % 4);
    EXPECT_EQ(ReadAll(dst, 64), expected);
    // The source must be unchanged by the copy.
    EXPECT_EQ(ReadAll(src, 64), a);

    EXPECT_EQ(m_pDevice->ReleaseBuffer(src, false), VXR_OK);
    EXPECT_EQ(m_pDevice->ReleaseBuffer(dst, false), VXR_OK);
}

TEST_F(KvbBufferTest, AcquireAndReleaseCountNativeReferencesAttachedOrNot) {
    void* handle = Alloc(32);
    cl_mem object = static_cast<cl_mem>(handle);
    EXPECT_EQ(RefCount(object), 1u);
    // AquireBuffer adds one native reference whichever value its flag has, and ReleaseBuffer
    // likewise removes one: 1, then 3, then 2, 1 and 0.
    EXPECT_EQ(m_pDevice->AquireBuffer(handle, false), VXR_OK);
    EXPECT_EQ(m_pDevice->AquireBuffer(handle, true), VXR_OK);
    EXPECT_EQ(RefCount(object), 3u);
    EXPECT_EQ(m_pDevice->ReleaseBuffer(handle, true), VXR_OK);
    EXPECT_EQ(RefCount(object), 2u);
    EXPECT_EQ(m_pDevice->ReleaseBuffer(handle, false), VXR_OK);
    EXPECT_EQ(m_pDevice->ReleaseBuffer(handle, true), VXR_OK);
    // The last release freed it (the fixture checks that nothing is left).
    EXPECT_EQ(m_kvb.RegisteredMemObjects(), 0u);
}

TEST_F(KvbBufferTest, RefusedCreationAnswersOpenCLFailedWithNullHandleAndNoTrace) {
    TraceLines trace;
    // The handle starts non-null so that the failure visibly writes null into it.
    void* handle = reinterpret_cast<void*>(0x1);
    // The library refuses a buffer of size 0.
    EXPECT_EQ(m_pDevice->AllocBuffer(0, &handle), VXR_OPENCL_FAILED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(trace.Errors(), 0u);
}

// Each operation maps a failing native status to VXR_OPENCL_FAILED without a trace.
TEST_F(KvbBufferTest, FailingNativeCallsAnswerOpenCLFailedSilently) {
    void* a = Alloc(64);
    void* b = Alloc(64);
    uint8_t host[16] = {};
    const uint8_t pattern = 7;
    // Pairs the entry made to fail with the call that reaches it.
    struct Case {
        const char* entry;
        std::function<VXR_RESULT()> call;
    };
    const Case cases[] = {
        {"clCreateBuffer",
         [&] {
             void* h = nullptr;
             return m_pDevice->AllocBuffer(16, &h);
         }},
        {"clRetainMemObject", [&] { return m_pDevice->AquireBuffer(a, false); }},
        {"clReleaseMemObject", [&] { return m_pDevice->ReleaseBuffer(a, false); }},
        {"clEnqueueCopyBuffer", [&] { return m_pDevice->CopyBuffer(b, 0, a, 0, 16); }},
        {"clEnqueueReadBuffer", [&] { return m_pDevice->CopyBufferToHost(host, a, 0, 16, true); }},
        {"clEnqueueWriteBuffer", [&] { return m_pDevice->CopyBufferFromHost(a, 0, host, 16, true); }},
        {"clEnqueueFillBuffer", [&] { return m_pDevice->FillBuffer(a, 0, 16, &pattern, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TraceLines trace;
        // Only the next call to this entry fails; Reset clears it so that it cannot affect the
        // next case.
        m_kvb.FailCall(c.entry, CL_OUT_OF_RESOURCES, 0, 1);
        EXPECT_EQ(c.call(), VXR_OPENCL_FAILED);
        EXPECT_EQ(trace.Errors(), 0u);
        m_kvb.Reset();
    }
    // Out-of-range ranges are refused by the library the same way.
    EXPECT_EQ(m_pDevice->CopyBufferToHost(host, a, 60, 16, true), VXR_OPENCL_FAILED);
    // Failed retain and release leave each count at the single reference from Alloc, so one
    // release each frees both buffers.
    EXPECT_EQ(m_pDevice->ReleaseBuffer(a, false), VXR_OK);
    EXPECT_EQ(m_pDevice->ReleaseBuffer(b, false), VXR_OK);
}

// A device whose library did not load has no table: every operation refuses instead of
// calling through it.
TEST_F(KvbBufferTest, DeviceWithoutLibraryRefusesEveryOperation) {
    VXRDeviceComputeImpl* pDevice = new VXRDeviceComputeImpl(m_pContext, VXR_MEMORY_UNKNOWN);
    pDevice->Acquire();
    ASSERT_EQ(pDevice->GetCLFunctionTable(), nullptr);
    void* handle = nullptr;
    uint8_t host[4] = {};
    EXPECT_EQ(pDevice->AllocBuffer(16, &handle), VXR_NOT_INITIALIZED);
    EXPECT_EQ(pDevice->CopyBufferToHost(host, nullptr, 0, 4, true), VXR_NOT_INITIALIZED);
    VXRSurfaceData data = {};
    // Surface creation is refused as well and writes no native plane.
    EXPECT_EQ(pDevice->CreateSurface(VXR_SURFACE_NV12, 64, 64, &data), VXR_NOT_INITIALIZED);
    EXPECT_EQ(data.native[0], nullptr);
    pDevice->Release();
}

}  // namespace
}  // namespace vxr::test
