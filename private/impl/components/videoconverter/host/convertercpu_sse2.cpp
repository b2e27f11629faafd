#include "host/convertercpu_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Keeps every sum positive so that a logical shift floors it: the smallest sum of the
// tables is above -290 x 2^22 and the largest below (1024 - 290) x 2^22, so the biased sum
// fits 32 unsigned bits.
constexpr int32_t kBias = 290;

template <bool kRGBA>
void Row(const YUVToRGBRows& rows, int32_t blocks, const ConverterTableEntry* table) {
    const __m128i* T = reinterpret_cast<const __m128i*>(table);
    const __m128i bias = _mm_set1_epi32(kBias << 22);
    const __m128i unbias = _mm_set1_epi32(kBias);
    for (int32_t i = 0; i < blocks; ++i) {
        const __m128i chroma = _mm_add_epi32(_mm_add_epi32(_mm_load_si128(T + 256 + rows.u[i * rows.uvStep]),
                                                           _mm_load_si128(T + 512 + rows.v[i * rows.uvStep])),
                                             bias);
        __m128i p00 = _mm_add_epi32(_mm_load_si128(T + rows.y0[2 * i]), chroma);
        __m128i p01 = _mm_add_epi32(_mm_load_si128(T + rows.y0[2 * i + 1]), chroma);
        __m128i p10 = _mm_add_epi32(_mm_load_si128(T + rows.y1[2 * i]), chroma);
        __m128i p11 = _mm_add_epi32(_mm_load_si128(T + rows.y1[2 * i + 1]), chroma);
        p00 = _mm_sub_epi32(_mm_srli_epi32(p00, 22), unbias);
        p01 = _mm_sub_epi32(_mm_srli_epi32(p01, 22), unbias);
        p10 = _mm_sub_epi32(_mm_srli_epi32(p10, 22), unbias);
        p11 = _mm_sub_epi32(_mm_srli_epi32(p11, 22), unbias);
        if (!kRGBA) {
            // Lanes R, G, B, A become B, G, R, A.
            p00 = _mm_shuffle_epi32(p00, _MM_SHUFFLE(3, 0, 1, 2));
            p01 = _mm_shuffle_epi32(p01, _MM_SHUFFLE(3, 0, 1, 2));
            p10 = _mm_shuffle_epi32(p10, _MM_SHUFFLE(3, 0, 1, 2));
            p11 = _mm_shuffle_epi32(p11, _MM_SHUFFLE(3, 0, 1, 2));
        }
        const __m128i top = _mm_packs_epi32(p00, p01);
        const __m128i bottom = _mm_packs_epi32(p10, p11);
        const __m128i bytes = _mm_packus_epi16(top, bottom);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.d0 + 8 * i), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(rows.d1 + 8 * i), _mm_unpackhi_epi64(bytes, bytes));
    }
}

}  // namespace

void YUVToRGBRow_SSE2(const YUVToRGBRows& rows, int32_t blocks, const ConverterTableEntry* table, bool rgba) {
    if (rgba) {
        Row<true>(rows, blocks, table);
    } else {
        Row<false>(rows, blocks, table);
    }
}
#endif
