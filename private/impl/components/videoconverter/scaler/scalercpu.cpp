// Every float operation here is part of the output bytes: this file is compiled without
// contraction into fused multiply-adds and without fast-math, and the whole-row paths keep
// the operations and their order of Sample.
#include "scalercpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bicubictable.h"
#include "vxr/check.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace {

// Each half of the table holds kEntries entries of kTaps floats, so the vertical half begins
// kEntries * kTaps floats into the table.
constexpr int32_t kEntries = BicubicSplineGenerator::kEntriesPerHalf;
constexpr int32_t kTaps = BicubicSplineGenerator::kTapsPerEntry;

// Out-of-range taps are pulled onto the nearest edge row or column, which replicates the border
// instead of reading outside the rectangle.
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The source position of output index i for a scale factor (centres of pixels aligned).
inline float SourcePosition(int32_t i, float scale) { return (static_cast<float>(i) + 0.5f) * scale - 0.5f; }

// floor for the positions and sums of the samplers, which stay far inside the int range.
inline int32_t FloorToInt(float v) {
    // Truncation rounds toward zero, so a negative non-integer lands one above its floor and is
    // lowered: -0.25 truncates to 0, 0 > -0.25, giving -1.
    const int32_t t = static_cast<int32_t>(v);
    return static_cast<float>(t) > v ? t - 1 : t;
}

// The table entry of a fraction in [0, 1): the nearest 128th, 128 for 127.5/128 and above.
inline int32_t EntryOf(float fraction) { return static_cast<int32_t>(128.0f * fraction + 0.5f); }

// Exchanges bytes 0 and 2 of every 4-byte pixel of a row.
void SwapRedBlue(uint8_t* row, int32_t pixels) {
    // Used only for 4-byte pixels, after scaling, so the samplers themselves never see the swapped
    // order.
    for (int32_t j = 0; j < pixels; ++j) {
        std::swap(row[4 * j], row[4 * j + 2]);
    }
}

#if defined(__SSE2__)
// Four bytes at p as four floats.
inline __m128 Load4Bytes(const uint8_t* p) {
    // The memcpy reads four possibly unaligned bytes without breaking aliasing rules. The two
    // unpacks zero-extend the bytes to 16 and then 32 bits, so lane q holds byte q.
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(v);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}

// On x86 the first byte lands in the low 8 bits and the next byte in the high 8 bits. The bilinear
// pass relies on this to split a left/right pair.
inline int32_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline int32_t Load32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Sixteen bytes at p as four vectors of four floats.
inline void Load16Bytes(const uint8_t* p, __m128 out[4]) {
    // After the unpacks, lane q of out[k] holds byte 4k + q, so the vectors follow the bytes in
    // memory order.
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
    out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
    out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
    out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
}

// Sixteen 32-bit integers in 0..255 packed to bytes at p.
inline void Store16Bytes(uint8_t* p, const __m128i v[4]) {
    // Signed saturation to 16 bits and then unsigned saturation to 8 bits leave values in 0..255
    // unchanged and keep lane order. Larger or negative values are clamped to 255 or 0.
    const __m128i lo = _mm_packs_epi32(v[0], v[1]);
    const __m128i hi = _mm_packs_epi32(v[2], v[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
}

// floor of each lane (lanes far inside the int range).
inline __m128i FloorToInt4(__m128 v) {
    // Where the truncated value exceeds v, the compare yields an all-ones mask, which is -1 as an
    // integer. Adding it lowers that lane by one, the same rule as FloorToInt.
    const __m128i t = _mm_cvttps_epi32(v);
    const __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(t), v);
    return _mm_add_epi32(t, _mm_castps_si128(above));
}
#endif

}  // namespace

// ---- ScalerCpu -------------------------------------------------------------------------

