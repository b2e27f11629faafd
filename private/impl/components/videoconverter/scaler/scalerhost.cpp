#include "scalerhost.h"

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

template <size_t N>
VXR_RESULT ScaleSteps(VXRSurface* pIn, VXRSurface* pOut, const PlaneStep (&steps)[N], bool swapRB) {
    VXR_CHECK_POINTER(pIn, nullptr);
    VXR_CHECK_POINTER(pOut, nullptr);
    for (const PlaneStep& step : steps) {
        const VXR_RESULT result =
            step.sampler->Scale(pIn->GetPlane(step.type), pOut->GetPlane(step.type), step.bytesPerSample, swapRB);
        if (result != VXR_OK) return result;
    }
    return VXR_OK;
}

VXR_RESULT ScalePacked(ScalerCpu& sampler, VXRSurface* pIn, VXRSurface* pOut) {
    VXR_CHECK_POINTER(pIn, nullptr);
    VXR_CHECK_POINTER(pOut, nullptr);
    const vxr::VXR_SURFACE_FORMAT in = pIn->GetFormat();
    const vxr::VXR_SURFACE_FORMAT out = pOut->GetFormat();
    const bool swapRB = IsRgb(in) && IsRgb(out) && in != out;
    const PlaneStep steps[] = {{vxr::VXR_PLANE_PACKED, 4, &sampler}};
    return ScaleSteps(pIn, pOut, steps, swapRB);
}

VXR_RESULT ScaleNV12(ScalerCpu& luma, ScalerCpu& chroma, VXRSurface* pIn, VXRSurface* pOut) {
    const PlaneStep steps[] = {{vxr::VXR_PLANE_Y, 1, &luma}, {vxr::VXR_PLANE_UV, 2, &chroma}};
    return ScaleSteps(pIn, pOut, steps, false);
}

VXR_RESULT ScaleYUV420P(ScalerCpu& sampler, VXRSurface* pIn, VXRSurface* pOut) {
    const PlaneStep steps[] = {
        {vxr::VXR_PLANE_Y, 1, &sampler}, {vxr::VXR_PLANE_U, 1, &sampler}, {vxr::VXR_PLANE_V, 1, &sampler}};
    return ScaleSteps(pIn, pOut, steps, false);
}

}  // namespace

BGRA_Scaler_Linear_KernelHost::BGRA_Scaler_Linear_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext)
    : VideoScalerKernelHost(pDevice, pContext) {}

VXR_RESULT BGRA_Scaler_Linear_KernelHost::ScalePlanes(VXRSurface* pIn, VXRSurface* pOut, int32_t, int32_t, bool) {
    return ScalePacked(m_linear, pIn, pOut);
}

BGRA_Scaler_Bicubic_KernelHost::BGRA_Scaler_Bicubic_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext)
    : VideoScalerKernelHost(pDevice, pContext), m_bicubic(pContext) {}

VXR_RESULT BGRA_Scaler_Bicubic_KernelHost::ScalePlanes(VXRSurface* pIn, VXRSurface* pOut, int32_t, int32_t, bool) {
    return ScalePacked(m_bicubic, pIn, pOut);
}

NV12_Scaler_Linear_KernelHost::NV12_Scaler_Linear_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext)
    : VideoScalerKernelHost(pDevice, pContext) {}

VXR_RESULT NV12_Scaler_Linear_KernelHost::ScalePlanes(VXRSurface* pIn, VXRSurface* pOut, int32_t, int32_t, bool) {
    return ScaleNV12(m_linear, m_linear, pIn, pOut);
}

NV12_Scaler_Bicubic_KernelHost::NV12_Scaler_Bicubic_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext)
    : VideoScalerKernelHost(pDevice, pContext), m_bicubic(pContext) {}

VXR_RESULT NV12_Scaler_Bicubic_KernelHost::ScalePlanes(VXRSurface* pIn, VXRSurface* pOut, int32_t, int32_t, bool) {
    return ScaleNV12(m_bicubic, m_linear, pIn, pOut);
}

YUV420P_Scaler_Linear_KernelHost::YUV420P_Scaler_Linear_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext)
    : VideoScalerKernelHost(pDevice, pContext) {}

VXR_RESULT YUV420P_Scaler_Linear_KernelHost::ScalePlanes(VXRSurface* pIn, VXRSurface* pOut, int32_t, int32_t, bool) {
    return ScaleYUV420P(m_linear, pIn, pOut);
}

YUV420P_Scaler_Bicubic_KernelHost::YUV420P_Scaler_Bicubic_KernelHost(vxr::VXRDevice* pDevice,
                                                                     vxr::VXRContextEx* pContext)
    : VideoScalerKernelHost(pDevice, pContext), m_bicubic(pContext) {}

VXR_RESULT YUV420P_Scaler_Bicubic_KernelHost::ScalePlanes(VXRSurface* pIn, VXRSurface* pOut, int32_t, int32_t, bool) {
    return ScaleYUV420P(m_bicubic, pIn, pOut);
}
