#include "decodeenginefactory.h"

// The Direct3D 11 and DXVA2 back ends are not part of this build yet.
VXRDecodeEngine* VXRCreateDecodeEngine(VXRDecodeBackEnd /*backEnd*/, vxr::VXRContext* /*pContext*/) { return nullptr; }

VXRDecodeCapsProbe* VXRCreateDecodeCapsProbe(VXRDecodeBackEnd /*backEnd*/) { return nullptr; }