VXR_RESULT ScalerCpu::Prepare(vxr::VXRPlane* src, vxr::VXRPlane* dst, int32_t bytesPerSample, Rect* pSrc, Rect* pDst) {
    // The sample size is checked before readiness, and readiness before the planes. A bad size is
    // therefore VXR_INVALID_ARG even for a bicubic sampler without a table.
    VXR_CHECK_RETURN_MSG(bytesPerSample >= 1 && bytesPerSample <= 4, nullptr, VXR_INVALID_ARG,
                         L"bytes per sample %d not in 1..4", bytesPerSample);
    // For the bicubic sampler, this passes on the table's failure before any plane is read.
    const VXR_RESULT ready = CheckReady();
    if (ready != VXR_OK) return ready;
    VXR_CHECK_RETURN_MSG(src != nullptr && dst != nullptr, nullptr, VXR_FAIL, L"Scale() - missing plane");
    uint8_t* srcNative = static_cast<uint8_t*>(src->GetNative());
    uint8_t* dstNative = static_cast<uint8_t*>(dst->GetNative());
    VXR_CHECK_RETURN_MSG(srcNative != nullptr && dstNative != nullptr, nullptr, VXR_FAIL,
                         L"Scale() - plane without native memory");
    // Each Rect starts at the plane's native memory with its pitch and size. Its base is then
    // moved to the plane's offset.
    const Rect planes[2] = {{srcNative, src->GetHPitch(), src->GetWidth(), src->GetHeight()},
                            {dstNative, dst->GetHPitch(), dst->GetWidth(), dst->GetHeight()}};
    vxr::VXRPlane* const views[2] = {src, dst};
    Rect* const outs[2] = {pSrc, pDst};
    for (int i = 0; i < 2; ++i) {
        *outs[i] = planes[i];
        // The X offset counts pixels and the Y offset counts rows. Offset (3, 2) with 4 bytes and
        // pitch 1024 moves base by 12 + 2048 bytes.
        outs[i]->base += static_cast<ptrdiff_t>(bytesPerSample) * views[i]->GetOffsetX() +
                         static_cast<ptrdiff_t>(views[i]->GetOffsetY()) * planes[i].pitch;
    }
    // An empty destination is accepted whatever the source. An empty source is refused only when
    // there is something to write, because every tap would clamp into an empty range.
    if (pDst->width > 0 && pDst->height > 0) {
        VXR_CHECK_RETURN_MSG(pSrc->width > 0 && pSrc->height > 0, nullptr, VXR_INVALID_ARG,
                             L"Scale() - empty source plane %dx%d", pSrc->width, pSrc->height);
    }
    return VXR_OK;
}

VXR_RESULT ScalerCpu::Scale(vxr::VXRPlane* src, vxr::VXRPlane* dst, int32_t bytesPerSample, bool swapRB) {
    return ScalePlane(src, dst, bytesPerSample, swapRB, false);
}

VXR_RESULT ScalerCpu::ScaleBySample(vxr::VXRPlane* src, vxr::VXRPlane* dst, int32_t bytesPerSample, bool swapRB) {
    return ScalePlane(src, dst, bytesPerSample, swapRB, true);
}

// n is the number of bytes per sample and serves as the column stride of every row.
VXR_RESULT ScalerCpu::ScalePlane(vxr::VXRPlane* src, vxr::VXRPlane* dst, int32_t n, bool swapRB, bool bySample) {
    Rect s, d;
    const VXR_RESULT result = Prepare(src, dst, n, &s, &d);
    // A failed Prepare, or an empty destination with VXR_OK, returns here before anything is
    // written.
    if (result != VXR_OK || d.width <= 0 || d.height <= 0) return result;
    // The scale factors are source over destination. Going from 1920 to 1280 gives 1.5, so output
    // column 0 samples source x = 0.5 * 1.5 - 0.5 = 0.25.
    const float sx = static_cast<float>(s.width) / static_cast<float>(d.width);
    const float sy = static_cast<float>(s.height) / static_cast<float>(d.height);
    if (bySample) {
        for (int32_t i = 0; i < d.height; ++i) {
            const float y = SourcePosition(i, sy);
            uint8_t* row = d.MutableRow(i);
            for (int32_t j = 0; j < d.width; ++j) {
                const float x = SourcePosition(j, sx);
                for (int32_t k = 0; k < n; ++k) {
                    // s.base + k addresses channel k of the first pixel, and Sample steps across
                    // pixels by n. Each output byte therefore reads only its own channel.
                    row[j * n + k] = Sample(s.base + k, static_cast<int32_t>(s.pitch), n, s.width, s.height, x, y);
                }
            }
        }
    } else {
        ScaleRows(s, d, n, sx, sy);
    }
    // Output bytes 0, 1, 2, 3 take channels 2, 1, 0, 3.
    if (swapRB && n == 4) {
        // The swap runs only for 4-byte samples. With any other size, swapRB is ignored.
        for (int32_t i = 0; i < d.height; ++i) SwapRedBlue(d.MutableRow(i), d.width);
    }
    return VXR_OK;
}

