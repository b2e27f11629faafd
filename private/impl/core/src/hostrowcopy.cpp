// Row copies of the host device and their dispatcher.
#include "hostrowcopy.h"

#include <cstring>

#if defined(VXR_HOST_COPY_SSE2)
#include <emmintrin.h>
#endif
#if defined(VXR_HOST_COPY_AVX2)
#include <immintrin.h>
#endif

#include "vxr/cpufeatures.h"

namespace vxr {

namespace {

// Copies up to the destination's kAlign-byte alignment, whole kBlock-byte blocks with Bulk,
// then the tail: the odd head and tail of every row are handled here, once.
template <size_t kAlign, size_t kBlock, void (*Bulk)(uint8_t*, const uint8_t*, size_t)>
void CopyRowAny(uint8_t* pDst, const uint8_t* pSrc, size_t bytes) {
    // Bytes needed to reach the destination alignment. With kAlign 16, an address ending in 9
    // gives (16 - 9) & 15 = 7, and an aligned address gives 0.
    size_t head = (kAlign - (reinterpret_cast<uintptr_t>(pDst) & (kAlign - 1))) & (kAlign - 1);
    // For a row shorter than the head, the whole row is copied here and the bulk and tail copies
    // are empty.
    if (head > bytes) head = bytes;
    std::memcpy(pDst, pSrc, head);
    pDst += head;
    pSrc += head;
    bytes -= head;
    // Example: 200 bytes with a head of 7 leave 193 bytes, so bulk is 192 for 64-byte blocks and
    // the tail is 1 byte.
    const size_t bulk = bytes / kBlock * kBlock;
    Bulk(pDst, pSrc, bulk);
    std::memcpy(pDst + bulk, pSrc + bulk, bytes - bulk);
}

#if defined(VXR_HOST_COPY_SSE2)
// Whole 64-byte blocks to a 16-byte aligned destination, with cached or streaming stores.
template <bool kStream>
void Blocks_SSE2(uint8_t* d, const uint8_t* s, size_t bytes) {
    for (; bytes >= 64; bytes -= 64, d += 64, s += 64) {
        __m128i v[4];
        // Source loads are unaligned. The stores below need the 16-byte aligned destination that
        // CopyRowAny provides.
        for (int i = 0; i < 4; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i));
        for (int i = 0; i < 4; ++i) {
            __m128i* p = reinterpret_cast<__m128i*>(d + 16 * i);
            if constexpr (kStream) {
                _mm_stream_si128(p, v[i]);
            } else {
                _mm_store_si128(p, v[i]);
            }
        }
    }
}
#endif

#if defined(VXR_HOST_COPY_AVX2)
// The target attribute lets this function use AVX2 without AVX2 being enabled for the whole file.
// SelectCopyRow hands it out only when the CPU reports AVX2.
__attribute__((target("avx2"))) void StreamBlocks_AVX2(uint8_t* d, const uint8_t* s, size_t bytes) {
    for (; bytes >= 128; bytes -= 128, d += 128, s += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64));
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 96));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 32), b);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 64), c);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 96), e);
    }
}
#endif

// Copies larger than the caches are written with streaming stores, as a large memcpy is.
constexpr size_t kStreamingThreshold = 4u << 20;

}  // namespace

// memmove, so this is the only copy that tolerates overlap between source and destination.
void CopyRow_C(uint8_t* pDst, const uint8_t* pSrc, size_t bytes) { std::memmove(pDst, pSrc, bytes); }

#if defined(VXR_HOST_COPY_SSE2)
void CopyRow_SSE2(uint8_t* pDst, const uint8_t* pSrc, size_t bytes) {
    CopyRowAny<16, 64, Blocks_SSE2<false>>(pDst, pSrc, bytes);
}
void CopyRow_Stream_SSE2(uint8_t* pDst, const uint8_t* pSrc, size_t bytes) {
    CopyRowAny<16, 64, Blocks_SSE2<true>>(pDst, pSrc, bytes);
}
#endif

#if defined(VXR_HOST_COPY_AVX2)
void CopyRow_Stream_AVX2(uint8_t* pDst, const uint8_t* pSrc, size_t bytes) {
    CopyRowAny<32, 128, StreamBlocks_AVX2>(pDst, pSrc, bytes);
}
#endif

VXRRowCopy SelectCopyRow(size_t rowBytes, size_t rows, bool overlap) {
#if defined(VXR_HOST_COPY_SSE2)
    const uint32_t features = VXRCpuFeatures();
    // Overlapping planes, rows under 64 bytes, or a CPU without SSE2 fall through to the plain
    // copy.
    if (!overlap && rowBytes >= 64 && (features & VXR_CPU_SSE2) != 0) {
        // Copies under the threshold use cached stores, so the data stays in cache for whoever
        // reads it next.
        if (rowBytes * rows < kStreamingThreshold) return VXRRowCopy{CopyRow_SSE2, false};
#if defined(VXR_HOST_COPY_AVX2)
        if ((features & VXR_CPU_AVX2) != 0) return VXRRowCopy{CopyRow_Stream_AVX2, true};
#endif
        return VXRRowCopy{CopyRow_Stream_SSE2, true};
    }
#else
    (void)rowBytes;
    (void)rows;
    (void)overlap;
#endif
    return VXRRowCopy{CopyRow_C, false};
}

void CopyPlane(uint8_t* pDst, size_t dstPitch, const uint8_t* pSrc, size_t srcPitch, size_t rowBytes, size_t rows) {
    // Compares the full spans of both planes, pitch times rows. Any shared byte sends the copy to
    // memmove.
    const bool overlap = pDst < pSrc + srcPitch * rows && pSrc < pDst + dstPitch * rows;
    const VXRRowCopy copy = SelectCopyRow(rowBytes, rows, overlap);
    // When both pitches equal the row width, the plane is one contiguous block and is copied in a
    // single call.
    if (copy.row == CopyRow_C && rowBytes == srcPitch && rowBytes == dstPitch) {
        CopyRow_C(pDst, pSrc, rowBytes * rows);  // whole rows: one copy
        return;
    }
    for (size_t row = 0; row < rows; ++row) {
        copy.row(pDst + row * dstPitch, pSrc + row * srcPitch, rowBytes);
    }
#if defined(VXR_HOST_COPY_SSE2)
    // Streaming stores are weakly ordered; the fence makes them complete before any later store.
    if (copy.streaming) _mm_sfence();
#endif
}

}  // namespace vxr
