// Video decoding: the video device's queries and creations, decoders with their
// compressed buffers, decoder output views, and the video context's frame sequence with
// the frame log and the output stamp.
#include <win_standin_catch.h>

#include <cstring>
#include <new>
#include <unordered_map>

#include "decode_engine.h"
#include "objects.h"

namespace d3d11_standin {
namespace {

// Size of each decoder's buffer array; buffer types at or above this are refused before indexing
// it.
constexpr UINT kBufferTypes = DXVA2_NumBufferTypes;

// Declared ahead because a decoder keeps a pointer to the view of its open frame.
class OutputView;

// Holds a decoder's description and configuration, one buffer record per buffer type, and the
// state of its current frame, which only the video context changes under the device's context
// lock.
class VideoDecoder final : public ID3D11VideoDecoder {
public:
    VideoDecoder(Device* device, const D3D11_VIDEO_DECODER_DESC& desc, const D3D11_VIDEO_DECODER_CONFIG& config);
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddPublic(); }
    ULONG STDMETHODCALLTYPE Release() override;
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    D3D11_STANDIN_PRIVATE_DATA(this)
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3D11_VIDEO_DECODER_DESC* pVideoDesc,
                                                    D3D11_VIDEO_DECODER_CONFIG* pConfig) override {
        // Either output may be null on its own; only both null is refused.
        if (pVideoDesc == nullptr && pConfig == nullptr) return E_POINTER;
        if (pVideoDesc != nullptr) *pVideoDesc = desc_;
        if (pConfig != nullptr) *pConfig = config_;
        return S_OK;
    }

    using Buffer = dxva_standin::DecoderBuffer;

    // State used by the video context, under the device's context lock.
    Device* OwnerDevice() const { return device_; }
    const D3D11_VIDEO_DECODER_DESC& Desc() const { return desc_; }
    const D3D11_VIDEO_DECODER_CONFIG& Config() const { return config_; }
    Buffer& BufferOf(UINT type) { return buffers_[type]; }
    const Buffer* Buffers() const { return buffers_; }
    // True from a successful DecoderBeginFrame until CloseFrame.
    bool open = false;
    // Frame number returned by the frame log's OpenFrame; reset to 0 whenever the frame closes.
    uint64_t serial = 0;
    OutputView* view = nullptr;                   // one public reference while a frame is open
    // Moved into the next frame's BeginResults when a begin succeeds.
    std::vector<HRESULT> pendingBegins;           // begin calls since the last frame opened
    std::unique_ptr<DecodeEngine> engine;         // null: outputs are stamped
    std::vector<DxvaStandinBuffer> frameBuffers;  // what the open frame was given

private:
    // Private, so decoders are only deleted by their own Release.
    ~VideoDecoder();

    RefCount refs_;
    // Taken in the constructor and dropped last in the destructor.
    Device* device_;  // internal reference
    D3D11_VIDEO_DECODER_DESC desc_;
    D3D11_VIDEO_DECODER_CONFIG config_;
    // Sizes come from the driver at construction; ReleaseDecoderBuffer clears the held flag only
    // where it is set.
    Buffer buffers_[kBufferTypes];
    PrivateDataStore privateData_;
};

// Ties a decoder output to one texture slice; it holds a public reference to the texture, so the
// texture lives at least as long as the view.
class OutputView final : public ID3D11VideoDecoderOutputView {
public:
    OutputView(Device* device, Texture2D* texture, const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC& desc);
    OutputView(const OutputView&) = delete;
    OutputView& operator=(const OutputView&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.AddPublic(); }
    ULONG STDMETHODCALLTYPE Release() override;
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** ppDevice) override;
    D3D11_STANDIN_PRIVATE_DATA(this)
    void STDMETHODCALLTYPE GetResource(ID3D11Resource** ppResource) override {
        if (ppResource == nullptr) return;
        // The caller receives its own reference, separate from the one the view holds.
        texture_->AddRef();
        *ppResource = texture_->AsTexture();
    }
    void STDMETHODCALLTYPE GetDesc(D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC* pDesc) override {
        if (pDesc != nullptr) *pDesc = desc_;
    }

    Device* OwnerDevice() const { return device_; }
    Texture2D* Texture() const { return texture_; }
    const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC& Desc() const { return desc_; }