// ---- bilinear -----------------------------------------------------------------------------

uint8_t LinearScalerCpu::Sample(const uint8_t* base, int32_t pitch, int32_t n, int32_t srcWidth, int32_t srcHeight,
                                float x, float y) {
    // std::floor gives the same integers as FloorToInt in ScaleRows, which keeps ScaleBySample and
    // Scale byte-identical.
    const int32_t fx = static_cast<int32_t>(std::floor(x));
    const int32_t fy = static_cast<int32_t>(std::floor(y));
    const float a = x - static_cast<float>(fx);
    const float b = y - static_cast<float>(fy);
    // Edge replication: x = -0.25 gives fx = -1, so c0 and c1 both clamp to column 0, and the
    // pixel is copied unweighted.
    const ptrdiff_t c0 = static_cast<ptrdiff_t>(Clamp(fx, 0, srcWidth - 1)) * n;
    const ptrdiff_t c1 = static_cast<ptrdiff_t>(Clamp(fx + 1, 0, srcWidth - 1)) * n;
    const ptrdiff_t r0 = static_cast<ptrdiff_t>(Clamp(fy, 0, srcHeight - 1)) * pitch;
    const ptrdiff_t r1 = static_cast<ptrdiff_t>(Clamp(fy + 1, 0, srcHeight - 1)) * pitch;
    const float p00 = base[c0 + r0];
    const float p10 = base[c1 + r0];
    const float p01 = base[c0 + r1];
    const float p11 = base[c1 + r1];
    // This is the reference order: the horizontal mix of each row, then the vertical mix, then +
    // 0.5. The weights are convex, so v lies in 0.5..255.5, and truncation rounds it to 0..255.
    const float v = (1.0f - b) * ((1.0f - a) * p00 + a * p10) + b * ((1.0f - a) * p01 + a * p11) + 0.5f;
    return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Each needed source row is mixed horizontally once per output column ((1 - a) x left +
// a x right, per channel) and kept while later output rows need it; every output row is
// then (1 - b) x upper + b x lower + 0.5, truncated. The column tables hold one entry per
// output float (column and channel), so 1-, 2- and 4-byte samples share one loop.
void LinearScalerCpu::ScaleRows(const Rect& src, Rect& dst, int32_t n, float sx, float sy) {
    // left, right and the weights hold one entry per output float (column, channel). The offsets
    // are bytes within a source row, so the SIMD paths can load four lanes of weights directly.
    const int32_t width = dst.width;
    const size_t rowFloats = static_cast<size_t>(width) * n;
    std::vector<int32_t> left(rowFloats), right(rowFloats);
    std::vector<float> weight(rowFloats), weightLeft(rowFloats);
    for (int32_t j = 0; j < width; ++j) {
        const float x = SourcePosition(j, sx);
        const int32_t fx = FloorToInt(x);
        const float a = x - static_cast<float>(fx);
        for (int32_t k = 0; k < n; ++k) {
            const size_t t = static_cast<size_t>(j) * n + k;
            // For example, n = 4, fx = 5 and channel k = 2 give left 22 and right 26. At the last
            // column, right clamps to the same pixel as left.
            left[t] = Clamp(fx, 0, src.width - 1) * n + k;
            right[t] = Clamp(fx + 1, 0, src.width - 1) * n + k;
            weight[t] = a;
            weightLeft[t] = 1.0f - a;
        }
    }

    // Blocks of four output floats whose right neighbours directly follow the left ones.
    std::vector<uint8_t> adjacent(rowFloats / 4 + 1, 0);
    // This is built only for 1- and 2-byte samples; for 4-byte samples every flag stays 0.
    // Clamping at the right edge makes right equal left, so blocks touching the edge are not
    // marked. The extra element lets the lookahead adjacent[t / 4 + 1] stay in range.
    if (n <= 2) {
        for (size_t t = 0; t + 4 <= rowFloats; t += 4) {
            bool all = true;
            for (size_t q = t; q < t + 4; ++q) all = all && right[q] == left[q] + n;
            adjacent[t / 4] = all ? 1 : 0;
        }
    }

    // There are two slots of one mixed source row each. Consecutive output rows usually share a
    // source row, which is then mixed only once.
    std::vector<float> mixed(2 * rowFloats);
    int32_t mixedRow[2] = {-1, -1};
    // The lambda returns a cached slot when row is already mixed. Otherwise it refills the slot
    // not holding keep, so the current row's partner survives. With slots holding 5 and 6, the
    // call (7, 6) replaces 5.
    auto horizontal = [&](int32_t row, int32_t keep) -> const float* {
        for (int slot = 0; slot < 2; ++slot) {
            if (mixedRow[slot] == row) return mixed.data() + slot * rowFloats;
        }
        const int slot = mixedRow[0] == keep ? 1 : 0;
        mixedRow[slot] = row;
        float* out = mixed.data() + slot * rowFloats;
        const uint8_t* in = src.Row(row);
        size_t t = 0;
#if defined(__SSE2__)
        // With 4-byte samples every block of four floats is one pixel, and rowFloats is a multiple
        // of four. This loop finishes the row, and the loops below do nothing.
        if (n == 4) {
            // A pixel's four bytes are one load; its two weights are the same for every channel.
            for (; t < rowFloats; t += 4) {
                const __m128 mix = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&weightLeft[t]), Load4Bytes(in + left[t])),
                                              _mm_mul_ps(_mm_loadu_ps(&weight[t]), Load4Bytes(in + right[t])));
                _mm_storeu_ps(out + t, mix);
            }
        }
        for (; t + 4 <= rowFloats; t += 4) {
            // Two adjacent blocks give eight outputs. The left and right bytes of each pair sit
            // next to each other, so one 16-bit load carries both.
            if (n == 1 && t + 8 <= rowFloats && adjacent[t / 4] && adjacent[t / 4 + 1]) {
                // Eight left/right pairs, one 16-bit load each.
                const int32_t* l = &left[t];
                const __m128i pairs =
                    _mm_setr_epi16(static_cast<int16_t>(Load16(in + l[0])), static_cast<int16_t>(Load16(in + l[1])),
                                   static_cast<int16_t>(Load16(in + l[2])), static_cast<int16_t>(Load16(in + l[3])),
                                   static_cast<int16_t>(Load16(in + l[4])), static_cast<int16_t>(Load16(in + l[5])),
                                   static_cast<int16_t>(Load16(in + l[6])), static_cast<int16_t>(Load16(in + l[7])));
                const __m128i zero = _mm_setzero_si128();
                // The low byte is the left sample and the high byte is the right sample, each
                // widened to 16 bits.
                const __m128i p0 = _mm_and_si128(pairs, _mm_set1_epi16(0xFF));
                const __m128i p1 = _mm_srli_epi16(pairs, 8);
                for (int half = 0; half < 2; ++half) {
                    const __m128i a = half == 0 ? _mm_unpacklo_epi16(p0, zero) : _mm_unpackhi_epi16(p0, zero);
                    const __m128i b = half == 0 ? _mm_unpacklo_epi16(p1, zero) : _mm_unpackhi_epi16(p1, zero);
                    const size_t at = t + 4 * half;
                    _mm_storeu_ps(out + at, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&weightLeft[at]), _mm_cvtepi32_ps(a)),
                                                       _mm_mul_ps(_mm_loadu_ps(&weight[at]), _mm_cvtepi32_ps(b))));
                }
                // Together with the loop's own step, this advances eight floats.
                t += 4;
                continue;
            }
            // For 2-byte samples, outputs t, t + 1 are the channels of one pixel and t + 2, t + 3
            // those of the next. The four bytes at left[t] are left channel 0, left channel 1,
            // right channel 0 and right channel 1.
            if (adjacent[t / 4]) {
                // Left and right neighbours are one load: 2 bytes (1-byte samples) or 4 (2-byte).
                __m128i p0i, p1i;
                if (n == 1) {
                    const __m128i pairs = _mm_setr_epi32(Load16(in + left[t]), Load16(in + left[t + 1]),
                                                         Load16(in + left[t + 2]), Load16(in + left[t + 3]));
                    // Each 32-bit lane holds one pair: the left byte is the low 8 bits and the
                    // right byte the next 8.
                    p0i = _mm_and_si128(pairs, _mm_set1_epi32(0xFF));
                    p1i = _mm_srli_epi32(pairs, 8);
                } else {
                    const __m128i zero = _mm_setzero_si128();
                    const __m128i quads =
                        _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(in + left[t])),
                                                             _mm_cvtsi32_si128(Load32(in + left[t + 2]))),
                                          zero);
                    // The widened bytes form 32-bit lanes [left pair A], [right pair A], [left
                    // pair B], [right pair B]. The shuffle reorders them to both left pairs, then
                    // both right pairs, so the unpacks yield the lefts and the rights in output
                    // order.
                    const __m128i ordered = _mm_shuffle_epi32(quads, _MM_SHUFFLE(3, 1, 2, 0));
                    p0i = _mm_unpacklo_epi16(ordered, zero);
                    p1i = _mm_unpackhi_epi16(ordered, zero);
                }
                _mm_storeu_ps(out + t, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&weightLeft[t]), _mm_cvtepi32_ps(p0i)),
                                                  _mm_mul_ps(_mm_loadu_ps(&weight[t]), _mm_cvtepi32_ps(p1i))));
                continue;
            }
            // General case: gather the four left bytes and the four right bytes one by one.
            const __m128 p0 =
                _mm_cvtepi32_ps(_mm_setr_epi32(in[left[t]], in[left[t + 1]], in[left[t + 2]], in[left[t + 3]]));
            const __m128 p1 =
                _mm_cvtepi32_ps(_mm_setr_epi32(in[right[t]], in[right[t + 1]], in[right[t + 2]], in[right[t + 3]]));
            _mm_storeu_ps(out + t, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&weightLeft[t]), p0),
                                              _mm_mul_ps(_mm_loadu_ps(&weight[t]), p1)));
        }
