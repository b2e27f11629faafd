// DXVA2 and Direct3D 9 stand-in: a device, NV12 surfaces in host memory, the video
// services, and a decoder with the buffer and frame rules of the video decoding
// interface, its frame log and the output stamp.
#include <dxva2_standin_test.h>
#include <dxva_standin_control.h>
#include <win_standin_catch.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace dxva2_standin {
namespace {

// The one pixel format surfaces are created in and report in GetDesc; the decoder driver is also
// built with it, together with YUY2.
constexpr DWORD kNV12 = MAKEFOURCC('N', 'V', '1', '2');
// Upper bound on each side of a surface, checked in CreateSurface before any memory is sized from
// it.
constexpr UINT kMaxSurfaceSize = 16384;
// Row pitch is the width rounded up to this multiple, so a 100-pixel-wide surface gets a pitch of
// (100 + 63) / 64 * 64 = 128 bytes.
constexpr UINT kPitchAlignment = 64;

// ---------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------
using dxva_standin::Injection;

// Shared, mutex-guarded state. TakeInjected and Finish lock it from inside device-locked calls, so
// the order is always the device lock first and this mutex second.
struct State {
    std::mutex mutex;
    // One armed-failure slot per call kind, indexed by the call enum and consumed through Take.
    Injection injections[DXVA2_STANDIN_CALL_COUNT];
    dxva_standin::Journal<DXVA2_STANDIN_JOURNAL_ENTRY> journal;
    // Arrays handed out by GetDecoderConfigurations and not yet passed to CoTaskMemFree.
    // Membership is what lets CoTaskMemFree tell its own arrays from any other pointer.
    std::unordered_set<void*> configArrays;
};

State& GetState() {
    static State* state = new State;  // never destroyed: late releases still reach it
    return *state;
}

// Allocated once and never deleted, like the state, because decoder destructors and frame calls
// reach it through UpdateFrame and OpenFrame however late they run.
dxva_standin::DecoderDriver& Driver() {
    static auto* driver = new dxva_standin::DecoderDriver(kNV12, D3DFMT_YUY2);
    return *driver;
}

// Live object counts, one atomic per kind, so counting needs no lock.
// DXVA2StandinGetLiveObjectCount sums them for the ALL kind.
std::atomic<UINT> g_live[DXVA2_STANDIN_OBJECT_ALL];
// Counts Release calls made on a zero count and CoTaskMemFree calls on unknown arrays. Neither is
// freed, only counted.
std::atomic<UINT> g_overReleases{0};

// Only the sign of delta matters: a positive delta adds one and zero or a negative delta subtracts
// one.
void CountLive(DXVA2_STANDIN_OBJECT kind, int delta) {
    if (delta > 0) {
        g_live[kind].fetch_add(1);
    } else {
        g_live[kind].fetch_sub(1);
    }
}

// Consumes the armed failure for this call, if any, under the state mutex. A failed result makes
// the caller journal it and return before any argument check.
HRESULT TakeInjected(DXVA2_STANDIN_CALL call) {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.injections[call].Take();
}

// Result of a call that did its work: the injected success code when one was set.
HRESULT Done(HRESULT injected) { return SUCCEEDED(injected) ? injected : S_OK; }

// Zeroes the whole entry so fields a call never sets read as zero. Reason stays empty until Finish
// writes the real one.
DXVA2_STANDIN_JOURNAL_ENTRY NewEntry(DXVA2_STANDIN_CALL call, const void* object) {
    DXVA2_STANDIN_JOURNAL_ENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.Call = call;
    entry.Reason = "";
    entry.Object = object;
    return entry;
}

// Single exit for journaled calls: stores the result and reason, appends the entry under the state
// mutex and hands hr back so callers can return it directly.
HRESULT Finish(DXVA2_STANDIN_JOURNAL_ENTRY& entry, HRESULT hr, const char* reason) {
    entry.Result = hr;
    entry.Reason = reason;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.Add(entry);
    return hr;
}

// Live objects by kind, so that foreign, destroyed or mistyped pointers are refused.
enum class Kind { Device, Service, Surface, Decoder };
// Guards the registry separately from the state mutex, so lookups do not contend with journaling.
std::mutex g_registryMutex;
// Heap-allocated and never freed, so unregistering from a destructor that runs late still finds
// the map.
std::unordered_map<const void*, Kind>& Registry() {
    static auto* registry = new std::unordered_map<const void*, Kind>;
    return *registry;
}
// operator[] may allocate and throw bad_alloc. If an address is reused after a destroyed object
// was unregistered, the new kind simply overwrites the entry.
void Register(const void* object, Kind kind) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    Registry()[object] = kind;
}
void Unregister(const void* object) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    Registry().erase(object);
}
// Both the address and the kind must match, so a live decoder pointer passed where a surface is
// expected is refused.
bool Registered(const void* object, Kind kind) {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = Registry().find(object);
    return it != Registry().end() && it->second == kind;
}

// A reference count that ignores and counts releases past zero.
class RefCounted {
public:
    // Returns the new count, which AddRef passes straight back to the caller.
    ULONG Add() { return ++refs_; }
    // True when the object must die now.
    bool Drop(ULONG* left) {
        // Compare-and-swap loop: on a lost race, old is reloaded and the zero check runs again.
        // For example, two releases on a count of 2 leave 1 and then 0, and only the second one
        // sees old == 1.
        ULONG old = refs_.load();
        do {
            if (old == 0) {
                g_overReleases.fetch_add(1);
                *left = 0;
                return false;
            }
        } while (!refs_.compare_exchange_weak(old, old - 1));
        *left = old - 1;
        // True only for the 1 to 0 step, so exactly one caller deletes the object.
        return old == 1;
    }

private:
    // Starts at 1, so the code that creates an object owns the first reference without calling
    // AddRef.
    std::atomic<ULONG> refs_{1};
};

