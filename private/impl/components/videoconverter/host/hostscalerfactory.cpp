#include "host/hostscalerfactory.h"

#include "scaler/scalerhost.h"
#include "vxr/check.h"

using namespace vxr;

VXR_RESULT CreateHostScaler(VXR_SURFACE_FORMAT format, int32_t scaleType, VXRDevice* pDevice, VXRContextEx* pContext,
                            VideoScalerKernel** ppScaler) {
    VXR_CHECK_POINTER(ppScaler, nullptr);
    if (scaleType != 0 && scaleType != 1) return VXR_NOT_IMPLEMENTED;
    const bool bicubic = scaleType == 1;
    VideoScalerKernel* pScaler = nullptr;
    switch (format) {
        case VXR_SURFACE_BGRA:
        case VXR_SURFACE_RGBA:
            pScaler = bicubic ? static_cast<VideoScalerKernel*>(new BGRA_Scaler_Bicubic_KernelHost(pDevice, pContext))
                              : new BGRA_Scaler_Linear_KernelHost(pDevice, pContext);
            break;
        case VXR_SURFACE_NV12:
            pScaler = bicubic ? static_cast<VideoScalerKernel*>(new NV12_Scaler_Bicubic_KernelHost(pDevice, pContext))
                              : new NV12_Scaler_Linear_KernelHost(pDevice, pContext);
            break;
        case VXR_SURFACE_YUV420P:
            pScaler = bicubic
                          ? static_cast<VideoScalerKernel*>(new YUV420P_Scaler_Bicubic_KernelHost(pDevice, pContext))
                          : new YUV420P_Scaler_Linear_KernelHost(pDevice, pContext);
            break;
        default:
            return VXR_NOT_IMPLEMENTED;
    }
    pScaler->Acquire();
    *ppScaler = pScaler;
    return VXR_OK;
}
