// The immediate context: copies, updates and host mapping of textures, with the rules
// of the platform interface. Calls without a result record their refusal in the journal.
#include <cstring>

#include "objects.h"

namespace d3d11_standin {
namespace {

// Map with D3D11_MAP_WRITE_DISCARD fills the whole subresource with this byte before handing it
// out, so a caller that reads bytes it did not write sees this fill and not the old texels.
constexpr uint8_t kDiscardFill = 0xCD;  // what a discarded mapping holds

// A rectangle in texels given by its origin and extent, unlike D3D11_BOX, whose right and bottom
// edges are exclusive; a box with left 2 and right 6 becomes left 2, width 4.
struct Region {
    UINT left, top, width, height;
};

// Copies a texel rectangle between two subresources of one format group. Two-plane
// formats carry the chroma rectangle along (half the rows, same bytes per row).
void CopyRect(const Texture2D::Subresource& src, const Region& from, Texture2D::Subresource& dst, UINT dstX, UINT dstY,
              const FormatInfo& format) {
    // rowBytes counts only the copied texels; each row is addressed through its own subresource's
    // rowPitch, so source and destination may have different pitches, and memmove tolerates
    // overlapping ranges.
    const size_t rowBytes = static_cast<size_t>(from.width) * format.elementBytes;
    for (UINT row = 0; row < from.height; ++row) {
        std::memmove(
            dst.data + static_cast<size_t>(dstY + row) * dst.layout.rowPitch + size_t{dstX} * format.elementBytes,
            src.data + static_cast<size_t>(from.top + row) * src.layout.rowPitch +
                size_t{from.left} * format.elementBytes,
            rowBytes);
    }
    // The chroma plane starts right after the luma rows, at rowPitch * height bytes from data,
    // with the same pitch. For a 64-row subresource with a 256-byte pitch it starts at byte 16384,
    // and copying luma rows 4 to 11 (top 4, height 8) moves chroma rows 2 to 5.
    if (!format.twoPlane) return;
    uint8_t* dstChroma = dst.data + static_cast<size_t>(dst.layout.rowPitch) * dst.layout.height;
    const uint8_t* srcChroma = src.data + static_cast<size_t>(src.layout.rowPitch) * src.layout.height;
    // from.height / 2 and from.top / 2 round down; they are exact only when ResolveBox and the
    // destination checks have kept the rows even, which they do for formats that set evenHeight.
    for (UINT row = 0; row < from.height / 2; ++row) {
        std::memmove(
            dstChroma + static_cast<size_t>(dstY / 2 + row) * dst.layout.rowPitch + size_t{dstX} * format.elementBytes,
            srcChroma + static_cast<size_t>(from.top / 2 + row) * src.layout.rowPitch +
                size_t{from.left} * format.elementBytes,
            rowBytes);
    }
}

// Resolves a box against a subresource. Answers null when valid (*empty set for a box
// without area), else the refusal.
const char* ResolveBox(const D3D11_BOX* box, const Texture2D::Subresource& sub, const FormatInfo& format, Region* out,
                       bool* empty) {
    *empty = false;
    // A null box means the whole subresource.
    if (box == nullptr) {
        *out = {0, 0, sub.layout.width, sub.layout.height};
        return nullptr;
    }
    // A zero or inverted extent is not an error: callers answer S_FALSE and copy nothing. This is
    // tested before the bounds, so an empty box lying outside the subresource still counts as
    // empty.
    if (box->right <= box->left || box->bottom <= box->top || box->back <= box->front) {
        *empty = true;
        return nullptr;
    }
    // right and bottom are exclusive, so right equal to the width is the widest valid box. A 2-D
    // subresource has one depth slice, so back may not exceed 1.
    if (box->right > sub.layout.width || box->bottom > sub.layout.height || box->back > 1)
        return "box outside the subresource";
    // Both edges must be even, so a box with top 3 is refused for a format that sets evenHeight.
    if ((format.evenWidth && (box->left % 2 != 0 || box->right % 2 != 0)) ||
        (format.evenHeight && (box->top % 2 != 0 || box->bottom % 2 != 0)))
        return "box of a two-plane format not aligned to 2";
    *out = {box->left, box->top, box->right - box->left, box->bottom - box->top};
    return nullptr;
}

// Copies compare format groups, not exact formats, so two textures whose formats share a group may
// be copied between.
bool SameGroup(const Texture2D& a, const Texture2D& b) { return a.Format().group == b.Format().group; }

// The texture of device behind resource with the subresource; null with the refusal when there is none.
Texture2D* DeviceTexture(ID3D11Resource* resource, UINT subresource, Device* device, const char** reason) {
    // The checks run in order (unknown resource, then another device's texture, then the
    // subresource index), and only the first failing one is reported.
    Texture2D* texture = LookupTexture(resource);
    *reason = texture == nullptr                           ? "not a texture of the stand-in"
              : texture->OwnerDevice() != device           ? "resource of another device"
              : subresource >= texture->SubresourceCount() ? "subresource out of range"
                                                           : nullptr;
    return *reason == nullptr ? texture : nullptr;
}

}  // namespace

// The journal entry is filled from the arguments before anything is checked, so every outcome,
// including an injected failure, is journaled with the call as given.
void ImmediateContext::CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY,
                                             UINT DstZ, ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                             const D3D11_BOX* pSrcBox) {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION);
    record.Object = pDstResource;
    record.Source = pSrcResource;
    record.Subresource = DstSubresource;
    record.SrcSubresource = SrcSubresource;
    record.DstX = DstX;
    record.DstY = DstY;
    record.DstZ = DstZ;
    record.HasBox = pSrcBox != nullptr;
    if (pSrcBox != nullptr) record.Box = *pSrcBox;

    // Every exit goes through Finish, which sets the result and reason on the entry; this method
    // returns nothing, so refusals can be seen only in the journal.
    auto finish = [&record](HRESULT hr, const char* reason) { Finish(record, hr, reason); };
    // Injection is checked before the context lock is taken and before any argument is looked at.
    const HRESULT injected = TakeInjectedFailure(D3D11_STANDIN_CALL_COPY_SUBRESOURCE_REGION);
    if (FAILED(injected)) return finish(injected, "injected");

    Device::ContextLock lock(device_);
    Texture2D* dst = LookupTexture(pDstResource);
    Texture2D* src = LookupTexture(pSrcResource);
    if (dst == nullptr || src == nullptr) return finish(E_INVALIDARG, "not a texture of the stand-in");
    if (dst->OwnerDevice() != device_ || src->OwnerDevice() != device_)
        return finish(E_INVALIDARG, "resource of another device");
    if (DstSubresource >= dst->SubresourceCount() || SrcSubresource >= src->SubresourceCount())
        return finish(E_INVALIDARG, "subresource out of range");
    // Only a copy within one subresource is refused; different subresources of one texture may be
    // copied between.
    if (dst == src && DstSubresource == SrcSubresource)
        return finish(E_INVALIDARG, "source and destination are the same subresource");
    if (!SameGroup(*dst, *src)) return finish(E_INVALIDARG, "formats do not match");
    if (dst->Desc().Usage == D3D11_USAGE_IMMUTABLE) return finish(E_INVALIDARG, "destination is immutable");
    // The copy is refused while any subresource of either texture is mapped, not only the two
    // named.
    if (dst->AnyMapped() || src->AnyMapped()) return finish(E_INVALIDARG, "a resource is mapped");

    Texture2D::Subresource& from = src->Sub(SrcSubresource);
    Texture2D::Subresource& to = dst->Sub(DstSubresource);
    // The source's format drives both the box checks and the copy.
    const FormatInfo& format = src->Format();
    Region region{};
    bool empty = false;
    // The box is resolved against the source subresource. An empty box answers S_FALSE before the
    // destination is checked, so an empty box with a nonzero DstZ still gets S_FALSE.
    if (const char* refusal = ResolveBox(pSrcBox, from, format, &region, &empty)) return finish(E_INVALIDARG, refusal);
    if (empty) return finish(S_FALSE, "empty box");
    if (DstZ != 0) return finish(E_INVALIDARG, "destination z out of range");
    // Widening to 64 bits stops the sum from wrapping: DstX 0xFFFFFFF0 plus width 32 would wrap to
    // 16 as a UINT and pass.
    if (uint64_t{DstX} + region.width > to.layout.width || uint64_t{DstY} + region.height > to.layout.height)
        return finish(E_INVALIDARG, "region outside the destination");
    if ((format.evenWidth && DstX % 2 != 0) || (format.evenHeight && DstY % 2 != 0))
        return finish(E_INVALIDARG, "destination of a two-plane format not aligned to 2");
    CopyRect(from, region, to, DstX, DstY, format);
    finish(S_OK, "");
}

