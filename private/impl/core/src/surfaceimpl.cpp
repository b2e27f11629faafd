// Surfaces: allocation, attachment, crop, observers, region copies, duplication,
// conversion between memory types and pixel reads.
#include "surfaceimpl.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "deviceimpl.h"
#include "matrix2daccessor.h"
#include "vxr/check.h"
#include "vxr/context.h"
#include "vxr/scopeguard.h"

using namespace vxr;

namespace {

// VXRSurfaceImpl owns one memory record, m_SurfaceData, filled by Alloc or Attach on the device
// for a memory type. Its four plane objects each hold a pointer to that record and keep the crop.
// Region copies go through CopySurfaceDataRegion, which tries the shared device first, then an
// interop view on either side, then host mappings. Convert either swaps in an interop view,
// keeping the earlier record in m_InteropedFrom until EndInteropView swaps it back, or copies into
// new memory on the target device and releases the old memory. Duplicate and GetPixel are built on
// these. Observers hear once when memory is released and are then cleared.
constexpr wchar_t kScope[] = L"VXRSurfaceImpl";

// Tests that a rectangle (allocation coordinates, pixels and rows of plane 0) lies
// inside every plane of both records, with the plane extents computed exactly as the
// devices compute them (odd 4:2:0 offsets round up).
VXR_RESULT CheckRegionInRecords(const VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, const VXRSurfaceData* pSrc,
                                int32_t srcX, int32_t srcY, int32_t width, int32_t height) {
    // Negative origins and empty sizes are rejected before any plane is tested.
    if (width <= 0 || height <= 0 || dstX < 0 || dstY < 0 || srcX < 0 || srcY < 0) {
        return VXR_INVALID_ARG;
    }
    // The format is taken from the destination only; the caller has already required both formats
    // to be equal.
    const VXR_SURFACE_FORMAT format = pDst->format;
    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
    for (uint32_t i = 0; i < planes; ++i) {
        // NV12 worked values for srcX 3 and width 5: plane 0 gets ox 4 and right 10, while plane 1
        // gets ox 2 and right 5.
        const int64_t ox = VXRSurfaceGetPlaneWidth(format, srcX, i);
        const int64_t oy = VXRSurfaceGetPlaneHeight(format, srcY, i);
        const int64_t right = ox + VXRSurfaceGetPlaneWidth(format, width, i);
        const int64_t bottom = oy + VXRSurfaceGetPlaneHeight(format, height, i);
        // The sums are 64-bit, so a rectangle ending past INT32_MAX reports OUT_OF_RANGE instead
        // of wrapping to a small value.
        if (right > INT32_MAX || bottom > INT32_MAX) {
            return VXR_OUT_OF_RANGE;
        }
        const int32_t rect[4] = {static_cast<int32_t>(ox), static_cast<int32_t>(oy), static_cast<int32_t>(right),
                                 static_cast<int32_t>(bottom)};
        const int32_t origin[2] = {VXRSurfaceGetPlaneWidth(format, dstX, i), VXRSurfaceGetPlaneHeight(format, dstY, i)};
        // Any failure from the device's check is reported as VXR_OUT_OF_RANGE; the device's own
        // code is dropped.
        if (VXRDeviceImpl::CheckRegion(1, 1, pDst->hPitch[i], pDst->vPitch[i], origin, pSrc->hPitch[i], pSrc->vPitch[i],
                                       rect) != VXR_OK) {
            return VXR_OUT_OF_RANGE;
        }
    }
    return VXR_OK;
}

}  // namespace

// ---- the exported interface part ------------------------------------------------------

VXRSurfaceEx::VXRSurfaceEx() {}

VXRSurfaceEx::~VXRSurfaceEx() {}

// ---- region copies between memory records ----------------------------------------------