// Shared AddRef and Release for every COM class here: Release deletes on the last drop and returns
// the remaining count, which is 0 for an over-release.
#define DXVA2_STANDIN_REFCOUNT                                        \
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); } \
    ULONG STDMETHODCALLTYPE Release() override {                      \
        ULONG left = 0;                                               \
        if (refs_.Drop(&left)) delete this;                           \
        return left;                                                  \
    }

// ---------------------------------------------------------------------------
// Device and surfaces
// ---------------------------------------------------------------------------
class Device;

// NV12 surface in host memory: a luma plane of pitch times height bytes, followed by an
// interleaved UV plane of half the rows at the same pitch.
class Surface final : public IDirect3DSurface9 {
public:
    Surface(Device* device, UINT width, UINT height, D3DPOOL pool, DWORD dxvaType);
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // Answers IUnknown, IDirect3DResource9 and IDirect3DSurface9 with the same pointer and adds a
    // reference, as the COM rules require.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDirect3DResource9 && riid != IID_IDirect3DSurface9)
            return E_NOINTERFACE;
        *ppvObject = static_cast<IDirect3DSurface9*>(this);
        AddRef();
        return S_OK;
    }
    DXVA2_STANDIN_REFCOUNT
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    // Reports NV12 whatever format was asked for, since CreateSurface refuses any other format.
    // Fields not set here read as zero.
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) override {
        if (pDesc == nullptr) return D3DERR_INVALIDCALL;
        std::memset(pDesc, 0, sizeof(*pDesc));
        pDesc->Format = static_cast<D3DFORMAT>(kNV12);
        pDesc->Type = D3DRTYPE_SURFACE;
        pDesc->Pool = pool_;
        pDesc->MultiSampleType = D3DMULTISAMPLE_NONE;
        pDesc->Width = width_;
        pDesc->Height = height_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect() override;

    Device* OwnerDevice() const { return device_; }
    UINT Width() const { return width_; }
    UINT Height() const { return height_; }
    DWORD DxvaType() const { return dxvaType_; }
    size_t Pitch() const { return pitch_; }
    // Luma starts at byte 0 of the buffer.
    uint8_t* Luma() { return memory_.data(); }
    // Chroma starts right after pitch * height luma bytes. For a pitch of 128 and a height of 64,
    // that is offset 8192.
    uint8_t* Chroma() { return memory_.data() + pitch_ * height_; }
    // Set by LockRect and cleared by UnlockRect; StretchRect and BeginFrame refuse a locked
    // surface.
    bool locked = false;  // under the device lock

private:
    // Private so that only Release, through the refcount macro, can delete a surface.
    ~Surface();

    RefCounted refs_;
    // Taken in the constructor and dropped in the destructor, so the device outlives each of its
    // surfaces.
    Device* device_;  // one reference
    UINT width_, height_;
    D3DPOOL pool_;
    DWORD dxvaType_;
    size_t pitch_;
    // pitch * (height + height / 2) bytes, zero-filled. A 100x64 surface takes 128 * 96 = 12288
    // bytes.
    std::vector<uint8_t> memory_;
};

class Device final : public IDirect3DDevice9 {
public:
    // If Register throws, the constructor leaves before the count moves, so the live count never
    // includes a device that was never built.
    Device() {
        // Registered (which may fail for want of memory) before it is counted.
        Register(static_cast<IDirect3DDevice9*>(this), Kind::Device);
        CountLive(DXVA2_STANDIN_OBJECT_DEVICE, +1);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDirect3DDevice9) return E_NOINTERFACE;
        *ppvObject = static_cast<IDirect3DDevice9*>(this);
        AddRef();
        return S_OK;
    }
    DXVA2_STANDIN_REFCOUNT
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                                          IDirect3DSurface9* pDestSurface, const RECT* pDestRect,
                                          D3DTEXTUREFILTERTYPE Filter) override;

    // Serialises everything done with the device's objects.
    std::recursive_mutex lock;

private:
    // Unregistered first, so a lookup cannot find a device that is being destroyed.
    ~Device() {
        Unregister(static_cast<IDirect3DDevice9*>(this));
        CountLive(DXVA2_STANDIN_OBJECT_DEVICE, -1);
    }

    RefCounted refs_;
};

// Checks the registry before casting, so foreign or freed pointers are never dereferenced. A null
// device accepts a surface from any device; otherwise the surface's owner must match.
Surface* LookupSurface(IDirect3DSurface9* surface, Device* device) {
    if (!Registered(surface, Kind::Surface)) return nullptr;
    Surface* s = static_cast<Surface*>(surface);
    return device == nullptr || s->OwnerDevice() == device ? s : nullptr;
}

