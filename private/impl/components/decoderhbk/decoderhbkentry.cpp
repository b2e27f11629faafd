/*
 * Creates the plug-in's two components, a hardware decoder and a stream parser. Each is handed to
 * the caller with one reference, or *ppComponent is left null on failure.
 */
#include "decoderhbkentry.h"

#include <new>

#include "decoderhbkimpl.h"
#include "videostreamparserimpl.h"
#include "vxr/check.h"

using namespace vxr;

namespace {
const wchar_t* const kScope = L"VXRComponentHBK";
}  // namespace

// pContext and codecId are passed on unchecked. The decoder constructor throws std::bad_alloc when
// it cannot build its property table or store the codec id. The VXR_CATCH_OUT_OF_MEMORY handler of
// this function-try-block answers that throw, and *ppComponent stays null.
VXR_RESULT VXRCreateComponentInt(VXRContext* pContext, VXR_CODEC_ID codecId, VXRComponent** ppComponent) try {
    VXR_CHECK_POINTER(ppComponent, kScope);
    *ppComponent = nullptr;
    VXRDecoderHBKImpl* pDecoder = new (std::nothrow) VXRDecoderHBKImpl(pContext, codecId);
    VXR_CHECK_RETURN_MSG(pDecoder != NULL, kScope, VXR_OUT_OF_MEMORY, L"VXRCreateComponentInt() - out of memory");
    *ppComponent = static_cast<VXRComponent*>(pDecoder);
    (*ppComponent)->Acquire();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRCreateComponentVSP(VXRContext* pContext, VXRComponent** ppComponent) try {
    VXR_CHECK_POINTER(ppComponent, kScope);
    *ppComponent = nullptr;
    VXRVideoStreamParserImpl* pParser = new (std::nothrow) VXRVideoStreamParserImpl(pContext);
    VXR_CHECK_RETURN_MSG(pParser != NULL, kScope, VXR_OUT_OF_MEMORY, L"VXRCreateComponentVSP() - out of memory");
    *ppComponent = static_cast<VXRComponent*>(pParser);
    (*ppComponent)->Acquire();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
