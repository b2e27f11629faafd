#include "host/hostscalerfactory.h"

using namespace vxr;

// The host scalers are not part of this build yet: every scaling request is refused.
VXR_RESULT CreateHostScaler(VXR_SURFACE_FORMAT /*format*/, int32_t /*scaleType*/, VXRDevice* /*pDevice*/,
                            VXRContextEx* /*pContext*/, VideoScalerKernel** /*ppScaler*/) {
    return VXR_NOT_IMPLEMENTED;
}
