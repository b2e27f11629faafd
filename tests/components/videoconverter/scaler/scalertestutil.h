// Host surfaces for the scaler tests: allocation in a process-wide context, optional crop,
// deterministic pseudo-random content and the bytes of a plane's rectangle.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/interface.h"

namespace vxr::test {

using vxr::VXRInterfacePtr_T;
using vxr::VXRSurface;

// One context for the whole binary (the core's own, host memory only).
inline vxr::VXRContextEx* Context() {
    static VXRInterfacePtr_T<vxr::VXRContextEx> context = [] {
        vxr::VXRContext* pContext = nullptr;
        VXRCreateContext(&pContext);
        VXRInterfacePtr_T<vxr::VXRContextEx> ex = vxr::VXRInterfacePtr_TAdapted<vxr::VXRContextEx>(pContext);
        if (pContext != nullptr) pContext->Release();
        return ex;
    }();
    return context.GetPtr();
}

// A host surface of width x height; with a crop, the surface is larger by the offsets (plus a
// margin on the far sides) and cropped to (cropX, cropY, width, height).
inline VXRInterfacePtr_T<VXRSurface> MakeSurface(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                                                 int32_t cropX = 0, int32_t cropY = 0) {
    const int32_t margin = (cropX != 0 || cropY != 0) ? 6 : 0;
    VXRInterfacePtr_T<VXRSurface> surface;
    if (Context()->AllocSurface(vxr::VXR_MEMORY_HOST, format, width + cropX + margin, height + cropY + margin,
                                &surface) != VXR_OK) {
        return VXRInterfacePtr_T<VXRSurface>();
    }
    if (margin != 0) {
        vxr::VXRInterfacePtr_TAdapted<vxr::VXRSurfaceEx> ex(surface);
        if (ex == nullptr || ex->SetCrop(cropX, cropY, width, height) != VXR_OK) return VXRInterfacePtr_T<VXRSurface>();
    }
    return surface;
}

// Fills every allocated byte of every plane (inside and outside the crop) from a seed.
inline void FillRandom(VXRSurface* surface, uint32_t seed) {
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < surface->GetPlanesCount(); ++i) {
        vxr::VXRPlane* plane = surface->GetPlaneAt(i);
        uint8_t* bytes = static_cast<uint8_t*>(plane->GetNative());
        const size_t size = static_cast<size_t>(plane->GetHPitch()) * plane->GetVPitch();
        for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(random() >> 24);
    }
}

// Sets every allocated byte of every plane to value.
inline void FillValue(VXRSurface* surface, uint8_t value) {
    for (uint32_t i = 0; i < surface->GetPlanesCount(); ++i) {
        vxr::VXRPlane* plane = surface->GetPlaneAt(i);
        std::memset(plane->GetNative(), value, static_cast<size_t>(plane->GetHPitch()) * plane->GetVPitch());
    }
}

// The bytes of a plane's rectangle, row after row.
inline std::vector<uint8_t> RectBytes(vxr::VXRPlane* plane) {
    const int32_t rowBytes = plane->GetWidth() * plane->GetPixelSizeInBytes();
    const uint8_t* base = static_cast<const uint8_t*>(plane->GetNative()) +
                          static_cast<ptrdiff_t>(plane->GetOffsetY()) * plane->GetHPitch() +
                          static_cast<ptrdiff_t>(plane->GetOffsetX()) * plane->GetPixelSizeInBytes();
    std::vector<uint8_t> bytes;
    for (int32_t r = 0; r < plane->GetHeight(); ++r) {
        const uint8_t* row = base + static_cast<ptrdiff_t>(r) * plane->GetHPitch();
        bytes.insert(bytes.end(), row, row + rowBytes);
    }
    return bytes;
}

// Every allocated byte of a plane.
inline std::vector<uint8_t> AllBytes(vxr::VXRPlane* plane) {
    const uint8_t* bytes = static_cast<const uint8_t*>(plane->GetNative());
    return std::vector<uint8_t>(bytes, bytes + static_cast<size_t>(plane->GetHPitch()) * plane->GetVPitch());
}

// Writes bytes (row after row) into a plane's rectangle.
inline void SetRectBytes(vxr::VXRPlane* plane, const std::vector<uint8_t>& bytes) {
    const int32_t rowBytes = plane->GetWidth() * plane->GetPixelSizeInBytes();
    uint8_t* base = static_cast<uint8_t*>(plane->GetNative()) +
                    static_cast<ptrdiff_t>(plane->GetOffsetY()) * plane->GetHPitch() +
                    static_cast<ptrdiff_t>(plane->GetOffsetX()) * plane->GetPixelSizeInBytes();
    for (int32_t r = 0; r < plane->GetHeight(); ++r) {
        std::memcpy(base + static_cast<ptrdiff_t>(r) * plane->GetHPitch(), &bytes[static_cast<size_t>(r) * rowBytes],
                    rowBytes);
    }
}

}  // namespace vxr::test
