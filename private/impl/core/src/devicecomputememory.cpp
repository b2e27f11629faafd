// Memory of the compute device: buffers, the images that hold the planes of surfaces
// (with a cache of given-back images for reuse), copies and fills of buffers and images,
// copies between surfaces and host mappings of surfaces. Every native call goes through
// the device's entry-point table and onto its one in-order queue.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>

#include "devicecomputeimpl.h"
#include "devicescopeguards.h"
#include "vxr/check.h"
#include "vxr/scopeguard.h"
#include "vxr/context.h"
#include "vxr/os.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

constexpr wchar_t kScope[] = L"VXRDeviceComputeImpl";
const wchar_t s_eventGroup[] = L"VXRDeviceComputeImpl";
// kDeviceImagePitchAlignment, a query newer than the headers' version 1.2.
const cl_device_info kDeviceImagePitchAlignment = 0x104A;

// Out of host memory stays VXR_OUT_OF_MEMORY; any other failure is VXR_OPENCL_FAILED.
VXR_RESULT MapStatus(cl_int status) { return status == CL_SUCCESS ? VXR_OK : vxr_opencl_failure(status); }

cl_bool ToCLBool(bool value) { return value ? CL_TRUE : CL_FALSE; }

// value rounded up to a multiple of alignment (a power of two).
int64_t AlignUp(int64_t value, int64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// Plane layout of a host copy of the rectangle (width x height) of a surface of this
// format: rows of rowBytes[i] bytes, rows[i] rows, starting at offset[i]; total bytes.
// False when the format has no planes or a size does not fit.
struct HostLayout {
    uint32_t planes = 0;
    int32_t hostPitch = 0;  // plane-0 row length in bytes, a multiple of 256
    int64_t rowBytes[4] = {};
    int64_t rows[4] = {};
    int64_t offset[4] = {};
    int64_t total = 0;
};

// Host planes are packed back to back, each starting where the previous one ends: offset[i] is the
// sum of rowBytes * rows of the planes before it. Only plane 0's row is rounded to 256 bytes; the
// other planes' rows follow from that pitch. Worked example: a plane-0 row of 400 bytes gives a
// hostPitch of 512.
bool ComputeHostLayout(VXR_SURFACE_FORMAT format, int32_t width, int32_t height, HostLayout* pLayout) {
    HostLayout layout;
    layout.planes = VXRSurfaceGetNumberOfPlanes(format);
    if (layout.planes == 0 || layout.planes > 4 || width <= 0 || height <= 0) {
        return false;
    }
    const int64_t pitch = AlignUp(
        static_cast<int64_t>(VXRSurfaceGetPlaneWidth(format, width, 0)) * VXRSurfaceGetPlanePixelSizeInBytes(format, 0),
        256);
    // Catches a plane width or pixel size that gives no bytes, and a rounded row that no longer
    // fits the 32-bit pitch.
    if (pitch <= 0 || pitch > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    layout.hostPitch = static_cast<int32_t>(pitch);
    for (uint32_t i = 0; i < layout.planes; ++i) {
        layout.rowBytes[i] = VXRSurfaceGetPlaneHPitch(format, layout.hostPitch, i);
        layout.rows[i] = VXRSurfaceGetPlaneHeight(format, height, i);
        layout.offset[i] = layout.total;
        layout.total += layout.rowBytes[i] * layout.rows[i];
    }
    // Refuses a layout whose planes add up to no bytes, since there would be nothing to map.
    if (layout.total <= 0) {
        return false;
    }
    *pLayout = layout;
    return true;
}

// Origin and region of plane i of the rectangle (x, y, width, height) in pixels of the plane.
void PlaneRect(VXR_SURFACE_FORMAT format, uint32_t plane, int32_t x, int32_t y, int32_t width, int64_t rows,
               size_t origin[3], size_t region[3]) {
    // Origins are passed through the plane width and height functions too, so a plane with fewer
    // pixels than the surface gets coordinates scaled the same way as its size.
    origin[0] = static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, x, plane));
    origin[1] = static_cast<size_t>(VXRSurfaceGetPlaneHeight(format, y, plane));
    origin[2] = 0;
    region[0] = static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, width, plane));
    region[1] = static_cast<size_t>(rows);
    // For 2D images the standard requires origin[2] == 0 and region[2] == 1.
    region[2] = 1;
}

// Holds the host copy of a mapped rectangle of a compute surface; its last release
// writes the copy back into the images (when asked to) and frees it. Takes no
// reference on the images, the queue or the device.
}  // namespace

// Made by MapSurfaceToHost with write-back off. Write-back is switched on only after every plane
// has been read, so a holder dropped on an early failure just frees its block.
class VXRDeviceComputeImpl::ResourceHolderInternal : public VXRInterfaceImpl<VXRDevice::ResourceHolder> {
public:
    ResourceHolderInternal(bool writeBack, int32_t planeCount, const CLFunctionTable* pTable, cl_command_queue queue,
                           VXR_SURFACE_FORMAT format, uint8_t* pHostCopy, int32_t x, int32_t y, int32_t width,
                           int32_t height, int32_t hostPitch)
        : m_writeBack(writeBack),
          m_planeCount(planeCount),
          m_pCLFunctionTable(pTable),
          m_clCommandQueue(queue),
          m_format(format),
          m_images(),
          m_pHostCopy(pHostCopy),
          m_x(x),
          m_y(y),
          m_width(width),
          m_height(height),
          m_hostPitch(hostPitch) {}

