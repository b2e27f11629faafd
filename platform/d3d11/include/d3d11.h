// Direct3D 11 stand-in: the subset of the device, texture, immediate-context and
// multithread-protection interfaces this system uses, over textures in host memory.
// Names, values and results follow the published interface; anything outside the
// subset is absent rather than stubbed.
#pragma once

#include <dxgi.h>
#include <win_types.h>

#if defined(D3D11_STANDIN_BUILD)
// Only builds that define D3D11_STANDIN_BUILD give the exported declarations default symbol
// visibility, so D3D11CreateDevice stays exported from the shared library even when everything
// else is compiled hidden; code that only includes the header gets an empty macro.
#define D3D11_STANDIN_API __attribute__((visibility("default")))
#else
#define D3D11_STANDIN_API
#endif

// Callers pass this value to D3D11CreateDevice as its SDKVersion argument.
#define D3D11_SDK_VERSION 7

// Upper bound on Width and Height in D3D11_TEXTURE2D_DESC.
#define D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION 16384
// Upper bound on ArraySize in D3D11_TEXTURE2D_DESC.
#define D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION 2048
// Matches the largest side: 16384 halves down to 1 in 14 steps, so the full mip chain of the
// biggest texture has 15 levels.
#define D3D11_REQ_MIP_LEVELS 15

// ---------------------------------------------------------------------------
// Enumerations and flags
// ---------------------------------------------------------------------------
typedef enum D3D_DRIVER_TYPE : int {
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5
} D3D_DRIVER_TYPE;

// Each value holds the major version in bits 12 to 15 and the minor in bits 8 to 11 (0xb100 is
// 11.1, 0x9300 is 9.3), so comparing the integers orders the levels.
typedef enum D3D_FEATURE_LEVEL : int {
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xa000,
    D3D_FEATURE_LEVEL_10_1 = 0xa100,
    D3D_FEATURE_LEVEL_11_0 = 0xb000,
    D3D_FEATURE_LEVEL_11_1 = 0xb100,
    D3D_FEATURE_LEVEL_12_0 = 0xc000,
    D3D_FEATURE_LEVEL_12_1 = 0xc100
} D3D_FEATURE_LEVEL;

// Each value is a single bit, so callers OR any combination of them into the Flags argument of
// D3D11CreateDevice.
typedef enum D3D11_CREATE_DEVICE_FLAG : int {
    D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1,
    D3D11_CREATE_DEVICE_DEBUG = 0x2,
    D3D11_CREATE_DEVICE_SWITCH_TO_REF = 0x4,
    D3D11_CREATE_DEVICE_PREVENT_INTERNAL_THREADING_OPTIMIZATIONS = 0x8,
    D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20,
    D3D11_CREATE_DEVICE_DEBUGGABLE = 0x40,
    D3D11_CREATE_DEVICE_PREVENT_ALTERING_LAYER_SETTINGS_FROM_REGISTRY = 0x80,
    D3D11_CREATE_DEVICE_DISABLE_GPU_TIMEOUT = 0x100,
    D3D11_CREATE_DEVICE_VIDEO_SUPPORT = 0x800
} D3D11_CREATE_DEVICE_FLAG;

// Chosen once per texture in D3D11_TEXTURE2D_DESC::Usage, unlike the bind, CPU-access and misc
// fields, which take ORed bits.
typedef enum D3D11_USAGE : int {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3
} D3D11_USAGE;

// Bits ORed into D3D11_TEXTURE2D_DESC::BindFlags; a texture handed to CreateVideoDecoderOutputView
// needs D3D11_BIND_DECODER among them.
typedef enum D3D11_BIND_FLAG : int {
    D3D11_BIND_VERTEX_BUFFER = 0x1,
    D3D11_BIND_INDEX_BUFFER = 0x2,
    D3D11_BIND_CONSTANT_BUFFER = 0x4,
    D3D11_BIND_SHADER_RESOURCE = 0x8,
    D3D11_BIND_STREAM_OUTPUT = 0x10,
    D3D11_BIND_RENDER_TARGET = 0x20,
    D3D11_BIND_DEPTH_STENCIL = 0x40,
    D3D11_BIND_UNORDERED_ACCESS = 0x80,
    D3D11_BIND_DECODER = 0x200,
    D3D11_BIND_VIDEO_ENCODER = 0x400
} D3D11_BIND_FLAG;

