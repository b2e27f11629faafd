// The compute scalers: one class per surface format and filter on the compute device. Each
// registers its kernels of the bicubic or the bilinear program and takes their kernel objects
// at construction; the bicubic ones also place the filter table in the device's own memory.
// NV12 chroma is always scaled by the bilinear "ScaleUV"; the U and V planes of YUV420P go
// through the luma kernel.
//
// What construction could not make (kernel objects, table) is reported at Scale as
// VXR_NOT_INITIALIZED or the failure that stopped it; nothing is launched without it. The
// factory hands out no scaler whose objects could not be made for want of memory. A surface
// not of the scaler's format is refused with VXR_INVALID_ARG.
#pragma once

#include "compute/computesupport.h"
#include "scaler/videoscalerkernel.h"
#include "vxr/surfaceformat.h"

typedef VideoScalerKernelImpl_T<vxr::VXRDeviceCompute> VideoScalerKernelCompute;

class ComputeScalerKernel : public VideoScalerKernelCompute {
public:
    ComputeScalerKernel(vxr::VXRDeviceCompute* pDevice, vxr::VXRContextEx* pContext, vxr::VXR_SURFACE_FORMAT format,
                        bool bicubic);

    VXR_RESULT ScalePlanes(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                           bool lastStage) override;

    // How the construction's kernel fetches and filter table ended.
    VXR_RESULT LoadResult() const { return m_loadResult; }

private:
    struct Pass;
    VXR_RESULT Ready();
    VXR_RESULT ScalePass(const Pass& pass, vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, bool flush);

    vxr::VXR_SURFACE_FORMAT m_format;
    bool m_bicubic;
    int32_t m_kernelCount;
    vxr::VXR_KERNEL_ID m_kernelIds[2] = {0, 0};
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> m_pTable;
    VXR_RESULT m_loadResult;
};

#define VXR_COMPUTE_SCALER(name, format, bicubic)                             \
    class name : public ComputeScalerKernel {                                 \
    public:                                                                   \
        name(vxr::VXRDeviceCompute* pDevice, vxr::VXRContextEx* pContext)     \
            : ComputeScalerKernel(pDevice, pContext, vxr::format, bicubic) {} \
    };
VXR_COMPUTE_SCALER(BGRA_Scaler_Linear_KernelCompute, VXR_SURFACE_BGRA, false)
VXR_COMPUTE_SCALER(BGRA_Scaler_Bicubic_KernelCompute, VXR_SURFACE_BGRA, true)
VXR_COMPUTE_SCALER(NV12_Scaler_Linear_KernelCompute, VXR_SURFACE_NV12, false)
VXR_COMPUTE_SCALER(NV12_Scaler_Bicubic_KernelCompute, VXR_SURFACE_NV12, true)
VXR_COMPUTE_SCALER(YUV420P_Scaler_Linear_KernelCompute, VXR_SURFACE_YUV420P, false)
VXR_COMPUTE_SCALER(YUV420P_Scaler_Bicubic_KernelCompute, VXR_SURFACE_YUV420P, true)
#undef VXR_COMPUTE_SCALER

// A new compute scaler for surfaces of format (BGRA, also serving RGBA; NV12; YUV420P) with the
// filter of scaleType (0 bilinear, 1 bicubic), stored in *ppScaler with one reference for the
// caller; VXR_NOT_IMPLEMENTED for another format or scale type; VXR_OUT_OF_MEMORY, and no
// scaler, when its kernel objects or table could not be made for want of memory.
VXR_RESULT CreateComputeScaler(vxr::VXR_SURFACE_FORMAT format, int32_t scaleType, vxr::VXRDeviceCompute* pDevice,
                               vxr::VXRContextEx* pContext, VideoScalerKernel** ppScaler);