// The pitch and buffer come from the initialisers, in member declaration order, so pitch_ is set
// before memory_ is sized from it.
Surface::Surface(Device* device, UINT width, UINT height, D3DPOOL pool, DWORD dxvaType)
    : device_(device),
      width_(width),
      height_(height),
      pool_(pool),
      dxvaType_(dxvaType),
      pitch_((width + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment),
      memory_(pitch_ * (height + height / 2), 0) {
    // Registered (which may fail for want of memory) before the device is held and it is counted.
    Register(static_cast<IDirect3DSurface9*>(this), Kind::Surface);
    // Done only after Register has succeeded, so a throw there leaves no stray reference on the
    // device.
    device_->AddRef();
    CountLive(DXVA2_STANDIN_OBJECT_SURFACE, +1);
}

// Releases the device last, because that Release may delete the device.
Surface::~Surface() {
    Unregister(static_cast<IDirect3DSurface9*>(this));
    CountLive(DXVA2_STANDIN_OBJECT_SURFACE, -1);
    device_->Release();
}

// Hands out a new reference that the caller must release.
HRESULT Surface::GetDevice(IDirect3DDevice9** ppDevice) {
    if (ppDevice == nullptr) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *ppDevice = device_;
    return S_OK;
}

// Takes the device lock so that the lock state and checks cannot interleave with StretchRect or
// BeginFrame on another thread.
HRESULT Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    std::lock_guard<std::recursive_mutex> guard(device_->lock);
    DXVA2_STANDIN_JOURNAL_ENTRY record = NewEntry(DXVA2_STANDIN_CALL_LOCK_RECT, static_cast<IDirect3DSurface9*>(this));
    record.HasSourceRect = pRect != nullptr;
    if (pRect != nullptr) record.SourceRect = *pRect;
    // Checked before any argument, so an armed failure fires even on a call with bad arguments.
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_LOCK_RECT);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (pLockedRect == nullptr) return Finish(record, D3DERR_INVALIDCALL, "null locked rectangle");
    if (locked) return Finish(record, D3DERR_INVALIDCALL, "surface already locked");
    // Only READONLY, DISCARD and NOSYSLOCK are accepted; any other bit is refused.
    if ((Flags & ~static_cast<DWORD>(D3DLOCK_READONLY | D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK)) != 0)
        return Finish(record, D3DERR_INVALIDCALL, "unknown lock flags");
    size_t offset = 0;
    if (pRect != nullptr) {
        const RECT& r = *pRect;
        // The rectangle must be non-empty and inside the surface. The right and bottom edges are
        // exclusive, so right == width is allowed.
        if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || static_cast<UINT>(r.right) > width_ ||
            static_cast<UINT>(r.bottom) > height_)
            return Finish(record, D3DERR_INVALIDCALL, "rectangle outside the surface");
        if (r.left % 2 != 0 || r.top % 2 != 0) return Finish(record, D3DERR_INVALIDCALL, "rectangle not aligned to 2");
        // Points into the luma plane only. A rectangle at left 4 and top 2 with a pitch of 128
        // gives 2 * 128 + 4 = 260.
        offset = static_cast<size_t>(r.top) * pitch_ + static_cast<size_t>(r.left);
    }
    // Set only once every check has passed, so a failed lock leaves the surface unlocked.
    locked = true;
    pLockedRect->Pitch = static_cast<INT>(pitch_);
    pLockedRect->pBits = memory_.data() + offset;
    return Finish(record, Done(injected), "");
}

// The only journaled call with no injection point; DXVA2StandinInjectFailure refuses it to match.
HRESULT Surface::UnlockRect() {
    std::lock_guard<std::recursive_mutex> guard(device_->lock);
    DXVA2_STANDIN_JOURNAL_ENTRY record =
        NewEntry(DXVA2_STANDIN_CALL_UNLOCK_RECT, static_cast<IDirect3DSurface9*>(this));
    if (!locked) return Finish(record, D3DERR_INVALIDCALL, "surface not locked");
    locked = false;
    return Finish(record, S_OK, "");
}

// Resolves an optional rectangle against a surface; false when it does not fit.
bool Resolve(const RECT* rect, const Surface& s, RECT* out) {
    // A null rectangle means the whole surface.
    if (rect == nullptr) {
        *out = {0, 0, static_cast<LONG>(s.Width()), static_cast<LONG>(s.Height())};
        return true;
    }
    *out = *rect;
    // Stricter than LockRect: all four edges must be even, so the halved chroma rows and UV pairs
    // line up with the luma rectangle.
    return rect->left >= 0 && rect->top >= 0 && rect->right > rect->left && rect->bottom > rect->top &&
           static_cast<UINT>(rect->right) <= s.Width() && static_cast<UINT>(rect->bottom) <= s.Height() &&
           rect->left % 2 == 0 && rect->top % 2 == 0 && rect->right % 2 == 0 && rect->bottom % 2 == 0;
}

// Nearest-sample copy between two surfaces of this device. Both rectangles may differ in size, and
// the filter value is only checked, never used.
HRESULT Device::StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                            const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    DXVA2_STANDIN_JOURNAL_ENTRY record = NewEntry(DXVA2_STANDIN_CALL_STRETCH_RECT, pSourceSurface);
    record.Target = pDestSurface;
    record.HasSourceRect = pSourceRect != nullptr;
    record.HasDestRect = pDestRect != nullptr;
    if (pSourceRect != nullptr) record.SourceRect = *pSourceRect;
    if (pDestRect != nullptr) record.DestRect = *pDestRect;
    record.Filter = Filter;
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_STRETCH_RECT);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    // Both surfaces must belong to this device, which also proves both pointers are live surfaces.
    Surface* src = LookupSurface(pSourceSurface, this);
    Surface* dst = LookupSurface(pDestSurface, this);
    if (src == nullptr || dst == nullptr) return Finish(record, D3DERR_INVALIDCALL, "not a surface of this device");
    // Refused because source and destination rows would overlap during the copy.
    if (src == dst) return Finish(record, D3DERR_INVALIDCALL, "source and destination are the same surface");
    if (src->locked || dst->locked) return Finish(record, D3DERR_INVALIDCALL, "a surface is locked");
    if (Filter != D3DTEXF_NONE && Filter != D3DTEXF_POINT && Filter != D3DTEXF_LINEAR)
        return Finish(record, D3DERR_INVALIDCALL, "unknown filter");
    // Resolve fills from and to with the full surface when a rectangle is null.
    RECT from, to;
    if (!Resolve(pSourceRect, *src, &from) || !Resolve(pDestRect, *dst, &to))
        return Finish(record, D3DERR_INVALIDCALL, "rectangle outside its surface or not aligned to 2");
    // Nearest sample; chroma pairs on the half-resolution grid.
    const size_t fw = static_cast<size_t>(from.right - from.left), fh = static_cast<size_t>(from.bottom - from.top);
    const size_t tw = static_cast<size_t>(to.right - to.left), th = static_cast<size_t>(to.bottom - to.top);
    // Each destination row y reads source row from.top + y * fh / th. For a 4-row source shrunk to
    // 2 rows, rows 0 and 2 are read.
    for (size_t y = 0; y < th; ++y) {
        const uint8_t* s = src->Luma() + (from.top + y * fh / th) * src->Pitch() + from.left;
        uint8_t* d = dst->Luma() + (to.top + y) * dst->Pitch() + to.left;
        for (size_t x = 0; x < tw; ++x) d[x] = s[x * fw / tw];
    }
    // Chroma has half the rows. Source chroma row from.top / 2 + y * fh / th stays below from.top
    // / 2 + fh / 2, because y < th / 2.
    for (size_t y = 0; y < th / 2; ++y) {
        const uint8_t* s = src->Chroma() + (from.top / 2 + y * fh / th) * src->Pitch() + from.left;
        uint8_t* d = dst->Chroma() + (to.top / 2 + y) * dst->Pitch() + to.left;
        for (size_t x = 0; x < tw / 2; ++x) {
            // Scales whole UV pairs, then doubles to a byte index. For a width of 8 shrunk to 4,
            // destination pairs 0 and 1 read source pairs 0 and 2, at bytes 0 and 4.
            const size_t sx = 2 * (x * fw / tw);
            d[2 * x] = s[sx];
            d[2 * x + 1] = s[sx + 1];
        }
    }
    return Finish(record, Done(injected), "");
}