    // Recomputes the layout from the same format and size that MapSurfaceToHost used, so the
    // offsets and row lengths match the block. Each plane is written with a blocking write and
    // then a finish on the queue. A failed write is only asserted, since a destructor cannot
    // return a status.
    ~ResourceHolderInternal() override {
        if (m_writeBack) {
            HostLayout layout;
            if (ComputeHostLayout(m_format, m_width, m_height, &layout)) {
                for (int32_t i = 0; i < m_planeCount; ++i) {
                    size_t origin[3];
                    size_t region[3];
                    PlaneRect(m_format, static_cast<uint32_t>(i), m_x, m_y, m_width, layout.rows[i], origin, region);
                    const cl_int clStatus = m_pCLFunctionTable->clEnqueueWriteImage(
                        m_clCommandQueue, m_images[i], CL_TRUE, origin, region, static_cast<size_t>(layout.rowBytes[i]),
                        0, m_pHostCopy + layout.offset[i], 0, nullptr, nullptr);
                    VXR_ASSERT_MSG(clStatus == 0, kScope, L"ResourceHolderInternal : clEnqueueWriteImage() failed");
                    m_pCLFunctionTable->clFinish(m_clCommandQueue);
                }
            }
        }
        // Freed in every case, matching the calloc in MapSurfaceToHost; the holder is the block's
        // only owner.
        std::free(m_pHostCopy);
    }

    // plane must be below 4 and below the plane count used in the destructor; nothing here checks
    // it.
    void SetImage(int32_t plane, cl_mem image) { m_images[plane] = image; }
    void SetWriteBack(bool writeBack) { m_writeBack = writeBack; }

private:
    bool m_writeBack;
    int32_t m_planeCount;
    const CLFunctionTable* m_pCLFunctionTable;
    cl_command_queue m_clCommandQueue;
    VXR_SURFACE_FORMAT m_format;
    // Raw handles with no reference taken, so with write-back on the surface's images must outlive
    // the holder's last release.
    cl_mem m_images[4];
    // Owned by the holder from construction on, and freed with std::free.
    uint8_t* m_pHostCopy;
    int32_t m_x;
    int32_t m_y;
    int32_t m_width;
    int32_t m_height;
    [[maybe_unused]] int32_t m_hostPitch;  // the host copy's row pitch
};

// ---- buffers ------------------------------------------------------------------------

VXR_RESULT VXRDeviceComputeImpl::AllocBuffer(size_t size, void** ppHandle) try {
    // Each successful call counts one block handed out, and ReleaseBuffer counts one taken back,
    // so the two tallies stay paired per handle. On a failure nothing is counted and the status
    // alone reports it.
    VXR_DEVICE_PERFORMANCE_SECTION(L"AllocBuffer");
    VXR_CHECK_POINTER(ppHandle, kScope);
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"AllocBuffer() - no compute library");
    cl_int status = CL_SUCCESS;
    *ppHandle = pTable->clCreateBuffer(m_clContext, CL_MEM_READ_WRITE, size, nullptr, &status);
    // Only a successful create is counted, so a failed one needs no matching ReleaseBuffer. On
    // failure *ppHandle may hold whatever the library returned and must not be released.
    if (status == CL_SUCCESS) {
        CountMemoryHandedOut();
    }
    return MapStatus(status);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::AquireBuffer(void* handle, bool /*attached*/) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"AquireBuffer");
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"AquireBuffer() - no compute library");
    // Adds one reference to an existing buffer. Every AquireBuffer must be balanced by one
    // ReleaseBuffer, which the counters below assume. The attached flag plays no part here.
    const cl_int status = pTable->clRetainMemObject(static_cast<cl_mem>(handle));
    if (status == CL_SUCCESS) {
        CountMemoryHandedOut();
    }
    return MapStatus(status);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::ReleaseBuffer(void* handle, bool /*attached*/) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"ReleaseBuffer");
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"ReleaseBuffer() - no compute library");
    // Drops one reference. The library frees the buffer when the last one goes, so the count taken
    // back is per call, not per buffer.
    const cl_int status = pTable->clReleaseMemObject(static_cast<cl_mem>(handle));
    if (status == CL_SUCCESS) {
        CountMemoryTakenBack();
    }
    return MapStatus(status);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset,
                                            size_t size) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"CopyBuffer");
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"CopyBuffer() - no compute library");
    // clEnqueueCopyBuffer takes source before destination, the reverse of this method's
    // parameters. The copy is only enqueued: nothing here waits for it, and no event is returned.
    return MapStatus(pTable->clEnqueueCopyBuffer(m_clCommandQueue, static_cast<cl_mem>(pSrc), static_cast<cl_mem>(pDst),
                                                 srcOffset, dstOffset, size, 0, nullptr, nullptr));
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::CopyBufferToHost(void* pDestHost, void* pSrc, size_t srcOffset, size_t size,
                                                  bool blocking) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"CopyBufferToHost");
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"CopyBufferToHost() - no compute library");
    // With blocking false the read may still be running on return, so pDestHost must stay valid
    // and unread until a later blocking call or a finish on the same queue.
    return MapStatus(pTable->clEnqueueReadBuffer(m_clCommandQueue, static_cast<cl_mem>(pSrc), ToCLBool(blocking),
                                                 srcOffset, size, pDestHost, 0, nullptr, nullptr));
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                                    bool blocking) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"CopyBufferFromHost");
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"CopyBufferFromHost() - no compute library");
    // With blocking false, pSrcHost must not be changed or freed until the write has completed on
    // the queue.
    return MapStatus(pTable->clEnqueueWriteBuffer(m_clCommandQueue, static_cast<cl_mem>(pDst), ToCLBool(blocking),
                                                  dstOffset, size, pSrcHost, 0, nullptr, nullptr));
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::FillBuffer(void* pDst, size_t dstOffset, size_t dstSize, const void* pPattern,
                                            size_t patternSize) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"FillBuffer");
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"FillBuffer() - no compute library");
    // The library's order is pattern, pattern size, offset, size. The standard requires dstOffset
    // and dstSize to be multiples of patternSize.
    return MapStatus(pTable->clEnqueueFillBuffer(m_clCommandQueue, static_cast<cl_mem>(pDst), pPattern, patternSize,
                                                 dstOffset, dstSize, 0, nullptr, nullptr));
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

