// The host scalers: one class per surface format and filter, each with its samplers.
//
// BGRA (also serving RGBA) scales the packed plane, exchanging red and blue when one surface
// is BGRA and the other RGBA. NV12 scales the Y plane, then the UV plane (the bicubic class
// filters luma bicubically and chroma bilinearly). YUV420P scales Y, U and V. Every plane is
// scaled from its own size to its own size; the first failing plane's result is returned and
// later planes are left alone. A surface not of the scaler's format is refused with
// VXR_INVALID_ARG before any plane is scaled.
#pragma once

#include <memory>

#include "scalercpu.h"
#include "videoscalerkernel.h"

typedef VideoScalerKernelImpl_T<vxr::VXRDevice> VideoScalerKernelHost;

// Scales the planes of format: the main sampler takes every plane but NV12's UV plane, which
// the chroma sampler takes.
VXR_RESULT ScaleHostPlanes(vxr::VXR_SURFACE_FORMAT format, ScalerCpu& main, ScalerCpu& chroma, vxr::VXRSurface* pIn,
                           vxr::VXRSurface* pOut);

// The host scaler of a format; bicubic ones build their filter table from the context.
template <vxr::VXR_SURFACE_FORMAT Format, bool Bicubic>
class HostScalerKernel_T : public VideoScalerKernelHost {
public:
    HostScalerKernel_T(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext)
        : VideoScalerKernelHost(pDevice, pContext), m_pBicubic(Bicubic ? new BicubicScalerCpu(pContext) : nullptr) {}

    VXR_RESULT ScalePlanes(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t /*colorProfile*/, int32_t /*scaleType*/,
                           bool /*lastStage*/) override {
        ScalerCpu& main = m_pBicubic ? static_cast<ScalerCpu&>(*m_pBicubic) : m_linear;
        return ScaleHostPlanes(Format, main, m_linear, pIn, pOut);
    }

    // How the construction ended: the bicubic filter table's result, else VXR_OK.
    VXR_RESULT LoadResult() const { return m_pBicubic ? m_pBicubic->TableResult() : VXR_OK; }

private:
    LinearScalerCpu m_linear;
    std::unique_ptr<BicubicScalerCpu> m_pBicubic;
};

#define VXR_HOST_SCALER(name, format, bicubic)                              \
    class name : public HostScalerKernel_T<vxr::format, bicubic> {          \
    public:                                                                 \
        using HostScalerKernel_T<vxr::format, bicubic>::HostScalerKernel_T; \
    };
VXR_HOST_SCALER(BGRA_Scaler_Linear_KernelHost, VXR_SURFACE_BGRA, false)
VXR_HOST_SCALER(BGRA_Scaler_Bicubic_KernelHost, VXR_SURFACE_BGRA, true)
VXR_HOST_SCALER(NV12_Scaler_Linear_KernelHost, VXR_SURFACE_NV12, false)
VXR_HOST_SCALER(NV12_Scaler_Bicubic_KernelHost, VXR_SURFACE_NV12, true)
VXR_HOST_SCALER(YUV420P_Scaler_Linear_KernelHost, VXR_SURFACE_YUV420P, false)
VXR_HOST_SCALER(YUV420P_Scaler_Bicubic_KernelHost, VXR_SURFACE_YUV420P, true)
#undef VXR_HOST_SCALER
