/*
 * Picks the conversion kernel for an input and output format pair and builds it on the host device
 * or on a compute device. FindPair walks the pair table in order and takes the first row whose
 * input and output each match one of that row's two formats; each row names a host and a compute
 * constructor. CreateConverterKernel gets the device for the kernel memory from the context, runs
 * the matching constructor and hands out the kernel with one reference for the caller.
 */
#include "videoconverterkernelfactory.h"

#include <new>

#include "compute/computekernels.h"
#include "host/converterkernelhost.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

constexpr const wchar_t* kNoScope = nullptr;

typedef VideoConverterKernel* (*HostKernelCreator)(VXRDevice* pDevice, VXRContextEx* pContext);
typedef ComputeConverterKernel* (*ComputeKernelCreator)(VXRDeviceCompute* pDevice, VXRContextEx* pContext);

// Allocates without throwing, so a failed allocation comes back as null, which
// CreateConverterKernel answers with VXR_OUT_OF_MEMORY.
template <class Kernel, class Base, class Device>
Base* Create(Device* pDevice, VXRContextEx* pContext) {
    return new (std::nothrow) Kernel(pDevice, pContext);
}

// The format pairs, tested in this order; RGBA is served by the BGRA classes.
struct KernelPair {
    // Two accepted formats per side; a side that takes only one format names it twice.
    VXR_SURFACE_FORMAT input[2];
    VXR_SURFACE_FORMAT output[2];
    HostKernelCreator createHost;
    ComputeKernelCreator createCompute;
};

// clang-format off
const KernelPair kPairs[] = {
    // input                                     output
    {{VXR_SURFACE_BGRA, VXR_SURFACE_RGBA},       {VXR_SURFACE_NV12, VXR_SURFACE_NV12},       &Create<BGRA_to_NV12_KernelHost>, &Create<BGRA_to_NV12_KernelCompute>},
    {{VXR_SURFACE_BGRA, VXR_SURFACE_RGBA},       {VXR_SURFACE_YUV420P, VXR_SURFACE_YUV420P}, &Create<BGRA_to_YUV420P_KernelHost>, &Create<BGRA_to_YUV420P_KernelCompute>},
    {{VXR_SURFACE_BGRA, VXR_SURFACE_BGRA},       {VXR_SURFACE_RGBA, VXR_SURFACE_RGBA},       &Create<BGRA_to_RGBA_KernelHost>, &Create<BGRA_to_RGBA_KernelCompute>},
    {{VXR_SURFACE_RGBA, VXR_SURFACE_RGBA},       {VXR_SURFACE_BGRA, VXR_SURFACE_BGRA},       &Create<BGRA_to_RGBA_KernelHost>, &Create<BGRA_to_RGBA_KernelCompute>},
    {{VXR_SURFACE_NV12, VXR_SURFACE_NV12},       {VXR_SURFACE_BGRA, VXR_SURFACE_RGBA},       &Create<NV12_to_BGRA_KernelHost>, &Create<NV12_to_BGRA_KernelCompute>},
    {{VXR_SURFACE_NV12, VXR_SURFACE_NV12},       {VXR_SURFACE_YUV420P, VXR_SURFACE_YUV420P}, &Create<NV12_to_YUV420P_KernelHost>, &Create<NV12_to_YUV420P_KernelCompute>},
    {{VXR_SURFACE_YUV420P, VXR_SURFACE_YUV420P}, {VXR_SURFACE_NV12, VXR_SURFACE_NV12},       &Create<YUV420P_to_NV12_KernelHost>, &Create<YUV420P_to_NV12_KernelCompute>},
    {{VXR_SURFACE_YUV420P, VXR_SURFACE_YUV420P}, {VXR_SURFACE_BGRA, VXR_SURFACE_RGBA},       &Create<YUV420P_to_BGRA_KernelHost>, &Create<YUV420P_to_BGRA_KernelCompute>},
    {{VXR_SURFACE_NV12, VXR_SURFACE_NV12},       {VXR_SURFACE_NV12, VXR_SURFACE_NV12},       &Create<NV12_to_NV12_KernelHost>, &Create<NV12_to_NV12_KernelCompute>},
    {{VXR_SURFACE_BGRA, VXR_SURFACE_BGRA},       {VXR_SURFACE_BGRA, VXR_SURFACE_BGRA},       &Create<BGRA_to_BGRA_KernelHost>, &Create<BGRA_to_BGRA_KernelCompute>},
    {{VXR_SURFACE_RGBA, VXR_SURFACE_RGBA},       {VXR_SURFACE_RGBA, VXR_SURFACE_RGBA},       &Create<BGRA_to_BGRA_KernelHost>, &Create<BGRA_to_BGRA_KernelCompute>},
    {{VXR_SURFACE_YUV420P, VXR_SURFACE_YUV420P}, {VXR_SURFACE_YUV420P, VXR_SURFACE_YUV420P}, &Create<YUV420P_to_YUV420P_KernelHost>, &Create<YUV420P_to_YUV420P_KernelCompute>},
};
// clang-format on

