// Row copies of the host device: a plain C row and its SIMD forms with one signature, and the
// dispatcher that picks one of them once per plane from the plane's size and the process-wide
// processor-feature mask (vxr/cpufeatures.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vxr/platform.h"

namespace vxr {

typedef void (*VXRCopyRowFn)(uint8_t* pDst, const uint8_t* pSrc, size_t bytes);

// The plain row: a memmove, so that overlapping rows come out right.
VXR_CORE_API void CopyRow_C(uint8_t* pDst, const uint8_t* pSrc, size_t bytes);
#if defined(__SSE2__)
#define VXR_HOST_COPY_SSE2 1
// 16-byte stores to the destination's alignment, four per step.
VXR_CORE_API void CopyRow_SSE2(uint8_t* pDst, const uint8_t* pSrc, size_t bytes);
// The same with streaming stores, which do not read the destination into the caches; the
// plane ends with a store fence.
VXR_CORE_API void CopyRow_Stream_SSE2(uint8_t* pDst, const uint8_t* pSrc, size_t bytes);
#endif
#if defined(__x86_64__) || defined(__i386__)
#define VXR_HOST_COPY_AVX2 1
// 32-byte streaming stores, four per step, where the processor has AVX2.
VXR_CORE_API void CopyRow_Stream_AVX2(uint8_t* pDst, const uint8_t* pSrc, size_t bytes);
#endif

struct VXRRowCopy {
    VXRCopyRowFn row;
    bool streaming;  // the plane ends with a store fence
};

// The row copy for a plane of `rows` rows of `rowBytes` bytes. Planes that overlap and rows
// under 64 bytes take the C row; planes larger than the caches take a streaming row.
VXR_CORE_API VXRRowCopy SelectCopyRow(size_t rowBytes, size_t rows, bool overlap);

// Copies the rows of a plane with the row copy chosen for it.
VXR_CORE_API void CopyPlane(uint8_t* pDst, size_t dstPitch, const uint8_t* pSrc, size_t srcPitch, size_t rowBytes,
                            size_t rows);

}  // namespace vxr