// The resources must match in width, height, mip levels and array size, so every subresource pair
// has the same extent. Each one is copied whole from origin 0, chroma included.
void ImmediateContext::CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource) {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_COPY_RESOURCE);
    record.Object = pDstResource;
    record.Source = pSrcResource;
    auto finish = [&record](HRESULT hr, const char* reason) { Finish(record, hr, reason); };
    const HRESULT injected = TakeInjectedFailure(D3D11_STANDIN_CALL_COPY_RESOURCE);
    if (FAILED(injected)) return finish(injected, "injected");

    Device::ContextLock lock(device_);
    Texture2D* dst = LookupTexture(pDstResource);
    Texture2D* src = LookupTexture(pSrcResource);
    if (dst == nullptr || src == nullptr) return finish(E_INVALIDARG, "not a texture of the stand-in");
    if (dst->OwnerDevice() != device_ || src->OwnerDevice() != device_)
        return finish(E_INVALIDARG, "resource of another device");
    // Unlike CopySubresourceRegion, any copy of a resource onto itself is refused.
    if (dst == src) return finish(E_INVALIDARG, "source and destination are the same resource");
    const D3D11_TEXTURE2D_DESC& d = dst->Desc();
    const D3D11_TEXTURE2D_DESC& s = src->Desc();
    if (d.Width != s.Width || d.Height != s.Height || d.MipLevels != s.MipLevels || d.ArraySize != s.ArraySize)
        return finish(E_INVALIDARG, "resources differ in size");
    if (!SameGroup(*dst, *src)) return finish(E_INVALIDARG, "formats do not match");
    if (d.Usage == D3D11_USAGE_IMMUTABLE) return finish(E_INVALIDARG, "destination is immutable");
    if (dst->AnyMapped() || src->AnyMapped()) return finish(E_INVALIDARG, "a resource is mapped");
    for (UINT i = 0; i < src->SubresourceCount(); ++i) {
        Texture2D::Subresource& from = src->Sub(i);
        CopyRect(from, {0, 0, from.layout.width, from.layout.height}, dst->Sub(i), 0, 0, src->Format());
    }
    finish(S_OK, "");
}