private:
    // Private, so views are only deleted by their own Release.
    ~OutputView();

    RefCount refs_;
    Device* device_;      // internal reference
    // Taken in the constructor and released in the destructor.
    Texture2D* texture_;  // public reference
    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC desc_;
    PrivateDataStore privateData_;
};

// Live decoders and views by kind, so that foreign, destroyed or mistyped pointers are
// refused, not followed.
enum class Kind { Decoder, View };
std::mutex g_videoRegistryMutex;
// In static storage and never destroyed: making it allocates nothing, so a release never needs
// memory for it.
using VideoMap = std::unordered_map<const void*, Kind>;
// Constructed once by placement new into the static buffer, like the texture registry, and never
// destroyed.
VideoMap& VideoRegistry() {
    alignas(VideoMap) static unsigned char storage[sizeof(VideoMap)];
    static VideoMap* registry = new (storage) VideoMap;
    return *registry;
}
void Register(const void* object, Kind kind) {
    std::lock_guard<std::mutex> lock(g_videoRegistryMutex);
    VideoRegistry()[object] = kind;
}
void Unregister(const void* object) {
    std::lock_guard<std::mutex> lock(g_videoRegistryMutex);
    VideoRegistry().erase(object);
}
// A registered object of the other kind fails too, so a view passed as a decoder is refused.
bool Registered(const void* object, Kind kind) {
    std::lock_guard<std::mutex> lock(g_videoRegistryMutex);
    auto it = VideoRegistry().find(object);
    return it != VideoRegistry().end() && it->second == kind;
}

VideoDecoder* LookupDecoder(ID3D11VideoDecoder* decoder, Device* device) {
    // Registration is checked before the cast, so an unknown pointer is never dereferenced; then
    // the owning device must match.
    if (!Registered(decoder, Kind::Decoder)) return nullptr;
    VideoDecoder* d = static_cast<VideoDecoder*>(decoder);
    return d->OwnerDevice() == device ? d : nullptr;
}

OutputView* LookupView(ID3D11VideoDecoderOutputView* view, Device* device) {
    if (!Registered(view, Kind::View)) return nullptr;
    OutputView* v = static_cast<OutputView*>(view);
    return v->OwnerDevice() == device ? v : nullptr;
}

DXVA2_ConfigPictureDecode AsDxvaConfig(const D3D11_VIDEO_DECODER_CONFIG& config) {
    // The two configuration records are copied byte for byte, so the assertion guards that their
    // sizes agree.
    static_assert(sizeof(DXVA2_ConfigPictureDecode) == sizeof(D3D11_VIDEO_DECODER_CONFIG), "same record");
    DXVA2_ConfigPictureDecode c;
    std::memcpy(&c, &config, sizeof(c));
    return c;
}

// Answers the injected result for a video call, or S_OK.
HRESULT Injected(D3D11_STANDIN_CALL call) { return TakeInjectedFailure(call); }

// Result of a call that did its work: the injected success code when one was set.
HRESULT Done(HRESULT injected) { return SUCCEEDED(injected) ? injected : S_OK; }

// Ends the open frame of a decoder: the view goes, the log gets the end result.
void CloseFrame(VideoDecoder* decoder, HRESULT result, bool stamped, bool decoded = false,
                const std::string& status = std::string()) {
    // Read before the decoder's state is reset below, so the log entry of the closing frame is the
    // one updated.
    const uint64_t serial = decoder->serial;
    VideoDriver().UpdateFrame(serial, [&](DxvaStandinFrame& frame) {
        frame.Ended = true;
        frame.EndResult = result;
        frame.Stamped = stamped;
        frame.Decoded = decoded;
        frame.DecodeStatus = status;
    });
    decoder->frameBuffers.clear();
    decoder->open = false;
    decoder->serial = 0;
    // The decoder is fully reset before the view is released, because that release may destroy the
    // view and, with it, drop its texture reference.
    OutputView* view = decoder->view;
    decoder->view = nullptr;
    if (view != nullptr) view->Release();
}