// ---- planes and surfaces ------------------------------------------------------------

cl_image_format VXRDeviceComputeImpl::GetPlaneImageFormat(VXR_SURFACE_FORMAT format, int32_t plane) {
    // Every plane defaults to one 8-bit unsigned channel. A format listed below changes only the
    // channel order, so the data type is CL_UNSIGNED_INT8 for every plane.
    cl_image_format imageFormat = {CL_R, CL_UNSIGNED_INT8};
    switch (format) {
        case VXR_SURFACE_NV12:
            // For NV12, plane 0 keeps the single channel and plane 1 is read as two channels per
            // pixel.
            if (plane == 1) imageFormat.image_channel_order = CL_RG;
            break;
        case VXR_SURFACE_BGRA:
            imageFormat.image_channel_order = CL_BGRA;
            break;
        case VXR_SURFACE_ARGB:
            imageFormat.image_channel_order = CL_ARGB;
            break;
        case VXR_SURFACE_RGBA:
            imageFormat.image_channel_order = CL_RGBA;
            break;
        case VXR_SURFACE_U8V8:
            imageFormat.image_channel_order = CL_RG;
            break;
        default:  // GRAY8, the planes of YUV420P and every format without an entry of its own
            break;
    }
    return imageFormat;
}

namespace {

// Bytes of one pixel of an image format; 0 for orders and types not known here.
size_t BytesPerPixel(const cl_image_format& format) {
    // The result is channel count times bytes per channel. For example, CL_RG with
    // CL_UNSIGNED_INT8 gives 2 * 1 = 2, and CL_BGRA with CL_FLOAT gives 4 * 4 = 16. An order not
    // listed leaves channels at 0, so the result is 0 whatever the type.
    size_t channels = 0;
    switch (format.image_channel_order) {
        case CL_R:
        case CL_A:
            channels = 1;
            break;
        case CL_RG:
        case CL_RA:
            channels = 2;
            break;
        case CL_RGB:
            channels = 3;
            break;
        case CL_RGBA:
        case CL_BGRA:
        case CL_ARGB:
            channels = 4;
            break;
        default:
            break;
    }
    size_t bytes = 0;
    switch (format.image_channel_data_type) {
        case CL_SNORM_INT16:
        case CL_UNORM_INT16:
        case CL_SIGNED_INT16:
        case CL_UNSIGNED_INT16:
        case CL_HALF_FLOAT:
            bytes = 2;
            break;
        case CL_SIGNED_INT32:
        case CL_UNSIGNED_INT32:
        case CL_FLOAT:
            bytes = 4;
            break;
        default:
            // A data type inside the enumerated range from CL_SNORM_INT8 to CL_FLOAT that has no
            // case above counts one byte per channel. A type outside that range gives 0.
            if (format.image_channel_data_type >= CL_SNORM_INT8 && format.image_channel_data_type <= CL_FLOAT) {
                bytes = 1;
            }
            break;
    }
    return channels * bytes;
}

}  // namespace