// Bits for D3D11_TEXTURE2D_DESC::CPUAccessFlags; READ | WRITE gives 0x30000 for a texture the CPU
// both reads and writes.
typedef enum D3D11_CPU_ACCESS_FLAG : int {
    D3D11_CPU_ACCESS_WRITE = 0x10000,
    D3D11_CPU_ACCESS_READ = 0x20000
} D3D11_CPU_ACCESS_FLAG;

typedef enum D3D11_RESOURCE_MISC_FLAG : int {
    D3D11_RESOURCE_MISC_GENERATE_MIPS = 0x1,
    D3D11_RESOURCE_MISC_SHARED = 0x2,
    D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4,
    D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX = 0x100,
    D3D11_RESOURCE_MISC_SHARED_NTHANDLE = 0x800
} D3D11_RESOURCE_MISC_FLAG;

// Map types are ordinals, not bits: READ_WRITE is 3 like READ | WRITE, but WRITE_DISCARD (4) and
// WRITE_NO_OVERWRITE (5) show that MapType takes exactly one value and must never be built by
// ORing.
typedef enum D3D11_MAP : int {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    D3D11_MAP_WRITE_DISCARD = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5
} D3D11_MAP;

// Goes in the MapFlags argument of Map, never in MapType, which holds one D3D11_MAP value.
typedef enum D3D11_MAP_FLAG : int { D3D11_MAP_FLAG_DO_NOT_WAIT = 0x100000 } D3D11_MAP_FLAG;

// CheckFormatSupport writes an OR of these bits; test one capability with &, for example (support
// & D3D11_FORMAT_SUPPORT_DECODER_OUTPUT) != 0 before making a decoder output texture of that
// format.
typedef enum D3D11_FORMAT_SUPPORT : int {
    D3D11_FORMAT_SUPPORT_BUFFER = 0x1,
    D3D11_FORMAT_SUPPORT_TEXTURE1D = 0x10,
    D3D11_FORMAT_SUPPORT_TEXTURE2D = 0x20,
    D3D11_FORMAT_SUPPORT_TEXTURE3D = 0x40,
    D3D11_FORMAT_SUPPORT_TEXTURECUBE = 0x80,
    D3D11_FORMAT_SUPPORT_SHADER_LOAD = 0x100,
    D3D11_FORMAT_SUPPORT_SHADER_SAMPLE = 0x200,
    D3D11_FORMAT_SUPPORT_MIP = 0x1000,
    D3D11_FORMAT_SUPPORT_RENDER_TARGET = 0x4000,
    D3D11_FORMAT_SUPPORT_CPU_LOCKABLE = 0x20000,
    D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW = 0x2000000,
    D3D11_FORMAT_SUPPORT_DECODER_OUTPUT = 0x8000000,
    D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_OUTPUT = 0x10000000,
    D3D11_FORMAT_SUPPORT_VIDEO_PROCESSOR_INPUT = 0x20000000,
    D3D11_FORMAT_SUPPORT_VIDEO_ENCODER = 0x40000000
} D3D11_FORMAT_SUPPORT;

// ID3D11Resource::GetType writes one of these, so code holding only an ID3D11Resource can tell a
// 2D texture from other kinds before asking QueryInterface for ID3D11Texture2D.
typedef enum D3D11_RESOURCE_DIMENSION : int {
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4
} D3D11_RESOURCE_DIMENSION;

typedef enum D3D11_DEVICE_CONTEXT_TYPE : int {
    D3D11_DEVICE_CONTEXT_IMMEDIATE = 0,
    D3D11_DEVICE_CONTEXT_DEFERRED = 1
} D3D11_DEVICE_CONTEXT_TYPE;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
typedef struct D3D11_TEXTURE2D_DESC {
    // Size of mip level 0 in texels; each further level halves both sides, rounding down but never
    // below 1. Two-plane formats such as NV12 keep Height / 2 chroma rows, as the sharing header's
    // layout describes.
    UINT Width;
    UINT Height;
    // For example a 96x72 texture has a full chain of 7 levels, since its larger side runs 96, 48,
    // 24, 12, 6, 3, 1.
    UINT MipLevels;  // 0 asks for the full chain
    // Number of slices; with MipLevels it fixes the subresource count at MipLevels * ArraySize,
    // the range D3D11CalcSubresource indexes.
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;
    UINT CPUAccessFlags;
    UINT MiscFlags;
} D3D11_TEXTURE2D_DESC;

