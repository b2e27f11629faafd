// The host scalers: one class per surface format and filter, each with its samplers.
//
// BGRA (also serving RGBA) scales the packed plane, exchanging red and blue when one surface
// is BGRA and the other RGBA. NV12 scales the Y plane, then the UV plane (the bicubic class
// filters luma bicubically and chroma bilinearly). YUV420P scales Y, U and V. Every plane is
// scaled from its own size to its own size; the first failing plane's result is returned and
// later planes are left alone.
#pragma once

#include "scalercpu.h"
#include "videoscalerkernel.h"

typedef VideoScalerKernelImpl_T<vxr::VXRDevice> VideoScalerKernelHost;

class BGRA_Scaler_Linear_KernelHost : public VideoScalerKernelHost {
public:
    BGRA_Scaler_Linear_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext);
    VXR_RESULT ScalePlanes(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                           bool lastStage) override;

private:
    LinearScalerCpu m_linear;
};

class BGRA_Scaler_Bicubic_KernelHost : public VideoScalerKernelHost {
public:
    BGRA_Scaler_Bicubic_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext);
    VXR_RESULT ScalePlanes(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                           bool lastStage) override;

private:
    BicubicScalerCpu m_bicubic;
};

class NV12_Scaler_Linear_KernelHost : public VideoScalerKernelHost {
public:
    NV12_Scaler_Linear_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext);
    VXR_RESULT ScalePlanes(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                           bool lastStage) override;

private:
    LinearScalerCpu m_linear;
};

class NV12_Scaler_Bicubic_KernelHost : public VideoScalerKernelHost {
public:
    NV12_Scaler_Bicubic_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext);
    VXR_RESULT ScalePlanes(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                           bool lastStage) override;

private:
    BicubicScalerCpu m_bicubic;
    LinearScalerCpu m_linear;
};

class YUV420P_Scaler_Linear_KernelHost : public VideoScalerKernelHost {
public:
    YUV420P_Scaler_Linear_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext);
    VXR_RESULT ScalePlanes(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                           bool lastStage) override;

private:
    LinearScalerCpu m_linear;
};

class YUV420P_Scaler_Bicubic_KernelHost : public VideoScalerKernelHost {
public:
    YUV420P_Scaler_Bicubic_KernelHost(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext);
    VXR_RESULT ScalePlanes(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                           bool lastStage) override;

private:
    BicubicScalerCpu m_bicubic;
};
