// The scaler programs. Both map a destination pixel to the source as the host scalers do
// (position (i + 0.5) x srcW / dstW - 0.5 inside the source rectangle, in single precision
// without contraction), so that both devices pick the same filter phases.
#include "compute/computeprograms.h"

// Phase rounds fraction x 128, so fractions from 0 to just under 1 give entries 0 to 128, and the
// vertical entries start after them at FILTER_PHASES + 1 = 129. The taps run from floor(position)
// - 1 to floor(position) + 2; e.g. srcW 4, dstW 2, first pixel gives 0.5 x 2 - 0.5 = 0.5, phase
// 64, taps -1 to 2. Rows, and in ScaleBGRA also columns, are clamped into the source rectangle.
// Adding 0.5 before floor rounds the filtered sum, and saturation keeps it within 0 to 255. ScaleY
// puts result k in byte k of one 32-bit output texel.
const char kBicubicScalerProgram[] = R"CLC(
#pragma OPENCL EXTENSION cl_ztx_media_ops : enable
#pragma OPENCL FP_CONTRACT OFF

#define FILTER_PHASES 128

__constant sampler_t kTexels = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

/* Source position of destination pixel i of a run of dstN, relative to the source start. */
float SourcePos(int i, int dstStart, int dstN, int srcN) {
    return ((float)(i - dstStart) + 0.5f) * ((float)srcN / (float)dstN) - 0.5f;
}

/* The table entry of a fractional position. */
int Phase(float fraction) { return (int)((float)FILTER_PHASES * fraction + 0.5f); }

/* Four luma bytes (or two chroma pairs) per work item, read as 32-bit texels. */
__kernel void ScaleY(__read_only image2d_t src, __write_only image2d_t dst, int srcLeft, int srcTop, int srcW,
                     int srcH, int dstLeft, int dstTop, int dstW, int dstH, __global const float4* table) {
    int x0 = 4 * (int)get_global_id(0), y = (int)get_global_id(1);
    if (x0 < dstLeft - 3 || y < dstTop || x0 >= dstLeft + dstW || y >= dstTop + dstH) return;
    if (srcW <= 0 || srcH <= 0) return;
    int srcRight = srcLeft + srcW - 1, srcBottom = srcTop + srcH - 1;
    float v = SourcePos(y, dstTop, dstH, srcH);
    float fv = floor(v);
    float4 V = table[FILTER_PHASES + 1 + Phase(v - fv)];
    int fy = (int)fv - 1 + srcTop;
    uint texel = 0u;
    if (get_global_id(0) <= 65536) {
        for (int k = 0; k < 4; ++k) {
            float u = SourcePos(x0 + k, dstLeft, dstW, srcW);
            float fu = floor(u);
            float4 H = table[Phase(u - fu)];
            int fx = (int)fu - 1 + srcLeft;
            float4 rows[4];
            for (int r = 0; r < 4; ++r) {
                int row = clamp(fy + r, srcTop, srcBottom);
                uint t0 = read_imageui(src, kTexels, (int2)(fx >> 2, row)).x;
                uint t1 = read_imageui(src, kTexels, (int2)((fx >> 2) + 1, row)).x;
                uint b = ztx_bytealign(t1, t0, (uint)(fx & 3));
                float4 p = (float4)(ztx_unpack0(b), ztx_unpack1(b), ztx_unpack2(b), ztx_unpack3(b));
                /* Taps outside the source rectangle repeat its edge column. */
                if (fx + 2 < srcLeft) p.z = p.w;
                if (fx + 1 < srcLeft) p.y = p.z;
                if (fx < srcLeft) p.x = p.y;
                if (fx + 1 > srcRight) p.y = p.x;
                if (fx + 2 > srcRight) p.z = p.y;
                if (fx + 3 > srcRight) p.w = p.z;
                rows[r] = p;
            }
            float4 c = rows[0] * V.x + rows[1] * V.y + rows[2] * V.z + rows[3] * V.w;
            float s = c.x * H.x + c.y * H.y + c.z * H.z + c.w * H.w + 0.5f;
            texel |= (uint)convert_uchar_sat(floor(s)) << (8 * k);
        }
    }
    write_imageui(dst, (int2)(x0 >> 2, y), (uint4)(texel, 0u, 0u, 0u));
}

