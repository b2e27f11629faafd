/*
 * Drives hardware decoding through a Direct3D 11 video decoder on the context's device, on top of
 * the shared DirectX engine base. InitDecoder gets the device and queries the video device. It
 * then creates the decoder through CreateDecoder, which walks profile fallbacks via FindDecoder,
 * and sizes one target per pool surface. It makes NV12 decoder textures itself only when no
 * output-data callback supplies surfaces. For each picture, PrepareParsedData and the
 * Prepare…DecodeBuffers methods fill the descriptor array through LoadCompressedBufferFromMemory,
 * and then BeginDecodeFrame, DecodeFrame and EndDecodeFrame run in that order on one output view.
 * m_sect guards the targets and decoder objects, while DX11Lock and LockDevice hold the context's
 * Direct3D 11 lock around video-context calls.
 */
#include "decodeenginedx11.h"

#include <cstring>

#include "h264/h264records.h"
#include "mpeg4/mpeg4parseddata.h"
#include "vxr/check.h"
#include "vxr/names.h"

using namespace vxr;

namespace {

// Trace scope handed to the base class and to every trace and check macro in this file.
constexpr wchar_t kScope[] = L"VXRDecodeEngineImplDX11";

// Size of the fixed header in front of the stereo buffers in buffer mode 1; PrepareStereoModeOne
// reads the five buffer lengths from its words 1 to 5 (bytes 4 to 23).
constexpr size_t kModeOneHeaderBytes = 516;
// The view block reads its count word, a reserved word and its first entry.
constexpr uint32_t kViewBlockBytes = 8 + sizeof(H264MVCViewEntry);
// The multiview fields follow the fields the plain H.264 picture parameters share.
constexpr size_t kH264CommonParamBytes = offsetof(DXVA_PicParams_H264_MVC, num_views_minus1);

// The published MPEG-4 profile's buffers inside the parameter block.
constexpr size_t kMPEG4PicParams = 12;
// Like kMPEG4PicParams, these are byte offsets passed to At(), so the three MPEG-4 buffers are
// built in place inside m_block.
constexpr size_t kMPEG4Qmatrix = 74;
constexpr size_t kMPEG4Slice = 590;

// The context's Direct3D 11 lock for the scope; its results are not looked at.
class DX11Lock {
public:
    // The lock is taken on construction and released in the destructor, so every early return from
    // a VXR_CHECK macro still unlocks; a null context makes both steps do nothing.
    explicit DX11Lock(VXRContext* pContext) : m_pContext(pContext) {
        if (m_pContext != nullptr) m_pContext->LockDX11();
    }
    ~DX11Lock() {
        if (m_pContext != nullptr) m_pContext->UnlockDX11();
    }

private:
    VXRContext* m_pContext;
};

// Reads the k-th 32-bit word at byte offset 4*k through memcpy, so the input need not be 4-byte
// aligned; for example k = 3 reads bytes 12 to 15 in host byte order.
uint32_t InputWord(const uint8_t* pInput, int k) {
    uint32_t value;
    std::memcpy(&value, pInput + 4 * k, 4);
    return value;
}

}  // namespace

// Points the base class at this engine's ten-entry descriptor array, which DecodeFrame later
// submits with DescriptorCount entries.
VXRDecodeEngineImplDX11::VXRDecodeEngineImplDX11(VXRContext* pContext) : VXRDecodeEngineImplDXDevice(pContext, kScope) {
    UseDescriptors(m_bufferDescs);
}

// Destruction goes through Terminate, so surfaces already handed out are detached before the COM
// objects and targets are released.
VXRDecodeEngineImplDX11::~VXRDecodeEngineImplDX11() { Terminate(); }