VideoDecoder::VideoDecoder(Device* device, const D3D11_VIDEO_DECODER_DESC& desc,
                           const D3D11_VIDEO_DECODER_CONFIG& config)
    : device_(device), desc_(desc), config_(config) {
    // What can fail for want of memory comes before the device is held and the decoder counted.
    engine = MakeDecodeEngine(desc.Guid, desc.SampleWidth, desc.SampleHeight);
    for (UINT type = 0; type < kBufferTypes; ++type) {
        // Each buffer type gets its own size, which the driver derives from the decoder's picture
        // size.
        buffers_[type].size = VideoDriver().BufferSize(type, desc.SampleWidth, desc.SampleHeight);
    }
    // Registered only after the engine and buffer sizes are in place, so a construction that
    // throws leaves nothing registered, held or counted.
    Register(static_cast<ID3D11VideoDecoder*>(this), Kind::Decoder);
    device_->AddInternal();
    CountLive(D3D11_STANDIN_OBJECT_VIDEO_DECODER, +1);
}

VideoDecoder::~VideoDecoder() {
    // Unregistered first, so no lookup reaches the decoder while it is torn down.
    Unregister(static_cast<ID3D11VideoDecoder*>(this));
    // Closing releases the view the open frame held, so that view and its texture are not kept
    // alive by a dead decoder.
    if (open) CloseFrame(this, E_ABORT, false);  // a frame left open dies with its decoder
    CountLive(D3D11_STANDIN_OBJECT_VIDEO_DECODER, -1);
    device_->ReleaseInternal();
}

HRESULT VideoDecoder::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (InterfaceHidden(riid)) return E_NOINTERFACE;
    // Only the decoder's own identity is answered; other interfaces are refused.
    if (riid != IID_IUnknown && riid != IID_ID3D11DeviceChild && riid != IID_ID3D11VideoDecoder) return E_NOINTERFACE;
    *ppvObject = static_cast<ID3D11VideoDecoder*>(this);
    AddRef();
    return S_OK;
}

ULONG VideoDecoder::Release() {
    bool destroy = false;
    const ULONG count = refs_.ReleasePublic(&destroy);
    if (destroy) delete this;
    return count;
}

void VideoDecoder::GetDevice(ID3D11Device** ppDevice) {
    if (ppDevice == nullptr) return;
    device_->AddRef();
    *ppDevice = device_->AsDevice();
}

OutputView::OutputView(Device* device, Texture2D* texture, const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC& desc)
    : device_(device), texture_(texture), desc_(desc) {
    // Registered (which may fail for want of memory) before anything is held or counted.
    Register(static_cast<ID3D11VideoDecoderOutputView*>(this), Kind::View);
    device_->AddInternal();
    texture_->AddRef();
    CountLive(D3D11_STANDIN_OBJECT_DECODER_OUTPUT_VIEW, +1);
}

OutputView::~OutputView() {
    Unregister(static_cast<ID3D11VideoDecoderOutputView*>(this));
    texture_->Release();
    CountLive(D3D11_STANDIN_OBJECT_DECODER_OUTPUT_VIEW, -1);
    device_->ReleaseInternal();
}

HRESULT OutputView::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (InterfaceHidden(riid)) return E_NOINTERFACE;
    // A view answers as a view as well as a decoder output view.
    if (riid != IID_IUnknown && riid != IID_ID3D11DeviceChild && riid != IID_ID3D11View &&
        riid != IID_ID3D11VideoDecoderOutputView)
        return E_NOINTERFACE;
    *ppvObject = static_cast<ID3D11VideoDecoderOutputView*>(this);
    AddRef();
    return S_OK;
}

// The view's texture reference is dropped only in the destructor, when this count reaches zero.
ULONG OutputView::Release() {
    bool destroy = false;
    const ULONG count = refs_.ReleasePublic(&destroy);
    if (destroy) delete this;
    return count;
}

void OutputView::GetDevice(ID3D11Device** ppDevice) {
    if (ppDevice == nullptr) return;
    device_->AddRef();
    *ppDevice = device_->AsDevice();
}

}  // namespace

