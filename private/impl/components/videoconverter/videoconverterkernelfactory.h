// The kernel factory: the conversion kernel of a format pair on a memory type.
#pragma once

#include "videoconverterkernel.h"
#include "vxr/context.h"
#include "vxr/names.h"
#include "vxr/surfaceformat.h"

// Makes the kernel of the (formatIn, formatOut) pair working in kernelMemory and stores it in
// *ppKernel with one reference for the caller. Kernel memory 1 (host) makes a host kernel;
// 4 and 101 need a compute device of that memory type (VXR_NO_DEVICE without one). Results:
// VXR_NOT_SUPPORTED for an unlisted pair or another kernel memory, VXR_NO_DEVICE,
// VXR_NOT_IMPLEMENTED for compute kernels (not in this build), VXR_OUT_OF_MEMORY,
// VXR_INVALID_POINTER. *ppKernel is written only on VXR_OK.
VXR_RESULT CreateConverterKernel(vxr::VXRContextEx* pContext, vxr::VXR_MEMORY_TYPE kernelMemory,
                                 vxr::VXR_SURFACE_FORMAT formatIn, vxr::VXR_SURFACE_FORMAT formatOut,
                                 VideoConverterKernel** ppKernel);
