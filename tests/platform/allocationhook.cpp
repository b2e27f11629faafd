// The allocation hook of a stand-in test binary: operator new, vxr_alloc and vxr_aligned_alloc that
// can fail the Nth allocation of the project's own code, reached by the sweep through one function.
#define VXR_TEST_FAIL_NTH_ALLOCATION
#include "support/allocfailure.h"

#include "platform/allocationsweep.h"

namespace platform_test {

bool RunWithNthAllocationFailing(int64_t n, const std::function<void()>& run) {
    vxr::test::ScopedNthAllocationFailure failure(n);
    run();
    return failure.Failed();
}

}  // namespace platform_test