/* One pixel of four channels per work item. */
__kernel void ScaleBGRA(__read_only image2d_t src, __write_only image2d_t dst, int srcLeft, int srcTop, int srcW,
                        int srcH, int dstLeft, int dstTop, int dstW, int dstH, __global const float4* table) {
    int x = (int)get_global_id(0), y = (int)get_global_id(1);
    if (x < dstLeft || y < dstTop || x >= dstLeft + dstW || y >= dstTop + dstH) return;
    if (srcW <= 0 || srcH <= 0) return;
    float u = SourcePos(x, dstLeft, dstW, srcW), v = SourcePos(y, dstTop, dstH, srcH);
    float fu = floor(u), fv = floor(v);
    float4 H = table[Phase(u - fu)];
    float4 V = table[FILTER_PHASES + 1 + Phase(v - fv)];
    int fx = (int)fu - 1 + srcLeft, fy = (int)fv - 1 + srcTop;
    float4 c[4];
    for (int k = 0; k < 4; ++k) {
        int col = clamp(fx + k, srcLeft, srcLeft + srcW - 1);
        float4 p[4];
        for (int r = 0; r < 4; ++r) {
            p[r] = convert_float4(read_imageui(src, kTexels, (int2)(col, clamp(fy + r, srcTop, srcTop + srcH - 1))));
        }
        c[k] = p[0] * V.x + p[1] * V.y + p[2] * V.z + p[3] * V.w;
    }
    float4 s = c[0] * H.x + c[1] * H.y + c[2] * H.z + c[3] * H.w + 0.5f;
    write_imageui(dst, (int2)(x, y), convert_uint4_sat(clamp(floor(s), 0.0f, 255.0f)));
}
)CLC";

// The length of the bicubic text without the NUL that sizeof counts at the end of the literal.
const size_t kBicubicScalerProgramSize = sizeof(kBicubicScalerProgram) - 1;

// The sampler filters at normalised coordinates, so SourceCoord maps a destination pixel centre to
// (i - dstStart + 0.5) x srcN / dstN + srcStart and clamps it between the centres of the first and
// last source pixels, so the filter never blends a pixel from outside the rectangle; e.g. srcStart
// 0, srcN 4, dstN 2, i = dstStart gives 1.0, halfway between pixels 0 and 1. ToByte scales by 255,
// rounds and saturates. Skip keeps any work item whose run of step pixels reaches the destination:
// with step 4 and dstLeft 5, x0 = 4 still runs. Work groups must be WORK_GROUP_SIZE_X by
// WORK_GROUP_SIZE_Y, 8 by 8 unless defined when the program is built.
const char kBilinearScalerProgram[] = R"CLC(
#pragma OPENCL EXTENSION cl_ztx_media_ops : enable
#pragma OPENCL FP_CONTRACT OFF

#ifndef WORK_GROUP_SIZE_X
#define WORK_GROUP_SIZE_X 8
#endif
#ifndef WORK_GROUP_SIZE_Y
#define WORK_GROUP_SIZE_Y 8
#endif
#define WORK_GROUP __attribute__((reqd_work_group_size(WORK_GROUP_SIZE_X, WORK_GROUP_SIZE_Y, 1)))

__constant sampler_t kLinear = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_LINEAR;

/* Normalised source coordinate of destination pixel i: the sampler interpolates at this
   position, kept between the centres of the source rectangle's first and last pixel. */