// Returns a new image holding two references, one for the surface that takes it and one kept by
// the device. The image is recorded in m_acquiredPlanes until ReleaseSurface moves it to the
// cache. Returns null on any failure, and *pStatus, when given, receives the last library status.
cl_mem VXRDeviceComputeImpl::CreatePlane(const cl_image_format* pFormat, const cl_image_desc* pDesc, cl_int* pStatus) {
    const CLFunctionTable* pTable = GetCLFunctionTable();
    if (pTable == nullptr || pFormat == nullptr || pDesc == nullptr) {
        return nullptr;
    }
    // Works on copies so the row pitch and buffer can be set without touching the caller's
    // descriptor.
    cl_image_format format = *pFormat;
    cl_image_desc desc = *pDesc;
    cl_mem buffer = nullptr;  // the image's own buffer, given back on a failure
    // Releases the backing buffer on every early return or exception. Once the image is recorded,
    // the buffer is nulled below so this guard does nothing.
    VXRScopeGuard_T releaseBuffer([&] {
        if (buffer != nullptr) {
            pTable->clReleaseMemObject(buffer);
        }
    });
    cl_int clStatus = CL_SUCCESS;
    // Runs on every exit, including the null returns from the check macros, so the caller always
    // sees the status that stopped the work.
    VXRScopeGuard_T reportStatus([&] {
        if (pStatus != nullptr) *pStatus = clStatus;
    });
    if (GetType() == VXR_MEMORY_OPENCL) {
        // The image is laid over a buffer whose rows follow the device's pitch alignment.
        cl_uint alignment = 0;
        // The query's status is not checked: if it fails, alignment stays 0 and the row is left
        // unrounded.
        pTable->clGetDeviceInfo(m_clDeviceID, kDeviceImagePitchAlignment, sizeof(alignment), &alignment, nullptr);
        // Worked example: an image 1000 pixels wide of one byte each with alignment 64 gives 1000,
        // rounded to 1024. The buffer is then 1024 * image_height bytes.
        size_t rowPitch = desc.image_width * BytesPerPixel(format);
        if (alignment > 1) {
            rowPitch = (rowPitch + alignment - 1) / alignment * alignment;
        }
        buffer =
            pTable->clCreateBuffer(m_clContext, CL_MEM_READ_WRITE, rowPitch * desc.image_height, nullptr, &clStatus);
        VXR_CHECK_RETURN_MSG(clStatus == CL_SUCCESS, kScope, nullptr, L"CreatePlane() failed on clCreateBuffer: err=%d",
                             static_cast<int>(clStatus));
        desc.image_row_pitch = rowPitch;
        desc.buffer = buffer;
    }
    cl_mem image = pTable->clCreateImage(m_clContext, CL_MEM_READ_WRITE, &format, &desc, nullptr, &clStatus);
    VXR_CHECK_RETURN_MSG(clStatus == CL_SUCCESS, kScope, nullptr, L"CreatePlane() failed on clCreateImage: err=%d",
                         static_cast<int>(clStatus));
    // A null image with a success status is treated as a failure too. The guard releases the
    // buffer in that case.
    if (image == nullptr) {
        return nullptr;
    }
    {
        // The lock guards m_acquiredPlanes and m_planeCache, which GetPlaneFromCache and
        // ReleaseSurface also change.
        VXRDeviceLock lock(this);
        try {
            m_acquiredPlanes.insert(image);
        } catch (const std::bad_alloc&) {
            pTable->clReleaseMemObject(image);  // a plane that cannot be recorded is not handed out
            throw;
        }
        // This second reference belongs to the device. ReleaseSurface drops the surface's
        // reference and keeps this one in the cache until the plane is evicted by ReleasePlane.
        pTable->clRetainMemObject(image);
        VXRDebugHitEvent(s_eventGroup, L"Plane:Created");
        // The image is recorded, so this function's own reference to the buffer is dropped.
        // Nulling it stops the guard from releasing it a second time.
        if (buffer != nullptr) {
            pTable->clReleaseMemObject(buffer);
            buffer = nullptr;
        }
    }
    return image;
}