// ---------------------------------------------------------------------------
// ID3D11VideoDevice
// ---------------------------------------------------------------------------
HRESULT Device::CheckVideoDecoderFormat(const GUID* pDecoderProfile, DXGI_FORMAT Format, BOOL* pSupported) try {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_CHECK_VIDEO_DECODER_FORMAT);
    record.Object = AsVideoDevice();
    record.DecoderDesc.OutputFormat = Format;
    // Injected failures are checked before the argument checks, so an injected failure is reported
    // even for null arguments; the same order holds for every video call below.
    if (pDecoderProfile != nullptr) record.DecoderDesc.Guid = *pDecoderProfile;
    const HRESULT injected = Injected(D3D11_STANDIN_CALL_CHECK_VIDEO_DECODER_FORMAT);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (pDecoderProfile == nullptr || pSupported == nullptr) return Finish(record, E_POINTER, "null argument");
    dxva_standin::DecoderDriver::Profile profile;
    BOOL supported = FALSE;
    // An unlisted profile is not an error: the answer is FALSE with a success code.
    if (VideoDriver().FindProfile(*pDecoderProfile, &profile)) {
        // Supported when the format is any one of the profile's listed formats.
        for (UINT f : profile.Formats) supported = supported || f == static_cast<UINT>(Format);
    }
    *pSupported = supported;
    return Finish(record, Done(injected), supported ? "" : "format not listed for the profile");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT Device::GetVideoDecoderConfigCount(const D3D11_VIDEO_DECODER_DESC* pDesc, UINT* pCount) try {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG_COUNT);
    record.Object = AsVideoDevice();
    if (pDesc != nullptr) record.DecoderDesc = *pDesc;
    const HRESULT injected = Injected(D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG_COUNT);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (pDesc == nullptr || pCount == nullptr) return Finish(record, E_POINTER, "null argument");
    *pCount = 0;
    std::vector<DXVA2_ConfigPictureDecode> configs;
    if (!VideoDriver().ConfigsFor(pDesc->Guid, pDesc->SampleWidth, pDesc->SampleHeight,
                                  static_cast<UINT>(pDesc->OutputFormat), &configs))
        return Finish(record, E_INVALIDARG, "decoder profile not listed");
    *pCount = static_cast<UINT>(configs.size());
    // The journal keeps the count in its index field.
    record.Index = *pCount;
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT Device::GetVideoDecoderConfig(const D3D11_VIDEO_DECODER_DESC* pDesc, UINT Index,
                                      D3D11_VIDEO_DECODER_CONFIG* pConfig) try {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG);
    record.Object = AsVideoDevice();
    record.Index = Index;
    if (pDesc != nullptr) record.DecoderDesc = *pDesc;
    const HRESULT injected = Injected(D3D11_STANDIN_CALL_GET_VIDEO_DECODER_CONFIG);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (pDesc == nullptr || pConfig == nullptr) return Finish(record, E_POINTER, "null argument");
    std::vector<DXVA2_ConfigPictureDecode> configs;
    if (!VideoDriver().ConfigsFor(pDesc->Guid, pDesc->SampleWidth, pDesc->SampleHeight,
                                  static_cast<UINT>(pDesc->OutputFormat), &configs))
        return Finish(record, E_INVALIDARG, "decoder profile not listed");
    // The configuration list is fetched again on each call, so the index is checked against the
    // current list.
    if (Index >= configs.size()) return Finish(record, E_INVALIDARG, "configuration index out of range");
    // Copied as raw bytes, relying on the two records having the same size (asserted in
    // AsDxvaConfig).
    std::memcpy(pConfig, &configs[Index], sizeof(*pConfig));
    record.DecoderConfig = *pConfig;
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT Device::CreateVideoDecoder(const D3D11_VIDEO_DECODER_DESC* pVideoDesc,
                                   const D3D11_VIDEO_DECODER_CONFIG* pConfig, ID3D11VideoDecoder** ppDecoder) try {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER);
    record.Object = AsVideoDevice();
    if (pVideoDesc != nullptr) record.DecoderDesc = *pVideoDesc;
    if (pConfig != nullptr) record.DecoderConfig = *pConfig;
    // Cleared before any refusal, so every failed call leaves the output null.
    if (ppDecoder != nullptr) *ppDecoder = nullptr;
    const HRESULT injected = Injected(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (pVideoDesc == nullptr || pConfig == nullptr || ppDecoder == nullptr)
        return Finish(record, E_POINTER, "null argument");
    if (const char* refusal =
            VideoDriver().CheckDecoder(pVideoDesc->Guid, pVideoDesc->SampleWidth, pVideoDesc->SampleHeight,
                                       static_cast<UINT>(pVideoDesc->OutputFormat), AsDxvaConfig(*pConfig)))
        return Finish(record, E_INVALIDARG, refusal);
    // The driver has accepted the profile, size, format and configuration before anything is
    // allocated.
    VideoDecoder* decoder = new VideoDecoder(this, *pVideoDesc, *pConfig);
    *ppDecoder = decoder;
    record.Source = static_cast<ID3D11VideoDecoder*>(decoder);
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT Device::CreateVideoDecoderOutputView(ID3D11Resource* pResource,
                                             const D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC* pDesc,
                                             ID3D11VideoDecoderOutputView** ppVDOVView) try {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER_OUTPUT_VIEW);
    record.Object = AsVideoDevice();
    record.Resource = pResource;
    if (pDesc != nullptr) record.ViewDesc = *pDesc;
    if (ppVDOVView != nullptr) *ppVDOVView = nullptr;
    const HRESULT injected = Injected(D3D11_STANDIN_CALL_CREATE_VIDEO_DECODER_OUTPUT_VIEW);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (pResource == nullptr || pDesc == nullptr || ppVDOVView == nullptr)
        return Finish(record, E_POINTER, "null argument");
    // Only textures registered by Texture2D::Create are accepted; any other resource pointer is
    // refused without being dereferenced.
    Texture2D* texture = LookupTexture(pResource);
    if (texture == nullptr) return Finish(record, E_INVALIDARG, "resource is not a texture of the stand-in");
    if (texture->OwnerDevice() != this) return Finish(record, E_INVALIDARG, "texture of another device");
    const D3D11_TEXTURE2D_DESC& t = texture->Desc();
    // Only NV12 textures bound for decoding can back an output view.
    if (t.Format != DXGI_FORMAT_NV12) return Finish(record, E_INVALIDARG, "texture format is not NV12");
    if ((t.BindFlags & D3D11_BIND_DECODER) == 0) return Finish(record, E_INVALIDARG, "texture not bound for decoding");
    if (pDesc->ViewDimension != D3D11_VDOV_DIMENSION_TEXTURE2D)
        return Finish(record, E_INVALIDARG, "view dimension is not TEXTURE2D");
    // The slice must exist in the texture; the view later writes mip 0 of this slice.
    if (pDesc->Texture2D.ArraySlice >= t.ArraySize) return Finish(record, E_INVALIDARG, "array slice out of range");
    dxva_standin::DecoderDriver::Profile profile;
    if (!VideoDriver().FindProfile(pDesc->DecodeProfile, &profile))
        return Finish(record, E_INVALIDARG, "decoder profile not listed");
    // The view takes its own texture reference and an internal device reference in its
    // constructor.
    OutputView* view = new OutputView(this, texture, *pDesc);
    *ppVDOVView = view;
    record.Source = static_cast<ID3D11VideoDecoderOutputView*>(view);
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

// ---------------------------------------------------------------------------
// ID3D11VideoContext
// ---------------------------------------------------------------------------
HRESULT VideoContext::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (InterfaceHidden(riid)) return E_NOINTERFACE;
    if (riid == IID_ID3D11VideoContext || riid == IID_ID3D11DeviceChild) {
        *ppvObject = static_cast<ID3D11VideoContext*>(this);
        AddRef();
        return S_OK;
    }
    // The rest of the identity is the immediate context's.
    return device_->Context()->QueryInterface(riid, ppvObject);
}

