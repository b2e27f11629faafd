/*
 * Converts host-memory surfaces on the CPU between packed BGRA or RGBA and the 4:2:0 layouts NV12
 * and YUV420P, between BGRA and RGBA, and between NV12 and YUV420P. Convert checks both formats
 * against the converter's pair, builds or reuses a fixed-point lookup table for the colour
 * profile, resolves each surface into ConverterPlanes (plane starts, pitches, sizes) and hands
 * both to the pair class's ConvertPlanes. The colour walks step through the destination in 2 x 2
 * blocks, giving whole blocks to a row function and edge blocks to the same function through small
 * local buffers. The converter owns the table and keeps it until the profile changes.
 */
#include "host/convertercpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "colortables.h"
#include "host/convertercpu_rows.h"
#include "vxr/check.h"
#include "vxr/cpufeatures.h"

using namespace vxr;

namespace {

// Passed as the scope argument of every check macro in this file.
constexpr const wchar_t* kNoScope = nullptr;

// The row of a plane: name_SSE2 where SSE2 is in the processor-feature mask, name_C otherwise.
#if defined(__SSE2__)
#define PICK_ROW(name) (ConverterCpu::HasSSE2() ? name##_SSE2 : name##_C)
#else
// Without SSE2 at compile time, only the _C row is ever named.
#define PICK_ROW(name) name##_C
#endif

inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// value(c, d) of the table: the contribution c x d / 256 in units of 2^-22, rounded half up
// by truncation toward zero after adding 0.5.
int32_t TableValue(double c, int32_t d) { return static_cast<int32_t>(std::trunc(4194304.0 * c * d / 256.0 + 0.5)); }

// Row y of plane i.
inline uint8_t* RowOf(const ConverterPlanes& p, uint32_t i, int32_t y) {
    // The row offset is formed in ptrdiff_t, so a large y times pitch is not computed in 32-bit
    // arithmetic.
    return p.planes[i] + static_cast<ptrdiff_t>(y) * p.pitches[i];
}

// Copies height rows of width bytes of plane 0.
void CopyLuma(const ConverterPlanes& src, const ConverterPlanes& dst, int32_t width, int32_t height) {
    // Each plane's own pitch steps its rows, so the source and destination pitches may differ.
    for (int32_t y = 0; y < height; ++y) std::memcpy(RowOf(dst, 0, y), RowOf(src, 0, y), static_cast<size_t>(width));
}

// The index test comes first, so a plane past count is never read; e.g. a 960 x 540 plane covers
// 960 x 540 but not 961 x 540.
bool PlaneCovers(const ConverterPlanes& p, uint32_t index, int32_t width, int32_t height) {
    return index < p.count && p.widths[index] >= width && p.heights[index] >= height;
}

// Resolves every plane of a host surface to its visible origin. The output is reset first, and
// count is written only after every plane has passed.
VXR_RESULT GatherPlanes(VXRSurface* pSurface, ConverterPlanes* pPlanes) {
    *pPlanes = ConverterPlanes();
    // The planes are used as CPU pointers below, so any other memory type is refused.
    VXR_CHECK_RETURN_MSG(pSurface->GetMemoryType() == VXR_MEMORY_HOST, kNoScope, VXR_INVALID_ARG,
                         L"ConverterCpu::Convert() - surface in memory type %d, not host memory",
                         static_cast<int>(pSurface->GetMemoryType()));
    const uint32_t count = pSurface->GetPlanesCount();
    VXR_CHECK_RETURN_MSG(count > 0 && count <= 4, kNoScope, VXR_INVALID_ARG,
                         L"ConverterCpu::Convert() - surface with %u planes", count);
    for (uint32_t i = 0; i < count; ++i) {
        VXRPlane* pPlane = pSurface->GetPlaneAt(i);
        VXR_CHECK_RETURN_MSG(pPlane != NULL, kNoScope, VXR_INVALID_ARG, L"ConverterCpu::Convert() - no plane %u", i);
        uint8_t* pNative = static_cast<uint8_t*>(pPlane->GetNative());
        VXR_CHECK_RETURN_MSG(pNative != NULL, kNoScope, VXR_FAIL, L"ConverterCpu::Convert() - plane %u has no memory",
                             i);
        const int32_t pitch = pPlane->GetHPitch();
        pPlanes->pitches[i] = pitch;
        // The start moves to the visible origin: offsetX in elements times the element size, plus
        // offsetY rows; e.g. a UV plane at offsets (3, 2) with pitch 1024 starts 3 x 2 + 2 x 1024
        // = 2054 bytes in.
        pPlanes->planes[i] = pNative +
                             static_cast<ptrdiff_t>(pPlane->GetOffsetX()) * BytesPerPlaneType(pPlane->GetType()) +
                             static_cast<ptrdiff_t>(pPlane->GetOffsetY()) * pitch;
        pPlanes->widths[i] = pPlane->GetWidth();
        pPlanes->heights[i] = pPlane->GetHeight();
    }
    pPlanes->count = count;
    return VXR_OK;
}

// ---- YUV to RGB ------------------------------------------------------------------------

template <bool kRGBA>
inline void StorePixel(uint8_t* d, const ConverterTableEntry& luma, const int64_t chroma[3]) {
    // Half of one fixed-point unit: adding it before the arithmetic shift rounds the sum to
    // nearest instead of down.
    constexpr int64_t kHalf = int64_t(1) << (kConverterTableBits - 1);
    // Clamp255 saturates, since the luma and chroma terms together can leave the range 0 to 255.
    const uint8_t r = Clamp255((luma.w[0] + chroma[0] + kHalf) >> kConverterTableBits);
    const uint8_t g = Clamp255((luma.w[1] + chroma[1] + kHalf) >> kConverterTableBits);
    const uint8_t b = Clamp255((luma.w[2] + chroma[2] + kHalf) >> kConverterTableBits);
    // BGRA stores B first and RGBA stores R first; G stays in byte 1 and alpha in byte 3.
    d[0] = kRGBA ? r : b;
    d[1] = g;
    d[2] = kRGBA ? b : r;
    d[3] = 255;
}

// A block is two luma samples from each of two rows sharing one U and one V. The table holds Y
// entries at 0 to 255, U at 256 to 511 and V at 512 to 767, so the chroma words are summed once
// per block and reused for all four pixels, each 4 bytes at d0 or d1 plus 8 x i.
template <bool kRGBA>
void YUVToRGBRowT(const YUVToRGBRows& rows, int32_t blocks, const ConverterTableEntry* T) {
    const YUVToRGBRows r = rows;  // a copy the stores cannot alias
    for (int32_t i = 0; i < blocks; ++i) {
        const ConverterTableEntry& u = T[256 + r.u[i * r.uvStep]];
        const ConverterTableEntry& v = T[512 + r.v[i * r.uvStep]];
        // Widened to 64 bits before the two words are added; StorePixel adds the luma word to
        // these sums.
        const int64_t chroma[3] = {int64_t(u.w[0]) + v.w[0], int64_t(u.w[1]) + v.w[1], int64_t(u.w[2]) + v.w[2]};
        StorePixel<kRGBA>(r.d0 + 8 * i, T[r.y0[2 * i]], chroma);
        StorePixel<kRGBA>(r.d0 + 8 * i + 4, T[r.y0[2 * i + 1]], chroma);
        StorePixel<kRGBA>(r.d1 + 8 * i, T[r.y1[2 * i]], chroma);
        StorePixel<kRGBA>(r.d1 + 8 * i + 4, T[r.y1[2 * i + 1]], chroma);
    }
}

// Walks plane 0 of dst in 2 x 2 blocks. Reads are clamped into the source planes: a block
// without a partner column or row repeats the last one.
VXR_RESULT WalkYUVToRGB(const ConverterPlanes& src, const ConverterPlanes& dst, const ConverterTableEntry* table,
                        bool nv12, bool rgba) {
    // A null table comes from colorProfile -1 in Convert; the colour walks cannot run without one.
    VXR_CHECK_RETURN(table != NULL, kNoScope, VXR_FAIL);
    const uint32_t chromaPlanes = nv12 ? 2 : 3;
    // Each source plane needs at least one element, so that the clamped indices n - 1 below stay
    // at 0 or above; the plane count must match the layout exactly.
    bool readable = PlaneCovers(src, 0, 1, 1) && PlaneCovers(src, 1, 1, 1) && src.count == chromaPlanes;
    if (!nv12) readable = readable && PlaneCovers(src, 2, 1, 1);
    VXR_CHECK_RETURN_MSG(readable && dst.count == 1, kNoScope, VXR_INVALID_ARG,
                         L"ConverterCpu::ConvertPlanes() - planes do not match the formats");
    // Picked once per call; the tail blocks below use the same row function, so edge pixels are
    // computed the same way as the rest.
    const YUVToRGBRowFunc row = PICK_ROW(YUVToRGBRow);
    const int32_t width = dst.widths[0], height = dst.heights[0];
    const int32_t srcWidth = src.widths[0], srcHeight = src.heights[0];
    int32_t chromaWidth = src.widths[1], chromaHeight = src.heights[1];
    // A planar source reads U and V at the same index, so the smaller of the two planes bounds
    // both.
    if (!nv12) {
        chromaWidth = std::min(chromaWidth, src.widths[2]);
        chromaHeight = std::min(chromaHeight, src.heights[2]);
    }
    const int32_t uvStep = nv12 ? 2 : 1;
    // Whole blocks lie inside both the destination and the source and have their own chroma
    // column; e.g. width 7, srcWidth 6, chromaWidth 3 gives 3 blocks for columns 0 to 5, and
    // column 6 goes through the tail loop.
    const int32_t fullBlocks = std::min(std::min(width / 2, srcWidth / 2), chromaWidth);

    for (int32_t y = 0; y < height; y += 2) {
        // With an odd height, the last block row has a single row; y1 and d1 then alias y0 and d0,
        // so the second row's stores repeat the first.
        const bool pairRow = y + 1 < height;
        // Destination rows past the source's chroma rows reuse its last chroma row.
        const int32_t chromaRow = std::min(y / 2, chromaHeight - 1);
        YUVToRGBRows rows;
        // A destination taller than the source repeats the last source row.
        rows.y0 = RowOf(src, 0, std::min(y, srcHeight - 1));
        rows.y1 = pairRow ? RowOf(src, 0, std::min(y + 1, srcHeight - 1)) : rows.y0;
        rows.u = RowOf(src, 1, chromaRow);
        // In NV12 the V of a site is the byte after its U, and uvStep 2 moves to the next site.
        rows.v = nv12 ? rows.u + 1 : RowOf(src, 2, chromaRow);
        rows.uvStep = uvStep;
        rows.d0 = RowOf(dst, 0, y);
        rows.d1 = pairRow ? rows.d0 + dst.pitches[0] : rows.d0;
        row(rows, fullBlocks, table, rgba);

        // Blocks past the whole ones: through copies, so that nothing outside either picture is
        // touched and the row function sees whole blocks.
        for (int32_t x = 2 * fullBlocks; x < width; x += 2) {
            // Continuing the example, x = 6 with srcWidth 6 reads column 5 for both pixels and
            // chroma column min(3, 2) = 2.
            const int32_t x0 = std::min(x, srcWidth - 1), x1 = std::min(x + 1, srcWidth - 1);
            const int32_t cx = std::min(x / 2, chromaWidth - 1) * uvStep;
            const uint8_t luma0[2] = {rows.y0[x0], rows.y0[x1]};
            const uint8_t luma1[2] = {rows.y1[x0], rows.y1[x1]};
            const uint8_t u = rows.u[cx], v = rows.v[cx];
            alignas(16) uint8_t out0[8], out1[8];
            // uvStep is 1 here because u and v point at single local bytes, not into an
            // interleaved row.
            const YUVToRGBRows tail = {luma0, luma1, &u, &v, 1, out0, out1};
            row(tail, 1, table, rgba);
            // 8 bytes for a pair of pixels, and 4 when only one destination column remains.
            const size_t bytes = static_cast<size_t>(std::min(2, width - x)) * 4;
            std::memcpy(rows.d0 + 4 * static_cast<ptrdiff_t>(x), out0, bytes);
            // A one-row block skips the second copy, since out1 would only repeat the same row.
            if (pairRow) std::memcpy(rows.d1 + 4 * static_cast<ptrdiff_t>(x), out1, bytes);
        }
    }
    return VXR_OK;
}

// ---- RGB to YUV ------------------------------------------------------------------------

// Limits a fixed-point result to 0..255; one compare on the common path.
inline uint8_t Limit(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) <= 255u ? v : v < 0 ? 0 : 255); }

