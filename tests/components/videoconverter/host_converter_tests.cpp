// The host conversion kernels on surfaces: the edge values of both colour paths, chroma
// averaging, RGBA against BGRA, the lossless pairs, and pictures of odd size on attached
// surfaces of exact size (allocated ones have padding that would hide an over-run).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "converter_test_support.h"
#include "support/cpumask.h"
#include "host/converterkernelhost.h"
#include "vxr/vxr.h"

using namespace vxr;

namespace {

// Rounds up to the next even number: 1 gives 2, 3 gives 4, 4 stays 4. It sizes the even twins of
// odd pictures and the luma plane of attached YUV blocks.
int32_t Even(int32_t v) { return (v + 1) & ~1; }

// Each test gets its own context, which is terminated at the end, plus the memory blocks behind
// any surfaces made by Attach.
class HostConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        VXRInterfacePtr_T<VXRContext> pContext;
        // An ASSERT failing in SetUp ends the test before its body runs, so the body may assume
        // m_pContext is set.
        ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
        m_pContext = VXRInterfacePtr_TAdapted<VXRContextEx>(pContext);
        ASSERT_NE(nullptr, m_pContext.GetPtr());
    }
    // The test body's surfaces are gone by now; the blocks they were attached over are freed
    // before the context is terminated.
    void TearDown() override {
        m_attached.clear();
        m_pContext->Terminate();
    }

    // Allocated surfaces may carry padding beyond the picture, so they suit value checks but
    // cannot reveal a kernel writing past the picture.
    VXRInterfacePtr_T<VXRSurface> Alloc(VXR_SURFACE_FORMAT format, int32_t width, int32_t height) {
        return vxr::test::AllocHost(m_pContext, format, width, height);
    }
    // A surface over a block of exactly the bytes the format needs at that size.
    VXRInterfacePtr_T<VXRSurface> Attach(VXR_SURFACE_FORMAT format, int32_t width, int32_t height) {
        // The pitch is the exact row size: 4 bytes per pixel for BGRA and RGBA, and the even width
        // for the YUV formats, whose chroma rows are half of it.
        int32_t pitch = 0;
        size_t bytes = 0;
        if (format == VXR_SURFACE_BGRA || format == VXR_SURFACE_RGBA) {
            pitch = 4 * width;
            bytes = static_cast<size_t>(pitch) * height;
        } else {
            pitch = Even(width);
            // For width 3 and height 3, luma is 4 x 4 = 16 bytes and the chroma part 4 x 2 = 8
            // bytes, 24 bytes in all.
            const size_t luma = static_cast<size_t>(pitch) * Even(height);
            bytes = luma + static_cast<size_t>(pitch) * (Even(height) / 2);  // NV12: one UV row per two rows;
        }                                                                    // YUV420P: two half rows
        m_attached.emplace_back(new uint8_t[bytes]);
        // The fill with 0xEE makes bytes the picture never wrote recognisable, rather than
        // whatever the allocator left.
        std::memset(m_attached.back().get(), 0xEE, bytes);
        VXRInterfacePtr_T<VXRSurface> pSurface;
        // The surface only points into the block; m_attached keeps the block alive until TearDown.
        EXPECT_EQ(VXR_OK, m_pContext->AttachHostSurface(format, width, height, pitch, 0, m_attached.back().get(),
                                                        &pSurface, nullptr));
        return pSurface;
    }

    VXRInterfacePtr_TAdapted<VXRContextEx> m_pContext;
    std::vector<std::unique_ptr<uint8_t[]>> m_attached;
};

// x is a byte offset within the row, not a pixel index, so callers pass 4 * x for a BGRA pixel.
// Rows step by the plane's own pitch, so surfaces with different pitches are addressed alike.
uint8_t* At(VXRSurface* pSurface, uint32_t plane, int32_t x, int32_t y) {
    VXRPlane* p = pSurface->GetPlaneAt(plane);
    return static_cast<uint8_t*>(p->GetNative()) + static_cast<ptrdiff_t>(y) * p->GetHPitch() + x;
}

