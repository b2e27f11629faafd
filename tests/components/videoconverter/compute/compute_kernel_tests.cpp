// The compute conversion kernels and scalers against the host path, on the compute stand-in:
// every pair and scaler on ramps and noise at even and odd sizes, the colour edge values, the
// launch sizes, which launch flushes, writes kept inside the destination rectangle, and
// failures of what the kernels need reported instead of launched over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "compute/computekernels.h"
#include "compute/computesupport.h"
#include "compute_test_support.h"
#include "devicecomputeimpl.h"
#include "videoconverterkernelfactory.h"

namespace {

using namespace vxr;
using namespace vxr::test;

enum Content { kRamps, kNoise };

class ComputeKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Kvb().Ready()) << Kvb().Missing();
        Kvb().Reset();
        m_pContext = SharedContext();
        ASSERT_NE(m_pContext, nullptr) << "no compute device";
    }
    void TearDown() override { Kvb().Reset(); }

    VXRInterfacePtr_T<VideoConverterKernel> MakeKernel(VXR_MEMORY_TYPE memory, VXR_SURFACE_FORMAT in,
                                                       VXR_SURFACE_FORMAT out) {
        VXRInterfacePtr_T<VideoConverterKernel> pKernel;
        EXPECT_EQ(VXR_OK, CreateConverterKernel(m_pContext, memory, in, out, &pKernel));
        return pKernel;
    }

    VXRInterfacePtr_T<VXRSurface> Alloc(VXR_MEMORY_TYPE memory, VXR_SURFACE_FORMAT format, int32_t w, int32_t h) {
        VXRInterfacePtr_T<VXRSurface> pSurface;
        EXPECT_EQ(VXR_OK, m_pContext->AllocSurface(memory, format, w, h, &pSurface));
        return pSurface;
    }

    // A host surface with the picture in every allocated byte (padding included, so that a read
    // outside the rectangle shows).
    VXRInterfacePtr_T<VXRSurface> MakePicture(VXR_SURFACE_FORMAT format, int32_t w, int32_t h, Content picture,
                                              uint32_t seed = 7) {
        VXRInterfacePtr_T<VXRSurface> pSurface = Alloc(VXR_MEMORY_HOST, format, w, h);
        if (pSurface == nullptr) return pSurface;
        if (picture == kNoise) {
            vxr::test::FillRandom(pSurface, seed);
            return pSurface;
        }
        for (uint32_t i = 0; i < pSurface->GetPlanesCount(); ++i) {
            VXRPlane* pPlane = pSurface->GetPlaneAt(i);
            const int32_t n = pPlane->GetPixelSizeInBytes();
            const int32_t pitch = pPlane->GetHPitch(), rows = pPlane->GetVPitch();
            const int32_t width = std::max(1, pPlane->GetWidth()), height = std::max(1, pPlane->GetHeight());
            uint8_t* bytes = static_cast<uint8_t*>(pPlane->GetNative());
            for (int32_t y = 0; y < rows; ++y) {
                for (int32_t b = 0; b < pitch; ++b) {
                    const int32_t x = b / n, k = b % n;
                    bytes[y * pitch + b] =
                        static_cast<uint8_t>(20 + 150 * std::min(x, width) / width + 60 * std::min(y, height) / height +
                                             7 * k + 11 * static_cast<int32_t>(i));
                }
            }
        }
        return pSurface;
    }

    // Converts (and scales) a picture on both devices; the compute result comes back to the host.
    void RunBoth(VXR_SURFACE_FORMAT in, VXR_SURFACE_FORMAT out, int32_t w, int32_t h, int32_t ow, int32_t oh,
                 int32_t profile, int32_t scaleType, Content picture, VXRInterfacePtr_T<VXRSurface>& rCompute,
                 VXRInterfacePtr_T<VXRSurface>& rHost) {
        VXRInterfacePtr_T<VXRSurface> pInCompute = MakePicture(in, w, h, picture);
        VXRInterfacePtr_T<VXRSurface> pInHost = MakePicture(in, w, h, picture);
        ASSERT_NE(pInCompute, nullptr);
        ASSERT_EQ(VXR_OK, pInCompute->Convert(VXR_MEMORY_KVB));
        rCompute = Alloc(VXR_MEMORY_KVB, out, ow, oh);
        rHost = Alloc(VXR_MEMORY_HOST, out, ow, oh);
        ASSERT_NE(rCompute, nullptr);
        VXRInterfacePtr_T<VideoConverterKernel> pKernel = MakeKernel(VXR_MEMORY_KVB, in, out);
        VXRInterfacePtr_T<VideoConverterKernel> pHostKernel = MakeKernel(VXR_MEMORY_HOST, in, out);
        ASSERT_NE(pKernel, nullptr);
        ASSERT_EQ(VXR_OK, pKernel->ConvertAndScale(pInCompute, rCompute, profile, scaleType));
        ASSERT_EQ(VXR_OK, rCompute->Convert(VXR_MEMORY_HOST));
        ASSERT_EQ(VXR_OK, pHostKernel->ConvertAndScale(pInHost, rHost, profile, scaleType));
    }

    VXRContextEx* m_pContext = nullptr;
};