// Y is the rounded sum of the word-0 contributions of R, G and B, plus the offset 16; the
// RGB-to-YUV table carries no offsets of its own.
template <bool kRGBA>
inline uint8_t Luma(const uint8_t* p, const ConverterTableEntry* T) {
    // Byte positions of R and B in a 4-byte pixel; G is byte 1 in both orders.
    constexpr int kR = kRGBA ? 0 : 2, kB = kRGBA ? 2 : 0;
    constexpr int32_t kHalf = 1 << (kConverterTableBits - 1);
    return Limit(((T[p[kR]].w[0] + T[256 + p[1]].w[0] + T[512 + p[kB]].w[0] + kHalf) >> kConverterTableBits) + 16);
}

// Each block writes four luma samples and one U/V pair taken from the rounded mean of its four
// pixels; e.g. R values 10, 11, 11, 11 give (43 + 2) >> 2 = 11.
template <bool kRGBA>
void RGBToYUVRowT(const RGBToYUVRows& rows, int32_t blocks, const ConverterTableEntry* T) {
    constexpr int kR = kRGBA ? 0 : 2, kB = kRGBA ? 2 : 0;
    constexpr int32_t kHalf = 1 << (kConverterTableBits - 1);
    // Locals: the byte stores below may alias anything, so fields read through rows would be
    // fetched again after every store.
    const uint8_t* const s0 = rows.s0;
    const uint8_t* const s1 = rows.s1;
    uint8_t* const y0 = rows.y0;
    uint8_t* const y1 = rows.y1;
    uint8_t* const u = rows.u;
    uint8_t* const v = rows.v;
    const int32_t uvStep = rows.uvStep;
    for (int32_t i = 0; i < blocks; ++i) {
        const uint8_t* p00 = s0 + 8 * i;
        const uint8_t* p01 = p00 + 4;
        const uint8_t* p10 = s1 + 8 * i;
        const uint8_t* p11 = p10 + 4;
        y0[2 * i] = Luma<kRGBA>(p00, T);
        y0[2 * i + 1] = Luma<kRGBA>(p01, T);
        y1[2 * i] = Luma<kRGBA>(p10, T);
        y1[2 * i + 1] = Luma<kRGBA>(p11, T);
        const int r = (p00[kR] + p01[kR] + p10[kR] + p11[kR] + 2) >> 2;
        const int g = (p00[1] + p01[1] + p10[1] + p11[1] + 2) >> 2;
        const int b = (p00[kB] + p01[kB] + p10[kB] + p11[kB] + 2) >> 2;
        const ConverterTableEntry& tr = T[r];
        const ConverterTableEntry& tg = T[256 + g];
        const ConverterTableEntry& tb = T[512 + b];
        // Chroma sums are centred on 128; Limit saturates anything outside 0 to 255.
        u[i * uvStep] = Limit(((tr.w[1] + tg.w[1] + tb.w[1] + kHalf) >> kConverterTableBits) + 128);
        v[i * uvStep] = Limit(((tr.w[2] + tg.w[2] + tb.w[2] + kHalf) >> kConverterTableBits) + 128);
    }
}

