// The conversion program: one text holding the entry of every colour pair, so that the device
// builds it once for all of them.

#include "compute/computeprograms.h"

// Each kernel takes a source and a destination rectangle as left, top, width, height and maps
// destination (x, y) to source (x - dstLeft + srcLeft, y - dstTop + srcTop) without scaling. The
// 4:2:0 kernels run one work item per 2 x 2 destination block (global id times 2) and write chroma
// site (x / 2, y / 2) whenever the block touches the destination; the others run one work item per
// pixel. Chroma rounds the block mean, e.g. a channel sum of 402 gives floor(100.5 + 0.5) = 101,
// then adds 128.5 so truncation rounds. FP_CONTRACT OFF keeps every multiply and add separately
// rounded.
const char kConversionProgram[] = R"CLC(
#pragma OPENCL FP_CONTRACT OFF

__constant sampler_t kNearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | CLK_FILTER_NEAREST;

/* Is (x, y) inside the rectangle (left, top, width, height)? */
bool Inside(int x, int y, int4 r) { return x >= r.x && y >= r.y && x < r.x + r.z && y < r.y + r.w; }

/* Does a 2 x 2 block at (x, y) touch the rectangle? */
bool BlockTouches(int x, int y, int4 r) { return x + 1 >= r.x && y + 1 >= r.y && x < r.x + r.z && y < r.y + r.w; }

bool Empty(int4 r) { return r.z <= 0 || r.w <= 0; }

/* The source pixel of destination pixel (x, y), clamped into the source rectangle: a block
   without a partner column or row repeats the last one. */
int2 SourceOf(int x, int y, int4 s, int4 d) {
    return (int2)(clamp(x - d.x + s.x, s.x, s.x + s.z - 1), clamp(y - d.y + s.y, s.y, s.y + s.w - 1));
}

/* R, G, B of a pixel to Y, truncated. */
uint LumaOf(float3 p, __global const float4* m, float level) {
    return convert_uint(clamp(m[0].x * p.x + m[1].x * p.y + m[2].x * p.z + level, 0.0f, 255.0f));
}

/* The chroma pair of a block whose R, G, B sums are sum. */
uint2 ChromaOf(float3 sum, __global const float4* m) {
    float3 a = floor(sum * 0.25f + 0.5f);
    float u = clamp(m[0].y * a.x + m[1].y * a.y + m[2].y * a.z + 128.5f, 0.0f, 255.0f);
    float v = clamp(m[0].z * a.x + m[1].z * a.y + m[2].z * a.z + 128.5f, 0.0f, 255.0f);
    return (uint2)(convert_uint(u), convert_uint(v));
}

/* Y, U, V (level and offsets removed) to R, G, B, A = 255, truncated and saturated. */
uint4 PixelOf(float y, float u, float v, __global const float4* m) {
    float r = m[0].x * y + m[1].x * u + m[2].x * v;
    float g = m[0].y * y + m[1].y * u + m[2].y * v;
    float b = m[0].z * y + m[1].z * u + m[2].z * v;
    return (uint4)(convert_uint_sat(r), convert_uint_sat(g), convert_uint_sat(b), 255u);
}

/* Y of the four pixels of the block at (x, y); returns the sums of their R, G, B. */
float3 BlockLuma(__read_only image2d_t src, __write_only image2d_t dstY, __global const float4* m, float level,
                 int x, int y, int4 s, int4 d) {
    float3 sum = (float3)(0.0f);
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            float3 p = convert_float4(read_imageui(src, kNearest, SourceOf(x + i, y + j, s, d))).xyz;
            sum += p;
            if (Inside(x + i, y + j, d)) write_imageui(dstY, (int2)(x + i, y + j), (uint4)(LumaOf(p, m, level), 0u, 0u, 0u));
        }
    }
    return sum;
}

__kernel void BGRA_to_NV12(__read_only image2d_t src, __write_only image2d_t dstY, __write_only image2d_t dstUV,
                           __global const float4* m, float level, int srcLeft, int srcTop, int srcW, int srcH,
                           int dstLeft, int dstTop, int dstW, int dstH) {
    int4 s = (int4)(srcLeft, srcTop, srcW, srcH), d = (int4)(dstLeft, dstTop, dstW, dstH);
    int x = 2 * (int)get_global_id(0), y = 2 * (int)get_global_id(1);
    if (Empty(s) || !BlockTouches(x, y, d)) return;
    uint2 uv = ChromaOf(BlockLuma(src, dstY, m, level, x, y, s, d), m);
    write_imageui(dstUV, (int2)(x >> 1, y >> 1), (uint4)(uv.x, uv.y, 0u, 0u));
}

__kernel void BGRA_to_YUV420P(__read_only image2d_t src, __write_only image2d_t dstY, __write_only image2d_t dstU,
                              __write_only image2d_t dstV, __global const float4* m, float level, int srcLeft,
                              int srcTop, int srcW, int srcH, int dstLeft, int dstTop, int dstW, int dstH) {
    int4 s = (int4)(srcLeft, srcTop, srcW, srcH), d = (int4)(dstLeft, dstTop, dstW, dstH);
    int x = 2 * (int)get_global_id(0), y = 2 * (int)get_global_id(1);
    if (Empty(s) || !BlockTouches(x, y, d)) return;
    uint2 uv = ChromaOf(BlockLuma(src, dstY, m, level, x, y, s, d), m);
    write_imageui(dstU, (int2)(x >> 1, y >> 1), (uint4)(uv.x, 0u, 0u, 0u));
    write_imageui(dstV, (int2)(x >> 1, y >> 1), (uint4)(uv.y, 0u, 0u, 0u));
}