// Every byte of every plane's picture from a generator.
template <class F>
void Fill(VXRSurface* pSurface, F value) {
    // The generator gets the plane index, the byte offset in the row and the row, and is called in
    // that order, so a seeded random generator gives the same picture on every run.
    for (uint32_t i = 0; i < pSurface->GetPlanesCount(); ++i) {
        VXRPlane* p = pSurface->GetPlaneAt(i);
        // Only the picture's bytes are written, never the padding past width x pixel size.
        const int32_t rowBytes = p->GetWidth() * p->GetPixelSizeInBytes();
        for (int32_t y = 0; y < p->GetHeight(); ++y) {
            for (int32_t x = 0; x < rowBytes; ++x) At(pSurface, i, x, y)[0] = value(i, x, y);
        }
    }
}

// Whether two surfaces hold the same bytes over the first width x height pixels of plane 0
// (and the matching part of the other planes).
::testing::AssertionResult SamePictures(VXRSurface* pA, VXRSurface* pB, int32_t width, int32_t height) {
    for (uint32_t i = 0; i < pA->GetPlanesCount(); ++i) {
        VXRPlane* p = pA->GetPlaneAt(i);
        // Planes after the first are taken as subsampled by two both ways, so the sizes round up:
        // width 641 gives 321 chroma samples per row.
        const int32_t sub = i == 0 ? 1 : 2;
        const int32_t rowBytes = (width + sub - 1) / sub * p->GetPixelSizeInBytes();
        for (int32_t y = 0; y < (height + sub - 1) / sub; ++y) {
            // Rows are compared through At, so the two surfaces may differ in pitch. pB must have
            // at least as many planes as pA.
            if (std::memcmp(At(pA, i, 0, y), At(pB, i, 0, y), static_cast<size_t>(rowBytes)) != 0) {
                return ::testing::AssertionFailure() << "plane " << i << " row " << y << " differs";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- YUV to RGB ---------------------------------------------------------------------------

TEST_F(HostConverterTest, YUVToRGBEdgeValuesOnBothPaths) {
    struct Row {
        int profile;
        uint8_t y, u, v;
        // Two expected columns, because the plain and SSE2 rows may differ. With profile 1 and Y
        // 235 the oracle gives 298.082 x 219 / 256 ≈ 254.9998, just below 255, and that row is the
        // only one where the columns part.
        uint8_t scalar[3];  // R, G, B
        uint8_t sse2[3];
    };
    const Row rows[] = {
        {1, 16, 128, 128, {0, 0, 0}, {0, 0, 0}},
        {1, 235, 128, 128, {255, 255, 255}, {254, 254, 254}},
        {0, 235, 128, 128, {219, 219, 219}, {219, 219, 219}},
        {1, 128, 128, 128, {130, 130, 130}, {130, 130, 130}},
        {0, 16, 128, 128, {0, 0, 0}, {0, 0, 0}},
        {1, 255, 255, 128, {255, 251, 255}, {255, 251, 255}},  // blue beyond 2^31 in 32-bit sums
        {0, 255, 255, 128, {239, 196, 255}, {239, 196, 255}},
    };
    // A 2 x 2 NV12 picture has one chroma pair, so a single U and V applies to all four pixels.
    VXRInterfacePtr_T<VXRSurface> pIn = Alloc(VXR_SURFACE_NV12, 2, 2);
    for (bool scalar : {true, false}) {
        // SSE2 is skipped where the processor lacks it rather than failed.
        if (!scalar && !ConverterCpu::HasSSE2()) continue;
        vxr::test::ScopedCpuFeatureMask mask(scalar ? 0u : VXR_CPU_ALL);  // 0: the plain rows
        for (VXR_SURFACE_FORMAT format : {VXR_SURFACE_BGRA, VXR_SURFACE_RGBA}) {
            // One kernel for all rows: its table follows the profile.
            NV12_to_BGRA_KernelHost kernel(m_pContext->GetHostDevice(), m_pContext);
            // BGRA and RGBA outputs are made by the same kernel type; the output surface's format
            // picks the byte order checked below.
            VXRInterfacePtr_T<VXRSurface> pOut = Alloc(format, 2, 2);
            for (const Row& row : rows) {
                SCOPED_TRACE(testing::Message()
                             << (scalar ? "scalar" : "SSE2") << " format " << format << " profile " << row.profile
                             << " YUV " << int(row.y) << " " << int(row.u) << " " << int(row.v));
                Fill(pIn, [&](uint32_t plane, int32_t x, int32_t) {
                    // In the interleaved chroma plane, even bytes get U and odd bytes get V.
                    return plane == 0 ? row.y : x % 2 ? row.v : row.u;
                });
                ASSERT_EQ(VXR_OK, kernel.Convert(pIn, pOut, row.profile, true));
                const uint8_t* expected = scalar ? row.scalar : row.sse2;
                for (int32_t i = 0; i < 4; ++i) {
                    const uint8_t* pixel = At(pOut, 0, 4 * (i % 2), i / 2);
                    // Red sits at byte 0 for RGBA and byte 2 for BGRA; green is always byte 1 and
                    // alpha byte 3, which must be opaque.
                    const int r = format == VXR_SURFACE_RGBA ? 0 : 2;
                    EXPECT_EQ(expected[0], pixel[r]);
                    EXPECT_EQ(expected[1], pixel[1]);
                    EXPECT_EQ(expected[2], pixel[2 - r]);
                    EXPECT_EQ(255, pixel[3]);
                }
            }
        }
    }
}

// ---- RGB to YUV ---------------------------------------------------------------------------

TEST_F(HostConverterTest, RGBToYUVEdgeValues) {
    struct Row {
        int profile;
        uint8_t rgb[3];
        uint8_t yuv[3];
    };
    const Row rows[] = {
        {0, {0, 0, 0}, {16, 128, 128}},        {1, {0, 0, 0}, {16, 128, 128}},  {0, {255, 255, 255}, {255, 128, 128}},
        {1, {255, 255, 255}, {235, 128, 128}}, {0, {255, 0, 0}, {92, 84, 255}}, {1, {255, 0, 0}, {63, 102, 240}},
    };
    for (VXR_SURFACE_FORMAT input : {VXR_SURFACE_BGRA, VXR_SURFACE_RGBA}) {
        BGRA_to_NV12_KernelHost toNV12(m_pContext->GetHostDevice(), m_pContext);
        BGRA_to_YUV420P_KernelHost toYUV420P(m_pContext->GetHostDevice(), m_pContext);
        VXRInterfacePtr_T<VXRSurface> pIn = Alloc(input, 2, 2);
        VXRInterfacePtr_T<VXRSurface> pNV12 = Alloc(VXR_SURFACE_NV12, 2, 2);
        VXRInterfacePtr_T<VXRSurface> pYUV420P = Alloc(VXR_SURFACE_YUV420P, 2, 2);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "input " << input << " profile " << row.profile << " RGB "
                                            << int(row.rgb[0]) << " " << int(row.rgb[1]) << " " << int(row.rgb[2]));
            const int r = input == VXR_SURFACE_RGBA ? 0 : 2;
            Fill(pIn, [&](uint32_t, int32_t x, int32_t) {
                const int byte = x % 4;
                // Alpha is set to 0x33 so that a kernel mixing alpha into the colour would change
                // the result.
                return byte == 3 ? uint8_t(0x33) : byte == r ? row.rgb[0] : byte == 1 ? row.rgb[1] : row.rgb[2];
            });
            ASSERT_EQ(VXR_OK, toNV12.Convert(pIn, pNV12, row.profile, true));
            ASSERT_EQ(VXR_OK, toYUV420P.Convert(pIn, pYUV420P, row.profile, true));
            for (int32_t i = 0; i < 4; ++i) {
                EXPECT_EQ(row.yuv[0], *At(pNV12, 0, i % 2, i / 2));
                EXPECT_EQ(row.yuv[0], *At(pYUV420P, 0, i % 2, i / 2));
            }
            // NV12 stores the chroma sample as U at byte 0 and V at byte 1 of plane 1, while
            // YUV420P stores U and V in planes 1 and 2.
            EXPECT_EQ(row.yuv[1], *At(pNV12, 1, 0, 0));
            EXPECT_EQ(row.yuv[2], *At(pNV12, 1, 1, 0));
            EXPECT_EQ(row.yuv[1], *At(pYUV420P, 1, 0, 0));
            EXPECT_EQ(row.yuv[2], *At(pYUV420P, 2, 0, 0));
        }
    }
}

// The same colours stored as BGRA and as RGBA (with different alpha) give the same bytes.
TEST_F(HostConverterTest, RGBAAndBGRAGiveTheSameYUV) {
    std::mt19937 random(7);
    VXRInterfacePtr_T<VXRSurface> pBGRA = Alloc(VXR_SURFACE_BGRA, 62, 30);
    VXRInterfacePtr_T<VXRSurface> pRGBA = Alloc(VXR_SURFACE_RGBA, 62, 30);
    // Seed 7 keeps the picture the same from run to run.
    Fill(pBGRA, [&](uint32_t, int32_t, int32_t) { return static_cast<uint8_t>(random()); });
    for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 62; ++x) {
            const uint8_t* s = At(pBGRA, 0, 4 * x, y);
            uint8_t* d = At(pRGBA, 0, 4 * x, y);
            // The RGBA copy swaps red and blue and inverts alpha, so equal outputs show that alpha
            // is ignored and that the byte order is read from the format.
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = static_cast<uint8_t>(~s[3]);
        }
    }
    for (int profile : {0, 1}) {
        // One kernel type takes both inputs; the input surface's format decides where red is read.
        BGRA_to_YUV420P_KernelHost kernel(m_pContext->GetHostDevice(), m_pContext);
        VXRInterfacePtr_T<VXRSurface> pFromBGRA = Alloc(VXR_SURFACE_YUV420P, 62, 30);
        VXRInterfacePtr_T<VXRSurface> pFromRGBA = Alloc(VXR_SURFACE_YUV420P, 62, 30);
        ASSERT_EQ(VXR_OK, kernel.Convert(pBGRA, pFromBGRA, profile, true));
        ASSERT_EQ(VXR_OK, kernel.Convert(pRGBA, pFromRGBA, profile, true));
        EXPECT_TRUE(SamePictures(pFromBGRA, pFromRGBA, 62, 30)) << "profile " << profile;
    }
}

