// The host samplers: bilinear and bicubic resampling of one plane in single precision.
//
// Sample computes one output byte of one channel at a source position and is the reference
// of the arithmetic. Scale produces whole rows in a separable form that performs the very
// same single-precision operations in the same order, so its bytes equal those of
// ScaleBySample, which calls Sample once per output byte. Source coordinates are clamped to
// the plane, so nothing outside a plane's rectangle is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vxr/context.h"
#include "vxr/data.h"
#include "vxr/interface.h"

class ScalerCpu {
public:
    virtual ~ScalerCpu() {}

    // One output sample of one channel at source position (x, y); base addresses that channel
    // in the first pixel of the source rectangle, pitch is the row pitch in bytes.
    virtual uint8_t Sample(const uint8_t* base, int32_t pitch, int32_t bytesPerSample, int32_t srcWidth,
                           int32_t srcHeight, float x, float y) = 0;

    // Scales the rectangle of src into the rectangle of dst (bytesPerSample channels per
    // pixel; swapRB with 4 exchanges channels 0 and 2 on output). VXR_FAIL for a missing
    // plane or one without native memory, VXR_INVALID_ARG for an empty source with a
    // non-empty destination; nothing is written then.
    VXR_RESULT Scale(vxr::VXRPlane* src, vxr::VXRPlane* dst, int32_t bytesPerSample, bool swapRB);
    // The same result with one Sample call per output byte.
    VXR_RESULT ScaleBySample(vxr::VXRPlane* src, vxr::VXRPlane* dst, int32_t bytesPerSample, bool swapRB);

protected:
    // A plane's rectangle: its first pixel, row pitch and size.
    struct Rect {
        uint8_t* base;
        ptrdiff_t pitch;
        int32_t width;
        int32_t height;
        const uint8_t* Row(int32_t row) const { return base + row * pitch; }
        uint8_t* MutableRow(int32_t row) { return base + row * pitch; }
    };

    // VXR_OK when the sampler can work; a sampler that lacks its data answers the code of
    // what failed.
    virtual VXR_RESULT CheckReady() { return VXR_OK; }
    // Writes every row of dst (both rectangles non-empty); sx and sy are the scale factors.
    virtual void ScaleRows(const Rect& src, Rect& dst, int32_t bytesPerSample, float sx, float sy) = 0;

private:
    VXR_RESULT ScalePlane(vxr::VXRPlane* src, vxr::VXRPlane* dst, int32_t bytesPerSample, bool swapRB, bool bySample);
    VXR_RESULT Prepare(vxr::VXRPlane* src, vxr::VXRPlane* dst, int32_t bytesPerSample, Rect* pSrc, Rect* pDst);
};

class LinearScalerCpu : public ScalerCpu {
public:
    uint8_t Sample(const uint8_t* base, int32_t pitch, int32_t bytesPerSample, int32_t srcWidth, int32_t srcHeight,
                   float x, float y) override;

protected:
    void ScaleRows(const Rect& src, Rect& dst, int32_t bytesPerSample, float sx, float sy) override;
};

class BicubicScalerCpu : public ScalerCpu {
public:
    // Builds the filter table in host memory of the context. When that fails the sampler
    // keeps the failure's code and answers it from Scale without writing anything.
    explicit BicubicScalerCpu(vxr::VXRContext* pContext);

    uint8_t Sample(const uint8_t* base, int32_t pitch, int32_t bytesPerSample, int32_t srcWidth, int32_t srcHeight,
                   float x, float y) override;

    // How building the filter table ended.
    VXR_RESULT TableResult() const { return m_tableResult; }

protected:
    VXR_RESULT CheckReady() override;
    void ScaleRows(const Rect& src, Rect& dst, int32_t bytesPerSample, float sx, float sy) override;

private:
    const float* Table() const;

    vxr::VXRContext* m_pContext;
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> m_pTable;
    VXR_RESULT m_tableResult;
};
