// Conversion kernels: one object per (input, output) format pair that converts a surface
// and, with up to three scalers, changes its size. VideoConverterKernelImpl_T is the base of
// every pair, for the host device and for the compute device alike; it decides whether a
// request is a plain conversion, a plain scaling, or both through a temporary surface.
#pragma once

#include "scaler/videoscalerkernel.h"
#include "vxr/check.h"
#include "vxr/compute.h"
#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/interface.h"
#include "vxr/scopeguard.h"

class VideoConverterKernel : public vxr::VXRInterface {
public:
    VXR_DECLARE_IID(0x570470b0, 0xf370, 0x4157, 0x9f, 0x2f, 0x0f, 0x44, 0x2f, 0xd3, 0xeb, 0xcd)

    // Converts pFirstBuffer into pSecondBuffer, scaling to pSecondBuffer's size. Both
    // surfaces already live in the memory type the kernel works in.
    virtual VXR_RESULT ConvertAndScale(vxr::VXRSurface* pFirstBuffer, vxr::VXRSurface* pSecondBuffer,
                                       int32_t colorProfile, int32_t scaleType) = 0;
};

// The scaler slots of a kernel.
enum VideoScalerSlot : int32_t {
    kScalerInputFormat = 0,   // scales in the input format, before the conversion
    kScalerOutputFormat = 1,  // scales in the output format, after the conversion
    kScalerDirect = 2,        // scales from input to output when no conversion step is needed
    kScalerSlotCount = 3,
};

template <class Device>
class VideoConverterKernelImpl_T : public vxr::VXRInterfaceImpl<VideoConverterKernel> {
public:
    // Device and context are kept without references.
    VideoConverterKernelImpl_T(Device* pDevice, vxr::VXRContextEx* pContext)
        : m_scaleType(-1), m_pContext(pContext), m_pDevice(pDevice) {}
    ~VideoConverterKernelImpl_T() override {
        for (vxr::VXRInterfacePtr_T<VideoScalerKernel>& pScaler : m_pScalers) pScaler.Reset();
        m_pComputeKernel.Reset();
    }

    VXR_RESULT ConvertAndScale(vxr::VXRSurface* pFirstBuffer, vxr::VXRSurface* pSecondBuffer, int32_t colorProfile,
                               int32_t scaleType) override;

    // Converts without scaling between surfaces of the same size. The same-format pairs keep
    // this answer.
    virtual VXR_RESULT Convert(vxr::VXRSurface* /*pIn*/, vxr::VXRSurface* /*pOut*/, int32_t /*colorProfile*/,
                               bool /*lastStage*/) {
        return VXR_NOT_IMPLEMENTED;
    }
    // Makes the scalers for m_scaleType; every pair overrides it.
    virtual VXR_RESULT CreateScalers() { return VXR_NOT_IMPLEMENTED; }
    virtual vxr::VXRContextEx* GetContext() { return m_pContext; }
    virtual Device* GetDevice() { return m_pDevice; }

protected:
    vxr::VXRInterfacePtr_T<vxr::VXRKernelCompute> m_pComputeKernel;
    vxr::VXRInterfacePtr_T<VideoScalerKernel> m_pScalers[kScalerSlotCount];
    int32_t m_scaleType;
    vxr::VXRContextEx* m_pContext;
    Device* m_pDevice;
};

namespace videoconverter_detail {
// The kernels and scalers trace without a scope.
constexpr const wchar_t* kNoScope = nullptr;
}  // namespace videoconverter_detail

