// Helpers of the converter tests: host pictures in plain memory and the colour formulas in double
// precision (the oracle, independent of the converter's tables).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <string>

#include "host/convertercpu.h"
#include "vxr/context.h"

namespace vxr::test {

// The coefficients x 256 as published, written out again for the oracle.
// YUV to RGB: rows R, G, B; columns Y, U, V.
constexpr double kYUVToRGB[2][3][3] = {
    {{256, 0, 350.901}, {256, -86.132, -178.738}, {256, 443.506, 0}},
    {{298.082, 0, 458.942}, {298.082, -54.592, -136.425}, {298.082, 540.775, 0}},
};
// RGB to YUV: rows Y, U, V; columns R, G, B.
constexpr double kRGBToYUV[2][3][3] = {
    {{76.544, 150.272, 29.184}, {-44.182, -86.74, 130.922}, {130.922, -109.631, -21.291}},
    {{46.742, 157.243, 15.874}, {-25.765, -86.674, 112.439}, {112.439, -102.129, -10.31}},
};

// Exact value of output component k (R, G, B) of (Y, U, V).
inline double YUVToRGBValue(int profile, int k, int y, int u, int v) {
    const double(&c)[3] = kYUVToRGB[profile][k];
    return (c[0] * (y - 16) + c[1] * (u - 128) + c[2] * (v - 128)) / 256.0;
}
// Exact value of output component k (Y, U, V) of (R, G, B), offsets included.
inline double RGBToYUVValue(int profile, int k, int r, int g, int b) {
    const double(&c)[3] = kRGBToYUV[profile][k];
    return (c[0] * r + c[1] * g + c[2] * b) / 256.0 + (k == 0 ? 16 : 128);
}

inline int Clamp255(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); }
inline int ClampRound(double v) { return Clamp255(std::floor(v + 0.5)); }
inline int ClampFloor(double v) { return Clamp255(std::floor(v)); }

// One picture in plain memory with exact pitches: planes of the given sizes in bytes.
struct HostPicture {
    std::vector<std::vector<uint8_t>> memory;
    ConverterPlanes planes = {};

    // Adds a plane of width samples of sampleBytes bytes and height rows.
    void AddPlane(int32_t width, int32_t height, int32_t sampleBytes) {
        memory.emplace_back(static_cast<size_t>(width) * sampleBytes * height);
        const uint32_t i = planes.count++;
        planes.planes[i] = memory.back().data();
        planes.pitches[i] = width * sampleBytes;
        planes.widths[i] = width;
        planes.heights[i] = height;
        for (uint32_t j = 0; j < planes.count; ++j) planes.planes[j] = memory[j].data();
    }
    uint8_t* Row(uint32_t plane, int32_t y) {
        return planes.planes[plane] + static_cast<ptrdiff_t>(y) * planes.pitches[plane];
    }
};

// A host surface of the context, with one reference held by the result.
inline vxr::VXRInterfacePtr_T<vxr::VXRSurface> AllocHost(vxr::VXRContext* pContext, vxr::VXR_SURFACE_FORMAT format,
                                                         int32_t width, int32_t height) {
    vxr::VXRInterfacePtr_T<vxr::VXRSurface> pSurface;
    EXPECT_EQ(VXR_OK, pContext->AllocSurface(vxr::VXR_MEMORY_HOST, format, width, height, &pSurface));
    return pSurface;
}

}  // namespace vxr::test
