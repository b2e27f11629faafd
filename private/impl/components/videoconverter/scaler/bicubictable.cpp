/*
 * Fills a host buffer with two identical halves of four-tap bicubic weights, one set per 1/128
 * step of the fractional position. The buffer is then moved to the requested memory type.
 */
#include "bicubictable.h"

#include "vxr/check.h"

namespace {
// The converter always builds its table with this parameter.
constexpr float kSplineParameter = 4.0f;
}  // namespace

void BicubicSplineGenerator::Generate(float* half, float parameter) {
    const float a = -0.5f - 0.1f * parameter;
    const double A = a;
    // Entry p is phase t = p/128, with taps at distances 1+t, t, 1-t and 2-t. At p = 0 the weights
    // come out as {0, 1, 0, 0}.
    for (int32_t p = 0; p < kEntriesPerHalf - 1; ++p) {
        const double t = p / 128.0;
        const double u = 1.0 + t;
        const double s = 1.0 - t;
        const double v = 2.0 - t;
        const double w[4] = {
            ((u - 5.0) * A * u + 8.0 * A) * u - 4.0 * A,
            ((A + 2.0) * t - (A + 3.0)) * t * t + 1.0,
            ((A + 2.0) * s - (A + 3.0)) * s * s + 1.0,
            ((v - 5.0) * A * v + 8.0 * A) * v - 4.0 * A,
        };
        // Each set is divided by its sum so that it adds up to 1.
        const double sum = w[0] + w[1] + w[2] + w[3];
        for (int32_t k = 0; k < kTapsPerEntry; ++k) {
            half[p * kTapsPerEntry + k] = static_cast<float>(w[k] / sum);
        }
    }
    // The last entry is written directly with the weights for t = 1, which are {0, 0, 1, 0}.
    float* last = half + (kEntriesPerHalf - 1) * kTapsPerEntry;
    last[0] = 0.0f;
    last[1] = 0.0f;
    last[2] = 1.0f;
    last[3] = 0.0f;
}

VXR_RESULT CreateBicubicTable(vxr::VXRContext* pContext, vxr::VXR_MEMORY_TYPE memoryType, vxr::VXRBuffer** ppBuffer) {
    VXR_CHECK_POINTER(ppBuffer, nullptr);
    *ppBuffer = nullptr;
    VXR_CHECK_POINTER(pContext, nullptr);
    VXR_CHECK_RESULT_MSG(
        pContext->AllocBuffer(vxr::VXR_MEMORY_HOST, BicubicSplineGenerator::GetTableSize() * sizeof(float), ppBuffer),
        nullptr,
        L"pContext->AllocBuffer( VXR_MEMORY_HOST, BicubicSplineGenerator::GetTableSize()*sizeof(vxr_float), ppBuffer)");
    float* table = static_cast<float*>((*ppBuffer)->GetNative());
    BicubicSplineGenerator::Generate(table, kSplineParameter);
    BicubicSplineGenerator::Generate(table + BicubicSplineGenerator::GetTableSize() / 2, kSplineParameter);
    // The weights are always written in host memory first, so the conversion comes after
    // generation.
    if (memoryType != vxr::VXR_MEMORY_HOST) {
        (*ppBuffer)->Convert(memoryType);
    }
    return VXR_OK;
}