// Tolerance of each plane of an output format (by plane index) for a pair.
struct PairCase {
    VXR_SURFACE_FORMAT in, out;
    Tolerance planes[3];
};

const PairCase kPairs[] = {
    {VXR_SURFACE_BGRA, VXR_SURFACE_NV12, {kTruncated, kWithin1}},
    {VXR_SURFACE_RGBA, VXR_SURFACE_NV12, {kTruncated, kWithin1}},
    {VXR_SURFACE_BGRA, VXR_SURFACE_YUV420P, {kTruncated, kWithin1, kWithin1}},
    {VXR_SURFACE_NV12, VXR_SURFACE_BGRA, {kWithin1}},
    {VXR_SURFACE_NV12, VXR_SURFACE_RGBA, {kWithin1}},
    {VXR_SURFACE_YUV420P, VXR_SURFACE_BGRA, {kWithin1}},
    {VXR_SURFACE_BGRA, VXR_SURFACE_RGBA, {kExact}},
    {VXR_SURFACE_RGBA, VXR_SURFACE_BGRA, {kExact}},
    {VXR_SURFACE_NV12, VXR_SURFACE_YUV420P, {kExact, kExact, kExact}},
    {VXR_SURFACE_YUV420P, VXR_SURFACE_NV12, {kExact, kExact}},
};

// Same size: one conversion per pair, both profiles, ramps and noise, even and odd sizes (an odd
// source rectangle repeats its last column and row on both devices).
TEST_F(ComputeKernelTest, EveryPairMatchesTheHost) {
    const int32_t sizes[][2] = {{64, 32}, {37, 21}, {7, 5}};
    for (const PairCase& pair : kPairs) {
        for (const auto& size : sizes) {
            for (Content picture : {kRamps, kNoise}) {
                for (int32_t profile : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << VXRSurfaceGetFormatName(pair.in) << " to "
                                                    << VXRSurfaceGetFormatName(pair.out) << " " << size[0] << "x"
                                                    << size[1] << " picture " << picture << " profile " << profile);
                    VXRInterfacePtr_T<VXRSurface> pCompute, pHost;
                    ASSERT_NO_FATAL_FAILURE(RunBoth(pair.in, pair.out, size[0], size[1], size[0], size[1], profile, 0,
                                                    picture, pCompute, pHost));
                    for (uint32_t i = 0; i < pHost->GetPlanesCount(); ++i) {
                        ExpectPlanesMatch(pCompute->GetPlaneAt(i), pHost->GetPlaneAt(i), pair.planes[i], "plane");
                    }
                }
            }
        }
    }
}

