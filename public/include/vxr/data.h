// Data objects: what carries media between components. Buffers (bytes), audio
// buffers (samples) and surfaces (pictures made of planes), each living in the memory
// of one device. Every data object is also a free-form property storage.
//
// The order of the operations of every interface here is part of the contract with
// the plug-ins, which call them through the virtual tables.
#pragma once

#include "vxr/device.h"
#include "vxr/interface.h"
#include "vxr/names.h"
#include "vxr/propertyinfo.h"
#include "vxr/propertystorage.h"
#include "vxr/surfaceformat.h"

namespace vxr {

class VXRContext;
class VXRContextEx;

enum VXR_DATA_TYPE : int32_t {
    VXR_DATA_BUFFER = 0,   // buffers and audio buffers
    VXR_DATA_SURFACE = 1,
};

// How a picture is structured; a surface only stores it. A new surface holds -1
// (all bits set): not set.
enum VXR_FRAME_TYPE : int32_t {
    VXR_FRAME_PROGRESSIVE = 0,
    VXR_FRAME_INTERLACED = 0x01000000,    // two interlaced fields; the field bits tell which comes first
    VXR_FRAME_FIELD = 0x02000000,         // a single field
    VXR_FRAME_TOP_FIELD = 0x04000000,     // the top field, or top field first
    VXR_FRAME_BOTTOM_FIELD = 0x08000000,  // the bottom field, or bottom field first
};

// Sample formats of audio buffers.
enum VXR_AUDIO_FORMAT : int32_t {
    VXRAF_UNKNOWN = -1,
    VXRAF_U8 = 0,
    VXRAF_S16 = 1,
    VXRAF_S32 = 2,
    VXRAF_FLT = 3,
    VXRAF_DBL = 4,
    VXRAF_FIRST = VXRAF_U8,
    VXRAF_LAST = VXRAF_DBL,
};

// ---- data objects ------------------------------------------------------------------

class VXR_CORE_API VXRData : public virtual VXRPropertyStorage {
public:
    VXR_DECLARE_IID(0xa1159bf6, 0x9104, 0x4107, 0x8e, 0xaa, 0xc5, 0x3d, 0x5d, 0xba, 0xc5, 0x11)

    // The memory type of the device that holds the memory; VXR_MEMORY_UNKNOWN without.
    virtual VXR_MEMORY_TYPE GetMemoryType() = 0;
    // A new object of the same class with a copy of the content in memory of type,
    // one reference for the caller. Time stamp and duration are copied, properties
    // are not.
    virtual VXR_RESULT Duplicate(VXR_MEMORY_TYPE type, VXRData** ppData) = 0;
    // Moves the memory to type in place; identity, properties and times stay.
    virtual VXR_RESULT Convert(VXR_MEMORY_TYPE type) = 0;
    virtual VXR_DATA_TYPE GetDataType() = 0;
    virtual bool IsValid() = 0;
    // Presentation time stamp and duration in 100-nanosecond units; -1: not set.
    virtual void SetPts(int64_t pts) = 0;
    virtual int64_t GetPts() = 0;
    virtual void SetDuration(int64_t duration) = 0;
    virtual int64_t GetDuration() = 0;
};

class VXRBuffer;

// Told when a buffer lets go of its memory (the memory is still valid during the
// call). Implemented by applications.
class VXRBufferObserver {
public:
    virtual void OnBufferMemoryRelease(VXRBuffer* pBuffer) = 0;
    virtual ~VXRBufferObserver() {}
};

class VXR_CORE_API VXRBuffer : public virtual VXRData {
public:
    VXR_DECLARE_IID(0xb04b7248, 0xb6f0, 0x4321, 0xb6, 0x91, 0xba, 0xa4, 0x74, 0x0f, 0x9f, 0xcb)

    virtual size_t GetSize() = 0;
    // The device's handle of the memory: for host memory the address of the bytes.
    virtual void* GetNative() = 0;
    // No duplicate test: an observer added twice is told twice.
    virtual void AddObserver(VXRBufferObserver* pObserver) = 0;
    // Removes every entry equal to pObserver.
    virtual void RemoveObserver(VXRBufferObserver* pObserver) = 0;

