// Which surfaces a conversion kernel or a scaler may work on. A surface answers a plane type it
// does not have with its first plane, so a surface of another format than the one a kernel or
// scaler was made for would be read and written through the wrong planes; each checks its
// surfaces before it binds or walks a plane.
#pragma once

#include "vxr/data.h"
#include "vxr/result.h"
#include "vxr/surfaceformat.h"

// VXR_OK when pSurface has the format layout (VXR_SURFACE_BGRA standing for BGRA and RGBA) and
// every plane of that format; VXR_INVALID_ARG otherwise, traced at level Error with pRole
// ("input", "output") and both formats.
VXR_RESULT CheckSurfaceLayout(vxr::VXRSurface* pSurface, vxr::VXR_SURFACE_FORMAT layout, const wchar_t* pRole);
