// Allocation-failure injection for tests: the test binary that includes this header
// (from exactly one source file) provides its own vxr_alloc, which the core library
// binds to in place of its own, and which fails the next N allocations on request.
#pragma once

#include <cstdlib>

#include "vxr/os.h"

namespace vxr_test {
inline int& FailingAllocations() {
    static int s_count = 0;
    return s_count;
}

// Fails the next `count` calls of vxr_alloc while in scope.
class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(int count = 1) { FailingAllocations() = count; }
    ~ScopedAllocationFailure() { FailingAllocations() = 0; }
};
}  // namespace vxr_test

extern "C" void* vxr_alloc(size_t size) {
    if (vxr_test::FailingAllocations() > 0) {
        --vxr_test::FailingAllocations();
        return nullptr;
    }
    return std::malloc(size);
}