// ---------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------
class Service;

// Decoder bound to one device and a fixed set of render targets. Calls must go BeginFrame, then
// GetBuffer, ReleaseBuffer and Execute, then EndFrame; each open frame is logged with the driver
// under a serial.
class Decoder final : public IDirectXVideoDecoder {
public:
    Decoder(Device* device, const GUID& profile, const DXVA2_VideoDesc& desc, const DXVA2_ConfigPictureDecode& config,
            std::vector<Surface*> targets)
        : device_(device), profile_(profile), desc_(desc), config_(config), targets_(std::move(targets)) {
        // Registered (which may fail for want of memory) before anything is held or counted.
        Register(static_cast<IDirectXVideoDecoder*>(this), Kind::Decoder);
        device_->AddRef();
        for (Surface* t : targets_) t->AddRef();
        // Buffer sizes are read from the driver once, here, for the decoder's sample size, and
        // stay fixed for its life.
        for (UINT type = 0; type < DXVA2_NumBufferTypes; ++type)
            buffers_[type].size = Driver().BufferSize(type, desc.SampleWidth, desc.SampleHeight);
        CountLive(DXVA2_STANDIN_OBJECT_DECODER, +1);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDirectXVideoDecoder) return E_NOINTERFACE;
        *ppvObject = static_cast<IDirectXVideoDecoder*>(this);
        AddRef();
        return S_OK;
    }
    DXVA2_STANDIN_REFCOUNT
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT BufferType, void** ppBuffer, UINT* pBufferSize) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT BufferType) override;
    HRESULT STDMETHODCALLTYPE BeginFrame(IDirect3DSurface9* pRenderTarget, void* pvPVPData) override;
    HRESULT STDMETHODCALLTYPE EndFrame(HANDLE* pHandleComplete) override;
    HRESULT STDMETHODCALLTYPE Execute(const DXVA2_DecodeExecuteParams* pExecuteParams) override;

private:
    // An open frame is closed as aborted and unstamped before the targets and the device are
    // released.
    ~Decoder() {
        Unregister(static_cast<IDirectXVideoDecoder*>(this));
        if (open_) CloseFrame(E_ABORT, false);
        for (Surface* t : targets_) t->Release();
        CountLive(DXVA2_STANDIN_OBJECT_DECODER, -1);
        device_->Release();
    }
    // Marks the driver's record for serial_ as ended, then clears the open state so the next
    // BeginFrame may start a new frame.
    void CloseFrame(HRESULT result, bool stamped) {
        Driver().UpdateFrame(serial_, [&](DxvaStandinFrame& frame) {
            frame.Ended = true;
            frame.EndResult = result;
            frame.Stamped = stamped;
        });
        open_ = false;
        serial_ = 0;
        target_ = nullptr;
    }

    using Buffer = dxva_standin::DecoderBuffer;

    RefCounted refs_;
    Device* device_;
    GUID profile_;
    DXVA2_VideoDesc desc_;
    DXVA2_ConfigPictureDecode config_;
    // Only these surfaces may be passed to BeginFrame.
    std::vector<Surface*> targets_;  // one reference each
    // One slot per buffer type, holding its size and whether it is currently held.
    Buffer buffers_[DXVA2_NumBufferTypes];
    // True from a successful BeginFrame until EndFrame or the destructor closes the frame.
    bool open_ = false;
    // Zero while no frame is open; otherwise the id OpenFrame returned, which is also written into
    // the picture by EndFrame.
    uint64_t serial_ = 0;
    Surface* target_ = nullptr;
    // BeginFrame results from calls made while no frame was open, carried into the next frame that
    // opens.
    std::vector<HRESULT> pendingBegins_;
};

// Under the device lock. Both outputs are cleared before any check, so every failure leaves a null
// pointer and a zero size.
HRESULT Decoder::GetBuffer(UINT BufferType, void** ppBuffer, UINT* pBufferSize) try {
    std::lock_guard<std::recursive_mutex> guard(device_->lock);
    DXVA2_STANDIN_JOURNAL_ENTRY record =
        NewEntry(DXVA2_STANDIN_CALL_GET_BUFFER, static_cast<IDirectXVideoDecoder*>(this));
    record.BufferType = BufferType;
    record.Serial = serial_;
    if (ppBuffer != nullptr) *ppBuffer = nullptr;
    if (pBufferSize != nullptr) *pBufferSize = 0;
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_GET_BUFFER);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (ppBuffer == nullptr || pBufferSize == nullptr) return Finish(record, E_POINTER, "null argument");
    if (BufferType >= DXVA2_NumBufferTypes) return Finish(record, E_INVALIDARG, "unknown buffer type");
    Buffer& buffer = buffers_[BufferType];
    // AcquireBuffer returns a reason string when it refuses and null when it grants the buffer.
    if (const char* refusal = dxva_standin::AcquireBuffer(buffer, pBufferSize, ppBuffer))
        return Finish(record, E_INVALIDARG, refusal);
    record.BufferSize = buffer.size;
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT Decoder::ReleaseBuffer(UINT BufferType) {
    // Does not check for an open frame; only the held flag of the type decides.
    std::lock_guard<std::recursive_mutex> guard(device_->lock);
    DXVA2_STANDIN_JOURNAL_ENTRY record =
        NewEntry(DXVA2_STANDIN_CALL_RELEASE_BUFFER, static_cast<IDirectXVideoDecoder*>(this));
    record.BufferType = BufferType;
    record.Serial = serial_;
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_RELEASE_BUFFER);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (BufferType >= DXVA2_NumBufferTypes) return Finish(record, E_INVALIDARG, "unknown buffer type");
    // Refuses a second release of the same type.
    if (!buffers_[BufferType].held) return Finish(record, E_INVALIDARG, "buffer type not held");
    buffers_[BufferType].held = false;
    return Finish(record, Done(injected), "");
}

