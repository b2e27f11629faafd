// How the decoder component comes by its back ends: the decode engines and the capability probes
// of the two graphics interfaces. The plug-in links the factory of the back ends it carries; a
// back end that is not part of the build is answered with null.
#pragma once

#include <cstdint>

#include "decodeengine.h"
#include "vxr/context.h"
#include "vxr/surfaceformat.h"

enum class VXRDecodeBackEnd { DX11, DXVA2 };

// Whether the driver of a graphics interface decodes a codec at a size into a format. Owned by
// its creator, deleted through the virtual destructor.
class VXRDecodeCapsProbe {
public:
    virtual ~VXRDecodeCapsProbe() {}
    virtual VXR_RESULT SetContext(vxr::VXRContext* pContext) = 0;
    // On VXR_OK *pState is 0 when supported and -1 when not.
    virtual VXR_RESULT GetCodecSupport(int32_t codec, int32_t width, int32_t height, vxr::VXR_SURFACE_FORMAT format,
                                       int32_t* pState) = 0;
};

// A new engine of the back end for the context, with one reference for the caller; null when the
// back end is not built. Throws std::bad_alloc when memory runs out.
VXRDecodeEngine* VXRCreateDecodeEngine(VXRDecodeBackEnd backEnd, vxr::VXRContext* pContext);
// A new capability probe of the back end, or null when it is not built. Throws std::bad_alloc when
// memory runs out.
VXRDecodeCapsProbe* VXRCreateDecodeCapsProbe(VXRDecodeBackEnd backEnd);
