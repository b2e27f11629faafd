/*
 * Picks one of six host scaler classes from the surface format and scale type and creates it. A
 * scaler whose filter table could not be allocated is refused with VXR_OUT_OF_MEMORY rather than
 * handed out.
 */
#include "host/hostscalerfactory.h"

#include "scaler/scalerhost.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

template <class Scaler>
VXR_RESULT Make(VXRDevice* pDevice, VXRContextEx* pContext, VideoScalerKernel** ppScaler) {
    // The smart pointer holds the new scaler's reference until Detach passes it to the caller
    // through *ppScaler.
    VXRInterfacePtr_T<Scaler> pScaler(new Scaler(pDevice, pContext));
    // A scaler left without its filter table for want of memory is not kept: the caller's next
    // conversion makes it again.
    VXR_CHECK_RETURN_MSG(pScaler->LoadResult() != VXR_OUT_OF_MEMORY, nullptr, VXR_OUT_OF_MEMORY,
                         L"CreateHostScaler() - out of memory");
    *ppScaler = pScaler.Detach();
    return VXR_OK;
}

}  // namespace

VXR_RESULT CreateHostScaler(VXR_SURFACE_FORMAT format, int32_t scaleType, VXRDevice* pDevice, VXRContextEx* pContext,
                            VideoScalerKernel** ppScaler) {
    VXR_CHECK_POINTER(ppScaler, nullptr);
    // The scale type is checked before the format, so an unknown type answers VXR_NOT_IMPLEMENTED
    // even for a supported format.
    if (scaleType != 0 && scaleType != 1) return VXR_NOT_IMPLEMENTED;
    const bool bicubic = scaleType == 1;
    switch (format) {
        case VXR_SURFACE_BGRA:
        // RGBA surfaces are scaled by the BGRA classes.
        case VXR_SURFACE_RGBA:
            return bicubic ? Make<BGRA_Scaler_Bicubic_KernelHost>(pDevice, pContext, ppScaler)
                           : Make<BGRA_Scaler_Linear_KernelHost>(pDevice, pContext, ppScaler);
        case VXR_SURFACE_NV12:
            return bicubic ? Make<NV12_Scaler_Bicubic_KernelHost>(pDevice, pContext, ppScaler)
                           : Make<NV12_Scaler_Linear_KernelHost>(pDevice, pContext, ppScaler);
        case VXR_SURFACE_YUV420P:
            return bicubic ? Make<YUV420P_Scaler_Bicubic_KernelHost>(pDevice, pContext, ppScaler)
                           : Make<YUV420P_Scaler_Linear_KernelHost>(pDevice, pContext, ppScaler);
        // Any other format, VXR_SURFACE_UNKNOWN included, returns without writing *ppScaler.
        default:
            return VXR_NOT_IMPLEMENTED;
    }
}
