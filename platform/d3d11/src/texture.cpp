// 2-D textures in host memory: creation rules, identity and the sharing interface.
#include <dxva_standin.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "objects.h"

namespace d3d11_standin {
namespace {

// Upper bound on the summed layout sizes of all subresources; Create refuses a larger texture with
// E_OUTOFMEMORY before allocating anything.
constexpr uint64_t kMaxTextureBytes = uint64_t{2} << 30;  // 2 GiB
// Each subresource allocation is aligned to this and its size rounded up to a multiple of it, as
// std::aligned_alloc requires the size to be a multiple of the alignment.
constexpr size_t kBlockAlignment = 4096;

constexpr UINT kKnownBindFlags = D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER |
                                 D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_STREAM_OUTPUT | D3D11_BIND_RENDER_TARGET |
                                 D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_DECODER |
                                 D3D11_BIND_VIDEO_ENCODER;
// Bind flags that only make sense for buffers; CheckDesc refuses any of them on a texture.
constexpr UINT kBufferOnlyBindFlags =
    D3D11_BIND_VERTEX_BUFFER | D3D11_BIND_INDEX_BUFFER | D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_STREAM_OUTPUT;
constexpr UINT kVideoBindFlags = D3D11_BIND_DECODER | D3D11_BIND_VIDEO_ENCODER;
constexpr UINT kKnownCpuFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
constexpr UINT kSharedMiscFlags =
    D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
// Any misc flag outside this set is refused by CheckDesc before the sharing and mip rules are
// checked.
constexpr UINT kKnownMiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS | D3D11_RESOURCE_MISC_TEXTURECUBE | kSharedMiscFlags;

// Counts levels down to a 1-wide largest side, e.g. 640x480 halves 640 nine times (320, 160, ...,
// 2, 1), giving 10 levels; a 1x1 texture gives 1.
UINT FullMipChain(UINT width, UINT height) {
    UINT size = width > height ? width : height;
    UINT levels = 1;
    while (size > 1) {
        size >>= 1;
        ++levels;
    }
    return levels;
}

// Checks a description; fills `resolved` (mip levels made explicit). Answers a refusal text or null.
const char* CheckDesc(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* init, const FormatInfo** info,
                      D3D11_TEXTURE2D_DESC* resolved) {
    // Zero sizes are refused here, so FullMipChain and the later even-size checks never see a zero
    // width or height.
    if (desc.Width == 0 || desc.Height == 0 || desc.Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION ||
        desc.Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION)
        return "width or height out of range";
    if (desc.ArraySize == 0 || desc.ArraySize > D3D11_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION)
        return "array size out of range";
    // `*info` is written before the remaining checks, so it can be set even when a later refusal
    // is returned.
    if (!IsFormatSupported(desc.Format)) return "format not supported";
    *info = FindFormat(desc.Format);
    const FormatInfo& f = **info;
    if (desc.SampleDesc.Count != 1 || desc.SampleDesc.Quality != 0) return "only one sample of quality 0 is supported";
    const UINT chain = FullMipChain(desc.Width, desc.Height);
    // MipLevels of 0 asks for the full chain, so `mips` is never 0 past this point.
    const UINT mips = desc.MipLevels == 0 ? chain : desc.MipLevels;
    if (mips > chain) return "more mip levels than the size allows";
    // Checked against the level-0 size only; two-plane formats are then held to a single level
    // below, so their smaller mips never need this rule.
    if ((f.evenWidth && desc.Width % 2 != 0) || (f.evenHeight && desc.Height % 2 != 0))
        return "format needs an even width and height";
    if (f.twoPlane && mips != 1) return "two-plane formats have one mip level";
    if (static_cast<UINT>(desc.Usage) > D3D11_USAGE_STAGING) return "unknown usage";
    if ((desc.CPUAccessFlags & ~kKnownCpuFlags) != 0) return "unknown CPU access flags";
    if ((desc.BindFlags & ~kKnownBindFlags) != 0) return "unknown bind flags";
    if ((desc.BindFlags & kBufferOnlyBindFlags) != 0) return "buffer bind flags on a texture";
    // Depth-stencil binding is refused for every format, not only for some.
    if ((desc.BindFlags & D3D11_BIND_DEPTH_STENCIL) != 0) return "depth-stencil binding not supported by the format";
    if ((desc.BindFlags & kVideoBindFlags) != 0 && !f.video) return "video bind flags need a video format";
    switch (desc.Usage) {
        case D3D11_USAGE_DEFAULT:
            // Usage-specific rules run after the generic flag checks, so each case can assume only
            // known CPU and bind bits are set.
            if (desc.CPUAccessFlags != 0) return "default usage has no CPU access";
            break;
        case D3D11_USAGE_IMMUTABLE:
            if (desc.CPUAccessFlags != 0) return "immutable usage has no CPU access";
            if (init == nullptr) return "immutable usage needs initial data";
            if ((desc.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS | kVideoBindFlags)) != 0)
                return "immutable textures cannot be written by the device";
            break;
        case D3D11_USAGE_DYNAMIC:
            if (desc.CPUAccessFlags != D3D11_CPU_ACCESS_WRITE) return "dynamic usage needs CPU write access only";
            // Dynamic textures must be exactly one subresource: one mip and one array slice.
            if (mips != 1 || desc.ArraySize != 1) return "dynamic textures have one subresource";
            if ((desc.BindFlags & ~static_cast<UINT>(D3D11_BIND_SHADER_RESOURCE)) != 0)
                return "dynamic textures bind as shader resource only";
            break;
        case D3D11_USAGE_STAGING:
            if (desc.BindFlags != 0) return "staging textures have no bind flags";
            if (desc.CPUAccessFlags == 0) return "staging textures need CPU access";
            break;
    }
    const UINT misc = desc.MiscFlags;
    if ((misc & ~kKnownMiscFlags) != 0) return "unknown or unsupported misc flags";
    if ((misc & D3D11_RESOURCE_MISC_SHARED) != 0 && (misc & D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX) != 0)
        return "shared and keyed-mutex sharing exclude each other";
    if ((misc & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) != 0 &&
        (misc & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX)) == 0)
        return "NT-handle sharing needs a sharing flag";
    // Any of the three sharing bits restricts the texture to default usage.
    if ((misc & kSharedMiscFlags) != 0 && desc.Usage != D3D11_USAGE_DEFAULT) return "only default usage can be shared";
    if ((misc & D3D11_RESOURCE_MISC_GENERATE_MIPS) != 0 &&
        ((desc.BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE)) !=
             (D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE) ||
         desc.Usage != D3D11_USAGE_DEFAULT))
        return "mip generation needs render-target and shader-resource binding";
    // For example, 12 slices of 256x256 pass as two cubes; 7 slices or 256x128 faces are refused.
    if ((misc & D3D11_RESOURCE_MISC_TEXTURECUBE) != 0 && (desc.ArraySize % 6 != 0 || desc.Width != desc.Height))
        return "a cube needs square faces in multiples of six";

    *resolved = desc;
    // The copy returned to Create always has an explicit mip count, even when the caller passed 0.
    resolved->MipLevels = mips;

    if (init != nullptr) {
        for (UINT slice = 0; slice < desc.ArraySize; ++slice) {
            for (UINT mip = 0; mip < mips; ++mip) {
                // The caller's array is indexed in D3D11 subresource order, mip + slice * mips;
                // with 3 mips, slice 1 mip 2 reads entry 5. Every entry must be present when init
                // is given.
                const D3D11_SUBRESOURCE_DATA& data = init[D3D11CalcSubresource(mip, slice, mips)];
                const UINT width = MipSize(desc.Width, mip);
                if (data.pSysMem == nullptr) return "initial data without memory";
                // Only the row length of the level is checked against the caller's pitch; rows are
                // copied later from this pitch.
                if (data.SysMemPitch < width * f.elementBytes) return "initial data pitch shorter than a row";
            }
        }
    }
    return nullptr;
}