// Chroma averages each colour byte of a block rounding half up: 100, 100, 100, 101 gives 100
// and 100, 101, 101, 101 gives 101, seen through V, which tells 100 from 101 apart.
TEST_F(HostConverterTest, ChromaAveragesTheBlockRoundingHalfUp) {
    // The blocks are in row-major pixel order and average to 100.25 and 100.75, which round half
    // up to 100 and 101.
    const uint8_t blocks[2][4] = {{100, 100, 100, 101}, {100, 101, 101, 101}};
    const int averages[2] = {100, 101};
    BGRA_to_NV12_KernelHost kernel(m_pContext->GetHostDevice(), m_pContext);
    VXRInterfacePtr_T<VXRSurface> pIn = Alloc(VXR_SURFACE_BGRA, 2, 2);
    VXRInterfacePtr_T<VXRSurface> pOut = Alloc(VXR_SURFACE_NV12, 2, 2);
    // Profile 0 V for red 100 is 130.922 x 100 / 256 + 128 ≈ 179.14, rounding to 179; for 101 it
    // is ≈ 179.65, rounding to 180. Because the two differ, V can show the average.
    ASSERT_NE(vxr::test::ClampRound(vxr::test::RGBToYUVValue(0, 2, 100, 0, 0)),
              vxr::test::ClampRound(vxr::test::RGBToYUVValue(0, 2, 101, 0, 0)));
    for (int b = 0; b < 2; ++b) {
        // Byte 2 of a BGRA pixel is red, and x / 4 is the pixel column; every other byte, alpha
        // included, is zero.
        Fill(pIn, [&](uint32_t, int32_t x, int32_t y) { return x % 4 == 2 ? blocks[b][2 * y + x / 4] : uint8_t(0); });
        ASSERT_EQ(VXR_OK, kernel.Convert(pIn, pOut, 0, true));
        EXPECT_EQ(vxr::test::ClampRound(vxr::test::RGBToYUVValue(0, 2, averages[b], 0, 0)), *At(pOut, 1, 1, 0));
    }
}

