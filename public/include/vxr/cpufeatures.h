// Processor features the fast paths may use, as one process-wide mask: what the processor has,
// lowered by whatever a test (or a user) switched off. Each routine with a SIMD form picks it
// only when its feature is in VXRCpuFeatures(); lowering the mask forces the plain C form.
#pragma once

#include <cstdint>

#include "vxr/platform.h"

enum VXR_CPU_FEATURE : uint32_t {
    VXR_CPU_SSE2 = 1u << 0,
    VXR_CPU_AVX2 = 1u << 1,
    VXR_CPU_ALL = 0xFFFFFFFFu,
};

// The features the processor has, within the mask.
VXR_C_API uint32_t VXRCpuFeatures();
// Sets the mask (VXR_CPU_ALL: every feature the processor has) and answers the previous one.
VXR_C_API uint32_t VXRCpuSetFeatureMask(uint32_t mask);