// Check order matters: injection, an already-open frame, protected data, target membership, then
// the lock. Only the first failing check is reported.
HRESULT Decoder::BeginFrame(IDirect3DSurface9* pRenderTarget, void* pvPVPData) {
    std::lock_guard<std::recursive_mutex> guard(device_->lock);
    DXVA2_STANDIN_JOURNAL_ENTRY record =
        NewEntry(DXVA2_STANDIN_CALL_BEGIN_FRAME, static_cast<IDirectXVideoDecoder*>(this));
    record.Target = pRenderTarget;
    record.Serial = serial_;
    // Failures while no frame is open are queued for the next frame's log. A failure while a frame
    // is open is only journaled.
    auto answer = [&](HRESULT hr, const char* reason) {
        if (!open_) dxva_standin::LogStep([&] { pendingBegins_.push_back(hr); });
        return Finish(record, hr, reason);
    };
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_BEGIN_FRAME);
    if (FAILED(injected)) return answer(injected, "injected");
    // No second frame may be opened before EndFrame.
    if (open_) return answer(E_INVALIDARG, "a frame is already open on this decoder");
    if (pvPVPData != nullptr) return answer(E_INVALIDARG, "protected playback data is not supported");
    Surface* target = LookupSurface(pRenderTarget, device_);
    // The surface must be both live on this device and one of the targets given at creation.
    if (target == nullptr || std::find(targets_.begin(), targets_.end(), target) == targets_.end())
        return answer(E_INVALIDARG, "not a render target of this decoder");
    if (target->locked) return answer(E_INVALIDARG, "render target is locked");

    DxvaStandinFrame frame{};
    frame.Decoder = static_cast<IDirectXVideoDecoder*>(this);
    frame.Profile = profile_;
    frame.Width = desc_.SampleWidth;
    frame.Height = desc_.SampleHeight;
    frame.Format = static_cast<UINT>(desc_.Format);
    frame.Config = config_;
    frame.Output = static_cast<IDirect3DSurface9*>(target);
    frame.Slice = 0;
    const HRESULT result = Done(injected);
    // The moved-from vector is left in an unspecified state, so it is cleared to start the next
    // frame's queue empty.
    frame.BeginResults = std::move(pendingBegins_);
    pendingBegins_.clear();
    dxva_standin::LogStep([&] { frame.BeginResults.push_back(result); });
    frame.EndResult = S_OK;
    // The driver assigns the serial. The frame is recorded as open until CloseFrame updates it.
    serial_ = Driver().OpenFrame(std::move(frame));
    open_ = true;
    target_ = target;
    record.Serial = serial_;
    return Finish(record, result, "");
}

// Each call is recorded as a submission on the open frame, whether it succeeds or fails.
HRESULT Decoder::Execute(const DXVA2_DecodeExecuteParams* pExecuteParams) {
    std::lock_guard<std::recursive_mutex> guard(device_->lock);
    DXVA2_STANDIN_JOURNAL_ENTRY record = NewEntry(DXVA2_STANDIN_CALL_EXECUTE, static_cast<IDirectXVideoDecoder*>(this));
    record.Serial = serial_;
    if (pExecuteParams != nullptr) record.Count = pExecuteParams->NumCompBuffers;
    DxvaStandinSubmission submission{S_OK, "", {}};
    // With no open frame there is no frame record to append to, so only the journal sees the call.
    auto answer = [&](HRESULT hr, const char* reason) {
        if (open_) {
            submission.Result = hr;
            submission.Reason = reason;
            // A failed submission keeps its result and reason but drops any buffers gathered
            // before the refusal.
            if (FAILED(hr)) submission.Buffers.clear();
            Driver().UpdateFrame(serial_,
                                 [&](DxvaStandinFrame& frame) { frame.Submissions.push_back(std::move(submission)); });
        }
        return Finish(record, hr, reason);
    };
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_EXECUTE);
    if (FAILED(injected)) return answer(injected, "injected");
    // The injection check comes first, so an injected failure with no open frame is still
    // journaled as injected.
    if (!open_) return answer(E_INVALIDARG, "no frame is open on this decoder");
    if (pExecuteParams == nullptr || pExecuteParams->NumCompBuffers == 0 ||
        pExecuteParams->pCompressedBuffers == nullptr)
        return answer(E_INVALIDARG, "no buffers");
    // Read once for the whole call, so every buffer of one submission is handled the same way.
    const bool keepBytes = Driver().FrameLogEnabled();
    // Stops at the first buffer that TakeSubmitted refuses; buffers already taken stay in the
    // submission until the failure clears them.
    for (UINT i = 0; i < pExecuteParams->NumCompBuffers; ++i) {
        const DXVA2_DecodeBufferDesc& desc = pExecuteParams->pCompressedBuffers[i];
        if (const char* refusal =
                dxva_standin::TakeSubmitted(desc, desc.CompressedBufferType, buffers_, keepBytes, &submission.Buffers))
            return answer(E_INVALIDARG, refusal);
    }
    return answer(Done(injected), "");
}

