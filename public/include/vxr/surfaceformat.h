// Surface formats: the fixed description of every picture format (colour components,
// planes, plane types, subsampling and pixel sizes) and the functions that answer
// questions about a format. Every plane size in the framework is computed here.
//
// All functions are stateless, answer from constant data and accept any value of the
// format (a value without a description answers null, 0 or leaves outputs alone).
#pragma once

#include "vxr/platform.h"
#include "vxr/propertyinfo.h"

namespace vxr {

enum VXR_SURFACE_FORMAT : int32_t {
    VXR_SURFACE_UNKNOWN = 0,
    VXR_SURFACE_NV12 = 1,
    VXR_SURFACE_YV12 = 2,
    VXR_SURFACE_BGRA = 3,
    VXR_SURFACE_ARGB = 4,
    VXR_SURFACE_RGBA = 5,
    VXR_SURFACE_GRAY8 = 6,
    VXR_SURFACE_YUV420P = 7,
    VXR_SURFACE_U8V8 = 8,
    VXR_SURFACE_YUY2 = 9,
};

enum VXR_PLANE_TYPE : int32_t {
    VXR_PLANE_UNKNOWN = 0,
    VXR_PLANE_PACKED = 1,  // all components of a pixel interleaved in one plane
    VXR_PLANE_Y = 2,
    VXR_PLANE_UV = 3,      // interleaved chroma pairs
    VXR_PLANE_U = 4,
    VXR_PLANE_V = 5,
};

enum VXR_SURFACE_COMPONENT_ENUM : int32_t {
    VXR_SURFACE_COMPONENT_Y = 1,
    VXR_SURFACE_COMPONENT_U = 2,
    VXR_SURFACE_COMPONENT_V = 3,
    VXR_SURFACE_COMPONENT_R = 4,
    VXR_SURFACE_COMPONENT_G = 5,
    VXR_SURFACE_COMPONENT_B = 6,
    VXR_SURFACE_COMPONENT_A = 7,
};

// One colour component of a format.
struct VXRSurfaceComponentDesc {
    int32_t componentId;    // VXR_SURFACE_COMPONENT_ENUM
    int32_t planeIndex;     // plane that holds the component
    int32_t offsetInPixel;  // byte offset inside one pixel of that plane
    int32_t sizeInBytes;
};

// One plane of a format.
struct VXRSurfacePlaneDesc {
    int32_t planeType;     // VXR_PLANE_TYPE
    int32_t subsamplingX;  // picture pixels per plane pixel, horizontally
    int32_t subsamplingY;  // and vertically
    int32_t pixelSizeInBytes;
};

// One row of the surface-format table; handed out by pointer, so its layout is part
// of the library's interface.
struct VXRSurfaceFormatDescription {
    VXR_SURFACE_FORMAT format;
    uint32_t componentNumber;  // valid entries of components
    VXRSurfaceComponentDesc components[4];
    uint32_t planeCount;       // valid entries of planes
    VXRSurfacePlaneDesc planes[3];
};
static_assert(sizeof(VXRSurfaceComponentDesc) == 16, "component description is four int32");
static_assert(sizeof(VXRSurfacePlaneDesc) == 16, "plane description is four int32");
static_assert(offsetof(VXRSurfaceFormatDescription, components) == 8, "layout of the format row");
static_assert(offsetof(VXRSurfaceFormatDescription, planeCount) == 72, "layout of the format row");
static_assert(offsetof(VXRSurfaceFormatDescription, planes) == 76, "layout of the format row");
static_assert(sizeof(VXRSurfaceFormatDescription) == 124, "layout of the format row");

// The table row of a format; null for VXR_SURFACE_UNKNOWN and unknown values.
VXR_CORE_API const VXRSurfaceFormatDescription* VXRSurfaceGetFormatDescription(VXR_SURFACE_FORMAT format);
VXR_CORE_API uint32_t VXRSurfaceGetComponentCount(VXR_SURFACE_FORMAT format);
// The first of the format's components with that id; null when it has none.
VXR_CORE_API const VXRSurfaceComponentDesc* VXRSurfaceGetComponentDescription(VXR_SURFACE_FORMAT format,
                                                                             VXR_SURFACE_COMPONENT_ENUM component);
VXR_CORE_API uint32_t VXRSurfaceGetNumberOfPlanes(VXR_SURFACE_FORMAT format);
VXR_CORE_API VXR_PLANE_TYPE VXRSurfaceGetPlaneType(VXR_SURFACE_FORMAT format, uint32_t plane);
// Index of the first plane of that type; 0 also when the format has no such plane.
VXR_CORE_API uint32_t VXRSurfaceGetPlaneIndex(VXR_SURFACE_FORMAT format, VXR_PLANE_TYPE type);
VXR_CORE_API int32_t VXRSurfaceGetPlanePixelSizeInBytes(VXR_SURFACE_FORMAT format, uint32_t plane);
// Writes the plane's subsampling when both pointers are given and the plane exists;
// leaves both untouched otherwise.
VXR_CORE_API void VXRSurfaceGetPlaneSubsamplingRegion(VXR_SURFACE_FORMAT format, uint32_t plane, int32_t* x,
                                                      int32_t* y);
// The extent of one plane for a picture extent (sizes, crop offsets and allocation
// sizes alike). 4:2:0 formats round the luma extent up to even and halve it for
// chroma; the other formats answer the value itself. The horizontal pitch is in
// pixels of the plane (for NV12 the even luma width for both planes).
VXR_CORE_API int32_t VXRSurfaceGetPlaneWidth(VXR_SURFACE_FORMAT format, int32_t width, uint32_t plane);
VXR_CORE_API int32_t VXRSurfaceGetPlaneHeight(VXR_SURFACE_FORMAT format, int32_t height, uint32_t plane);
VXR_CORE_API int32_t VXRSurfaceGetPlaneHPitch(VXR_SURFACE_FORMAT format, int32_t width, uint32_t plane);
// "NV12", ...; "Unexpected" for a value without a name. The text is constant.
VXR_CORE_API const wchar_t* VXRSurfaceGetFormatName(VXR_SURFACE_FORMAT format);
// Case-insensitive; "I420" gives VXR_SURFACE_YUV420P; no match (or null) gives
// VXR_SURFACE_UNKNOWN.
VXR_CORE_API VXR_SURFACE_FORMAT VXRSurfaceGetFormatByName(const wchar_t* name);

// {0 "UNKNOWN"} ... {9 "YUY2"}, ended by {0, null}.
extern VXR_CORE_API const VXREnumDescriptionEntry VXR_SURFACE_FORMAT_ENUM_DESCRIPTION[];

}  // namespace vxr
