// The compute conversion kernels: one class per format pair (RGBA served by the BGRA classes)
// on the compute device. A colour pair registers its entry of the conversion program and takes
// its kernel object at construction; at Convert it binds the planes, its colour matrix, the
// luma level and the plane rectangles and launches over the destination plane. The
// same-format pairs only scale.
//
// What construction could not make (program, kernel object) is reported at Convert as
// VXR_NOT_INITIALIZED; nothing is launched without its objects. The factory hands out no pair
// whose objects could not be made for want of memory. A surface not of the pair's
// formats is refused with VXR_INVALID_ARG before anything is bound.
#pragma once

#include "compute/computesupport.h"
#include "videoconverterkernel.h"

typedef VideoConverterKernelImpl_T<vxr::VXRDeviceCompute> VideoConverterKernelCompute;

class ComputeConverterKernel : public VideoConverterKernelCompute {
public:
    // entry: the pair's entry of the conversion program, null for the same-format pairs;
    // slots: the format of the scaler of each slot, VXR_SURFACE_UNKNOWN for none.
    ComputeConverterKernel(vxr::VXRDeviceCompute* pDevice, vxr::VXRContextEx* pContext, const char* entry,
                           const vxr::VXR_SURFACE_FORMAT (&slots)[kScalerSlotCount]);

    // Makes the compute scalers of the slots for m_scaleType (0 bilinear, 1 bicubic), all or
    // none; VXR_NOT_IMPLEMENTED for another scale type, before any slot changes.
    VXR_RESULT CreateScalers() override;

    // How the construction's program registration and kernel fetch ended.
    VXR_RESULT LoadResult() const { return m_loadResult; }

protected:
    // VXR_OK when the kernel object exists, else the failure of its loading (traced).
    VXR_RESULT KernelReady();

    vxr::VXR_KERNEL_ID m_kernelId = 0;

private:
    vxr::VXR_SURFACE_FORMAT m_slots[kScalerSlotCount];
    const char* m_entry;
    VXR_RESULT m_loadResult;
};

// A pair whose program reads the colour matrix.
class ComputeColorKernel : public ComputeConverterKernel {
public:
    using ComputeConverterKernel::ComputeConverterKernel;

protected:
    // Makes the 48-byte matrix of the pair and the profile in the device's memory when the
    // profile changed. The profile is recorded only once the matrix is there; any failure
    // leaves no matrix and is returned.
    VXR_RESULT PrepareColorMatrix(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile);
    // The Convert of a colour pair: the planes of pIn and pOut as their layouts (BGRA for both
    // packed formats) give them, the matrix, the luma level and the first plane's rectangle of
    // each; launched over the first destination plane, two by two pixels per item.
    VXR_RESULT ConvertColor(vxr::VXRSurface* pIn, vxr::VXR_SURFACE_FORMAT inLayout, vxr::VXRSurface* pOut,
                            vxr::VXR_SURFACE_FORMAT outLayout, int32_t colorProfile, bool lastStage);

    int32_t m_colorProfile = -1;
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> m_pColorMatrix;
};

#define VXR_COMPUTE_KERNEL(Name, Base, withConvert)                                                       \
    class Name : public Base {                                                                            \
    public:                                                                                               \
        Name(vxr::VXRDeviceCompute* pDevice, vxr::VXRContextEx* pContext);                                \
        withConvert(VXR_RESULT Convert(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, \
                                       bool lastStage) override;)                                         \
    };
#define VXR_WITH_CONVERT(x) x
#define VXR_WITHOUT_CONVERT(x)
VXR_COMPUTE_KERNEL(BGRA_to_NV12_KernelCompute, ComputeColorKernel, VXR_WITH_CONVERT)
VXR_COMPUTE_KERNEL(BGRA_to_YUV420P_KernelCompute, ComputeColorKernel, VXR_WITH_CONVERT)
VXR_COMPUTE_KERNEL(NV12_to_BGRA_KernelCompute, ComputeColorKernel, VXR_WITH_CONVERT)
VXR_COMPUTE_KERNEL(YUV420P_to_BGRA_KernelCompute, ComputeColorKernel, VXR_WITH_CONVERT)
VXR_COMPUTE_KERNEL(BGRA_to_RGBA_KernelCompute, ComputeConverterKernel, VXR_WITH_CONVERT)
VXR_COMPUTE_KERNEL(NV12_to_YUV420P_KernelCompute, ComputeConverterKernel, VXR_WITH_CONVERT)
VXR_COMPUTE_KERNEL(YUV420P_to_NV12_KernelCompute, ComputeConverterKernel, VXR_WITH_CONVERT)
// The same-format pairs keep the template's Convert (VXR_NOT_IMPLEMENTED).
VXR_COMPUTE_KERNEL(BGRA_to_BGRA_KernelCompute, ComputeConverterKernel, VXR_WITHOUT_CONVERT)
VXR_COMPUTE_KERNEL(NV12_to_NV12_KernelCompute, ComputeConverterKernel, VXR_WITHOUT_CONVERT)
VXR_COMPUTE_KERNEL(YUV420P_to_YUV420P_KernelCompute, ComputeConverterKernel, VXR_WITHOUT_CONVERT)
#undef VXR_WITH_CONVERT
#undef VXR_WITHOUT_CONVERT
#undef VXR_COMPUTE_KERNEL
