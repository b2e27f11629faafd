/*
 * Checks that a surface given to a kernel or scaler has the expected format and every plane of it,
 * before any plane is bound.
 */
#include "surfacelayout.h"

#include "colortables.h"
#include "vxr/check.h"

using namespace vxr;

VXR_RESULT CheckSurfaceLayout(VXRSurface* pSurface, VXR_SURFACE_FORMAT layout, const wchar_t* pRole) {
    VXR_CHECK_POINTER(pSurface, nullptr);
    const VXR_SURFACE_FORMAT format = pSurface->GetFormat();
    // A BGRA layout admits every format IsRGBFormat accepts; any other layout must match exactly.
    const bool fits = layout == VXR_SURFACE_BGRA ? IsRGBFormat(format) : format == layout;
    VXR_CHECK_RETURN_MSG(fits && pSurface->GetPlanesCount() == VXRSurfaceGetNumberOfPlanes(format), nullptr,
                         VXR_INVALID_ARG, L"%ls surface of format %d where format %d is expected", pRole,
                         static_cast<int>(format), static_cast<int>(layout));
    return VXR_OK;
}
