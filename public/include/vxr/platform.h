// Compiler and export conventions shared by the core library, the plug-ins and applications.
#pragma once

#include <cstddef>
#include <cstdint>

// Symbols the core library exports. Everything else in it stays hidden.
#if defined(VXR_CORE_BUILD)
#define VXR_CORE_API __attribute__((visibility("default")))
#else
#define VXR_CORE_API __attribute__((visibility("default")))
#endif

// Symbols a plug-in exports (its entry points).
#define VXR_PLUGIN_API extern "C" __attribute__((visibility("default")))

// Plain C functions of the core library (operating-system layer, trace, debug).
#define VXR_C_API extern "C" VXR_CORE_API

namespace vxr {
typedef int32_t vxr_int32;
typedef uint32_t vxr_uint32;
typedef int64_t vxr_int64;
typedef uint64_t vxr_uint64;
}  // namespace vxr