#endif
        // This finishes the leftover floats and is the whole row without SSE2. It uses the same
        // products and sum order as the vector paths.
        for (; t < rowFloats; ++t) {
            out[t] = weightLeft[t] * static_cast<float>(in[left[t]]) + weight[t] * static_cast<float>(in[right[t]]);
        }
        return out;
    };

    // Vertical pass: each output row mixes two horizontally mixed source rows.
    for (int32_t i = 0; i < dst.height; ++i) {
        const float y = SourcePosition(i, sy);
        const int32_t fy = FloorToInt(y);
        const float b = y - static_cast<float>(fy);
        const float weightUpper = 1.0f - b;
        const int32_t r0 = Clamp(fy, 0, src.height - 1);
        const int32_t r1 = Clamp(fy + 1, 0, src.height - 1);
        // The upper row is fetched first, with the lower as its keep, and then the lower with the
        // upper as its keep. The second call can never evict the first.
        const float* upper = horizontal(r0, r1);
        const float* lower = horizontal(r1, r0);
        uint8_t* out = dst.MutableRow(i);
        size_t t = 0;
#if defined(__SSE2__)
        const __m128 wu = _mm_set1_ps(weightUpper);
        const __m128 wl = _mm_set1_ps(b);
        const __m128 half = _mm_set1_ps(0.5f);
        // Sixteen floats give sixteen bytes per store. All values are in 0.5..255.5 before
        // truncation, so the saturating packs do not alter them.
        for (; t + 16 <= rowFloats; t += 16) {
            __m128i v[4];
            for (int q = 0; q < 4; ++q) {
                const __m128 mix = _mm_add_ps(_mm_mul_ps(wu, _mm_loadu_ps(upper + t + 4 * q)),
                                              _mm_mul_ps(wl, _mm_loadu_ps(lower + t + 4 * q)));
                v[q] = _mm_cvttps_epi32(_mm_add_ps(mix, half));
            }
            Store16Bytes(out + t, v);
        }
#endif
        for (; t < rowFloats; ++t) {
            const float v = weightUpper * upper[t] + b * lower[t] + 0.5f;
            out[t] = static_cast<uint8_t>(static_cast<int32_t>(v));
        }
    }
}