// The colour edge values: white and black BGRA to YUV, and NV12 black and level 235 to BGRA.
TEST_F(ComputeKernelTest, ColourEdgeValues) {
    struct Row {
        VXR_SURFACE_FORMAT in, out;
        uint8_t fill[3];  // BGRA: the R, G, B value; YUV: Y, U, V
        int32_t profile;
        uint8_t expected[3];  // YUV out: Y, U, V; BGRA out: R, G, B (alpha 255)
    };
    const Row rows[] = {
        {VXR_SURFACE_BGRA, VXR_SURFACE_NV12, {255, 255, 255}, 0, {255, 128, 128}},
        {VXR_SURFACE_BGRA, VXR_SURFACE_NV12, {255, 255, 255}, 1, {235, 128, 128}},
        {VXR_SURFACE_BGRA, VXR_SURFACE_YUV420P, {0, 0, 0}, 0, {16, 128, 128}},
        {VXR_SURFACE_BGRA, VXR_SURFACE_YUV420P, {0, 0, 0}, 1, {16, 128, 128}},
        {VXR_SURFACE_NV12, VXR_SURFACE_BGRA, {16, 128, 128}, 0, {0, 0, 0}},
        {VXR_SURFACE_NV12, VXR_SURFACE_BGRA, {16, 128, 128}, 1, {0, 0, 0}},
        {VXR_SURFACE_YUV420P, VXR_SURFACE_BGRA, {235, 128, 128}, 0, {219, 219, 219}},
        {VXR_SURFACE_NV12, VXR_SURFACE_BGRA, {235, 128, 128}, 1, {254, 254, 254}},  // 254.9998 truncated
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << VXRSurfaceGetFormatName(row.in) << " profile " << row.profile << " fill "
                                        << int(row.fill[0]));
        VXRInterfacePtr_T<VXRSurface> pIn = Alloc(VXR_MEMORY_HOST, row.in, 2, 2);
        for (uint32_t i = 0; i < pIn->GetPlanesCount(); ++i) {
            VXRPlane* pPlane = pIn->GetPlaneAt(i);
            uint8_t* bytes = static_cast<uint8_t*>(pPlane->GetNative());
            const size_t size = static_cast<size_t>(pPlane->GetHPitch()) * pPlane->GetVPitch();
            if (row.in == VXR_SURFACE_BGRA) {
                for (size_t b = 0; b < size; ++b) bytes[b] = b % 4 == 3 ? 255 : row.fill[0];
            } else if (pPlane->GetType() == VXR_PLANE_UV) {
                for (size_t b = 0; b < size; ++b) bytes[b] = row.fill[1 + b % 2];
            } else {
                std::memset(bytes, pPlane->GetType() == VXR_PLANE_Y ? row.fill[0] : row.fill[1], size);
            }
        }
        ASSERT_EQ(VXR_OK, pIn->Convert(VXR_MEMORY_KVB));
        VXRInterfacePtr_T<VXRSurface> pOut = Alloc(VXR_MEMORY_KVB, row.out, 2, 2);
        VXRInterfacePtr_T<VideoConverterKernel> pKernel = MakeKernel(VXR_MEMORY_KVB, row.in, row.out);
        ASSERT_EQ(VXR_OK, pKernel->ConvertAndScale(pIn, pOut, row.profile, 0));
        ASSERT_EQ(VXR_OK, pOut->Convert(VXR_MEMORY_HOST));
        const std::vector<uint8_t> first = vxr::test::RectBytes(pOut->GetPlaneAt(0));
        if (row.out == VXR_SURFACE_BGRA) {
            for (size_t p = 0; p < 4; ++p) {
                EXPECT_EQ(row.expected[2], first[4 * p + 0]);
                EXPECT_EQ(row.expected[1], first[4 * p + 1]);
                EXPECT_EQ(row.expected[0], first[4 * p + 2]);
                EXPECT_EQ(255, first[4 * p + 3]);
            }
        } else {
            for (uint8_t y : first) EXPECT_EQ(row.expected[0], y);
            for (uint32_t i = 1; i < pOut->GetPlanesCount(); ++i) {
                for (uint8_t c : vxr::test::RectBytes(pOut->GetPlaneAt(i))) EXPECT_EQ(128, c);
            }
        }
    }
}

