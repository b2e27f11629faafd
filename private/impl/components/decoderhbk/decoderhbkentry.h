// The entry points of the decoder plug-in library (vxr-component-hbk-<flavour>.so).
#pragma once

#include "vxr/component.h"
#include "vxr/factory.h"
#include "vxr/names.h"
#include "vxr/platform.h"
#include "vxr/result.h"

// The component factory's entry point: a decoder for the codec id (any id), with one reference
// for the caller: VXR_OK, or VXR_INVALID_POINTER for a null ppComponent.
VXR_PLUGIN_API VXR_RESULT VXRCreateComponentInt(vxr::VXRContext* pContext, vxr::VXR_CODEC_ID codecId,
                                                vxr::VXRComponent** ppComponent);

// A stream parser component for the context, with one reference for the caller: VXR_OK, or
// VXR_INVALID_POINTER for a null ppComponent, VXR_OUT_OF_MEMORY when it cannot be made.
VXR_PLUGIN_API VXR_RESULT VXRCreateComponentVSP(vxr::VXRContext* pContext, vxr::VXRComponent** ppComponent);
