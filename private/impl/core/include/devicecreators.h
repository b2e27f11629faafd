// The creators of the Direct3D 11 and compute devices the context calls in InitDX11 and InitKVB,
// and a hook that replaces them (tests drive the context with devices of their own through it).
#pragma once

#include "vxr/context.h"
#include "vxr/device.h"
#include "vxr/platform.h"
#include "vxr/result.h"

typedef VXR_RESULT (*VXRCreateDeviceDX11Func)(vxr::VXRContextEx* pContext, vxr::VXRDeviceDX11** ppDevice);
typedef VXR_RESULT (*VXRCreateDeviceKVBFunc)(vxr::VXRContextEx* pContext, vxr::VXRDeviceCompute** ppDevice);

// The library's own creators: a device for the context with one reference for the caller.
VXR_RESULT VXRCreateDeviceDX11(vxr::VXRContextEx* pContext, vxr::VXRDeviceDX11** ppDevice);
VXR_CORE_API VXR_RESULT VXRCreateDeviceKVB(vxr::VXRContextEx* pContext, vxr::VXRDeviceCompute** ppDevice);

// Replaces the creators for every context initialised afterwards; null restores the library's
// own. Internal: not declared in any public header.
VXR_C_API void VXRContextSetDeviceCreators(VXRCreateDeviceDX11Func pCreateDX11, VXRCreateDeviceKVBFunc pCreateKVB);
