/*
 * Builds the 48-byte colour matrix for a format pair and profile: picks the RGB-to-YUV or
 * YUV-to-RGB table, transposes it and scales by 1/256.
 */
#include "colortables.h"

#include <cstring>

#include "vxr/check.h"

using namespace vxr;

VXR_RESULT BuildColorMatrixBuffer(VXR_SURFACE_FORMAT formatIn, VXR_SURFACE_FORMAT formatOut, int32_t colorProfile,
                                  void* pDst) {
    constexpr const wchar_t* kNoScope = nullptr;
    VXR_CHECK_POINTER(pDst, kNoScope);
    VXR_CHECK_RETURN_MSG(IsValidColorProfile(colorProfile), kNoScope, VXR_INVALID_ARG,
                         L"BuildColorMatrixBuffer() - colour profile %d is neither 0 nor 1", colorProfile);
    const bool toYUV = IsRGBFormat(formatIn) && !IsRGBFormat(formatOut);
    const double(&table)[3][3] = toYUV ? RGBToYUVCoefficients[colorProfile] : YUVToRGBCoefficients[colorProfile];

    ColorMatrix tmp_mat = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Row i takes column i, so profile 0 YUV-to-RGB row 0 is {1, 1, 1, 0}: the Y weights
            // of R, G, B.
            tmp_mat.rows[i][j] = static_cast<float>(table[j][i] / 256.0);
        }
    }
    std::memcpy(pDst, &tmp_mat, sizeof(tmp_mat));
    return VXR_OK;
}
