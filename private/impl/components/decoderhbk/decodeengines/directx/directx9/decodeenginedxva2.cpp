/*
 * Drives hardware decoding through DXVA2 on the context's Direct3D 9 device, on the same DirectX
 * engine base as the Direct3D 11 engine. InitDecoder loads dxva2.dll at run time, creates the
 * acceleration and decoder services, and allocates the whole NV12 render-target pool in one call.
 * It then builds the decoder over those targets through CreateVideoDecoder, which falls back to
 * the plain H.264 profile for MVC. For each picture, BeginDecodeFrame, DecodeFrame and
 * EndDecodeFrame run in order, each under m_sect, and submit the descriptors filled through
 * LoadCompressedBufferFromMemory. ReinitDecoder rebuilds only the decoder over the existing
 * targets, and Terminate releases everything and unloads the library.
 */
#include "decodeenginedxva2.h"

#include <cstring>

#include "vxr/check.h"
#include "vxr/strings.h"

using namespace vxr;

namespace {

// Trace scope handed to the base class and to every trace and check macro in this file.
constexpr wchar_t kScope[] = L"VXRDecodeEngineImplDXVA2";

// NV12 as a FOURCC-coded D3DFORMAT, used for both the decoder description and the render targets.
const D3DFORMAT kNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));

}  // namespace

VXRDecodeEngineImplDXVA2::VXRDecodeEngineImplDXVA2(VXRContext* pContext)
    : VXRDecodeEngineImplDXDevice(pContext, kScope) {
    // Points the base class at this engine's descriptor array, which DecodeFrame passes to
    // Execute.
    UseDescriptors(m_bufferDescs);
}

// Destruction goes through Terminate, so the library is freed only after every object created from
// it is released.
VXRDecodeEngineImplDXVA2::~VXRDecodeEngineImplDXVA2() { Terminate(); }