// The output pointer is cleared at once and is never set here, so callers always get a null
// handle.
HRESULT Decoder::EndFrame(HANDLE* pHandleComplete) {
    std::lock_guard<std::recursive_mutex> guard(device_->lock);
    DXVA2_STANDIN_JOURNAL_ENTRY record =
        NewEntry(DXVA2_STANDIN_CALL_END_FRAME, static_cast<IDirectXVideoDecoder*>(this));
    record.Serial = serial_;
    if (pHandleComplete != nullptr) *pHandleComplete = nullptr;
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_END_FRAME);
    // An injected failure still closes an open frame, marked with that result and unstamped.
    if (FAILED(injected)) {
        if (open_) CloseFrame(injected, false);
        return Finish(record, injected, "injected");
    }
    if (!open_) return Finish(record, E_INVALIDARG, "no frame is open on this decoder");
    // Writes serial_ into the target's planes before CloseFrame sets it back to zero.
    dxva_standin::StampNV12(target_->Luma(), target_->Chroma(), target_->Pitch(), desc_.SampleWidth, desc_.SampleHeight,
                            serial_);
    const HRESULT result = Done(injected);
    CloseFrame(result, true);
    return Finish(record, result, "");
}

// ---------------------------------------------------------------------------
// Services (one object answers both service interfaces)
// ---------------------------------------------------------------------------
class Service final : public IDirectXVideoDecoderService {
public:
    // Holds one device reference for its whole life. It is not registered, so it cannot be found
    // through the registry.
    explicit Service(Device* device) : device_(device) {
        device_->AddRef();
        CountLive(DXVA2_STANDIN_OBJECT_SERVICE, +1);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // One object serves both service interfaces, so either identifier returns the decoder-service
    // pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (riid != IID_IUnknown && riid != IID_IDirectXVideoAccelerationService &&
            riid != IID_IDirectXVideoDecoderService)
            return E_NOINTERFACE;
        *ppvObject = static_cast<IDirectXVideoDecoderService*>(this);
        AddRef();
        return S_OK;
    }
    DXVA2_STANDIN_REFCOUNT
    HRESULT STDMETHODCALLTYPE CreateSurface(UINT Width, UINT Height, UINT BackBuffers, D3DFORMAT Format, D3DPOOL Pool,
                                            DWORD Usage, DWORD DxvaType, IDirect3DSurface9** ppSurface,
                                            HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE GetDecoderConfigurations(REFGUID Guid, const DXVA2_VideoDesc* pVideoDesc, void* pReserved,
                                                       UINT* pCount, DXVA2_ConfigPictureDecode** ppConfigs) override;
    HRESULT STDMETHODCALLTYPE CreateVideoDecoder(REFGUID Guid, const DXVA2_VideoDesc* pVideoDesc,
                                                 const DXVA2_ConfigPictureDecode* pConfig,
                                                 IDirect3DSurface9** ppDecoderRenderTargets, UINT NumRenderTargets,
                                                 IDirectXVideoDecoder** ppDecode) override;

private:
    // Counted down before the device reference is dropped.
    ~Service() {
        CountLive(DXVA2_STANDIN_OBJECT_SERVICE, -1);
        device_->Release();
    }

    RefCounted refs_;
    Device* device_;
};

// Creates BackBuffers + 1 surfaces, or none at all. It takes no device lock and refers only to
// this service's device.
HRESULT Service::CreateSurface(UINT Width, UINT Height, UINT BackBuffers, D3DFORMAT Format, D3DPOOL Pool, DWORD Usage,
                               DWORD DxvaType, IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) try {
    DXVA2_STANDIN_JOURNAL_ENTRY record = NewEntry(DXVA2_STANDIN_CALL_CREATE_SURFACE, this);
    record.Width = Width;
    record.Height = Height;
    record.BackBuffers = BackBuffers;
    record.Format = Format;
    record.Pool = Pool;
    record.DxvaType = DxvaType;
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_CREATE_SURFACE);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (ppSurface == nullptr) return Finish(record, E_POINTER, "null surface array");
    if (Width == 0 || Height == 0 || Width > kMaxSurfaceSize || Height > kMaxSurfaceSize)
        return Finish(record, E_INVALIDARG, "width or height out of range");
    if (static_cast<DWORD>(Format) != kNV12) return Finish(record, E_INVALIDARG, "format is not NV12");
    if (Width % 2 != 0 || Height % 2 != 0) return Finish(record, E_INVALIDARG, "NV12 needs an even width and height");
    if (Pool != D3DPOOL_DEFAULT) return Finish(record, E_INVALIDARG, "video surfaces live in the default pool");
    if (Usage != 0) return Finish(record, E_INVALIDARG, "unknown usage");
    if (DxvaType > DXVA2_VideoSoftwareRenderTarget) return Finish(record, E_INVALIDARG, "unknown surface type");
    if (pSharedHandle != nullptr) return Finish(record, E_INVALIDARG, "shared surfaces are not supported");
    // Also keeps the loop below finite: with BackBuffers at its maximum, made <= BackBuffers could
    // never become false.
    if (BackBuffers >= 1024) return Finish(record, E_INVALIDARG, "too many back buffers");
    UINT made = 0;
    try {
        // made counts the surfaces built so far. BackBuffers = 2 fills ppSurface[0], [1] and [2].
        for (; made <= BackBuffers; ++made) ppSurface[made] = new Surface(device_, Width, Height, Pool, DxvaType);
    } catch (const std::bad_alloc&) {
        // The surfaces made before the one that failed go again: the caller gets none.
        for (UINT i = 0; i < made; ++i) {
            // Drops each surface's only reference, which deletes it and releases its hold on the
            // device.
            ppSurface[i]->Release();
            ppSurface[i] = nullptr;
        }
        return Finish(record, E_OUTOFMEMORY, "out of host memory");
    }
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT Service::GetDecoderConfigurations(REFGUID Guid, const DXVA2_VideoDesc* pVideoDesc, void* pReserved,
                                          UINT* pCount, DXVA2_ConfigPictureDecode** ppConfigs) try {
    // A null ppConfigs is allowed and asks for the count alone; pCount must not be null.
    DXVA2_STANDIN_JOURNAL_ENTRY record = NewEntry(DXVA2_STANDIN_CALL_GET_DECODER_CONFIGURATIONS, this);
    record.Guid = Guid;
    if (pVideoDesc != nullptr) record.VideoDesc = *pVideoDesc;
    if (pCount != nullptr) *pCount = 0;
    if (ppConfigs != nullptr) *ppConfigs = nullptr;
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_GET_DECODER_CONFIGURATIONS);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (pVideoDesc == nullptr || pCount == nullptr) return Finish(record, E_POINTER, "null argument");
    if (pReserved != nullptr) return Finish(record, E_INVALIDARG, "reserved argument not null");
    std::vector<DXVA2_ConfigPictureDecode> configs;
    if (!Driver().ConfigsFor(Guid, pVideoDesc->SampleWidth, pVideoDesc->SampleHeight,
                             static_cast<UINT>(pVideoDesc->Format), &configs))
        return Finish(record, E_INVALIDARG, "decoder profile not listed");
    // No array is allocated for an empty list, so the caller gets a count of 0 and a null pointer.
    if (ppConfigs != nullptr && !configs.empty()) {
        void* array = std::malloc(configs.size() * sizeof(DXVA2_ConfigPictureDecode));
        if (array == nullptr) return Finish(record, E_OUTOFMEMORY, "out of host memory");
        // Freed again unless it is tracked for CoTaskMemFree.
        std::unique_ptr<void, void (*)(void*)> owned(array, std::free);
        std::memcpy(array, configs.data(), configs.size() * sizeof(DXVA2_ConfigPictureDecode));
        {
            State& s = GetState();
            std::lock_guard<std::mutex> lock(s.mutex);
            s.configArrays.insert(array);
        }
        // Ownership passes to configArrays only after the insert succeeds. If the insert throws,
        // unique_ptr frees the array.
        owned.release();
        CountLive(DXVA2_STANDIN_OBJECT_CONFIG_ARRAY, +1);
        *ppConfigs = static_cast<DXVA2_ConfigPictureDecode*>(array);
    }
    *pCount = static_cast<UINT>(configs.size());
    record.Count = *pCount;
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