// ---- bicubic --------------------------------------------------------------------------------

BicubicScalerCpu::BicubicScalerCpu(vxr::VXRContext* pContext) : m_pContext(pContext), m_tableResult(VXR_OK) {
    // If creation fails, m_tableResult keeps the code and the table stays empty. Every later Scale
    // then refuses through CheckReady.
    m_tableResult = CreateBicubicTable(m_pContext, vxr::VXR_MEMORY_HOST, &m_pTable);
}

const float* BicubicScalerCpu::Table() const {
    // This is null when creation failed or the buffer exposes no host memory.
    return m_pTable != nullptr ? static_cast<const float*>(m_pTable->GetNative()) : nullptr;
}

VXR_RESULT BicubicScalerCpu::CheckReady() {
    // If creation reported success but there is still no host pointer, VXR_FAIL is answered
    // instead.
    const VXR_RESULT missing = m_tableResult != VXR_OK ? m_tableResult : VXR_FAIL;
    VXR_CHECK_RETURN_MSG(Table() != nullptr, nullptr, missing, L"Scale() - no bicubic filter table");
    return VXR_OK;
}

uint8_t BicubicScalerCpu::Sample(const uint8_t* base, int32_t pitch, int32_t n, int32_t srcWidth, int32_t srcHeight,
                                 float x, float y) {
    const float* table = Table();
    // Sample is public and can be called without the readiness check; without a table it answers
    // 0.
    if (table == nullptr) return 0;
    const int32_t fx = static_cast<int32_t>(std::floor(x));
    const int32_t fy = static_cast<int32_t>(std::floor(y));
    const float fracX = x - static_cast<float>(fx);
    const float fracY = y - static_cast<float>(fy);
    // The horizontal weights come from the first half and the vertical from the second. fracY =
    // 0.5 selects entry 64, so v starts 4 * (129 + 64) = 772 floats into the table.
    const float* h = table + kTaps * EntryOf(fracX);
    const float* v = table + kTaps * (kEntries + EntryOf(fracY));
    float c[4];
    // The vertical sum of each of the four columns comes first, then the horizontal sum of those.
    // ScaleRows keeps this order so the two paths yield the same bytes.
    for (int32_t col = 0; col < 4; ++col) {
        const ptrdiff_t cx = static_cast<ptrdiff_t>(Clamp(fx - 1 + col, 0, srcWidth - 1)) * n;
        float p[4];
        for (int32_t row = 0; row < 4; ++row) {
            p[row] = base[cx + static_cast<ptrdiff_t>(Clamp(fy - 1 + row, 0, srcHeight - 1)) * pitch];
        }
        c[col] = p[0] * v[0] + p[1] * v[1] + p[2] * v[2] + p[3] * v[3];
    }
    const float s = c[0] * h[0] + c[1] * h[1] + c[2] * h[2] + c[3] * h[3] + 0.5f;
    // Floor and clamp, unlike the bilinear truncation, keep any sum the weights produce inside
    // 0..255. Negative sums become 0 and sums past 255.5 become 255.
    return static_cast<uint8_t>(Clamp(static_cast<int32_t>(std::floor(s)), 0, 255));
}