// Scans the cache from front to back, which runs from the oldest given-back plane to the newest.
// It returns the first plane whose channel order, data type, width and height all equal the
// request exactly. Returns null when nothing matches or when any image query fails; a failed query
// ends the whole search, not just that entry.
cl_mem VXRDeviceComputeImpl::GetPlaneFromCache(const cl_image_format* pFormat, const cl_image_desc* pDesc) {
    const CLFunctionTable* pTable = GetCLFunctionTable();
    if (pTable == nullptr || pFormat == nullptr || pDesc == nullptr) {
        return nullptr;
    }
    // Held for the whole scan, so ReleaseSurface cannot push or evict entries while the iterator
    // is live.
    VXRDeviceLock lock(this);
    for (PlaneList::iterator it = m_planeCache.begin(); it != m_planeCache.end(); ++it) {
        cl_mem image = *it;
        cl_uint refCount = 0;
        pTable->clGetMemObjectInfo(image, CL_MEM_REFERENCE_COUNT, sizeof(refCount), &refCount, nullptr);
        cl_image_format format = {};
        cl_int clStatus = pTable->clGetImageInfo(image, CL_IMAGE_FORMAT, sizeof(format), &format, nullptr);
        VXR_ASSERT_MSG(clStatus == CL_SUCCESS, kScope,
                       L"GetPlaneFromCache() failed on clGetImageInfo: err=%d. Warning! Cache is not avaliavle",
                       static_cast<int>(clStatus));
        if (clStatus != CL_SUCCESS) {
            return nullptr;
        }
        if (format.image_channel_data_type != pFormat->image_channel_data_type ||
            format.image_channel_order != pFormat->image_channel_order) {
            continue;
        }
        size_t width = 0;
        size_t height = 0;
        clStatus = pTable->clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof(width), &width, nullptr);
        if (clStatus == CL_SUCCESS) {
            clStatus = pTable->clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof(height), &height, nullptr);
        }
        VXR_ASSERT_MSG(clStatus == CL_SUCCESS, kScope,
                       L"GetPlaneFromCache() failed on clGetImageInfo: err=%d. Warning! Cache is not avaliavle",
                       static_cast<int>(clStatus));
        if (clStatus != CL_SUCCESS) {
            return nullptr;
        }
        // CreateSurface passes widths already padded to 256-byte rows, so different requested
        // sizes can share a plane. For example, one-byte planes 1000 and 1020 pixels wide both ask
        // for width 1024.
        if (height == pDesc->image_height && width == pDesc->image_width) {
            // Recorded before it leaves the cache, so a failed record keeps it there.
            m_acquiredPlanes.insert(image);
            // Erasing invalidates it, which is harmless only because the function returns at once.
            m_planeCache.erase(it);
            // This restores the same two references that CreatePlane hands out: one for the
            // surface and one for the device's record.
            pTable->clRetainMemObject(image);
            VXRDebugHitEvent(s_eventGroup, L"Plane:Reused");
            return image;
        }
    }
    return nullptr;
}

// Drops the device's own reference to a plane leaving the cache or refused by it. With no table or
// a null plane, only the debug event is raised.
void VXRDeviceComputeImpl::ReleasePlane(cl_mem plane) {
    const CLFunctionTable* pTable = GetCLFunctionTable();
    if (pTable != nullptr && plane != nullptr) {
        pTable->clReleaseMemObject(plane);
    }
    VXRDebugHitEvent(s_eventGroup, L"Plane:Released");
}