template <class Device>
VXR_RESULT VideoConverterKernelImpl_T<Device>::ConvertAndScale(vxr::VXRSurface* pFirstBuffer,
                                                               vxr::VXRSurface* pSecondBuffer, int32_t colorProfile,
                                                               int32_t scaleType) {
    using videoconverter_detail::kNoScope;
    VXR_CHECK_POINTER(pFirstBuffer, kNoScope);
    VXR_CHECK_POINTER(pSecondBuffer, kNoScope);
    vxr::VXRPlane* pPlaneSrc = pFirstBuffer->GetPlaneAt(0);
    vxr::VXRPlane* pPlaneDst = pSecondBuffer->GetPlaneAt(0);
    VXR_CHECK_RETURN(pPlaneSrc != NULL && pPlaneDst != NULL, kNoScope, VXR_INVALID_ARG);
    const int32_t widthSrc = pPlaneSrc->GetWidth();
    const int32_t heightSrc = pPlaneSrc->GetHeight();
    const int32_t widthDst = pPlaneDst->GetWidth();
    const int32_t heightDst = pPlaneDst->GetHeight();

    if (widthSrc == widthDst && heightSrc == heightDst && pFirstBuffer->GetFormat() != pSecondBuffer->GetFormat()) {
        return Convert(pFirstBuffer, pSecondBuffer, colorProfile, true);
    }

    if (scaleType != m_scaleType) {
        m_scaleType = scaleType;
        // Scalers that could not be made for want of memory are tried again by the next call.
        vxr::VXRScopeGuard_T retry([this] { m_scaleType = -1; });
        const VXR_RESULT created = CreateScalers();
        if (created != VXR_OUT_OF_MEMORY) retry.Dismiss();
        if (created != VXR_OK) return created;
    }

    if (m_pScalers[kScalerDirect] != nullptr) {
        return m_pScalers[kScalerDirect]->Scale(pFirstBuffer, pSecondBuffer, colorProfile, scaleType, true);
    }

    vxr::VXRInterfacePtr_T<vxr::VXRSurface> pSurfaceTemp;
    VXR_RESULT result = VXR_OK;
    const int64_t areaSrc = static_cast<int64_t>(widthSrc) * heightSrc;
    const int64_t areaDst = static_cast<int64_t>(widthDst) * heightDst;
    if (areaSrc < areaDst) {
        // Growing: convert at the source size, then scale in the output format.
        VXR_CHECK_RESULT_MSG(m_pContext->AllocSurface(pSecondBuffer->GetMemoryType(), pSecondBuffer->GetFormat(),
                                                      widthSrc, heightSrc, &pSurfaceTemp),
                             kNoScope,
                             L"m_pContext->AllocSurface( pSecondBuffer->GetMemoryType(), pSecondBuffer->GetFormat(), "
                             L"widthSrc, heightSrc, &pSurfaceTemp)");
        if (m_pScalers[kScalerOutputFormat] == nullptr) {
            result = VXR_NOT_IMPLEMENTED;
        } else {
            result = Convert(pFirstBuffer, pSurfaceTemp, colorProfile, false);
            if (result == VXR_OK) {
                result =
                    m_pScalers[kScalerOutputFormat]->Scale(pSurfaceTemp, pSecondBuffer, colorProfile, scaleType, true);
            }
        }
    } else {
        // Shrinking or keeping the area: scale in the input format, then convert at the output size.
        VXR_CHECK_RESULT_MSG(m_pContext->AllocSurface(pSecondBuffer->GetMemoryType(), pFirstBuffer->GetFormat(),
                                                      widthDst, heightDst, &pSurfaceTemp),
                             kNoScope,
                             L"m_pContext->AllocSurface( pSecondBuffer->GetMemoryType(), pFirstBuffer->GetFormat(), "
                             L"widthDst, heightDst, &pSurfaceTemp)");
        if (m_pScalers[kScalerInputFormat] == nullptr) {
            result = VXR_NOT_IMPLEMENTED;
        } else {
            result = m_pScalers[kScalerInputFormat]->Scale(pFirstBuffer, pSurfaceTemp, colorProfile, scaleType, false);
            if (result == VXR_OK) {
                result = Convert(pSurfaceTemp, pSecondBuffer, colorProfile, true);
            }
        }
    }
    return result;
}