// Walks plane 0 of dst in 2 x 2 blocks; reads are clamped into the source picture, so the
// chroma of a block without a partner is the average of the pixels that exist.
VXR_RESULT WalkRGBToYUV(const ConverterPlanes& src, const ConverterPlanes& dst, const ConverterTableEntry* table,
                        bool nv12, bool rgba) {
    // The same null-table rule as in the YUV-to-RGB walk.
    VXR_CHECK_RETURN(table != NULL, kNoScope, VXR_FAIL);
    const int32_t width = dst.widths[0], height = dst.heights[0];
    // Chroma sites round up: width 7 needs 4 chroma columns, and the last one is fed by column 6
    // alone.
    const int32_t blocksWide = (width + 1) / 2, blocksHigh = (height + 1) / 2;
    // The destination chroma planes are written directly, so they must hold every site, and the
    // plane counts must match the layout.
    bool writable = nv12 ? dst.count == 2 && PlaneCovers(dst, 1, blocksWide, blocksHigh)
                         : dst.count == 3 && PlaneCovers(dst, 1, blocksWide, blocksHigh) &&
                               PlaneCovers(dst, 2, blocksWide, blocksHigh);
    VXR_CHECK_RETURN_MSG(writable && src.count == 1 && PlaneCovers(src, 0, 1, 1), kNoScope, VXR_INVALID_ARG,
                         L"ConverterCpu::ConvertPlanes() - planes do not match the formats");
    const int32_t srcWidth = src.widths[0], srcHeight = src.heights[0];
    // A whole block needs both of its columns in the destination and in the source; e.g. width 7,
    // srcWidth 8 gives 3 blocks, leaving column 6 to the tail loop.
    const int32_t fullBlocks = std::min(width, srcWidth) / 2;
    const int32_t uvStep = nv12 ? 2 : 1;
    // Only the C row is used for this direction.
    void (*row)(const RGBToYUVRows&, int32_t, const ConverterTableEntry*, bool) = RGBToYUVRow_C;

    for (int32_t y = 0; y < height; y += 2) {
        const bool pairRow = y + 1 < height;
        RGBToYUVRows rows;
        rows.s0 = RowOf(src, 0, std::min(y, srcHeight - 1));
        rows.s1 = pairRow ? RowOf(src, 0, std::min(y + 1, srcHeight - 1)) : rows.s0;
        rows.y0 = RowOf(dst, 0, y);
        rows.y1 = pairRow ? rows.y0 + dst.pitches[0] : rows.y0;
        rows.u = RowOf(dst, 1, y / 2);
        rows.v = nv12 ? rows.u + 1 : RowOf(dst, 2, y / 2);
        rows.uvStep = uvStep;
        row(rows, fullBlocks, table, rgba);

        for (int32_t x = 2 * fullBlocks; x < width; x += 2) {
            const int32_t x0 = std::min(x, srcWidth - 1);
            // Past the destination's last column the partner repeats x0, so the block's chroma
            // averages that column with itself.
            const int32_t x1 = x + 1 < width ? std::min(x + 1, srcWidth - 1) : x0;
            uint8_t pixels0[8], pixels1[8], luma0[2], luma1[2];
            std::memcpy(pixels0, rows.s0 + 4 * static_cast<ptrdiff_t>(x0), 4);
            std::memcpy(pixels0 + 4, rows.s0 + 4 * static_cast<ptrdiff_t>(x1), 4);
            std::memcpy(pixels1, rows.s1 + 4 * static_cast<ptrdiff_t>(x0), 4);
            std::memcpy(pixels1 + 4, rows.s1 + 4 * static_cast<ptrdiff_t>(x1), 4);
            // Luma goes to local bytes and is copied out below, while U and V are written straight
            // into the destination chroma rows at site x / 2.
            const RGBToYUVRows tail = {
                pixels0, pixels1, luma0, luma1, rows.u + (x / 2) * uvStep, rows.v + (x / 2) * uvStep, 1};
            row(tail, 1, table, rgba);
            // One byte when only column x lies in the destination, two otherwise.
            const size_t bytes = static_cast<size_t>(std::min(2, width - x));
            std::memcpy(rows.y0 + x, luma0, bytes);
            if (pairRow) std::memcpy(rows.y1 + x, luma1, bytes);
        }
    }
    return VXR_OK;
}

