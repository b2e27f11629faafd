/*
 * Builds the decoder's input and output capability objects and finds the largest picture size the
 * hardware accepts for the codec. InitCaps picks a probe for the context's device, and the DXVA2
 * probe replaces the DX11 one when both devices exist. It asks for support at 65535x65535 and, if
 * that is refused, walks kProbeSizes from the largest size down. It leaves m_supportState,
 * m_maxWidth and m_maxHeight, which GetInputCaps and GetOutputCaps pass to MakeCaps, so the caps
 * report what the last InitCaps found.
 */
#include "decodercaps.h"

#include <new>

#include "decoderhbkimpl.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

const wchar_t* const kScope = L"VXRDecoderHBKImpl";

// Picture sizes tried from the largest when the driver refuses the largest possible one.
const int32_t kProbeSizes[][2] = {{7680, 4320}, {5120, 3200}, {5120, 2160}, {3996, 2160}, {3840, 2160},
                                  {1920, 1080}, {1440, 1080}, {1280, 720},  {1024, 768},  {1024, 720},
                                  {800, 600},   {640, 480},   {320, 200}};

// The caller receives the caps object with one reference. A null ppCaps gives VXR_INVALID_ARG. A
// support state of -1, meaning no probed size was accepted, gives VXR_FAIL with *ppCaps left null.
template <class Caps>
VXR_RESULT MakeCaps(VXRComponent* pComponent, int32_t codec, int32_t supportState, int32_t maxWidth, int32_t maxHeight,
                    VXRIOCaps** ppCaps) {
    if (ppCaps == nullptr) return VXR_INVALID_ARG;
    *ppCaps = nullptr;
    if (supportState == -1) return VXR_FAIL;
    Caps* pCaps = new (std::nothrow) Caps(pComponent, codec, maxWidth, maxHeight);
    if (pCaps == nullptr) return VXR_OUT_OF_MEMORY;
    *ppCaps = pCaps;
    pCaps->Acquire();
    return VXR_OK;
}

}  // namespace

// The width and height run from 32 up to the probed maximum, the vertical alignment is 32 and
// interlaced content is allowed; the same settings apply to input and output. m_pComponent holds
// the component for as long as the caps object exists.
DecoderIOCapsBase::DecoderIOCapsBase(VXRComponent* pComponent, int32_t maxWidth, int32_t maxHeight)
    : m_pComponent(pComponent) {
    SetResolution(32, maxWidth, 32, maxHeight);
    SetVertAlign(32);
    SetInterlacedSupport(true);
}

DecoderIOCapsBase::~DecoderIOCapsBase() {}

DecoderInputCapsImpl::DecoderInputCapsImpl(VXRComponent* pComponent, int32_t /*codec*/, int32_t maxWidth,
                                           int32_t maxHeight)
    : DecoderIOCapsBase(pComponent, maxWidth, maxHeight) {
    // Compressed input is offered in host memory only.
    const VXR_MEMORY_TYPE host[] = {VXR_MEMORY_HOST};
    PopulateMemoryTypes(1, host, true);
}

DecoderOutputCapsImpl::DecoderOutputCapsImpl(VXRComponent* pComponent, int32_t codec, int32_t maxWidth,
                                             int32_t maxHeight)
    : DecoderIOCapsBase(pComponent, maxWidth, maxHeight) {
    const VXR_SURFACE_FORMAT nv12[] = {VXR_SURFACE_NV12};
    const VXR_SURFACE_FORMAT yuy2[] = {VXR_SURFACE_YUY2};
    // NV12 is listed with the flag true. YUY2 is added with the flag false, and only for MJPEG.
    PopulateSurfaceFormats(1, nv12, true);
    if (codec == VXR_CODEC_MJPEG) PopulateSurfaceFormats(1, yuy2, false);
    // With a null component there is no context, so only the OpenCL and OpenGL types are listed,
    // both with the flag false. DX11 and DX9 memory are added with the flag true only when the
    // context already has that device.
    VXRContext* pContext = pComponent != nullptr ? pComponent->GetContext() : nullptr;
    const VXR_MEMORY_TYPE dx11[] = {VXR_MEMORY_DX11};
    const VXR_MEMORY_TYPE dx9[] = {VXR_MEMORY_DX9};
    const VXR_MEMORY_TYPE others[] = {VXR_MEMORY_OPENCL, VXR_MEMORY_OPENGL};
    if (pContext != nullptr && pContext->GetDX11(VXR_DX11_0) != nullptr) PopulateMemoryTypes(1, dx11, true);
    if (pContext != nullptr && pContext->GetDX9(VXR_DX9) != nullptr) PopulateMemoryTypes(1, dx9, true);
    PopulateMemoryTypes(2, others, false);
}