VXR_RESULT CopySurfaceDataRegion(VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, VXRSurfaceData* pSrc, int32_t srcX,
                                 int32_t srcY, int32_t width, int32_t height, VXRDevice* pHostDevice) {
    // Coordinates are allocation coordinates of plane 0, with any crop already added by the
    // caller. pHostDevice is needed only by the last path and may be null if an earlier path
    // succeeds.
    VXR_CHECK_POINTER(pDst, kScope);
    VXR_CHECK_POINTER(pSrc, kScope);
    VXR_CHECK_RETURN_MSG(pDst->format == pSrc->format, kScope, VXR_INVALID_ARG,
                         L"CopySurfaceRegion() - src and dst should have same format");
    VXRDevice* pDstDevice = pDst->device;
    VXRDevice* pSrcDevice = pSrc->device;
    // A record without a device has no memory, which is reported as NOT_INITIALIZED.
    VXR_CHECK_RETURN_MSG(pDstDevice != nullptr && pSrcDevice != nullptr, kScope, VXR_NOT_INITIALIZED,
                         L"CopySurfaceRegion() - surface has no memory");
    // The rectangle is validated once against both records, so every path below copies the same
    // checked region.
    const VXR_RESULT region = CheckRegionInRecords(pDst, dstX, dstY, pSrc, srcX, srcY, width, height);
    VXR_CHECK_RETURN_MSG(region == VXR_OK, kScope, region,
                         L"CopySurfaceRegion() - region (%d, %d) -> (%d, %d), %d x %d is outside the surfaces", srcX,
                         srcY, dstX, dstY, width, height);

    // 1. A copy inside one device.
    VXR_RESULT result = VXR_NOT_SUPPORTED;
    // If the device copies directly, the function returns. NOT_SUPPORTED leaves result unchanged,
    // so the loop below runs; any other failure returns that failure.
    if (pDstDevice == pSrcDevice) {
        result = pSrcDevice->CopySurfaceRegion(pDst, dstX, dstY, pSrc, srcX, srcY, width, height);
        if (result == VXR_OK) {
            return VXR_OK;
        }
        // NOT_SUPPORTED is mapped to OK here only so that the check lets control fall through to
        // the next path.
        VXR_CHECK_RESULT_MSG(result == VXR_NOT_SUPPORTED ? VXR_OK : result, kScope,
                             L"CopySurfaceRegion() - pSrcDevice->CopySurfaceRegion() failed");
    }

    // 2. The source seen by the destination's device, then the destination seen by
    // the source's device.
    for (int direction = 0; direction < 2 && result == VXR_NOT_SUPPORTED; ++direction) {
        // Direction 0 wraps the source in the destination device's view; direction 1 wraps the
        // destination in the source device's view.
        VXRDevice* pDevice = direction == 0 ? pDstDevice : pSrcDevice;
        VXRSurfaceData view = {};
        VXRInterfacePtr_T<VXRDevice::ResourceHolder> pHolder;
        result = pDevice->InteropToCompute(direction == 0 ? pSrc : pDst, &view, &pHolder);
        // NOT_SUPPORTED moves on to the next direction. After both directions it leaves result at
        // NOT_SUPPORTED, which leads to the host path.
        if (result == VXR_NOT_SUPPORTED) {
            continue;
        }
        if (result != VXR_OK) {
            return result;
        }
        // The view stands in for the side it wraps, and the coordinates are passed unchanged.
        result = direction == 0 ? pDevice->CopySurfaceRegion(pDst, dstX, dstY, &view, srcX, srcY, width, height)
                                : pDevice->CopySurfaceRegion(&view, dstX, dstY, pSrc, srcX, srcY, width, height);
        // The view is released before the result is checked, so it goes back to the device on
        // failure too; pHolder is released when the loop body ends.
        pDevice->ReleaseSurface(&view, true);
        // Once an interop view has been made, a failed copy returns that error and the host path
        // is not tried.
        VXR_CHECK_RESULT_MSG(result, kScope, L"CopySurfaceRegion - pSrcDevice->CopySurfaceRegion() failed");
        return VXR_OK;
    }

    // 3. Through host views mapped from both sides. The destination is read first
    // unless the rectangle covers its whole plane-0 allocation, so that the write-back
    // returns the pixels around the rectangle unchanged.
    VXR_CHECK_RETURN_MSG(pHostDevice != nullptr, kScope, VXRDataImpl::NoDeviceResult(VXR_MEMORY_HOST),
                         L"CopySurfaceRegion - no host device");
    // The host views begin at the rectangle, which is why the host copy below uses origin 0,0.
    VXRSurfaceData srcHost = {};
    VXRSurfaceData dstHost = {};
    VXRInterfacePtr_T<VXRDevice::ResourceHolder> pSrcHolder;
    VXRInterfacePtr_T<VXRDevice::ResourceHolder> pDstHolder;
    VXR_CHECK_RESULT_MSG(
        pSrcDevice->MapSurfaceToHost(pSrc, &srcHost, srcX, srcY, width, height, true, false, &pSrcHolder), kScope,
        L"CopySurfaceRegion - pSrcDevice->MapSurfaceToHost failed");
    // Holds only for a rectangle at 0,0 whose width equals hPitch[0] and whose height equals
    // vPitch[0].
    const bool whole = dstX == 0 && dstY == 0 && width == pDst->hPitch[0] && height == pDst->vPitch[0];
    VXR_CHECK_RESULT_MSG(
        pDstDevice->MapSurfaceToHost(pDst, &dstHost, dstX, dstY, width, height, !whole, true, &pDstHolder), kScope,
        L"CopySurfaceRegion - pDstDevice->MapSurfaceToHost failed");
    // The result is checked only after both holders are released, so the mappings are undone even
    // when the copy fails.
    result = pHostDevice->CopySurfaceRegion(&dstHost, 0, 0, &srcHost, 0, 0, width, height);
    // The destination's holder writes the host copy back at its last release.
    pDstHolder.Reset();
    pSrcHolder.Reset();
    VXR_CHECK_RESULT_MSG(result, kScope, L"CopySurfaceRegion - GetDeviceHost()->CopySurfaceRegion() failed");
    return VXR_OK;
}

// ---- construction and destruction ---------------------------------------------------------

