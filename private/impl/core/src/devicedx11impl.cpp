// The Direct3D 11 device: native device creation or adoption, textures for surfaces
// with a free list for reuse, copies between textures and host mappings of textures.
#include "devicedx11impl.h"

#include <cstring>

#include "devicescopeguards.h"
#include "vxr/check.h"
#include "vxr/comptr.h"
#include "vxr/context.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

constexpr wchar_t kScope[] = L"VXRDeviceDX11Impl";
const wchar_t s_eventGroup[] = L"VXRDeviceDX11Impl";

const UINT kBindRenderShader = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;        // 0x28
const UINT kBindUnorderedShader = D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE;  // 0x88

// value rounded up to a multiple of alignment (a power of two); 64 bits so that no
// request overflows.
int64_t AlignValue(int64_t value, int64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// VXR_DX11_1 for a device of feature level 11.1 exactly, else VXR_DX11_0.
VXR_DX_VERSION GetDX11Version(ID3D11Device* pDevice) {
    return pDevice->GetFeatureLevel() == D3D_FEATURE_LEVEL_11_1 ? VXR_DX11_1 : VXR_DX11_0;
}

// The slice of a texture array that holds a surface (0 when the texture carries none).
UINT GetTextureArrayIndex(ID3D11Texture2D* pTexture) {
    UINT index = 0;
    UINT size = sizeof(index);
    if (FAILED(pTexture->GetPrivateData(VXRTextureArrayIndexGUID(), &size, &index)) || size != sizeof(index)) {
        return 0;
    }
    return index;
}

// The surface format held in a texture of this format; VXR_SURFACE_UNKNOWN when none.
VXR_SURFACE_FORMAT SurfaceFormatOfTexture(DXGI_FORMAT format) {
    switch (format) {
        case DXGI_FORMAT_R8G8B8A8_UNORM:
            return VXR_SURFACE_RGBA;
        case DXGI_FORMAT_R8G8_UNORM:
            return VXR_SURFACE_U8V8;
        case DXGI_FORMAT_R8_UNORM:
            return VXR_SURFACE_GRAY8;
        case DXGI_FORMAT_B8G8R8A8_UNORM:
            return VXR_SURFACE_BGRA;
        case DXGI_FORMAT_NV12:
            return VXR_SURFACE_NV12;
        default:
            return VXR_SURFACE_UNKNOWN;
    }
}

// Rows of host memory one mapped subresource of this texture holds: the luma rows and,
// for NV12, the chroma rows after them.
int64_t MappedRows(const D3D11_TEXTURE2D_DESC& desc) {
    const int64_t height = desc.Height;
    return desc.Format == DXGI_FORMAT_NV12 ? height + height / 2 : height;
}

// Describes one surface of a device in pData: every plane of the format on the same
// texture, sized from width and height by the surface-format rules.
void FillSurfaceData(VXRSurfaceData* pData, VXRDevice* pDevice, VXR_SURFACE_FORMAT format, ID3D11Texture2D* pTexture,
                     int32_t width, int32_t height) {
    std::memset(pData, 0, sizeof(*pData));
    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
    for (uint32_t i = 0; i < planes && i < 4; ++i) {
        pData->native[i] = pTexture;
        pData->hPitch[i] = VXRSurfaceGetPlaneWidth(format, width, i);
        pData->vPitch[i] = VXRSurfaceGetPlaneHeight(format, height, i);
    }
    pData->device = pDevice;
    pData->format = format;
}

// Ends a host mapping of a surface's texture when its last reference goes: unmaps the
// mapped texture and, for a staging copy mapped with write-back, copies it back into
// the surface's slice.
class ResourceHolderInternal : public VXRInterfaceImpl<VXRDevice::ResourceHolder> {
public:
    ResourceHolderInternal(VXRComPtr_T<ID3D11Texture2D> texture, UINT index, VXRComPtr_T<ID3D11Texture2D> mapped,
                           UINT indexMapped, VXRComPtr_T<ID3D11DeviceContext> context, bool writeBack)
        : m_texture(std::move(texture)),
          m_index(index),
          m_mapped(std::move(mapped)),
          m_indexMapped(indexMapped),
          m_context(std::move(context)),
          m_writeBack(writeBack) {}

    // Unmaps and writes back; the references go afterwards: the context's, the mapped
    // texture's, then the surface's.
    ~ResourceHolderInternal() override {
        m_context->Unmap(m_mapped.Get(), m_indexMapped);
        if (m_mapped.Get() != m_texture.Get() && m_writeBack) {
            m_context->CopySubresourceRegion(m_texture.Get(), m_index, 0, 0, 0, m_mapped.Get(), 0, nullptr);
            m_context->Flush();
        }
    }

private:
    VXRComPtr_T<ID3D11Texture2D> m_texture;
    UINT m_index;
    VXRComPtr_T<ID3D11Texture2D> m_mapped;
    UINT m_indexMapped;
    VXRComPtr_T<ID3D11DeviceContext> m_context;
    bool m_writeBack;
};

// One way of creating the device: hardware or software, feature levels up to 11.1 (11.1 and
// 11.0) or 11.0 alone; the texts traced when it fails and once a device exists.
struct CreationAttempt {
    bool software;
    bool upTo11_1;
    bool withoutDebugLayer;  // clears the debug-layer flag first (the layer may be missing)
    int32_t failedLevel;
    const wchar_t* failedText;
    const wchar_t* createdText;
};

const D3D_FEATURE_LEVEL kLevels11_1[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
const D3D_FEATURE_LEVEL kLevels11_0[] = {D3D_FEATURE_LEVEL_11_0};

// software, up to 11.1, without the debug layer, level and text on failure, text once created
const CreationAttempt kCreationAttempts[] = {
    {false, true, false, VXR_TRACE_ERROR, nullptr, nullptr},
    {false, true, true, VXR_TRACE_WARNING, L"InitDX11() failed to create HW DX11.1 device ",
     L"InitDX11() created HW DX11.1 device"},
    {false, false, false, VXR_TRACE_ERROR, L"InitDX11() failed to create HW DX11 device ",
     L"InitDX11() created HW DX11 device"},
    {true, true, false, VXR_TRACE_ERROR, L"InitDX11() failed to create SW DX11.1 device ", nullptr},
    {true, false, false, VXR_TRACE_ERROR, L"InitDX11() failed to create SW DX11 device ", nullptr},
};

}  // namespace

namespace vxr {

const GUID& VXRTextureArrayIndexGUID() {
    static const GUID s_guid = {0x28115527, 0xe7c3, 0x4b66, {0x99, 0xd3, 0x4f, 0x2a, 0xe6, 0xb4, 0x7f, 0xaf}};
    return s_guid;
}

}  // namespace vxr

VXR_RESULT VXRCreateDeviceDX11(VXRContextEx* pContext, VXRDeviceDX11** ppDevice) try {
    VXR_CHECK_POINTER(ppDevice, kScope);
    VXRDeviceDX11Impl* pDevice = new VXRDeviceDX11Impl(pContext);
    *ppDevice = static_cast<VXRDeviceDX11*>(pDevice);
    pDevice->Acquire();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXRDeviceDX11Impl::VXRDeviceDX11Impl(VXRContextEx* pContext)
    : VXRDeviceImpl_T<VXRDeviceDX11>(VXR_MEMORY_DX11, 4, pContext), m_pD3D11Device(nullptr), m_dxVersion(VXR_DX11_0) {}

VXRDeviceDX11Impl::~VXRDeviceDX11Impl() {
    VXRDeviceLock lock(this);
    // Surfaces must be gone before their device: their textures are not released here.
    VXR_ASSERT(m_AcquiredSurfaces.size() == 0, kScope);
    while (!m_SurfaceCache.empty()) {
        ID3D11Texture2D* pTexture = m_SurfaceCache.front();
        m_SurfaceCache.pop_front();
        const ULONG ref = pTexture->Release();
        VXRDebugHitEvent(s_eventGroup, L"Surface:Released");
        VXR_ASSERT(ref == 0, kScope);
    }
    if (m_pD3D11Device != nullptr) {
        m_pD3D11Device->Release();
        m_pD3D11Device = nullptr;
    }
}

// ---- device ----------------------------------------------------------------------------

VXR_RESULT VXRDeviceDX11Impl::Init(void* pDX11Device, VXR_DX_VERSION dxVersionRequired) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"Init");

    if (pDX11Device != nullptr) {
        ID3D11Device* pGiven = static_cast<ID3D11Device*>(pDX11Device);
        const VXR_DX_VERSION version = GetDX11Version(pGiven);
        if (version < dxVersionRequired) {
            return VXR_NOT_SUPPORTED;
        }
        m_dxVersion = version;
        pGiven->AddRef();
        if (m_pD3D11Device != nullptr) {
            m_pD3D11Device->Release();
        }
        m_pD3D11Device = pGiven;
        return VXR_OK;
    }

    IDXGIAdapter* pPreferredAdapter = nullptr;
    const D3D_DRIVER_TYPE hardware = pPreferredAdapter != nullptr ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE;
    UINT flags = 0;
    ID3D11Device* pDevice = nullptr;
    ID3D11DeviceContext* pImmediate = nullptr;
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;

    // The attempts, in order, until one creates a device. Each failed attempt traces its text;
    // once a device exists, the attempts from the one that made it on trace their success text.
    HRESULT hr = E_FAIL;
    // An attempt that ran out of memory says why no device was made, whatever the later ones
    // (other driver types) answer.
    bool outOfMemory = false;
    for (const CreationAttempt& attempt : kCreationAttempts) {
        if (FAILED(hr)) {
            if (attempt.withoutDebugLayer) {
                flags &= ~static_cast<UINT>(D3D11_CREATE_DEVICE_DEBUG);
            }
            const UINT levelCount = attempt.upTo11_1 ? 2 : 1;
            hr = D3D11CreateDevice(attempt.software ? nullptr : pPreferredAdapter,
                                   attempt.software ? D3D_DRIVER_TYPE_SOFTWARE : hardware, nullptr, flags,
                                   attempt.upTo11_1 ? kLevels11_1 : kLevels11_0, levelCount, D3D11_SDK_VERSION,
                                   &pDevice, &level, &pImmediate);
            outOfMemory = outOfMemory || hr == E_OUTOFMEMORY;
            if (FAILED(hr) && attempt.failedText != nullptr) {
                VXR_TRACE(attempt.failedLevel, kScope, attempt.failedText);
            }
        }
        if (SUCCEEDED(hr) && attempt.createdText != nullptr) {
            VXR_TRACE(VXR_TRACE_INFO, kScope, attempt.createdText);
        }
    }
    if (FAILED(hr) && outOfMemory) hr = E_OUTOFMEMORY;
    VXR_CHECK_HRESULT_MSG(hr, kScope, VXR_FAIL, L"InitDX11() failed to create DX11 device");

    if (m_pD3D11Device != nullptr) {
        m_pD3D11Device->Release();
    }
    m_pD3D11Device = pDevice;
    if (pImmediate != nullptr) {
        pImmediate->Release();
    }
    m_dxVersion = GetDX11Version(m_pD3D11Device);

    // The device is shared by the threads of every component: let Direct3D serialise them.
    ID3D10Multithread* pMultithread = nullptr;
    if (SUCCEEDED(m_pD3D11Device->QueryInterface(IID_ID3D10Multithread, reinterpret_cast<void**>(&pMultithread))) &&
        pMultithread != nullptr) {
        pMultithread->GetMultithreadProtected();
        pMultithread->SetMultithreadProtected(TRUE);
        pMultithread->Release();
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

void* VXRDeviceDX11Impl::GetNativeDevice(VXR_DX_VERSION dxVersionRequired) try {
    VXR_CHECK_RETURN(dxVersionRequired == VXR_DX11_0 || dxVersionRequired == VXR_DX11_1, kScope, nullptr);
    VXRDeviceLock lock(this);
    if (dxVersionRequired > m_dxVersion) {
        return nullptr;
    }
    return m_pD3D11Device;
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, nullptr)

// ---- textures ----------------------------------------------------------------------------

VXR_RESULT VXRDeviceDX11Impl::CreateSurface(VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                                            VXRSurfaceData* pData) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"CreateSurface");
    VXRDeviceLock lock(this);
    VXR_CHECK_POINTER(pData, kScope);

    ID3D11Device* pDevice = static_cast<ID3D11Device*>(GetNativeDevice(VXR_DX11_0));
    VXR_CHECK_RETURN_MSG(pDevice != nullptr, kScope, VXR_NOT_INITIALIZED, L"AllocDX11() - Device==NULL (VXR_FAIL)");

    // A request outside 32 bits becomes a size no texture has, which the creation refuses.
    const UINT alignedWidth = static_cast<UINT>(AlignValue(width, 2));
    const UINT alignedHeight = static_cast<UINT>(AlignValue(height, 2));

    DXGI_FORMAT textureFormat = DXGI_FORMAT_UNKNOWN;
    UINT bindFlags = 0;
    switch (format) {
        case VXR_SURFACE_NV12: {
            UINT support = 0;
            pDevice->CheckFormatSupport(DXGI_FORMAT_NV12, &support);
            textureFormat =
                (support & D3D11_FORMAT_SUPPORT_TEXTURE2D) != 0 ? DXGI_FORMAT_NV12 : DXGI_FORMAT_B8G8R8A8_UNORM;
            bindFlags = kBindUnorderedShader;
            break;
        }
        case VXR_SURFACE_BGRA:
            textureFormat = DXGI_FORMAT_B8G8R8A8_UNORM;
            bindFlags = kBindRenderShader;
            break;
        case VXR_SURFACE_RGBA:
            textureFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
            bindFlags = kBindRenderShader;
            break;
        case VXR_SURFACE_GRAY8:
            textureFormat = DXGI_FORMAT_R8_UNORM;
            bindFlags = kBindUnorderedShader;
            break;
        case VXR_SURFACE_U8V8:
            textureFormat = DXGI_FORMAT_R8G8_UNORM;
            bindFlags = kBindUnorderedShader;
            break;
        default:
            return VXR_NOT_SUPPORTED;
    }

    ID3D11Texture2D* pTexture = nullptr;
    for (TextureList::iterator it = m_SurfaceCache.begin(); it != m_SurfaceCache.end(); ++it) {
        D3D11_TEXTURE2D_DESC desc;
        (*it)->GetDesc(&desc);
        if (desc.Width == alignedWidth && desc.Height == alignedHeight && desc.Format == textureFormat) {
            pTexture = *it;
            // Recorded before it leaves the free list, so a failed record keeps it there.
            m_AcquiredSurfaces.insert(pTexture);
            m_SurfaceCache.erase(it);
            VXRDebugHitEvent(s_eventGroup, L"Surface:Reused");
            break;
        }
    }

    if (pTexture == nullptr) {
        D3D11_TEXTURE2D_DESC desc;
        std::memset(&desc, 0, sizeof(desc));
        desc.Width = alignedWidth;
        desc.Height = alignedHeight;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = textureFormat;
        desc.SampleDesc.Count = 1;
        desc.SampleDesc.Quality = 0;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = bindFlags;
        desc.CPUAccessFlags = 0;
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        // The creation reference becomes the device's.
        VXR_CHECK_HRESULT_MSG(pDevice->CreateTexture2D(&desc, nullptr, &pTexture), kScope, VXR_DIRECTX_FAILED,
                              L"VXRPictureBufferImpl::AllocDX11 failed");
        try {
            m_AcquiredSurfaces.insert(pTexture);
        } catch (const std::bad_alloc&) {
            pTexture->Release();  // a texture that cannot be recorded is not handed out
            throw;
        }
        VXRDebugHitEvent(s_eventGroup, L"Surface:Created");
    }

    FillSurfaceData(pData, this, format, pTexture, static_cast<int32_t>(alignedWidth),
                    static_cast<int32_t>(alignedHeight));
    CountMemoryHandedOut();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceDX11Impl::AdjustInnerSurface(VXR_SURFACE_FORMAT* pFormat, int32_t, int32_t, int32_t, void* pNative,
                                                 VXRSurfaceData* pData) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"AdjustInnerSurface");
    VXR_CHECK_POINTER(pFormat, kScope);
    VXR_CHECK_POINTER(pNative, kScope);
    VXR_CHECK_POINTER(pData, kScope);

    ID3D11Device* pDevice = static_cast<ID3D11Device*>(GetNativeDevice(VXR_DX11_0));
    VXR_CHECK_RETURN_MSG(pDevice != nullptr, kScope, VXR_NOT_INITIALIZED, L"AllocDX9()- GetNativeDevice Failed");

    ID3D11Texture2D* pTexture = static_cast<ID3D11Texture2D*>(pNative);
    D3D11_TEXTURE2D_DESC desc;
    pTexture->GetDesc(&desc);
    const VXR_SURFACE_FORMAT format = SurfaceFormatOfTexture(desc.Format);
    if (format == VXR_SURFACE_UNKNOWN) {
        return VXR_NOT_SUPPORTED;
    }
    *pFormat = format;
    FillSurfaceData(pData, this, format, pTexture, static_cast<int32_t>(desc.Width), static_cast<int32_t>(desc.Height));
    // The surface owns this reference until ReleaseSurface.
    pTexture->AddRef();
    CountMemoryHandedOut();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceDX11Impl::ReleaseSurface(VXRSurfaceData* pData, bool attached) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"ReleaseSurface");
    VXRDeviceLock lock(this);
    VXR_CHECK_POINTER(pData, kScope);

    ID3D11Texture2D* pTexture = static_cast<ID3D11Texture2D*>(pData->native[0]);
    VXR_CHECK_POINTER(pTexture, kScope);
    VXR_RESULT result = VXR_OK;
    if (attached) {
        pTexture->Release();
        VXRDebugHitEvent(s_eventGroup, L"Surface:Attached Released");
        CountMemoryTakenBack();
    } else {
        TextureSet::iterator it = m_AcquiredSurfaces.find(pTexture);
        if (it == m_AcquiredSurfaces.end()) {
            // Not a texture this device handed out, or one given back already: the device
            // holds no reference of it, so it must not enter the free list.
            VXR_ASSERT(m_AcquiredSurfaces.find(pTexture) != m_AcquiredSurfaces.end(), kScope);
            result = VXR_INVALID_ARG;
        } else {
            m_AcquiredSurfaces.erase(it);
            CountMemoryTakenBack();
            // A texture the free list cannot take for want of memory is released at once.
            bool cached = true;
            try {
                m_SurfaceCache.push_back(pTexture);
            } catch (const std::bad_alloc&) {
                pTexture->Release();
                VXRDebugHitEvent(s_eventGroup, L"Surface:Released");
                cached = false;
            }
            if (cached && m_SurfaceCache.size() > static_cast<size_t>(GetDeviceValue() < 0 ? 0 : GetDeviceValue())) {
                ID3D11Texture2D* pOldest = m_SurfaceCache.front();
                m_SurfaceCache.pop_front();
                const ULONG ref = pOldest->Release();
                VXR_ASSERT(ref == 0, kScope);
                VXRDebugHitEvent(s_eventGroup, L"Surface:Released");
            }
        }
    }
    std::memset(pData, 0, sizeof(*pData));
    return result;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