std::mutex g_registryMutex;
// Made in static storage and never destroyed: an empty map allocates nothing, so a texture's
// release (also one whose creation failed before it was registered) never needs memory for it,
// and textures released from static destructors still reach it.
using TextureMap = std::unordered_map<const ID3D11Resource*, Texture2D*>;
// Constructed once, on first use, by placement new into the static buffer; no destructor ever runs
// for it.
TextureMap& Registry() {
    alignas(TextureMap) static unsigned char storage[sizeof(TextureMap)];
    static TextureMap* registry = new (storage) TextureMap;
    return *registry;
}

// A texture not yet handed out goes again when its creation fails: its release frees what it holds.
struct ReleaseUnfinished {
    void operator()(Texture2D* texture) const { texture->Release(); }
};

}  // namespace

// Only pointers that were registered by Create and not yet destroyed are found; any other pointer
// just misses in the map and is never dereferenced.
Texture2D* LookupTexture(const ID3D11Resource* resource) {
    if (resource == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_registryMutex);
    auto it = Registry().find(resource);
    return it == Registry().end() ? nullptr : it->second;
}

HRESULT Texture2D::Create(Device* device, const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* init,
                          ID3D11Texture2D** ppTexture, const char** reason) {
    const FormatInfo* info = nullptr;
    D3D11_TEXTURE2D_DESC resolved{};
    if (const char* refusal = CheckDesc(desc, init, &info, &resolved)) {
        *reason = refusal;
        return E_INVALIDARG;
    }
    // Layouts are computed twice with the same alignment: first to size the whole texture, then
    // per subresource to allocate, so both passes agree.
    const UINT alignment = RowPitchAlignment();
    uint64_t total = 0;
    for (UINT slice = 0; slice < resolved.ArraySize; ++slice) {
        for (UINT mip = 0; mip < resolved.MipLevels; ++mip) {
            const UINT w = MipSize(resolved.Width, mip);
            const UINT h = MipSize(resolved.Height, mip);
            // Summed in 64 bits so that many large slices cannot wrap before the comparison with
            // the limit.
            total += LayoutOf(*info, w, h, alignment).size;
        }
    }
    if (total > kMaxTextureBytes) {
        *reason = "texture larger than the stand-in allows";
        return E_OUTOFMEMORY;
    }
    // A null output pointer makes the call a check of the description only: validation and the
    // size limit ran, nothing is allocated.
    if (ppTexture == nullptr) return S_FALSE;

    // From here every early return, and any exception, releases the unfinished texture through
    // ReleaseUnfinished, so subresources already allocated are freed by its destructor.
    std::unique_ptr<Texture2D, ReleaseUnfinished> texture(new Texture2D(device, resolved, info));
    // One entry per mip and slice, in the same subresource order used to read the initial data.
    texture->subs_.resize(static_cast<size_t>(resolved.MipLevels) * resolved.ArraySize);
    for (UINT slice = 0; slice < resolved.ArraySize; ++slice) {
        for (UINT mip = 0; mip < resolved.MipLevels; ++mip) {
            const UINT index = D3D11CalcSubresource(mip, slice, resolved.MipLevels);
            Subresource& sub = texture->subs_[index];
            const UINT w = MipSize(resolved.Width, mip);
            const UINT h = MipSize(resolved.Height, mip);
            sub.layout = LayoutOf(*info, w, h, alignment);
            const size_t bytes =
                (static_cast<size_t>(sub.layout.size) + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
            sub.data = static_cast<uint8_t*>(std::aligned_alloc(kBlockAlignment, bytes));
            if (sub.data == nullptr) {
                *reason = "out of host memory";
                return E_OUTOFMEMORY;
            }
            // New textures read as zero.
            std::memset(sub.data, 0, bytes);
            if (init != nullptr) {
                const D3D11_SUBRESOURCE_DATA& data = init[index];
                // Rows are copied one by one because the caller's pitch and the layout's row pitch
                // may differ; only rowBytes of each row are taken.
                for (UINT row = 0; row < sub.layout.rows; ++row) {
                    std::memcpy(sub.data + static_cast<size_t>(row) * sub.layout.rowPitch,
                                static_cast<const uint8_t*>(data.pSysMem) + static_cast<size_t>(row) * data.SysMemPitch,
                                sub.layout.rowBytes);
                }
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        // Registered only after every allocation succeeded, so a texture whose creation failed is
        // never visible to LookupTexture.
        Registry()[texture->AsTexture()] = texture.get();
    }
    *ppTexture = texture.release()->AsTexture();
    return S_OK;
}

// Takes an internal reference on the device and counts one live texture; the destructor undoes
// both.
Texture2D::Texture2D(Device* device, const D3D11_TEXTURE2D_DESC& desc, const FormatInfo* info)
    : device_(device), desc_(desc), info_(info) {
    device_->AddInternal();
    CountLive(D3D11_STANDIN_OBJECT_TEXTURE2D, +1);
}

Texture2D::~Texture2D() {
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        // Removed from the registry first, so no lookup can find the texture while its memory is
        // being freed.
        Registry().erase(AsTexture());
    }
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_DESTROY_TEXTURE);
    record.Object = AsTexture();
    record.Desc = desc_;
    Record(record);
    for (Subresource& sub : subs_) std::free(sub.data);
    CountLive(D3D11_STANDIN_OBJECT_TEXTURE2D, -1);
    // The device reference goes last, after the journal entry and the frees, since the texture's
    // device must outlive them.
    device_->ReleaseInternal();
}

HRESULT Texture2D::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (InterfaceHidden(riid)) return E_NOINTERFACE;
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || riid == IID_ID3D11Resource ||
        riid == IID_ID3D11Texture2D) {
        *ppvObject = AsTexture();
    } else if (riid == IID_ID3D11StandinTextureMemory) {
        *ppvObject = static_cast<ID3D11StandinTextureMemory*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG Texture2D::Release() {
    bool destroy = false;
    const ULONG count = refs_.ReleasePublic(&destroy);
    // `count` is a local copy, so returning it after delete is valid.
    if (destroy) delete this;
    return count;
}

void Texture2D::ReleaseKeepAlive() {
    // Drops an internal reference; the texture is destroyed when that was the last reference of
    // any kind.
    if (refs_.ReleaseInternal()) delete this;
}

void Texture2D::GetDevice(ID3D11Device** ppDevice) {
    if (ppDevice == nullptr) return;
    device_->AddRef();
    *ppDevice = device_->AsDevice();
}

namespace {

void WritePendingStamp(Texture2D::Subresource& sub) {
    if (!sub.stampPending) return;
    // The flag is cleared before writing, so each pending stamp is written at most once.
    sub.stampPending = false;
    // The second plane starts right after `height` rows of the first, at rowPitch * height bytes,
    // the same offset GetSubresourceMemory reports as PlaneOffset[1].
    dxva_standin::StampNV12(sub.data, sub.data + static_cast<size_t>(sub.layout.rowPitch) * sub.layout.height,
                            sub.layout.rowPitch, sub.stampWidth, sub.stampHeight, sub.stampSerial);
}

}  // namespace

// Writes any pending stamp first, so a caller reading or decoding into the subresource sees it in
// its final state.
Texture2D::Subresource& Texture2D::Sub(UINT index) {
    std::lock_guard<std::mutex> lock(stampMutex_);
    Subresource& sub = subs_[index];
    WritePendingStamp(sub);
    return sub;
}

void Texture2D::Stamp(UINT index, UINT width, UINT height, uint64_t serial) {
    std::lock_guard<std::mutex> lock(stampMutex_);
    Subresource& sub = subs_[index];
    // A pending stamp of another region is not wholly covered by this one.
    if (sub.stampPending && (sub.stampWidth != width || sub.stampHeight != height)) WritePendingStamp(sub);
    sub.stampPending = true;
    sub.stampWidth = width;
    sub.stampHeight = height;
    sub.stampSerial = serial;
    // Once the memory has been exposed to a caller, stamps are written at once, since that caller
    // may read the bytes at any time without going through Sub.
    if (exposed_) WritePendingStamp(sub);
}

HRESULT Texture2D::GetSubresourceMemory(UINT index, D3D11_STANDIN_SUBRESOURCE_MEMORY* pMemory) {
    // The index is checked before anything changes, so a refused call leaves exposed_ unset.
    if (pMemory == nullptr || index >= subs_.size()) return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(stampMutex_);
        // Exposure is permanent and flushes the pending stamps of every subresource, not only the
        // one asked for, since the caller now holds raw pointers.
        exposed_ = true;
        for (Subresource& each : subs_) WritePendingStamp(each);
    }
    const Subresource& sub = subs_[index];
    // Zeroing first leaves the second-plane fields at 0 for one-plane formats.
    std::memset(pMemory, 0, sizeof(*pMemory));
    pMemory->pData = sub.data;
    pMemory->Size = static_cast<SIZE_T>(sub.layout.size);
    pMemory->RowPitch = sub.layout.rowPitch;
    pMemory->Rows = sub.layout.rows;
    pMemory->Width = sub.layout.width;
    pMemory->Height = sub.layout.height;
    pMemory->Format = desc_.Format;
    pMemory->PlaneCount = info_->twoPlane ? 2 : 1;
    pMemory->PlaneOffset[0] = 0;
    pMemory->PlaneRows[0] = sub.layout.height;
    pMemory->PlaneWidth[0] = sub.layout.width;
    pMemory->PlaneElementBytes[0] = info_->elementBytes;
    if (info_->twoPlane) {
        // For example, a pitch of 2048 and height 1080 put the second plane at 2211840 bytes, with
        // 540 rows and a width of 540 pairs halved from the width; each of its elements is twice
        // the first plane's size.
        pMemory->PlaneOffset[1] = sub.layout.rowPitch * sub.layout.height;
        pMemory->PlaneRows[1] = sub.layout.height / 2;
        pMemory->PlaneWidth[1] = sub.layout.width / 2;
        pMemory->PlaneElementBytes[1] = info_->elementBytes * 2;
    }
    return S_OK;
}

// True when any subresource, of any mip or slice, is mapped.
bool Texture2D::AnyMapped() const {
    for (const Subresource& sub : subs_) {
        if (sub.mapped) return true;
    }
    return false;
}

}  // namespace d3d11_standin