VXRSurfaceImpl::VXRSurfaceImpl(VXRContextEx* pContext)
    : VXRDataImpl(pContext), m_frameType(-1), m_SurfaceData(), m_bAttached(false), m_InteropedFrom() {
    // All four plane objects are created whatever the format, each pointing at m_SurfaceData.
    // GetPlaneAt accepts any index below 4.
    for (int32_t i = 0; i < 4; ++i) {
        m_planes[i] = new VXRPlaneImpl(&m_SurfaceData, i);
    }
}

// An active interop view is ended first, so the memory released below is the surface's own.
// m_bAttached tells the device whether that memory came from Attach.
VXRSurfaceImpl::~VXRSurfaceImpl() {
    if (GetInteropedFrom() != nullptr) {
        EndInteropView();
    }
    VXR_ASSERT(GetInteropedFrom() == 0, kScope);
    VXR_ASSERT(m_pInteropeResourceHolder == 0, kScope);

    // Observers receive plane 0's native pointer before the device releases it, and the list is
    // then cleared.
    NotifyMemoryRelease(m_SurfaceData.native[0]);
    if (m_SurfaceData.device != nullptr) {
        m_SurfaceData.device->ReleaseSurface(&m_SurfaceData, m_bAttached);
    }
    m_pInteropeResourceHolder.Reset();
    for (int32_t i = 0; i < 4; ++i) {
        m_planes[i].Reset();
    }
}

