// The process-wide processor-feature mask.
#include "vxr/cpufeatures.h"

#include <atomic>

namespace {

// Returns the SSE2 and AVX2 bits the processor reports on x86 builds; on other targets it returns
// 0, so no feature bit is ever set.
uint32_t DetectedFeatures() {
    uint32_t features = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) features |= VXR_CPU_SSE2;
    if (__builtin_cpu_supports("avx2")) features |= VXR_CPU_AVX2;
#endif
    return features;
}

std::atomic<uint32_t> g_mask{VXR_CPU_ALL};

}  // namespace

uint32_t VXRCpuFeatures() {
    // Detection runs once, on the first call, under the thread-safe static-local rule; later calls
    // only apply the current mask.
    static const uint32_t s_detected = DetectedFeatures();
    return s_detected & g_mask.load(std::memory_order_relaxed);
}

// Returns the previous mask, so a caller can restore it afterwards.
uint32_t VXRCpuSetFeatureMask(uint32_t mask) { return g_mask.exchange(mask, std::memory_order_relaxed); }
