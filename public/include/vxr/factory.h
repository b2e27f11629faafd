// Component creation and the capability manager.
//
// VXRCreateComponent turns a component identifier (a wide string such as
// L"VXRVideoDecoderHBK_H264_AVC", compared case-sensitively) into a plug-in library
// and a codec id through a fixed table, loads that library by file name and lets its
// entry point "VXRCreateComponentInt" create the component for the caller's context.
// The capability manager answers, before an application commits to a pipeline, what
// a component can do on this machine.
#pragma once

#include "vxr/component.h"
#include "vxr/context.h"
#include "vxr/device.h"
#include "vxr/interface.h"
#include "vxr/names.h"
#include "vxr/platform.h"
#include "vxr/result.h"

// Component identifiers the factory knows.
#define VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC L"VXRVideoEncoderRQN_AVC"
#define VXR_COMPONENT_VIDEO_ENCODER_RQN_SVC L"VXRVideoEncoderRQN_SVC"
#define VXR_COMPONENT_VIDEO_ENCODER_HW_AVC L"VXRVideoEncoderHW_AVC"
#define VXR_COMPONENT_VIDEO_DECODER_HBK_MPEG2 L"VXRVideoDecoderHBK_MPEG2"
#define VXR_COMPONENT_VIDEO_DECODER_HBK_MPEG4 L"VXRVideoDecoderHBK_MPEG4"
#define VXR_COMPONENT_VIDEO_DECODER_HBK_WMV3 L"VXRVideoDecoderHBK_WMV3"
#define VXR_COMPONENT_VIDEO_DECODER_HBK_VC1 L"VXRVideoDecoderHBK_VC1"
#define VXR_COMPONENT_VIDEO_DECODER_HBK_H264_AVC L"VXRVideoDecoderHBK_H264_AVC"
#define VXR_COMPONENT_VIDEO_DECODER_HBK_H264_MVC L"VXRVideoDecoderHBK_H264_MVC"
#define VXR_COMPONENT_VIDEO_DECODER_HBK_H264_SVC L"VXRVideoDecoderHBK_H264_SVC"
#define VXR_COMPONENT_VIDEO_DECODER_HBK_MJPEG L"VXRVideoDecoderHBK_MJPEG"
#define VXR_COMPONENT_VIDEO_DECODER_HW_HBK L"VXRVideoDecoderHW_HBK"
#define VXR_COMPONENT_VIDEO_CONVERTER L"VXRVideoConverter"
#define VXR_COMPONENT_VIDEO_PROCESSOR L"VXRVideoProcessor"
#define VXR_COMPONENT_VIDEO_STREAM_PARSER L"VXRVideoStreamParser"

namespace vxr {

class VXR_CORE_API VXRCapabilityManager : public virtual VXRInterface {
public:
    VXR_DECLARE_IID(0x8e2fe2e6, 0xb88e, 0x49b6, 0xbb, 0x7e, 0x9e, 0x53, 0xf8, 0xb1, 0xb3, 0x95)

    virtual VXR_RESULT InitDX9(void* pDX9Device) = 0;
    // Initialises the manager's own context for Direct3D 11; VXR_ALREADY_INITIALIZED
    // while it is.
    virtual VXR_RESULT InitDX11(void* pDX11Device, VXR_DX_VERSION dxVersionRequired) = 0;
    virtual VXR_RESULT InitOpenCL(void* pCommandQueue) = 0;
    virtual VXR_RESULT InitXV(void* hXVDevice) = 0;
    // Releases the context's devices; VXR_NOT_INITIALIZED without a successful InitDX11.
    virtual VXR_RESULT Terminate() = 0;
    // Each getter creates a fresh component and hands out its caps view with one
    // reference, which keeps the component alive.
    virtual VXR_RESULT GetDecoderCaps(const wchar_t* componentId, VXRDecoderCaps** ppCaps) = 0;
    virtual VXR_RESULT GetEncoderCaps(const wchar_t* componentId, VXREncoderCaps** ppCaps) = 0;
    virtual VXR_RESULT GetConverterCaps(VXRVideoConverterCaps** ppCaps) = 0;
};

}  // namespace vxr

// Creates the component named by id for pContext; on VXR_OK *ppComponent carries one
// reference for the caller. VXR_NOT_SUPPORTED for an unknown identifier, VXR_FAIL when
// the plug-in library cannot be loaded or has no entry point, else the entry point's
// result.
VXR_C_API VXR_RESULT VXRCreateComponent(vxr::VXRContext* pContext, const wchar_t* id,
                                        vxr::VXRComponent** ppComponent);

// Creates a capability manager with its own context, one reference for the caller.
VXR_C_API VXR_RESULT VXRCreateCapsManager(vxr::VXRCapabilityManager** ppManager);

// The entry point every plug-in library exports under this name.
typedef VXR_RESULT (*VXRCreateComponentIntFunc)(vxr::VXRContext* pContext, vxr::VXR_CODEC_ID codecId,
                                                vxr::VXRComponent** ppComponent);

// The stream parser creator the decoder plug-in library ("vxr-component-hbk-" + flavour word)
// exports as "VXRCreateComponentVSP", for applications that load that library themselves:
// a stream parser component for the context with one reference for the caller.
typedef VXR_RESULT (*VXRCreateComponentVSPFunc)(vxr::VXRContext* pContext, vxr::VXRComponent** ppComponent);
