// The host conversion kernels: one class per format pair (RGBA served by the BGRA classes),
// each converting through its ConverterCpu and scaling through the host scalers.
#pragma once

#include "host/convertercpu.h"
#include "videoconverterkernel.h"
#include "vxr/device.h"

typedef VideoConverterKernelImpl_T<vxr::VXRDevice> VideoConverterKernelHost;

// The formats of the scalers a host kernel makes, per slot; VXR_SURFACE_UNKNOWN for none.
struct HostScalerSlots {
    vxr::VXR_SURFACE_FORMAT formats[kScalerSlotCount];
};

class HostConverterKernel : public VideoConverterKernelHost {
public:
    HostConverterKernel(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext, const HostScalerSlots& slots)
        : VideoConverterKernelHost(pDevice, pContext), m_slots(slots) {}

    // Makes the slots' scalers for m_scaleType (0 bilinear, 1 bicubic), all or none;
    // VXR_NOT_IMPLEMENTED for another scale type, before any slot changes.
    VXR_RESULT CreateScalers() override;

private:
    HostScalerSlots m_slots;
};

// A pair that converts with a converter of type Converter; kTable: whether the colour profile
// is handed on (the pairs without a table pass -1).
template <class Converter, bool kTable>
class HostConvertingKernel : public HostConverterKernel {
public:
    HostConvertingKernel(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext, const HostScalerSlots& slots)
        : HostConverterKernel(pDevice, pContext, slots) {}

    // The host work is finished when the call returns, so lastStage is not used.
    VXR_RESULT Convert(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, bool /*lastStage*/) override {
        return m_converter.Convert(pIn, pOut, kTable ? colorProfile : -1);
    }

    Converter& GetConverter() { return m_converter; }

private:
    Converter m_converter;
};

#define VXR_HOST_KERNEL(Name, Base, slot0, slot1, slot2)                         \
    class Name : public Base {                                                   \
    public:                                                                      \
        Name(vxr::VXRDevice* pDevice, vxr::VXRContextEx* pContext)               \
            : Base(pDevice, pContext, HostScalerSlots{{slot0, slot1, slot2}}) {} \
    };

typedef HostConvertingKernel<ConverterCpu_BGRA_NV12, true> HostKernel_BGRA_NV12;
typedef HostConvertingKernel<ConverterCpu_BGRA_YUV420P, true> HostKernel_BGRA_YUV420P;
typedef HostConvertingKernel<ConverterCpu_NV12_BGRA, true> HostKernel_NV12_BGRA;
typedef HostConvertingKernel<ConverterCpu_YUV420P_BGRA, true> HostKernel_YUV420P_BGRA;
typedef HostConvertingKernel<ConverterCpu_BGRA_RGBA, false> HostKernel_BGRA_RGBA;
typedef HostConvertingKernel<ConverterCpu_NV12_YUV420P, false> HostKernel_NV12_YUV420P;
typedef HostConvertingKernel<ConverterCpu_YUV420P_NV12, false> HostKernel_YUV420P_NV12;

VXR_HOST_KERNEL(BGRA_to_NV12_KernelHost, HostKernel_BGRA_NV12, vxr::VXR_SURFACE_BGRA, vxr::VXR_SURFACE_NV12,
                vxr::VXR_SURFACE_UNKNOWN)
VXR_HOST_KERNEL(BGRA_to_YUV420P_KernelHost, HostKernel_BGRA_YUV420P, vxr::VXR_SURFACE_BGRA, vxr::VXR_SURFACE_YUV420P,
                vxr::VXR_SURFACE_UNKNOWN)
VXR_HOST_KERNEL(NV12_to_BGRA_KernelHost, HostKernel_NV12_BGRA, vxr::VXR_SURFACE_NV12, vxr::VXR_SURFACE_BGRA,
                vxr::VXR_SURFACE_UNKNOWN)
VXR_HOST_KERNEL(NV12_to_YUV420P_KernelHost, HostKernel_NV12_YUV420P, vxr::VXR_SURFACE_NV12, vxr::VXR_SURFACE_YUV420P,
                vxr::VXR_SURFACE_UNKNOWN)
VXR_HOST_KERNEL(YUV420P_to_BGRA_KernelHost, HostKernel_YUV420P_BGRA, vxr::VXR_SURFACE_YUV420P, vxr::VXR_SURFACE_BGRA,
                vxr::VXR_SURFACE_UNKNOWN)
VXR_HOST_KERNEL(YUV420P_to_NV12_KernelHost, HostKernel_YUV420P_NV12, vxr::VXR_SURFACE_YUV420P, vxr::VXR_SURFACE_NV12,
                vxr::VXR_SURFACE_UNKNOWN)
VXR_HOST_KERNEL(BGRA_to_RGBA_KernelHost, HostKernel_BGRA_RGBA, vxr::VXR_SURFACE_UNKNOWN, vxr::VXR_SURFACE_UNKNOWN,
                vxr::VXR_SURFACE_BGRA)
// The same-format pairs only scale: their Convert is the template's (VXR_NOT_IMPLEMENTED).
VXR_HOST_KERNEL(BGRA_to_BGRA_KernelHost, HostConverterKernel, vxr::VXR_SURFACE_UNKNOWN, vxr::VXR_SURFACE_UNKNOWN,
                vxr::VXR_SURFACE_BGRA)
VXR_HOST_KERNEL(NV12_to_NV12_KernelHost, HostConverterKernel, vxr::VXR_SURFACE_UNKNOWN, vxr::VXR_SURFACE_UNKNOWN,
                vxr::VXR_SURFACE_NV12)
VXR_HOST_KERNEL(YUV420P_to_YUV420P_KernelHost, HostConverterKernel, vxr::VXR_SURFACE_UNKNOWN, vxr::VXR_SURFACE_UNKNOWN,
                vxr::VXR_SURFACE_YUV420P)

#undef VXR_HOST_KERNEL
