// Internal pieces shared by the stand-in's sources.
#pragma once

#include <d3d11.h>
#include <d3d11_standin_test.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace d3d11_standin {

// ---------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------
struct FormatInfo {
    DXGI_FORMAT format;
    UINT elementBytes;  // bytes per texel; for two-plane formats per luma sample
    bool twoPlane;      // luma rows then interleaved chroma rows of half height
    bool evenWidth;     // width (and box x) must be even
    bool evenHeight;    // height (and box y) must be even
    int group;          // formats of one group share their bit layout and copy into each other
    bool video;         // may carry the decoder and video-encoder bind flags
};

// The table entry of a format the stand-in knows, or null. Ignores the support switch.
const FormatInfo* FindFormat(DXGI_FORMAT format);
// Known and switched on.
bool IsFormatSupported(DXGI_FORMAT format);
// D3D11_FORMAT_SUPPORT bits of a known format.
UINT FormatSupportBits(const FormatInfo& info);

// Bytes and rows of one subresource of width x height texels.
struct SubresourceLayout {
    UINT width;
    UINT height;
    UINT rowBytes;  // bytes of texel data in one row
    UINT rowPitch;  // rowBytes aligned
    UINT rows;      // all planes
    uint64_t size;  // rowPitch * rows
};
// Size of a mip level: halved per level, never below 1.
inline UINT MipSize(UINT size, UINT mip) {
    const UINT s = mip < 32 ? size >> mip : 0;
    return s != 0 ? s : 1;
}

SubresourceLayout LayoutOf(const FormatInfo& info, UINT width, UINT height, UINT pitchAlignment);

// ---------------------------------------------------------------------------
// Process-wide controls, journal and counters
// ---------------------------------------------------------------------------
struct DriverTypeSetting {
    bool available;
    D3D_FEATURE_LEVEL maxLevel;
};

DriverTypeSetting GetDriverType(D3D_DRIVER_TYPE type);
bool DebugLayerAvailable();
UINT RowPitchAlignment();
bool InterfaceHidden(REFIID iid);

// Counts one call of the kind; answers the injected failure for it, or S_OK.
HRESULT TakeInjectedFailure(D3D11_STANDIN_CALL call);

// A zeroed entry of the kind, to be filled and recorded.
D3D11_STANDIN_JOURNAL_ENTRY NewEntry(D3D11_STANDIN_CALL call);
void Record(const D3D11_STANDIN_JOURNAL_ENTRY& entry);
// Completes the entry with its result and reason, records it and hands the result back.
inline HRESULT Finish(D3D11_STANDIN_JOURNAL_ENTRY& entry, HRESULT hr, const char* reason) {
    entry.Result = hr;
    entry.Reason = reason;
    Record(entry);
    return hr;
}

void CountLive(D3D11_STANDIN_OBJECT kind, int delta);

// Profiles, buffer sizes and frame log of the video decoder (output formats as DXGI_FORMAT).
dxva_standin::DecoderDriver& VideoDriver();
void CountThreadingViolation();
void CountOverRelease();

// ---------------------------------------------------------------------------
// Reference counts: a public count (AddRef/Release) and an internal one (children
// holding their device, shared compute images holding their texture). The object is
// destroyed when both reach zero. One 64-bit word holds both so the test is atomic.
// ---------------------------------------------------------------------------
class RefCount {
public:
    // Starts with one public reference.
    RefCount() : word_(1) {}

    ULONG AddPublic() { return static_cast<ULONG>((word_.fetch_add(1) + 1) & 0xffffffffu); }

    // Answers the new public count; *destroy tells whether the object must die now.
    ULONG ReleasePublic(bool* destroy) {
        uint64_t old = word_.load();
        do {
            if ((old & 0xffffffffu) == 0) {
                CountOverRelease();
                *destroy = false;
                return 0;
            }
        } while (!word_.compare_exchange_weak(old, old - 1));
        *destroy = (old - 1) == 0;
        return static_cast<ULONG>((old - 1) & 0xffffffffu);
    }

    void AddInternal() { word_.fetch_add(uint64_t{1} << 32); }

    bool ReleaseInternal() {
        uint64_t old = word_.load();
        do {
            if ((old >> 32) == 0) {
                CountOverRelease();
                return false;
            }
        } while (!word_.compare_exchange_weak(old, old - (uint64_t{1} << 32)));
        return (old - (uint64_t{1} << 32)) == 0;
    }

private:
    std::atomic<uint64_t> word_;
};

// ---------------------------------------------------------------------------
// Private data of a device or a texture
// ---------------------------------------------------------------------------
class PrivateDataStore {
public:
    PrivateDataStore() = default;
    PrivateDataStore(const PrivateDataStore&) = delete;
    PrivateDataStore& operator=(const PrivateDataStore&) = delete;
    ~PrivateDataStore();

    HRESULT Get(const void* owner, REFGUID guid, UINT* pDataSize, void* pData);
    HRESULT Set(const void* owner, REFGUID guid, UINT dataSize, const void* pData);
    HRESULT SetInterface(const void* owner, REFGUID guid, const IUnknown* pData);

private:
    struct Entry {
        std::vector<uint8_t> bytes;
        IUnknown* object = nullptr;  // one reference held
    };
    struct GuidLess {
        bool operator()(const GUID& a, const GUID& b) const;
    };
    void Clear(Entry& entry);

    std::mutex mutex_;
    std::map<GUID, Entry, GuidLess> entries_;
};

// The private-data methods of an object with a PrivateDataStore privateData_, which keeps the
// data under owner (the object as its platform interface shows it).
#define D3D11_STANDIN_PRIVATE_DATA(owner)                                                               \
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* pDataSize, void* pData) override {     \
        return privateData_.Get(owner, guid, pDataSize, pData);                                         \
    }                                                                                                   \
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT DataSize, const void* pData) override { \
        return privateData_.Set(owner, guid, DataSize, pData);                                          \
    }                                                                                                   \
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID guid, const IUnknown* pData) override {   \
        return privateData_.SetInterface(owner, guid, pData);                                           \
    }

class Texture2D;
class Device;

// The stand-in texture behind a resource pointer, or null for anything else (a foreign
// object or a texture already destroyed). The texture returned is held by the caller's
// own reference on the resource.
Texture2D* LookupTexture(const ID3D11Resource* resource);

}  // namespace d3d11_standin
