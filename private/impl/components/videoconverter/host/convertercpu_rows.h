// The row functions of the host colour converters: each converts the 2 x 2 blocks of one pair
// of rows. The walks in convertercpu.cpp give them whole blocks inside both pictures and
// handle a last column or row without a partner through small copies (tail wrapper).
#pragma once

#include <cstdint>

#include "host/convertercpu.h"

// One pair of YUV rows and the two RGB rows they become. Block i uses luma bytes 2i and 2i + 1
// of y0 and y1, chroma bytes u[i * uvStep] and v[i * uvStep], and pixels 2i and 2i + 1 of d0
// and d1. y1 may equal y0 and d1 equal d0 (a last row without a partner).
struct YUVToRGBRows {
    const uint8_t* y0;
    const uint8_t* y1;
    const uint8_t* u;
    const uint8_t* v;
    int32_t uvStep;
    uint8_t* d0;
    uint8_t* d1;
};

// One pair of RGB rows and the YUV bytes they become; the same block layout.
struct RGBToYUVRows {
    const uint8_t* s0;
    const uint8_t* s1;
    uint8_t* y0;
    uint8_t* y1;
    uint8_t* u;
    uint8_t* v;
    int32_t uvStep;
};

typedef void (*YUVToRGBRowFunc)(const YUVToRGBRows& rows, int32_t blocks, const ConverterTableEntry* table, bool rgba);

// Rounds: c = clamp((T[Y] + T[256 + U] + T[512 + V] + 2^21) >> 22), summed in 64 bits.
void YUVToRGBRow_C(const YUVToRGBRows& rows, int32_t blocks, const ConverterTableEntry* table, bool rgba);
#if defined(__SSE2__)
// Truncates: c = clamp((T[Y] + T[256 + U] + T[512 + V]) >> 22), so it may be one lower.
void YUVToRGBRow_SSE2(const YUVToRGBRows& rows, int32_t blocks, const ConverterTableEntry* table, bool rgba);
#endif

void RGBToYUVRow_C(const RGBToYUVRows& rows, int32_t blocks, const ConverterTableEntry* table, bool rgba);

// Exchanges bytes 0 and 2 of each of the pixels of a packed row (BGRA <-> RGBA). src and dst
// may start at any address; they do not overlap.
typedef void (*SwapRBRowFunc)(const uint8_t* src, uint8_t* dst, int32_t pixels);
void SwapRBRow_C(const uint8_t* src, uint8_t* dst, int32_t pixels);
#if defined(__SSE2__)
// Any number of pixels: whole groups of kSwapRBGroup through the SSE2 loop, the rest through
// the same loop on a copy.
constexpr int32_t kSwapRBGroup = 8;
void SwapRBRow_SSE2(const uint8_t* src, uint8_t* dst, int32_t pixels);
#endif