// ---- lossless pairs -----------------------------------------------------------------------

TEST_F(HostConverterTest, SwapAndRepackRoundTripsAreExact) {
    std::mt19937 random(11);
    auto noise = [&](uint32_t, int32_t, int32_t) { return static_cast<uint8_t>(random()); };

    // The odd size 37 x 21 exercises the tail of each row in the swap.
    VXRInterfacePtr_T<VXRSurface> pBGRA = Alloc(VXR_SURFACE_BGRA, 37, 21);
    VXRInterfacePtr_T<VXRSurface> pRGBA = Alloc(VXR_SURFACE_RGBA, 37, 21);
    VXRInterfacePtr_T<VXRSurface> pBack = Alloc(VXR_SURFACE_BGRA, 37, 21);
    Fill(pBGRA, noise);
    BGRA_to_RGBA_KernelHost swap(m_pContext->GetHostDevice(), m_pContext);
    // The same kernel type converts in both directions, since swapping red and blue is its own
    // inverse.
    ASSERT_EQ(VXR_OK, swap.Convert(pBGRA, pRGBA, 0, true));
    ASSERT_EQ(VXR_OK, swap.Convert(pRGBA, pBack, 0, true));
    EXPECT_TRUE(SamePictures(pBGRA, pBack, 37, 21));
    // The last pixel, at column 36 of row 20, is checked separately so a missed row tail cannot
    // pass unnoticed.
    const uint8_t* s = At(pBGRA, 0, 4 * 36, 20);
    const uint8_t* d = At(pRGBA, 0, 4 * 36, 20);
    EXPECT_EQ((std::vector<uint8_t>{s[2], s[1], s[0], s[3]}), (std::vector<uint8_t>{d[0], d[1], d[2], d[3]}));

    // The NV12 pictures are even, 38 x 22, so their chroma planes hold whole samples.
    VXRInterfacePtr_T<VXRSurface> pNV12 = Alloc(VXR_SURFACE_NV12, 38, 22);
    VXRInterfacePtr_T<VXRSurface> pYUV420P = Alloc(VXR_SURFACE_YUV420P, 38, 22);
    VXRInterfacePtr_T<VXRSurface> pNV12Back = Alloc(VXR_SURFACE_NV12, 38, 22);
    Fill(pNV12, noise);
    NV12_to_YUV420P_KernelHost split(m_pContext->GetHostDevice(), m_pContext);
    YUV420P_to_NV12_KernelHost join(m_pContext->GetHostDevice(), m_pContext);
    ASSERT_EQ(VXR_OK, split.Convert(pNV12, pYUV420P, 0, true));
    ASSERT_EQ(VXR_OK, join.Convert(pYUV420P, pNV12Back, 0, true));
    EXPECT_TRUE(SamePictures(pNV12, pNV12Back, 38, 22));
    // Sample 18 of chroma row 10 sits at bytes 36 and 37 of the NV12 chroma row, and at index 18
    // of the U and V planes.
    EXPECT_EQ(*At(pNV12, 1, 2 * 18, 10), *At(pYUV420P, 1, 18, 10));
    EXPECT_EQ(*At(pNV12, 1, 2 * 18 + 1, 10), *At(pYUV420P, 2, 18, 10));
}

