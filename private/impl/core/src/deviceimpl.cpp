// The device base: what every device keeps, and the answers for the operations a
// device does not implement.
#include "deviceimpl.h"

#include "vxr/names.h"
#include "vxr/strings.h"

using namespace vxr;

// Builds the counter name from "VXRDevice:" followed by the name of the memory type, so every
// device of one memory type reports under the same counter name.
VXRDeviceImpl::VXRDeviceImpl(VXR_MEMORY_TYPE type, int32_t deviceValue, VXRContextEx* pContext)
    : m_type(type), m_pContext(pContext), m_deviceValue(deviceValue) {
    const vxr_wstring name = vxr_wstring(L"VXRDevice:") + VXRGetMemoryTypeName(type);
    VXRPerformanceCounter* pCounter = nullptr;
    VXRPerformanceMonitor::Get().CreateCounter(name.c_str(), &pCounter);
    // The monitor handed out one reference: the smart pointer keeps it.
    m_pPerformanceCounter.Attach(pCounter);
}

VXRDeviceImpl::~VXRDeviceImpl() {
    // The counter is released explicitly in the destructor body, before the members are destroyed
    // in reverse order of declaration.
    m_pPerformanceCounter.Reset();
}

VXR_MEMORY_TYPE VXRDeviceImpl::GetType() {
    return m_type;
}

// This and every other operation down to FillImage ignores all its arguments and writes nothing to
// any output pointer. A caller must check the result before reading an output such as the buffer
// pointer. A device that supports an operation has to supply its own version.
VXR_RESULT VXRDeviceImpl::AllocBuffer(size_t, void**) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::AquireBuffer(void*, bool) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::ReleaseBuffer(void*, bool) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::CopyBuffer(void*, size_t, void*, size_t, size_t) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::CopyBufferToHost(void*, void*, size_t, size_t, bool) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::CopyBufferFromHost(void*, size_t, const void*, size_t, bool) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::FillBuffer(void*, size_t, size_t, const void*, size_t) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::CreateSurface(VXR_SURFACE_FORMAT, int32_t, int32_t, VXRSurfaceData*) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::AdjustInnerSurface(VXR_SURFACE_FORMAT*, int32_t, int32_t, int32_t, void*,
                                             VXRSurfaceData*) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::ReleaseSurface(VXRSurfaceData*, bool) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::InteropToCompute(VXRSurfaceData*, VXRSurfaceData*, ResourceHolder**) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::MapSurfaceToHost(VXRSurfaceData*, VXRSurfaceData*, int32_t, int32_t, int32_t, int32_t,
                                           bool, bool, ResourceHolder**) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::CopySurfaceRegion(VXRSurfaceData*, int32_t, int32_t, VXRSurfaceData*, int32_t, int32_t,
                                            int32_t, int32_t) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::CopyImageToHost(void*, void*, const size_t*, const size_t*, size_t, bool) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::CopyImageFromHost(void*, const size_t*, const void*, const size_t*, size_t, bool) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::CopyImage(void*, const size_t*, void*, const size_t*, const size_t*) {
    return VXR_NOT_SUPPORTED;
}

VXR_RESULT VXRDeviceImpl::FillImage(void*, const size_t*, const size_t*, const void*) {
    return VXR_NOT_SUPPORTED;
}

// Waits with no time limit and never reports failure; each Lock must be matched by one Unlock.
VXR_RESULT VXRDeviceImpl::Lock() {
    m_lock.Lock(VXR_INFINITE);
    return VXR_OK;
}

VXR_RESULT VXRDeviceImpl::Unlock() {
    m_lock.Unlock();
    return VXR_OK;
}

// Stores the value as given, with no range check.
VXR_RESULT VXRDeviceImpl::SetDeviceValue(int32_t value) {
    m_deviceValue = value;
    return VXR_OK;
}

int32_t VXRDeviceImpl::GetDeviceValue() {
    return m_deviceValue;
}

// Checks that a rectangle, after division by the subsampling factors, fits inside both the source
// and the destination. srcRect is read as left, top, right, bottom; null means the whole source
// starting at 0,0. dstOrigin is read as x, y; null means 0,0. Returns VXR_OK or VXR_FAIL.
VXR_RESULT VXRDeviceImpl::CheckRegion(int32_t subsamplingX, int32_t subsamplingY, int32_t dstWidth,
                                      int32_t dstHeight, const int32_t* dstOrigin, int32_t srcWidth,
                                      int32_t srcHeight, const int32_t* srcRect) {
    // Zero or negative subsampling is refused here, so the divisions below never divide by zero.
    if (subsamplingX <= 0 || subsamplingY <= 0) {
        return VXR_FAIL;
    }
    // Negative offsets are refused before the division, which would round them to 0.
    if ((srcRect != nullptr && (srcRect[0] < 0 || srcRect[1] < 0)) ||
        (dstOrigin != nullptr && (dstOrigin[0] < 0 || dstOrigin[1] < 0))) {
        return VXR_FAIL;
    }
    // Everything in 64 bits: right - left and the sums below cannot overflow.
    const int64_t sx = subsamplingX;
    const int64_t sy = subsamplingY;
    int64_t w = srcWidth;
    int64_t h = srcHeight;
    int64_t ox = 0;
    int64_t oy = 0;
    if (srcRect != nullptr) {
        // Example: srcRect {4, 2, 20, 10} with subsampling 2 by 1 gives w = 16 / 2 = 8, h = 8, ox
        // = 2, oy = 2. Division truncates, so an odd width of 3 at factor 2 counts as 1.
        w = (static_cast<int64_t>(srcRect[2]) - srcRect[0]) / sx;
        h = (static_cast<int64_t>(srcRect[3]) - srcRect[1]) / sy;
        ox = srcRect[0] / sx;
        oy = srcRect[1] / sy;
    }
    int64_t px = 0;
    int64_t py = 0;
    if (dstOrigin != nullptr) {
        px = dstOrigin[0] / sx;
        py = dstOrigin[1] / sy;
    }
    // Continuing the example with dstOrigin {6, 0}: px = 3, py = 0. It fits when srcWidth >= 10,
    // srcHeight >= 10, dstWidth >= 11 and dstHeight >= 8. The checks w > 0 and h > 0 refuse an
    // empty or inverted rectangle, such as right <= left.
    const bool fits = w > 0 && h > 0 && px >= 0 && py >= 0 && ox >= 0 && oy >= 0 && px < dstWidth &&
                      py < dstHeight && srcWidth >= w + ox && srcHeight >= h + oy && dstWidth >= w + px &&
                      dstHeight >= h + py;
    return fits ? VXR_OK : VXR_FAIL;
}
