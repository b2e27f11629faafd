// The entry point of the converter plug-in library (vxr-component-vc-<flavour>.so).
#include <new>

#include "videoconverterimpl.h"
#include "vxr/check.h"
#include "vxr/factory.h"

using namespace vxr;

namespace {
const wchar_t* const kScope = L"VXRVideoConverterImpl";
}  // namespace

// A converter component for the context, with one reference for the caller; the codec id is
// not looked at. A constructor that runs out of memory leaves nothing behind: the answer is
// VXR_OUT_OF_MEMORY and *ppComponent is not written.
VXR_PLUGIN_API VXR_RESULT VXRCreateComponentInt(VXRContext* pContext, VXR_CODEC_ID /*codecId*/,
                                                VXRComponent** ppComponent) try {
    VXR_CHECK_POINTER(ppComponent, kScope);
    VXRVideoConverterImpl* pConverter = new (std::nothrow) VXRVideoConverterImpl(pContext);
    VXR_CHECK_RETURN_MSG(pConverter != NULL, kScope, VXR_OUT_OF_MEMORY, L"VXRCreateComponentInt() - out of memory");
    *ppComponent = static_cast<VXRComponent*>(pConverter);
    (*ppComponent)->Acquire();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
