// Allocation-failure injection: the binary that includes this header (from exactly one source
// file) provides its own vxr_alloc, which the core library binds to in place of its own, and
// which fails the next N allocations on request. It is a header, not part of the library's
// archive, so that no other binary takes this vxr_alloc in place of the core's.
//
// A binary that defines VXR_TEST_FAIL_NTH_ALLOCATION before including it also replaces the
// global operator new and vxr_aligned_alloc, and can fail the Nth allocation that the project's
// own code makes (ScopedNthAllocationFailure): vxr_alloc, vxr_aligned_alloc and operator new
// called from the core library, the plug-ins, the platform stand-ins or a library of the test's
// own whose file name matches one of OwnCodeModules(). Allocations of the test program itself, of
// the C++ runtime and of foreign libraries (the compute runtime's compiler, libavcodec) never
// fail, so a run fails exactly where the project's code allocates. The replacement allocates with
// malloc, so it works under AddressSanitizer, which intercepts malloc.
#pragma once

#include <cstdlib>

#include "vxr/os.h"

#ifdef VXR_TEST_FAIL_NTH_ALLOCATION
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#endif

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

#ifdef VXR_TEST_FAIL_NTH_ALLOCATION

// File-name parts of the project's own shared objects.
inline constexpr const char* kOwnCodeModules[] = {
    "vxr-core-",      "vxr-component-", "libd3d11.so",       "dxva2.so",         "kvb32m.so",
    "libsetupapi.so", "ztxozt32.so",    "libwin_version.so", "libvxr_test_own_",
};

struct OwnCodeRange {
    uintptr_t begin;
    uintptr_t end;
};

struct NthAllocationState {
    static constexpr int kMaxRanges = 64;
    OwnCodeRange ranges[kMaxRanges];
    std::atomic<int> rangeCount{0};
    std::atomic<bool> counting{false};
    // Allocations of the project's code counted while counting is on.
    std::atomic<int64_t> counted{0};
    // The count at which an allocation fails (1 is the first), 0 for none.
    std::atomic<int64_t> failAt{0};
    // Every allocation from failAt on fails too: memory that stays out.
    std::atomic<bool> failOnward{false};
    std::atomic<bool> failed{false};
};

inline NthAllocationState& NthAllocation() {
    static NthAllocationState s_state;
    return s_state;
}

inline int AddOwnCodeRanges(dl_phdr_info* info, size_t, void* data) {
    auto* state = static_cast<NthAllocationState*>(data);
    const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    bool own = false;
    for (const char* part : kOwnCodeModules) {
        own = own || std::strstr(name, part) != nullptr;
    }
    for (int i = 0; own && i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        const int count = state->rangeCount.load();
        if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0 && count < NthAllocationState::kMaxRanges) {
            const uintptr_t begin = info->dlpi_addr + header.p_vaddr;
            state->ranges[count] = {begin, begin + header.p_memsz};
            state->rangeCount.store(count + 1);
        }
    }
    return 0;
}

inline bool IsOwnCode(const void* caller) {
    const NthAllocationState& state = NthAllocation();
    const auto address = reinterpret_cast<uintptr_t>(caller);
    const int count = state.rangeCount.load();
    for (int i = 0; i < count; ++i) {
        if (address >= state.ranges[i].begin && address < state.ranges[i].end) {
            return true;
        }
    }
    return false;
}

// True when this allocation, made from `caller`, is the one to fail.
inline bool FailThisAllocation(const void* caller) {
    NthAllocationState& state = NthAllocation();
    if (!state.counting.load(std::memory_order_relaxed) || !IsOwnCode(caller)) {
        return false;
    }
    const int64_t number = state.counted.fetch_add(1) + 1;
    const int64_t failAt = state.failAt.load();
    if (failAt == 0 || number < failAt || (number > failAt && !state.failOnward.load())) {
        return false;
    }
    state.failed.store(true);
    return true;
}

// While in scope, counts the allocations of the project's own code and fails the Nth of them
// (none when n is 0: a run that only counts), or with `onward` every one from the Nth on. The
// project's libraries must be loaded before: the ranges are taken when the scope opens.
class ScopedNthAllocationFailure {
public:
    explicit ScopedNthAllocationFailure(int64_t n, bool onward = false) {
        NthAllocationState& state = NthAllocation();
        state.rangeCount.store(0);
        dl_iterate_phdr(AddOwnCodeRanges, &state);
        state.counted.store(0);
        state.failed.store(false);
        state.failAt.store(n);
        state.failOnward.store(onward);
        state.counting.store(true);
    }
    ~ScopedNthAllocationFailure() { NthAllocation().counting.store(false); }
    ScopedNthAllocationFailure(const ScopedNthAllocationFailure&) = delete;
    ScopedNthAllocationFailure& operator=(const ScopedNthAllocationFailure&) = delete;

    // Allocations of the project's code so far in this scope.
    int64_t Counted() const { return NthAllocation().counted.load(); }
    // Whether the Nth allocation was reached and failed.
    bool Failed() const { return NthAllocation().failed.load(); }
};

#endif  // VXR_TEST_FAIL_NTH_ALLOCATION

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
#ifdef VXR_TEST_FAIL_NTH_ALLOCATION
    if (vxr::test::FailThisAllocation(__builtin_return_address(0))) {
        return nullptr;
    }
#endif
    return std::malloc(size);
}

#ifdef VXR_TEST_FAIL_NTH_ALLOCATION

extern "C" void* vxr_aligned_alloc(size_t size, size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    if (vxr::test::FailThisAllocation(__builtin_return_address(0))) {
        return nullptr;
    }
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size == 0 ? 1 : size) != 0) return nullptr;
    return p;
}

// The replaced operator new: malloc, or a failure on the chosen allocation.
namespace vxr::test {
inline void* OperatorNew(std::size_t size, const void* caller) noexcept {
    if (FailThisAllocation(caller)) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace vxr::test

void* operator new(std::size_t size) {
    void* p = vxr::test::OperatorNew(size, __builtin_return_address(0));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = vxr::test::OperatorNew(size, __builtin_return_address(0));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return vxr::test::OperatorNew(size, __builtin_return_address(0));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return vxr::test::OperatorNew(size, __builtin_return_address(0));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#endif  // VXR_TEST_FAIL_NTH_ALLOCATION