// ---- set-up -------------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDXVA2::InitDecoder(int32_t codec, int32_t width, int32_t height, int32_t allocWidth,
                                                 int32_t allocHeight, int32_t poolSize) {
    // A repeat call succeeds and leaves the existing set-up untouched.
    if (m_initialized) {
        VXR_TRACE(VXR_TRACE_INFO, kScope, L"InitDecoder() - Already Initialized");
        return VXR_OK;
    }
    // A pool size or picture height the layer refuses leaves nothing set up.
    const VXR_RESULT layer =
        VXRDecodeEngineImplDX::InitDecoder(codec, width, height, allocWidth, allocHeight, poolSize);
    if (layer != VXR_OK) return layer;
    m_initialized = true;
    SetUpGuard setUp{this, false};

    IDirect3DDevice9* pDevice =
        m_pContext != nullptr ? static_cast<IDirect3DDevice9*>(m_pContext->GetDX9(VXR_DX9)) : nullptr;
    VXR_CHECK_RETURN_MSG(pDevice != NULL, kScope, VXR_NOT_INITIALIZED, L"InitDecoder() - GetDX9 Failed");
    // The library is loaded at run time and DXVA2CreateVideoService is looked up by name;
    // Terminate frees the library.
    m_hDXVA2Lib = vxr_load_library(L"dxva2.dll");
    VXR_CHECK_RETURN_MSG(m_hDXVA2Lib != NULL, kScope, VXR_DIRECTX_FAILED,
                         L"InitDecoder() - LoadLibrary (dxva2.dll) failed");
    m_pDXVA2CreateVideoService =
        reinterpret_cast<CreateVideoServiceFn>(vxr_get_proc_address(m_hDXVA2Lib, "DXVA2CreateVideoService"));
    VXR_CHECK_RETURN_MSG(m_pDXVA2CreateVideoService != NULL, kScope, VXR_DECODER_NOT_PRESENT,
                         L"Init() - GetProcAddress(DXVA2CreateVideoService) failed");
    // Both services come from the same device: the acceleration service makes the render targets
    // and the decoder service makes the decoder.
    VXR_CHECK_HRESULT_MSG(m_pDXVA2CreateVideoService(pDevice, IID_IDirectXVideoAccelerationService,
                                                     reinterpret_cast<void**>(m_pAccelerationService.Put())),
                          kScope, VXR_DECODER_NOT_PRESENT,
                          L"InitDecoder() - Failed to create DXVA2 Video Acceleration Service");
    VXR_CHECK_HRESULT_MSG(m_pDXVA2CreateVideoService(pDevice, IID_IDirectXVideoDecoderService,
                                                     reinterpret_cast<void**>(m_pDecoderService.Put())),
                          kScope, VXR_DECODER_NOT_PRESENT,
                          L"InitDecoder() - Failed to create DXVA2 Video Decoder Service");

    VXRDecoderProfile profile{GUID{}, nullptr, L""};
    VXR_CHECK_RETURN_MSG(VXRFindDXVA2Profile(codec, &profile), kScope, VXR_DECODER_NOT_PRESENT,
                         L"Init() - ERROR: Unknown acceleration mode for InitializeDecoder");
    DXVA2_VideoDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    // The decoder is described at the allocation size, the same size as the render targets made
    // below.
    desc.SampleWidth = static_cast<UINT>(m_allocWidth);
    desc.SampleHeight = static_cast<UINT>(m_allocHeight);
    desc.Format = kNV12;

    {
        VXRLock lock(&m_sect, VXR_INFINITE);
        // One call makes the whole pool: poolSize - 1 back buffers.
        VXR_CHECK_RETURN_MSG(poolSize >= 1, kScope, VXR_DECODER_SURFACE_ALLOCATION_FAILED,
                             L"InitDecoder() - ERROR: Could not create %lu render targets",
                             static_cast<unsigned long>(poolSize));
        // One empty attached-surface slot per pool entry, indexed like m_renderTargets.
        m_attachedSurfaces.clear();
        m_attachedSurfaces.resize(static_cast<size_t>(poolSize));
        vxr_vector<IDirect3DSurface9*> targets(static_cast<size_t>(poolSize), nullptr);
        VXR_CHECK_HRESULT_MSG(m_pAccelerationService->CreateSurface(
                                  desc.SampleWidth, desc.SampleHeight, static_cast<UINT>(poolSize - 1), kNV12,
                                  D3DPOOL_DEFAULT, 0, DXVA2_VideoDecoderRenderTarget, targets.data(), nullptr),
                              kScope, VXR_DECODER_SURFACE_ALLOCATION_FAILED,
                              L"InitDecoder() - ERROR: Could not create %lu render targets",
                              static_cast<unsigned long>(poolSize));
        m_renderTargets.clear();
        m_renderTargets.resize(targets.size());
        // Each pointer CreateSurface returned is written straight into its smart pointer's slot,
        // so m_renderTargets holds the pool in creation order.
        for (size_t i = 0; i < targets.size(); ++i) *m_renderTargets[i].Put() = targets[i];
    }

    vxr_wstring name = profile.name;
    // name may be replaced with the fallback text, so the traces report the profile actually
    // tried.
    const HRESULT hr = CreateVideoDecoder(profile, desc, &name);
    VXR_CHECK_HRESULT_MSG(hr, kScope, VXR_CODEC_NOT_SUPPORTED,
                          L"InitDecoder() - Could not create video decoder; profile: %s", name.c_str());
    VXR_TRACE(VXR_TRACE_INFO, kScope, L"InitDecoder() OK! Video DVXA2 HW DECODER (%dx%d) for input stream; profile: %s",
              width, height, name.c_str());
    setUp.done = true;
    return VXR_OK;
}

// Builds the decoder over every render target in pool order, using the profile's configuration as
// is.
HRESULT VXRDecodeEngineImplDXVA2::CreateVideoDecoder(const VXRDecoderProfile& profile, const DXVA2_VideoDesc& desc,
                                                     vxr_wstring* pName) {
    vxr_vector<IDirect3DSurface9*> targets;
    for (const VXRComPtr<IDirect3DSurface9>& t : m_renderTargets) targets.push_back(t.Get());
    DXVA2_ConfigPictureDecode config;
    std::memcpy(&config, profile.config, sizeof(config));
    HRESULT hr = m_pDecoderService->CreateVideoDecoder(profile.guid, &desc, &config, targets.data(),
                                                       static_cast<UINT>(targets.size()), m_pVideoDecoder.Put());
    if (FAILED(hr) && hr != E_OUTOFMEMORY && m_codec == VXR_CODEC_H264MVC) {
        // The plain H.264 profile with the multiview record (a driver out of memory is answered).
        m_mvcFallback = true;
        // Reuses the same description, configuration and targets; only the profile GUID changes.
        hr = m_pDecoderService->CreateVideoDecoder(DXVA2_ModeH264_E, &desc, &config, targets.data(),
                                                   static_cast<UINT>(targets.size()), m_pVideoDecoder.Put());
        *pName = L"HBK H264 Unencrypted Config Profile- fallback for MVCVXRD";
    }
    return hr;
}

