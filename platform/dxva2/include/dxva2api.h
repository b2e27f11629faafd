// DXVA2 stand-in over the Direct3D 9 stand-in: the video acceleration and decoder
// services, the video decoder, their records, DXVA2CreateVideoService and CoTaskMemFree.
// The library is dxva2.so beside the core library, so that loading "dxva2.dll" by name
// finds it; it may also be linked.
#pragma once

#include <d3d9.h>
#include <dxva.h>

#define DXVA2_VideoDecoderRenderTarget 0
#define DXVA2_VideoProcessorRenderTarget 1
#define DXVA2_VideoSoftwareRenderTarget 2

enum { DXVA2_SampleProgressiveFrame = 2 };
enum { DXVA2_NominalRange_0_255 = 1 };

typedef struct _DXVA2_ExtendedFormat {
    union {
        struct {
            UINT SampleFormat : 8;
            UINT VideoChromaSubsampling : 4;
            UINT NominalRange : 3;
            UINT VideoTransferMatrix : 3;
            UINT VideoLighting : 4;
            UINT VideoPrimaries : 5;
            UINT VideoTransferFunction : 5;
        };
        UINT value;
    };
} DXVA2_ExtendedFormat;

typedef struct _DXVA2_Frequency {
    UINT Numerator;
    UINT Denominator;
} DXVA2_Frequency;

typedef struct _DXVA2_VideoDesc {
    UINT SampleWidth;
    UINT SampleHeight;
    DXVA2_ExtendedFormat SampleFormat;
    D3DFORMAT Format;
    DXVA2_Frequency InputSampleFreq;
    DXVA2_Frequency OutputFrameFreq;
    UINT UABProtectionLevel;
    UINT Reserved;
} DXVA2_VideoDesc;

typedef struct _DXVA2_DecodeBufferDesc {
    DWORD CompressedBufferType;
    UINT BufferIndex;
    UINT DataOffset;  // the submitted range of the decoder's buffer of that type
    UINT DataSize;
    UINT FirstMBaddress;
    UINT NumMBsInBuffer;
    UINT Width;
    UINT Height;
    UINT Stride;
    UINT ReservedBits;
    void* pvPVPState;
} DXVA2_DecodeBufferDesc;

typedef struct _DXVA2_DecodeExtensionData {
    UINT Function;
    void* pPrivateInputData;
    UINT PrivateInputDataSize;
    void* pPrivateOutputData;
    UINT PrivateOutputDataSize;
} DXVA2_DecodeExtensionData;

typedef struct _DXVA2_DecodeExecuteParams {
    UINT NumCompBuffers;
    DXVA2_DecodeBufferDesc* pCompressedBuffers;
    DXVA2_DecodeExtensionData* pExtensionData;
} DXVA2_DecodeExecuteParams;

static_assert(sizeof(DXVA2_VideoDesc) == 40, "");
static_assert(sizeof(DXVA2_DecodeBufferDesc) == (sizeof(void*) == 8 ? 48 : 44), "");
// Ten 32-bit fields, then the address: the layout the Direct3D 11 buffer description starts with.
static_assert(offsetof(DXVA2_DecodeBufferDesc, DataSize) == 12 && offsetof(DXVA2_DecodeBufferDesc, pvPVPState) == 40,
              "");
static_assert(sizeof(DXVA2_DecodeExecuteParams) == (sizeof(void*) == 8 ? 24 : 12), "");

class IDirectXVideoDecoder;

class IDirectXVideoAccelerationService : public IUnknown {
public:
    // Makes BackBuffers + 1 surfaces into ppSurface[0..BackBuffers]. NV12 with an even size,
    // the default pool, no shared handle.
    virtual HRESULT STDMETHODCALLTYPE CreateSurface(UINT Width, UINT Height, UINT BackBuffers, D3DFORMAT Format,
                                                    D3DPOOL Pool, DWORD Usage, DWORD DxvaType,
                                                    IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) = 0;

protected:
    ~IDirectXVideoAccelerationService() = default;
};