// Initial contents of one subresource for CreateTexture2D; rows of pSysMem are read SysMemPitch
// bytes apart, so the pitch must cover at least one row of texel bytes, and SysMemSlicePitch
// matters only for 3D resources.
typedef struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
} D3D11_SUBRESOURCE_DATA;

// Rows must be stepped by RowPitch, not by the visible width: a 96-texel NV12 luma row holds 96
// bytes, but RowPitch is a multiple of 256 by default (see the sharing header), so it is at least
// 256.
typedef struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;
} D3D11_MAPPED_SUBRESOURCE;

// Half-open on right, bottom and back.
typedef struct D3D11_BOX {
    UINT left;
    UINT top;
    UINT front;
    // right - left is the width copied: left 0 and right 16 take texels 0 through 15, 16 in all;
    // for a 2D texture front 0 and back 1 select its one depth slice.
    UINT right;
    UINT bottom;
    UINT back;
} D3D11_BOX;

// All mips of slice 0 come first, then those of slice 1: with 3 mip levels, mip 1 of slice 2 is 1
// + 2 * 3 = 7. MipSlice must stay below MipLevels, or the index lands in the next slice's range.
inline UINT D3D11CalcSubresource(UINT MipSlice, UINT ArraySlice, UINT MipLevels) {
    return MipSlice + ArraySlice * MipLevels;
}

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
class ID3D11Device;

// Base of everything a device creates; private data attaches caller blobs or interfaces to an
// object under a GUID key.
class ID3D11DeviceChild : public IUnknown {
public:
    // Lends nothing: *ppDevice receives the owning device with one more reference.
    virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) = 0;

protected:
    // Protected non-virtual destructors keep callers from deleting an object through an interface
    // pointer; lifetime runs only through AddRef and Release, here and in every interface below.
    ~ID3D11DeviceChild() = default;
};

// Common base that lets the context's copy, update and map calls take any kind of resource.
class ID3D11Resource : public ID3D11DeviceChild {
public:
    virtual void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) = 0;
    virtual void STDMETHODCALLTYPE SetEvictionPriority(UINT EvictionPriority) = 0;
    virtual UINT STDMETHODCALLTYPE GetEvictionPriority() = 0;

protected:
    ~ID3D11Resource() = default;
};

// Its QueryInterface also answers IID_ID3D11StandinTextureMemory, the in-place memory interface
// declared in the sharing header.
class ID3D11Texture2D : public ID3D11Resource {
public:
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) = 0;

protected:
    ~ID3D11Texture2D() = default;
};

class ID3D11DeviceContext : public ID3D11DeviceChild {
public:
    // A null box copies the whole source subresource. Invalid copies do nothing (the
    // stand-in's call journal records why).
    virtual void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX,
                                                         UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource,
                                                         UINT SrcSubresource, const D3D11_BOX* pSrcBox) = 0;
    virtual void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) = 0;
    // Writes CPU data into one subresource, reading source rows SrcRowPitch bytes apart; a null
    // pDstBox covers the whole subresource.
    virtual void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                                     const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch,
                                                     UINT SrcDepthPitch) = 0;
    // Unlike the copy calls, this one answers an HRESULT, so check it before touching
    // pMappedResource; each successful Map is paired with an Unmap of the same resource and
    // subresource.
    virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                                          D3D11_MAPPED_SUBRESOURCE* pMappedResource) = 0;
    virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) = 0;
    virtual void STDMETHODCALLTYPE Flush() = 0;
    virtual void STDMETHODCALLTYPE ClearState() = 0;
    virtual D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() = 0;
    virtual UINT STDMETHODCALLTYPE GetContextFlags() = 0;

protected:
    ~ID3D11DeviceContext() = default;
};

// Creates textures and answers capability queries; the video device and multithread protection are
// reached from it by QueryInterface.
class ID3D11Device : public IUnknown {
public:
    // A null ppTexture2D only validates the arguments and answers S_FALSE when they are valid.
    virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                                      const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                      ID3D11Texture2D** ppTexture2D) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT Format, UINT SampleCount,
                                                                    UINT* pNumQualityLevels) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) = 0;
    virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
    virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() = 0;
    // *ppImmediateContext receives the device's one immediate context with one more reference.
    virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) = 0;