// ---- the component's capability operations ----

VXR_RESULT VXRDecoderHBKImpl::GetInputCaps(VXRIOCaps** ppCaps) try {
    return MakeCaps<DecoderInputCapsImpl>(this, m_codec, m_supportState, m_maxWidth, m_maxHeight, ppCaps);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDecoderHBKImpl::GetOutputCaps(VXRIOCaps** ppCaps) try {
    return MakeCaps<DecoderOutputCapsImpl>(this, m_codec, m_supportState, m_maxWidth, m_maxHeight, ppCaps);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDecoderHBKImpl::InitCaps() try {
    if (m_pContext == nullptr) return VXR_INVALID_ARG;
    if (m_pContext->GetDX11(VXR_DX11_0) != nullptr) {
        m_pEngineCaps.reset(VXRCreateDecodeCapsProbe(VXRDecodeBackEnd::DX11));
    }
    if (m_pContext->GetDX9(VXR_DX9) != nullptr) {
        m_pEngineCaps.reset(VXRCreateDecodeCapsProbe(VXRDecodeBackEnd::DXVA2));
    }
    // Without a DX11 or DX9 device in the context there is no probe, and the caps cannot be made.
    if (m_pEngineCaps == nullptr) return VXR_FAIL;
    // Out of memory is the answer; no smaller size is tried for it.
    VXR_RESULT result = m_pEngineCaps->SetContext(m_pContext);
    if (result == VXR_OUT_OF_MEMORY) return result;

    // 65535x65535 asks whether the codec has any size limit. When it is accepted, the limit is set
    // from a second probe: MJPEG at 1920x1080 with state 0 gives 4096x4096, and any other answer
    // gives 2048x2048. This does not depend on the decoder's own codec.
    result = m_pEngineCaps->GetCodecSupport(m_codec, 65535, 65535, VXR_SURFACE_NV12, &m_supportState);
    if (result == VXR_OUT_OF_MEMORY) return result;
    if (result == VXR_OK && m_supportState != -1) {
        int32_t probe = -1;
        const VXR_RESULT probed = m_pEngineCaps->GetCodecSupport(VXR_CODEC_MJPEG, 1920, 1080, VXR_SURFACE_NV12, &probe);
        if (probed == VXR_OUT_OF_MEMORY) return probed;
        const bool mjpeg1080 = probed == VXR_OK && probe == 0;
        m_maxWidth = m_maxHeight = mjpeg1080 ? 4096 : 2048;
        return VXR_OK;
    }
    // The first accepted size becomes the maximum. For example, a driver that refuses 7680x4320
    // and 5120x3200 but accepts 5120x2160 gives a maximum of 5120x2160.
    for (const int32_t* size : kProbeSizes) {
        result = m_pEngineCaps->GetCodecSupport(m_codec, size[0], size[1], VXR_SURFACE_NV12, &m_supportState);
        if (result == VXR_OUT_OF_MEMORY) return result;
        if (result == VXR_OK && m_supportState != -1) {
            m_maxWidth = size[0];
            m_maxHeight = size[1];
            break;
        }
    }
    // If no size is accepted, the last probe's result is returned and m_supportState keeps its
    // last answer. A -1 then makes both caps getters return VXR_FAIL.
    return result;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
