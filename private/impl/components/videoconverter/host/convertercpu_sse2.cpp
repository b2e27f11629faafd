#include "host/convertercpu_rows.h"

#include "colortables.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace {

// Keeps every sum positive so that a logical shift floors it: the smallest sum of the
// tables is above -290 x 2^22 and the largest below (1024 - 290) x 2^22, so the biased sum
// fits 32 unsigned bits. The bias comes off again after the shift.
constexpr int32_t kBias = 290;

inline __m128i Entry(const ConverterTableEntry* table, int32_t index) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(table + index));
}

// A luma entry adds the same word to R, G and B, so BGRA order comes from ordering the chroma
// sum alone, once per block instead of once per pixel.
constexpr bool LumaSameForRGB(int32_t profile) {
    return YUVToRGBCoefficients[profile][0][0] == YUVToRGBCoefficients[profile][1][0] &&
           YUVToRGBCoefficients[profile][0][0] == YUVToRGBCoefficients[profile][2][0];
}
static_assert(LumaSameForRGB(0) && LumaSameForRGB(1), "the chroma sum alone is reordered for BGRA");

// The biased chroma sum of a block in the output's lane order, formed once for its four pixels.
template <bool kRGBA>
inline __m128i Chroma(const ConverterTableEntry* table, uint8_t u, uint8_t v) {
    const __m128i sum =
        _mm_add_epi32(_mm_add_epi32(Entry(table, 256 + u), Entry(table, 512 + v)), _mm_set1_epi32(kBias << 22));
    // Lanes R, G, B, A become B, G, R, A.
    return kRGBA ? sum : _mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 0, 1, 2));
}

// Two pixels of luma a and b over the same chroma: eight 16-bit lanes in the output's order,
// floored and unbiased, not yet limited to 0..255.
inline __m128i PixelPair(const ConverterTableEntry* table, __m128i chroma, uint8_t a, uint8_t b) {
    const __m128i first = _mm_srli_epi32(_mm_add_epi32(Entry(table, a), chroma), 22);
    const __m128i second = _mm_srli_epi32(_mm_add_epi32(Entry(table, b), chroma), 22);
    return _mm_sub_epi16(_mm_packs_epi32(first, second), _mm_set1_epi16(kBias));
}

template <bool kRGBA, int32_t kStep>
void Row(const YUVToRGBRows& rows, int32_t blocks, const ConverterTableEntry* table) {
    // Locals: the stores below may alias any byte, so fields read through rows would be
    // fetched again after every store.
    const uint8_t* const y0 = rows.y0;
    const uint8_t* const y1 = rows.y1;
    const uint8_t* const u = rows.u;
    const uint8_t* const v = rows.v;
    uint8_t* const d0 = rows.d0;
    uint8_t* const d1 = rows.d1;
    int32_t i = 0;
    // Two blocks at a time: four pixels of each row in one 16-byte store.
    for (; i + 1 < blocks; i += 2) {
        const __m128i c0 = Chroma<kRGBA>(table, u[i * kStep], v[i * kStep]);
        const __m128i c1 = Chroma<kRGBA>(table, u[(i + 1) * kStep], v[(i + 1) * kStep]);
        const uint8_t* top = y0 + 2 * i;
        const uint8_t* bottom = y1 + 2 * i;
        const __m128i topBytes =
            _mm_packus_epi16(PixelPair(table, c0, top[0], top[1]), PixelPair(table, c1, top[2], top[3]));
        const __m128i bottomBytes =
            _mm_packus_epi16(PixelPair(table, c0, bottom[0], bottom[1]), PixelPair(table, c1, bottom[2], bottom[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + 8 * i), topBytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + 8 * i), bottomBytes);
    }
    if (i < blocks) {
        const __m128i c = Chroma<kRGBA>(table, u[i * kStep], v[i * kStep]);
        const __m128i bytes = _mm_packus_epi16(PixelPair(table, c, y0[2 * i], y0[2 * i + 1]),
                                               PixelPair(table, c, y1[2 * i], y1[2 * i + 1]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d0 + 8 * i), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d1 + 8 * i), _mm_unpackhi_epi64(bytes, bytes));
    }
}

// Groups of kSwapRBGroup pixels: bytes 0 and 2 of each pixel trade places.
void SwapRBGroups(const uint8_t* src, uint8_t* dst, int32_t groups) {
    const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFF00FF00u));
    for (int32_t i = 0; i < groups; ++i) {
        for (int32_t half = 0; half < 2; ++half) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32 * i + 16 * half));
            const __m128i rb = _mm_andnot_si128(keep, x);
            // Byte 2 moves down to byte 0, byte 0 up to byte 2; what leaves the 32-bit lane is dropped.
            const __m128i swapped = _mm_or_si128(_mm_srli_epi32(rb, 16), _mm_slli_epi32(rb, 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32 * i + 16 * half),
                             _mm_or_si128(_mm_and_si128(keep, x), swapped));
        }
    }
}

}  // namespace

void SwapRBRow_SSE2(const uint8_t* src, uint8_t* dst, int32_t pixels) {
    const int32_t groups = pixels / kSwapRBGroup;
    SwapRBGroups(src, dst, groups);
    const int32_t done = groups * kSwapRBGroup, rest = pixels - done;
    if (rest == 0) return;
    // The tail: the same loop over a copy, so that nothing past either row is touched.
    alignas(16) uint8_t in[4 * kSwapRBGroup] = {}, out[4 * kSwapRBGroup];
    std::memcpy(in, src + 4 * static_cast<ptrdiff_t>(done), 4 * static_cast<size_t>(rest));
    SwapRBGroups(in, out, 1);
    std::memcpy(dst + 4 * static_cast<ptrdiff_t>(done), out, 4 * static_cast<size_t>(rest));
}

void YUVToRGBRow_SSE2(const YUVToRGBRows& rows, int32_t blocks, const ConverterTableEntry* table, bool rgba) {
    if (rows.uvStep == 2) {
        rgba ? Row<true, 2>(rows, blocks, table) : Row<false, 2>(rows, blocks, table);
    } else if (rows.uvStep == 1) {
        rgba ? Row<true, 1>(rows, blocks, table) : Row<false, 1>(rows, blocks, table);
    } else {
        YUVToRGBRow_C(rows, blocks, table, rgba);
    }
}
#endif