// Writes caller memory into one subresource of a DEFAULT-usage texture. Without a box the whole
// subresource is written.
void ImmediateContext::UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
                                         const void* pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch) {
    (void)SrcDepthPitch;  // 2-D textures have one depth slice
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_UPDATE_SUBRESOURCE);
    record.Object = pDstResource;
    record.Subresource = DstSubresource;
    record.HasBox = pDstBox != nullptr;
    if (pDstBox != nullptr) record.Box = *pDstBox;
    auto finish = [&record](HRESULT hr, const char* reason) { Finish(record, hr, reason); };
    const HRESULT injected = TakeInjectedFailure(D3D11_STANDIN_CALL_UPDATE_SUBRESOURCE);
    if (FAILED(injected)) return finish(injected, "injected");

    Device::ContextLock lock(device_);
    const char* unusable = nullptr;
    Texture2D* dst = DeviceTexture(pDstResource, DstSubresource, device_, &unusable);
    if (dst == nullptr) return finish(E_INVALIDARG, unusable);
    if (dst->Desc().Usage != D3D11_USAGE_DEFAULT) return finish(E_INVALIDARG, "only default usage can be updated");
    if (dst->AnyMapped()) return finish(E_INVALIDARG, "a resource is mapped");
    // Null data is checked after the texture checks, so an unusable resource is the reason
    // reported first.
    if (pSrcData == nullptr) return finish(E_INVALIDARG, "null source data");
    Texture2D::Subresource& to = dst->Sub(DstSubresource);
    const FormatInfo& format = dst->Format();
    Region region{};
    bool empty = false;
    if (const char* refusal = ResolveBox(pDstBox, to, format, &region, &empty)) return finish(E_INVALIDARG, refusal);
    if (empty) return finish(S_FALSE, "empty box");
    // SrcRowPitch must cover at least one row of the region: a width of 10 in a 4-byte format
    // needs at least 40.
    const size_t rowBytes = static_cast<size_t>(region.width) * format.elementBytes;
    if (SrcRowPitch < rowBytes) return finish(E_INVALIDARG, "source pitch shorter than a row");

    // The source holds the region's rows, for two-plane formats followed by its chroma rows.
    Texture2D::Subresource source{};
    // The caller's memory is wrapped as a Subresource of the region's size so that CopyRect can
    // read it. CopyRect only reads its source, and it looks for chroma at SrcRowPitch *
    // region.height bytes, so for two-plane formats the chroma rows must follow the luma rows at
    // that offset.
    source.data = static_cast<uint8_t*>(const_cast<void*>(pSrcData));
    source.layout.width = region.width;
    source.layout.height = region.height;
    source.layout.rowPitch = SrcRowPitch;
    CopyRect(source, {0, 0, region.width, region.height}, to, region.left, region.top, format);
    finish(S_OK, "");
}