VXR_RESULT VXRDeviceComputeImpl::CreateSurface(VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                                               VXRSurfaceData* pData) try {
    // Fills pData with one image per plane. Each plane's width and height are padded so its rows
    // are whole multiples of 256 bytes and its row count is a multiple of 4. The padded pitches,
    // in pixels and rows, are written to hPitch and vPitch. Planes come from the cache when one of
    // the same format and padded size is free; otherwise they are created.
    VXR_DEVICE_PERFORMANCE_SECTION(L"CreateSurface");
    VXR_CHECK_POINTER(pData, kScope);
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"CreateSurface() - no compute library");
    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
    // At most four planes fit in the record's arrays. A format reporting zero planes runs no loop
    // and succeeds with no images.
    VXR_CHECK_RETURN_MSG(planes <= 4, kScope, VXR_INVALID_FORMAT, L"CreateSurface() - too many planes");

    // On a failure the planes taken so far go back, as ReleaseSurface gives back own planes.
    uint32_t taken = 0;
    // Moves the planes taken so far into a temporary record and clears them from pData, so the
    // caller never sees half-made handles. They go back through ReleaseSurface with attached
    // false, which returns them to the cache.
    VXRScopeGuard_T giveBack([&] {
        VXRSurfaceData planesTaken = {};
        for (uint32_t j = 0; j < taken; ++j) {
            planesTaken.native[j] = pData->native[j];
            pData->native[j] = nullptr;
        }
        planesTaken.format = format;
        // ReleaseSurface counts a surface taken back: count the one it gives back here.
        CountMemoryHandedOut();
        ReleaseSurface(&planesTaken, false);
    });

    for (uint32_t i = 0; i < planes; ++i) {
        const int32_t px = VXRSurfaceGetPlanePixelSizeInBytes(format, i);
        // Worked example: a plane 1000 pixels wide of 1 byte gives 1000, rounded to 1024. A plane
        // 100 pixels wide of 4 bytes gives 400, rounded to 512.
        const int64_t rowBytes = AlignUp(static_cast<int64_t>(VXRSurfaceGetPlaneWidth(format, width, i)) * px, 256);
        // Rows are rounded up to a multiple of 4. For example, 1080 stays 1080 and 1082 becomes
        // 1084.
        const int64_t rows = AlignUp(VXRSurfaceGetPlaneHeight(format, height, i), 4);
        // Pitches are 32-bit: a size whose rounded row does not fit is refused here rather
        // than wrapped into a wrong pitch. Empty or negative sizes are left to the library.
        if (px <= 0 || rowBytes > std::numeric_limits<int32_t>::max() || rows > std::numeric_limits<int32_t>::max()) {
            VXR_TRACE(VXR_TRACE_ERROR, kScope, L"CreateSurface() failed: invalid size %d x %d", width, height);
            return VXR_INVALID_ARG;
        }
        // Pitch in pixels: 1024 / 1 = 1024 in the first example, 512 / 4 = 128 in the second.
        // Because rowBytes is a multiple of 256, the division is exact for pixel sizes dividing
        // 256.
        const int32_t hPitch = static_cast<int32_t>(rowBytes / px);
        const int32_t vPitch = static_cast<int32_t>(rows);

        const cl_image_format imageFormat = GetPlaneImageFormat(format, static_cast<int32_t>(i));
        cl_image_desc desc = {};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        // The image is made as wide as the padded pitch, so its rows hold exactly rowBytes bytes
        // and the padding is part of the image.
        desc.image_width = static_cast<size_t>(hPitch);
        desc.image_height = static_cast<size_t>(vPitch);

        cl_int planeStatus = CL_SUCCESS;
        // The cache is tried first. Only on a miss is a new plane created, which is also the only
        // path that sets planeStatus.
        cl_mem pPlaneData = GetPlaneFromCache(&imageFormat, &desc);
        if (pPlaneData == nullptr) {
            pPlaneData = CreatePlane(&imageFormat, &desc, &planeStatus);
        }
        // A library out of host memory answers that.
        VXR_CHECK_RETURN_MSG(pPlaneData != nullptr, kScope,
                             planeStatus == CL_OUT_OF_HOST_MEMORY ? VXR_OUT_OF_MEMORY : VXR_FAIL,
                             L"CreateSurface() failed. CL iamge was not created.");
        pData->native[i] = pPlaneData;
        // Raised only after the handle is stored, so the guard releases exactly the planes that
        // are in pData.
        taken = i + 1;

        size_t hPitchOCL = 0;
        const cl_int clStatus =
            pTable->clGetImageInfo(pPlaneData, CL_IMAGE_ROW_PITCH, sizeof(hPitchOCL), &hPitchOCL, nullptr);
        VXR_CHECK_OPENCL_MSG(clStatus, kScope, L"CreateSurface() failed on clGetImageInfo: err=%d",
                             static_cast<int>(clStatus));
        const int32_t planeHPitch = static_cast<int32_t>(rowBytes);
        // A mismatch between the library's row pitch and the computed one is only asserted. The
        // surface still reports the computed pitch.
        VXR_ASSERT_MSG(planeHPitch == static_cast<int32_t>(hPitchOCL), kScope,
                       L"allocated hPitch is not matched to calculated");
        pData->hPitch[i] = hPitch;
        pData->vPitch[i] = vPitch;
    }
    // Every plane is in place, so the planes now belong to the caller's record.
    giveBack.Dismiss();
    pData->device = static_cast<VXRDevice*>(this);
    pData->format = format;
    // A surface counts once whatever its plane count. This matches the single CountMemoryTakenBack
    // in ReleaseSurface.
    CountMemoryHandedOut();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::ReleaseSurface(VXRSurfaceData* pData, bool attached) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"ReleaseSurface");
    VXR_CHECK_POINTER(pData, kScope);
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"ReleaseSurface() - no compute library");
    // Serialises the moves between m_acquiredPlanes and m_planeCache with CreatePlane and
    // GetPlaneFromCache.
    VXRDeviceLock lock(this);
    // A surface of this device or an interop view it made.
    CountMemoryTakenBack();
    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(pData->format);
    // The i < 4 bound keeps the loop inside the record's arrays whatever the format reports.
    for (uint32_t i = 0; i < planes && i < 4; ++i) {
        cl_mem image = static_cast<cl_mem>(pData->native[i]);
        if (image == nullptr) {
            continue;
        }
        // An attached plane only loses the surface's reference. It never enters the cache and is
        // not looked up in m_acquiredPlanes.
        if (attached) {
            cl_uint refCount = 0;
            pTable->clGetMemObjectInfo(image, CL_MEM_REFERENCE_COUNT, sizeof(refCount), &refCount, nullptr);
            {
                VXR_DEVICE_PERFORMANCE_SECTION(L"RelMemObj");
                pTable->clReleaseMemObject(image);
            }
            VXRDebugHitEvent(s_eventGroup, L"Plane:Attached Released");
            continue;
        }
        // This drops the surface's reference. The device's reference from CreatePlane or
        // GetPlaneFromCache remains and travels with the plane into the cache.
        pTable->clReleaseMemObject(image);
        PlaneSet::iterator found = m_acquiredPlanes.find(image);
        // An image this device did not hand out is not its to keep: only the surface's
        // reference is dropped, so the cache never releases a reference it does not own.
        VXR_ASSERT_MSG(found != m_acquiredPlanes.end(), kScope,
                       L"ReleaseSurface() - plane was not created by this device");
        if (found == m_acquiredPlanes.end()) {
            continue;
        }
        m_acquiredPlanes.erase(found);
        // A plane the cache cannot take for want of memory is released at once.
        try {
            // New planes go to the back, so the front always holds the plane given back longest
            // ago.
            m_planeCache.push_back(image);
        } catch (const std::bad_alloc&) {
            ReleasePlane(image);
            continue;
        }
        // The cache is capped at GetDeviceValue(), with a negative value treated as 0, which
        // empties it each time. Worked example: with a cap of 2 and A, B cached, pushing C makes
        // the size 3, so A is released.
        while (m_planeCache.size() > static_cast<size_t>(std::max<int32_t>(GetDeviceValue(), 0))) {
            cl_mem oldest = m_planeCache.front();
            m_planeCache.pop_front();
            ReleasePlane(oldest);
        }
    }
    // Clearing the whole record drops the handles, pitches, device and format, so the released
    // surface cannot be used again by mistake.
    std::memset(pData, 0, sizeof(*pData));
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