// ---- set-up -------------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDX11::InitDecoder(int32_t codec, int32_t width, int32_t height, int32_t allocWidth,
                                                int32_t allocHeight, int32_t poolSize) {
    // A second call succeeds without touching the existing decoder; a change of picture size has
    // to go through ReinitDecoder instead.
    if (m_initialized) {
        VXR_TRACE(VXR_TRACE_WARNING, kScope, L"Init() - WARRNING: Already Initialized");
        return VXR_OK;
    }
    // A pool size or picture height the layer refuses leaves nothing set up.
    const VXR_RESULT layer =
        VXRDecodeEngineImplDX::InitDecoder(codec, width, height, allocWidth, allocHeight, poolSize);
    if (layer != VXR_OK) return layer;
    // m_initialized is set before the device steps, and the guard's done flag becomes true only at
    // the very end, so every early return below leaves done false.
    m_initialized = true;
    SetUpGuard setUp{this, false};

    // GetDX11 with VXR_DX11_0 supplies the context's device; a missing context leaves the pointer
    // null, which the next check turns into VXR_NOT_INITIALIZED.
    m_pDevice.Set(m_pContext != nullptr ? static_cast<ID3D11Device*>(m_pContext->GetDX11(VXR_DX11_0)) : nullptr);
    VXR_CHECK_RETURN_MSG(m_pDevice.Get() != NULL, kScope, VXR_NOT_INITIALIZED,
                         L"VXRDecodeEngineImplDX11::InitDecoder() - GetDX11 Failed");
    // The video device is needed for decoder creation and output views; without it set-up fails
    // with VXR_FAIL.
    m_pDevice->QueryInterface(m_pVideoDevice.Put());
    VXR_CHECK_RETURN_MSG(m_pVideoDevice.Get() != NULL, kScope, VXR_FAIL,
                         L"InitDecoder() cannot query for ID3D11VideoDevice");
    // CreateDecoder reads m_pVideoDevice and the base layer's m_codec, m_width and m_height, so it
    // must run after both the layer call and the query above.
    VXR_CHECK_RESULT_MSG(CreateDecoder(false), kScope,
                         L"VXRDecodeEngineImplDX11::InitDecoder() - CreateDecoder() Failed");

    VXRComPtr<ID3D11DeviceContext> immediate;
    // A missing immediate context is not an error here, but it leaves m_pVideoContext empty;
    // LoadCompressedBufferFromMemory then returns false and the begin lambda returns E_POINTER.
    m_pDevice->GetImmediateContext(immediate.Put());
    if (immediate) immediate->QueryInterface(m_pVideoContext.Put());

    // Engine-owned targets are NV12 textures at the allocation size with decoder binding, one mip
    // and one slice, which matches the array slice 0 that BeginDecodeFrame puts in its output view
    // description.
    D3D11_TEXTURE2D_DESC desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.Width = static_cast<UINT>(m_allocWidth);
    desc.Height = static_cast<UINT>(m_allocHeight);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_NV12;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DECODER;

    VXRLock lock(&m_sect, VXR_INFINITE);
    // One target per pool surface of the base layer, so indices into m_targets and m_surfaces line
    // up; Flush relies on this when it checks surface status.
    m_targets.resize(m_surfaces.size());
    for (DX11Target& target : m_targets) {
        target.surface.Reset();
        target.texture.Reset();
        // With an output-data callback, textures come from the application's AllocSurface in
        // BeginDecodeFrame, so none are created here.
        if (m_pOutputDataCallback == nullptr) {
            VXR_CHECK_HRESULT_MSG(m_pDevice->CreateTexture2D(&desc, nullptr, target.texture.Put()), kScope, VXR_FAIL,
                                  L"InitDecoder() CreateTexture2D() failed");
        }
    }
    // Reached only when every step above succeeded.
    setUp.done = true;
    return VXR_OK;
}