    // The property observers of the storage stay reachable beside the buffer's.
    using VXRPropertyStorage::AddObserver;
    using VXRPropertyStorage::RemoveObserver;
};

class VXR_CORE_API VXRBufferEx : public VXRBuffer {
public:
    VXR_DECLARE_IID(0x94440053, 0x4490, 0x4278, 0xad, 0xd6, 0x61, 0xc3, 0xb6, 0x76, 0x90, 0x67)

    // Repeats the pattern over dstSize bytes from dstOffset (where the device can).
    virtual VXR_RESULT Fill(size_t dstOffset, size_t dstSize, const void* pPattern, size_t patternSize) = 0;
    // Copies size bytes from srcOffset of this buffer to dstOffset of pDest (same
    // memory type).
    virtual VXR_RESULT CopyToBuffer(VXRBuffer* pDest, size_t dstOffset, size_t srcOffset, size_t size) = 0;
};

class VXR_CORE_API VXRAudioBuffer : public virtual VXRData {
public:
    VXR_DECLARE_IID(0x02212ff8, 0x6107, 0x430b, 0xb6, 0x3c, 0xc7, 0xe5, 0x40, 0xe5, 0xf8, 0xeb)

    virtual int32_t GetSampleCount() = 0;  // samples per channel
    virtual int32_t GetSampleRate() = 0;   // samples per second
    virtual int32_t GetChannelCount() = 0;
    virtual VXR_AUDIO_FORMAT GetSampleFormat() = 0;
    virtual int32_t GetSampleSize() = 0;   // bytes per sample
    virtual uint32_t GetChannelMask() = 0;
    virtual void* GetNative() = 0;
    // Bytes: samples x sample size x channels.
    virtual int32_t GetSize() = 0;
};

// ---- planes and surfaces ---------------------------------------------------------

// One plane of a surface: a view on the surface's memory at one plane index, with a
// crop of its own (offsets and size in pixels and rows of the plane).
class VXR_CORE_API VXRPlane : public virtual VXRInterface {
public:
    VXR_DECLARE_IID(0xbede1aa6, 0xd8fa, 0x4625, 0x94, 0x65, 0x6c, 0x82, 0xc4, 0x37, 0x71, 0x2e)

    virtual VXR_PLANE_TYPE GetType() = 0;
    virtual void* GetNative() = 0;
    virtual int32_t GetPixelSizeInBytes() = 0;
    virtual int32_t GetOffsetX() = 0;
    virtual int32_t GetOffsetY() = 0;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    // The allocated row pitch in bytes.
    virtual int32_t GetHPitch() = 0;
    // The allocated number of rows.
    virtual int32_t GetVPitch() = 0;
};

class VXR_CORE_API VXRPlaneEx : public virtual VXRPlane {
public:
    VXR_DECLARE_IID(0x037fbea1, 0xa9b0, 0x4fee, 0x9f, 0x8b, 0x49, 0x75, 0xea, 0xd4, 0x9d, 0x00)

    virtual VXR_RESULT SetOffsetX(int32_t x) = 0;
    virtual VXR_RESULT SetOffsetY(int32_t y) = 0;
    virtual VXR_RESULT SetWidth(int32_t width) = 0;
    virtual VXR_RESULT SetHeight(int32_t height) = 0;
    // The device of the memory, lent; null while the surface has no memory.
    virtual VXRDevice* GetDevice() = 0;
    // Copies width x height pixels from the plane's origin to or from host memory
    // whose rows are hostPitch bytes apart.
    virtual VXR_RESULT CopyToHost(void* pDest, size_t hostPitch) = 0;
    virtual VXR_RESULT CopyFromHost(const void* pSrc, size_t hostPitch) = 0;
    // A host copy of the plane, written back by Unmap when writeBack was asked.
    virtual VXR_RESULT Map(bool writeBack, void** ppData) = 0;
    virtual VXR_RESULT Unmap() = 0;
    virtual VXR_RESULT Fill(int32_t x, int32_t y, int32_t width, int32_t height, const void* pColor) = 0;
    // Origins and regions are three size_t {x, y, z}.
    virtual VXR_RESULT CopyTo(VXRPlane* pDst, const size_t* dstOrigin, const size_t* srcOrigin,
                              const size_t* region) = 0;
};

// Told when a surface's memory goes away (the memory is still valid during the
// call), with the native handle of its plane 0. Implemented by components.
class VXRSurfaceObserver {
public:
    virtual void OnSurfaceMemoryRelease(void* pNative) = 0;
    virtual ~VXRSurfaceObserver() {}
};

class VXR_CORE_API VXRSurface : public virtual VXRData {
public:
    VXR_DECLARE_IID(0x3075dbe3, 0x8718, 0x4cfa, 0x86, 0xfb, 0x21, 0x14, 0xc0, 0xa5, 0xa4, 0x51)