// ---- odd sizes ----------------------------------------------------------------------------

struct OddCase {
    // The picture size in pixels; at least one side is odd in every instantiated case.
    int32_t width, height;
    // One of the two is RGB and the other YUV, which decides the kernel built below.
    VXR_SURFACE_FORMAT input, output;
};

class HostConverterOddSizeTest : public HostConverterTest, public ::testing::WithParamInterface<OddCase> {};

// Converts on attached surfaces of exact size and compares with the conversion of the same
// picture made even by repeating its last column and row (RGB input), or with the top-left
// part of the even conversion (RGB output).
TEST_P(HostConverterOddSizeTest, ReadsAndWritesOnlyInsideThePictures) {
    const OddCase param = GetParam();
    const int32_t width = param.width, height = param.height;
    const int32_t evenWidth = Even(width), evenHeight = Even(height);
    const bool toYUV = param.input == VXR_SURFACE_BGRA || param.input == VXR_SURFACE_RGBA;
    // The seed depends on the size, so each case gets its own reproducible noise.
    std::mt19937 random(static_cast<uint32_t>(width * 7 + height));
    auto noise = [&](uint32_t, int32_t, int32_t) { return static_cast<uint8_t>(random()); };
    VXRDevice* pDevice = m_pContext->GetHostDevice();

    // Attached at exact size, so any read or write past the picture leaves the block.
    VXRInterfacePtr_T<VXRSurface> pIn = Attach(param.input, width, height);
    Fill(pIn, noise);
    VXRInterfacePtr_T<VXRSurface> pEvenIn = Alloc(param.input, evenWidth, evenHeight);
    for (uint32_t i = 0; i < pIn->GetPlanesCount(); ++i) {
        VXRPlane* p = pIn->GetPlaneAt(i);
        const int32_t size = p->GetPixelSizeInBytes();
        // The even copy repeats the last column and row of each plane.
        for (int32_t y = 0; y < pEvenIn->GetPlaneAt(i)->GetHeight(); ++y) {
            for (int32_t x = 0; x < pEvenIn->GetPlaneAt(i)->GetWidth() * size; ++x) {
                // The pixel index is clamped and the byte within the pixel kept: for width 3 and
                // 4-byte pixels, byte 13 (pixel 3, byte 1) reads byte 9 (pixel 2, byte 1).
                const int32_t sx = std::min(x / size, p->GetWidth() - 1) * size + x % size;
                *At(pEvenIn, i, x, y) = *At(pIn, i, sx, std::min(y, p->GetHeight() - 1));
            }
        }
    }

    for (bool scalar : {true, false}) {
        // Only YUV input is run a second time with SSE2; RGB to YUV is checked on the plain path
        // alone.
        if (!scalar && (toYUV || !ConverterCpu::HasSSE2())) continue;
        vxr::test::ScopedCpuFeatureMask mask(scalar ? 0u : VXR_CPU_ALL);  // 0: the plain rows
        std::unique_ptr<VideoConverterKernelHost> kernel;
        // Exactly one of these four conditions holds for each case, since the input is either RGB
        // or one of the two YUV formats.
        if (toYUV && param.output == VXR_SURFACE_NV12) kernel.reset(new BGRA_to_NV12_KernelHost(pDevice, m_pContext));
        if (toYUV && param.output != VXR_SURFACE_NV12)
            kernel.reset(new BGRA_to_YUV420P_KernelHost(pDevice, m_pContext));
        if (param.input == VXR_SURFACE_NV12) kernel.reset(new NV12_to_BGRA_KernelHost(pDevice, m_pContext));
        if (param.input == VXR_SURFACE_YUV420P) kernel.reset(new YUV420P_to_BGRA_KernelHost(pDevice, m_pContext));
        kernel->Acquire();  // released by the unique_ptr, not by Release

        VXRInterfacePtr_T<VXRSurface> pOut = Attach(param.output, width, height);
        // Both profiles convert into the same pair of outputs, each overwriting the previous
        // result.
        VXRInterfacePtr_T<VXRSurface> pEvenOut = Alloc(param.output, evenWidth, evenHeight);
        for (int profile : {0, 1}) {
            SCOPED_TRACE(testing::Message() << (scalar ? "scalar" : "SSE2") << " profile " << profile);
            ASSERT_EQ(VXR_OK, kernel->Convert(pIn, pOut, profile, true));
            ASSERT_EQ(VXR_OK, kernel->Convert(pEvenIn, pEvenOut, profile, true));
            // A YUV output has even planes: all of it is compared, its padding column and row too.
            EXPECT_TRUE(SamePictures(pOut, pEvenOut, toYUV ? evenWidth : width, toYUV ? evenHeight : height));
        }
        // release() takes the pointer out of the unique_ptr before Release is called, so the
        // unique_ptr does not delete it as well.
        kernel.release()->Release();
    }
}

