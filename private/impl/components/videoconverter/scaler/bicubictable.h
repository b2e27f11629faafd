// The bicubic filter table shared by the host and the compute scalers.
//
// 1032 floats: two identical halves of 129 entries of four tap weights. Entry p of a half
// (p = 0..127) weights the taps at floor - 1, floor, floor + 1 and floor + 2 for a fractional
// position of p / 128; entry 128 is {0, 0, 1, 0}. The first half filters horizontally, the
// second vertically.
#pragma once

#include <cstdint>

#include "vxr/context.h"
#include "vxr/data.h"

class BicubicSplineGenerator {
public:
    static constexpr int32_t kEntriesPerHalf = 129;
    static constexpr int32_t kTapsPerEntry = 4;

    // Floats in the whole table (both halves).
    static constexpr int32_t GetTableSize() { return 2 * kEntriesPerHalf * kTapsPerEntry; }

    // Fills one half (129 x 4 floats) with the cubic convolution kernel whose parameter is
    // -0.5 - 0.1 x parameter, each entry normalised to a sum of 1.
    static void Generate(float* half, float parameter);
};

static_assert(BicubicSplineGenerator::GetTableSize() == 1032, "the table holds 1032 floats");
static_assert(BicubicSplineGenerator::GetTableSize() * sizeof(float) == 4128, "the table is 4128 bytes");

// Allocates the table as a host buffer of the context, fills both halves and moves it to
// memoryType (unchecked) when that is not host memory. The allocation's failure is traced
// and returned, *ppBuffer left null.
VXR_RESULT CreateBicubicTable(vxr::VXRContext* pContext, vxr::VXR_MEMORY_TYPE memoryType, vxr::VXRBuffer** ppBuffer);