HRESULT Service::CreateVideoDecoder(REFGUID Guid, const DXVA2_VideoDesc* pVideoDesc,
                                    const DXVA2_ConfigPictureDecode* pConfig,
                                    IDirect3DSurface9** ppDecoderRenderTargets, UINT NumRenderTargets,
                                    IDirectXVideoDecoder** ppDecode) try {
    // The output is cleared before any check, so a failed call leaves a null decoder.
    DXVA2_STANDIN_JOURNAL_ENTRY record = NewEntry(DXVA2_STANDIN_CALL_CREATE_VIDEO_DECODER, this);
    record.Guid = Guid;
    record.Count = NumRenderTargets;
    if (pVideoDesc != nullptr) record.VideoDesc = *pVideoDesc;
    if (pConfig != nullptr) record.Config = *pConfig;
    if (ppDecode != nullptr) *ppDecode = nullptr;
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_CREATE_VIDEO_DECODER);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (pVideoDesc == nullptr || pConfig == nullptr || ppDecode == nullptr)
        return Finish(record, E_POINTER, "null argument");
    // The driver judges the profile, size, format and config, and returns a reason when it
    // refuses.
    if (const char* refusal = Driver().CheckDecoder(Guid, pVideoDesc->SampleWidth, pVideoDesc->SampleHeight,
                                                    static_cast<UINT>(pVideoDesc->Format), *pConfig))
        return Finish(record, E_INVALIDARG, refusal);
    if (NumRenderTargets == 0 || ppDecoderRenderTargets == nullptr)
        return Finish(record, E_INVALIDARG, "no render targets");
    std::vector<Surface*> targets;
    // Every target is checked before the decoder is built, so a bad target anywhere means no
    // decoder and no references taken.
    for (UINT i = 0; i < NumRenderTargets; ++i) {
        Surface* t = LookupSurface(ppDecoderRenderTargets[i], device_);
        if (t == nullptr) return Finish(record, E_INVALIDARG, "render target is not a surface of this device");
        if (t->DxvaType() != DXVA2_VideoDecoderRenderTarget)
            return Finish(record, E_INVALIDARG, "surface is not a decoder render target");
        if (static_cast<UINT>(pVideoDesc->Format) != kNV12)
            return Finish(record, E_INVALIDARG, "render targets are NV12 but the decoder's format is not");
        if (t->Width() < pVideoDesc->SampleWidth || t->Height() < pVideoDesc->SampleHeight)
            return Finish(record, E_INVALIDARG, "render target smaller than the decoder's pictures");
        targets.push_back(t);
    }
    // The decoder takes its own reference on each target and on the device. The caller receives
    // the first reference.
    Decoder* decoder = new Decoder(device_, Guid, *pVideoDesc, *pConfig, std::move(targets));
    *ppDecode = decoder;
    record.Target = static_cast<IDirectXVideoDecoder*>(decoder);
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

}  // namespace
}  // namespace dxva2_standin

using namespace dxva2_standin;