protected:
    ~ID3D11Device() = default;
};

// Multithread protection, reached by QueryInterface on the device. While protection is
// on, every call of the immediate context is serialised on the device's lock, which
// Enter and Leave also take (recursively).
class ID3D10Multithread : public IUnknown {
public:
    // Each Enter needs a matching Leave on the same thread. Because the lock is recursive, context
    // calls made between them do not deadlock, and no other thread's context call can interleave
    // with the sequence, for example a Map, a read and its Unmap.
    virtual void STDMETHODCALLTYPE Enter() = 0;
    virtual void STDMETHODCALLTYPE Leave() = 0;
    // Answers the previous state.
    virtual BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) = 0;
    virtual BOOL STDMETHODCALLTYPE GetMultithreadProtected() = 0;

protected:
    ~ID3D10Multithread() = default;
};

// Each interface's identifier appears twice, here and in the DEFINE_GUID list below; the two
// copies must stay identical.
WIN_STANDIN_DECLARE_UUID(ID3D11DeviceChild, 0x1841e5c8, 0x16b0, 0x489b, 0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae)
WIN_STANDIN_DECLARE_UUID(ID3D11Resource, 0xdc8e63f3, 0xd12b, 0x4952, 0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d)
WIN_STANDIN_DECLARE_UUID(ID3D11Texture2D, 0x6f15aaf2, 0xd208, 0x4e89, 0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c)
WIN_STANDIN_DECLARE_UUID(ID3D11DeviceContext, 0xc0bfa96c, 0xe089, 0x44fb, 0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90,
                         0xda)
WIN_STANDIN_DECLARE_UUID(ID3D11Device, 0xdb6f6ddb, 0xac77, 0x4e88, 0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40)
WIN_STANDIN_DECLARE_UUID(ID3D10Multithread, 0x9b7e4e00, 0x342c, 0x4106, 0xa1, 0x9f, 0x4f, 0x27, 0x04, 0xf6, 0x89, 0xf0)

DEFINE_GUID(IID_ID3D11DeviceChild, 0x1841e5c8, 0x16b0, 0x489b, 0xbc, 0xc8, 0x44, 0xcf, 0xb0, 0xd5, 0xde, 0xae);
DEFINE_GUID(IID_ID3D11Resource, 0xdc8e63f3, 0xd12b, 0x4952, 0xb4, 0x7b, 0x5e, 0x45, 0x02, 0x6a, 0x86, 0x2d);
DEFINE_GUID(IID_ID3D11Texture2D, 0x6f15aaf2, 0xd208, 0x4e89, 0x9a, 0xb4, 0x48, 0x95, 0x35, 0xd3, 0x4f, 0x9c);
DEFINE_GUID(IID_ID3D11DeviceContext, 0xc0bfa96c, 0xe089, 0x44fb, 0x8e, 0xaf, 0x26, 0xf8, 0x79, 0x61, 0x90, 0xda);
DEFINE_GUID(IID_ID3D11Device, 0xdb6f6ddb, 0xac77, 0x4e88, 0x82, 0x53, 0x81, 0x9d, 0xf9, 0xbb, 0xf1, 0x40);
DEFINE_GUID(IID_ID3D10Multithread, 0x9b7e4e00, 0x342c, 0x4106, 0xa1, 0x9f, 0x4f, 0x27, 0x04, 0xf6, 0x89, 0xf0);

// ---------------------------------------------------------------------------
// Video decoding: the video device (QueryInterface on the device), the video context
// (QueryInterface on the immediate context), decoders and decoder output views.
// ---------------------------------------------------------------------------
typedef struct D3D11_VIDEO_DECODER_DESC {
    GUID Guid;  // decoder profile
    UINT SampleWidth;
    UINT SampleHeight;
    // CheckVideoDecoderFormat tells whether a profile can produce a given format; since output
    // views accept only NV12 textures, NV12 is the value that lets this decoder's pictures reach a
    // view.
    DXGI_FORMAT OutputFormat;
} D3D11_VIDEO_DECODER_DESC;

