// The OpenCL C texts of the compute conversion kernels and scalers, registered with the core's
// program registry without build options.
//
// Every program works in absolute plane coordinates: a work item's global id (the launch's
// global work offset included) times its pixels per work item is the position it writes, so
// the destination offset is counted once. Writes stay inside the destination rectangle (the
// scalers' 32-bit texels excepted, which fall in the image's row padding), and reads are
// clamped into the source rectangle, repeating its last column and row as the host does.
#pragma once

#include <cstddef>

// The entries "BGRA_to_NV12", "BGRA_to_YUV420P", "BGRA_to_RGBA", "NV12_to_BGRA",
// "YUV420P_to_BGRA", "NV12_to_YUV420P_UV" and "YUV420P_to_NV12_UV".
extern const char kConversionProgram[];
extern const size_t kConversionProgramSize;

// The bicubic scaler: "ScaleY" and "ScaleBGRA".
extern const char kBicubicScalerProgram[];
extern const size_t kBicubicScalerProgramSize;

// The bilinear scaler: "ScaleY", "ScaleUV" and "ScaleBGRA" (work groups of 8 x 8).
extern const char kBilinearScalerProgram[];
extern const size_t kBilinearScalerProgramSize;
