// The thread-trace fake: engines, buffers, begin and end, recorded sizes and bytes.
#include "kvb_fixture.h"

namespace vxr::test {
namespace {

class KvbThreadTraceTest : public KvbTest {
protected:
    // Creates a thread trace on the fixture's device. A non-success status is flagged without
    // stopping the test, so the caller still gets the handle back, null or not.
    cl_threadtrace_ztx Create() {
        cl_int st = CL_SUCCESS;
        cl_threadtrace_ztx t = ext_.ttCreate(device_, &st);
        EXPECT_EQ(CL_SUCCESS, st);
        return t;
    }
    // Makes n buffers of one size, one per engine, because ttBuffers takes them as an array with a
    // single size for every buffer.
    std::vector<cl_mem> Buffers(cl_uint n, size_t size) {
        std::vector<cl_mem> b;
        for (cl_uint i = 0; i < n; ++i) b.push_back(Buffer(size));
        return b;
    }
};

TEST_F(KvbThreadTraceTest, RecordsEachEngineBetweenBeginAndEnd) {
    cl_threadtrace_ztx t = Create();
    ASSERT_NE(nullptr, t);
    // The fake counts live traces: creation takes the count to one here, and the releases at the
    // end must bring it back to zero.
    EXPECT_EQ(1u, kvbTestLiveThreadTraces());
    EXPECT_EQ(CL_SUCCESS, ext_.ttParam(t, CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET, 1));
    cl_uint engines = 0;
    ASSERT_EQ(CL_SUCCESS, ext_.ttInfo(t, CL_THREAD_TRACE_SE, sizeof(engines), &engines, nullptr));
    ASSERT_EQ(2u, engines);  // the default
    auto buffers = Buffers(engines, 4096);
    ASSERT_EQ(CL_SUCCESS, ext_.ttBuffers(t, engines, buffers.data(), 4096));
    ASSERT_EQ(CL_SUCCESS, ext_.ttCommand(queue_, t, CL_THREAD_TRACE_BEGIN_COMMAND, 0, nullptr, nullptr));
    ASSERT_EQ(CL_SUCCESS, ext_.ttCommand(queue_, t, CL_THREAD_TRACE_END_COMMAND, 0, nullptr, nullptr));
    ASSERT_EQ(CL_SUCCESS, clFinish(queue_));
    cl_uint sizes[16] = {};
    ASSERT_EQ(CL_SUCCESS, ext_.ttInfo(t, CL_THREAD_TRACE_BUFFERS_SIZE, sizeof(sizes), sizes, nullptr));
    // By default each of the two engines records 256 bytes, and entries past the engine count stay
    // zero.
    for (cl_uint e = 0; e < 2; ++e) EXPECT_EQ(256u, sizes[e]);
    EXPECT_EQ(0u, sizes[2]);
    auto bytes = ReadBuffer(buffers[1], 256);
    // Engine 1's buffer must hold the fake's byte pattern for engine 1, checked one byte at a
    // time.
    for (cl_uint i = 0; i < 256; ++i) ASSERT_EQ(kvbTestThreadTraceByte(1, i), bytes[i]) << i;
    // The trace holds its buffers: the caller may let them go first.
    for (cl_mem b : buffers) Release(b);
    // The creation reference plus this retain means two releases are needed before the live count
    // falls to zero.
    EXPECT_EQ(CL_SUCCESS, ext_.ttRetain(t));
    EXPECT_EQ(CL_SUCCESS, ext_.ttRelease(t));
    EXPECT_EQ(CL_SUCCESS, ext_.ttRelease(t));
    EXPECT_EQ(0u, kvbTestLiveThreadTraces());
}

TEST_F(KvbThreadTraceTest, EngineCountAndRecordedSizesAreConfigurable) {
    kvbTestSetThreadTraceEngines(2);
    const cl_uint recorded[2] = {0, 5000};
    // Engine 0 records nothing, and engine 1 asks for 5000 bytes, more than its 1024-byte buffer.
    kvbTestSetThreadTraceRecordedSizes(recorded, 2);
    cl_threadtrace_ztx t = Create();
    cl_uint engines = 0;
    ASSERT_EQ(CL_SUCCESS, ext_.ttInfo(t, CL_THREAD_TRACE_SE, sizeof(engines), &engines, nullptr));
    ASSERT_EQ(2u, engines);
    auto buffers = Buffers(2, 1024);
    ASSERT_EQ(CL_SUCCESS, ext_.ttBuffers(t, 2, buffers.data(), 1024));
    // Even after two begin/end rounds the sizes read back are 0 and the buffer size.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(CL_SUCCESS, ext_.ttCommand(queue_, t, CL_THREAD_TRACE_BEGIN_COMMAND, 0, nullptr, nullptr));
        ASSERT_EQ(CL_SUCCESS, ext_.ttCommand(queue_, t, CL_THREAD_TRACE_END_COMMAND, 0, nullptr, nullptr));
    }
    cl_uint sizes[2] = {};
    ASSERT_EQ(CL_SUCCESS, ext_.ttInfo(t, CL_THREAD_TRACE_BUFFERS_SIZE, sizeof(sizes), sizes, nullptr));
    EXPECT_EQ(0u, sizes[0]);
    EXPECT_EQ(1024u, sizes[1]);  // capped at the buffer
    // Sixteen engines are reported as asked, for callers that must refuse them.
    kvbTestSetThreadTraceEngines(16);
    cl_threadtrace_ztx many = Create();
    ASSERT_EQ(CL_SUCCESS, ext_.ttInfo(many, CL_THREAD_TRACE_SE, sizeof(engines), &engines, nullptr));
    EXPECT_EQ(16u, engines);
    EXPECT_EQ(CL_SUCCESS, ext_.ttRelease(many));
    EXPECT_EQ(CL_SUCCESS, ext_.ttRelease(t));
}

TEST_F(KvbThreadTraceTest, MisuseIsRefused) {
    cl_int st = CL_SUCCESS;
    EXPECT_EQ(nullptr, ext_.ttCreate(nullptr, &st));
    EXPECT_EQ(CL_INVALID_DEVICE, st);
    EXPECT_EQ(CL_INVALID_VALUE, ext_.ttCommand(queue_, nullptr, CL_THREAD_TRACE_END_COMMAND, 0, nullptr, nullptr));
    cl_threadtrace_ztx t = Create();
    // With no buffers attached yet, both begin and end are refused with CL_INVALID_OPERATION.
    EXPECT_EQ(CL_INVALID_OPERATION, ext_.ttCommand(queue_, t, CL_THREAD_TRACE_BEGIN_COMMAND, 0, nullptr, nullptr));
    EXPECT_EQ(CL_INVALID_OPERATION, ext_.ttCommand(queue_, t, CL_THREAD_TRACE_END_COMMAND, 0, nullptr, nullptr));
    auto buffers = Buffers(2, 64);
    // One buffer for a two-engine trace is refused, and so is a size of 65 bytes.
    EXPECT_EQ(CL_INVALID_VALUE, ext_.ttBuffers(t, 1, buffers.data(), 64));
    EXPECT_EQ(CL_INVALID_BUFFER_SIZE, ext_.ttBuffers(t, 2, buffers.data(), 65));
    cl_uint small[1];
    // A one-entry array cannot hold the sizes of two engines, and 77 is not a known parameter.
    EXPECT_EQ(CL_INVALID_VALUE, ext_.ttInfo(t, CL_THREAD_TRACE_BUFFERS_SIZE, sizeof(small), small, nullptr));
    EXPECT_EQ(CL_INVALID_VALUE, ext_.ttInfo(t, 77, sizeof(small), small, nullptr));
    EXPECT_EQ(CL_SUCCESS, ext_.ttRelease(t));
    // Makes the next clCreateThreadTraceZTX fail with CL_OUT_OF_RESOURCES, which ttCreate passes
    // on as a null handle and that status.
    kvbTestFailCall("clCreateThreadTraceZTX", CL_OUT_OF_RESOURCES, 0, 1);
    EXPECT_EQ(nullptr, ext_.ttCreate(device_, &st));
    EXPECT_EQ(CL_OUT_OF_RESOURCES, st);
}

}  // namespace
}  // namespace vxr::test
