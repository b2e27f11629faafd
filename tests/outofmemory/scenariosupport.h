// Steps the allocation-failure scenarios share: each answers the first result that is not a
// success, so a scenario stops at the first failure and still releases what it made.
#pragma once

#include <cstring>
#include <string>

#include "failurerunner.h"
#include "support/md5.h"
#include "vxr/vxr.h"

namespace vxr::test {

// Ends a scenario with the call's result when it is not VXR_OK.
#define VXR_SCENARIO_STEP(outcome, call)       \
    do {                                       \
        const VXR_RESULT stepResult_ = (call); \
        if (stepResult_ != VXR_OK) {           \
            (outcome).result = stepResult_;    \
            return (outcome);                  \
        }                                      \
    } while (0)

// Terminates a scenario's context when the scenario ends, however it ends.
struct ContextTerminator {
    VXRContext* p;
    ~ContextTerminator() {
        if (p != nullptr) p->Terminate();
    }
};

// The start of a scenario that drives one component: a context on Direct3D 11 at the level asked
// for and the component made for it. The context is terminated when the scenario ends, after the
// component is released.
struct ComponentOnDX11 {
    VXRInterfacePtr_T<VXRContext> pContext;
    ContextTerminator terminator{nullptr};
    VXRInterfacePtr_T<VXRComponent> pComponent;

    VXR_RESULT Start(VXR_DX_VERSION level, const wchar_t* component) {
        VXR_RESULT result = VXRCreateContext(&pContext);
        if (result != VXR_OK) return result;
        terminator.p = pContext;
        result = pContext->InitDX11(nullptr, level);
        return result == VXR_OK ? VXRCreateComponent(pContext, component, &pComponent) : result;
    }
};

// Adds a surface's pixels to a digest, read through a host copy.
inline VXR_RESULT AddSurfaceToDigest(VXRSurface* pSurface, Md5* pDigest) {
    VXRInterfacePtr_T<VXRData> pCopy;
    const VXR_RESULT result = pSurface->Duplicate(VXR_MEMORY_HOST, &pCopy);
    if (result != VXR_OK) {
        return result;
    }
    VXRInterfacePtr_TAdapted<VXRSurface> pHost(pCopy);
    if (pHost == nullptr) {
        return VXR_NO_INTERFACE;
    }
    for (uint32_t i = 0; i < pHost->GetPlanesCount(); ++i) {
        VXRPlane* pPlane = pHost->GetPlaneAt(i);
        const auto* pBase = static_cast<const uint8_t*>(pPlane->GetNative());
        const size_t rowBytes = static_cast<size_t>(pPlane->GetWidth()) * pPlane->GetPixelSizeInBytes();
        for (int32_t y = 0; y < pPlane->GetHeight(); ++y) {
            const uint8_t* pRow = pBase + static_cast<ptrdiff_t>(pPlane->GetOffsetY() + y) * pPlane->GetHPitch() +
                                  static_cast<ptrdiff_t>(pPlane->GetOffsetX()) * pPlane->GetPixelSizeInBytes();
            pDigest->Update(pRow, rowBytes);
        }
    }
    return VXR_OK;
}

// Fills a host surface's planes with a pattern that depends on the plane, the row and the column.
inline void FillPattern(VXRSurface* pSurface, int seed) {
    for (uint32_t i = 0; i < pSurface->GetPlanesCount(); ++i) {
        VXRPlane* pPlane = pSurface->GetPlaneAt(i);
        auto* pBase = static_cast<uint8_t*>(pPlane->GetNative());
        const int32_t rowBytes = pPlane->GetWidth() * pPlane->GetPixelSizeInBytes();
        for (int32_t y = 0; y < pPlane->GetHeight(); ++y) {
            uint8_t* pRow = pBase + static_cast<ptrdiff_t>(pPlane->GetOffsetY() + y) * pPlane->GetHPitch();
            for (int32_t x = 0; x < rowBytes; ++x) {
                pRow[x] = static_cast<uint8_t>(seed * 7 + i * 50 + y * 3 + x * 5);
            }
        }
    }
}

}  // namespace vxr::test
