// The Direct3D 11 decode engine: one video decoder of the context's Direct3D 11 device, one NV12
// decoder texture per pool entry (or a surface from the application's output-data callback),
// framework surfaces over them, and the begin/submit/end sequence per picture.
#pragma once

#include <d3d11.h>

#include "../comptr.h"
#include "../decodeenginedxdevice.h"
#include "../decodeprofiles.h"

class VXRDecodeEngineImplDX11 : public VXRDecodeEngineImplDXDevice {
public:
    explicit VXRDecodeEngineImplDX11(vxr::VXRContext* pContext);
    ~VXRDecodeEngineImplDX11() override;

    VXR_RESULT InitDecoder(int32_t codec, int32_t width, int32_t height, int32_t allocWidth, int32_t allocHeight,
                           int32_t poolSize) override;
    VXR_RESULT Terminate() override;
    VXR_RESULT ReinitDecoder(int32_t width, int32_t height) override;
    VXR_RESULT PrepareParsedData(int32_t codec, void* pPicture, size_t size, int32_t index) override;
    VXR_RESULT PrepareMPEG4DecodeBuffers() override;
    VXR_RESULT PrepareH264MVCDecodeBuffers() override;
    VXR_RESULT BeginDecodeFrame(int32_t index) override;
    VXR_RESULT DecodeFrame() override;
    VXR_RESULT EndDecodeFrame() override;
    VXR_RESULT ClearSurface(int32_t index) override;
    VXR_RESULT Flush() override;
    bool LoadCompressedBufferFromMemory(const void* pData, uint32_t size, int32_t type) override;

protected:
    struct DX11Target {
        vxr::VXRInterfacePtr_T<vxr::VXRSurface> surface;
        VXRComPtr<ID3D11Texture2D> texture;
    };

    VXR_RESULT CreateDecoder(bool reinit);
    VXR_RESULT FindDecoder(int32_t codec, int32_t width, int32_t alignedHeight, D3D11_VIDEO_DECODER_DESC* pDesc,
                           D3D11_VIDEO_DECODER_CONFIG* pConfig, const wchar_t** ppName);
    bool HasDecoder() const override { return static_cast<bool>(m_pVideoDecoder); }
    size_t TargetCount() const override { return m_targets.size(); }
    void* TargetNative(size_t index) const override { return m_targets[index].texture.Get(); }
    vxr::VXRInterfacePtr_T<vxr::VXRSurface>& TargetSurface(size_t index) override { return m_targets[index].surface; }
    void OnTargetFreed(size_t index) override;
    VXR_RESULT CopyTarget(size_t index, const PictureGeometry& picture, vxr::VXRSurface** ppCopy) override;
    void LockDevice() override;
    void UnlockDevice() override;
    // Buffer mode 1 under the stereo profile: the input's buffers, checked and copied.
    VXR_RESULT PrepareStereoModeOne(const uint8_t* pInput, size_t size);

    VXRComPtr<ID3D11Device> m_pDevice;
    VXRComPtr<ID3D11VideoDevice> m_pVideoDevice;
    VXRComPtr<ID3D11VideoDecoder> m_pVideoDecoder;
    VXRComPtr<ID3D11VideoContext> m_pVideoContext;
    VXRComPtr<ID3D11VideoDecoderOutputView> m_pOutputView;
    vxr::vxr_vector<DX11Target> m_targets;
    GUID m_decoderProfile = {};
    D3D11_VIDEO_DECODER_BUFFER_DESC m_bufferDescs[10];

    // Buffer mode 1 under the stereo profile: the engine's copy of the picture parameters and
    // where the other buffers lie in the input.
    uint8_t m_stereoParams[sizeof(DXVA_PicParams_H264_MVC)] = {};
    const uint8_t* m_pStereoBuffers[4] = {};  // matrices, slice control, bitstream, view block
    uint32_t m_stereoLengths[4] = {};
    bool m_stereoModeOne = false;
};
