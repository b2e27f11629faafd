// The checked-call macros with memory out: a message that cannot be built is dropped, the check
// still answers its own result and throws nothing, so it may run in a destructor.
#include "support/allocfailure.h"
#include "support/tracecapture.h"
#include "vxr/check.h"

using vxr::test::ScopedAllocationFailure;
using vxr::test::TraceCaptureTest;

namespace {

constexpr wchar_t kScope[] = L"Checks";
// Enough failing allocations to cover everything a message takes.
constexpr int kMemoryOut = 1000;

VXR_RESULT FailedCondition() {
    VXR_CHECK_RETURN(1 + 1 == 3, kScope, VXR_INVALID_ARG);
    return VXR_OK;
}
VXR_RESULT FailedConditionWithMessage() {
    VXR_CHECK_RETURN_MSG(1 + 1 == 3, kScope, VXR_INVALID_ARG, L"sum %d", 2);
    return VXR_OK;
}
VXR_RESULT FailedPointer() {
    const void* pNothing = nullptr;
    VXR_CHECK_POINTER(pNothing, kScope);
    return VXR_OK;
}
VXR_RESULT FailedCall() {
    VXR_CHECK_RESULT_MSG(VXR_NOT_FOUND, kScope, L"lookup of %hs", "name");
    return VXR_OK;
}
VXR_RESULT FailedComputeCall() {
    VXR_CHECK_OPENCL(-5, kScope);
    return VXR_OK;
}
VXR_RESULT FailedComCall() {
    VXR_CHECK_HRESULT(static_cast<int32_t>(0x80004005u), kScope, VXR_DIRECTX_FAILED);
    return VXR_OK;
}
// An assertion goes on; so does a destructor that runs one.
VXR_RESULT FailedAssertionInADestructor() {
    struct Releaser {
        ~Releaser() { VXR_ASSERT_MSG(false, kScope, L"Warning! %d left", 1); }
    };
    { Releaser releaser; }
    return VXR_OK;
}

struct Case {
    const char* name;
    VXR_RESULT (*check)();
    VXR_RESULT result;
};
const Case kCases[] = {
    {"condition", &FailedCondition, VXR_INVALID_ARG},
    {"condition with message", &FailedConditionWithMessage, VXR_INVALID_ARG},
    {"pointer", &FailedPointer, VXR_INVALID_POINTER},
    {"call", &FailedCall, VXR_NOT_FOUND},
    {"compute call", &FailedComputeCall, VXR_OPENCL_FAILED},
    {"COM call", &FailedComCall, VXR_DIRECTX_FAILED},
    {"assertion in a destructor", &FailedAssertionInADestructor, VXR_OK},
};

using CheckOutOfMemoryTest = TraceCaptureTest;

TEST_F(CheckOutOfMemoryTest, AMessageThatCannotBeBuiltIsDroppedAndTheCheckAnswers) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_capture.Clear();
        VXR_RESULT result = VXR_UNEXPECTED;
        {
            ScopedAllocationFailure memoryOut(kMemoryOut);
            EXPECT_NO_THROW(result = c.check());
        }
        EXPECT_EQ(c.result, result);
        VXRTraceFlush();
        EXPECT_EQ(0u, m_capture.Count());
        // With memory back the same check writes its line again.
        EXPECT_EQ(c.result, c.check());
        VXRTraceFlush();
        EXPECT_EQ(1u, m_capture.Count());
    }
}

}  // namespace