// Scaling per format and filter; identity sizes are exact. Bicubic noise may differ where a
// phase falls on the other side of a 1/128 step, never by more than 2 and on average little.
TEST_F(ComputeKernelTest, EveryScalerMatchesTheHost) {
    struct Row {
        VXR_SURFACE_FORMAT in, out;
        int32_t w, h, ow, oh;
    };
    const Row rows[] = {
        {VXR_SURFACE_BGRA, VXR_SURFACE_BGRA, 40, 24, 64, 38},
        {VXR_SURFACE_BGRA, VXR_SURFACE_RGBA, 64, 38, 29, 17},
        {VXR_SURFACE_NV12, VXR_SURFACE_NV12, 40, 24, 66, 38},
        {VXR_SURFACE_NV12, VXR_SURFACE_NV12, 64, 38, 30, 18},
        {VXR_SURFACE_YUV420P, VXR_SURFACE_YUV420P, 37, 21, 64, 40},
        {VXR_SURFACE_YUV420P, VXR_SURFACE_YUV420P, 64, 40, 29, 17},
        {VXR_SURFACE_BGRA, VXR_SURFACE_BGRA, 37, 21, 37, 21},
        {VXR_SURFACE_NV12, VXR_SURFACE_NV12, 38, 22, 38, 22},
        {VXR_SURFACE_YUV420P, VXR_SURFACE_YUV420P, 40, 20, 40, 20},
    };
    for (const Row& row : rows) {
        for (int32_t scaleType : {0, 1}) {
            for (Content picture : {kRamps, kNoise}) {
                SCOPED_TRACE(testing::Message()
                             << VXRSurfaceGetFormatName(row.in) << " " << row.w << "x" << row.h << " to " << row.ow
                             << "x" << row.oh << " scale " << scaleType << " picture " << picture);
                VXRInterfacePtr_T<VXRSurface> pCompute, pHost;
                ASSERT_NO_FATAL_FAILURE(
                    RunBoth(row.in, row.out, row.w, row.h, row.ow, row.oh, 0, scaleType, picture, pCompute, pHost));
                const bool identity = row.w == row.ow && row.h == row.oh;
                for (uint32_t i = 0; i < pHost->GetPlanesCount(); ++i) {
                    if (identity) {
                        ExpectPlanesMatch(pCompute->GetPlaneAt(i), pHost->GetPlaneAt(i), kExact, "identity");
                    } else if (scaleType == 0 || picture == kRamps) {
                        ExpectPlanesMatch(pCompute->GetPlaneAt(i), pHost->GetPlaneAt(i), kWithin1, "scaled");
                    } else {
                        int maxDiff = 0;
                        double meanDiff = 0;
                        PlaneDifference(pCompute->GetPlaneAt(i), pHost->GetPlaneAt(i), &maxDiff, &meanDiff);
                        EXPECT_LE(maxDiff, 2) << "plane " << i;
                        EXPECT_LT(meanDiff, 0.5) << "plane " << i;
                    }
                }
            }
        }
    }
}

