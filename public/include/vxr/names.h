// Codec identifiers and memory types, and their names.
#pragma once

#include "vxr/platform.h"

namespace vxr {

// The kind of memory a device owns and a data object lives in.
enum VXR_MEMORY_TYPE : int32_t {
    VXR_MEMORY_UNKNOWN = 0,
    VXR_MEMORY_HOST = 1,
    VXR_MEMORY_DX9 = 2,
    VXR_MEMORY_DX11 = 3,
    VXR_MEMORY_OPENCL = 4,
    VXR_MEMORY_OPENGL = 5,
    VXR_MEMORY_GRALLOC = 7,
    VXR_MEMORY_KVB = 101,  // the core's own compute device
};

// The codec a component is made for. Only the values the components use carry
// enumerators; the name table knows many more.
enum VXR_CODEC_ID : int32_t {
    VXR_CODEC_UNKNOWN = 0,
    VXR_CODEC_MPEG2 = 1,
    VXR_CODEC_MPEG4 = 2,
    VXR_CODEC_WMV3 = 3,
    VXR_CODEC_VC1 = 4,
    VXR_CODEC_H264 = 5,
    VXR_CODEC_H264MVC = 6,
    VXR_CODEC_MJPEG = 7,
    VXR_CODEC_H264SVC = 8,
    VXR_CODEC_RAWVIDEO = 1000,
    VXR_CODEC_RAWVIDEO_STEREO = 1001,
    VXR_CODEC_H265 = 1002,
};

// "HOST", "DX9", "DX11", "OPENCL", "OPENGL", "KVB"; "UNKNOWN" for any other value.
// The returned texts are static.
VXR_CORE_API const wchar_t* VXRGetMemoryTypeName(VXR_MEMORY_TYPE type);
// Exact, case-sensitive match of a name above; VXR_MEMORY_UNKNOWN otherwise (also
// for null).
VXR_CORE_API VXR_MEMORY_TYPE VXRGetMemoryTypeByName(const wchar_t* name);
// The codec's name ("H264", "MPEG2", ...); "UNKNOWN" when the value has no name.
VXR_CORE_API const wchar_t* VXRGetCodecIDName(VXR_CODEC_ID id);

}  // namespace vxr
