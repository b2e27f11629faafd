// The host scalers the host conversion kernels make in CreateScalers.
#pragma once

#include "scaler/videoscalerkernel.h"
#include "vxr/context.h"
#include "vxr/device.h"
#include "vxr/surfaceformat.h"

// A new host scaler for surfaces of format (BGRA, also serving RGBA; NV12; YUV420P) with the
// filter of scaleType (0 bilinear, 1 bicubic), made with (pDevice, pContext), stored in
// *ppScaler with one reference for the caller. *ppScaler is written only on VXR_OK; a bicubic
// scaler whose filter table could not be made for want of memory answers VXR_OUT_OF_MEMORY.
VXR_RESULT CreateHostScaler(vxr::VXR_SURFACE_FORMAT format, int32_t scaleType, vxr::VXRDevice* pDevice,
                            vxr::VXRContextEx* pContext, VideoScalerKernel** ppScaler);
