// Shared pieces of the converter benchmarks: a host context, surfaces filled with noise, plane
// pointers for the peer libraries, and the timing of a peer's call measured once per run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "vxr/context.h"
#include "vxr/data.h"

namespace convbench {

inline vxr::VXRContextEx* Context() {
    static vxr::VXRInterfacePtr_T<vxr::VXRContextEx> context = [] {
        vxr::VXRContext* pContext = nullptr;
        VXRCreateContext(&pContext);
        vxr::VXRInterfacePtr_T<vxr::VXRContextEx> ex = vxr::VXRInterfacePtr_TAdapted<vxr::VXRContextEx>(pContext);
        if (pContext != nullptr) pContext->Release();
        return ex;
    }();
    return context.GetPtr();
}

// A host surface whose every allocated byte is noise.
inline vxr::VXRInterfacePtr_T<vxr::VXRSurface> NoiseSurface(vxr::VXR_SURFACE_FORMAT format, int32_t width,
                                                            int32_t height) {
    vxr::VXRInterfacePtr_T<vxr::VXRSurface> surface;
    Context()->AllocSurface(vxr::VXR_MEMORY_HOST, format, width, height, &surface);
    if (surface == nullptr) return surface;
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < surface->GetPlanesCount(); ++i) {
        vxr::VXRPlane* plane = surface->GetPlaneAt(i);
        uint8_t* bytes = static_cast<uint8_t*>(plane->GetNative());
        for (size_t k = 0; k < static_cast<size_t>(plane->GetHPitch()) * plane->GetVPitch(); ++k) {
            seed = seed * 1103515245u + 12345u;
            bytes[k] = static_cast<uint8_t>(seed >> 24);
        }
    }
    return surface;
}

// Plane addresses and row pitches of a surface, in plane order.
struct Planes {
    uint8_t* data[4] = {};
    int stride[4] = {};
};
inline Planes PlanesOf(vxr::VXRSurface* surface) {
    Planes p;
    for (uint32_t i = 0; i < surface->GetPlanesCount() && i < 4; ++i) {
        p.data[i] = static_cast<uint8_t*>(surface->GetPlaneAt(i)->GetNative());
        p.stride[i] = surface->GetPlaneAt(i)->GetHPitch();
    }
    return p;
}

// Seconds per call of fn, averaged over at least 0.3 s after one warm-up call.
inline double SecondsPerCall(const std::function<void()>& fn) {
    fn();
    const auto start = std::chrono::steady_clock::now();
    int calls = 0;
    double elapsed = 0;
    do {
        fn();
        ++calls;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 0.3);
    return elapsed / calls;
}

// A peer's seconds per call, measured once per key in this run; 0 when there is no call.
inline double PeerSeconds(const std::string& key, const std::function<std::function<void()>()>& make) {
    static std::map<std::string, double> seconds;
    auto it = seconds.find(key);
    if (it != seconds.end()) return it->second;
    const std::function<void()> call = make();
    const double s = call ? SecondsPerCall(call) : 0.0;
    seconds[key] = s;
    return s;
}

}  // namespace convbench