bool Is(VXR_SURFACE_FORMAT format, VXR_SURFACE_FORMAT expected) { return format == expected; }

}  // namespace

// Resolves the byte order once, so the per-block loop uses constant channel indices.
void YUVToRGBRow_C(const YUVToRGBRows& rows, int32_t blocks, const ConverterTableEntry* table, bool rgba) {
    if (rgba) {
        YUVToRGBRowT<true>(rows, blocks, table);
    } else {
        YUVToRGBRowT<false>(rows, blocks, table);
    }
}

void RGBToYUVRow_C(const RGBToYUVRows& rows, int32_t blocks, const ConverterTableEntry* table, bool rgba) {
    if (rgba) {
        RGBToYUVRowT<true>(rows, blocks, table);
    } else {
        RGBToYUVRowT<false>(rows, blocks, table);
    }
}

// Each pixel is read into a 32-bit value before it is stored, so src may equal dst. The mask keeps
// bits 8 to 15 and 24 to 31 and swaps the low byte with bits 16 to 23: 0xAABBCCDD becomes
// 0xAADDCCBB.
void SwapRBRow_C(const uint8_t* src, uint8_t* dst, int32_t pixels) {
    for (int32_t x = 0; x < pixels; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, src + 4 * static_cast<ptrdiff_t>(x), 4);
        pixel = (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
        std::memcpy(dst + 4 * static_cast<ptrdiff_t>(x), &pixel, 4);
    }
}

