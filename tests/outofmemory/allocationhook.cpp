// The binary's allocation hook: operator new, vxr_alloc and vxr_aligned_alloc that can fail the
// Nth allocation of the project's own code.
#define VXR_TEST_FAIL_NTH_ALLOCATION
#include "support/allocfailure.h"

#include "failurerunner.h"

namespace vxr::test {

ScenarioOutcome RunCounting(const Scenario& scenario, int64_t* pCount) {
    ScopedNthAllocationFailure counting(0);
    ScenarioOutcome outcome = scenario();
    *pCount = counting.Counted();
    return outcome;
}

ScenarioOutcome RunFailing(const Scenario& scenario, int64_t n, FailureMode mode, bool* pFailed) {
    ScopedNthAllocationFailure failing(n, mode == FailureMode::kOnward);
    ScenarioOutcome outcome = scenario();
    *pFailed = failing.Failed();
    return outcome;
}

int64_t AllocationsSoFar() { return NthAllocation().counted.load(); }

}  // namespace vxr::test
