// The host-memory device.
#include "devicehostimpl.h"

#include <cstring>

#include "hostrowcopy.h"
#include "vxr/check.h"
#include "vxr/context.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

// Scope name passed to the check, trace and assert macros of this file, so their reports name the
// host device.
constexpr wchar_t kScope[] = L"VXRDeviceHostImpl";
const wchar_t s_eventGroup[] = L"VXRDeviceHostImpl";

// Rounds value up to a multiple of alignment, which must be a power of two; 64 bits keep the sum
// from overflowing. Example: AlignUp(1000, 256) gives 1255 & ~255 = 1024.
int64_t AlignUp(int64_t value, int64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// A format is known to this device when it has at least one plane; zero planes marks a format the
// surface helpers do not describe.
bool IsKnownFormat(VXR_SURFACE_FORMAT format) { return VXRSurfaceGetNumberOfPlanes(format) != 0; }

}  // namespace

// Guard pattern copied after the data of every buffer from AllocBuffer and compared again when its
// last reference goes.
const uint8_t VXRDeviceHostImpl::s_block[VXRDeviceHostImpl::s_extension_size] = {
    0x00, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

VXRDeviceHostImpl::VXRDeviceHostImpl(VXRContextEx* pContext)
    : VXRDeviceImpl_T<VXRDeviceHost>(VXR_MEMORY_HOST, 0, pContext) {}

VXRDeviceHostImpl::~VXRDeviceHostImpl() {}

// Creates the device with one reference, taken by Acquire, which the caller must release; a failed
// new ends in the catch clause below.
VXR_RESULT VXRCreateDeviceHost(VXRContextEx* pContext, VXRDevice** ppDevice) try {
    VXR_CHECK_POINTER(ppDevice, kScope);
    VXRDeviceHostImpl* pDevice = new VXRDeviceHostImpl(pContext);
    *ppDevice = static_cast<VXRDevice*>(pDevice);
    pDevice->Acquire();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceHostImpl::AllocBuffer(size_t size, void** ppHandle) try {
    VXR_CHECK_RETURN_MSG(size != 0, kScope, VXR_INVALID_ARG, L"Alloc() - size cannot be 0");
    VXR_CHECK_RETURN_MSG(ppHandle != 0, kScope, VXR_INVALID_ARG, L"Alloc() - ppBuffer cannot be 0");
    // The size is kept in 32 bits and the block adds its header and guard: a larger
    // request cannot be served.
    VXR_CHECK_RETURN_MSG(size <= s_max_size, kScope, VXR_OUT_OF_MEMORY, L"AllocBuffer() - size %I64u is too large",
                         static_cast<uint64_t>(size));
    VXR_DEVICE_PERFORMANCE_SECTION(L"AllocBuffer");

    // The s_max_size check above keeps size plus header plus guard from overflowing size_t.
    uint8_t* block = static_cast<uint8_t*>(vxr_alloc(size + s_header_size + s_extension_size));
    VXRDebugHitEvent(s_eventGroup, L"Buffer:Created");
    VXR_CHECK_RETURN_MSG(block != nullptr, kScope, VXR_OUT_OF_MEMORY, L"AllocBuffer() - no memory");

    // The header sits at the start of the block and records that start, so ReleaseBuffer can free
    // the whole allocation from the handle alone.
    VXRHostBlockDesc* pDesc = reinterpret_cast<VXRHostBlockDesc*>(block);
    pDesc->refCounter = 0;
    pDesc->size = static_cast<uint32_t>(size);
    pDesc->block = block;
    // The guard begins right after the last data byte, at header size plus size.
    std::memcpy(block + s_header_size + size, s_block, s_extension_size);

    void* handle = block + s_header_size;
    *ppHandle = handle;
    // Takes the first reference, so the count goes from 0 to 1 and one matching ReleaseBuffer
    // frees the block.
    static_cast<VXRDevice*>(this)->AquireBuffer(handle, false);
    CountMemoryHandedOut();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceHostImpl::AquireBuffer(void* handle, bool attached) try {
    if (attached) {
        return VXR_OK;  // attached memory belongs to the caller
    }
    VXR_CHECK_POINTER(handle, kScope);
    VXR_DEVICE_PERFORMANCE_SECTION(L"AquireBuffer");
    // Atomic so that threads sharing a buffer can take references concurrently.
    vxr_atomic_inc(&GetBlockDesc(handle)->refCounter);
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceHostImpl::ReleaseBuffer(void* handle, bool attached) try {
    if (attached) {
        return VXR_OK;
    }
    VXR_CHECK_POINTER(handle, kScope);
    VXR_DEVICE_PERFORMANCE_SECTION(L"ReleaseBuffer");
    VXRHostBlockDesc* pDesc = GetBlockDesc(handle);
    // The block is freed only when vxr_atomic_dec answers 0; earlier releases just drop one
    // reference.
    if (vxr_atomic_dec(&pDesc->refCounter) == 0) {
        uint8_t* block = static_cast<uint8_t*>(pDesc->block);
        // A mismatch here means bytes past the buffer's end were overwritten while it was in use.
        VXR_ASSERT_MSG(std::memcmp(block + s_header_size + pDesc->size, s_block, s_extension_size) == 0, kScope,
                       L"memcmp(block, s_block, s_extension_size) == 0");
        vxr_free(block);
        VXRDebugHitEvent(s_eventGroup, L"Buffer:Released");
        CountMemoryTakenBack();
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceHostImpl::CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"CopyBuffer");
    if (size == 0) {
        return VXR_OK;
    }
    VXR_CHECK_POINTER(pDst, kScope);
    VXR_CHECK_POINTER(pSrc, kScope);
    // memmove rather than memcpy, so overlapping ranges within one buffer copy correctly.
    std::memmove(static_cast<uint8_t*>(pDst) + dstOffset, static_cast<const uint8_t*>(pSrc) + srcOffset, size);
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceHostImpl::CopyBufferToHost(void* pDestHost, void* pSrc, size_t srcOffset, size_t size, bool) {
    // Host copies are complete on return: blocking changes nothing.
    return static_cast<VXRDevice*>(this)->CopyBuffer(pDestHost, 0, pSrc, srcOffset, size);
}

VXR_RESULT VXRDeviceHostImpl::CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                                 bool) {
    // The const is dropped only to fit CopyBuffer's signature; memmove only reads the source.
    return static_cast<VXRDevice*>(this)->CopyBuffer(pDst, dstOffset, const_cast<void*>(pSrcHost), 0, size);
}

// Allocates all planes of a surface in one buffer from AllocBuffer; an unknown format has no
// planes, so the total size stays 0 and AllocBuffer answers VXR_INVALID_ARG.
VXR_RESULT VXRDeviceHostImpl::CreateSurface(VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                                            VXRSurfaceData* pData) try {
    VXR_CHECK_POINTER(pData, kScope);
    VXR_CHECK_RETURN_MSG(width > 0 && height > 0, kScope, VXR_INVALID_ARG, L"CreateSurface() - invalid size %d x %d",
                         width, height);
    VXR_DEVICE_PERFORMANCE_SECTION(L"CreateSurface");

    // Rows padded to 256 pixels, the height to 16 rows; everything in 64 bits.
    const int64_t alignedWidth = AlignUp(width, 256);
    const int64_t alignedHeight = AlignUp(height, 16);
    VXR_CHECK_RETURN_MSG(alignedWidth <= INT32_MAX && alignedHeight <= INT32_MAX, kScope, VXR_INVALID_ARG,
                         L"CreateSurface() - invalid size %d x %d", width, height);
    const int32_t w = static_cast<int32_t>(alignedWidth);
    const int32_t h = static_cast<int32_t>(alignedHeight);

    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
    uint64_t totalSize = 0;
    // The buffer size is the sum over planes of plane width times bytes per pixel times plane
    // height, in 64 bits so that no product overflows.
    for (uint32_t i = 0; i < planes; ++i) {
        totalSize += static_cast<uint64_t>(VXRSurfaceGetPlaneWidth(format, w, i)) *
                     static_cast<uint64_t>(VXRSurfaceGetPlanePixelSizeInBytes(format, i)) *
                     static_cast<uint64_t>(VXRSurfaceGetPlaneHeight(format, h, i));
    }
    // The same limit AllocBuffer enforces, checked here so the product is known to fit size_t
    // before the cast.
    VXR_CHECK_RETURN_MSG(totalSize <= s_max_size, kScope, VXR_OUT_OF_MEMORY, L"CreateSurface() - %d x %d is too large",
                         width, height);

    uint8_t* pMem = nullptr;
    VXR_CHECK_RESULT_MSG(
        static_cast<VXRDevice*>(this)->AllocBuffer(static_cast<size_t>(totalSize), reinterpret_cast<void**>(&pMem)),
        kScope, L"AllocBuffer(totalSize, (void**)&pMem)");

    VXRSurfaceData data = {};
    uint64_t offset = 0;
    // Planes follow one another with no gaps; hPitch is in pixels, so each plane's byte length
    // multiplies it by the pixel size.
    for (uint32_t i = 0; i < planes; ++i) {
        data.native[i] = pMem + offset;
        data.hPitch[i] = VXRSurfaceGetPlaneWidth(format, w, i);
        data.vPitch[i] = VXRSurfaceGetPlaneHeight(format, h, i);
        offset += static_cast<uint64_t>(data.hPitch[i]) *
                  static_cast<uint64_t>(VXRSurfaceGetPlanePixelSizeInBytes(format, i)) *
                  static_cast<uint64_t>(data.vPitch[i]);
    }
    data.device = static_cast<VXRDevice*>(this);
    data.format = format;
    *pData = data;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceHostImpl::AdjustInnerSurface(VXR_SURFACE_FORMAT* pFormat, int32_t width, int32_t height,
                                                 int32_t hPitch, void* pNative, VXRSurfaceData* pData) try {
    VXR_CHECK_POINTER(pFormat, kScope);
    VXR_CHECK_POINTER(pNative, kScope);
    VXR_CHECK_POINTER(pData, kScope);
    const VXR_SURFACE_FORMAT format = *pFormat;
    VXR_CHECK_RETURN_MSG(IsKnownFormat(format), kScope, VXR_INVALID_ARG,
                         L"AdjustInnerSurface() - unsupported format %d", static_cast<int>(format));
    VXR_CHECK_RETURN_MSG(width > 0 && height > 0 && hPitch >= 0, kScope, VXR_INVALID_ARG,
                         L"AdjustInnerSurface() - invalid size %d x %d, pitch %d", width, height, hPitch);
    VXR_DEVICE_PERFORMANCE_SECTION(L"AdjustInnerSurface");

    // A row of plane 0 in bytes, unpadded; the pitch may not be shorter.
    const int64_t rowBytes =
        static_cast<int64_t>(VXRSurfaceGetPlaneWidth(format, width, 0)) * VXRSurfaceGetPlanePixelSizeInBytes(format, 0);
    VXR_CHECK_RETURN_MSG(rowBytes <= INT32_MAX, kScope, VXR_INVALID_ARG,
                         L"AdjustInnerSurface() - invalid size %d x %d, pitch %d", width, height, hPitch);
    // A pitch of 0 means rows are packed: a plane-0 row of 100 pixels of 4 bytes gives a pitch of
    // 400.
    if (hPitch == 0) {
        hPitch = static_cast<int32_t>(rowBytes);
    }
    VXR_CHECK_RETURN_MSG(hPitch >= rowBytes, kScope, VXR_INVALID_ARG,
                         L"AdjustInnerSurface() - pitch %d is shorter than a row", hPitch);

    VXRSurfaceData data = {};
    uint8_t* pMem = static_cast<uint8_t*>(pNative);
    uint64_t offset = 0;
    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
    // The caller's planes are taken as consecutive, each plane pitch bytes wide and planeHeight
    // rows tall.
    for (uint32_t i = 0; i < planes; ++i) {
        const int32_t planePitch = VXRSurfaceGetPlaneHPitch(format, hPitch, i);
        const int32_t planeHeight = VXRSurfaceGetPlaneHeight(format, height, i);
        data.native[i] = pMem + offset;
        // Stored in pixels as the rest of the device expects; integer division drops any pitch
        // bytes that do not fill a whole pixel.
        data.hPitch[i] = planePitch / VXRSurfaceGetPlanePixelSizeInBytes(format, i);
        data.vPitch[i] = planeHeight;
        offset += static_cast<uint64_t>(planePitch) * static_cast<uint64_t>(planeHeight);
    }
    data.device = static_cast<VXRDevice*>(this);
    data.format = format;
    *pData = data;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceHostImpl::ReleaseSurface(VXRSurfaceData* pData, bool attached) try {
    VXR_CHECK_POINTER(pData, kScope);
    VXR_DEVICE_PERFORMANCE_SECTION(L"ReleaseSurface");
    if (!attached && pData->native[0] != nullptr) {
        VXRHostBlockDesc* pDesc = GetBlockDesc(pData->native[0]);
        VXR_ASSERT_MSG(pDesc->refCounter == 1, kScope, L"pDesc->refCounter == 1");
        static_cast<VXRDevice*>(this)->ReleaseBuffer(pData->native[0], false);
    }
    std::memset(pData, 0, sizeof(*pData));
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceHostImpl::MapSurfaceToHost(VXRSurfaceData* pSrc, VXRSurfaceData* pDst, int32_t x, int32_t y,
                                               int32_t width, int32_t height, bool, bool, ResourceHolder**) try {
    VXR_CHECK_POINTER(pSrc, kScope);
    VXR_CHECK_POINTER(pDst, kScope);
    const VXR_SURFACE_FORMAT format = pSrc->format;
    VXR_CHECK_RETURN_MSG(IsKnownFormat(format), kScope, VXR_INVALID_ARG, L"MapSurfaceToHost() - unsupported format %d",
                         static_cast<int>(format));
    // The view starts at (x, y) of the allocation and, when a size is given, must
    // hold that rectangle.
    // Checked per plane with the rounding the offsets below get.
    bool inside = x >= 0 && y >= 0;
    const uint32_t planeCount = VXRSurfaceGetNumberOfPlanes(format);
    for (uint32_t i = 0; inside && i < planeCount; ++i) {
        const int64_t right = static_cast<int64_t>(VXRSurfaceGetPlaneWidth(format, x, i)) +
                              VXRSurfaceGetPlaneWidth(format, width > 0 ? width : 1, i);
        const int64_t bottom = static_cast<int64_t>(VXRSurfaceGetPlaneHeight(format, y, i)) +
                               VXRSurfaceGetPlaneHeight(format, height > 0 ? height : 1, i);
        inside = right <= pSrc->hPitch[i] && bottom <= pSrc->vPitch[i];
    }
    VXR_CHECK_RETURN_MSG(inside, kScope, VXR_INVALID_ARG,
                         L"MapSurfaceToHost() - region (%d, %d) %d x %d is outside the surface", x, y, width, height);
    VXR_DEVICE_PERFORMANCE_SECTION(L"MapSurfaceToHost");

    VXRSurfaceData data = {};
    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
    for (uint32_t i = 0; i < planes; ++i) {
        const int64_t pixelSize = VXRSurfaceGetPlanePixelSizeInBytes(format, i);
        // Byte offset of (x, y) in each plane: plane rows above times pitch in pixels times pixel
        // size, plus plane columns times pixel size.
        const int64_t offset =
            static_cast<int64_t>(VXRSurfaceGetPlaneHeight(format, y, i)) * pSrc->hPitch[i] * pixelSize +
            static_cast<int64_t>(VXRSurfaceGetPlaneWidth(format, x, i)) * pixelSize;
        data.native[i] = static_cast<uint8_t*>(pSrc->native[i]) + offset;
        data.hPitch[i] = pSrc->hPitch[i];
        data.vPitch[i] = pSrc->vPitch[i];
    }
    // The view belongs to the context's host device when there is one, else to this device.
    VXRDevice* pHostDevice = GetContext() != nullptr ? GetContext()->GetHostDevice() : nullptr;
    data.device = pHostDevice != nullptr ? pHostDevice : static_cast<VXRDevice*>(this);
    data.format = format;
    *pDst = data;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceHostImpl::CopySurfaceRegion(VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, VXRSurfaceData* pSrc,
                                                int32_t srcX, int32_t srcY, int32_t width, int32_t height) try {
    // Zero sizes are refused before the pointer checks, so null surfaces then give VXR_INVALID_ARG
    // too.
    if (width == 0 || height == 0) {
        return VXR_INVALID_ARG;
    }
    VXR_CHECK_POINTER(pDst, kScope);
    VXR_CHECK_POINTER(pSrc, kScope);
    const VXR_SURFACE_FORMAT format = pDst->format;
    VXR_CHECK_RETURN_MSG(pSrc->format == format && IsKnownFormat(format), kScope, VXR_INVALID_ARG,
                         L"CopySurfaceRegion() - src and dst should have same format");
    VXR_CHECK_RETURN_MSG(width > 0 && height > 0 && dstX >= 0 && dstY >= 0 && srcX >= 0 && srcY >= 0, kScope,
                         VXR_INVALID_ARG, L"CopySurfaceRegion() - invalid region (%d, %d) -> (%d, %d), %d x %d", srcX,
                         srcY, dstX, dstY, width, height);
    VXR_DEVICE_PERFORMANCE_SECTION(L"CopySurfaceRegion");

    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
    // Every plane's rectangle must lie inside both allocations, in the plane's own
    // units as the copy below computes them.
    for (uint32_t i = 0; i < planes; ++i) {
        const int32_t srcRect[4] = {VXRSurfaceGetPlaneWidth(format, srcX, i), VXRSurfaceGetPlaneHeight(format, srcY, i),
                                    0, 0};
        const int64_t right = static_cast<int64_t>(srcRect[0]) + VXRSurfaceGetPlaneWidth(format, width, i);
        const int64_t bottom = static_cast<int64_t>(srcRect[1]) + VXRSurfaceGetPlaneHeight(format, height, i);
        // A right or bottom edge past INT32_MAX fails the check below instead of wrapping when
        // cast to 32 bits.
        const bool inRange = right <= INT32_MAX && bottom <= INT32_MAX;
        // The rectangle as left, top, right and bottom in the plane's own units, the same rounding
        // the copy loop below uses.
        const int32_t rect[4] = {srcRect[0], srcRect[1], static_cast<int32_t>(inRange ? right : 0),
                                 static_cast<int32_t>(inRange ? bottom : 0)};
        const int32_t dstOrigin[2] = {VXRSurfaceGetPlaneWidth(format, dstX, i),
                                      VXRSurfaceGetPlaneHeight(format, dstY, i)};
        VXR_CHECK_RETURN_MSG(inRange && pSrc->native[i] != nullptr && pDst->native[i] != nullptr &&
                                 CheckRegion(1, 1, pDst->hPitch[i], pDst->vPitch[i], dstOrigin, pSrc->hPitch[i],
                                             pSrc->vPitch[i], rect) == VXR_OK,
                             kScope, VXR_OUT_OF_RANGE,
                             L"CopySurfaceRegion() - region (%d, %d) -> (%d, %d), %d x %d is outside plane %u", srcX,
                             srcY, dstX, dstY, width, height, i);
    }

    for (uint32_t i = 0; i < planes; ++i) {
        const size_t pixelSize = static_cast<size_t>(VXRSurfaceGetPlanePixelSizeInBytes(format, i));
        // Pitches in bytes: the stored hPitch is in pixels.
        const size_t srcPitch = static_cast<size_t>(pSrc->hPitch[i]) * pixelSize;
        const size_t dstPitch = static_cast<size_t>(pDst->hPitch[i]) * pixelSize;
        const uint8_t* pS = static_cast<const uint8_t*>(pSrc->native[i]) +
                            static_cast<size_t>(VXRSurfaceGetPlaneHeight(format, srcY, i)) * srcPitch +
                            static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, srcX, i)) * pixelSize;
        uint8_t* pD = static_cast<uint8_t*>(pDst->native[i]) +
                      static_cast<size_t>(VXRSurfaceGetPlaneHeight(format, dstY, i)) * dstPitch +
                      static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, dstX, i)) * pixelSize;
        const size_t rowBytes = static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, width, i)) * pixelSize;
        const size_t rows = static_cast<size_t>(VXRSurfaceGetPlaneHeight(format, height, i));
        // Row by row, since the two surfaces may have different pitches.
        CopyPlane(pD, dstPitch, pS, srcPitch, rowBytes, rows);
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