// The video context has no count of its own: its references are the device's.
ULONG VideoContext::AddRef() { return device_->AddRef(); }
ULONG VideoContext::Release() { return device_->Release(); }

void VideoContext::GetDevice(ID3D11Device** ppDevice) {
    if (ppDevice == nullptr) return;
    device_->AddRef();
    *ppDevice = device_->AsDevice();
}

HRESULT VideoContext::GetDecoderBuffer(ID3D11VideoDecoder* pDecoder, D3D11_VIDEO_DECODER_BUFFER_TYPE Type,
                                       UINT* pBufferSize, void** ppBuffer) try {
    Device::ContextLock lock(device_);
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_GET_DECODER_BUFFER);
    record.Object = pDecoder;
    record.BufferType = static_cast<UINT>(Type);
    // Outputs are cleared before any check, so every refusal leaves a zero size and null pointer.
    if (pBufferSize != nullptr) *pBufferSize = 0;
    if (ppBuffer != nullptr) *ppBuffer = nullptr;
    const HRESULT injected = Injected(D3D11_STANDIN_CALL_GET_DECODER_BUFFER);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    // The decoder is looked up before the null checks, so the journal carries its frame serial
    // even when the outputs are null.
    VideoDecoder* decoder = LookupDecoder(pDecoder, device_);
    if (decoder == nullptr) return Finish(record, E_INVALIDARG, "not a decoder of this device");
    record.Serial = decoder->serial;
    if (pBufferSize == nullptr || ppBuffer == nullptr) return Finish(record, E_POINTER, "null argument");
    // The type is range-checked before it indexes the decoder's buffer array.
    if (static_cast<UINT>(Type) >= kBufferTypes) return Finish(record, E_INVALIDARG, "unknown buffer type");
    VideoDecoder::Buffer& buffer = decoder->BufferOf(static_cast<UINT>(Type));
    if (const char* refusal = dxva_standin::AcquireBuffer(buffer, pBufferSize, ppBuffer))
        return Finish(record, E_INVALIDARG, refusal);
    record.BufferSize = buffer.size;
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT VideoContext::ReleaseDecoderBuffer(ID3D11VideoDecoder* pDecoder, D3D11_VIDEO_DECODER_BUFFER_TYPE Type) try {
    Device::ContextLock lock(device_);
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_RELEASE_DECODER_BUFFER);
    record.Object = pDecoder;
    record.BufferType = static_cast<UINT>(Type);
    const HRESULT injected = Injected(D3D11_STANDIN_CALL_RELEASE_DECODER_BUFFER);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    VideoDecoder* decoder = LookupDecoder(pDecoder, device_);
    if (decoder == nullptr) return Finish(record, E_INVALIDARG, "not a decoder of this device");
    record.Serial = decoder->serial;
    if (static_cast<UINT>(Type) >= kBufferTypes) return Finish(record, E_INVALIDARG, "unknown buffer type");
    VideoDecoder::Buffer& buffer = decoder->BufferOf(static_cast<UINT>(Type));
    // Releasing a buffer type that was not acquired is refused and changes nothing.
    if (!buffer.held) return Finish(record, E_INVALIDARG, "buffer type not held");
    buffer.held = false;
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT VideoContext::DecoderBeginFrame(ID3D11VideoDecoder* pDecoder, ID3D11VideoDecoderOutputView* pView,
                                        UINT ContentKeySize, const void* pContentKey) try {
    Device::ContextLock lock(device_);
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME);
    record.Object = pDecoder;
    record.Source = pView;
    VideoDecoder* decoder = LookupDecoder(pDecoder, device_);
    // Every answer given to a decoder of this device joins the log of the frame it leads to.
    auto answer = [&](HRESULT hr, const char* reason) {
        if (decoder != nullptr && !decoder->open) {
            dxva_standin::LogStep([&] { decoder->pendingBegins.push_back(hr); });
        }
        return Finish(record, hr, reason);
    };
    const HRESULT injected = Injected(D3D11_STANDIN_CALL_DECODER_BEGIN_FRAME);
    if (FAILED(injected)) return answer(injected, "injected");
    if (decoder == nullptr) return answer(E_INVALIDARG, "not a decoder of this device");
    if (decoder->open) {
        record.Serial = decoder->serial;
        return answer(E_INVALIDARG, "a frame is already open on this decoder");
    }
    OutputView* view = LookupView(pView, device_);
    if (view == nullptr) return answer(E_INVALIDARG, "not an output view of this device");
    // A key size and key pointer must both be absent or both present; then any key is refused.
    if ((ContentKeySize == 0) != (pContentKey == nullptr))
        return answer(E_INVALIDARG, "content key and its size disagree");
    if (ContentKeySize != 0) return answer(E_INVALIDARG, "encrypted content is not supported");
    const D3D11_VIDEO_DECODER_DESC& d = decoder->Desc();
    const D3D11_TEXTURE2D_DESC& t = view->Texture()->Desc();
    if (view->Desc().DecodeProfile != d.Guid) return answer(E_INVALIDARG, "view profile differs from the decoder's");
    if (t.Format != d.OutputFormat) return answer(E_INVALIDARG, "output texture format differs from the decoder's");
    // The texture may be larger than the decoder's pictures, but not smaller in either dimension.
    if (t.Width < d.SampleWidth || t.Height < d.SampleHeight)
        return answer(E_INVALIDARG, "output texture smaller than the decoder's pictures");

    DxvaStandinFrame frame{};
    frame.Decoder = static_cast<ID3D11VideoDecoder*>(decoder);
    frame.Profile = d.Guid;
    frame.Width = d.SampleWidth;
    frame.Height = d.SampleHeight;
    frame.Format = static_cast<UINT>(d.OutputFormat);
    frame.Config = AsDxvaConfig(decoder->Config());
    frame.Output = view->Texture()->AsTexture();
    frame.Slice = view->Desc().Texture2D.ArraySlice;
    // Earlier failed begins lead the new frame's begin results, followed by this call's own
    // result.
    frame.BeginResults = std::move(decoder->pendingBegins);
    const HRESULT result = Done(injected);
    dxva_standin::LogStep([&] { frame.BeginResults.push_back(result); });
    // The moved-from vector is cleared so that it is certainly empty for the next frame.
    decoder->pendingBegins.clear();
    frame.EndResult = S_OK;
    // The decoder is marked open only after the log has opened the frame, so a throw from
    // OpenFrame leaves it closed.
    decoder->serial = VideoDriver().OpenFrame(std::move(frame));
    decoder->open = true;
    // This reference keeps the view, and through it the texture, alive until CloseFrame releases
    // it.
    view->AddRef();
    decoder->view = view;
    record.Serial = decoder->serial;
    return Finish(record, result, "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT VideoContext::SubmitDecoderBuffers(ID3D11VideoDecoder* pDecoder, UINT NumBuffers,
                                           const D3D11_VIDEO_DECODER_BUFFER_DESC* pBufferDesc) try {
    Device::ContextLock lock(device_);
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_SUBMIT_DECODER_BUFFERS);
    record.Object = pDecoder;
    record.BufferCount = NumBuffers;
    VideoDecoder* decoder = LookupDecoder(pDecoder, device_);
    DxvaStandinSubmission submission{S_OK, "", {}};
    // The answer joins the open frame's log, with the buffers when they were taken.
    auto answer = [&](HRESULT hr, const char* reason) {
        // Answers to a decoder with no open frame, or to an unknown decoder, go only to the
        // journal.
        if (decoder != nullptr && decoder->open) {
            submission.Result = hr;
            submission.Reason = reason;
            // A failed submission keeps no buffer copies in the log, even those taken before the
            // failing buffer.
            if (FAILED(hr)) submission.Buffers.clear();
            VideoDriver().UpdateFrame(
                decoder->serial, [&](DxvaStandinFrame& frame) { frame.Submissions.push_back(std::move(submission)); });
        }
        return Finish(record, hr, reason);
    };
    const HRESULT injected = Injected(D3D11_STANDIN_CALL_SUBMIT_DECODER_BUFFERS);
    if (FAILED(injected)) return answer(injected, "injected");
    if (decoder == nullptr) return answer(E_INVALIDARG, "not a decoder of this device");
    record.Serial = decoder->serial;
    if (!decoder->open) return answer(E_INVALIDARG, "no frame is open on this decoder");
    if (NumBuffers == 0 || pBufferDesc == nullptr) return answer(E_INVALIDARG, "no buffers");
    // Buffer bytes are copied only when the frame log wants them or an engine will decode from
    // them.
    const bool keepBytes = VideoDriver().FrameLogEnabled() || decoder->engine != nullptr;
    for (UINT i = 0; i < NumBuffers; ++i) {
        // The first refused buffer fails the whole call; buffers already taken in this call are
        // then dropped by the answer.
        if (const char* refusal =
                dxva_standin::TakeSubmitted(pBufferDesc[i], static_cast<UINT>(pBufferDesc[i].BufferType),
                                            decoder->Buffers(), keepBytes, &submission.Buffers))
            return answer(E_INVALIDARG, refusal);
    }
    if (decoder->engine != nullptr) {
        // The engine decodes from these copies: a buffer that could not be copied fails the call.
        if (submission.Buffers.size() != NumBuffers) return answer(E_OUTOFMEMORY, "out of memory");
        // Buffers accumulate across all submissions of the frame until CloseFrame clears them.
        decoder->frameBuffers.insert(decoder->frameBuffers.end(), submission.Buffers.begin(), submission.Buffers.end());
    }
    return answer(Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT VideoContext::DecoderEndFrame(ID3D11VideoDecoder* pDecoder) try {
    Device::ContextLock lock(device_);
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_DECODER_END_FRAME);
    record.Object = pDecoder;
    VideoDecoder* decoder = LookupDecoder(pDecoder, device_);
    const HRESULT injected = Injected(D3D11_STANDIN_CALL_DECODER_END_FRAME);
    if (decoder != nullptr) record.Serial = decoder->serial;
    if (FAILED(injected)) {
        // An injected failure still closes an open frame, so the decoder can begin the next one.
        if (decoder != nullptr && decoder->open) CloseFrame(decoder, injected, false);
        return Finish(record, injected, "injected");
    }
    if (decoder == nullptr) return Finish(record, E_INVALIDARG, "not a decoder of this device");
    if (!decoder->open) return Finish(record, E_INVALIDARG, "no frame is open on this decoder");

    // The decoded picture, or the stamp of the frame's serial over the decoder-size region
    // for profiles the stand-in does not decode.
    OutputView* view = decoder->view;
    Texture2D* texture = view->Texture();
    // The output is mip 0 of the view's slice; for NV12, which has one mip level, slice 3 gives
    // subresource 3.
    const UINT index = D3D11CalcSubresource(0, view->Desc().Texture2D.ArraySlice, texture->Desc().MipLevels);
    const HRESULT result = Done(injected);
    if (decoder->engine != nullptr) {
        MutateBuffers(decoder->frameBuffers);
        // Sub writes any pending stamp on this subresource before the engine decodes into it.
        Texture2D::Subresource& sub = texture->Sub(index);
        const size_t pitch = sub.layout.rowPitch;
        // The interleaved chroma plane starts after `height` rows of luma, the same offset used
        // for stamps and reported as PlaneOffset[1].
        uint8_t* const chroma = sub.data + pitch * sub.layout.height;
        const UINT width = decoder->Desc().SampleWidth;
        const UINT height = decoder->Desc().SampleHeight;
        // Decoded at the decoder's picture size, not the texture's; chroma has half the rows,
        // rounded up, so 1080 rows give 540 and 1081 give 541.
        const Nv12Target target{sub.data, chroma, pitch, width, height, (height + 1) / 2};
        std::string status;
        try {
            status = decoder->engine->DecodeFrame(decoder->frameBuffers, target);
        } catch (const std::bad_alloc&) {
            // The frame closes, as after any failed end, so that the decoder can begin the next one.
            CloseFrame(decoder, E_OUTOFMEMORY, false, false, "out of memory");
            return Finish(record, E_OUTOFMEMORY, "out of memory");
        }
        // A frame that was not decoded fails, as a driver's would; the log says why.
        const bool failed = !status.empty() && DecodeFailuresReported();
        const HRESULT answer = failed ? E_FAIL : result;
        CloseFrame(decoder, answer, false, status.empty(), status);
        return Finish(record, answer, failed ? "the frame was not decoded" : "");
    }
    // Profiles without an engine get a stamp of the frame's serial over the decoder-size region,
    // which the texture writes now or when its memory is next read.
    texture->Stamp(index, decoder->Desc().SampleWidth, decoder->Desc().SampleHeight, decoder->serial);
    CloseFrame(decoder, result, true);
    return Finish(record, result, "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

}  // namespace d3d11_standin