// The same 100 bytes as the DXVA decoder configuration record.
typedef struct D3D11_VIDEO_DECODER_CONFIG {
    GUID guidConfigBitstreamEncryption;
    GUID guidConfigMBcontrolEncryption;
    GUID guidConfigResidDiffEncryption;
    UINT ConfigBitstreamRaw;
    UINT ConfigMBcontrolRasterOrder;
    UINT ConfigResidDiffHost;
    UINT ConfigSpatialResid8;
    UINT ConfigResid8Subtraction;
    UINT ConfigSpatialHost8or9Clipping;
    UINT ConfigSpatialResidInterleaved;
    UINT ConfigIntraResidUnsigned;
    UINT ConfigResidDiffAccelerator;
    UINT ConfigHostInverseScan;
    UINT ConfigSpecificIDCT;
    UINT Config4GroupedCoefs;
    UINT16 ConfigMinRenderTargetBuffCount;
    UINT16 ConfigDecoderSpecific;
} D3D11_VIDEO_DECODER_CONFIG;

// GetDecoderBuffer and ReleaseDecoderBuffer name a buffer only by decoder and type, so a decoder
// exposes one buffer per type at a time.
typedef enum D3D11_VIDEO_DECODER_BUFFER_TYPE : int {
    D3D11_VIDEO_DECODER_BUFFER_PICTURE_PARAMETERS = 0,
    D3D11_VIDEO_DECODER_BUFFER_MACROBLOCK_CONTROL = 1,
    D3D11_VIDEO_DECODER_BUFFER_RESIDUAL_DIFFERENCE = 2,
    D3D11_VIDEO_DECODER_BUFFER_DEBLOCKING_CONTROL = 3,
    D3D11_VIDEO_DECODER_BUFFER_INVERSE_QUANTIZATION_MATRIX = 4,
    D3D11_VIDEO_DECODER_BUFFER_SLICE_CONTROL = 5,
    D3D11_VIDEO_DECODER_BUFFER_BITSTREAM = 6,
    D3D11_VIDEO_DECODER_BUFFER_MOTION_VECTOR = 7,
    D3D11_VIDEO_DECODER_BUFFER_FILM_GRAIN = 8
} D3D11_VIDEO_DECODER_BUFFER_TYPE;

typedef struct D3D11_ENCRYPTED_BLOCK_INFO {
    UINT NumEncryptedBytesAtBeginning;
    UINT NumBytesInSkipPattern;
    UINT NumBytesInEncryptPattern;
} D3D11_ENCRYPTED_BLOCK_INFO;

// Its first 48 bytes (on 64 bits) have the layout of the DXVA2 buffer description.
typedef struct D3D11_VIDEO_DECODER_BUFFER_DESC {
    D3D11_VIDEO_DECODER_BUFFER_TYPE BufferType;
    UINT BufferIndex;
    UINT DataOffset;  // the submitted range of the decoder's buffer of that type
    UINT DataSize;
    UINT FirstMBaddress;
    UINT NumMBsInBuffer;
    UINT Width;
    UINT Height;
    UINT Stride;
    UINT ReservedBits;
    void* pIV;
    UINT IVSize;
    BOOL PartialEncryption;
    D3D11_ENCRYPTED_BLOCK_INFO EncryptedBlockInfo;
} D3D11_VIDEO_DECODER_BUFFER_DESC;

typedef enum D3D11_VDOV_DIMENSION : int {
    D3D11_VDOV_DIMENSION_UNKNOWN = 0,
    D3D11_VDOV_DIMENSION_TEXTURE2D = 1
} D3D11_VDOV_DIMENSION;

typedef struct D3D11_TEX2D_VDOV {
    // Picks which slice of a texture array the decoder writes, so one array texture can hold
    // several decoded pictures, each behind its own view.
    UINT ArraySlice;
} D3D11_TEX2D_VDOV;

typedef struct D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC {
    GUID DecodeProfile;
    D3D11_VDOV_DIMENSION ViewDimension;
    union {
        D3D11_TEX2D_VDOV Texture2D;
    };
} D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC;

