// The stand-in's objects: device (with its multithread protection), immediate context
// and 2-D texture.
#pragma once

#include <d3d11_sharing.h>

#include "standin_internal.h"

namespace d3d11_standin {

// Forward declaration, since both contexts below hold a Device pointer before Device is defined.
class Device;

// Embedded in its Device rather than allocated on its own, so it has no count of its own and is
// never deleted separately.
class ImmediateContext final : public ID3D11DeviceContext {
public:
    // Takes no reference. The device outlives it because it contains it.
    explicit ImmediateContext(Device* device) : device_(device) {}

    // IUnknown: the context shares its device's reference count.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // ID3D11DeviceChild
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    // Private data of the context is kept in privateData_, apart from the device's own store.
    D3D11_STANDIN_PRIVATE_DATA(static_cast<ID3D11DeviceContext*>(this))

    // ID3D11DeviceContext
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX,
                                                 UINT DstY, UINT DstZ, ID3D11Resource* pSrcResource,
                                                 UINT SrcSubresource, const D3D11_BOX* pSrcBox) override;
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) override;
    void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource,
                                             const D3D11_BOX* pDstBox, const void* pSrcData, UINT SrcRowPitch,
                                             UINT SrcDepthPitch) override;
    // Map is the only data method here that reports failure through an HRESULT. The copy and
    // update methods return nothing.
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* pMappedResource) override;
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* pResource, UINT Subresource) override;
    void STDMETHODCALLTYPE Flush() override;
    // There is no pipeline state to reset, so this does nothing.
    void STDMETHODCALLTYPE ClearState() override {}
    D3D11_DEVICE_CONTEXT_TYPE STDMETHODCALLTYPE GetType() override { return D3D11_DEVICE_CONTEXT_IMMEDIATE; }
    UINT STDMETHODCALLTYPE GetContextFlags() override { return 0; }

private:
    // Non-owning back pointer: every count change on the context is forwarded to this device.
    Device* device_;
    PrivateDataStore privateData_;
};

// The video side of the immediate context; shares its device's reference count.
class VideoContext final : public ID3D11VideoContext {
public:
    // Embedded in its Device like ImmediateContext, with no count of its own.
    explicit VideoContext(Device* device) : device_(device) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    // Private data is not kept for the video context: all three calls fail with E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetDecoderBuffer(ID3D11VideoDecoder* pDecoder, D3D11_VIDEO_DECODER_BUFFER_TYPE Type,
                                               UINT* pBufferSize, void** ppBuffer) override;
    HRESULT STDMETHODCALLTYPE ReleaseDecoderBuffer(ID3D11VideoDecoder* pDecoder,
                                                   D3D11_VIDEO_DECODER_BUFFER_TYPE Type) override;
    HRESULT STDMETHODCALLTYPE DecoderBeginFrame(ID3D11VideoDecoder* pDecoder, ID3D11VideoDecoderOutputView* pView,
                                                UINT ContentKeySize, const void* pContentKey) override;
    HRESULT STDMETHODCALLTYPE DecoderEndFrame(ID3D11VideoDecoder* pDecoder) override;
    HRESULT STDMETHODCALLTYPE SubmitDecoderBuffers(ID3D11VideoDecoder* pDecoder, UINT NumBuffers,
                                                   const D3D11_VIDEO_DECODER_BUFFER_DESC* pBufferDesc) override;

private:
    Device* device_;
};

