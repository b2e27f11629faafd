/*
 * Answers whether the graphics driver lists a decoder configuration for a codec at a given size
 * and output format, through either Direct3D 11 or DXVA2. The base class only stores the context.
 * The Direct3D 11 variant fetches its device from the context on every query. The DXVA2 variant
 * builds a decoder service from the context's Direct3D 9 device when the context is set, and holds
 * it until it is replaced or destroyed. Both map the codec to a profile GUID and ask for the count
 * of configurations: a count above zero gives state 0, none gives -1.
 */
#include "decodeenginecaps.h"

#include <cstring>

#include "decodeprofiles.h"

#if defined(VXR_HAVE_D3D11)
#include <d3d11.h>
#endif
#if defined(VXR_HAVE_DXVA2)
#include <dxva2api.h>
#endif

using namespace vxr;

VXR_RESULT VXRDecodeEngineCaps::SetContext(VXRInterfacePtr_T<VXRContext> context) {
    m_pContext = context;
    return VXR_OK;
}

// ---- Direct3D 11 ------------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineCapsDX11::GetCodecSupport(int32_t codec, int32_t width, int32_t height,
                                                    VXR_SURFACE_FORMAT format, int32_t* pState) {
    if (pState == nullptr) return VXR_INVALID_ARG;
#if defined(VXR_HAVE_D3D11)
    // The device is looked up on each query rather than cached. A null context, or one without a
    // Direct3D 11 device, fails with VXR_FAIL before pState is written.
    ID3D11Device* device =
        m_pContext != nullptr ? static_cast<ID3D11Device*>(m_pContext->GetDX11(VXR_DX11_0)) : nullptr;
    if (device == nullptr) return VXR_FAIL;
    GUID profile;
    // A codec without a profile is answered as unsupported (state -1) with VXR_OK, while an
    // unknown surface format below is an argument error.
    if (VXRFindDX11CapsProfile(codec, &profile) != VXR_OK) {
        *pState = -1;
        return VXR_OK;
    }
    DXGI_FORMAT output;
    if (format == VXR_SURFACE_NV12) {
        output = DXGI_FORMAT_NV12;
    } else if (format == VXR_SURFACE_YUY2) {
        output = DXGI_FORMAT_YUY2;
    } else {
        return VXR_INVALID_ARG;
    }
    VXRComPtr<ID3D11VideoDevice> video;
    const HRESULT queried = device->QueryInterface(video.Put());
    // Success is judged by whether the interface pointer was set; the HRESULT only picks the error
    // code.
    if (!video) return queried == E_OUTOFMEMORY ? VXR_OUT_OF_MEMORY : VXR_FAIL;
    const D3D11_VIDEO_DECODER_DESC desc = {profile, static_cast<UINT>(width), static_cast<UINT>(height), output};
    UINT count = 0;
    const HRESULT counted = video->GetVideoDecoderConfigCount(&desc, &count);
    // Only S_OK counts, so any other result, S_FALSE included, leaves pState unwritten.
    if (counted != S_OK) return counted == E_OUTOFMEMORY ? VXR_OUT_OF_MEMORY : VXR_FAIL;
    *pState = count > 0 ? 0 : -1;
    return VXR_OK;
#else
    (void)codec;
    (void)width;
    (void)height;
    (void)format;
    return VXR_FAIL;
#endif
}

// ---- DXVA2 --------------------------------------------------------------------------------------

VXRDecodeEngineCapsDXVA2::~VXRDecodeEngineCapsDXVA2() {
#if defined(VXR_HAVE_DXVA2)
    if (m_pDecoderService != nullptr) m_pDecoderService->Release();
#endif
}

VXR_RESULT VXRDecodeEngineCapsDXVA2::SetContext(VXRInterfacePtr_T<VXRContext> context) {
    const VXR_RESULT result = VXRDecodeEngineCaps::SetContext(context);
#if defined(VXR_HAVE_DXVA2)
    if (m_pContext != nullptr) {
        // Releasing first keeps a repeated SetContext from leaking the previous service's
        // reference.
        if (m_pDecoderService != nullptr) m_pDecoderService->Release();
        m_pDecoderService = nullptr;
        IDirect3DDevice9* device = static_cast<IDirect3DDevice9*>(m_pContext->GetDX9(VXR_DX9));
        // A context without a Direct3D 9 device counts as success and leaves the service null, so
        // later queries return VXR_NOT_INITIALIZED.
        const HRESULT created = device != nullptr
                                    ? DXVA2CreateVideoService(device, IID_IDirectXVideoDecoderService,
                                                              reinterpret_cast<void**>(&m_pDecoderService))
                                    : S_OK;
        if (FAILED(created)) {
            m_pDecoderService = nullptr;
            // Other creation failures are not reported: the base result is returned and the
            // service stays null.
            if (created == E_OUTOFMEMORY) return VXR_OUT_OF_MEMORY;
        }
    }
#endif
    return result;
}

VXR_RESULT VXRDecodeEngineCapsDXVA2::GetCodecSupport(int32_t codec, int32_t width, int32_t height,
                                                     VXR_SURFACE_FORMAT format, int32_t* pState) {
    if (pState == nullptr) return VXR_INVALID_ARG;
    if (m_pDecoderService == nullptr) return VXR_NOT_INITIALIZED;
#if defined(VXR_HAVE_DXVA2)
    DXVA2_VideoDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.SampleWidth = static_cast<UINT>(width);
    desc.SampleHeight = static_cast<UINT>(height);
    desc.SampleFormat.SampleFormat = DXVA2_SampleProgressiveFrame;
    desc.SampleFormat.NominalRange = DXVA2_NominalRange_0_255;
    if (format == VXR_SURFACE_NV12) {
        desc.Format = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));
    } else if (format == VXR_SURFACE_YUY2) {
        desc.Format = D3DFMT_YUY2;
    } else {
        *pState = -1;
        return VXR_OK;
    }
    GUID profile;
    if (VXRFindDXVA2CapsProfile(codec, &profile) != VXR_OK) return VXR_FAIL;
    // Only the count is wanted; an array handed out is given back at once.
    UINT count = 0;
    DXVA2_ConfigPictureDecode* configs = nullptr;
    const HRESULT hr = m_pDecoderService->GetDecoderConfigurations(profile, &desc, nullptr, &count, &configs);
    CoTaskMemFree(configs);
    if (hr != S_OK) return hr == E_OUTOFMEMORY ? VXR_OUT_OF_MEMORY : VXR_FAIL;
    *pState = count > 0 ? 0 : -1;
    return VXR_OK;
#else
    (void)codec;
    (void)width;
    (void)height;
    (void)format;
    return VXR_FAIL;
#endif
}