// 16 bytes of GUID plus three 4-byte fields give 28.
static_assert(sizeof(D3D11_VIDEO_DECODER_DESC) == 28, "");
// Three 16-byte GUIDs (48), twelve UINTs (48) and two UINT16s (4) give 100, with no padding.
static_assert(sizeof(D3D11_VIDEO_DECODER_CONFIG) == 100, "");
// Ten UINTs fill 40 bytes. On 64 bits that is followed by an 8-byte pIV, then IVSize,
// PartialEncryption and the 12-byte block info, which makes 68, padded to 72 for pointer
// alignment. On 32 bits the 4-byte pointer gives 40 + 4 + 4 + 4 + 12 = 64.
static_assert(sizeof(D3D11_VIDEO_DECODER_BUFFER_DESC) == (sizeof(void*) == 8 ? 72 : 64), "");
// 40 is already a multiple of 8, so no padding sits before pIV on either word size.
static_assert(offsetof(D3D11_VIDEO_DECODER_BUFFER_DESC, pIV) == 40, "");
// 16-byte GUID, 4-byte dimension and the 4-byte union give 24.
static_assert(sizeof(D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC) == 24, "");

// Keeps the description and configuration chosen at creation; every video-context call names the
// decoder it drives.
class ID3D11VideoDecoder : public ID3D11DeviceChild {
public:
    // The description and configuration the decoder was created with.
    virtual HRESULT STDMETHODCALLTYPE GetCreationParameters(D3D11_VIDEO_DECODER_DESC* pVideoDesc,
                                                            D3D11_VIDEO_DECODER_CONFIG* pConfig) = 0;

protected:
    ~ID3D11VideoDecoder() = default;
};

// The resource GetResource hands out carries its own reference, which the caller must Release.
class ID3D11View : public ID3D11DeviceChild {
public:
    // *ppResource receives the viewed resource with one more reference.
    virtual void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) = 0;

protected:
    ~ID3D11View() = default;
};

// Passed to DecoderBeginFrame to choose the texture slice that receives the decoded picture.
class ID3D11VideoDecoderOutputView : public ID3D11View {
public:
    virtual void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC* pDesc) = 0;

protected:
    ~ID3D11VideoDecoderOutputView() = default;
};

// Reached by QueryInterface on the device; creates decoders and the views their pictures are
// written to.
class ID3D11VideoDevice : public IUnknown {
public:
    // Refuses (E_INVALIDARG) a profile, size, output format or configuration the driver
    // does not list.
    virtual HRESULT STDMETHODCALLTYPE CreateVideoDecoder(const D3D11_VIDEO_DECODER_DESC* pVideoDesc,
                                                         const D3D11_VIDEO_DECODER_CONFIG* pConfig,
                                                         ID3D11VideoDecoder** ppDecoder) = 0;
    // The resource must be an NV12 texture bound for decoding, the profile one the driver lists.
    virtual HRESULT STDMETHODCALLTYPE CreateVideoDecoderOutputView(ID3D11Resource* pResource,
                                                                   const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC* pDesc,
                                                                   ID3D11VideoDecoderOutputView** ppVDOVView) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckVideoDecoderFormat(const GUID* pDecoderProfile, DXGI_FORMAT Format,
                                                              BOOL* pSupported) = 0;
    // S_OK with a count of 0 when the profile is listed but not at this size or format;
    // E_INVALIDARG for a profile not listed.
    virtual HRESULT STDMETHODCALLTYPE GetVideoDecoderConfigCount(const D3D11_VIDEO_DECODER_DESC* pDesc,
                                                                 UINT* pCount) = 0;
    // Index runs from 0 to one below the count GetVideoDecoderConfigCount answered for the same
    // description; a configuration fetched this way is one the driver lists, which
    // CreateVideoDecoder requires.
    virtual HRESULT STDMETHODCALLTYPE GetVideoDecoderConfig(const D3D11_VIDEO_DECODER_DESC* pDesc, UINT Index,
                                                            D3D11_VIDEO_DECODER_CONFIG* pConfig) = 0;

protected:
    ~ID3D11VideoDevice() = default;
};