// Per output row, the four-row vertical sums of every source byte (rows top to bottom), then
// per output byte the four-column horizontal sum plus 0.5, floored and limited to 0..255. The
// column tables hold one entry per output byte (column and channel).
void BicubicScalerCpu::ScaleRows(const Rect& src, Rect& dst, int32_t n, float sx, float sy) {
    // ScaleRows runs only after CheckReady succeeded, so the table is present here.
    const float* table = Table();
    const int32_t width = dst.width;
    const size_t rowBytes = static_cast<size_t>(width) * n;
    // Four tap offsets and four weights are kept per output byte. Each offset is a byte within a
    // source row, which indexes the vertical sums directly.
    std::vector<int32_t> taps[kTaps];
    std::vector<float> weights[kTaps];
    for (int32_t q = 0; q < kTaps; ++q) {
        taps[q].resize(rowBytes);
        weights[q].resize(rowBytes);
    }
    for (int32_t j = 0; j < width; ++j) {
        const float x = SourcePosition(j, sx);
        const int32_t fx = FloorToInt(x);
        const float* h = table + kTaps * EntryOf(x - static_cast<float>(fx));
        for (int32_t k = 0; k < n; ++k) {
            const size_t t = static_cast<size_t>(j) * n + k;
            for (int32_t q = 0; q < kTaps; ++q) {
                // For example, fx = 10, n = 2 and k = 1 give taps at bytes 19, 21, 23 and 25. Near
                // the edges the clamp repeats a column.
                taps[q][t] = Clamp(fx - 1 + q, 0, src.width - 1) * n + k;
                weights[q][t] = h[q];
            }
        }
    }

    // Blocks of four 1-byte outputs whose four taps are adjacent columns each.
    std::vector<uint8_t> consecutive(rowBytes / 4 + 1, 0);
    // Only 1-byte samples are flagged. A block loses the flag when any of its outputs has a tap
    // clamped at an edge.
    if (n == 1) {
        for (size_t t = 0; t + 4 <= rowBytes; t += 4) {
            bool all = true;
            for (size_t q = t; q < t + 4; ++q) {
                all =
                    all && taps[1][q] == taps[0][q] + 1 && taps[2][q] == taps[0][q] + 2 && taps[3][q] == taps[0][q] + 3;
            }
            consecutive[t / 4] = all ? 1 : 0;
        }
    }

    // columns holds the vertical sum for every byte of the source row, whether or not an output
    // uses it.
    const size_t columnFloats = static_cast<size_t>(src.width) * n;
    std::vector<float> columns(columnFloats);
    for (int32_t i = 0; i < dst.height; ++i) {
        const float y = SourcePosition(i, sy);
        const int32_t fy = FloorToInt(y);
        const float* v = table + kTaps * (kEntries + EntryOf(y - static_cast<float>(fy)));
        const uint8_t* rows[4];
        // At the top, fy = -1 gives rows -2, -1, 0, 1, which clamp to 0, 0, 0, 1.
        for (int32_t k = 0; k < 4; ++k) rows[k] = src.Row(Clamp(fy - 1 + k, 0, src.height - 1));

        float* c = columns.data();
        size_t t = 0;
#if defined(__SSE2__)
        const __m128 v0 = _mm_set1_ps(v[0]), v1 = _mm_set1_ps(v[1]), v2 = _mm_set1_ps(v[2]), v3 = _mm_set1_ps(v[3]);
        // Sixteen source bytes are handled per iteration. The sums are built p0 v0 + p1 v1, then +
        // p2 v2, then + p3 v3, the scalar order below.
        for (; t + 16 <= columnFloats; t += 16) {
            __m128 p0[4], p1[4], p2[4], p3[4];
            Load16Bytes(rows[0] + t, p0);
            Load16Bytes(rows[1] + t, p1);
            Load16Bytes(rows[2] + t, p2);
            Load16Bytes(rows[3] + t, p3);
            for (int q = 0; q < 4; ++q) {
                __m128 sum = _mm_add_ps(_mm_mul_ps(p0[q], v0), _mm_mul_ps(p1[q], v1));
                sum = _mm_add_ps(sum, _mm_mul_ps(p2[q], v2));
                sum = _mm_add_ps(sum, _mm_mul_ps(p3[q], v3));
                _mm_storeu_ps(c + t + 4 * q, sum);
            }
        }
#endif
        // This finishes the leftover bytes and is the whole pass without SSE2.
        for (; t < columnFloats; ++t) {
            c[t] = static_cast<float>(rows[0][t]) * v[0] + static_cast<float>(rows[1][t]) * v[1] +
                   static_cast<float>(rows[2][t]) * v[2] + static_cast<float>(rows[3][t]) * v[3];
        }

        uint8_t* out = dst.MutableRow(i);
        const int32_t *t0 = taps[0].data(), *t1 = taps[1].data(), *t2 = taps[2].data(), *t3 = taps[3].data();
        const float *h0 = weights[0].data(), *h1 = weights[1].data(), *h2 = weights[2].data(), *h3 = weights[3].data();
        t = 0;
#if defined(__SSE2__)
        const __m128 half = _mm_set1_ps(0.5f);
        for (; t + 4 <= rowBytes; t += 4) {
            __m128 p[4];
            // The four taps of each output are consecutive floats, one load per output. The
            // transpose turns the loaded rows so that p[q] holds tap q of all four outputs.
            if (consecutive[t / 4]) {
                // 1-byte samples whose four taps are adjacent: one load per output, transposed.
                p[0] = _mm_loadu_ps(c + t0[t]);
                p[1] = _mm_loadu_ps(c + t0[t + 1]);
                p[2] = _mm_loadu_ps(c + t0[t + 2]);
                p[3] = _mm_loadu_ps(c + t0[t + 3]);
                _MM_TRANSPOSE4_PS(p[0], p[1], p[2], p[3]);
            } else if (n == 4) {
                // One pixel: the four channels of each tap are adjacent.
                p[0] = _mm_loadu_ps(c + t0[t]);
                p[1] = _mm_loadu_ps(c + t1[t]);
                p[2] = _mm_loadu_ps(c + t2[t]);
                p[3] = _mm_loadu_ps(c + t3[t]);
            } else {
                p[0] = _mm_setr_ps(c[t0[t]], c[t0[t + 1]], c[t0[t + 2]], c[t0[t + 3]]);
                p[1] = _mm_setr_ps(c[t1[t]], c[t1[t + 1]], c[t1[t + 2]], c[t1[t + 3]]);
                p[2] = _mm_setr_ps(c[t2[t]], c[t2[t + 1]], c[t2[t + 2]], c[t2[t + 3]]);
                p[3] = _mm_setr_ps(c[t3[t]], c[t3[t + 1]], c[t3[t + 2]], c[t3[t + 3]]);
            }
            __m128 s = _mm_add_ps(_mm_mul_ps(p[0], _mm_loadu_ps(h0 + t)), _mm_mul_ps(p[1], _mm_loadu_ps(h1 + t)));
            s = _mm_add_ps(s, _mm_mul_ps(p[2], _mm_loadu_ps(h2 + t)));
            s = _mm_add_ps(s, _mm_mul_ps(p[3], _mm_loadu_ps(h3 + t)));
            // Adding 0.5 and flooring matches the scalar path. The saturating packs then do the
            // 0..255 clamp, and the low 32 bits hold the four output bytes.
            const __m128i f = FloorToInt4(_mm_add_ps(s, half));
            const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(f, f), _mm_setzero_si128()));
            std::memcpy(out + t, &bytes, sizeof(bytes));
        }
#endif
        // Leftover bytes use the same sum order and clamp as Sample.
        for (; t < rowBytes; ++t) {
            const float s = c[t0[t]] * h0[t] + c[t1[t]] * h1[t] + c[t2[t]] * h2[t] + c[t3[t]] * h3[t] + 0.5f;
            out[t] = static_cast<uint8_t>(Clamp(FloorToInt(s), 0, 255));
        }
    }
}