// One object serves all three interfaces. refs_ counts them together with both embedded contexts,
// and the object is deleted when RefCount reports that no references remain.
class Device final : public ID3D11Device, public ID3D10Multithread, public ID3D11VideoDevice {
public:
    Device(D3D_DRIVER_TYPE driverType, D3D_FEATURE_LEVEL level, UINT flags);
    // Copying is removed because context_ and video_ hold this pointer; a copy's contexts would
    // still point at the original.
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // IUnknown (one count for the device, its multithread interface and its immediate context)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // ID3D11Device
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc,
                                              const D3D11_SUBRESOURCE_DATA* pInitialData,
                                              ID3D11Texture2D** ppTexture2D) override;
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT Format, UINT* pFormatSupport) override;
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT Format, UINT SampleCount,
                                                            UINT* pNumQualityLevels) override;
    D3D11_STANDIN_PRIVATE_DATA(AsDevice())
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return level_; }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** ppImmediateContext) override;

    // ID3D10Multithread
    void STDMETHODCALLTYPE Enter() override { contextMutex_.lock(); }
    void STDMETHODCALLTYPE Leave() override { contextMutex_.unlock(); }
    BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL bMTProtect) override;
    BOOL STDMETHODCALLTYPE GetMultithreadProtected() override { return protected_.load() ? TRUE : FALSE; }

    // ID3D11VideoDevice
    HRESULT STDMETHODCALLTYPE CreateVideoDecoder(const D3D11_VIDEO_DECODER_DESC* pVideoDesc,
                                                 const D3D11_VIDEO_DECODER_CONFIG* pConfig,
                                                 ID3D11VideoDecoder** ppDecoder) override;
    HRESULT STDMETHODCALLTYPE CreateVideoDecoderOutputView(ID3D11Resource* pResource,
                                                           const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC* pDesc,
                                                           ID3D11VideoDecoderOutputView** ppVDOVView) override;
    HRESULT STDMETHODCALLTYPE CheckVideoDecoderFormat(const GUID* pDecoderProfile, DXGI_FORMAT Format,
                                                      BOOL* pSupported) override;
    HRESULT STDMETHODCALLTYPE GetVideoDecoderConfigCount(const D3D11_VIDEO_DECODER_DESC* pDesc, UINT* pCount) override;
    HRESULT STDMETHODCALLTYPE GetVideoDecoderConfig(const D3D11_VIDEO_DECODER_DESC* pDesc, UINT Index,
                                                    D3D11_VIDEO_DECODER_CONFIG* pConfig) override;

    // Children (textures) keep their device alive without a public reference.
    void AddInternal() { refs_.AddInternal(); }
    void ReleaseInternal();

    // Serialises the immediate context; counts two threads inside at once while unprotected.
    class ContextLock {
    public:
        explicit ContextLock(Device* device);
        // Unlocks once, matching the single lock taken in the constructor, even after a counted
        // violation.
        ~ContextLock() { device_->contextMutex_.unlock(); }
        ContextLock(const ContextLock&) = delete;
        ContextLock& operator=(const ContextLock&) = delete;

    private:
        Device* device_;
    };

    // Pointers to the embedded contexts, valid as long as the device lives. They take no
    // reference.
    ImmediateContext* Context() { return &context_; }
    VideoContext* Video() { return &video_; }
    ID3D11VideoDevice* AsVideoDevice() { return static_cast<ID3D11VideoDevice*>(this); }
    ID3D11Device* AsDevice() { return static_cast<ID3D11Device*>(this); }

private:
    // Private, so the object can only be destroyed through its reference counts, never by direct
    // delete or on the stack.
    ~Device();

    // Holds both the public count (AddRef/Release) and the internal count (children, via
    // AddInternal/ReleaseInternal).
    RefCount refs_;
    D3D_DRIVER_TYPE driverType_;
    D3D_FEATURE_LEVEL level_;
    UINT flags_;
    // Atomic because ContextLock reads it before holding contextMutex_.
    std::atomic<bool> protected_{false};
    // Recursive, so one thread may nest Enter calls and context calls without deadlocking.
    std::recursive_mutex contextMutex_;
    PrivateDataStore privateData_;
    // Declared after the fields they may read, and built from this in the constructor's
    // initialiser list.
    ImmediateContext context_;
    VideoContext video_;
};

// A CPU-memory texture that also exposes its subresource memory through
// ID3D11StandinTextureMemory. It keeps its device alive through an internal reference.
class Texture2D final : public ID3D11Texture2D, public ID3D11StandinTextureMemory {
public:
    // Validates and makes a texture. With a null ppTexture only validates (S_FALSE when valid).
    static HRESULT Create(Device* device, const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                          ID3D11Texture2D** ppTexture, const char** reason);