// Sizes 1, 3 and 641 x 481 cover a single pixel, a short tail and a large picture, plus the mixed
// 3 x 1 and 1 x 3 cases.
INSTANTIATE_TEST_SUITE_P(Sizes, HostConverterOddSizeTest,
                         ::testing::Values(OddCase{1, 1, VXR_SURFACE_BGRA, VXR_SURFACE_NV12},
                                           OddCase{3, 3, VXR_SURFACE_RGBA, VXR_SURFACE_YUV420P},
                                           OddCase{641, 481, VXR_SURFACE_BGRA, VXR_SURFACE_NV12},
                                           OddCase{641, 481, VXR_SURFACE_RGBA, VXR_SURFACE_YUV420P},
                                           OddCase{1, 1, VXR_SURFACE_NV12, VXR_SURFACE_BGRA},
                                           OddCase{3, 3, VXR_SURFACE_YUV420P, VXR_SURFACE_RGBA},
                                           OddCase{641, 481, VXR_SURFACE_NV12, VXR_SURFACE_BGRA},
                                           OddCase{641, 481, VXR_SURFACE_YUV420P, VXR_SURFACE_RGBA},
                                           OddCase{3, 1, VXR_SURFACE_NV12, VXR_SURFACE_RGBA},
                                           OddCase{1, 3, VXR_SURFACE_BGRA, VXR_SURFACE_YUV420P}),
                         [](const ::testing::TestParamInfo<OddCase>& info) {
                             // Formats appear by their numeric value, as in
                             // 641x481_<input>to<output>, which keeps the names valid identifiers.
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "_" +
                                    std::to_string(info.param.input) + "to" + std::to_string(info.param.output);
                         });

