// The scaler interface of the converter and the template every scaler derives from.
//
// A scaler resamples a surface to another picture size in one surface format; the class
// alone decides the filter. The template keeps the device and the context a scaler runs
// with (both lent by the conversion kernel that creates it, never acquired) and, for the
// compute scalers, two kernel objects.
#pragma once

#include "vxr/compute.h"
#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/device.h"
#include "vxr/interface.h"

class VideoScalerKernel : public virtual vxr::VXRInterface {
public:
    VXR_DECLARE_IID(0x806b9d80, 0xff11, 0x49f8, 0x81, 0x69, 0x13, 0x61, 0x6c, 0x7d, 0x12, 0x93)

    // Scales pIn into pOut (same format family; BGRA and RGBA may be mixed). colorProfile and
    // scaleType are not used; lastStage asks a compute scaler to flush its queue afterwards.
    virtual VXR_RESULT Scale(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                             bool lastStage) = 0;
};

template <class Device>
class VideoScalerKernelImpl_T : public vxr::VXRInterfaceImpl<VideoScalerKernel> {
public:
    VideoScalerKernelImpl_T(Device* pDevice, vxr::VXRContextEx* pContext) : m_pContext(pContext), m_pDevice(pDevice) {}
    ~VideoScalerKernelImpl_T() override {}

    VXR_RESULT Scale(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                     bool lastStage) override {
        return ScalePlanes(pIn, pOut, colorProfile, scaleType, lastStage);
    }

    // The per-class work of Scale, with the same arguments.
    virtual VXR_RESULT ScalePlanes(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                                   bool lastStage) = 0;
    virtual vxr::VXRContextEx* GetContext() { return m_pContext; }
    virtual Device* GetDevice() { return m_pDevice; }

protected:
    vxr::VXRInterfacePtr_T<vxr::VXRKernelCompute> m_pKernels[2];
    vxr::VXRContextEx* m_pContext;
    Device* m_pDevice;
};
