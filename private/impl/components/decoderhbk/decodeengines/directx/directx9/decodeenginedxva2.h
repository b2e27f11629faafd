// The DXVA2 decode engine: "dxva2.dll" loaded by name, the video acceleration and decoder
// services over the context's Direct3D 9 device, all render targets of the pool from one call,
// one video decoder over them, and the begin/execute/end sequence per picture.
#pragma once

#include <dxva2api.h>

#include "../comptr.h"
#include "../decodeenginedxdevice.h"
#include "../decodeprofiles.h"
#include "vxr/os.h"

class VXRDecodeEngineImplDXVA2 : public VXRDecodeEngineImplDXDevice {
public:
    explicit VXRDecodeEngineImplDXVA2(vxr::VXRContext* pContext);
    ~VXRDecodeEngineImplDXVA2() override;

    VXR_RESULT InitDecoder(int32_t codec, int32_t width, int32_t height, int32_t allocWidth, int32_t allocHeight,
                           int32_t poolSize) override;
    VXR_RESULT Terminate() override;
    VXR_RESULT ReinitDecoder(int32_t width, int32_t height) override;
    VXR_RESULT BeginDecodeFrame(int32_t index) override;
    VXR_RESULT DecodeFrame() override;
    VXR_RESULT EndDecodeFrame() override;
    VXR_RESULT ClearSurface(int32_t index) override;
    bool LoadCompressedBufferFromMemory(const void* pData, uint32_t size, int32_t type) override;

    // Execute answering "out of memory" is called this many times in all, 5 ms apart.
    static const int32_t kExecuteAttempts = 100;

protected:
    typedef HRESULT(WINAPI* CreateVideoServiceFn)(IDirect3DDevice9*, REFIID, void**);

    bool HasDecoder() const override { return static_cast<bool>(m_pVideoDecoder); }
    size_t TargetCount() const override { return m_renderTargets.size(); }
    void* TargetNative(size_t index) const override { return m_renderTargets[index].Get(); }
    vxr::VXRInterfacePtr_T<vxr::VXRSurface>& TargetSurface(size_t index) override { return m_attachedSurfaces[index]; }
    VXR_RESULT CopyTarget(size_t index, const PictureGeometry& picture, vxr::VXRSurface** ppCopy) override;
    // Creates the decoder for the description over the render targets, with the multiview
    // fallback; the profile name is updated.
    HRESULT CreateVideoDecoder(const VXRDecoderProfile& profile, const DXVA2_VideoDesc& desc, vxr::vxr_wstring* pName);

    VXR_MODULE m_hDXVA2Lib = nullptr;
    CreateVideoServiceFn m_pDXVA2CreateVideoService = nullptr;
    VXRComPtr<IDirectXVideoAccelerationService> m_pAccelerationService;
    VXRComPtr<IDirectXVideoDecoderService> m_pDecoderService;
    vxr::vxr_vector<vxr::VXRInterfacePtr_T<vxr::VXRSurface>> m_attachedSurfaces;
    vxr::vxr_vector<VXRComPtr<IDirect3DSurface9>> m_renderTargets;
    VXRComPtr<IDirectXVideoDecoder> m_pVideoDecoder;
    DXVA2_DecodeBufferDesc m_bufferDescs[10];
};