// Element size of a plane in bytes, used for its x offset; unlisted types count as one byte.
int32_t BytesPerPlaneType(VXR_PLANE_TYPE type) {
    switch (type) {
        case VXR_PLANE_PACKED:
            return 4;
        case VXR_PLANE_UV:
            return 2;
        case VXR_PLANE_Y:
        case VXR_PLANE_U:
        case VXR_PLANE_V:
        default:
            return 1;
    }
}

// ---- ConverterCpu ------------------------------------------------------------------------

ConverterCpu::ConverterCpu(VXR_SURFACE_FORMAT input, VXR_SURFACE_FORMAT output)
    : m_pTable(nullptr), m_tableProfile(-1), m_input(input), m_output(output) {}

// Released with the aligned allocator that BuildTable used to obtain it.
ConverterCpu::~ConverterCpu() {
    if (m_pTable != nullptr) vxr_aligned_free(m_pTable);
}

// On the BGRA side any RGB format is accepted, and the walks take the byte order from the surface
// format; any other side needs the exact format.
bool ConverterCpu::Accepts(VXR_SURFACE_FORMAT pairFormat, VXR_SURFACE_FORMAT format) const {
    return pairFormat == VXR_SURFACE_BGRA ? IsRGBFormat(format) : format == pairFormat;
}