// *pMappedResource is zeroed first, so it is left zeroed on every refusal, injected ones included.
HRESULT ImmediateContext::Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                              D3D11_MAPPED_SUBRESOURCE* pMappedResource) {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_MAP);
    record.Object = pResource;
    record.Subresource = Subresource;
    record.MapType = MapType;
    record.MapFlags = MapFlags;
    if (pMappedResource != nullptr) std::memset(pMappedResource, 0, sizeof(*pMappedResource));
    // Unlike the void methods, this finish returns the HRESULT to the caller.
    auto finish = [&record](HRESULT hr, const char* reason) { return Finish(record, hr, reason); };
    const HRESULT injected = TakeInjectedFailure(D3D11_STANDIN_CALL_MAP);
    if (FAILED(injected)) return finish(injected, "injected");

    Device::ContextLock lock(device_);
    const char* unusable = nullptr;
    Texture2D* texture = DeviceTexture(pResource, Subresource, device_, &unusable);
    if (texture == nullptr) return finish(E_INVALIDARG, unusable);
    if (pMappedResource == nullptr) return finish(E_INVALIDARG, "null output");
    // D3D11_MAP_FLAG_DO_NOT_WAIT is the only accepted flag.
    if ((MapFlags & ~static_cast<UINT>(D3D11_MAP_FLAG_DO_NOT_WAIT)) != 0)
        return finish(E_INVALIDARG, "unknown map flags");
    // This relies on the D3D11_MAP values running contiguously from READ to WRITE_NO_OVERWRITE.
    if (MapType < D3D11_MAP_READ || MapType > D3D11_MAP_WRITE_NO_OVERWRITE)
        return finish(E_INVALIDARG, "unknown map type");

    const D3D11_TEXTURE2D_DESC& desc = texture->Desc();
    // WRITE_DISCARD counts as writing and discarding; READ_WRITE counts as both reading and
    // writing.
    const bool reads = MapType == D3D11_MAP_READ || MapType == D3D11_MAP_READ_WRITE;
    const bool writes = MapType != D3D11_MAP_READ;
    const bool discards = MapType == D3D11_MAP_WRITE_DISCARD || MapType == D3D11_MAP_WRITE_NO_OVERWRITE;
    // DEFAULT and IMMUTABLE are never mapped, DYNAMIC only with a discarding type, STAGING only
    // with READ, WRITE or READ_WRITE. Any other usage value goes straight on to the CPU access
    // checks.
    switch (desc.Usage) {
        case D3D11_USAGE_DEFAULT:
        case D3D11_USAGE_IMMUTABLE:
            return finish(E_INVALIDARG, "default and immutable textures cannot be mapped");
        case D3D11_USAGE_DYNAMIC:
            if (!discards) return finish(E_INVALIDARG, "dynamic textures map with write-discard or no-overwrite only");
            break;
        case D3D11_USAGE_STAGING:
            if (discards) return finish(E_INVALIDARG, "write-discard and no-overwrite are for dynamic textures");
            break;
    }
    // CPU access is checked after usage, so a dynamic texture mapped for READ is refused for its
    // usage first.
    if (reads && (desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) == 0)
        return finish(E_INVALIDARG, "texture has no CPU read access");
    if (writes && (desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) == 0)
        return finish(E_INVALIDARG, "texture has no CPU write access");

    Texture2D::Subresource& sub = texture->Sub(Subresource);
    // A subresource stays mapped until Unmap; a second Map is refused whatever its type.
    if (sub.mapped) return finish(E_INVALIDARG, "subresource already mapped");
    // Only WRITE_DISCARD overwrites the contents; NO_OVERWRITE leaves them as they are.
    if (MapType == D3D11_MAP_WRITE_DISCARD) {
        // The previous contents are gone: callers must not rely on them.
        std::memset(sub.data, kDiscardFill, static_cast<size_t>(sub.layout.size));
    }
    sub.mapped = true;
    sub.mapType = MapType;
    pMappedResource->pData = sub.data;
    pMappedResource->RowPitch = sub.layout.rowPitch;
    // DepthPitch reports the size of the whole subresource, its single slice.
    pMappedResource->DepthPitch = static_cast<UINT>(sub.layout.size);
    return finish(S_OK, "");
}