VXR_RESULT VXRDecodeEngineImplDXVA2::ReinitDecoder(int32_t width, int32_t height) {
    VXR_CHECK_RETURN_MSG(m_initialized, kScope, VXR_NOT_INITIALIZED, L"ReinitDecoder() - Decoder must be Initialized");
    VXR_CHECK_RETURN_MSG(m_pDecoderService.Get() != NULL && !m_renderTargets.empty(), kScope, VXR_NOT_INITIALIZED,
                         L"ReinitDecoder() - Decoder must be Initialized");
    VXRLock lock(&m_sect, VXR_INFINITE);
    m_pVideoDecoder.Reset();
    VXRDecodeEngineImplDX::ReinitDecoder(width, height);
    VXRDecoderProfile profile{GUID{}, nullptr, L""};
    VXR_CHECK_RETURN_MSG(VXRFindDXVA2Profile(m_codec, &profile), kScope, VXR_DECODER_NOT_PRESENT,
                         L"Init() - Unknown acceleration mode for InitializeDecoder");
    DXVA2_VideoDesc desc;
    std::memset(&desc, 0, sizeof(desc));
    // The new width and the height rounded up to a multiple of 32 are used, for example 1080
    // becomes 1088, while the render targets keep the size they were created with.
    desc.SampleWidth = static_cast<UINT>(width);
    desc.SampleHeight = static_cast<UINT>((static_cast<int64_t>(height) + 31) / 32 * 32);
    desc.Format = kNV12;
    vxr_wstring name = profile.name;
    const HRESULT hr = CreateVideoDecoder(profile, desc, &name);
    VXR_CHECK_HRESULT_MSG(hr, kScope, VXR_CODEC_NOT_SUPPORTED,
                          L"ReinitDecoder() - Could not create video decoder; profile: %s", name.c_str());
    VXR_TRACE(VXR_TRACE_INFO, kScope,
              L"ReinitDecoder() OK! Video DVXA2 HW DECODER (%dx%d) for input stream; profile: %s", width, height,
              name.c_str());
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDXVA2::Terminate() {
    DetachHandedOutSurfaces();
    vxr_vector<VXRInterfacePtr_T<VXRSurface>> surfaces;
    vxr_vector<VXRComPtr<IDirect3DSurface9>> targets;
    {
        VXRLock lock(&m_sect, VXR_INFINITE);
        // Swapping into locals empties the members under the lock, while the release happens after
        // it.
        surfaces.swap(m_attachedSurfaces);
        targets.swap(m_renderTargets);
        m_pVideoDecoder.Reset();
        m_pDecoderService.Reset();
        m_pAccelerationService.Reset();
        m_initialized = false;
        m_pPicture = nullptr;
        m_pictureSize = 0;
    }
    // The engine's own surfaces and targets go outside the lock; a late call back finds no entry.
    surfaces.clear();
    targets.clear();
    // The function pointer is cleared before the library holding its code is freed.
    m_pDXVA2CreateVideoService = nullptr;
    if (m_hDXVA2Lib != nullptr) {
        vxr_free_library(m_hDXVA2Lib);
        m_hDXVA2Lib = nullptr;
    }
    return VXR_OK;
}

// ---- buffers -------------------------------------------------------------------------------

bool VXRDecodeEngineImplDXVA2::LoadCompressedBufferFromMemory(const void* pData, uint32_t size, int32_t type) {
    // Without a decoder nothing is fetched, and m_loadOutOfMemory keeps its previous value.
    if (!m_pVideoDecoder) return false;
    void* buffer = nullptr;
    UINT bufferSize = 0;
    const HRESULT got = m_pVideoDecoder->GetBuffer(static_cast<UINT>(type), &buffer, &bufferSize);
    m_loadOutOfMemory = got == E_OUTOFMEMORY;
    if (FAILED(got)) return false;
    // An oversize input is not copied, but the buffer is still released and the call returns
    // false.
    const bool fits = size <= bufferSize;
    if (fits && size != 0 && pData != nullptr) std::memcpy(buffer, pData, size);
    const HRESULT released = m_pVideoDecoder->ReleaseBuffer(static_cast<UINT>(type));
    m_loadOutOfMemory = released == E_OUTOFMEMORY;
    // Any release code other than S_OK counts as failure, even a success code.
    if (released != S_OK) return false;
    return fits;
}

// ---- frames ---------------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDXVA2::BeginDecodeFrame(int32_t index) {
    VXRLock lock(&m_sect, VXR_INFINITE);
    VXR_CHECK_RETURN_MSG(Ready(), kScope, VXR_NOT_INITIALIZED, L"BeginDecodeFrame() - Decoder must be Initialized");
    VXR_CHECK_RETURN_MSG(ValidTarget(index), kScope, VXR_INVALID_ARG, L"BeginDecodeFrame() - no pool entry %d", index);
    // AttachTarget runs with Direct3D 9 memory before the frame begins, and its error is returned
    // unchanged.
    const VXR_RESULT attached = AttachTarget(index, VXR_MEMORY_DX9);
    if (attached != VXR_OK) return attached;
    IDirect3DSurface9* target = m_renderTargets[static_cast<size_t>(index)].Get();
    const HRESULT hr =
        BeginWhilePending([this, target]() { return m_pVideoDecoder->BeginFrame(target, nullptr); }, L"BeginFrame");
    VXR_CHECK_HRESULT_MSG(hr, kScope, VXR_FAIL, L"BeginDecodeFrame() - BeginFrame() - failed");
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDXVA2::DecodeFrame() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    VXR_CHECK_RETURN_MSG(Ready(), kScope, VXR_NOT_INITIALIZED, L"DecodeFrame() - Decoder must be Initialized");
    DXVA2_DecodeExecuteParams params;
    params.NumCompBuffers = DescriptorCount();
    params.pCompressedBuffers = m_bufferDescs;
    params.pExtensionData = nullptr;
    HRESULT hr = m_pVideoDecoder->Execute(&params);
    // Only out-of-memory is retried, with vxr_sleep(5) between calls and at most kExecuteAttempts
    // calls in all; with a count of 3 that is three calls and two sleeps.
    for (int32_t calls = 1; hr == E_OUTOFMEMORY && calls < kExecuteAttempts; ++calls) {
        vxr_sleep(5);
        hr = m_pVideoDecoder->Execute(&params);
    }
    VXR_CHECK_HRESULT_MSG(hr, kScope, VXR_FAIL, L"DecodeFrame() - DecodeFrame() failed");
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDXVA2::EndDecodeFrame() {
    VXRLock lock(&m_sect, VXR_INFINITE);
    VXR_CHECK_RETURN_MSG(Ready(), kScope, VXR_NOT_INITIALIZED, L"EndDecodeFrame() - Decoder must be Initialized");
    const HRESULT hr = m_pVideoDecoder->EndFrame(nullptr);
    VXR_CHECK_HRESULT_MSG(hr, kScope, VXR_FAIL, L"EndDecodeFrame() - EndDecodeFrame() failed");
    // Success codes other than S_OK let the call succeed but are not counted.
    if (hr == S_OK) m_decodeCount++;
    return VXR_OK;
}

// ---- outputs --------------------------------------------------------------------------------

VXR_RESULT VXRDecodeEngineImplDXVA2::CopyTarget(size_t index, const PictureGeometry& picture, VXRSurface** ppCopy) {
    VXR_CHECK_RESULT_MSG(
        m_pContext->AllocSurface(VXR_MEMORY_DX9, VXR_SURFACE_NV12, picture.width, picture.height, ppCopy), kScope,
        L"GetSurfaceToRender() - AllocPictureBuffer() failed");
    IDirect3DSurface9* target = m_renderTargets[index].Get();
    VXRPlane* plane = (*ppCopy)->GetPlaneAt(0);
    IDirect3DSurface9* destination = plane != nullptr ? static_cast<IDirect3DSurface9*>(plane->GetNative()) : nullptr;
    VXRComPtr<IDirect3DDevice9> device;
    target->GetDevice(device.Put());
    if (device && destination != nullptr) {
        // The destination is allocated at the picture size, so this point-filtered StretchRect
        // copies the picture area one to one; a missing device or destination skips it without
        // error.
        const RECT source = {0, 0, picture.width, picture.height};
        device->StretchRect(target, &source, destination, nullptr, D3DTEXF_POINT);
    }
    return VXR_OK;
}

VXR_RESULT VXRDecodeEngineImplDXVA2::ClearSurface(int32_t index) {
    VXR_CHECK_RETURN_MSG(Ready() && ValidTarget(index), kScope, VXR_FAIL, L"ClearSurface() - no pool entry %d", index);
    IDirect3DSurface9* target = m_renderTargets[static_cast<size_t>(index)].Get();
    D3DLOCKED_RECT locked;
    if (FAILED(target->LockRect(&locked, nullptr, 0))) return VXR_FAIL;
    // NV12 holds the luma rows plus half as many chroma rows, so a height of 1080 clears 1620 rows
    // of Pitch bytes each.
    const size_t rows = static_cast<size_t>(m_height) * 3 / 2;
    std::memset(locked.pBits, 0, rows * static_cast<size_t>(locked.Pitch));
    target->UnlockRect();
    return VXR_OK;
}