// ---- refusals -----------------------------------------------------------------------------

TEST_F(HostConverterTest, BadProfilesAndForeignFormatsAreRefused) {
    NV12_to_BGRA_KernelHost kernel(m_pContext->GetHostDevice(), m_pContext);
    VXRInterfacePtr_T<VXRSurface> pNV12 = Alloc(VXR_SURFACE_NV12, 4, 4);
    VXRInterfacePtr_T<VXRSurface> pBGRA = Alloc(VXR_SURFACE_BGRA, 4, 4);
    VXRInterfacePtr_T<VXRSurface> pYUV420P = Alloc(VXR_SURFACE_YUV420P, 4, 4);
    // Only profiles 0 and 1 are accepted; 2, -2 and 1000 are refused before any conversion, while
    // profile 1 below succeeds on the same surfaces.
    for (int profile : {2, -2, 1000}) EXPECT_EQ(VXR_INVALID_ARG, kernel.Convert(pNV12, pBGRA, profile, true));
    // A YUV420P input and a YUV420P output are each refused by the NV12 to BGRA kernel.
    EXPECT_EQ(VXR_INVALID_ARG, kernel.Convert(pYUV420P, pBGRA, 0, true));
    EXPECT_EQ(VXR_INVALID_ARG, kernel.Convert(pNV12, pYUV420P, 0, true));
    EXPECT_EQ(VXR_OK, kernel.Convert(pNV12, pBGRA, 1, true));

    BGRA_to_BGRA_KernelHost same(m_pContext->GetHostDevice(), m_pContext);
    // A kernel whose input and output formats are the same reports that the conversion is not
    // implemented instead of copying.
    EXPECT_EQ(VXR_NOT_IMPLEMENTED, same.Convert(pBGRA, pBGRA, 0, true));

    // The table sits on a 128-byte boundary, so every entry can be read with aligned loads.
    ConverterCpu_NV12_BGRA converter;
    ASSERT_EQ(VXR_OK, converter.BuildTable(VXR_SURFACE_NV12, VXR_SURFACE_BGRA, 0));
    // The table's address modulo 128 must be zero.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(converter.Table()) % 128);
    // Default plane sets with the null third argument make ConvertPlanes fail with VXR_FAIL rather
    // than OK.
    EXPECT_EQ(VXR_FAIL, converter.ConvertPlanes(ConverterPlanes(), ConverterPlanes(), nullptr, VXR_SURFACE_NV12,
                                                VXR_SURFACE_BGRA));
}

}  // namespace