// Checks pointers and formats, builds the table, resolves the planes and then converts; a failure
// at any step returns its result before either surface is written.
VXR_RESULT ConverterCpu::Convert(VXRSurface* pIn, VXRSurface* pOut, int32_t colorProfile) {
    VXR_CHECK_POINTER(pIn, kNoScope);
    VXR_CHECK_POINTER(pOut, kNoScope);
    const VXR_SURFACE_FORMAT formatIn = pIn->GetFormat();
    const VXR_SURFACE_FORMAT formatOut = pOut->GetFormat();
    VXR_CHECK_RETURN_MSG(Accepts(m_input, formatIn) && Accepts(m_output, formatOut), kNoScope, VXR_INVALID_ARG,
                         L"ConverterCpu::Convert() - formats %d -> %d do not belong to this converter",
                         static_cast<int>(formatIn), static_cast<int>(formatOut));
    const ConverterTableEntry* table = nullptr;
    // colorProfile -1 skips the table; the copy pairs ignore it, and the colour walks then return
    // VXR_FAIL.
    if (colorProfile != -1) {
        VXR_CHECK_RESULT(BuildTable(formatIn, formatOut, colorProfile), kNoScope);
        table = m_pTable;
    }
    ConverterPlanes src, dst;
    VXR_CHECK_RESULT(GatherPlanes(pIn, &src), kNoScope);
    VXR_CHECK_RESULT(GatherPlanes(pOut, &dst), kNoScope);
    return ConvertPlanes(src, dst, table, formatIn, formatOut);
}