const KernelPair* FindPair(VXR_SURFACE_FORMAT formatIn, VXR_SURFACE_FORMAT formatOut) {
    // The first match wins. Example: RGBA to NV12 matches the first row, so BGRA_to_NV12 serves
    // RGBA input; BGRA to RGBA skips the NV12 and YUV420P rows and stops at the third.
    for (const KernelPair& pair : kPairs) {
        if ((formatIn == pair.input[0] || formatIn == pair.input[1]) &&
            (formatOut == pair.output[0] || formatOut == pair.output[1])) {
            return &pair;
        }
    }
    // No row serves the pair; the caps formats YV12, GRAY8, ARGB, U8V8 and YUY2 all end here, and
    // Init fails with VXR_NOT_SUPPORTED.
    return nullptr;
}

}  // namespace

VXR_RESULT CreateConverterKernel(VXRContextEx* pContext, VXR_MEMORY_TYPE kernelMemory, VXR_SURFACE_FORMAT formatIn,
                                 VXR_SURFACE_FORMAT formatOut, VideoConverterKernel** ppKernel) {
    VXR_CHECK_POINTER(pContext, kNoScope);
    VXR_CHECK_POINTER(ppKernel, kNoScope);
    const KernelPair* pPair = FindPair(formatIn, formatOut);
    VXR_CHECK_RETURN_MSG(pPair != NULL, kNoScope, VXR_NOT_SUPPORTED,
                         L"CreateConverterKernel() - no kernel converts format %d to format %d",
                         static_cast<int>(formatIn), static_cast<int>(formatOut));

    VXRInterfacePtr_T<VideoConverterKernel> pKernel;
    if (kernelMemory == VXR_MEMORY_HOST) {
        // The host device is fetched from the context on each call; the kernel keeps it without a
        // reference.
        VXRInterfacePtr_T<VXRDevice> pDevice = pContext->GetDevice(VXR_MEMORY_HOST);
        // The host device is made on first use: only a failed allocation leaves none.
        VXR_CHECK_RETURN_MSG(pDevice != NULL, kNoScope, VXR_OUT_OF_MEMORY, L"CreateConverterKernel() - no host device");
        pKernel = pPair->createHost(pDevice, pContext);
    } else if (kernelMemory == VXR_MEMORY_OPENCL || kernelMemory == VXR_MEMORY_KVB) {
        // OpenCL and KVB both need a compute device; the adapted pointer is null when the context
        // has none for that memory type or when it is no VXRDeviceCompute.
        VXRInterfacePtr_TAdapted<VXRDeviceCompute> pDevice(pContext->GetDevice(kernelMemory));
        VXR_CHECK_RETURN_MSG(pDevice != NULL, kNoScope, VXR_NO_DEVICE,
                             L"CreateConverterKernel() - no compute device of memory type %d",
                             static_cast<int>(kernelMemory));
        VXRInterfacePtr_T<ComputeConverterKernel> pCompute(pPair->createCompute(pDevice, pContext));
        // A pair whose program or kernel object could not be made for want of memory is not
        // kept: Init answers out of memory and the next Init makes it again. Other failures are
        // told at Convert.
        VXR_CHECK_RETURN_MSG(pCompute == NULL || pCompute->LoadResult() != VXR_OUT_OF_MEMORY, kNoScope,
                             VXR_OUT_OF_MEMORY, L"CreateConverterKernel() - the kernel could not be made");
        // A null pCompute passes the check above and is met by the out-of-memory check below.
        pKernel = pCompute.GetPtr();
    } else {
        // Init passes only host, OpenCL or KVB, as ChooseKernelMemory yields no other kernel
        // memory.
        VXR_CHECK_RETURN_MSG(false, kNoScope, VXR_NOT_SUPPORTED,
                             L"CreateConverterKernel() - kernel memory type %d is not supported",
                             static_cast<int>(kernelMemory));
    }
    // Null here means the kernel's own allocation failed.
    VXR_CHECK_RETURN_MSG(pKernel != NULL, kNoScope, VXR_OUT_OF_MEMORY, L"CreateConverterKernel() - out of memory");
    *ppKernel = pKernel.Detach();
    return VXR_OK;
}
