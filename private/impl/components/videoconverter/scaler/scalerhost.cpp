/*
 * Scales each plane of an input surface into the matching plane of an output surface on the host,
 * once both surfaces pass the layout check for the expected format. A fixed list per format names
 * each plane, its bytes per sample and the sampler that scales it. Planes are scaled in list
 * order, and the first non-OK result is returned with later planes left untouched.
 */
#include "scalerhost.h"

#include "surfacelayout.h"
#include "vxr/check.h"

using vxr::VXRSurface;

namespace {

bool IsRgb(vxr::VXR_SURFACE_FORMAT format) {
    return format == vxr::VXR_SURFACE_BGRA || format == vxr::VXR_SURFACE_RGBA;
}

// One plane of each surface with the sampler that scales it.
struct PlaneStep {
    vxr::VXR_PLANE_TYPE type;
    int32_t bytesPerSample;
    ScalerCpu* sampler;
};

}  // namespace

VXR_RESULT ScaleHostPlanes(vxr::VXR_SURFACE_FORMAT format, ScalerCpu& main, ScalerCpu& chroma, VXRSurface* pIn,
                           VXRSurface* pOut) {
    VXR_CHECK_POINTER(pIn, nullptr);
    VXR_CHECK_POINTER(pOut, nullptr);
    VXR_CHECK_RESULT(CheckSurfaceLayout(pIn, format, L"input"), nullptr);
    VXR_CHECK_RESULT(CheckSurfaceLayout(pOut, format, L"output"), nullptr);
    const PlaneStep packed[] = {{vxr::VXR_PLANE_PACKED, 4, &main}};
    const PlaneStep nv12[] = {{vxr::VXR_PLANE_Y, 1, &main}, {vxr::VXR_PLANE_UV, 2, &chroma}};
    const PlaneStep yuv420p[] = {
        {vxr::VXR_PLANE_Y, 1, &main}, {vxr::VXR_PLANE_U, 1, &main}, {vxr::VXR_PLANE_V, 1, &main}};
    // Any format other than NV12 and YUV420P, including BGRA and RGBA, uses the single packed
    // 4-byte plane.
    const PlaneStep* begin = packed;
    const PlaneStep* end = packed + 1;
    if (format == vxr::VXR_SURFACE_NV12) {
        begin = nv12;
        end = nv12 + 2;
    } else if (format == vxr::VXR_SURFACE_YUV420P) {
        begin = yuv420p;
        end = yuv420p + 3;
    }
    const vxr::VXR_SURFACE_FORMAT in = pIn->GetFormat();
    const vxr::VXR_SURFACE_FORMAT out = pOut->GetFormat();
    // Red and blue are exchanged only between two different RGB formats. Scale also ignores swapRB
    // unless samples are 4 bytes.
    const bool swapRB = IsRgb(in) && IsRgb(out) && in != out;
    for (const PlaneStep* step = begin; step != end; ++step) {
        const VXR_RESULT result =
            step->sampler->Scale(pIn->GetPlane(step->type), pOut->GetPlane(step->type), step->bytesPerSample, swapRB);
        if (result != VXR_OK) return result;
    }
    return VXR_OK;
}