// Interfaces are tried in order: the VXRSurfaceEx extension, then the data interfaces, then plain
// VXRSurface. A reference is taken here only on the last branch.
VXR_RESULT VXRSurfaceImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) try {
    if (ppInterface == nullptr) {
        return VXR_INVALID_POINTER;
    }
    if (VXRInterfaceImpl<VXRSurfaceEx>::QueryInterface(interfaceID, ppInterface) == VXR_OK) {
        return VXR_OK;
    }
    if (VXRDataImpl::QueryInterface(interfaceID, ppInterface) == VXR_OK) {
        return VXR_OK;
    }
    if (interfaceID == VXRSurface::IID()) {
        *ppInterface = static_cast<VXRSurface*>(this);
        Acquire();
        return VXR_OK;
    }
    return VXR_NO_INTERFACE;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

// ---- allocation and attachment -------------------------------------------------------------

VXR_RESULT VXRSurfaceImpl::Alloc(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t width, int32_t height) try {
    // Alloc runs once per object. Any format or device already set, whether from Alloc or Attach,
    // returns ALREADY_INITIALIZED.
    VXR_CHECK_RETURN_MSG(m_SurfaceData.format == VXR_SURFACE_UNKNOWN && m_SurfaceData.device == nullptr, kScope,
                         VXR_ALREADY_INITIALIZED, L"Alloc() - already allocated");
    VXRDevice* pDevice = GetDeviceOfType(type);
    VXR_CHECK_RETURN_MSG(pDevice != nullptr, kScope, NoDeviceResult(type),
                         L"VXRSurfaceImpl::Alloc: Device for %s not initialized", VXRGetMemoryTypeName(type));
    VXR_CHECK_RETURN_MSG(VXRSurfaceGetNumberOfPlanes(format) != 0, kScope, VXR_INVALID_ARG,
                         L"Alloc() - unsupported format %d", static_cast<int>(format));
    VXR_CHECK_RETURN_MSG(width > 0 && height > 0, kScope, VXR_INVALID_ARG, L"Alloc() - invalid size %d x %d", width,
                         height);
    // The device fills a local record, so m_SurfaceData stays empty if CreateSurface fails.
    VXRSurfaceData data = {};
    VXR_CHECK_RESULT_MSG(pDevice->CreateSurface(format, width, height, &data), kScope, L"AllocPlanes()- CreateSurface");
    m_SurfaceData = data;
    // The crop is set after m_SurfaceData, because SetCrop reads the format from it. The crop
    // covers the requested size, which may be smaller than the allocation.
    SetCrop(0, 0, width, height);
    m_bAttached = false;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRSurfaceImpl::Attach(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                                  int32_t hPitch, void* pNative) try {
    // This is the same once-only guard as Alloc; the message also names Alloc.
    VXR_CHECK_RETURN_MSG(m_SurfaceData.format == VXR_SURFACE_UNKNOWN && m_SurfaceData.device == nullptr, kScope,
                         VXR_ALREADY_INITIALIZED, L"Alloc() - already allocated");
    VXRDevice* pDevice = GetDeviceOfType(type);
    VXR_CHECK_RETURN_MSG(pDevice != nullptr, kScope, NoDeviceResult(type),
                         L"VXRSurfaceImpl::Alloc: Device for %s not initialized", VXRGetMemoryTypeName(type));
    VXRSurfaceData data = {};
    // Unlike Alloc, format and size are not checked here before the device call. The device
    // receives the format by pointer and fills the record.
    VXR_CHECK_RESULT_MSG(pDevice->AdjustInnerSurface(&format, width, height, hPitch, pNative, &data), kScope,
                         L"AllocPlanes()- CreateSurface");
    m_SurfaceData = data;
    // The crop covers the whole attached allocation, taken from hPitch[0] and vPitch[0], rather
    // than the width and height passed in.
    SetCrop(0, 0, data.hPitch[0], data.vPitch[0]);
    // The flag is passed to ReleaseSurface in the destructor and in Convert.
    m_bAttached = true;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

// ---- simple accessors ------------------------------------------------------------------------

VXR_MEMORY_TYPE VXRSurfaceImpl::GetMemoryType() {
    // Without a device, for example before Alloc, the result is VXR_MEMORY_UNKNOWN.
    return m_SurfaceData.device != nullptr ? m_SurfaceData.device->GetType() : VXR_MEMORY_UNKNOWN;
}

VXR_DATA_TYPE VXRSurfaceImpl::GetDataType() { return VXR_DATA_SURFACE; }

VXR_SURFACE_FORMAT VXRSurfaceImpl::GetFormat() { return m_SurfaceData.format; }

// Gives 0 before allocation, because UNKNOWN has no table entry.
uint32_t VXRSurfaceImpl::GetPlanesCount() { return VXRSurfaceGetNumberOfPlanes(GetFormat()); }

// Any index below 4 returns a plane object, even one beyond the format's plane count.
VXRPlane* VXRSurfaceImpl::GetPlaneAt(uint32_t index) {
    return index < 4 ? static_cast<VXRPlane*>(Plane(index)) : nullptr;
}

VXRPlane* VXRSurfaceImpl::GetPlane(VXR_PLANE_TYPE type) {
    // A type the format lacks maps to index 0, so plane 0 is returned rather than null.
    return GetPlaneAt(VXRSurfaceGetPlaneIndex(GetFormat(), type));
}

// m_frameType starts at -1 and is cast as it stands.
VXR_FRAME_TYPE VXRSurfaceImpl::GetFrameType() { return static_cast<VXR_FRAME_TYPE>(m_frameType); }

void VXRSurfaceImpl::SetFrameType(VXR_FRAME_TYPE type) { m_frameType = type; }

// Running out of memory while adding an observer is caught and not reported to the caller.
void VXRSurfaceImpl::AddObserver(VXRSurfaceObserver* pObserver) try {
    VXRObservableImpl<VXRSurfaceObserver>::AddObserver(pObserver);
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

void VXRSurfaceImpl::RemoveObserver(VXRSurfaceObserver* pObserver) {
    VXRObservableImpl<VXRSurfaceObserver>::RemoveObserver(pObserver);
}

// Because the list is cleared after the notice, each observer hears about one release at most and
// must register again for the next memory.
void VXRSurfaceImpl::NotifyMemoryRelease(void* pNative) {
    VXRObservableImpl<VXRSurfaceObserver>::NotifyObservers(&VXRSurfaceObserver::OnSurfaceMemoryRelease, pNative);
    VXRObservableImpl<VXRSurfaceObserver>::ClearObservers();
}

// NV12 worked values for crop (3, 1, 5, 5): plane 0 gets offset (4, 2) and size 6x6, and plane 1
// gets offset (2, 1) and size 3x3. A width or height of 0 keeps that plane's current value.
VXR_RESULT VXRSurfaceImpl::SetCrop(int32_t x, int32_t y, int32_t width, int32_t height) try {
    const VXR_SURFACE_FORMAT format = GetFormat();
    const uint32_t planes = GetPlanesCount();
    // Before allocation the plane count is 0, so nothing changes.
    for (uint32_t i = 0; i < planes && i < 4; ++i) {
        VXRPlaneImpl* pPlane = Plane(i);
        pPlane->SetOffsetX(VXRSurfaceGetPlaneWidth(format, x, i));
        pPlane->SetOffsetY(VXRSurfaceGetPlaneHeight(format, y, i));
        if (width != 0) {
            pPlane->SetWidth(VXRSurfaceGetPlaneWidth(format, width, i));
        }
        if (height != 0) {
            pPlane->SetHeight(VXRSurfaceGetPlaneHeight(format, height, i));
        }
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXRDevice* VXRSurfaceImpl::GetInteropedFrom() { return m_InteropedFrom.device; }

// The pointer stays valid for the life of the object, but Convert and EndInteropView replace what
// it holds.
VXRSurfaceData* VXRSurfaceImpl::GetSurfaceData() { return &m_SurfaceData; }

// ---- region copies -------------------------------------------------------------------------

VXR_RESULT VXRSurfaceImpl::CopySurfaceRegion(VXRSurface* pDst, int32_t dstX, int32_t dstY, int32_t srcX, int32_t srcY,
                                             int32_t width, int32_t height) try {
    // All coordinates are relative to the crops of the two surfaces.
    VXR_CHECK_POINTER(pDst, kScope);
    VXR_CHECK_RETURN_MSG(pDst->GetFormat() == GetFormat(), kScope, VXR_INVALID_ARG,
                         L"CopySurfaceRegion() - src and dst should have same format");
    // The destination's memory record is reached through the framework's own
    // extension: a surface made elsewhere cannot be written.
    VXRInterfacePtr_TAdapted<VXRSurfaceEx> pDstEx(pDst);
    VXR_CHECK_RETURN_MSG(pDstEx != nullptr, kScope, VXR_INVALID_ARG,
                         L"CopySurfaceRegion() - destination is not a surface of this framework");
    VXR_CHECK_RETURN_MSG(m_SurfaceData.device != nullptr, kScope, VXR_NOT_INITIALIZED,
                         L"CopySurfaceRegion() - surface has no memory");

    // A zero width or height means the full crop of the source's plane 0.
    if (width == 0) {
        width = GetPlaneAt(0)->GetWidth();
    }
    if (height == 0) {
        height = GetPlaneAt(0)->GetHeight();
    }
    VXRPlane* pDstPlane = pDst->GetPlaneAt(0);
    VXR_CHECK_RETURN_MSG(pDstPlane != nullptr, kScope, VXR_INVALID_ARG, L"CopySurfaceRegion() - no plane 0");
    // Crop-relative positions become allocation positions in 64 bits: a destination crop offset of
    // 4 plus dstX 10 gives 14.
    const int64_t dx = static_cast<int64_t>(dstX) + pDstPlane->GetOffsetX();
    const int64_t dy = static_cast<int64_t>(dstY) + pDstPlane->GetOffsetY();
    const int64_t sx = static_cast<int64_t>(srcX) + GetPlaneAt(0)->GetOffsetX();
    const int64_t sy = static_cast<int64_t>(srcY) + GetPlaneAt(0)->GetOffsetY();
    // Only the origins are checked here; the rectangle's far edges are checked by
    // CheckRegionInRecords.
    VXR_CHECK_RETURN_MSG(dx >= 0 && dy >= 0 && sx >= 0 && sy >= 0 && dx <= INT32_MAX && dy <= INT32_MAX &&
                             sx <= INT32_MAX && sy <= INT32_MAX,
                         kScope, VXR_OUT_OF_RANGE, L"CopySurfaceRegion() - invalid position");
    // With no context the host device is null, so only the same-device and interop paths can
    // succeed.
    return CopySurfaceDataRegion(pDstEx->GetSurfaceData(), static_cast<int32_t>(dx), static_cast<int32_t>(dy),
                                 GetSurfaceData(), static_cast<int32_t>(sx), static_cast<int32_t>(sy), width, height,
                                 GetContext() != nullptr ? GetContext()->GetHostDevice() : nullptr);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

// ---- duplication ---------------------------------------------------------------------------

VXR_RESULT VXRSurfaceImpl::Duplicate(VXR_MEMORY_TYPE type, VXRData** ppData) try {
    // Delegates to the typed overload; the caller receives the new surface's reference.
    VXR_CHECK_POINTER(ppData, kScope);
    VXRSurfaceImpl* pTmpSurface = nullptr;
    VXR_CHECK_RESULT_MSG(Duplicate(type, &pTmpSurface), kScope, L"Duplicate(type, &pTmpSurface)");
    *ppData = static_cast<VXRData*>(pTmpSurface);
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRSurfaceImpl::Duplicate(VXR_MEMORY_TYPE type, VXRSurfaceImpl** ppSurface) try {
    VXR_CHECK_POINTER(ppSurface, kScope);
    // The pixel-size check also rules out a division by zero below.
    VXR_CHECK_RETURN_MSG(m_SurfaceData.device != nullptr && GetPlaneAt(0)->GetPixelSizeInBytes() > 0, kScope,
                         VXR_NOT_INITIALIZED, L"Duplicate() - surface has no memory");

    // pSurface owns the new surface, so any early return releases it; Detach hands it out only on
    // success.
    VXRInterfacePtr_T<VXRSurfaceImpl> pSurface(new VXRSurfaceImpl(GetContext()));
    VXRPlane* pPlane0 = GetPlaneAt(0);
    // The duplicate gets the allocation size, not the crop size: a BGRA pitch of 7680 bytes
    // divided by 4 gives 1920.
    const int32_t w = pPlane0->GetHPitch() / pPlane0->GetPixelSizeInBytes();
    const int32_t h = pPlane0->GetVPitch();
    VXR_CHECK_RESULT_MSG(pSurface->Alloc(type, GetFormat(), w, h), kScope, L"Duplicate() - Alloc() failed");

    const uint32_t planes = GetPlanesCount();
    // The crop is copied before the pixels, so the copy below lines up with the same crop in both
    // surfaces.
    for (uint32_t i = 0; i < planes && i < 4; ++i) {
        VXRPlaneImpl* pSource = Plane(i);
        VXRPlaneImpl* pTarget = pSurface->Plane(i);
        pTarget->SetOffsetX(pSource->GetOffsetX());
        pTarget->SetOffsetY(pSource->GetOffsetY());
        pTarget->SetWidth(pSource->GetWidth());
        pTarget->SetHeight(pSource->GetHeight());
    }
    // Zero offsets are relative to the equal crops, and zero sizes mean the source crop, so only
    // the cropped pixels are copied.
    VXR_CHECK_RESULT_MSG(CopySurfaceRegion(pSurface.GetPtr(), 0, 0, 0, 0, 0, 0), kScope,
                         L"Duplicate() - CopySurface() failed");

    // Only the pts, duration and frame type are carried over, after the pixels.
    pSurface->SetPts(GetPts());
    pSurface->SetDuration(GetDuration());
    pSurface->SetFrameType(GetFrameType());
    *ppSurface = pSurface.Detach();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

// ---- conversion ----------------------------------------------------------------------------

void VXRSurfaceImpl::EndInteropView() {
    // The surface uses its earlier memory again; the view goes back to its device.
    std::swap(m_SurfaceData, m_InteropedFrom);
    // After the swap, m_InteropedFrom holds the view, which goes back to its device here.
    if (m_InteropedFrom.device != nullptr) {
        m_InteropedFrom.device->ReleaseSurface(&m_InteropedFrom, true);
    }
    // Zeroing the record makes GetInteropedFrom return null, which the destructor and Convert rely
    // on.
    std::memset(&m_InteropedFrom, 0, sizeof(m_InteropedFrom));
    m_pInteropeResourceHolder.Reset();
}

VXR_RESULT VXRSurfaceImpl::Convert(VXR_MEMORY_TYPE type) try {
    VXRDevice* pTarget = GetDeviceOfType(type);
    // The target device must exist even when the surface is already of that type.
    VXR_CHECK_RETURN_MSG(pTarget != nullptr, kScope, NoDeviceResult(type), L"GetContext()->GetDevice(type) != NULL");
    if (type == GetMemoryType()) {
        return VXR_OK;
    }
    VXR_CHECK_RETURN_MSG(m_SurfaceData.device != nullptr, kScope, VXR_NOT_INITIALIZED,
                         L"Convert() - surface has no memory");

    // Back from an interop view to the memory it was made from.
    if (GetInteropedFrom() != nullptr) {
        // The type is read before EndInteropView, because that call clears m_InteropedFrom.
        const bool back = GetInteropedFrom()->GetType() == type;
        EndInteropView();
        if (back) {
            return VXR_OK;
        }
        // Any other type: the view has ended and the surface converts from the
        // memory it owns, which would otherwise be lost.
        if (type == GetMemoryType()) {
            return VXR_OK;
        }
    }

    // An interop view, when the target device can share the memory.
    m_pInteropeResourceHolder.Reset();
    VXRSurfaceData view = {};
    VXRInterfacePtr_T<VXRDevice::ResourceHolder> pHolder;
    const VXR_RESULT err = pTarget->InteropToCompute(&m_SurfaceData, &view, &pHolder);
    // Any failure other than running out of memory is reported as VXR_FAIL; NOT_SUPPORTED falls
    // through to the copy.
    VXR_CHECK_RETURN_MSG(err == VXR_OK || err == VXR_NOT_SUPPORTED, kScope,
                         err == VXR_OUT_OF_MEMORY ? VXR_OUT_OF_MEMORY : VXR_FAIL, L"Convert() - InteropSurface failed");
    if (err == VXR_OK) {
        // The original record is kept so EndInteropView can restore it, and the holder keeps the
        // shared resource alive until then.
        m_InteropedFrom = m_SurfaceData;
        m_SurfaceData = view;
        m_pInteropeResourceHolder = pHolder;
        return VXR_OK;
    }

    // Otherwise a copy into new memory of the same allocation size.
    VXRSurfaceData data = {};
    const int32_t pixelSize = VXRSurfaceGetPlanePixelSizeInBytes(GetFormat(), 0);
    VXR_CHECK_RETURN_MSG(pixelSize > 0, kScope, VXR_FAIL, L"Convert() - unsupported format %d",
                         static_cast<int>(GetFormat()));
    // Same allocation size as in Duplicate: the plane-0 pitch divided by the pixel size.
    const int32_t w = GetPlaneAt(0)->GetHPitch() / pixelSize;
    const int32_t h = GetPlaneAt(0)->GetVPitch();
    VXR_CHECK_RESULT_MSG(pTarget->CreateSurface(GetFormat(), w, h, &data), kScope, L"AllocPlanes()- CreateSurface");
    // Until the copy succeeded the surface keeps its memory and the new memory goes back, also
    // when a failure cannot be reported for want of memory.
    VXRScopeGuard_T giveBack([pTarget, &data] { pTarget->ReleaseSurface(&data, false); });

    VXRPlane* pPlane0 = GetPlaneAt(0);
    // Only the crop is copied, at the same position in both records; pixels outside the crop in
    // the new memory are not written.
    const VXR_RESULT copied = CopySurfaceDataRegion(&data, pPlane0->GetOffsetX(), pPlane0->GetOffsetY(), &m_SurfaceData,
                                                    pPlane0->GetOffsetX(), pPlane0->GetOffsetY(), pPlane0->GetWidth(),
                                                    pPlane0->GetHeight(), GetContext()->GetHostDevice());
    VXR_CHECK_RESULT_MSG(copied, kScope, L"Convert() - CopySurfaceDataRegion() failed");
    giveBack.Dismiss();

    // After the swap, data holds the old record. Observers hear about it first, and it is then
    // released with the old attached flag. The new memory was created here, so m_bAttached becomes
    // false.
    std::swap(m_SurfaceData, data);
    NotifyMemoryRelease(data.native[0]);
    data.device->ReleaseSurface(&data, m_bAttached);
    m_bAttached = false;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

// ---- pixel reads ---------------------------------------------------------------------------

VXR_RESULT VXRSurfaceImpl::GetPixelFromHost(int32_t x, int32_t y, int32_t* pComponentValues, int32_t* pComponentIDs,
                                            uint32_t* pSize) {
    // GetPixel has already checked the pointers, the format, the capacity and that x and y lie
    // inside the crop.
    const VXR_SURFACE_FORMAT format = GetFormat();
    const VXRSurfaceFormatDescription* pDesc = VXRSurfaceGetFormatDescription(format);
    // The plane holding a component, with that plane's subsampling.
    struct ComponentPlane {
        VXRPlane* pPlane;
        int32_t sx;
        int32_t sy;
    };
    // The plane is found by type through GetPlane. Subsampling defaults to 1x1 in case the lookup
    // leaves the outputs unset.
    const auto planeOf = [&](const VXRSurfaceComponentDesc& component) {
        const uint32_t planeIndex = static_cast<uint32_t>(component.planeIndex);
        ComponentPlane found{GetPlane(VXRSurfaceGetPlaneType(format, planeIndex)), 1, 1};
        VXRSurfaceGetPlaneSubsamplingRegion(format, planeIndex, &found.sx, &found.sy);
        return found;
    };
    // Every component's byte must lie inside its plane's allocation (the crop is not
    // checked against it anywhere else).
    for (uint32_t c = 0; c < pDesc->componentNumber; ++c) {
        const VXRSurfaceComponentDesc& component = pDesc->components[c];
        const auto [pPlane, sx, sy] = planeOf(component);
        // NV12 worked values for x = 5: U sits in plane 1 with sx 2, so column = offsetX + 2 and
        // byte = column * 2 + 0. V uses the same column with byte offset 1.
        const int64_t column = static_cast<int64_t>(pPlane->GetOffsetX()) + x / sx;
        const int64_t row = static_cast<int64_t>(pPlane->GetOffsetY()) + y / sy;
        const int64_t byte = column * pPlane->GetPixelSizeInBytes() + component.offsetInPixel;
        // Every component is checked before anything is written, so on failure all three outputs
        // are left untouched.
        VXR_CHECK_RETURN_MSG(pPlane->GetNative() != nullptr && column >= 0 && row >= 0 && byte < pPlane->GetHPitch() &&
                                 row < pPlane->GetVPitch(),
                             kScope, VXR_OUT_OF_RANGE, L"GetPixel: (%d, %d) is outside the surface's memory", x, y);
    }

    *pSize = 0;
    // *pSize now counts the values written: 3 for NV12, 4 for BGRA.
    for (uint32_t c = 0; c < pDesc->componentNumber; ++c) {
        const VXRSurfaceComponentDesc& component = pDesc->components[c];
        const auto [pPlane, sx, sy] = planeOf(component);
        const int32_t pitch = pPlane->GetHPitch();
        const int32_t pixelSize = pPlane->GetPixelSizeInBytes();
        // pOrigin points at this component's byte in the crop's first pixel; the accessor steps by
        // pixel size and pitch from there.
        const uint8_t* pOrigin = static_cast<const uint8_t*>(pPlane->GetNative()) +
                                 static_cast<intptr_t>(pPlane->GetOffsetY()) * pitch +
                                 static_cast<intptr_t>(pPlane->GetOffsetX()) * pixelSize + component.offsetInPixel;
        const VXRMatrix2DAccessor<unsigned char, AddressStrait> accessor(pPlane->GetWidth(), pPlane->GetHeight(), pitch,
                                                                         pixelSize, pOrigin);
        // The accessor is indexed by row and then column, in plane pixels.
        const unsigned char value = accessor(y / sy, x / sx);
        pComponentValues[*pSize] = value;
        pComponentIDs[*pSize] = component.componentId;
        *pSize += 1;
    }
    return VXR_OK;
}

// x and y are relative to plane 0's crop. *pSize gives the caller's capacity on entry and the
// number of components written on return.
VXR_RESULT VXRSurfaceImpl::GetPixel(int32_t x, int32_t y, int32_t* pComponentValues, int32_t* pComponentIDs,
                                    uint32_t* pSize) try {
    VXR_CHECK_RETURN_MSG(pComponentValues != nullptr, kScope, VXR_INVALID_POINTER,
                         L"GetPixel - pComponentValues invalid");
    VXR_CHECK_RETURN_MSG(pComponentIDs != nullptr, kScope, VXR_INVALID_POINTER, L"GetPixel - pComponentIDs invalid");
    VXR_CHECK_RETURN_MSG(pSize != nullptr, kScope, VXR_INVALID_POINTER, L"GetPixel - pSize invalid");
    const VXRSurfaceFormatDescription* surfaceFormatDesc = VXRSurfaceGetFormatDescription(GetFormat());
    VXR_CHECK_RETURN_MSG(surfaceFormatDesc != 0 && m_SurfaceData.device != nullptr, kScope, VXR_FAIL,
                         L"GetPixel: surface format not supported");
    // The capacity must hold every component: 4 for BGRA, 3 for NV12 and 2 for YUY2.
    VXR_CHECK_RETURN_MSG((*pSize) >= surfaceFormatDesc->componentNumber, kScope, VXR_OUT_OF_RANGE,
                         L"GetPixel - memory is insufficient");
    VXR_CHECK_RETURN_MSG(x >= 0 && x < GetPlaneAt(0)->GetWidth(), kScope, VXR_OUT_OF_RANGE, L"GetPixel: x is invalid");
    VXR_CHECK_RETURN_MSG(y >= 0 && y < GetPlaneAt(0)->GetHeight(), kScope, VXR_OUT_OF_RANGE, L"GetPixel: y is invalid");

    if (GetMemoryType() == VXR_MEMORY_HOST) {
        return GetPixelFromHost(x, y, pComponentValues, pComponentIDs, pSize);
    }

    // Other memory: the block of pixels that share chroma is copied to a small
    // surface of the same memory type and read in host memory.
    int32_t blockWidth = 1;
    int32_t blockHeight = 1;
    // The block is the largest subsampling over all planes: 2x2 for NV12 and YV12, and 1x1 for
    // BGRA.
    for (uint32_t i = 0; i < surfaceFormatDesc->planeCount; ++i) {
        blockWidth = std::max(blockWidth, surfaceFormatDesc->planes[i].subsamplingX);
        blockHeight = std::max(blockHeight, surfaceFormatDesc->planes[i].subsamplingY);
    }
    VXR_CHECK_RETURN_MSG(GetContext() != nullptr, kScope, VXR_NO_DEVICE, L"GetPixel() - no context");

    // NV12 worked values for (5, 3): the block origin is (4, 2), and the pixel is read at (1, 1)
    // in the small surface.
    const int32_t x0 = x - x % blockWidth;
    const int32_t y0 = y - y % blockHeight;
    const int64_t x1 = static_cast<int64_t>(x0) + blockWidth;
    const int64_t y1 = static_cast<int64_t>(y0) + blockHeight;
    // If the block would run past the crop, as it can at the last row or column of an odd-sized
    // crop, the whole surface is duplicated to host instead.
    if (x1 <= GetPlaneAt(0)->GetWidth() && y1 <= GetPlaneAt(0)->GetHeight()) {
        VXRInterfacePtr_T<VXRSurface> pPixelSurface;
        // The small surface takes the plane-0 extent of 1: 2x2 for 4:2:0 formats and 1x1 for BGRA.
        VXR_CHECK_RESULT_MSG(
            GetContext()->AllocSurface(GetMemoryType(), GetFormat(), VXRSurfaceGetPlaneWidth(GetFormat(), 1, 0),
                                       VXRSurfaceGetPlaneHeight(GetFormat(), 1, 0), &pPixelSurface),
            kScope, L"GetPixel() - AllocSurface() failed");
        VXR_CHECK_RESULT_MSG(CopySurfaceRegion(pPixelSurface, 0, 0, x0, y0, blockWidth, blockHeight), kScope,
                             L"GetPixel() - CopySurfaceRegion() failed");
        // After Convert the small surface is in host memory, so the nested GetPixel takes the
        // direct host read.
        VXR_CHECK_RESULT_MSG(pPixelSurface->Convert(VXR_MEMORY_HOST), kScope,
                             L"GetPixel() - Convert to HOST for pixel Failed");
        VXRInterfacePtr_TAdapted<VXRSurfaceEx> pPixelSurfaceEx(pPixelSurface);
        VXR_CHECK_RETURN_MSG(pPixelSurfaceEx != nullptr, kScope, VXR_FAIL, L"GetPixel() - AllocSurface() failed");
        // The coordinates are taken relative to the block origin.
        return pPixelSurfaceEx->GetPixel(x % blockWidth, y % blockHeight, pComponentValues, pComponentIDs, pSize);
    }

    VXRInterfacePtr_T<VXRSurfaceImpl> pSystemBuffer;
    // Duplicate keeps the crop, so x and y mean the same pixel in the host copy; this copies the
    // whole allocation to read one pixel.
    VXR_CHECK_RESULT_MSG(Duplicate(VXR_MEMORY_HOST, &pSystemBuffer), kScope, L"GetPixel() - Duplicate Failed");
    return pSystemBuffer->GetPixel(x, y, pComponentValues, pComponentIDs, pSize);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
