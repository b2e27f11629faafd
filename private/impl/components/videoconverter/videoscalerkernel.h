// The scaler interface: a scaler resamples one surface into another of the same format
// family at another picture size. Conversion kernels hold up to three of them.
#pragma once

#include "vxr/data.h"
#include "vxr/interface.h"

class VideoScalerKernel : public vxr::VXRInterface {
public:
    VXR_DECLARE_IID(0x806b9d80, 0xff11, 0x49f8, 0x81, 0x69, 0x13, 0x61, 0x6c, 0x7d, 0x12, 0x93)

    // Scales pIn into pOut, each at its own size. lastStage is true when pOut is the final
    // output of a conversion.
    virtual VXR_RESULT Scale(vxr::VXRSurface* pIn, vxr::VXRSurface* pOut, int32_t colorProfile, int32_t scaleType,
                             bool lastStage) = 0;
};