// Fills the decoder description and configuration for codec from the DX11 profile table. The
// incoming *ppName is the default, and the table's name is written back even when no profile
// matches.
VXR_RESULT VXRDecodeEngineImplDX11::FindDecoder(int32_t codec, int32_t width, int32_t alignedHeight,
                                                D3D11_VIDEO_DECODER_DESC* pDesc, D3D11_VIDEO_DECODER_CONFIG* pConfig,
                                                const wchar_t** ppName) {
    pDesc->SampleWidth = static_cast<UINT>(width);
    pDesc->SampleHeight = static_cast<UINT>(alignedHeight);
    pDesc->OutputFormat = DXGI_FORMAT_NV12;
    VXRDecoderProfile profile{GUID{}, nullptr, *ppName};
    // m_mpeg4Type chooses among MPEG-4 profiles; CreateDecoder sets it to 0 before its MPEG-4
    // retry.
    const bool found = VXRFindDX11Profile(codec, m_mpeg4Type, &profile);
    *ppName = profile.name;
    if (!found) return VXR_FAIL;
    pDesc->Guid = profile.guid;
    std::memcpy(pConfig, profile.config, sizeof(*pConfig));

    BOOL supported = FALSE;
    m_pVideoDevice->CheckVideoDecoderFormat(&pDesc->Guid, DXGI_FORMAT_NV12, &supported);
    // With a count of zero the loop below does nothing, and the table's configuration copied above
    // stays in pConfig.
    UINT count = 0;
    m_pVideoDevice->GetVideoDecoderConfigCount(pDesc, &count);
    // Every listed configuration is read into the same place: the last one is used.
    for (UINT i = 0; i < count; ++i) m_pVideoDevice->GetVideoDecoderConfig(pDesc, i, pConfig);
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX11::CreateDecoder(bool reinit) {
    // Rounds the height up to a multiple of 32 in 64-bit arithmetic, so a height near INT32_MAX
    // cannot overflow; for example 1080 gives (1080 + 31) / 32 * 32 = 1088.
    const int32_t alignedHeight = static_cast<int32_t>((static_cast<int64_t>(m_height) + 31) / 32 * 32);
    D3D11_VIDEO_DECODER_DESC desc;
    std::memset(&desc, 0, sizeof(desc));
    D3D11_VIDEO_DECODER_CONFIG config;
    std::memset(&config, 0, sizeof(config));
    // Starts empty; FindDecoder uses it as the default name when the table has none.
    const wchar_t* name = L"";
    // Owns the composed fallback text, so that name can point into it until the final trace.
    vxr_wstring fallbackName;

    // Loads the fixed MVC profile straight into desc and config, bypassing both FindDecoder and
    // the driver's configuration list.
    const auto useMakerMVC = [&]() {
        const VXRDecoderProfile mvc = VXRDX11MakerMVCProfile();
        desc.Guid = mvc.guid;
        desc.SampleWidth = static_cast<UINT>(m_width);
        desc.SampleHeight = static_cast<UINT>(alignedHeight);
        desc.OutputFormat = DXGI_FORMAT_NV12;
        std::memcpy(&config, mvc.config, sizeof(config));
        name = mvc.name;
    };
    // The profile GUID is recorded before creation, so m_decoderProfile names the last attempt
    // even when that attempt fails; the buffer preparation methods and output views depend on it.
    const auto create = [&]() {
        m_decoderProfile = desc.Guid;
        return m_pVideoDevice->CreateVideoDecoder(&desc, &config, m_pVideoDecoder.Put());
    };

    // MVC type 1 asks for the maker profile first; every other case starts from the profile table.
    if (m_codec == VXR_CODEC_H264MVC && m_mvcType == 1) {
        useMakerMVC();
    } else {
        VXR_CHECK_RESULT_MSG(FindDecoder(m_codec, m_width, alignedHeight, &desc, &config, &name), kScope,
                             L"InitDecoder() FindDecoder() failed");
    }
    HRESULT hr = create();
    // A driver out of memory is answered, not met with another profile.
    const auto refused = [&hr]() { return FAILED(hr) && hr != E_OUTOFMEMORY; };

    if (m_codec == VXR_CODEC_H264MVC) {
        // MVC type 0 tries the maker profile second when the table's profile is refused.
        if (refused() && m_mvcType == 0) {
            useMakerMVC();
            hr = create();
        }
        // MVC type 2 stops at its first failure, out of memory included, and never reaches the
        // plain H.264 fallback.
        if (FAILED(hr) && m_mvcType == 2) {
            VXR_CHECK_HRESULT_MSG(hr, kScope, VXR_FAIL, L"InitDecoder() CreateVideoDecoder MMS MVC failed");
        }
        // Any MVC case still refused falls back to the plain H.264 profile, and m_mvcFallback
        // records that.
        if (refused()) {
            m_mvcFallback = true;
            VXR_CHECK_RESULT_MSG(FindDecoder(VXR_CODEC_H264, m_width, alignedHeight, &desc, &config, &name), kScope,
                                 L"InitDecoder() FindDecoder() failed");
            fallbackName = vxr_wstring(name) + L" - fallback for MVCVXRD";
            name = fallbackName.c_str();
            hr = create();
        }
    }
    // MPEG-4 gets one retry, with m_mpeg4Type reset to 0 and passed to the profile lookup.
    if (refused() && m_codec == VXR_CODEC_MPEG4) {
        m_mpeg4Type = 0;
        VXR_CHECK_RESULT_MSG(FindDecoder(VXR_CODEC_MPEG4, m_width, alignedHeight, &desc, &config, &name), kScope,
                             L"InitDecoder() FindDecoder() failed");
        hr = create();
    }
    // Any error left after the fallbacks, out of memory included, fails creation with VXR_FAIL.
    VXR_CHECK_HRESULT_MSG(hr, kScope, VXR_FAIL, L"InitDecoder() CreateVideoDecoder failed; profile:%s", name);
    VXR_TRACE(VXR_TRACE_INFO, kScope,
              L"CreateDecoder() %s OK! Video HW VIDEO DECODER DX11.1 (%dx%d) for input stream; profile:%s",
              reinit ? L"Reinit" : L"Init", m_width, m_height, name);
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX11::ReinitDecoder(int32_t width, int32_t height) {
    VXR_CHECK_RETURN_MSG(m_initialized, kScope, VXR_NOT_INITIALIZED, L"ReinitDecoder() - Decoder must be Initialized");
    // The pool's textures keep the allocation size of the set-up: a larger picture cannot be
    // decoded into them.
    VXR_CHECK_RETURN_MSG(width > 0 && height > 0 && width <= m_allocWidth && height <= m_allocHeight, kScope,
                         VXR_INVALID_RESOLUTION, L"ReinitDecoder() - %dx%d does not fit the pool's %dx%d", width,
                         height, m_allocWidth, m_allocHeight);
    VXR_CHECK_RETURN_MSG(m_pVideoDevice.Get() != NULL, kScope, VXR_NOT_INITIALIZED,
                         L"ReinitDecoder() - Decoder must be Initialized");
    // The decoder is released under m_sect, so BeginDecodeFrame, which takes the same lock, cannot
    // run between the release and the new decoder.
    VXRLock lock(&m_sect, VXR_INFINITE);
    m_pVideoDecoder.Reset();
    VXR_CHECK_RESULT_MSG(VXRDecodeEngineImplDX::ReinitDecoder(width, height), kScope,
                         L"VXRDecodeEngineImplDX11::ReinitDecoder() - VXRDecodeEngineImplDX::ReinitDecoder() Failed");
    // reinit = true changes only the trace text in CreateDecoder.
    VXR_CHECK_RESULT_MSG(CreateDecoder(true), kScope,
                         L"VXRDecodeEngineImplDX11::ReinitDecoder() - CreateDecoder() Failed");
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX11::Terminate() {
    // Handed-out surfaces are detached first, before the targets they refer to are dropped.
    DetachHandedOutSurfaces();
    vxr_vector<DX11Target> dropped;
    {
        VXRLock lock(&m_sect, VXR_INFINITE);
        // Swapping the targets into a local vector empties m_targets under the lock, while their
        // release happens after it.
        dropped.swap(m_targets);
        m_pOutputView.Reset();
        m_pVideoContext.Reset();
        m_pVideoDecoder.Reset();
        m_pVideoDevice.Reset();
        // With m_initialized false, a later InitDecoder builds everything afresh instead of
        // returning early.
        m_initialized = false;
        m_pDevice.Reset();
        // Clears the stored record, so PrepareMPEG4DecodeBuffers cannot read a picture from before
        // termination.
        m_pPicture = nullptr;
        m_pictureSize = 0;
    }
    // The engine's own surfaces go outside the lock; a late call back finds no target.
    dropped.clear();
    return VXR_OK;
}

// ---- buffers -------------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDX11::PrepareParsedData(int32_t codec, void* pPicture, size_t size, int32_t index) {
    // Reset on each call, so PrepareH264MVCDecodeBuffers never reuses a stereo record from an
    // earlier picture.
    m_stereoModeOne = false;
    // Only buffer mode 1 under the stereo decoder profile takes the engine's own path; every other
    // case goes to the device layer.
    if (codec == VXR_CODEC_H264MVC && m_bufferMode == 1 && m_decoderProfile == DXVA_ModeH264_VLD_Stereo_NoFGT) {
        m_pPicture = static_cast<const uint8_t*>(pPicture);
        m_pictureSize = size;
        VXR_CHECK_POINTER(pPicture, kScope);
        return PrepareStereoModeOne(static_cast<const uint8_t*>(pPicture), size);
    }
    return VXRDecodeEngineImplDXDevice::PrepareParsedData(codec, pPicture, size, index);
}

VXR_RESULT VXRDecodeEngineImplDX11::PrepareStereoModeOne(const uint8_t* pInput, size_t size) {
    // The whole header must be present before its length words are read.
    VXR_CHECK_RETURN_MSG(size >= kModeOneHeaderBytes, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - input of %I64u bytes has no header",
                         static_cast<unsigned long long>(size));
    // Holds, in order, the sizes of the picture parameters, matrices, slice control, bitstream and
    // view block, taken from header words 1 to 5.
    const uint32_t lengths[5] = {InputWord(pInput, 1), InputWord(pInput, 2), InputWord(pInput, 3), InputWord(pInput, 4),
                                 InputWord(pInput, 5)};
    // The stereo picture parameters and matrices have fixed sizes; the view block must hold the
    // entry that is read.
    VXR_CHECK_RETURN_MSG(
        lengths[0] == sizeof(DXVA_PicParams_H264_MVC) && lengths[1] == sizeof(DXVA_Qmatrix_H264) &&
            lengths[4] >= kViewBlockBytes,
        kScope, VXR_INVALID_ARG,
        L"PrepareParsedData() - stereo buffers of %u, %u and %u bytes, %u, %u and at least %u expected", lengths[0],
        lengths[1], lengths[4], static_cast<uint32_t>(sizeof(DXVA_PicParams_H264_MVC)),
        static_cast<uint32_t>(sizeof(DXVA_Qmatrix_H264)), kViewBlockBytes);
    // Summed in 64 bits so five 32-bit lengths cannot wrap; for example, two lengths of 0x80000000
    // would wrap to 0 in 32 bits but here total 2^32 plus the rest, and fail against a smaller
    // input.
    uint64_t total = kModeOneHeaderBytes;
    for (uint32_t length : lengths) total += length;
    VXR_CHECK_RETURN_MSG(total <= size, kScope, VXR_INVALID_ARG,
                         L"PrepareParsedData() - buffers of %I64u bytes in an input of %I64u",
                         static_cast<unsigned long long>(total), static_cast<unsigned long long>(size));

    // The parameter block is cleared and tagged, so kCodec reads MVC for this picture.
    std::memset(m_block, 0, sizeof(m_block));
    PutWord(vxrblock::kCodec, VXR_CODEC_H264MVC);
    const uint8_t* p = pInput + kModeOneHeaderBytes;
    // Only the picture parameters are copied; the other buffers stay as pointers into the caller's
    // input, which must therefore outlive the buffer loads.
    std::memcpy(m_stereoParams, p, sizeof(m_stereoParams));
    p += lengths[0];
    for (int k = 0; k < 4; ++k) {
        m_pStereoBuffers[k] = p;
        m_stereoLengths[k] = lengths[k + 1];
        p += lengths[k + 1];
    }
    // Set last, so any failed check leaves the flag false, as PrepareParsedData reset it.
    m_stereoModeOne = true;
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX11::PrepareH264MVCDecodeBuffers() {
    // Every other profile, the plain H.264 fallback included, is handled by the base layer.
    if (!(m_decoderProfile == DXVA_ModeH264_VLD_Stereo_NoFGT)) {
        return VXRDecodeEngineImplDX::PrepareH264MVCDecodeBuffers();
    }
    // The descriptor array is emptied here and then filled by the four LoadBuffer calls below.
    ClearDescriptors();
    DXVA_PicParams_H264_MVC params;
    std::memset(&params, 0, sizeof(params));
    const uint8_t* qmatrix;
    const uint8_t* slices;
    uint32_t sliceBytes;
    const uint8_t* bitstream;
    uint32_t bitstreamBytes;
    const uint8_t* viewBlock;
    // Mode one uses the engine's copy and the input pointers; otherwise the base layer's parameter
    // block, bitstream and MVC extension supply the buffers.
    if (m_stereoModeOne) {
        std::memcpy(&params, m_stereoParams, sizeof(params));
        qmatrix = m_pStereoBuffers[0];
        slices = m_pStereoBuffers[1];
        sliceBytes = m_stereoLengths[1];
        bitstream = m_pStereoBuffers[2];
        bitstreamBytes = m_stereoLengths[2];
        viewBlock = m_pStereoBuffers[3];
    } else {
        VXR_CHECK_RETURN_MSG(m_pMVCExtension != nullptr, kScope, VXR_FAIL,
                             L"PrepareH264MVCDecodeBuffers() - no multiview picture prepared");
        // Only the fields shared with plain H.264 are copied; the multiview fields stay zero until
        // they are filled from the view entry below.
        std::memcpy(&params, At(vxrblock::kH264PicParams), kH264CommonParamBytes);
        qmatrix = At(vxrblock::kH264Qmatrix);
        slices = At(vxrblock::kH264ShortSlices);
        sliceBytes = Word(vxrblock::kH264SliceLength);
        bitstream = m_pBitstream;
        bitstreamBytes = Word(vxrblock::kBitstreamLength);
        viewBlock = m_pMVCExtension;
    }

    // The count, a reserved word and the first entry, copied: an input need not align them.
    H264MVCViewData views;
    std::memcpy(&views, viewBlock, kViewBlockBytes);
    const H264MVCViewEntry& e = views.Views[0];
    const int32_t v = e.ViewId;
    m_view = v;
    // A view id of 16 or more would index past the per-view arrays of the picture parameters, so
    // it is rejected along with ids above the view count.
    if (v > views.NumViews || v >= 16) {
        VXR_TRACE(VXR_TRACE_ERROR, kScope, L"Wrong View ID (%d) in MVC stream", v);
        return VXR_FAIL;
    }
    // Only the low 16 bits count views, and at most 15 entries per list are copied; for example
    // NumViews 2 gives num_views_minus1 = 1 and copies entries 0 and 1 of each list.
    const int32_t n = views.NumViews & 0xFFFF;
    const int32_t listed = n < 15 ? n : 15;
    params.num_views_minus1 = static_cast<UCHAR>(n - 1);
    // Only the slot of view v is filled; the slots of all other views stay zero.
    params.view_id[v] = e.ViewId;
    params.num_anchor_refs_l0[v] = static_cast<UCHAR>(e.NumAnchorRefsL0);
    params.num_anchor_refs_l1[v] = static_cast<UCHAR>(e.NumAnchorRefsL1);
    params.num_non_anchor_refs_l0[v] = static_cast<UCHAR>(e.NumNonAnchorRefsL0);
    params.num_non_anchor_refs_l1[v] = static_cast<UCHAR>(e.NumNonAnchorRefsL1);
    for (int32_t j = 0; j < listed; ++j) {
        params.anchor_ref_l0[v][j] = e.AnchorRefsL0[j];
        params.anchor_ref_l1[v][j] = e.AnchorRefsL1[j];
        params.non_anchor_ref_l0[v][j] = e.NonAnchorRefsL0[j];
        params.non_anchor_ref_l1[v][j] = e.NonAnchorRefsL1[j];
    }

    // Buffers load in a fixed order: picture parameters, matrices, slice control, then bitstream;
    // the first failure returns whatever LoadFailure reports.
    if (!LoadBuffer(&params, sizeof(params), DXVA2_PictureParametersBufferType)) {
        VXR_TRACE(VXR_TRACE_ERROR, kScope, L"Could not load picture parameters buffer");
        return LoadFailure();
    }
    if (!LoadBuffer(qmatrix, sizeof(DXVA_Qmatrix_H264), DXVA2_InverseQuantizationMatrixBufferType)) {
        VXR_TRACE(VXR_TRACE_ERROR, kScope, L"Could not load inverse quantization buffer");
        return LoadFailure();
    }
    if (!LoadBuffer(slices, sliceBytes, DXVA2_SliceControlBufferType)) {
        VXR_TRACE(VXR_TRACE_ERROR, kScope, L"Could not load slice control buffer");
        return LoadFailure();
    }
    if (!LoadBuffer(bitstream, bitstreamBytes, DXVA2_BitStreamDateBufferType)) {
        VXR_TRACE(VXR_TRACE_ERROR, kScope, L"Could not load bitstream buffer");
        return LoadFailure();
    }
    // Counted only when all four buffers loaded.
    m_submitCount++;
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX11::PrepareMPEG4DecodeBuffers() {
    // Other MPEG-4 profiles are handled by the base layer.
    if (!(m_decoderProfile == DXVA_ModeMPEG4pt2_VLD_AdvSimple_NoGMC)) {
        return VXRDecodeEngineImplDX::PrepareMPEG4DecodeBuffers();
    }
    // Buffer mode 1 has no path under this profile.
    if (m_bufferMode == 1) return VXR_NOT_IMPLEMENTED;
    // The record is read in place, so it must be at least one MPEG4ParsedData long.
    VXR_CHECK_RETURN_MSG(m_pPicture != nullptr && m_pictureSize >= sizeof(MPEG4ParsedData), kScope, VXR_INVALID_ARG,
                         L"PrepareMPEG4DecodeBuffers() - no MPEG-4 record prepared");
    const MPEG4ParsedData* r = reinterpret_cast<const MPEG4ParsedData*>(m_pPicture);
    const MPEG4VolHeader& vol = r->VolHeader;
    const MPEG4VopHeader& vop = r->VopHeader;
    // Only coding types 0 to 2 are handled; any other type returns before descriptors or the block
    // are touched.
    if (vop.vop_coding_type < 0 || vop.vop_coding_type > 2) return VXR_NOT_IMPLEMENTED;
    ClearDescriptors();
    std::memset(m_block, 0, sizeof(m_block));
    PutWord(vxrblock::kCodec, VXR_CODEC_MPEG4);

    // The block was just zeroed, so any picture-parameter field not set below goes to the driver
    // as zero.
    DXVA_PicParams_MPEG4_PART2* pp = reinterpret_cast<DXVA_PicParams_MPEG4_PART2*>(At(kMPEG4PicParams));
    pp->vop_coding_type = static_cast<UCHAR>(vop.vop_coding_type);
    pp->vop_quant = static_cast<UCHAR>(vop.vop_quant);
    pp->vop_time_increment_resolution = static_cast<USHORT>(vol.vop_time_increment_resolution);
    pp->TRB[0] = static_cast<UINT>(r->Trb[0]);
    pp->TRB[1] = static_cast<UINT>(r->Trb[1]);
    pp->TRD[0] = static_cast<UINT>(r->Trd[0]);
    pp->TRD[1] = static_cast<UINT>(r->Trd[1]);
    // One-bit fields take the low bit of the parsed value, and three-bit fields such as
    // intra_dc_vlc_thr and the fcodes take the low three bits.
    pp->interlaced = vol.interlaced & 1;
    pp->quant_type = vol.quant_type & 1;
    pp->quarter_sample = vol.quarter_sample & 1;
    pp->resync_marker_disable = vol.resync_marker_disable & 1;
    pp->data_partitioned = vol.data_partitioned & 1;
    pp->reversible_vlc = vol.reversible_vlc & 1;
    pp->reduced_resolution_vop_enable = vol.reduced_resolution_vop_enable & 1;
    pp->vop_coded = vop.vop_coded & 1;
    pp->vop_rounding_type = vop.vop_rounding_type & 1;
    pp->intra_dc_vlc_thr = vop.intra_dc_vlc_thr & 7;
    pp->top_field_first = vop.top_field_first & 1;
    pp->alternate_vertical_scan_flag = vop.alternate_vertical_scan_flag & 1;
    // The profile goes in the high nibble and the level in the low one; for example profile 15 and
    // level 5 give 0xF5.
    pp->profile_and_level_indication = static_cast<UCHAR>((r->ProfileIndication << 4) | r->LevelIndication);
    pp->video_object_layer_verid = static_cast<UCHAR>(vol.video_object_layer_verid);
    pp->vop_width = static_cast<USHORT>(vol.video_object_layer_width);
    pp->vop_height = static_cast<USHORT>(vol.video_object_layer_height);
    pp->vop_fcode_forward = vop.vop_fcode_forward & 7;
    pp->vop_fcode_backward = vop.vop_fcode_backward & 7;

    DXVA_QmatrixData* qm = reinterpret_cast<DXVA_QmatrixData*>(At(kMPEG4Qmatrix));
    qm->bNewQmatrix[0] = 1;
    qm->bNewQmatrix[1] = 1;
    for (int i = 0; i < 64; ++i) {
        // With quant_type 0 both matrices are flat 16s; otherwise the VOL's intra and non-intra
        // matrices are sent.
        qm->Qmatrix[0][i] = vol.quant_type ? vol.intra_quant_mat[i] : 16;
        qm->Qmatrix[1][i] = vol.quant_type ? vol.nonintra_quant_mat[i] : 16;
    }
    const int32_t length = r->BitstreamSize;
    VXR_CHECK_RETURN_MSG(length >= 0 && static_cast<uint32_t>(length) <= MPEG4_MAX_BITSTREAM_SIZE, kScope,
                         VXR_INVALID_ARG, L"PrepareMPEG4DecodeBuffers() - BitstreamSize %d out of range", length);
    DXVA_SliceInfo* slice = reinterpret_cast<DXVA_SliceInfo*>(At(kMPEG4Slice));
    // The slice size is given in bits: a 1000-byte bitstream gives 8000.
    slice->dwSliceBitsInBuffer = static_cast<DWORD>(length) * 8;
    // The bitstream itself is not copied into the block; it is loaded from the record, which must
    // stay valid until the loads below finish.
    m_pBitstream = r->Bitstream;
    PutWord(vxrblock::kBitstreamLength, static_cast<uint32_t>(length));
    // The picture type is the coding type plus one; for example coding type 1 gives 2.
    m_pictureType = vop.vop_coding_type + 1;

    if (!LoadBuffer(pp, sizeof(*pp), DXVA2_PictureParametersBufferType)) {
        VXR_TRACE(VXR_TRACE_ERROR, kScope, L"Could not load picture parameters buffer");
        return LoadFailure();
    }
    if (!LoadBuffer(qm, sizeof(*qm), DXVA2_InverseQuantizationMatrixBufferType)) {
        VXR_TRACE(VXR_TRACE_ERROR, kScope, L"Could not load inverse quantization buffer");
        return LoadFailure();
    }
    if (!LoadBuffer(slice, sizeof(*slice), DXVA2_SliceControlBufferType)) {
        VXR_TRACE(VXR_TRACE_ERROR, kScope, L"Could not load slice control buffer");
        return LoadFailure();
    }
    if (!LoadBuffer(m_pBitstream, static_cast<uint32_t>(length), DXVA2_BitStreamDateBufferType)) {
        VXR_TRACE(VXR_TRACE_ERROR, kScope, L"Could not load bitstream buffer");
        return LoadFailure();
    }
    m_submitCount++;
    return VXR_OK;
}

bool VXRDecodeEngineImplDX11::LoadCompressedBufferFromMemory(const void* pData, uint32_t size, int32_t type) {
    // The Direct3D 11 lock covers the get, the copy and the release together.
    DX11Lock dx(m_pContext);
    if (!m_pVideoContext || !m_pVideoDecoder) return false;
    const D3D11_VIDEO_DECODER_BUFFER_TYPE bufferType = static_cast<D3D11_VIDEO_DECODER_BUFFER_TYPE>(type);
    UINT bufferSize = 0;
    void* buffer = nullptr;
    const HRESULT got = m_pVideoContext->GetDecoderBuffer(m_pVideoDecoder.Get(), bufferType, &bufferSize, &buffer);
    // Set after both calls, so when the get succeeds the flag finally reflects the release.
    m_loadOutOfMemory = got == E_OUTOFMEMORY;
    VXR_CHECK_HRESULT_MSG(got, kScope, false, L"LoadCompressedBufferFromMemory() GetDecoderBuffer() failed");
    const uint32_t inputSize = size;
    // An oversize input is not copied, but the buffer is still released before the size check
    // fails the call.
    if (inputSize <= bufferSize && inputSize != 0 && pData != nullptr) std::memcpy(buffer, pData, inputSize);
    const HRESULT released = m_pVideoContext->ReleaseDecoderBuffer(m_pVideoDecoder.Get(), bufferType);
    m_loadOutOfMemory = released == E_OUTOFMEMORY;
    VXR_CHECK_RETURN_MSG(inputSize <= bufferSize, kScope, false,
                         L"LoadCompressedBufferFromMemory() GetDecoderBuffer() failed");
    VXR_CHECK_HRESULT_MSG(released, kScope, false, L"LoadCompressedBufferFromMemory() ReleaseDecoderBuffer() failed");
    return true;
}

// ---- frames ---------------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDX11::BeginDecodeFrame(int32_t index) {
    // m_sect is taken first and the device lock second; both are held until return.
    VXRLock lock(&m_sect, VXR_INFINITE);
    DX11Lock dx(m_pContext);
    VXR_CHECK_RETURN_MSG(Ready(), kScope, VXR_NOT_INITIALIZED, L"BeginDecodeFrame() - Decoder must be Initialized");
    VXR_CHECK_RETURN_MSG(ValidTarget(index), kScope, VXR_INVALID_ARG, L"BeginDecodeFrame() - no pool entry %d", index);
    DX11Target& target = m_targets[static_cast<size_t>(index)];

    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC viewDesc;
    std::memset(&viewDesc, 0, sizeof(viewDesc));
    viewDesc.DecodeProfile = m_decoderProfile;
    viewDesc.ViewDimension = D3D11_VDOV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.ArraySlice = 0;

    // With a callback, an entry that has no surface yet gets one from the application at the frame
    // size and allocation size.
    if (target.surface == nullptr && m_pOutputDataCallback != nullptr) {
        VXRInterfacePtr_T<VXRSurface> surface;
        VXR_CHECK_RESULT_MSG(m_pOutputDataCallback->AllocSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, m_width, m_height,
                                                                 m_allocWidth, m_allocHeight, &surface),
                             kScope, L"BeginDecodeFrame() m_pOutputDataCallback->AllocSurface() failed");
        // Only a Direct3D 11 surface holds a texture the decoder can write into.
        VXR_CHECK_RETURN_MSG(
            surface == nullptr || surface->GetMemoryType() == VXR_MEMORY_DX11, kScope, VXR_INVALID_ARG,
            L"BeginDecodeFrame() m_pOutputDataCallback->AllocSurface() gave a surface of memory type %s",
            VXRGetMemoryTypeName(surface->GetMemoryType()));
        VXRPlane* plane = surface != nullptr ? surface->GetPlaneAt(0) : nullptr;
        VXR_CHECK_RETURN_MSG(plane != nullptr && plane->GetNative() != nullptr, kScope, VXR_INVALID_ARG,
                             L"BeginDecodeFrame() m_pOutputDataCallback->AllocSurface() failed");
        // The plane's native pointer becomes the decoder's texture for this entry, and TrackTarget
        // records the surface against the index.
        target.texture.Set(static_cast<ID3D11Texture2D*>(plane->GetNative()));
        TrackTarget(index, surface);
    }
    // AttachTarget runs for both kinds of target before the output view is made, and its error is
    // returned unchanged.
    const VXR_RESULT attached = AttachTarget(index, VXR_MEMORY_DX11);
    if (attached != VXR_OK) return attached;

    // Any earlier view is dropped, and the new view is made on this entry's texture with the
    // current decoder profile.
    m_pOutputView.Reset();
    VXR_CHECK_HRESULT_MSG(
        m_pVideoDevice->CreateVideoDecoderOutputView(target.texture.Get(), &viewDesc, m_pOutputView.Put()), kScope,
        VXR_FAIL, L"InitDecoder() CreateVideoDecoderOutputView failed");

    // The begin call is wrapped by BeginWhilePending; a missing video context makes the lambda
    // return E_POINTER, which fails the frame.
    const HRESULT hr = BeginWhilePending(
        [this]() {
            return m_pVideoContext
                       ? m_pVideoContext->DecoderBeginFrame(m_pVideoDecoder.Get(), m_pOutputView.Get(), 0, nullptr)
                       : E_POINTER;
        },
        L"DecoderBeginFrame");
    VXR_CHECK_HRESULT_MSG(hr, kScope, VXR_FAIL, L"BeginDecodeFrame() DecoderBeginFrame() failed");
    return VXR_OK;
}

// Submits the descriptors the Prepare methods filled, between BeginDecodeFrame and EndDecodeFrame;
// unlike begin, it takes only the device lock and not m_sect.
VXR_RESULT VXRDecodeEngineImplDX11::DecodeFrame() {
    VXR_CHECK_RETURN_MSG(Ready(), kScope, VXR_NOT_INITIALIZED, L"DecodeFrame() - Decoder must be Initialized");
    DX11Lock dx(m_pContext);
    VXR_CHECK_HRESULT_MSG(
        m_pVideoContext->SubmitDecoderBuffers(m_pVideoDecoder.Get(), DescriptorCount(), m_bufferDescs), kScope,
        VXR_FAIL, L"BeginDecodeFrame() SubmitDecoderBuffers() failed");
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDX11::EndDecodeFrame() {
    VXR_CHECK_RETURN_MSG(Ready(), kScope, VXR_NOT_INITIALIZED, L"EndDecodeFrame() - Decoder must be Initialized");
    DX11Lock dx(m_pContext);
    const HRESULT hr = m_pVideoContext->DecoderEndFrame(m_pVideoDecoder.Get());
    VXR_CHECK_HRESULT_MSG(hr, kScope, VXR_FAIL, L"EndDecodeFrame() DecoderEndFrame() failed");
    // The output view lives only from begin to end of one picture.
    m_pOutputView.Reset();
    // Success codes other than S_OK let the call succeed but are not counted.
    if (hr == S_OK) m_decodeCount++;
    return VXR_OK;
}

// ---- outputs --------------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDX11::CopyTarget(size_t index, const PictureGeometry& picture, VXRSurface** ppCopy) {
    VXR_CHECK_RESULT_MSG(
        m_pContext->AllocSurface(VXR_MEMORY_DX11, VXR_SURFACE_NV12, picture.width, picture.height, ppCopy), kScope,
        L"GetSurfaceToRender() - ERROR: AllocPictureBuffer() failed");
    // Both the copy and the decoder's entry are NV12 textures; the copy is at the picture size,
    // not the allocation size.
    DX11Target& target = m_targets[index];
    VXRPlane* plane = (*ppCopy)->GetPlaneAt(0);
    ID3D11Texture2D* destination = plane != nullptr ? static_cast<ID3D11Texture2D*>(plane->GetNative()) : nullptr;
    VXRComPtr<ID3D11Device> device;
    target.texture->GetDevice(device.Put());
    VXRComPtr<ID3D11DeviceContext> immediate;
    if (device) device->GetImmediateContext(immediate.Put());
    // If the device, the context or the destination texture is missing, the copy is skipped and
    // the call still succeeds with the allocated surface.
    if (immediate && destination != nullptr) {
        // Whole NV12 samples: an odd size takes its last chroma column and row along.
        const D3D11_BOX box = {
            0, 0, 0, static_cast<UINT>(picture.width + 1) & ~1u, static_cast<UINT>(picture.height + 1) & ~1u, 1};
        immediate->CopySubresourceRegion(destination, 0, 0, 0, 0, target.texture.Get(), 0, &box);
    }
    return VXR_OK;
}

void VXRDecodeEngineImplDX11::LockDevice() {
    // Lets the base layer take the same context lock that DX11Lock uses.
    if (m_pContext != nullptr) m_pContext->LockDX11();
}

void VXRDecodeEngineImplDX11::UnlockDevice() {
    if (m_pContext != nullptr) m_pContext->UnlockDX11();
}

void VXRDecodeEngineImplDX11::OnTargetFreed(size_t index) {
    // A texture of the application's callback is asked for afresh with the entry's next picture.
    if (m_pOutputDataCallback != nullptr) m_targets[index].texture.Reset();
}

VXR_RESULT VXRDecodeEngineImplDX11::Flush() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    // The base flush runs under m_sect, and textures are dropped only after it.
    VXRDecodeEngineImplDXDevice::Flush();
    if (m_pOutputDataCallback != nullptr) {
        for (size_t i = 0; i < m_targets.size(); ++i) {
            // An output the application still holds keeps its texture until it is released.
            if (i < m_surfaces.size() && m_surfaces[i].status != VXR_DECODE_SURFACE_FREE) continue;
            m_targets[i].texture.Reset();
        }
    }
    return VXR_OK;
}

// Direct3D 11 targets need no clearing here, so this always reports success.
VXR_RESULT VXRDecodeEngineImplDX11::ClearSurface(int32_t /*index*/) { return VXR_OK; }