// Compressed buffers may be filled (get, write, release) before the frame begins; they
// are submitted inside a frame. The output receives the decoded picture at the frame's end.
class ID3D11VideoContext : public ID3D11DeviceChild {
public:
    // *pBufferSize receives the buffer's capacity in bytes, which bounds DataOffset + DataSize in
    // any description later submitted for this type.
    virtual HRESULT STDMETHODCALLTYPE GetDecoderBuffer(ID3D11VideoDecoder* pDecoder,
                                                       D3D11_VIDEO_DECODER_BUFFER_TYPE Type, UINT* pBufferSize,
                                                       void** ppBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseDecoderBuffer(ID3D11VideoDecoder* pDecoder,
                                                           D3D11_VIDEO_DECODER_BUFFER_TYPE Type) = 0;
    // Each picture runs DecoderBeginFrame, then SubmitDecoderBuffers, then DecoderEndFrame; the
    // view given here selects where the picture is written.
    virtual HRESULT STDMETHODCALLTYPE DecoderBeginFrame(ID3D11VideoDecoder* pDecoder,
                                                        ID3D11VideoDecoderOutputView* pView, UINT ContentKeySize,
                                                        const void* pContentKey) = 0;
    virtual HRESULT STDMETHODCALLTYPE DecoderEndFrame(ID3D11VideoDecoder* pDecoder) = 0;
    // pBufferDesc points to NumBuffers descriptions, each naming a type whose buffer was filled
    // and released beforehand, with DataOffset and DataSize picking the bytes to decode.
    virtual HRESULT STDMETHODCALLTYPE SubmitDecoderBuffers(ID3D11VideoDecoder* pDecoder, UINT NumBuffers,
                                                           const D3D11_VIDEO_DECODER_BUFFER_DESC* pBufferDesc) = 0;

protected:
    ~ID3D11VideoContext() = default;
};

WIN_STANDIN_DECLARE_UUID(ID3D11VideoDecoder, 0x3c9c5b51, 0x995d, 0x48d1, 0x9b, 0x8d, 0xfa, 0x5c, 0xae, 0xde, 0xd6, 0x5c)
WIN_STANDIN_DECLARE_UUID(ID3D11View, 0x839d1216, 0xbb2e, 0x412b, 0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1)
WIN_STANDIN_DECLARE_UUID(ID3D11VideoDecoderOutputView, 0xc2931aea, 0x2a85, 0x4f20, 0x86, 0x0f, 0xfb, 0xa1, 0xfd, 0x25,
                         0x6e, 0x18)
WIN_STANDIN_DECLARE_UUID(ID3D11VideoDevice, 0x10ec4d5b, 0x975a, 0x4689, 0xb9, 0xe4, 0xd0, 0xaa, 0xc3, 0x0f, 0xe3, 0x33)
WIN_STANDIN_DECLARE_UUID(ID3D11VideoContext, 0x61f21c45, 0x3c0e, 0x4a74, 0x9c, 0xea, 0x67, 0x10, 0x0d, 0x9a, 0xd5, 0xe4)

DEFINE_GUID(IID_ID3D11VideoDecoder, 0x3c9c5b51, 0x995d, 0x48d1, 0x9b, 0x8d, 0xfa, 0x5c, 0xae, 0xde, 0xd6, 0x5c);
DEFINE_GUID(IID_ID3D11View, 0x839d1216, 0xbb2e, 0x412b, 0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1);
DEFINE_GUID(IID_ID3D11VideoDecoderOutputView, 0xc2931aea, 0x2a85, 0x4f20, 0x86, 0x0f, 0xfb, 0xa1, 0xfd, 0x25, 0x6e,
            0x18);
DEFINE_GUID(IID_ID3D11VideoDevice, 0x10ec4d5b, 0x975a, 0x4689, 0xb9, 0xe4, 0xd0, 0xaa, 0xc3, 0x0f, 0xe3, 0x33);
DEFINE_GUID(IID_ID3D11VideoContext, 0x61f21c45, 0x3c0e, 0x4a74, 0x9c, 0xea, 0x67, 0x10, 0x0d, 0x9a, 0xd5, 0xe4);

// ---------------------------------------------------------------------------
// Device creation
// ---------------------------------------------------------------------------
// pAdapter must be null (the stand-in has no adapters) and DriverType not UNKNOWN.
// A null pFeatureLevels asks for {11.0, 10.1, 10.0, 9.3, 9.2, 9.1}. The SOFTWARE type
// needs a module handle. A null ppDevice only validates and answers S_FALSE.
extern "C" D3D11_STANDIN_API HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType,
                                                              HMODULE Software, UINT Flags,
                                                              const D3D_FEATURE_LEVEL* pFeatureLevels,
                                                              UINT FeatureLevels, UINT SDKVersion,
                                                              ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                                              ID3D11DeviceContext** ppImmediateContext);