extern "C" {

// Checks the device through the registry before the cast, so only devices created by
// DXVA2StandinCreateDevice9 are accepted.
DXVA2_STANDIN_API HRESULT WINAPI DXVA2CreateVideoService(IDirect3DDevice9* pDD, REFIID riid, void** ppService) try {
    DXVA2_STANDIN_JOURNAL_ENTRY record = NewEntry(DXVA2_STANDIN_CALL_CREATE_VIDEO_SERVICE, pDD);
    record.Guid = riid;
    if (ppService != nullptr) *ppService = nullptr;
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_CREATE_VIDEO_SERVICE);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (ppService == nullptr) return Finish(record, E_POINTER, "null output");
    if (!Registered(pDD, Kind::Device)) return Finish(record, E_INVALIDARG, "not a device of the stand-in");
    if (riid != IID_IDirectXVideoAccelerationService && riid != IID_IDirectXVideoDecoderService)
        return Finish(record, E_NOINTERFACE, "not a video service identifier");
    // The service holds a device reference, so the caller may release the device first.
    Service* service = new Service(static_cast<Device*>(pDD));
    *ppService = static_cast<IDirectXVideoDecoderService*>(service);
    record.Target = *ppService;
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

DXVA2_STANDIN_API void WINAPI CoTaskMemFree(void* pv) try {
    // Frees only arrays found in configArrays. The erase and the membership test happen in one
    // locked step, so two frees of the same array free it once.
    if (pv == nullptr) return;
    State& s = GetState();
    bool known;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        known = s.configArrays.erase(pv) != 0;
    }
    if (!known) {
        g_overReleases.fetch_add(1);  // not ours, or freed twice: counted, not freed
        return;
    }
    CountLive(DXVA2_STANDIN_OBJECT_CONFIG_ARRAY, -1);
    std::free(pv);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

DXVA2_STANDIN_API void DXVA2StandinReset() try {
    // Clears the injections and the journal under the mutex, then the driver's state. Live counts
    // and the over-release count are kept.
    State& s = GetState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (Injection& injection : s.injections) injection = Injection{};
        s.journal.Reset();
    }
    Driver().Reset();
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

DXVA2_STANDIN_API HRESULT DXVA2StandinCreateDevice9(IDirect3DDevice9** ppDevice) try {
    // Journaled with a null object until the device exists; record.Object is filled in on success.
    DXVA2_STANDIN_JOURNAL_ENTRY record = NewEntry(DXVA2_STANDIN_CALL_CREATE_DEVICE, nullptr);
    if (ppDevice != nullptr) *ppDevice = nullptr;
    const HRESULT injected = TakeInjected(DXVA2_STANDIN_CALL_CREATE_DEVICE);
    if (FAILED(injected)) return Finish(record, injected, "injected");
    if (ppDevice == nullptr) return Finish(record, E_POINTER, "null output");
    Device* device = new Device;
    *ppDevice = device;
    record.Object = device;
    return Finish(record, Done(injected), "");
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(E_OUTOFMEMORY)

DXVA2_STANDIN_API void DXVA2StandinSetDecoderProfile(REFGUID profile, UINT maxWidth, UINT maxHeight,
                                                     const D3DFORMAT* formats, UINT formatCount,
                                                     const DXVA2_ConfigPictureDecode* configs, UINT configCount) try {
    // Formats and configs are copied into the profile, and a null array counts as empty whatever
    // count is given.
    dxva_standin::DecoderDriver::Profile p{profile, maxWidth, maxHeight, {}, {}};
    for (UINT i = 0; formats != nullptr && i < formatCount; ++i) p.Formats.push_back(static_cast<UINT>(formats[i]));
    for (UINT i = 0; configs != nullptr && i < configCount; ++i) p.Configs.push_back(configs[i]);
    Driver().SetProfile(p);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

DXVA2_STANDIN_API void DXVA2StandinSetDecoderBufferSize(UINT type, UINT bytes) try {
    // Sizes are read when a decoder is constructed, so this affects decoders created afterwards.
    Driver().SetBufferSize(type, bytes);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())
DXVA2_STANDIN_API void DXVA2StandinSetFrameLog(BOOL enabled, UINT limit) try {
    // Any non-FALSE BOOL value turns logging on.
    Driver().SetFrameLog(enabled != FALSE, limit);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())
DXVA2_STANDIN_API void DXVA2StandinClearFrames() try { Driver().ClearFrames(); }
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

DXVA2_STANDIN_API BOOL DXVA2StandinInjectFailure(DXVA2_STANDIN_CALL call, UINT skip, UINT count, HRESULT hr) try {
    // UnlockRect never consumes an injection, so arming one for it is refused rather than left to
    // wait forever.
    if (static_cast<UINT>(call) >= DXVA2_STANDIN_CALL_COUNT || call == DXVA2_STANDIN_CALL_UNLOCK_RECT) return FALSE;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Replaces any injection already armed for the call.
    s.injections[call] = Injection::Armed(skip, count, hr);
    return TRUE;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(FALSE)

DXVA2_STANDIN_API void DXVA2StandinSetJournalEnabled(BOOL enabled) try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.SetEnabled(enabled != FALSE);
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

DXVA2_STANDIN_API void DXVA2StandinClearJournal() try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.journal.Clear();
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(void())

DXVA2_STANDIN_API UINT DXVA2StandinGetJournalSize() try {
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Read under the same mutex that Finish appends under, so the size is consistent with Finish.
    return s.journal.Size();
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(0)

DXVA2_STANDIN_API BOOL DXVA2StandinGetJournalEntry(UINT index, DXVA2_STANDIN_JOURNAL_ENTRY* pEntry) try {
    if (pEntry == nullptr) return FALSE;
    State& s = GetState();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Copies the entry out under the lock; an index past the end yields FALSE.
    return s.journal.Get(index, pEntry) ? TRUE : FALSE;
}
WIN_STANDIN_CATCH_OUT_OF_MEMORY(FALSE)

DXVA2_STANDIN_API UINT DXVA2StandinGetLiveObjectCount(DXVA2_STANDIN_OBJECT kind) {
    // ALL sums every kind; the atomic loads are separate, so the total may mix counts taken at
    // different moments.
    if (kind == DXVA2_STANDIN_OBJECT_ALL) {
        UINT total = 0;
        for (const auto& count : g_live) total += count.load();
        return total;
    }
    // Any out-of-range kind reads as 0 instead of indexing past the array.
    return static_cast<UINT>(kind) < DXVA2_STANDIN_OBJECT_ALL ? g_live[kind].load() : 0;
}

DXVA2_STANDIN_API UINT DXVA2StandinGetOverReleaseCount() { return g_overReleases.load(); }

}  // extern "C"

// Returns a copy of the driver's frame records, so the caller may keep it while decoding goes on.
DXVA2_STANDIN_API std::vector<DxvaStandinFrame> DXVA2StandinGetFrames() try { return Driver().Frames(); }
WIN_STANDIN_CATCH_OUT_OF_MEMORY(std::vector<DxvaStandinFrame>())