// Converting and scaling in one request: the conversion's format pair and the scaler of the
// side the request takes.
TEST_F(ComputeKernelTest, ConvertAndScaleMatchesTheHost) {
    struct Row {
        VXR_SURFACE_FORMAT in, out;
        int32_t w, h, ow, oh;
        int32_t scaleType;
    };
    const Row rows[] = {
        {VXR_SURFACE_BGRA, VXR_SURFACE_NV12, 64, 36, 32, 18, 0},  // scaling first, then the conversion
        {VXR_SURFACE_NV12, VXR_SURFACE_BGRA, 32, 18, 64, 36, 1},  // conversion first
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << VXRSurfaceGetFormatName(row.in) << " scale " << row.scaleType);
        VXRInterfacePtr_T<VXRSurface> pCompute, pHost;
        ASSERT_NO_FATAL_FAILURE(
            RunBoth(row.in, row.out, row.w, row.h, row.ow, row.oh, 1, row.scaleType, kRamps, pCompute, pHost));
        for (uint32_t i = 0; i < pHost->GetPlanesCount(); ++i) {
            // Each step keeps its own tolerance of one (the conversion's truncated luma lies
            // below the host's on about half the pixels), so the two steps differ by two at most.
            int maxDiff = 0;
            double meanDiff = 0;
            PlaneDifference(pCompute->GetPlaneAt(i), pHost->GetPlaneAt(i), &maxDiff, &meanDiff);
            EXPECT_LE(maxDiff, 2) << "plane " << i;
        }
    }
}

TEST(ComputeLaunchSizeTest, CoversThePlaneInWholeGroups) {
    struct Row {
        size_t size[2], offset[2];
        size_t expectedSize[2], expectedOffset[2];
    };
    const Row rows[] = {
        {{1920, 1080}, {0, 0}, {960, 540}, {0, 0}},
        {{100, 100}, {0, 0}, {64, 52}, {0, 0}},
        {{100, 100}, {3, 0}, {64, 52}, {1, 0}},
    };
    const size_t local[2] = {64, 4}, pixels[2] = {2, 2};
    for (const Row& row : rows) {
        size_t size[2] = {row.size[0], row.size[1]}, offset[2] = {row.offset[0], row.offset[1]};
        EXPECT_EQ(2u, ComputeLaunchSize(size, local, offset, pixels, 2));
        EXPECT_EQ(row.expectedSize[0], size[0]);
        EXPECT_EQ(row.expectedSize[1], size[1]);
        EXPECT_EQ(row.expectedOffset[0], offset[0]);
        EXPECT_EQ(row.expectedOffset[1], offset[1]);
    }
    EXPECT_EQ(0u, DivUp(5, 0));
    EXPECT_EQ(3u, DivUp(5, 2));
}

// Only the last launch of a sequence waits for the queue: the intermediate step of a
// convert-and-scale and the earlier passes of a scaler never do.
TEST_F(ComputeKernelTest, OnlyTheLastLaunchFlushes) {
    struct Row {
        VXR_SURFACE_FORMAT in, out;
        int32_t w, h, ow, oh;
        int32_t scaleType;
    };
    const Row rows[] = {
        {VXR_SURFACE_BGRA, VXR_SURFACE_NV12, 64, 32, 32, 16, 1},        // BGRA scaler, then the conversion
        {VXR_SURFACE_BGRA, VXR_SURFACE_NV12, 32, 16, 64, 32, 1},        // conversion, then NV12 luma and chroma
        {VXR_SURFACE_YUV420P, VXR_SURFACE_YUV420P, 32, 16, 48, 24, 0},  // Y, U and V passes
        {VXR_SURFACE_NV12, VXR_SURFACE_YUV420P, 32, 16, 32, 16, 0},     // chroma launch, then the luma copy
        {VXR_SURFACE_BGRA, VXR_SURFACE_RGBA, 32, 16, 32, 16, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << VXRSurfaceGetFormatName(row.in) << " to " << VXRSurfaceGetFormatName(row.out)
                                        << " " << row.ow << "x" << row.oh);
        VXRInterfacePtr_T<VXRSurface> pIn = MakePicture(row.in, row.w, row.h, kRamps);
        ASSERT_EQ(VXR_OK, pIn->Convert(VXR_MEMORY_KVB));
        VXRInterfacePtr_T<VXRSurface> pOut = Alloc(VXR_MEMORY_KVB, row.out, row.ow, row.oh);
        VXRInterfacePtr_T<VideoConverterKernel> pKernel = MakeKernel(VXR_MEMORY_KVB, row.in, row.out);
        // The first call makes the scalers; count the second.
        ASSERT_EQ(VXR_OK, pKernel->ConvertAndScale(pIn, pOut, 0, row.scaleType));
        Kvb().Reset();
        ASSERT_EQ(VXR_OK, pKernel->ConvertAndScale(pIn, pOut, 0, row.scaleType));
        EXPECT_EQ(1u, Kvb().FinishCalls());
        EXPECT_EQ(0u, Kvb().FlushCalls());
    }
}