// No injection here, since D3D11StandinInjectFailure refuses UNMAP. A refusal exists only as the
// journal entry.
void ImmediateContext::Unmap(ID3D11Resource* pResource, UINT Subresource) {
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_UNMAP);
    record.Object = pResource;
    record.Subresource = Subresource;
    auto finish = [&record](HRESULT hr, const char* reason) { Finish(record, hr, reason); };
    Device::ContextLock lock(device_);
    const char* unusable = nullptr;
    Texture2D* texture = DeviceTexture(pResource, Subresource, device_, &unusable);
    if (texture == nullptr) return finish(E_INVALIDARG, unusable);
    Texture2D::Subresource& sub = texture->Sub(Subresource);
    if (!sub.mapped) return finish(E_INVALIDARG, "subresource not mapped");
    sub.mapped = false;
    finish(S_OK, "");
}

// Flush always records S_OK and does nothing else; the lock is taken before the entry is built.
void ImmediateContext::Flush() {
    Device::ContextLock lock(device_);
    D3D11_STANDIN_JOURNAL_ENTRY record = NewEntry(D3D11_STANDIN_CALL_FLUSH);
    record.Object = static_cast<ID3D11DeviceContext*>(this);
    record.Result = S_OK;
    Record(record);
}

}  // namespace d3d11_standin