float SourceCoord(int i, int dstStart, int dstN, int srcStart, int srcN, float imageN) {
    float p = ((float)(i - dstStart) + 0.5f) * ((float)srcN / (float)dstN) + (float)srcStart;
    return clamp(p, (float)srcStart + 0.5f, (float)(srcStart + srcN) - 0.5f) / imageN;
}

uint ToByte(float v) { return (uint)convert_uchar_sat(v * 255.0f + 0.5f); }

bool Skip(int x0, int y, int step, int dstLeft, int dstTop, int dstW, int dstH, int srcW, int srcH) {
    return x0 < dstLeft - (step - 1) || y < dstTop || x0 >= dstLeft + dstW || y >= dstTop + dstH || srcW <= 0 ||
           srcH <= 0;
}

__kernel WORK_GROUP void ScaleY(__read_only image2d_t src, __write_only image2d_t dst, int srcLeft, int srcTop,
                                int srcW, int srcH, int dstLeft, int dstTop, int dstW, int dstH) {
    int x0 = 4 * (int)get_global_id(0), y = (int)get_global_id(1);
    if (Skip(x0, y, 4, dstLeft, dstTop, dstW, dstH, srcW, srcH)) return;
    float sy = SourceCoord(y, dstTop, dstH, srcTop, srcH, (float)get_image_height(src));
    float imageW = (float)get_image_width(src);
    uint texel = 0u;
    for (int k = 0; k < 4; ++k) {
        float sx = SourceCoord(x0 + k, dstLeft, dstW, srcLeft, srcW, imageW);
        texel |= ToByte(read_imagef(src, kLinear, (float2)(sx, sy)).x) << (8 * k);
    }
    write_imageui(dst, (int2)(x0 >> 2, y), (uint4)(texel, 0u, 0u, 0u));
}

__kernel WORK_GROUP void ScaleUV(__read_only image2d_t src, __write_only image2d_t dst, int srcLeft, int srcTop,
                                 int srcW, int srcH, int dstLeft, int dstTop, int dstW, int dstH) {
    int x0 = 2 * (int)get_global_id(0), y = (int)get_global_id(1);
    if (Skip(x0, y, 2, dstLeft, dstTop, dstW, dstH, srcW, srcH)) return;
    float sy = SourceCoord(y, dstTop, dstH, srcTop, srcH, (float)get_image_height(src));
    float imageW = (float)get_image_width(src);
    uint texel = 0u;
    for (int k = 0; k < 2; ++k) {
        float sx = SourceCoord(x0 + k, dstLeft, dstW, srcLeft, srcW, imageW);
        float4 uv = read_imagef(src, kLinear, (float2)(sx, sy));
        texel |= (ToByte(uv.x) | (ToByte(uv.y) << 8)) << (16 * k);
    }
    write_imageui(dst, (int2)(x0 >> 1, y), (uint4)(texel, 0u, 0u, 0u));
}

__kernel WORK_GROUP void ScaleBGRA(__read_only image2d_t src, __write_only image2d_t dst, int srcLeft, int srcTop,
                                   int srcW, int srcH, int dstLeft, int dstTop, int dstW, int dstH) {
    int x = (int)get_global_id(0), y = (int)get_global_id(1);
    if (Skip(x, y, 1, dstLeft, dstTop, dstW, dstH, srcW, srcH)) return;
    float sx = SourceCoord(x, dstLeft, dstW, srcLeft, srcW, (float)get_image_width(src));
    float sy = SourceCoord(y, dstTop, dstH, srcTop, srcH, (float)get_image_height(src));
    float4 p = read_imagef(src, kLinear, (float2)(sx, sy));
    write_imageui(dst, (int2)(x, y), (uint4)(ToByte(p.x), ToByte(p.y), ToByte(p.z), ToByte(p.w)));
}
)CLC";

// The length of the bilinear text, again one less than sizeof to leave out the literal's closing
// NUL.
const size_t kBilinearScalerProgramSize = sizeof(kBilinearScalerProgram) - 1;
