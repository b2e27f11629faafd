// The converter's colour tables and the colour matrix the compute programs read.
#pragma once

#include <cstdint>

#include "vxr/result.h"
#include "vxr/surfaceformat.h"

// Colour profiles: 0 "601" (BT.601 luma weights, luma not rescaled), 1 "709" (BT.709,
// studio range). Both work with the luma level 16 and the chroma offset 128.
constexpr int32_t kColorProfileCount = 2;

inline bool IsValidColorProfile(int32_t profile) { return profile >= 0 && profile < kColorProfileCount; }

// Coefficients x 256, 3 x 3 per profile, row by row.
// YUV to RGB: rows R, G, B; columns the coefficients of Y, U, V.
inline constexpr double YUVToRGBCoefficients[kColorProfileCount][3][3] = {
    {{256, 0, 350.901}, {256, -86.132, -178.738}, {256, 443.506, 0}},
    {{298.082, 0, 458.942}, {298.082, -54.592, -136.425}, {298.082, 540.775, 0}},
};
// RGB to YUV: rows Y, U, V; columns the coefficients of R, G, B.
inline constexpr double RGBToYUVCoefficients[kColorProfileCount][3][3] = {
    {{76.544, 150.272, 29.184}, {-44.182, -86.74, 130.922}, {130.922, -109.631, -21.291}},
    {{46.742, 157.243, 15.874}, {-25.765, -86.674, 112.439}, {112.439, -102.129, -10.31}},
};

// True for the packed RGB formats (BGRA, RGBA).
inline bool IsRGBFormat(vxr::VXR_SURFACE_FORMAT format) {
    return format == vxr::VXR_SURFACE_BGRA || format == vxr::VXR_SURFACE_RGBA;
}

// The colour matrix: three rows of four floats. Element j of row i is column i of the chosen
// table divided by 256, so output component j is the sum over i of row i element j times
// input component i. The fourth element of each row is 0.
struct ColorMatrix {
    float rows[3][4];
};
static_assert(sizeof(ColorMatrix) == 48, "the colour matrix is 48 bytes");

// Writes the matrix for the pair and the profile to pDst (48 bytes): RGB to YUV when the
// input is RGB and the output is not, YUV to RGB otherwise. VXR_INVALID_ARG for a profile
// other than 0 and 1 (nothing written), VXR_INVALID_POINTER for a null destination.
VXR_RESULT BuildColorMatrixBuffer(vxr::VXR_SURFACE_FORMAT formatIn, vxr::VXR_SURFACE_FORMAT formatOut,
                                  int32_t colorProfile, void* pDst);