class IDirectXVideoDecoderService : public IDirectXVideoAccelerationService {
public:
    // *pCount: the configurations listed for the profile at this size and format (0 when
    // none; E_INVALIDARG for a profile not listed). With ppConfigs, *ppConfigs receives them
    // in an array the caller frees with CoTaskMemFree (null when the count is 0).
    virtual HRESULT STDMETHODCALLTYPE GetDecoderConfigurations(REFGUID Guid, const DXVA2_VideoDesc* pVideoDesc,
                                                               void* pReserved, UINT* pCount,
                                                               DXVA2_ConfigPictureDecode** ppConfigs) = 0;
    // Refuses (E_INVALIDARG) what the driver does not list, and render targets that are not
    // this device's decoder targets of the description's format and at least its size.
    virtual HRESULT STDMETHODCALLTYPE CreateVideoDecoder(REFGUID Guid, const DXVA2_VideoDesc* pVideoDesc,
                                                         const DXVA2_ConfigPictureDecode* pConfig,
                                                         IDirect3DSurface9** ppDecoderRenderTargets,
                                                         UINT NumRenderTargets, IDirectXVideoDecoder** ppDecode) = 0;

protected:
    ~IDirectXVideoDecoderService() = default;
};

// Buffers may be filled (get, write, release) before the frame begins; Execute submits
// them inside a frame; the render target receives the picture at EndFrame.
class IDirectXVideoDecoder : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(UINT BufferType, void** ppBuffer, UINT* pBufferSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT BufferType) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginFrame(IDirect3DSurface9* pRenderTarget, void* pvPVPData) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndFrame(HANDLE* pHandleComplete) = 0;
    virtual HRESULT STDMETHODCALLTYPE Execute(const DXVA2_DecodeExecuteParams* pExecuteParams) = 0;

protected:
    ~IDirectXVideoDecoder() = default;
};

WIN_STANDIN_DECLARE_UUID(IDirectXVideoAccelerationService, 0xfc51a550, 0xd5e7, 0x11d9, 0xaf, 0x55, 0x00, 0x05, 0x4e,
                         0x43, 0xff, 0x02)
WIN_STANDIN_DECLARE_UUID(IDirectXVideoDecoderService, 0xfc51a551, 0xd5e7, 0x11d9, 0xaf, 0x55, 0x00, 0x05, 0x4e, 0x43,
                         0xff, 0x02)
WIN_STANDIN_DECLARE_UUID(IDirectXVideoDecoder, 0xf2b0810a, 0xfd00, 0x43c9, 0x91, 0x8c, 0xdf, 0x94, 0xe2, 0xd8, 0xef,
                         0x7d)
DEFINE_GUID(IID_IDirectXVideoAccelerationService, 0xfc51a550, 0xd5e7, 0x11d9, 0xaf, 0x55, 0x00, 0x05, 0x4e, 0x43, 0xff,
            0x02);
DEFINE_GUID(IID_IDirectXVideoDecoderService, 0xfc51a551, 0xd5e7, 0x11d9, 0xaf, 0x55, 0x00, 0x05, 0x4e, 0x43, 0xff,
            0x02);
DEFINE_GUID(IID_IDirectXVideoDecoder, 0xf2b0810a, 0xfd00, 0x43c9, 0x91, 0x8c, 0xdf, 0x94, 0xe2, 0xd8, 0xef, 0x7d);

// riid: IDirectXVideoAccelerationService or IDirectXVideoDecoderService (one service object
// answers both) for a device of the stand-in.
extern "C" DXVA2_STANDIN_API HRESULT WINAPI DXVA2CreateVideoService(IDirect3DDevice9* pDD, REFIID riid,
                                                                    void** ppService);
// Frees memory the stand-in handed out (configuration arrays); null is ignored.
extern "C" DXVA2_STANDIN_API void WINAPI CoTaskMemFree(void* pv);