VXR_RESULT ConverterCpu::BuildTable(VXR_SURFACE_FORMAT formatIn, VXR_SURFACE_FORMAT formatOut, int32_t colorProfile) {
    // Every other profile value is refused before the cached table is touched.
    VXR_CHECK_RETURN_MSG(IsValidColorProfile(colorProfile), kNoScope, VXR_INVALID_ARG,
                         L"ConverterCpu::BuildTable() - colour profile %d is neither 0 nor 1", colorProfile);
    // A profile change drops the old table. The new profile is recorded before the allocation, so
    // a failed allocation leaves no table and the next call tries again.
    if (colorProfile != m_tableProfile) {
        if (m_pTable != nullptr) {
            vxr_aligned_free(m_pTable);
            m_pTable = nullptr;
        }
        m_tableProfile = colorProfile;
    }
    // With the same profile and a table already present, that table is reused as it is.
    if (m_pTable != nullptr) return VXR_OK;

    ConverterTableEntry* pTable = static_cast<ConverterTableEntry*>(
        vxr_aligned_alloc(kConverterTableEntries * sizeof(ConverterTableEntry), kConverterTableAlignment));
    VXR_CHECK_RETURN_MSG(pTable != NULL, kNoScope, VXR_OUT_OF_MEMORY,
                         L"ConverterCpu::BuildTable() - no memory for the table");

    // Entry c x 256 + n holds, in word k, component c's contribution to output component k.
    const bool toYUV = IsRGBFormat(formatIn) && !IsRGBFormat(formatOut);
    // Direction follows the formats: RGB in and non-RGB out uses the RGB-to-YUV coefficients, and
    // anything else uses the YUV-to-RGB ones, each indexed by the profile.
    const double(&coefficients)[3][3] = toYUV ? RGBToYUVCoefficients[colorProfile] : YUVToRGBCoefficients[colorProfile];
    // For YUV to RGB, the table takes 16 off Y and 128 off U and V; the other direction adds its
    // offsets after the lookup.
    const int32_t offsets[3] = {toYUV ? 0 : 16, toYUV ? 0 : 128, toYUV ? 0 : 128};
    for (int32_t c = 0; c < 3; ++c) {
        for (int32_t n = 0; n < 256; ++n) {
            ConverterTableEntry& entry = pTable[c * 256 + n];
            // Word k is coefficients[k][c] applied to the offset input and scaled by TableValue;
            // e.g. coefficient 0.5 at value 2 gives 4194304 x 0.5 x 2 / 256 + 0.5 = 16384.5,
            // truncated to 16384.
            for (int32_t k = 0; k < 3; ++k) entry.w[k] = TableValue(coefficients[k][c], n - offsets[c]);
            // For YUV to RGB, the fourth word of each luma entry holds 255 in table units; it is
            // zero in every other entry.
            entry.w[3] = (!toYUV && c == 0) ? 255 << kConverterTableBits : 0;
        }
    }
    // The table is stored only once it is completely filled.
    m_pTable = pTable;
    return VXR_OK;
}

// Needs both SSE2 at compile time and the runtime feature bit.
bool ConverterCpu::HasSSE2() {
#if defined(__SSE2__)
    return (VXRCpuFeatures() & VXR_CPU_SSE2) != 0;
#else
    return false;
#endif
}

// ---- the pairs ----------------------------------------------------------------------------

VXR_RESULT ConverterCpu_BGRA_NV12::ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst,
                                                 const ConverterTableEntry* table, VXR_SURFACE_FORMAT formatIn,
                                                 VXR_SURFACE_FORMAT /*formatOut*/) {
    // An RGBA input picks the byte order; the walk itself checks the plane shapes.
    return WalkRGBToYUV(src, dst, table, true, Is(formatIn, VXR_SURFACE_RGBA));
}

VXR_RESULT ConverterCpu_BGRA_YUV420P::ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst,
                                                    const ConverterTableEntry* table, VXR_SURFACE_FORMAT formatIn,
                                                    VXR_SURFACE_FORMAT /*formatOut*/) {
    return WalkRGBToYUV(src, dst, table, false, Is(formatIn, VXR_SURFACE_RGBA));
}

VXR_RESULT ConverterCpu_NV12_BGRA::ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst,
                                                 const ConverterTableEntry* table, VXR_SURFACE_FORMAT /*formatIn*/,
                                                 VXR_SURFACE_FORMAT formatOut) {
    return WalkYUVToRGB(src, dst, table, true, Is(formatOut, VXR_SURFACE_RGBA));
}

VXR_RESULT ConverterCpu_YUV420P_BGRA::ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst,
                                                    const ConverterTableEntry* table, VXR_SURFACE_FORMAT /*formatIn*/,
                                                    VXR_SURFACE_FORMAT formatOut) {
    return WalkYUVToRGB(src, dst, table, false, Is(formatOut, VXR_SURFACE_RGBA));
}