__kernel void BGRA_to_RGBA(__read_only image2d_t src, __write_only image2d_t dst, int srcLeft, int srcTop, int srcW,
                           int srcH, int dstLeft, int dstTop, int dstW, int dstH) {
    int4 s = (int4)(srcLeft, srcTop, srcW, srcH), d = (int4)(dstLeft, dstTop, dstW, dstH);
    int x = (int)get_global_id(0), y = (int)get_global_id(1);
    if (Empty(s) || !Inside(x, y, d)) return;
    uint4 p = read_imageui(src, kNearest, SourceOf(x, y, s, d));
    write_imageui(dst, (int2)(x, y), p.zyxw);
}

/* U and V, offset removed, at chroma site c: the two channels of a, or (planar) the first channel of a
   and of b. */
float2 ChromaAt(__read_only image2d_t a, __read_only image2d_t b, bool planar, int2 c) {
    uint4 p = read_imageui(a, kNearest, c);
    uint v = planar ? read_imageui(b, kNearest, c).x : p.y;
    return (float2)((float)p.x - 128.0f, (float)v - 128.0f);
}

/* The four pixels of the block at (x, y) from their luma and the chroma of each pixel's own source
   position, so that a destination rectangle at an odd offset still pairs every pixel with its own
   chroma; a site shared by the block's pixels is read once. */
void BlockPixels(__read_only image2d_t srcY, __read_only image2d_t srcA, __read_only image2d_t srcB, bool planar,
                 __write_only image2d_t dst, __global const float4* m, float level, int x, int y, int4 s, int4 d) {
    int2 site = (int2)(-1, -1);
    float2 uv = (float2)(0.0f, 0.0f);
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 2; ++i) {
            if (!Inside(x + i, y + j, d)) continue;
            int2 in = SourceOf(x + i, y + j, s, d);
            int2 c = (int2)(in.x >> 1, in.y >> 1);
            if (c.x != site.x || c.y != site.y) {
                uv = ChromaAt(srcA, srcB, planar, c);
                site = c;
            }
            float luma = (float)read_imageui(srcY, kNearest, in).x - level;
            write_imageui(dst, (int2)(x + i, y + j), PixelOf(luma, uv.x, uv.y, m));
        }
    }
}

__kernel void NV12_to_BGRA(__read_only image2d_t srcY, __read_only image2d_t srcUV, __write_only image2d_t dst,
                           __global const float4* m, float level, int srcLeft, int srcTop, int srcW, int srcH,
                           int dstLeft, int dstTop, int dstW, int dstH) {
    int4 s = (int4)(srcLeft, srcTop, srcW, srcH), d = (int4)(dstLeft, dstTop, dstW, dstH);
    int x = 2 * (int)get_global_id(0), y = 2 * (int)get_global_id(1);
    if (Empty(s) || !BlockTouches(x, y, d)) return;
    BlockPixels(srcY, srcUV, srcUV, false, dst, m, level, x, y, s, d);
}

__kernel void YUV420P_to_BGRA(__read_only image2d_t srcY, __read_only image2d_t srcU, __read_only image2d_t srcV,
                              __write_only image2d_t dst, __global const float4* m, float level, int srcLeft,
                              int srcTop, int srcW, int srcH, int dstLeft, int dstTop, int dstW, int dstH) {
    int4 s = (int4)(srcLeft, srcTop, srcW, srcH), d = (int4)(dstLeft, dstTop, dstW, dstH);
    int x = 2 * (int)get_global_id(0), y = 2 * (int)get_global_id(1);
    if (Empty(s) || !BlockTouches(x, y, d)) return;
    BlockPixels(srcY, srcU, srcV, true, dst, m, level, x, y, s, d);
}

__kernel void NV12_to_YUV420P_UV(__read_only image2d_t srcUV, __write_only image2d_t dstU, __write_only image2d_t dstV,
                                 int srcLeft, int srcTop, int srcW, int srcH, int dstLeft, int dstTop, int dstW,
                                 int dstH) {
    int4 s = (int4)(srcLeft, srcTop, srcW, srcH), d = (int4)(dstLeft, dstTop, dstW, dstH);
    int x = (int)get_global_id(0), y = (int)get_global_id(1);
    if (Empty(s) || !Inside(x, y, d)) return;
    uint4 uv = read_imageui(srcUV, kNearest, SourceOf(x, y, s, d));
    write_imageui(dstU, (int2)(x, y), (uint4)(uv.x, 0u, 0u, 0u));
    write_imageui(dstV, (int2)(x, y), (uint4)(uv.y, 0u, 0u, 0u));
}

__kernel void YUV420P_to_NV12_UV(__read_only image2d_t srcU, __read_only image2d_t srcV, __write_only image2d_t dstUV,
                                 int srcLeft, int srcTop, int srcW, int srcH, int dstLeft, int dstTop, int dstW,
                                 int dstH) {
    int4 s = (int4)(srcLeft, srcTop, srcW, srcH), d = (int4)(dstLeft, dstTop, dstW, dstH);
    int x = (int)get_global_id(0), y = (int)get_global_id(1);
    if (Empty(s) || !Inside(x, y, d)) return;
    int2 in = SourceOf(x, y, s, d);
    uint u = read_imageui(srcU, kNearest, in).x;
    uint v = read_imageui(srcV, kNearest, in).x;
    write_imageui(dstUV, (int2)(x, y), (uint4)(u, v, 0u, 0u));
}
)CLC";

// The length of the program in bytes. sizeof of the array counts the terminating NUL that the
// string literal adds, so one is taken off; the text holds no NUL of its own, so the length covers
// all of it, as a literal "ab" gives 3 - 1 = 2.
const size_t kConversionProgramSize = sizeof(kConversionProgram) - 1;