// ---- images, surface copies and host mapping ----------------------------------------

VXR_RESULT VXRDeviceComputeImpl::CopySurfaceRegion(VXRSurfaceData* pDst, int32_t dstX, int32_t dstY,
                                                   VXRSurfaceData* pSrc, int32_t srcX, int32_t srcY, int32_t width,
                                                   int32_t height) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"CopySurfaceRegion");
    VXR_CHECK_POINTER(pDst, kScope);
    VXR_CHECK_POINTER(pSrc, kScope);
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"CopySurfaceRegion() - no compute library");
    // Both surfaces are walked with the destination's format, so the source must have the same
    // planes. Coordinates and sizes are scaled to each plane by the plane width and height
    // functions.
    const VXR_SURFACE_FORMAT format = pDst->format;
    const uint32_t planes = VXRSurfaceGetNumberOfPlanes(format);
    for (uint32_t i = 0; i < planes && i < 4; ++i) {
        const size_t srcOrigin[3] = {static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, srcX, i)),
                                     static_cast<size_t>(VXRSurfaceGetPlaneHeight(format, srcY, i)), 0};
        const size_t dstOrigin[3] = {static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, dstX, i)),
                                     static_cast<size_t>(VXRSurfaceGetPlaneHeight(format, dstY, i)), 0};
        const size_t region[3] = {static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, width, i)),
                                  static_cast<size_t>(VXRSurfaceGetPlaneHeight(format, height, i)), 1};
        VXR_CHECK_OPENCL_MSG(pTable->clEnqueueCopyImage(m_clCommandQueue, static_cast<cl_mem>(pSrc->native[i]),
                                                        static_cast<cl_mem>(pDst->native[i]), srcOrigin, dstOrigin,
                                                        region, 0, nullptr, nullptr),
                             kScope, L"EnqueueCopyImage() failed");
        // On VXR_MEMORY_KVB devices each plane's copy is flushed to the device at once. On other
        // types submission is left to the library. In both cases nothing here waits for the copies
        // to finish.
        if (GetType() == VXR_MEMORY_KVB) {
            pTable->clFlush(m_clCommandQueue);
        }
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::MapSurfaceToHost(VXRSurfaceData* pSrc, VXRSurfaceData* pDst, int32_t x, int32_t y,
                                                  int32_t width, int32_t height, bool read, bool writeBack,
                                                  ResourceHolder** ppHolder) try {
    // Copies a rectangle of a compute surface into one zeroed host block and points pDst's planes
    // into it. The planes sit back to back at the offsets ComputeHostLayout gives. The returned
    // holder owns the block, and on its last release it writes the block back when writeBack is
    // set. pDst stays valid only while the holder lives.
    VXR_DEVICE_PERFORMANCE_SECTION(L"MapSurfaceToHost");
    VXR_CHECK_POINTER(pSrc, kScope);
    VXR_CHECK_POINTER(pDst, kScope);
    VXR_CHECK_POINTER(ppHolder, kScope);
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"MapSurfaceToHost() - no compute library");
    // Only a rectangle with a non-negative origin and a positive size is accepted. Bounds against
    // the surface's own size are left to the library's read and write.
    VXR_CHECK_RETURN_MSG(x >= 0 && y >= 0 && width > 0 && height > 0, kScope, VXR_INVALID_ARG,
                         L"MapSurfaceToHost() - invalid rectangle (%d, %d) %d x %d", x, y, width, height);
    const VXR_SURFACE_FORMAT format = pSrc->format;
    HostLayout layout;
    VXR_CHECK_RETURN_MSG(ComputeHostLayout(format, width, height, &layout), kScope, VXR_INVALID_ARG,
                         L"MapSurfaceToHost() - nothing to map for format %d, %d x %d", static_cast<int>(format), width,
                         height);
    // The total must fit in size_t, since calloc takes one; on a 32-bit build a large rectangle
    // can pass the 64-bit layout but fail here.
    VXR_CHECK_RETURN_MSG(static_cast<uint64_t>(layout.total) <= std::numeric_limits<size_t>::max(), kScope,
                         VXR_OUT_OF_MEMORY, L"MapSurfaceToHost() - mapping too large");
    // Zeroed, so that a write-only mapping never writes stale heap bytes into the images.
    uint8_t* pHostCopy = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(layout.total), 1));
    VXR_CHECK_RETURN_MSG(pHostCopy != nullptr, kScope, VXR_OUT_OF_MEMORY,
                         L"MapSurfaceToHost() - host copy of %I64d bytes", static_cast<long long>(layout.total));

    // The copy is freed here until the holder owns it.
    VXRScopeGuard_T freeCopy([pHostCopy] { std::free(pHostCopy); });
    // The holder starts with write-back off, so a read failure below frees the block without
    // writing anything into the images.
    VXRInterfacePtr_T<ResourceHolderInternal> pHolder(
        new ResourceHolderInternal(false, static_cast<int32_t>(layout.planes), pTable, m_clCommandQueue, format,
                                   pHostCopy, x, y, width, height, layout.hostPitch));
    freeCopy.Dismiss();
    for (uint32_t i = 0; i < layout.planes; ++i) {
        cl_mem image = static_cast<cl_mem>(pSrc->native[i]);
        // Images are recorded even when read is false, so a write-only mapping can still write
        // back on release.
        pHolder->SetImage(static_cast<int32_t>(i), image);
        size_t origin[3];
        size_t region[3];
        PlaneRect(format, i, x, y, width, layout.rows[i], origin, region);
        uint8_t* pPlane = pHostCopy + layout.offset[i];
        // The read is blocking, so the host copy is filled on return. With read false the planes
        // keep calloc's zeros.
        if (read) {
            VXR_CHECK_OPENCL_MSG(
                pTable->clEnqueueReadImage(m_clCommandQueue, image, CL_TRUE, origin, region,
                                           static_cast<size_t>(layout.rowBytes[i]), 0, pPlane, 0, nullptr, nullptr),
                kScope, L"clEnqueueReadImage() failed");
        }
    }
    // Only once every plane has been read does the holder write back and the record change.
    for (uint32_t i = 0; i < layout.planes; ++i) {
        // pDst's planes point into the holder's block and must not be used after the holder's last
        // release.
        pDst->native[i] = pHostCopy + layout.offset[i];
        // Pitches are handed out in pixels, as CreateSurface does. For example, a 512-byte row of
        // 4-byte pixels gives 128.
        pDst->hPitch[i] = static_cast<int32_t>(layout.rowBytes[i] / VXRSurfaceGetPlanePixelSizeInBytes(format, i));
        pDst->vPitch[i] = static_cast<int32_t>(layout.rows[i]);
    }
    pHolder->SetWriteBack(writeBack);
    // The mapped record belongs to the context's host device, or to none when there is no context.
    pDst->device = GetContext() != nullptr ? GetContext()->GetHostDevice() : nullptr;
    pDst->format = format;
    *ppHolder = pHolder.Detach();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::CopyImageToHost(void* pDestHost, void* pSrcImage, const size_t* origin,
                                                 const size_t* region, size_t pitch, bool blocking) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"CopyImageToHost");
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"CopyImageToHost() - no compute library");
    // Reads a region of a device image into host memory. By the standard, a pitch of 0 makes the
    // library use the region's width times the pixel size. With blocking false, pDestHost must
    // stay valid until the read completes.
    return MapStatus(pTable->clEnqueueReadImage(m_clCommandQueue, static_cast<cl_mem>(pSrcImage), ToCLBool(blocking),
                                                origin, region, pitch, 0, pDestHost, 0, nullptr, nullptr));
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::CopyImageFromHost(void* pDestHandle, const size_t* origin, const void* pSrc,
                                                   const size_t* region, size_t pitch, bool blocking) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"CopyImageFromHost");
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"CopyImageFromHost() - no compute library");
    const cl_int clStatus =
        pTable->clEnqueueWriteImage(m_clCommandQueue, static_cast<cl_mem>(pDestHandle), ToCLBool(blocking), origin,
                                    region, pitch, 0, pSrc, 0, nullptr, nullptr);
    // A failed write is traced and returned through MapStatus, so out of host memory stays
    // distinct from other failures.
    VXR_CHECK_RETURN_MSG(clStatus == 0, kScope, MapStatus(clStatus),
                         L"clEnqueueWriteImage( m_clCommandQueue, (cl_mem)pDestHandle, blocking ? CL_TRUE : CL_FALSE, "
                         L"origin, region, pitch, 0, pSrc, 0, NULL, NULL) == 0");
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::CopyImage(void* pDest, const size_t* destOrigin, void* pSrc, const size_t* srcOrigin,
                                           const size_t* region) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"CopyImage");
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"CopyImage() - no compute library");
    // clEnqueueCopyImage takes source before destination, the reverse of this method's parameters.
    // Both images must have the same format for the library to accept the copy.
    return MapStatus(pTable->clEnqueueCopyImage(m_clCommandQueue, static_cast<cl_mem>(pSrc), static_cast<cl_mem>(pDest),
                                                srcOrigin, destOrigin, region, 0, nullptr, nullptr));
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::FillImage(void* pDest, const size_t* origin, const size_t* region,
                                           const void* pColor) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"FillImage");
    const CLFunctionTable* pTable = GetCLFunctionTable();
    VXR_CHECK_RETURN_MSG(pTable != nullptr, kScope, VXR_NOT_INITIALIZED, L"FillImage() - no compute library");
    // By the standard, pColor points at a four-component value whose element type follows the
    // image's channel data type. The fill is only enqueued and not waited for.
    return MapStatus(pTable->clEnqueueFillImage(m_clCommandQueue, static_cast<cl_mem>(pDest), pColor, origin, region, 0,
                                                nullptr, nullptr));
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