// The whole image under a compute plane (its row padding included), as rows of bytes.
struct ImageBytes {
    size_t width = 0, height = 0, pixel = 0;  // in pixels, rows, bytes per pixel
    std::vector<uint8_t> bytes;
};

void ImageOf(VXRDeviceCompute* pDevice, VXRPlane* pPlane, ImageBytes* pImage) {
    cl_mem image = static_cast<cl_mem>(pPlane->GetNative());
    const CLFunctionTable* cl = pDevice->GetCLFunctionTable();
    ASSERT_EQ(CL_SUCCESS, cl->clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof(size_t), &pImage->width, nullptr));
    ASSERT_EQ(CL_SUCCESS, cl->clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof(size_t), &pImage->height, nullptr));
    ASSERT_EQ(CL_SUCCESS, cl->clGetImageInfo(image, CL_IMAGE_ELEMENT_SIZE, sizeof(size_t), &pImage->pixel, nullptr));
    pImage->bytes.resize(pImage->width * pImage->height * pImage->pixel);
    const size_t origin[3] = {0, 0, 0}, region[3] = {pImage->width, pImage->height, 1};
    ASSERT_EQ(VXR_OK, pDevice->CopyImageToHost(pImage->bytes.data(), image, origin, region,
                                               pImage->width * pImage->pixel, true));
}

void FillImage(VXRDeviceCompute* pDevice, VXRPlane* pPlane, uint8_t value) {
    ImageBytes image;
    ASSERT_NO_FATAL_FAILURE(ImageOf(pDevice, pPlane, &image));
    std::fill(image.bytes.begin(), image.bytes.end(), value);
    const size_t origin[3] = {0, 0, 0}, region[3] = {image.width, image.height, 1};
    ASSERT_EQ(VXR_OK, pDevice->CopyImageFromHost(pPlane->GetNative(), origin, image.bytes.data(), region,
                                                 image.width * image.pixel, true));
}