    // Copying is removed because each subresource owns its data pointer and the device reference
    // is counted once per texture.
    Texture2D(const Texture2D&) = delete;
    Texture2D& operator=(const Texture2D&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    // Public count only. KeepAlive adds to the internal count instead.
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddPublic(); }
    ULONG STDMETHODCALLTYPE Release() override;

    // ID3D11DeviceChild
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    D3D11_STANDIN_PRIVATE_DATA(AsTexture())

    // ID3D11Resource
    void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* pResourceDimension) override {
        if (pResourceDimension != nullptr) *pResourceDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    }
    // Stored and returned, with no other effect.
    void STDMETHODCALLTYPE SetEvictionPriority(UINT EvictionPriority) override { eviction_ = EvictionPriority; }
    UINT STDMETHODCALLTYPE GetEvictionPriority() override { return eviction_; }

    // ID3D11Texture2D
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* pDesc) override {
        if (pDesc != nullptr) *pDesc = desc_;
    }

    // ID3D11StandinTextureMemory
    UINT STDMETHODCALLTYPE GetSubresourceCount() override { return static_cast<UINT>(subs_.size()); }
    HRESULT STDMETHODCALLTYPE GetSubresourceMemory(UINT Subresource,
                                                   D3D11_STANDIN_SUBRESOURCE_MEMORY* pMemory) override;
    ID3D11Texture2D* STDMETHODCALLTYPE GetTexture() override { return AsTexture(); }
    // Holds the texture alive without raising the public count. It must be balanced by
    // ReleaseKeepAlive.
    void STDMETHODCALLTYPE KeepAlive() override { refs_.AddInternal(); }
    void STDMETHODCALLTYPE ReleaseKeepAlive() override;

    // For the immediate context (under its lock).
    struct Subresource {
        // The start of this subresource's memory, sized by layout.size.
        uint8_t* data = nullptr;
        SubresourceLayout layout{};
        bool mapped = false;
        // Meaningful only while mapped is true.
        D3D11_MAP mapType = D3D11_MAP_READ;
        // A decoder's stamp not written yet (see Stamp).
        bool stampPending = false;
        UINT stampWidth = 0;
        UINT stampHeight = 0;
        // Identifies which decoder output the pending stamp belongs to.
        uint64_t stampSerial = 0;
    };
    ID3D11Texture2D* AsTexture() { return static_cast<ID3D11Texture2D*>(this); }
    Device* OwnerDevice() const { return device_; }
    const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
    const FormatInfo& Format() const { return *info_; }
    UINT SubresourceCount() const { return static_cast<UINT>(subs_.size()); }
    // A subresource whose memory is about to be read or written: a pending stamp is written first.
    Subresource& Sub(UINT index);
    // Stamps a decoder output over width x height of a two-plane subresource. The stamp is written
    // when the memory is next used (a copy, decoding into it, handing the memory out), so outputs
    // nobody reads cost nothing; once the memory was handed out it is written at once.
    void Stamp(UINT index, UINT width, UINT height, uint64_t serial);
    // True when any subresource has mapped set.
    bool AnyMapped() const;

private:
    // Private, so textures come only from Create, which validates the description first.
    Texture2D(Device* device, const D3D11_TEXTURE2D_DESC& desc, const FormatInfo* info);
    ~Texture2D();

    // Counted separately from the device: the texture's own references.
    RefCount refs_;
    Device* device_;  // internal reference
    D3D11_TEXTURE2D_DESC desc_;
    // Points into the static format table, so it never dangles.
    const FormatInfo* info_;
    // Subresources in index order, with GetSubresourceCount and SubresourceCount both reporting
    // its size.
    std::vector<Subresource> subs_;
    std::mutex stampMutex_;  // pending stamps and exposed_, also used outside the context lock
    bool exposed_ = false;   // the memory was handed out through GetSubresourceMemory
    // Only stored and returned by the eviction-priority calls.
    UINT eviction_ = 0;
    // The texture's own private data, separate from the device's store.
    PrivateDataStore privateData_;
};

}  // namespace d3d11_standin
