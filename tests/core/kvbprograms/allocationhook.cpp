// The binary's allocation-failure hook: the project's own allocations can be failed one by one.
#define VXR_TEST_FAIL_NTH_ALLOCATION
#include "support/allocfailure.h"

#include "kvbprograms_support.h"

namespace vxr::test {

bool RunWithNthAllocationFailing(int64_t n, const std::function<void()>& run, int64_t* pCount) {
    ScopedNthAllocationFailure failure(n);
    run();
    if (pCount != nullptr) *pCount = failure.Counted();
    return failure.Failed();
}

}  // namespace vxr::test
