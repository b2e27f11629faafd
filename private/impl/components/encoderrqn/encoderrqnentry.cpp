// The entry point of the encoder plug-in library (vxr-component-rqn-<flavour>.so).
#include <new>

#include "encoderrqnimpl.h"
#include "encoderrqnscope.h"
#include "vxr/check.h"
#include "vxr/factory.h"

using namespace vxr;

// An encoder component for the context and codec, prepared, with one reference for the
// caller; a failed preparation destroys it and stores null. Running out of memory in the
// constructor or the preparation answers VXR_OUT_OF_MEMORY the same way.
VXR_PLUGIN_API VXR_RESULT VXRCreateComponentInt(VXRContext* pContext, VXR_CODEC_ID codecId,
                                                VXRComponent** ppComponent) try {
    VXR_CHECK_POINTER(ppComponent, kEncoderRQNScope);
    *ppComponent = nullptr;
    VXREncoderRQNImpl* pEncoder = new (std::nothrow) VXREncoderRQNImpl(pContext, static_cast<int32_t>(codecId));
    VXR_CHECK_RETURN_MSG(pEncoder != NULL, kEncoderRQNScope, VXR_OUT_OF_MEMORY,
                         L"VXRCreateComponentInt() - out of memory");
    VXRInterfacePtr_T<VXRComponent> pComponent(static_cast<VXRComponent*>(pEncoder));
    const VXR_RESULT result = pEncoder->Prepare();
    if (result != VXR_OK) return result;  // pComponent's release destroys it
    *ppComponent = pComponent.Detach();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kEncoderRQNScope)
