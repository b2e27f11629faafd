/*
 * Holds the helpers shared by the conversion kernels and scalers: launch geometry from a plane
 * rectangle, kernel loading, and an argument chain that stops at the first failure.
 * LaunchOverPlane derives its geometry through ComputeLaunchSize.
 */
#include "compute/computesupport.h"

#include "vxr/check.h"

using namespace vxr;

namespace {
constexpr const wchar_t* kNoScope = nullptr;
}  // namespace

// A zero divisor gives 0 instead of a division by zero, so that dimension's launch size is 0.
size_t DivUp(size_t a, size_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

// The offset's remainder is added to the size so the items still reach the rectangle's far edge.
// With offset 6, width 10, 4 pixels per item and 8 per group: r = 2, offset 1, DivUp(12, 4) = 3
// items, rounded up to 8.
size_t ComputeLaunchSize(size_t* size, const size_t* local, size_t* offset, const size_t* pixels, size_t dimension) {
    for (size_t i = 0; i < dimension; ++i) {
        const size_t r = pixels[i] == 0 ? 0 : offset[i] % pixels[i];
        offset[i] = pixels[i] == 0 ? 0 : offset[i] / pixels[i];
        size[i] = DivUp(DivUp(size[i] + r, pixels[i]), local[i]) * local[i];
    }
    return dimension;
}

// Registration writes the kernel id that GetKernel reads. A null kernel with an OK answer becomes
// VXR_NOT_INITIALIZED.
VXR_RESULT LoadComputeKernel(VXRDeviceCompute* pDevice, const char* text, size_t size, const char* entry,
                             VXR_KERNEL_ID* pKernelId, VXRKernelCompute** ppKernel) {
    VXR_CHECK_POINTER(pDevice, kNoScope);
    VXR_CHECK_RESULT_MSG(VXRProgramsCompute::Get().RegisterKernelSource(
                             pKernelId, entry, size, reinterpret_cast<const uint8_t*>(text), nullptr),
                         kNoScope, L"RegisterKernelSource(%hs) failed", entry);
    VXR_CHECK_RESULT_MSG(pDevice->GetKernel(*pKernelId, ppKernel), kNoScope, L"GetKernel(%hs) failed", entry);
    VXR_CHECK_RETURN_MSG(*ppKernel != NULL, kNoScope, VXR_NOT_INITIALIZED, L"GetKernel(%hs) gave no kernel", entry);
    return VXR_OK;
}

template <class F>
ComputeArgs& ComputeArgs::Set(F set) {
    // The index advances even after a failure, so each argument keeps its position; the first
    // failure is the one kept.
    if (m_result == VXR_OK) m_result = set(m_index);
    ++m_index;
    return *this;
}

ComputeArgs& ComputeArgs::Plane(PlaneSetter setter, VXRPlane* pPlane) {
    return Set([&](size_t i) { return pPlane == nullptr ? VXR_INVALID_ARG : (m_pKernel->*setter)(i, pPlane); });
}

ComputeArgs& ComputeArgs::Buffer(VXRBuffer* pBuffer) {
    return Set([&](size_t i) { return pBuffer == nullptr ? VXR_INVALID_ARG : m_pKernel->SetArgBuffer(i, pBuffer); });
}

ComputeArgs& ComputeArgs::Float(float value) {
    return Set([&](size_t i) { return m_pKernel->SetArgFloat(i, value); });
}

ComputeArgs& ComputeArgs::Int(int32_t value) {
    return Set([&](size_t i) { return m_pKernel->SetArgInt32(i, value); });
}

ComputeArgs& ComputeArgs::Rect(VXRPlane* pPlane) {
    if (pPlane == nullptr) {
        // A missing plane still consumes four indices, as the four Int calls would.
        for (int k = 0; k < 4; ++k) Set([](size_t) { return VXR_INVALID_ARG; });
        return *this;
    }
    return Int(pPlane->GetOffsetX()).Int(pPlane->GetOffsetY()).Int(pPlane->GetWidth()).Int(pPlane->GetHeight());
}

VXR_RESULT LaunchOverPlane(VXRKernelCompute* pKernel, VXRPlane* pPlane, const size_t local[2], const size_t pixels[2],
                           bool flush) {
    VXR_CHECK_POINTER(pKernel, kNoScope);
    VXR_CHECK_POINTER(pPlane, kNoScope);
    // This is checked before the casts below, where a negative offset would wrap to a huge size_t.
    VXR_CHECK_RETURN(
        pPlane->GetWidth() > 0 && pPlane->GetHeight() > 0 && pPlane->GetOffsetX() >= 0 && pPlane->GetOffsetY() >= 0,
        kNoScope, VXR_INVALID_ARG);
    size_t offset[2] = {static_cast<size_t>(pPlane->GetOffsetX()), static_cast<size_t>(pPlane->GetOffsetY())};
    size_t size[2] = {static_cast<size_t>(pPlane->GetWidth()), static_cast<size_t>(pPlane->GetHeight())};
    ComputeLaunchSize(size, local, offset, pixels, 2);
    return flush ? pKernel->Enqueue(2, offset, size, local) : pKernel->EnqueueNoFlush(2, offset, size, local);
}