    virtual VXR_SURFACE_FORMAT GetFormat() = 0;
    virtual uint32_t GetPlanesCount() = 0;
    // The plane object of an index 0 to 3, lent without a reference.
    virtual VXRPlane* GetPlaneAt(uint32_t index) = 0;
    virtual VXRPlane* GetPlane(VXR_PLANE_TYPE type) = 0;
    virtual VXR_FRAME_TYPE GetFrameType() = 0;
    virtual void SetFrameType(VXR_FRAME_TYPE type) = 0;
    // An observer is told at most once and must add itself again for later memory.
    virtual void AddObserver(VXRSurfaceObserver* pObserver) = 0;
    virtual void RemoveObserver(VXRSurfaceObserver* pObserver) = 0;

    // The property observers of the storage stay reachable beside the surface's.
    using VXRPropertyStorage::AddObserver;
    using VXRPropertyStorage::RemoveObserver;
};

class VXR_CORE_API VXRSurfaceEx : public virtual VXRSurface {
public:
    VXR_DECLARE_IID(0x0b242af9, 0x22a9, 0x478c, 0x8b, 0x3c, 0xa0, 0xd6, 0x81, 0x52, 0x54, 0x31)

    VXRSurfaceEx();
    ~VXRSurfaceEx() override;

    // Copies width x height at (srcX, srcY) of this surface's crop to (dstX, dstY) of
    // pDst's crop (same format); 0 stands for this surface's crop width or height.
    virtual VXR_RESULT CopySurfaceRegion(VXRSurface* pDst, int32_t dstX, int32_t dstY, int32_t srcX,
                                         int32_t srcY, int32_t width, int32_t height) = 0;
    // The component values of pixel (x, y) of the crop; *pSize: in, the capacity of
    // both arrays; out, the number of components written.
    virtual VXR_RESULT GetPixel(int32_t x, int32_t y, int32_t* pComponentValues, int32_t* pComponentIDs,
                                uint32_t* pSize) = 0;
    // Sets every plane's crop from a rectangle in pixels of plane 0; a width or
    // height of 0 leaves that extent unchanged.
    virtual VXR_RESULT SetCrop(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    // The device of the memory the surface had before it became an interop view;
    // null when it is not one.
    virtual VXRDevice* GetInteropedFrom() = 0;
    // The memory record, valid as long as the surface.
    virtual VXRSurfaceData* GetSurfaceData() = 0;

private:
    VXRSurfaceEx(const VXRSurfaceEx&) = delete;
    VXRSurfaceEx& operator=(const VXRSurfaceEx&) = delete;
};

// ---- names of sample formats --------------------------------------------------------

// "U8", "S16", ...; "UNKNOWN" for any value without a name. The text is static.
VXR_CORE_API const wchar_t* vxr_get_sample_format_name(VXR_AUDIO_FORMAT format);

// {-1 "UNKNOWN"}, {0 "U8"} ... {4 "DBL"}, ended by {-1, null}.
extern VXR_CORE_API const VXREnumDescriptionEntry VXR_SAMPLE_FORMAT_ENUM_DESCRIPTION[];

}  // namespace vxr