VXR_RESULT ConverterCpu_BGRA_RGBA::ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst,
                                                 const ConverterTableEntry* /*table*/, VXR_SURFACE_FORMAT formatIn,
                                                 VXR_SURFACE_FORMAT formatOut) {
    const int32_t width = dst.widths[0], height = dst.heights[0];
    // The destination size drives the loop, so the source plane must cover it; both surfaces must
    // have a single plane.
    VXR_CHECK_RETURN_MSG(
        formatIn != formatOut && src.count == 1 && dst.count == 1 && PlaneCovers(src, 0, width, height), kNoScope,
        VXR_INVALID_ARG, L"ConverterCpu::ConvertPlanes() - planes do not match the formats");
    const SwapRBRowFunc row = PICK_ROW(SwapRBRow);
    for (int32_t y = 0; y < height; ++y) row(RowOf(src, 0, y), RowOf(dst, 0, y), width);
    return VXR_OK;
}

VXR_RESULT ConverterCpu_NV12_YUV420P::ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst,
                                                    const ConverterTableEntry* /*table*/,
                                                    VXR_SURFACE_FORMAT /*formatIn*/, VXR_SURFACE_FORMAT /*formatOut*/) {
    const int32_t width = dst.widths[0], height = dst.heights[0];
    // Chroma is copied over width / 2 by height / 2 sites; e.g. 1920 x 1080 gives 960 x 540.
    const int32_t chromaWidth = width / 2, chromaHeight = height / 2;
    VXR_CHECK_RETURN_MSG(src.count == 2 && dst.count == 3 && PlaneCovers(src, 0, width, height) &&
                             PlaneCovers(src, 1, chromaWidth, chromaHeight) &&
                             PlaneCovers(dst, 1, chromaWidth, chromaHeight) &&
                             PlaneCovers(dst, 2, chromaWidth, chromaHeight),
                         kNoScope, VXR_INVALID_ARG, L"ConverterCpu::ConvertPlanes() - planes do not match the formats");
    CopyLuma(src, dst, width, height);
    for (int32_t y = 0; y < chromaHeight; ++y) {
        const uint8_t* uv = RowOf(src, 1, y);
        uint8_t* u = RowOf(dst, 1, y);
        uint8_t* v = RowOf(dst, 2, y);
        for (int32_t j = 0; j < chromaWidth; ++j) {
            // NV12 interleaves U at the even bytes and V at the odd bytes.
            u[j] = uv[2 * j];
            v[j] = uv[2 * j + 1];
        }
    }
    return VXR_OK;
}

VXR_RESULT ConverterCpu_YUV420P_NV12::ConvertPlanes(const ConverterPlanes& src, const ConverterPlanes& dst,
                                                    const ConverterTableEntry* /*table*/,
                                                    VXR_SURFACE_FORMAT /*formatIn*/, VXR_SURFACE_FORMAT /*formatOut*/) {
    const int32_t width = dst.widths[0], height = dst.heights[0];
    // Here the chroma sizes round up: width 7 gives 4 sites.
    const int32_t chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    VXR_CHECK_RETURN_MSG(src.count == 3 && dst.count == 2 && PlaneCovers(src, 0, width, height) &&
                             PlaneCovers(src, 1, chromaWidth, chromaHeight) &&
                             PlaneCovers(src, 2, chromaWidth, chromaHeight) &&
                             PlaneCovers(dst, 1, chromaWidth, chromaHeight),
                         kNoScope, VXR_INVALID_ARG, L"ConverterCpu::ConvertPlanes() - planes do not match the formats");
    CopyLuma(src, dst, width, height);
    for (int32_t y = 0; y < chromaHeight; ++y) {
        const uint8_t* u = RowOf(src, 1, y);
        const uint8_t* v = RowOf(src, 2, y);
        uint8_t* uv = RowOf(dst, 1, y);
        for (int32_t j = 0; j < chromaWidth; ++j) {
            // U and V are interleaved back into NV12 order, U first.
            uv[2 * j] = u[j];
            uv[2 * j + 1] = v[j];
        }
    }
    return VXR_OK;
}
