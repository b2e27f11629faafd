// The trace with allocations failing: a line that cannot be allocated is dropped whole, the
// call returns, and the trace goes on writing afterwards.
#include <string>

#include "support/allocfailure.h"
#include "support/tracecapture.h"

namespace {

using vxr::test::ScopedAllocationFailure;

// The parameter: asynchronous mode (the worker formats and writes the queued lines).
class TraceOutOfMemoryTest : public vxr::test::TraceCaptureTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        TraceCaptureTest::SetUp();
        if (GetParam()) {
            ASSERT_EQ(VXR_OK, VXRTraceEnableAsync(true));
        }
    }
    void TearDown() override {
        if (GetParam()) {
            VXRTraceEnableAsync(false);
        }
        TraceCaptureTest::TearDown();
    }
};

TEST_P(TraceOutOfMemoryTest, ALineThatCannotBeAllocatedIsDroppedWholeAndTheNextIsWritten) {
    int dropped = 0;
    // Each allocation of a line in turn: the scope, the message, the queue entry, the line.
    for (int skip = 0; skip < 12; ++skip) {
        const std::wstring message = L"value " + std::to_wstring(skip);
        m_capture.Clear();
        {
            ScopedAllocationFailure failure(1, skip);
            VXRTraceW(L"/src/lines.cpp", 7, VXR_TRACE_ERROR, L"Lines", 1, L"value %d", skip);
        }
        VXRTraceFlush();
        EXPECT_LE(m_capture.Count(), 1u) << "allocation " << skip;
        if (m_capture.Count() == 1) {
            EXPECT_EQ(message, vxr::test::MessageOf(m_capture.Lines()[0].line, L"/src/lines.cpp"));
        } else {
            ++dropped;
        }

        m_capture.Clear();
        VXRTraceW(nullptr, 0, VXR_TRACE_ERROR, L"Lines", 1, L"after %d", skip);
        VXRTraceFlush();
        ASSERT_EQ(1u, m_capture.Count()) << "allocation " << skip;
        EXPECT_EQ(L"after " + std::to_wstring(skip), vxr::test::MessageOf(m_capture.Lines()[0].line));
    }
    EXPECT_GT(dropped, 0);
}

TEST_P(TraceOutOfMemoryTest, AWriterIsUnregisteredEvenWithoutMemory) {
    vxr::test::TraceRecorder writer;
    VXRTraceRegisterWriter(L"Leaving", &writer);
    {
        ScopedAllocationFailure failure(1000);
        VXRTraceUnregisterWriter(L"Leaving");
    }
    VXRTraceW(nullptr, 0, VXR_TRACE_ERROR, L"Lines", 0, L"not for the writer");
    VXRTraceFlush();
    EXPECT_EQ(0u, writer.Count());
    EXPECT_EQ(1u, m_capture.Count());
}

INSTANTIATE_TEST_SUITE_P(Modes, TraceOutOfMemoryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Asynchronous" : "Synchronous";
                         });

}  // namespace
