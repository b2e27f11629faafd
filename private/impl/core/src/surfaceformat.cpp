// The surface-format table and the functions that answer questions about a format.
#include "vxr/surfaceformat.h"

#include "vxr/check.h"
#include "vxr/strings.h"

namespace vxr {

namespace {

// A static table describes each supported surface format: its components, each with a plane and a
// byte offset inside a pixel, and its planes, each with a type, a subsampling and a pixel size.
// The lookup functions find a format's entry by a linear scan and read single fields from it. For
// an unknown format or an out-of-range plane they return 0, nullptr or VXR_PLANE_UNKNOWN. Plane
// widths, heights and pitches come from a separate per-format switch rather than from the table:
// 4:2:0 planes round up to even and halve the chroma. A name table maps format values to
// wide-string names in both directions, case-insensitively, with "I420" accepted as another name
// for YUV420P.
constexpr wchar_t kScope[] = L"VXRSurfaceImpl";

// Component entries: {component, plane, offset in pixel, size}; plane entries:
// {type, subsampling x, subsampling y, pixel size}.
const VXRSurfaceFormatDescription s_formats[] = {
    {VXR_SURFACE_NV12,
     3,
     {{VXR_SURFACE_COMPONENT_Y, 0, 0, 1}, {VXR_SURFACE_COMPONENT_U, 1, 0, 1}, {VXR_SURFACE_COMPONENT_V, 1, 1, 1}, {}},
     2,
     {{VXR_PLANE_Y, 1, 1, 1}, {VXR_PLANE_UV, 2, 2, 2}, {}}},
    {VXR_SURFACE_YV12,
     3,
     {{VXR_SURFACE_COMPONENT_Y, 0, 0, 1}, {VXR_SURFACE_COMPONENT_V, 1, 0, 1}, {VXR_SURFACE_COMPONENT_U, 2, 0, 1}, {}},
     3,
     {{VXR_PLANE_Y, 1, 1, 1}, {VXR_PLANE_V, 2, 2, 1}, {VXR_PLANE_U, 2, 2, 1}}},
    {VXR_SURFACE_BGRA,
     4,
     {{VXR_SURFACE_COMPONENT_B, 0, 0, 1},
      {VXR_SURFACE_COMPONENT_G, 0, 1, 1},
      {VXR_SURFACE_COMPONENT_R, 0, 2, 1},
      {VXR_SURFACE_COMPONENT_A, 0, 3, 1}},
     1,
     {{VXR_PLANE_PACKED, 1, 1, 4}, {}, {}}},
    {VXR_SURFACE_ARGB,
     4,
     {{VXR_SURFACE_COMPONENT_A, 0, 0, 1},
      {VXR_SURFACE_COMPONENT_R, 0, 1, 1},
      {VXR_SURFACE_COMPONENT_G, 0, 2, 1},
      {VXR_SURFACE_COMPONENT_B, 0, 3, 1}},
     1,
     {{VXR_PLANE_PACKED, 1, 1, 4}, {}, {}}},
    {VXR_SURFACE_RGBA,
     4,
     {{VXR_SURFACE_COMPONENT_R, 0, 0, 1},
      {VXR_SURFACE_COMPONENT_G, 0, 1, 1},
      {VXR_SURFACE_COMPONENT_B, 0, 2, 1},
      {VXR_SURFACE_COMPONENT_A, 0, 3, 1}},
     1,
     {{VXR_PLANE_PACKED, 1, 1, 4}, {}, {}}},
    {VXR_SURFACE_GRAY8, 1, {{VXR_SURFACE_COMPONENT_Y, 0, 0, 1}, {}, {}, {}}, 1, {{VXR_PLANE_PACKED, 1, 1, 1}, {}, {}}},
    {VXR_SURFACE_YUV420P,
     3,
     {{VXR_SURFACE_COMPONENT_Y, 0, 0, 1}, {VXR_SURFACE_COMPONENT_U, 1, 0, 1}, {VXR_SURFACE_COMPONENT_V, 2, 0, 1}, {}},
     3,
     {{VXR_PLANE_Y, 1, 1, 1}, {VXR_PLANE_U, 2, 2, 1}, {VXR_PLANE_V, 2, 2, 1}}},
    {VXR_SURFACE_U8V8,
     2,
     {{VXR_SURFACE_COMPONENT_U, 0, 0, 1}, {VXR_SURFACE_COMPONENT_V, 0, 1, 1}, {}, {}},
     1,
     {{VXR_PLANE_UV, 1, 1, 2}, {}, {}}},
    // Four entries are stored, but only the first two count.
    {VXR_SURFACE_YUY2,
     2,
     {{VXR_SURFACE_COMPONENT_Y, 0, 0, 1},
      {VXR_SURFACE_COMPONENT_U, 0, 1, 1},
      {VXR_SURFACE_COMPONENT_Y, 0, 2, 1},
      {VXR_SURFACE_COMPONENT_V, 0, 3, 1}},
     1,
     {{VXR_PLANE_PACKED, 2, 1, 2}, {}, {}}},
};

// Returns null for an unknown format or for an index at or beyond planeCount, so the empty
// trailing plane entries in the table are never handed out.
const VXRSurfacePlaneDesc* FindPlane(VXR_SURFACE_FORMAT format, uint32_t plane) {
    const VXRSurfaceFormatDescription* desc = VXRSurfaceGetFormatDescription(format);
    if (desc == nullptr || plane >= desc->planeCount) {
        return nullptr;
    }
    return &desc->planes[plane];
}

// v rounded up to even (v + 1 with the lowest bit cleared), in 64 bits so that the
// largest int32 does not overflow; the result is clamped back to int32.
int32_t Align2(int32_t v) {
    // Worked values: 5 becomes 6, 4 stays 4, and -3 becomes -2, because the mask clears the low
    // bit of the two's-complement value.
    const int64_t aligned = (static_cast<int64_t>(v) + 1) & ~static_cast<int64_t>(1);
    // INT32_MAX is odd and would round to 2^31; INT32_MAX - 1 is the largest even int32, so the
    // result stays even.
    return aligned > INT32_MAX ? static_cast<int32_t>(INT32_MAX - 1) : static_cast<int32_t>(aligned);
}

// Rounds up before halving, so an odd luma extent still gets a chroma sample for its last column:
// 5 gives 6 and then 3, and 4 gives 2.
int32_t Half(int32_t v) { return Align2(v) >> 1; }

enum ExtentKind { EXTENT_SIZE, EXTENT_HPITCH };

// Maps a plane-0 extent or coordinate to the given plane. The same rule serves widths, heights and
// crop offsets, so a coordinate and a size are scaled alike.
int32_t PlaneExtent(VXR_SURFACE_FORMAT format, int32_t v, uint32_t plane, ExtentKind kind) {
    switch (format) {
        case VXR_SURFACE_NV12:
            // For NV12 both planes take the rounded luma value as pitch: width 5 gives 6 for plane
            // 1 too, where its size extent would be 3.
            if (kind == EXTENT_HPITCH) {
                return Align2(v);
            }
            // NV12 worked values for 7: plane 0 gives 8, plane 1 gives 4, and any higher index
            // gives 0.
            return plane == 0 ? Align2(v) : plane == 1 ? Half(v) : 0;
        case VXR_SURFACE_YV12:
        case VXR_SURFACE_YUV420P:
            // Three-plane 4:2:0 formats halve both chroma planes; an index of 3 or more gives 0.
            return plane == 0 ? Align2(v) : (plane == 1 || plane == 2) ? Half(v) : 0;
        case VXR_SURFACE_BGRA:
        case VXR_SURFACE_ARGB:
        case VXR_SURFACE_RGBA:
        case VXR_SURFACE_GRAY8:
        case VXR_SURFACE_U8V8:
        case VXR_SURFACE_YUY2:
            // Single-plane formats return the value unchanged for any plane index.
            return v;
        case VXR_SURFACE_UNKNOWN:
            // UNKNOWN asserts and then returns 0. Other unlisted values return 0 with no
            // assertion.
            VXR_ASSERT_MSG(false, kScope, L"Unhandled case in switch statement file %hs line #%d", __FILE__, __LINE__);
            return 0;
        default:
            return 0;
    }
}

}  // namespace

// The {0, nullptr} entry ends the table, and both lookup loops stop there. UNKNOWN has a name, so
// it prints as "UNKNOWN" and parses back from that name.
const VXREnumDescriptionEntry VXR_SURFACE_FORMAT_ENUM_DESCRIPTION[] = {
    {VXR_SURFACE_UNKNOWN, L"UNKNOWN"},
    {VXR_SURFACE_NV12, L"NV12"},
    {VXR_SURFACE_YV12, L"YV12"},
    {VXR_SURFACE_BGRA, L"BGRA"},
    {VXR_SURFACE_ARGB, L"ARGB"},
    {VXR_SURFACE_RGBA, L"RGBA"},
    {VXR_SURFACE_GRAY8, L"GRAY8"},
    {VXR_SURFACE_YUV420P, L"YUV420P"},
    {VXR_SURFACE_U8V8, L"U8V8"},
    {VXR_SURFACE_YUY2, L"YUY2"},
    {0, nullptr},
};

// Returns a pointer into the static table, valid for the life of the program. UNKNOWN has no
// entry, so it yields nullptr like any other unlisted value.
const VXRSurfaceFormatDescription* VXRSurfaceGetFormatDescription(VXR_SURFACE_FORMAT format) {
    for (const VXRSurfaceFormatDescription& desc : s_formats) {
        if (desc.format == format) {
            return &desc;
        }
    }
    return nullptr;
}

uint32_t VXRSurfaceGetComponentCount(VXR_SURFACE_FORMAT format) {
    const VXRSurfaceFormatDescription* desc = VXRSurfaceGetFormatDescription(format);
    return desc != nullptr ? desc->componentNumber : 0;
}

// Returns the first entry among the first componentNumber whose id matches. A component the format
// lacks yields null, for example COMPONENT_A for NV12.
const VXRSurfaceComponentDesc* VXRSurfaceGetComponentDescription(VXR_SURFACE_FORMAT format,
                                                                 VXR_SURFACE_COMPONENT_ENUM component) {
    const VXRSurfaceFormatDescription* desc = VXRSurfaceGetFormatDescription(format);
    if (desc == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < desc->componentNumber; ++i) {
        if (desc->components[i].componentId == component) {
            return &desc->components[i];
        }
    }
    return nullptr;
}

uint32_t VXRSurfaceGetNumberOfPlanes(VXR_SURFACE_FORMAT format) {
    const VXRSurfaceFormatDescription* desc = VXRSurfaceGetFormatDescription(format);
    return desc != nullptr ? desc->planeCount : 0;
}

VXR_PLANE_TYPE VXRSurfaceGetPlaneType(VXR_SURFACE_FORMAT format, uint32_t plane) {
    const VXRSurfacePlaneDesc* desc = FindPlane(format, plane);
    return desc != nullptr ? static_cast<VXR_PLANE_TYPE>(desc->planeType) : VXR_PLANE_UNKNOWN;
}

// Returns 0 both when the type sits at index 0 and when the type or format is not found, so
// callers cannot tell a miss from plane 0. For example, asking for VXR_PLANE_Y in BGRA gives 0,
// the packed plane.
uint32_t VXRSurfaceGetPlaneIndex(VXR_SURFACE_FORMAT format, VXR_PLANE_TYPE type) {
    const VXRSurfaceFormatDescription* desc = VXRSurfaceGetFormatDescription(format);
    if (desc == nullptr) {
        return 0;
    }
    for (uint32_t i = 0; i < desc->planeCount; ++i) {
        if (desc->planes[i].planeType == type) {
            return i;
        }
    }
    return 0;
}

int32_t VXRSurfaceGetPlanePixelSizeInBytes(VXR_SURFACE_FORMAT format, uint32_t plane) {
    const VXRSurfacePlaneDesc* desc = FindPlane(format, plane);
    return desc != nullptr ? desc->pixelSizeInBytes : 0;
}

// On failure both outputs are left as they were, so callers must preset them; GetPixelFromHost
// presets both to 1.
void VXRSurfaceGetPlaneSubsamplingRegion(VXR_SURFACE_FORMAT format, uint32_t plane, int32_t* x, int32_t* y) {
    const VXRSurfacePlaneDesc* desc = FindPlane(format, plane);
    if (x == nullptr || y == nullptr || desc == nullptr) {
        return;
    }
    *x = desc->subsamplingX;
    *y = desc->subsamplingY;
}

// Widths and heights share the rule in PlaneExtent, so the result depends only on the format, the
// value and the plane index.
int32_t VXRSurfaceGetPlaneWidth(VXR_SURFACE_FORMAT format, int32_t width, uint32_t plane) {
    return PlaneExtent(format, width, plane, EXTENT_SIZE);
}

int32_t VXRSurfaceGetPlaneHeight(VXR_SURFACE_FORMAT format, int32_t height, uint32_t plane) {
    return PlaneExtent(format, height, plane, EXTENT_SIZE);
}

int32_t VXRSurfaceGetPlaneHPitch(VXR_SURFACE_FORMAT format, int32_t width, uint32_t plane) {
    return PlaneExtent(format, width, plane, EXTENT_HPITCH);
}

// Unnamed values get the literal "Unexpected", which is not in the table and so cannot be parsed
// back.
const wchar_t* VXRSurfaceGetFormatName(VXR_SURFACE_FORMAT format) {
    for (const VXREnumDescriptionEntry* entry = VXR_SURFACE_FORMAT_ENUM_DESCRIPTION; entry->name != nullptr; ++entry) {
        if (entry->value == format) {
            return entry->name;
        }
    }
    return L"Unexpected";
}

VXR_SURFACE_FORMAT VXRSurfaceGetFormatByName(const wchar_t* name) {
    if (name == nullptr) {
        return VXR_SURFACE_UNKNOWN;
    }
    // The alias is checked first and compared case-insensitively, so "i420" also maps to YUV420P.
    if (vxr_string_ci_compare(name, L"I420") == 0) {
        return VXR_SURFACE_YUV420P;
    }
    // Any table name matches case-insensitively. "unknown" returns UNKNOWN, the same as a name
    // that matches nothing.
    for (const VXREnumDescriptionEntry* entry = VXR_SURFACE_FORMAT_ENUM_DESCRIPTION; entry->name != nullptr; ++entry) {
        if (vxr_string_ci_compare(name, entry->name) == 0) {
            return static_cast<VXR_SURFACE_FORMAT>(entry->value);
        }
    }
    return VXR_SURFACE_UNKNOWN;
}

}  // namespace vxr
