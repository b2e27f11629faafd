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

// Fails the next `count` calls of vxr_alloc while in scope.
class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(int count = 1) { FailingAllocations() = count; }
    ~ScopedAllocationFailure() { FailingAllocations() = 0; }
};

}  // namespace vxr::test

extern "C" void* vxr_alloc(size_t size) {
    if (vxr::test::FailingAllocations() > 0) {
        --vxr::test::FailingAllocations();
        return nullptr;
    }
    return std::malloc(size);
}
