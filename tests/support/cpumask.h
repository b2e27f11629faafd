// Lowers the process-wide processor-feature mask while in scope, so that a test reaches the
// plain C form of a routine (or one SIMD form) whatever the processor has.
#pragma once

#include <cstdint>

#include "vxr/cpufeatures.h"

namespace vxr::test {

class ScopedCpuFeatureMask {
public:
    explicit ScopedCpuFeatureMask(uint32_t mask) : m_previous(VXRCpuSetFeatureMask(mask)) {}
    ~ScopedCpuFeatureMask() { VXRCpuSetFeatureMask(m_previous); }
    ScopedCpuFeatureMask(const ScopedCpuFeatureMask&) = delete;
    ScopedCpuFeatureMask& operator=(const ScopedCpuFeatureMask&) = delete;

private:
    uint32_t m_previous;
};

}  // namespace vxr::test
