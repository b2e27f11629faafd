// Allocation-failure injection: the binary that includes this header (from exactly one source
// file) provides its own vxr_alloc, which the core library binds to in place of its own, and
// which fails the next N allocations on request. It is a header, not part of the library's
// archive, so that no other binary takes this vxr_alloc in place of the core's.
#pragma once

#include <cstdlib>

#include "vxr/os.h"

namespace vxr::test {

inline int& FailingAllocations() {
    static int s_count = 0;
    return s_count;
}

// Allocations that still succeed before the failing ones begin.
inline int& SkippedAllocations() {
    static int s_count = 0;
    return s_count;
}

// Every call of vxr_alloc so far, failed or not.
inline int& AllocationCount() {
    static int s_count = 0;
    return s_count;
}

// While in scope, lets the next `skip` calls of vxr_alloc through and fails the `count` after them.
class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(int count = 1, int skip = 0) {
        FailingAllocations() = count;
        SkippedAllocations() = skip;
    }
    ~ScopedAllocationFailure() {
        FailingAllocations() = 0;
        SkippedAllocations() = 0;
    }
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;
};

}  // namespace vxr::test

extern "C" void* vxr_alloc(size_t size) {
    ++vxr::test::AllocationCount();
    if (vxr::test::FailingAllocations() > 0) {
        if (vxr::test::SkippedAllocations() > 0) {
            --vxr::test::SkippedAllocations();
        } else {
            --vxr::test::FailingAllocations();
            return nullptr;
        }
    }
    return std::malloc(size);
}