// Writes stay inside the destination rectangle, counted once from its offset: odd-sized
// pictures (the 2 x 2 programs' last block reaches one column and row past them, into the
// image's padding) and rectangles that do not start at the origin. The odd widths (and their
// chroma widths) end one byte before a 4-byte group: the stand-in writes one-byte images in whole 4-byte groups, so a
// write at a group's first byte also fills the rest of that group. Every byte of the images
// around the rectangle keeps a sentinel; the rectangle matches the host.
TEST_F(ComputeKernelTest, WritesStayInsideTheDestinationRectangle) {
    struct Row {
        VXR_SURFACE_FORMAT in, out;
        int32_t x, y, w, h;  // a crop of a surface of w + x + 2 by h + y + 2; none at (0, 0)
        Tolerance tolerance;
    };
    const Row rows[] = {
        {VXR_SURFACE_BGRA, VXR_SURFACE_NV12, 0, 0, 7, 5, kTruncated},
        {VXR_SURFACE_NV12, VXR_SURFACE_BGRA, 0, 0, 7, 5, kWithin1},
        {VXR_SURFACE_YUV420P, VXR_SURFACE_BGRA, 0, 0, 15, 3, kWithin1},
        {VXR_SURFACE_BGRA, VXR_SURFACE_YUV420P, 0, 0, 15, 3, kTruncated},
        {VXR_SURFACE_BGRA, VXR_SURFACE_YUV420P, 4, 2, 10, 6, kTruncated},
        {VXR_SURFACE_YUV420P, VXR_SURFACE_BGRA, 4, 2, 9, 5, kWithin1},
        // Odd offsets: each pixel takes the chroma of its own source position.
        {VXR_SURFACE_NV12, VXR_SURFACE_BGRA, 3, 3, 8, 8, kWithin1},
        {VXR_SURFACE_YUV420P, VXR_SURFACE_BGRA, 1, 3, 9, 5, kWithin1},
        {VXR_SURFACE_BGRA, VXR_SURFACE_RGBA, 3, 1, 9, 5, kExact},
        {VXR_SURFACE_NV12, VXR_SURFACE_YUV420P, 4, 2, 10, 6, kExact},
        {VXR_SURFACE_YUV420P, VXR_SURFACE_NV12, 4, 2, 10, 6, kExact},
    };
    const uint8_t kSentinel = 0xA5;
    VXRInterfacePtr_TAdapted<VXRDeviceCompute> pDevice(m_pContext->GetDevice(VXR_MEMORY_KVB));
    ASSERT_NE(pDevice, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << VXRSurfaceGetFormatName(row.in) << " to " << VXRSurfaceGetFormatName(row.out)
                                        << " at " << row.x << "," << row.y << " " << row.w << "x" << row.h);
        const bool crop = row.x != 0 || row.y != 0;
        const int32_t fullW = crop ? row.w + row.x + 2 : row.w, fullH = crop ? row.h + row.y + 2 : row.h;
        VXRInterfacePtr_T<VXRSurface> pIn = MakePicture(row.in, row.w, row.h, kNoise);
        VXRInterfacePtr_T<VXRSurface> pInHost = MakePicture(row.in, row.w, row.h, kNoise);
        ASSERT_EQ(VXR_OK, pIn->Convert(VXR_MEMORY_KVB));
        VXRInterfacePtr_T<VXRSurface> pOut = Alloc(VXR_MEMORY_KVB, row.out, fullW, fullH);
        VXRInterfacePtr_T<VXRSurface> pHost = Alloc(VXR_MEMORY_HOST, row.out, fullW, fullH);
        VXRInterfacePtr_TAdapted<VXRSurfaceEx> pOutEx(pOut), pHostEx(pHost);
        ASSERT_NE(pOutEx, nullptr);
        std::vector<VXRPlane*> planes;
        for (uint32_t i = 0; i < pOut->GetPlanesCount(); ++i) {
            planes.push_back(pOut->GetPlaneAt(i));
            ASSERT_NO_FATAL_FAILURE(FillImage(pDevice, planes.back(), kSentinel));
        }
        if (crop) {
            ASSERT_EQ(VXR_OK, pOutEx->SetCrop(row.x, row.y, row.w, row.h));
            ASSERT_EQ(VXR_OK, pHostEx->SetCrop(row.x, row.y, row.w, row.h));
        }
        ASSERT_EQ(VXR_OK, MakeKernel(VXR_MEMORY_KVB, row.in, row.out)->ConvertAndScale(pIn, pOut, 0, 0));
        ASSERT_EQ(VXR_OK, MakeKernel(VXR_MEMORY_HOST, row.in, row.out)->ConvertAndScale(pInHost, pHost, 0, 0));

        for (uint32_t i = 0; i < planes.size(); ++i) {
            VXRPlane* pPlane = pOut->GetPlaneAt(i);
            ImageBytes image;
            ASSERT_NO_FATAL_FAILURE(ImageOf(pDevice, planes[i], &image));
            const size_t n = image.pixel, left = pPlane->GetOffsetX(), top = pPlane->GetOffsetY();
            const size_t right = left + pPlane->GetWidth(), bottom = top + pPlane->GetHeight();
            for (size_t b = 0; b < image.bytes.size(); ++b) {
                const size_t x = b % (image.width * n) / n, y = b / (image.width * n);
                if (x >= left && x < right && y >= top && y < bottom) continue;
                ASSERT_EQ(kSentinel, image.bytes[b]) << "plane " << i << " written outside at " << x << ", " << y;
            }
        }
        ASSERT_EQ(VXR_OK, pOut->Convert(VXR_MEMORY_HOST));
        for (uint32_t i = 0; i < pOut->GetPlanesCount(); ++i) {
            ExpectPlanesMatch(pOut->GetPlaneAt(i), pHost->GetPlaneAt(i), i == 0 ? row.tolerance : kWithin1, "inside");
        }
    }
}

