// Planes.
#include "planeimpl.h"

#include <algorithm>
#include <cstdlib>

#include "vxr/check.h"

using namespace vxr;

namespace {

// Scope tag passed to every check and catch macro in this file, so messages and out-of-memory
// reports name this class.
constexpr wchar_t kScope[] = L"VXRPlaneImpl";

}  // namespace

// A plane starts with a zero crop, no host copy and write-back off, so SetWidth and SetHeight must
// be called before any copy, map or fill can pass its range checks. m_pSurfaceData is held but not
// freed here, and m_index selects this plane's entries in the surface's per-plane arrays.
VXRPlaneImpl::VXRPlaneImpl(VXRSurfaceData* pSurfaceData, int32_t index)
    : m_pSurfaceData(pSurfaceData),
      m_index(index),
      m_offsetX(0),
      m_offsetY(0),
      m_width(0),
      m_height(0),
      m_pHostCopy(nullptr),
      m_bWriteBack(false) {}

VXRPlaneImpl::~VXRPlaneImpl() {
    // Callers unmap before they release the surface; a copy left over is only freed.
    std::free(m_pHostCopy);
}

VXR_RESULT VXRPlaneImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) try {
    if (ppInterface == nullptr) {
        return VXR_INVALID_POINTER;
    }
    // The extended interface is tried first. A request for the base interface falls through to the
    // explicit cast below, which hands out the VXRPlane sub-object and calls Acquire just as the
    // other path does.
    if (VXRInterfaceImpl<VXRPlaneEx>::QueryInterface(interfaceID, ppInterface) == VXR_OK) {
        return VXR_OK;
    }
    if (interfaceID == VXRPlane::IID()) {
        *ppInterface = static_cast<VXRPlane*>(this);
        Acquire();
        return VXR_OK;
    }
    return VXR_NO_INTERFACE;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_PLANE_TYPE VXRPlaneImpl::GetType() {
    // Type and pixel size are computed from the surface format and this plane's index, so the
    // plane stores no copy of either.
    return VXRSurfaceGetPlaneType(m_pSurfaceData->format, static_cast<uint32_t>(m_index));
}

void* VXRPlaneImpl::GetNative() { return m_pSurfaceData->native[m_index]; }

int32_t VXRPlaneImpl::GetPixelSizeInBytes() {
    return VXRSurfaceGetPlanePixelSizeInBytes(m_pSurfaceData->format, static_cast<uint32_t>(m_index));
}

int32_t VXRPlaneImpl::GetOffsetX() { return m_offsetX; }

int32_t VXRPlaneImpl::GetOffsetY() { return m_offsetY; }

int32_t VXRPlaneImpl::GetWidth() { return m_width; }

int32_t VXRPlaneImpl::GetHeight() { return m_height; }

// hPitch is stored in pixels, and multiplying by the pixel size gives the row stride in bytes. For
// example, a pitch of 1920 pixels at 2 bytes per pixel gives 3840.
int32_t VXRPlaneImpl::GetHPitch() { return GetPixelSizeInBytes() * m_pSurfaceData->hPitch[m_index]; }

int32_t VXRPlaneImpl::GetVPitch() { return m_pSurfaceData->vPitch[m_index]; }

// The setters store any value without checking it. Range is enforced only when CheckHostCopy, Map
// or Fill uses the crop.
VXR_RESULT VXRPlaneImpl::SetOffsetX(int32_t x) {
    m_offsetX = x;
    return VXR_OK;
}

VXR_RESULT VXRPlaneImpl::SetOffsetY(int32_t y) {
    m_offsetY = y;
    return VXR_OK;
}

VXR_RESULT VXRPlaneImpl::SetWidth(int32_t width) {
    m_width = width;
    return VXR_OK;
}

VXR_RESULT VXRPlaneImpl::SetHeight(int32_t height) {
    m_height = height;
    return VXR_OK;
}

VXRDevice* VXRPlaneImpl::GetDevice() { return m_pSurfaceData->device; }

// Allocated extents are the surface pitches: pixels across and rows down. The crop in m_width and
// m_height is checked against them.
int32_t VXRPlaneImpl::AllocatedWidth() { return m_pSurfaceData->hPitch[m_index]; }

int32_t VXRPlaneImpl::AllocatedHeight() { return m_pSurfaceData->vPitch[m_index]; }

// Shared precondition for both host transfers: a device must exist, the host pointer must be
// non-null, the crop must be non-empty and within the allocation, and each host row must hold one
// cropped row.
VXR_RESULT VXRPlaneImpl::CheckHostCopy(const void* pHost, size_t hostPitch) {
    VXR_CHECK_RETURN_MSG(GetDevice() != nullptr, kScope, VXR_NOT_INITIALIZED, L"plane %d has no memory", m_index);
    VXR_CHECK_RETURN_MSG(pHost != nullptr, kScope, VXR_INVALID_POINTER, L"invalid pointer : host memory");
    VXR_CHECK_RETURN_MSG(m_width > 0 && m_height > 0 && m_width <= AllocatedWidth() && m_height <= AllocatedHeight(),
                         kScope, VXR_OUT_OF_RANGE, L"plane %d: %d x %d is outside its allocation of %d x %d", m_index,
                         m_width, m_height, AllocatedWidth(), AllocatedHeight());
    // Computed in 64 bits so that width times pixel size cannot overflow. For example, width 100
    // at 4 bytes per pixel needs hostPitch of at least 400.
    const uint64_t rowBytes = static_cast<uint64_t>(m_width) * static_cast<uint64_t>(GetPixelSizeInBytes());
    VXR_CHECK_RETURN_MSG(hostPitch >= rowBytes, kScope, VXR_INVALID_ARG,
                         L"plane %d: host pitch %I64u is shorter than a row of %I64u bytes", m_index,
                         static_cast<uint64_t>(hostPitch), rowBytes);
    return VXR_OK;
}

VXR_RESULT VXRPlaneImpl::CopyToHost(void* pDest, size_t hostPitch) try {
    const VXR_RESULT check = CheckHostCopy(pDest, hostPitch);
    if (check != VXR_OK) {
        return check;
    }
    // The transfer covers the crop's width and height starting at pixel (0, 0) of the plane.
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(m_width), static_cast<size_t>(m_height), 1};
    return GetDevice()->CopyImageToHost(pDest, GetNative(), origin, region, hostPitch, true);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPlaneImpl::CopyFromHost(const void* pSrc, size_t hostPitch) try {
    const VXR_RESULT check = CheckHostCopy(pSrc, hostPitch);
    if (check != VXR_OK) {
        return check;
    }
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {static_cast<size_t>(m_width), static_cast<size_t>(m_height), 1};
    return GetDevice()->CopyImageFromHost(GetNative(), origin, pSrc, region, hostPitch, true);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPlaneImpl::Map(bool writeBack, void** ppData) try {
    VXR_CHECK_POINTER(ppData, kScope);
    // Only one mapping may exist at a time. A second Map while a host copy exists fails and leaves
    // the first mapping untouched.
    if (m_pHostCopy != nullptr) {
        return VXR_FAIL;
    }
    VXR_CHECK_RETURN_MSG(GetDevice() != nullptr, kScope, VXR_NOT_INITIALIZED, L"plane %d has no memory", m_index);
    // The buffer is the full byte pitch times the cropped height. For example, a 3840-byte pitch
    // and 1080 rows give 4147200 bytes. 64-bit arithmetic keeps the product from wrapping.
    const int64_t bytes = static_cast<int64_t>(GetHPitch()) * m_height;
    VXR_CHECK_RETURN_MSG(bytes > 0, kScope, VXR_INVALID_ARG, L"Map() - plane %d is empty", m_index);
    // The host copy is sized by the crop: a crop beyond the allocation is refused
    // before anything is taken from the heap.
    VXR_CHECK_RETURN_MSG(m_width <= AllocatedWidth() && m_height <= AllocatedHeight(), kScope, VXR_OUT_OF_RANGE,
                         L"plane %d: %d x %d is outside its allocation of %d x %d", m_index, m_width, m_height,
                         AllocatedWidth(), AllocatedHeight());
    void* block = std::malloc(static_cast<size_t>(bytes));
    VXR_CHECK_RETURN_MSG(block != nullptr, kScope, VXR_OUT_OF_MEMORY, L"Map() - no memory for %I64d bytes", bytes);
    // The host pitch passed is the plane's own byte pitch, so the caller walks the mapped rows
    // with GetHPitch.
    const VXR_RESULT result = CopyToHost(block, static_cast<size_t>(GetHPitch()));
    if (result != VXR_OK) {
        std::free(block);
        return result;
    }
    // State is recorded only after the copy succeeds, so a failed Map leaves the plane unmapped
    // and the block already freed.
    m_pHostCopy = block;
    m_bWriteBack = writeBack;
    *ppData = block;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPlaneImpl::Unmap() try {
    // Unmap without a prior successful Map fails.
    if (m_pHostCopy == nullptr) {
        return VXR_FAIL;
    }
    if (m_bWriteBack) {
        const VXR_RESULT result = CopyFromHost(m_pHostCopy, static_cast<size_t>(GetHPitch()));
        if (result != VXR_OK) {
            return result;  // still mapped: Unmap may be called again
        }
    }
    std::free(m_pHostCopy);
    // Clearing the pointer and the flag allows the next Map.
    m_pHostCopy = nullptr;
    m_bWriteBack = false;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPlaneImpl::Fill(int32_t x, int32_t y, int32_t width, int32_t height, const void* pColor) try {
    VXR_CHECK_POINTER(pColor, kScope);
    VXR_CHECK_RETURN_MSG(GetDevice() != nullptr, kScope, VXR_NOT_INITIALIZED, L"plane %d has no memory", m_index);
    // The rectangle must start inside the plane; it is clipped at its right and
    // bottom edges.
    VXR_CHECK_RETURN_MSG(x >= 0 && y >= 0 && x < m_width && y < m_height && width >= 0 && height >= 0 &&
                             m_width <= AllocatedWidth() && m_height <= AllocatedHeight(),
                         kScope, VXR_OUT_OF_RANGE, L"Fill() - (%d, %d) %d x %d is outside plane %d of %d x %d", x, y,
                         width, height, m_index, m_width, m_height);
    const size_t origin[3] = {static_cast<size_t>(x), static_cast<size_t>(y), 0};
    // The region is clipped to the crop's right and bottom edges. For example, crop width 100, x
    // 90 and width 20 give a region 10 wide; a width of 0 gives an empty region.
    const size_t region[3] = {static_cast<size_t>(std::min(width, m_width - x)),
                              static_cast<size_t>(std::min(height, m_height - y)), 1};
    return GetDevice()->FillImage(GetNative(), origin, region, pColor);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRPlaneImpl::CopyTo(VXRPlane* pDst, const size_t* dstOrigin, const size_t* srcOrigin,
                                const size_t* region) try {
    VXR_CHECK_POINTER(pDst, kScope);
    VXR_CHECK_POINTER(dstOrigin, kScope);
    VXR_CHECK_POINTER(srcOrigin, kScope);
    VXR_CHECK_POINTER(region, kScope);
    // Unlike the other entry points, a missing device returns a plain failure without a logged
    // message.
    if (GetDevice() == nullptr) {
        return VXR_FAIL;
    }
    // Both rectangles must lie inside their planes' allocations.
    const int32_t dstPixelSize = pDst->GetPixelSizeInBytes();
    // The destination width in pixels is its byte pitch divided by its pixel size. A non-positive
    // pixel size gives 0, which leaves room only for a zero-width region at column 0.
    const uint64_t dstWidth = dstPixelSize > 0 ? static_cast<uint64_t>(pDst->GetHPitch() / dstPixelSize) : 0;
    // Negative pitches are clamped to 0 before widening, so they cannot turn into huge unsigned
    // extents.
    const uint64_t dstHeight = static_cast<uint64_t>(std::max(pDst->GetVPitch(), 0));
    const uint64_t srcWidth = static_cast<uint64_t>(std::max(AllocatedWidth(), 0));
    const uint64_t srcHeight = static_cast<uint64_t>(std::max(AllocatedHeight(), 0));
    // Each axis first checks region <= extent and then origin <= extent - region, so the
    // subtraction never wraps and origin + region is never formed. For example, extent 100 and
    // region 30 allow origins 0 through 70.
    const bool inside = region[0] <= srcWidth && srcOrigin[0] <= srcWidth - region[0] && region[1] <= srcHeight &&
                        srcOrigin[1] <= srcHeight - region[1] && region[0] <= dstWidth &&
                        dstOrigin[0] <= dstWidth - region[0] && region[1] <= dstHeight &&
                        dstOrigin[1] <= dstHeight - region[1];
    VXR_CHECK_RETURN_MSG(inside, kScope, VXR_OUT_OF_RANGE, L"CopyTo() - region is outside the planes");
    // The check above uses the allocated extents of both planes, not their crops. Origins and
    // region reach the device unchanged.
    return GetDevice()->CopyImage(pDst->GetNative(), dstOrigin, GetNative(), srcOrigin, region);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