// ---- copies and host mapping -------------------------------------------------------------

VXR_RESULT VXRDeviceDX11Impl::CopySurfaceRegion(VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, VXRSurfaceData* pSrc,
                                                int32_t srcX, int32_t srcY, int32_t width, int32_t height) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"CopySurfaceRegion");
    VXRDeviceLock lock(this);
    VXR_CHECK_POINTER(pDst, kScope);
    VXR_CHECK_POINTER(pSrc, kScope);
    ID3D11Texture2D* pDstTexture = static_cast<ID3D11Texture2D*>(pDst->native[0]);
    ID3D11Texture2D* pSrcTexture = static_cast<ID3D11Texture2D*>(pSrc->native[0]);
    VXR_CHECK_POINTER(pDstTexture, kScope);
    VXR_CHECK_POINTER(pSrcTexture, kScope);

    D3D11_TEXTURE2D_DESC srcDesc;
    D3D11_TEXTURE2D_DESC dstDesc;
    pSrcTexture->GetDesc(&srcDesc);
    pDstTexture->GetDesc(&dstDesc);

    // Offsets and sizes must describe a rectangle inside both textures; compared in 64
    // bits so that no sum overflows.
    if (width == 0 || height == 0) {
        return VXR_INVALID_ARG;
    }
    if (width < 0 || height < 0 || srcX < 0 || srcY < 0 || dstX < 0 || dstY < 0) {
        return VXR_INVALID_ARG;
    }
    if (int64_t{srcX} + width > int64_t{srcDesc.Width} || int64_t{srcY} + height > int64_t{srcDesc.Height} ||
        int64_t{dstX} + width > int64_t{dstDesc.Width} || int64_t{dstY} + height > int64_t{dstDesc.Height}) {
        return VXR_INVALID_ARG;
    }

    // Two-plane textures copy whole 2 x 2 blocks only: Direct3D would drop any other copy
    // without a word. Answering VXR_NOT_SUPPORTED lets the caller copy through host memory.
    if ((srcDesc.Format == DXGI_FORMAT_NV12 || dstDesc.Format == DXGI_FORMAT_NV12) &&
        ((srcX | srcY | dstX | dstY | width | height) & 1) != 0) {
        return VXR_NOT_SUPPORTED;
    }

    const UINT srcIndex = GetTextureArrayIndex(pSrcTexture);
    const UINT dstIndex = GetTextureArrayIndex(pDstTexture);

    ID3D11Device* pDevice = static_cast<ID3D11Device*>(GetNativeDevice(VXR_DX11_0));
    VXR_CHECK_RETURN_MSG(pDevice != nullptr, kScope, VXR_NOT_INITIALIZED, L"CopySurface() - Get() failed");

    ID3D11DeviceContext* pImmediate = nullptr;
    pDevice->GetImmediateContext(&pImmediate);
    VXR_CHECK_RETURN_MSG(pImmediate != nullptr, kScope, VXR_DIRECTX_FAILED, L"GetImmediateContext() failed");
    D3D11_BOX box;
    box.left = static_cast<UINT>(srcX);
    box.top = static_cast<UINT>(srcY);
    box.front = 0;
    box.right = static_cast<UINT>(srcX + width);
    box.bottom = static_cast<UINT>(srcY + height);
    box.back = 1;
    pImmediate->CopySubresourceRegion(pDstTexture, dstIndex, static_cast<UINT>(dstX), static_cast<UINT>(dstY), 0,
                                      pSrcTexture, srcIndex, &box);
    pImmediate->Release();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceDX11Impl::MapSurfaceToHost(VXRSurfaceData* pSrc, VXRSurfaceData* pDst, int32_t x, int32_t y,
                                               int32_t width, int32_t height, bool read, bool writeBack,
                                               ResourceHolder** ppHolder) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"MapSurfaceToHost");
    VXRDeviceLock lock(this);
    VXR_CHECK_POINTER(pSrc, kScope);
    VXR_CHECK_POINTER(pDst, kScope);
    VXR_CHECK_POINTER(ppHolder, kScope);
    ID3D11Texture2D* pTexture = static_cast<ID3D11Texture2D*>(pSrc->native[0]);
    VXR_CHECK_POINTER(pTexture, kScope);
    VXR_CHECK_RETURN_MSG(read || writeBack, kScope, VXR_INVALID_ARG, L"mapping without read or write-back");

    ID3D11Device* pDevice = static_cast<ID3D11Device*>(GetNativeDevice(VXR_DX11_0));
    VXR_CHECK_RETURN_MSG(pDevice != nullptr, kScope, VXR_NOT_INITIALIZED, L"MapSurfaceToHost() - Get() failed");

    D3D11_TEXTURE2D_DESC desc;
    pTexture->GetDesc(&desc);
    const UINT index = GetTextureArrayIndex(pTexture);

    // The host view starts at (x, y) and its planes follow one another in the mapping:
    // both must stay inside the mapped rows of the texture.
    VXR_CHECK_RETURN_MSG(x >= 0 && y >= 0 && int64_t{x} < int64_t{desc.Width} && int64_t{y} < int64_t{desc.Height},
                         kScope, VXR_INVALID_ARG, L"MapSurfaceToHost() - origin (%d, %d) outside the texture", x, y);
    const VXR_SURFACE_FORMAT format = pSrc->format;
    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
    int64_t rowsNeeded = 0;
    for (uint32_t i = 0; i < planes && i < 4; ++i) {
        rowsNeeded += VXRSurfaceGetPlaneHeight(format, pSrc->vPitch[0], i);
    }
    VXR_CHECK_RETURN_MSG(rowsNeeded <= MappedRows(desc), kScope, VXR_FAIL,
                         L"MapSurfaceToHost() - the surface's planes do not fit the texture's memory");

    UINT cpuAccess = 0;
    D3D11_USAGE usage = D3D11_USAGE_STAGING;
    UINT bindFlag = 0;
    D3D11_MAP mapType = D3D11_MAP_READ;
    if (read && writeBack) {
        cpuAccess = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
        mapType = D3D11_MAP_READ_WRITE;
    } else if (read) {
        cpuAccess = D3D11_CPU_ACCESS_READ;
        mapType = D3D11_MAP_READ;
    } else {
        cpuAccess = D3D11_CPU_ACCESS_WRITE;
        usage = D3D11_USAGE_DYNAMIC;
        bindFlag = D3D11_BIND_SHADER_RESOURCE;
        mapType = D3D11_MAP_WRITE;
    }

    VXRComPtr_T<ID3D11DeviceContext> immediate;
    pDevice->GetImmediateContext(immediate.Put());
    VXR_CHECK_RETURN_MSG(immediate, kScope, VXR_DIRECTX_FAILED, L"GetImmediateContext() failed");

    VXRComPtr_T<ID3D11Texture2D> mappedTexture;
    UINT indexMapped = 0;
    if ((desc.CPUAccessFlags & cpuAccess) == cpuAccess) {
        // The texture allows the access itself: map the surface's own slice.
        mappedTexture = VXRComPtr_T<ID3D11Texture2D>::Share(pTexture);
        indexMapped = index;
        // A dynamic texture maps for writing only with write-discard, which drops its
        // contents: allowed when the caller writes the whole texture.
        if (desc.Usage == D3D11_USAGE_DYNAMIC && mapType == D3D11_MAP_WRITE && x == 0 && y == 0 &&
            int64_t{width} >= int64_t{desc.Width} && int64_t{height} >= int64_t{desc.Height}) {
            mapType = D3D11_MAP_WRITE_DISCARD;
        }
    } else {
        D3D11_TEXTURE2D_DESC stagingDesc = desc;
        stagingDesc.ArraySize = 1;
        stagingDesc.Usage = usage;
        stagingDesc.BindFlags = bindFlag;
        stagingDesc.CPUAccessFlags = cpuAccess;
        stagingDesc.MiscFlags = 0;
        VXR_CHECK_HRESULT_MSG(pDevice->CreateTexture2D(&stagingDesc, nullptr, mappedTexture.Put()), kScope, VXR_FAIL,
                              L"MapSurfaceToHost() - CreateTexture2D() failed");
        VXR_CHECK_RETURN_MSG(mappedTexture, kScope, VXR_FAIL, L"MapSurfaceToHost() - CreateTexture2D() made nothing");
        if (read) {
            immediate->CopySubresourceRegion(mappedTexture.Get(), 0, 0, 0, 0, pTexture, index, nullptr);
            immediate->Flush();
        }
        if (mapType == D3D11_MAP_WRITE) {
            mapType = D3D11_MAP_WRITE_DISCARD;
        }
    }

    D3D11_MAPPED_SUBRESOURCE mapped;
    std::memset(&mapped, 0, sizeof(mapped));
    VXR_CHECK_HRESULT_MSG(immediate->Map(mappedTexture.Get(), indexMapped, mapType, 0, &mapped), kScope, VXR_FAIL,
                          L"MapSurfaceToHost() - Map() failed");

    std::memset(pDst, 0, sizeof(*pDst));
    uint8_t* const pBase = static_cast<uint8_t*>(mapped.pData);
    int64_t offset = 0;
    for (uint32_t i = 0; i < planes && i < 4; ++i) {
        const int64_t xP = VXRSurfaceGetPlaneWidth(format, x, i);
        const int64_t yP = VXRSurfaceGetPlaneHeight(format, y, i);
        const int64_t pixel = VXRSurfaceGetPlanePixelSizeInBytes(format, i);
        const int64_t pitch = VXRSurfaceGetPlaneHPitch(format, static_cast<int32_t>(mapped.RowPitch), i);
        const int64_t rows = VXRSurfaceGetPlaneHeight(format, pSrc->vPitch[0], i);
        pDst->native[i] = pBase + offset + xP * pixel + yP * pitch;
        pDst->hPitch[i] = pixel > 0 ? static_cast<int32_t>(pitch / pixel) : 0;
        pDst->vPitch[i] = static_cast<int32_t>(rows);
        offset += rows * pitch;
    }
    VXRContextEx* pContext = GetContext();
    pDst->device = pContext != nullptr ? pContext->GetHostDevice() : nullptr;
    pDst->format = format;

    ResourceHolderInternal* pHolder =
        new ResourceHolderInternal(VXRComPtr_T<ID3D11Texture2D>::Share(pTexture), index, std::move(mappedTexture),
                                   indexMapped, std::move(immediate), writeBack);
    pHolder->Acquire();
    *ppHolder = pHolder;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