// A colour matrix that cannot be placed on the device fails that conversion, and the next one
// builds it again instead of launching without it.
TEST_F(ComputeKernelTest, AMissingColourMatrixIsReportedAndRebuilt) {
    VXRInterfacePtr_T<VXRSurface> pIn = MakePicture(VXR_SURFACE_NV12, 16, 8, kRamps);
    VXRInterfacePtr_T<VXRSurface> pInHost = MakePicture(VXR_SURFACE_NV12, 16, 8, kRamps);
    ASSERT_EQ(VXR_OK, pIn->Convert(VXR_MEMORY_KVB));
    VXRInterfacePtr_T<VXRSurface> pOut = Alloc(VXR_MEMORY_KVB, VXR_SURFACE_BGRA, 16, 8);
    VXRInterfacePtr_T<VXRSurface> pHost = Alloc(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, 16, 8);
    VXRInterfacePtr_T<VideoConverterKernel> pKernel = MakeKernel(VXR_MEMORY_KVB, VXR_SURFACE_NV12, VXR_SURFACE_BGRA);
    Kvb().FailCall("clCreateBuffer", -5 /* CL_OUT_OF_RESOURCES */, 0, 0);
    EXPECT_NE(VXR_OK, pKernel->ConvertAndScale(pIn, pOut, 1, 0));
    Kvb().Reset();
    ASSERT_EQ(VXR_OK, pKernel->ConvertAndScale(pIn, pOut, 1, 0));
    ASSERT_EQ(VXR_OK, pOut->Convert(VXR_MEMORY_HOST));
    ASSERT_EQ(VXR_OK,
              MakeKernel(VXR_MEMORY_HOST, VXR_SURFACE_NV12, VXR_SURFACE_BGRA)->ConvertAndScale(pInHost, pHost, 1, 0));
    ExpectPlanesMatch(pOut->GetPlaneAt(0), pHost->GetPlaneAt(0), kWithin1, "after the rebuild");
}

// A kernel object the device could not make: the pair and the scalers answer at their call,
// with nothing launched.
TEST_F(ComputeKernelTest, AMissingKernelObjectIsReported) {
    VXRInterfacePtr_T<VXRSurface> pIn = MakePicture(VXR_SURFACE_BGRA, 16, 8, kRamps);
    ASSERT_EQ(VXR_OK, pIn->Convert(VXR_MEMORY_KVB));
    VXRInterfacePtr_T<VXRSurface> pSame = Alloc(VXR_MEMORY_KVB, VXR_SURFACE_NV12, 16, 8);
    VXRInterfacePtr_T<VXRSurface> pScaled = Alloc(VXR_MEMORY_KVB, VXR_SURFACE_BGRA, 8, 4);
    Kvb().FailCall("clCreateKernel", -5 /* CL_OUT_OF_RESOURCES */, 0, 0);
    VXRInterfacePtr_T<VideoConverterKernel> pPair = MakeKernel(VXR_MEMORY_KVB, VXR_SURFACE_BGRA, VXR_SURFACE_NV12);
    VXRInterfacePtr_T<VideoConverterKernel> pScaling = MakeKernel(VXR_MEMORY_KVB, VXR_SURFACE_BGRA, VXR_SURFACE_BGRA);
    ASSERT_NE(pPair, nullptr);
    ASSERT_NE(pScaling, nullptr);
    EXPECT_NE(VXR_OK, pPair->ConvertAndScale(pIn, pSame, 0, 0));
    for (int32_t scaleType : {0, 1}) EXPECT_NE(VXR_OK, pScaling->ConvertAndScale(pIn, pScaled, 0, scaleType));
}

}  // namespace
