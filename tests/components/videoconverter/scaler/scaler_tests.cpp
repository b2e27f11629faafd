// The host scalers: the whole-row paths against the per-byte Sample reference, the filters'
// defining values, the bicubic table, the per-format classes and their failures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "bicubictable.h"
#include "scalercpu.h"
#include "scalerhost.h"
#include "scalertestutil.h"
#include "testcontext.h"
#include "videoconverterkernelfactory.h"

using namespace vxr::test;
using vxr::VXRPlane;
using vxr::VXRSurface;

namespace {

// Picks which sampler the reference side uses.
enum class Filter { kLinear, kBicubic };

// Only the bicubic sampler takes the context, which it needs for its table; passing a context
// whose allocations fail makes its scaling answer VXR_OUT_OF_MEMORY.
std::unique_ptr<ScalerCpu> MakeSampler(Filter filter, vxr::VXRContext* context = Context()) {
    if (filter == Filter::kLinear) return std::unique_ptr<ScalerCpu>(new LinearScalerCpu);
    return std::unique_ptr<ScalerCpu>(new BicubicScalerCpu(context));
}

// ---- the bicubic table ----------------------------------------------------------------------

TEST(BicubicTable, HoldsTheKernelWeightsInTwoIdenticalHalves) {
    VXRInterfacePtr_T<vxr::VXRBuffer> table;
    // 4128 bytes is two halves of 129 entries, each entry four float taps: 2 * 129 * 4 * 4 bytes.
    ASSERT_EQ(CreateBicubicTable(Context(), vxr::VXR_MEMORY_HOST, &table), VXR_OK);
    ASSERT_EQ(table->GetSize(), 4128u);
    const float* w = static_cast<const float*>(table->GetNative());
    // The second half starts 516 floats in and must equal the first half byte for byte.
    const float* second = w + 129 * 4;
    EXPECT_EQ(std::memcmp(w, second, 129 * 4 * sizeof(float)), 0);

    // Entry 0 puts all its weight on tap 1 and entry 128 all of it on tap 2; entry 64 is the
    // symmetric midpoint used by the halving test below.
    const struct {
        int entry;
        double weights[4];
    } known[] = {
        {0, {0, 1, 0, 0}},
        {64, {-0.1125, 0.6125, 0.6125, -0.1125}},
        {128, {0, 0, 1, 0}},
    };
    for (const auto& k : known) {
        for (int t = 0; t < 4; ++t) {
            EXPECT_NEAR(w[k.entry * 4 + t], k.weights[t], 1e-7) << "entry " << k.entry << " tap " << t;
        }
    }
    // Every entry's four taps must sum to 1 within 2.5e-7, so a flat area keeps its value.
    for (int e = 0; e < 129; ++e) {
        const double sum = double(w[e * 4]) + w[e * 4 + 1] + w[e * 4 + 2] + w[e * 4 + 3];
        EXPECT_NEAR(sum, 1.0, 2.5e-7) << "entry " << e;
    }
}

TEST(BicubicTable, FailedAllocationIsReturnedAndLeavesNoBuffer) {
    auto context = vxr::test::TestContext::Create();
    // With allocations failing, the table is not made: the call answers VXR_OUT_OF_MEMORY and
    // leaves the out pointer null.
    context->failAllocations = true;
    vxr::VXRBuffer* table = nullptr;
    EXPECT_EQ(CreateBicubicTable(context.GetPtr(), vxr::VXR_MEMORY_HOST, &table), VXR_OUT_OF_MEMORY);
    EXPECT_EQ(table, nullptr);
}

// ---- whole rows equal the Sample reference ---------------------------------------------------

struct PlaneCase {
    const char* name;
    Filter filter;
    vxr::VXR_SURFACE_FORMAT formatIn;
    vxr::VXR_SURFACE_FORMAT formatOut;
    // The plane of the surface that the case scales.
    vxr::VXR_PLANE_TYPE plane;
    // 4 for packed BGRA and RGBA, 2 for interleaved NV12 chroma, and 1 for Y, U and V.
    int32_t bytesPerSample;
};

void PrintTo(const PlaneCase& c, std::ostream* os) { *os << c.name; }

class FastRowsEqualSample : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(FastRowsEqualSample, ForEverySizeRelation) {
    const PlaneCase& c = GetParam();
    // Different input and output formats ask both paths to exchange red and blue.
    const bool swap = c.formatIn != c.formatOut;
    // The sizes include a same-size case, halving, doubling, 1920x1080 to 1280x720, odd sizes with
    // extreme aspect changes, a 1x1 source, a 4096-wide source reduced to 1x1, and a source
    // cropped at (4, 6).
    const struct {
        int32_t w, h, dw, dh, cropX, cropY;
    } sizes[] = {
        {37, 29, 37, 29, 0, 0},     {64, 48, 32, 24, 0, 0}, {32, 24, 64, 48, 0, 0}, {1920, 1080, 1280, 720, 0, 0},
        {641, 481, 1283, 17, 0, 0}, {1, 1, 7, 5, 0, 0},     {4096, 2, 1, 1, 0, 0},  {61, 41, 47, 90, 4, 6},
    };
    const std::unique_ptr<ScalerCpu> sampler = MakeSampler(c.filter);
    // The seed advances per size so that each size scales different bytes.
    uint32_t seed = 1;
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " -> " + std::to_string(s.dw) + "x" +
                     std::to_string(s.dh));
        auto src = MakeSurface(c.formatIn, s.w, s.h, s.cropX, s.cropY);
        auto fast = MakeSurface(c.formatOut, s.dw, s.dh);
        auto reference = MakeSurface(c.formatOut, s.dw, s.dh);
        ASSERT_TRUE(src != nullptr && fast != nullptr && reference != nullptr);
        FillRandom(src, seed++);
        // The two outputs start from different bytes, so a rectangle byte left unwritten by either
        // path shows as a mismatch.
        FillValue(fast, 0x5A);
        FillValue(reference, 0xA5);
        // Scale is the whole-row path and ScaleBySample the per-byte reference; they must agree
        // exactly inside the rectangle.
        ASSERT_EQ(sampler->Scale(src->GetPlane(c.plane), fast->GetPlane(c.plane), c.bytesPerSample, swap), VXR_OK);
        ASSERT_EQ(sampler->ScaleBySample(src->GetPlane(c.plane), reference->GetPlane(c.plane), c.bytesPerSample, swap),
                  VXR_OK);
        EXPECT_TRUE(RectBytes(fast->GetPlane(c.plane)) == RectBytes(reference->GetPlane(c.plane)));
    }
}

constexpr vxr::VXR_SURFACE_FORMAT kBGRA = vxr::VXR_SURFACE_BGRA;
constexpr vxr::VXR_SURFACE_FORMAT kRGBA = vxr::VXR_SURFACE_RGBA;
constexpr vxr::VXR_SURFACE_FORMAT kNV12 = vxr::VXR_SURFACE_NV12;
constexpr vxr::VXR_SURFACE_FORMAT kYUV420P = vxr::VXR_SURFACE_YUV420P;

// Chroma cases use both the interleaved UV plane (2 bytes per sample) and the separate U and V
// planes.
INSTANTIATE_TEST_SUITE_P(
    Scaler, FastRowsEqualSample,
    ::testing::Values(PlaneCase{"BgraLinear", Filter::kLinear, kBGRA, kBGRA, vxr::VXR_PLANE_PACKED, 4},
                      PlaneCase{"BgraBicubic", Filter::kBicubic, kBGRA, kBGRA, vxr::VXR_PLANE_PACKED, 4},
                      PlaneCase{"BgraToRgbaLinear", Filter::kLinear, kBGRA, kRGBA, vxr::VXR_PLANE_PACKED, 4},
                      PlaneCase{"RgbaToBgraBicubic", Filter::kBicubic, kRGBA, kBGRA, vxr::VXR_PLANE_PACKED, 4},
                      PlaneCase{"YLinear", Filter::kLinear, kNV12, kNV12, vxr::VXR_PLANE_Y, 1},
                      PlaneCase{"YBicubic", Filter::kBicubic, kNV12, kNV12, vxr::VXR_PLANE_Y, 1},
                      PlaneCase{"UVLinear", Filter::kLinear, kNV12, kNV12, vxr::VXR_PLANE_UV, 2},
                      PlaneCase{"ULinear", Filter::kLinear, kYUV420P, kYUV420P, vxr::VXR_PLANE_U, 1},
                      PlaneCase{"VBicubic", Filter::kBicubic, kYUV420P, kYUV420P, vxr::VXR_PLANE_V, 1}),
    [](const ::testing::TestParamInfo<PlaneCase>& info) { return std::string(info.param.name); });

// ---- crops ----------------------------------------------------------------------------------

// A cropped source scales like an uncropped surface holding the crop's bytes, and a cropped
// destination is written inside its rectangle only.
TEST(ScalerCrop, ReadsAndWritesOnlyTheRectangles) {
    for (Filter filter : {Filter::kLinear, Filter::kBicubic}) {
        SCOPED_TRACE(filter == Filter::kLinear ? "linear" : "bicubic");
        const std::unique_ptr<ScalerCpu> sampler = MakeSampler(filter);
        // The cropped source and the cropped destination (40x9 at offset 2, 4) are paired with
        // uncropped copies of the same size.
        auto cropped = MakeSurface(kBGRA, 23, 17, 4, 6);
        auto plain = MakeSurface(kBGRA, 23, 17);
        auto outCropped = MakeSurface(kBGRA, 40, 9, 2, 4);
        auto outPlain = MakeSurface(kBGRA, 40, 9);
        ASSERT_TRUE(cropped != nullptr && plain != nullptr && outCropped != nullptr && outPlain != nullptr);
        FillRandom(cropped, 7);
        // The plain source holds exactly the bytes of the cropped rectangle, so both scalings see
        // the same picture.
        SetRectBytes(plain->GetPlaneAt(0), RectBytes(cropped->GetPlaneAt(0)));
        FillValue(outCropped, 0x33);
        // The whole allocation, padding included, is saved before scaling for the comparison
        // outside the rectangle.
        const std::vector<uint8_t> before = AllBytes(outCropped->GetPlaneAt(0));

        ASSERT_EQ(sampler->Scale(cropped->GetPlaneAt(0), outCropped->GetPlaneAt(0), 4, false), VXR_OK);
        ASSERT_EQ(sampler->Scale(plain->GetPlaneAt(0), outPlain->GetPlaneAt(0), 4, false), VXR_OK);
        EXPECT_TRUE(RectBytes(outCropped->GetPlaneAt(0)) == RectBytes(outPlain->GetPlaneAt(0)));

        // Outside the destination rectangle every byte is as it was.
        VXRPlane* plane = outCropped->GetPlaneAt(0);
        const std::vector<uint8_t> after = AllBytes(plane);
        // The whole allocation is walked, HPitch bytes by VPitch rows. The rectangle is measured
        // in bytes, so OffsetX and Width are multiplied by 4 bytes per BGRA pixel.
        for (int32_t r = 0; r < plane->GetVPitch(); ++r) {
            for (int32_t b = 0; b < plane->GetHPitch(); ++b) {
                const bool inside = r >= plane->GetOffsetY() && r < plane->GetOffsetY() + plane->GetHeight() &&
                                    b >= plane->GetOffsetX() * 4 && b < (plane->GetOffsetX() + plane->GetWidth()) * 4;
                const size_t at = static_cast<size_t>(r) * plane->GetHPitch() + b;
                if (!inside) {
                    ASSERT_EQ(after[at], before[at]) << "row " << r << " byte " << b;
                }
            }
        }
    }
}

// ---- the filters' defining values --------------------------------------------------------------

// Scales one row of bytes (a 1-byte plane; even sizes, as 4:2:0 luma is even) to dstWidth.
std::vector<uint8_t> ScaleRow(ScalerCpu& sampler, const std::vector<uint8_t>& row, int32_t dstWidth) {
    // The source has two identical rows, so vertical filtering has nothing to mix and the first
    // output row is the horizontal result alone. Any failure returns an empty vector, which then
    // fails the caller's comparison.
    auto src = MakeSurface(kYUV420P, static_cast<int32_t>(row.size()), 2);
    auto dst = MakeSurface(kYUV420P, dstWidth, 2);
    if (src == nullptr || dst == nullptr) return {};
    std::vector<uint8_t> twoRows(row);
    twoRows.insert(twoRows.end(), row.begin(), row.end());
    SetRectBytes(src->GetPlane(vxr::VXR_PLANE_Y), twoRows);
    if (sampler.Scale(src->GetPlane(vxr::VXR_PLANE_Y), dst->GetPlane(vxr::VXR_PLANE_Y), 1, false) != VXR_OK) return {};
    // RectBytes holds both output rows; cutting to dstWidth keeps the first.
    std::vector<uint8_t> out = RectBytes(dst->GetPlane(vxr::VXR_PLANE_Y));
    out.resize(dstWidth);
    return out;
}

// With equal sizes both filters must copy the input exactly, apart from the red and blue exchange
// when the output is RGBA.
TEST(ScalerValues, SameSizeReturnsTheInputWithRedAndBlueExchangedBetweenBgraAndRgba) {
    for (Filter filter : {Filter::kLinear, Filter::kBicubic}) {
        const std::unique_ptr<ScalerCpu> sampler = MakeSampler(filter);
        for (auto out : {kBGRA, kRGBA}) {
            auto src = MakeSurface(kBGRA, 13, 7);
            auto dst = MakeSurface(out, 13, 7);
            ASSERT_TRUE(src != nullptr && dst != nullptr);
            FillRandom(src, 3);
            // The swap flag is passed only for the RGBA output.
            ASSERT_EQ(sampler->Scale(src->GetPlaneAt(0), dst->GetPlaneAt(0), 4, out == kRGBA), VXR_OK);
            std::vector<uint8_t> expected = RectBytes(src->GetPlaneAt(0));
            if (out == kRGBA) {
                // Bytes 0 and 2 of each 4-byte pixel are the ones exchanged.
                for (size_t p = 0; p < expected.size(); p += 4) std::swap(expected[p], expected[p + 2]);
            }
            EXPECT_TRUE(RectBytes(dst->GetPlaneAt(0)) == expected)
                << (filter == Filter::kLinear ? "linear" : "bicubic");
        }
    }
}

TEST(ScalerValues, BilinearHalvingGivesTheMeanRoundedHalfUp) {
    LinearScalerCpu linear;
    const std::vector<uint8_t> row = {10, 11, 0, 255, 7, 8, 100, 103, 254, 255, 1, 2};
    // Twelve bytes become six, each the mean of a pair rounded up at .5: 0 and 255 give 256 / 2 =
    // 128, and 254 and 255 give 510 / 2 = 255.
    const std::vector<uint8_t> expected = {11, 128, 8, 102, 255, 2};  // (a + b + 1) / 2
    EXPECT_EQ(ScaleRow(linear, row, 6), expected);
}

TEST(ScalerValues, BicubicHalvingUsesTheMidpointWeights) {
    BicubicScalerCpu bicubic(Context());
    const std::vector<uint8_t> row = {10, 200, 30, 91, 250, 0, 120, 61, 5, 17, 33, 240};
    const double w[4] = {-0.1125, 0.6125, 0.6125, -0.1125};
    std::vector<uint8_t> expected;
    // Output j takes source columns 2j-1 to 2j+2 with the midpoint weights, clamped at the edges.
    // Adding 0.5 and flooring rounds half up, and the result is clamped to 0 to 255. For j = 0 the
    // columns are 0, 0, 1, 2 (10, 10, 200, 30), giving s = 124.625, so 124.
    for (int j = 0; j < 6; ++j) {
        double s = 0.5;
        for (int k = 0; k < 4; ++k) {
            const int col = std::min(std::max(2 * j - 1 + k, 0), static_cast<int>(row.size()) - 1);
            s += w[k] * row[col];
        }
        // Keeping every sum at least 0.001 from an integer keeps the float rounding of the table
        // from flipping an expected byte.
        ASSERT_GT(std::fabs(s - std::round(s)), 1e-3) << "fixture value too close to an integer";
        expected.push_back(static_cast<uint8_t>(std::min(std::max(std::floor(s), 0.0), 255.0)));
    }
    EXPECT_EQ(ScaleRow(bicubic, row, 6), expected);
}

TEST(ScalerValues, FractionsFrom127Point5Over128TakeTheNextPixelExactly) {
    BicubicScalerCpu bicubic(Context());
    const uint8_t row[6] = {0, 250, 3, 90, 180, 255};
    // At 127.5/128 past a column, and above, the result must be the next source sample unchanged:
    // 1 + 127.5/128 gives row[2] = 3, and 2 + 127.9/128 gives row[3] = 90. This matches table
    // entry 128, which puts all its weight on one tap.
    EXPECT_EQ(bicubic.Sample(row, 6, 1, 6, 1, 1.0f + 127.5f / 128.0f, 0.0f), 3);
    EXPECT_EQ(bicubic.Sample(row, 6, 1, 6, 1, 2.0f + 127.9f / 128.0f, 0.0f), 90);
    // Vertically as well: a column of the same values.
    EXPECT_EQ(bicubic.Sample(row, 1, 1, 1, 6, 0.0f, 3.0f + 127.5f / 128.0f), 180);
    // Just below, the filter mixes neighbours.
    EXPECT_NE(bicubic.Sample(row, 6, 1, 6, 1, 1.0f + 127.0f / 128.0f, 0.0f), 3);
}

TEST(ScalerValues, UpscalingRepeatsTheEdges) {
    for (Filter filter : {Filter::kLinear, Filter::kBicubic}) {
        const std::unique_ptr<ScalerCpu> sampler = MakeSampler(filter);
        // A 1x1 source scaled to 7x5 must give its single pixel everywhere under both filters, so
        // edge reads repeat the border.
        auto src = MakeSurface(kBGRA, 1, 1);
        auto dst = MakeSurface(kBGRA, 7, 5);
        ASSERT_TRUE(src != nullptr && dst != nullptr);
        SetRectBytes(src->GetPlaneAt(0), {17, 130, 250, 1});
        ASSERT_EQ(sampler->Scale(src->GetPlaneAt(0), dst->GetPlaneAt(0), 4, false), VXR_OK);
        const std::vector<uint8_t> out = RectBytes(dst->GetPlaneAt(0));
        for (size_t p = 0; p < out.size(); p += 4) {
            ASSERT_EQ(std::vector<uint8_t>(out.begin() + p, out.begin() + p + 4),
                      (std::vector<uint8_t>{17, 130, 250, 1}));
        }
    }
    // Bilinear 2 -> 8: the outer columns map outside the picture and take the edge bytes.
    LinearScalerCpu linear;
    // Bilinear 2 to 8 must keep the first and last outputs at the edge bytes 40 and 200.
    const std::vector<uint8_t> out = ScaleRow(linear, {40, 200}, 8);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out.front(), 40);
    EXPECT_EQ(out.back(), 200);
}

// ---- the per-format classes -------------------------------------------------------------------

struct ClassCase {
    const char* name;
    // A factory, so that each test instance builds and owns its own scaler.
    std::function<VideoScalerKernel*()> make;
    vxr::VXR_SURFACE_FORMAT formatIn;
    vxr::VXR_SURFACE_FORMAT formatOut;
    // Each plane of the format with its bytes per sample and the filter it must get.
    std::vector<std::tuple<vxr::VXR_PLANE_TYPE, int32_t, Filter>> planes;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

template <class T>
std::function<VideoScalerKernel*()> Make() {
    // Each scaler gets the host device and the shared test context.
    return [] { return new T(Context()->GetHostDevice(), Context()); };
}

// The expected filters are per plane: the NV12 bicubic class is expected to scale UV with the
// linear filter while its Y plane is bicubic. RGBA input goes through the BGRA class with the
// channels exchanged.
std::vector<ClassCase> ClassCases() {
    using P = vxr::VXR_PLANE_TYPE;
    return {
        {"BgraLinear",
         Make<BGRA_Scaler_Linear_KernelHost>(),
         kBGRA,
         kBGRA,
         {{P::VXR_PLANE_PACKED, 4, Filter::kLinear}}},
        {"RgbaToBgraBicubic",
         Make<BGRA_Scaler_Bicubic_KernelHost>(),
         kRGBA,
         kBGRA,
         {{P::VXR_PLANE_PACKED, 4, Filter::kBicubic}}},
        {"Nv12Linear",
         Make<NV12_Scaler_Linear_KernelHost>(),
         kNV12,
         kNV12,
         {{P::VXR_PLANE_Y, 1, Filter::kLinear}, {P::VXR_PLANE_UV, 2, Filter::kLinear}}},
        {"Nv12Bicubic",
         Make<NV12_Scaler_Bicubic_KernelHost>(),
         kNV12,
         kNV12,
         {{P::VXR_PLANE_Y, 1, Filter::kBicubic}, {P::VXR_PLANE_UV, 2, Filter::kLinear}}},
        {"Yuv420pLinear",
         Make<YUV420P_Scaler_Linear_KernelHost>(),
         kYUV420P,
         kYUV420P,
         {{P::VXR_PLANE_Y, 1, Filter::kLinear},
          {P::VXR_PLANE_U, 1, Filter::kLinear},
          {P::VXR_PLANE_V, 1, Filter::kLinear}}},
        {"Yuv420pBicubic",
         Make<YUV420P_Scaler_Bicubic_KernelHost>(),
         kYUV420P,
         kYUV420P,
         {{P::VXR_PLANE_Y, 1, Filter::kBicubic},
          {P::VXR_PLANE_U, 1, Filter::kBicubic},
          {P::VXR_PLANE_V, 1, Filter::kBicubic}}},
    };
}

class ScalerClasses : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ScalerClasses, ScaleEachPlaneFromItsOwnSizeWithTheClassFilter) {
    const ClassCase& c = GetParam();
    VXRInterfacePtr_T<VideoScalerKernel> scaler(c.make());
    // 50x30 to 22x46 shrinks one axis and grows the other, so every plane's own size relation
    // differs by axis.
    auto src = MakeSurface(c.formatIn, 50, 30);
    auto out = MakeSurface(c.formatOut, 22, 46);
    ASSERT_TRUE(src != nullptr && out != nullptr);
    FillRandom(src, 11);
    // The class's own filter is being tested, so the scale type argument is 0 even for the bicubic
    // classes.
    ASSERT_EQ(scaler->Scale(src, out, 0, 0, true), VXR_OK);
    for (const auto& p : c.planes) {
        // A fresh reference surface for each plane, scaled by ScaleBySample with the filter the
        // case lists for that plane.
        auto reference = MakeSurface(c.formatOut, 22, 46);
        const std::unique_ptr<ScalerCpu> sampler = MakeSampler(std::get<2>(p));
        const auto type = std::get<0>(p);
        ASSERT_EQ(sampler->ScaleBySample(src->GetPlane(type), reference->GetPlane(type), std::get<1>(p),
                                         c.formatIn != c.formatOut),
                  VXR_OK);
        EXPECT_TRUE(RectBytes(out->GetPlane(type)) == RectBytes(reference->GetPlane(type))) << "plane " << type;
    }
}

INSTANTIATE_TEST_SUITE_P(Scaler, ScalerClasses, ::testing::ValuesIn(ClassCases()),
                         [](const ::testing::TestParamInfo<ClassCase>& info) { return std::string(info.param.name); });

// ---- failures ---------------------------------------------------------------------------------

// A plane of fixed geometry over memory the test owns (or none).
class FakePlane : public vxr::VXRInterfaceImpl<VXRPlane> {
public:
    // Reports a 1-byte Y plane at offset 0 whose VPitch equals its height. The native pointer may
    // be null, which is how the no-memory cases are built.
    FakePlane(void* native, int32_t width, int32_t height, int32_t pitch)
        : m_native(native), m_width(width), m_height(height), m_pitch(pitch) {}
    vxr::VXR_PLANE_TYPE GetType() override { return vxr::VXR_PLANE_Y; }
    void* GetNative() override { return m_native; }
    int32_t GetPixelSizeInBytes() override { return 1; }
    int32_t GetOffsetX() override { return 0; }
    int32_t GetOffsetY() override { return 0; }
    int32_t GetWidth() override { return m_width; }
    int32_t GetHeight() override { return m_height; }
    int32_t GetHPitch() override { return m_pitch; }
    int32_t GetVPitch() override { return m_height; }

private:
    void* m_native;
    int32_t m_width, m_height, m_pitch;
};

TEST(ScalerFailures, BadPlanesAreAnsweredAndNothingIsWritten) {
    // Each failure below is tried with both filters and both paths, after which dst must still be
    // all 0xEE: no case may write.
    std::vector<uint8_t> src(64, 9), dst(64, 0xEE);
    VXRInterfacePtr_T<VXRPlane> good(new FakePlane(src.data(), 8, 8, 8));
    VXRInterfacePtr_T<VXRPlane> out(new FakePlane(dst.data(), 8, 8, 8));
    VXRInterfacePtr_T<VXRPlane> noMemory(new FakePlane(nullptr, 8, 8, 8));
    VXRInterfacePtr_T<VXRPlane> empty(new FakePlane(src.data(), 0, 8, 8));
    const struct {
        const char* name;
        VXRPlane* src;
        VXRPlane* dst;
        VXR_RESULT expected;
    } cases[] = {
        {"source without memory", noMemory, out, VXR_FAIL},
        {"destination without memory", good, noMemory, VXR_FAIL},
        {"missing source plane", nullptr, out, VXR_FAIL},
        {"empty source", empty, out, VXR_INVALID_ARG},
    };
    for (Filter filter : {Filter::kLinear, Filter::kBicubic}) {
        const std::unique_ptr<ScalerCpu> sampler = MakeSampler(filter);
        for (const auto& c : cases) {
            EXPECT_EQ(sampler->Scale(c.src, c.dst, 1, false), c.expected) << c.name;
            EXPECT_EQ(sampler->ScaleBySample(c.src, c.dst, 1, false), c.expected) << c.name;
        }
    }
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE));
}

TEST(ScalerFailures, BicubicWithoutItsTableAnswersTheAllocationFailureAndWritesNothing) {
    auto context = vxr::test::TestContext::Create();
    context->failAllocations = true;
    // The table cannot be allocated through this context, so both paths must answer
    // VXR_OUT_OF_MEMORY and leave the destination untouched.
    BicubicScalerCpu bicubic(context.GetPtr());
    auto src = MakeSurface(kNV12, 16, 8);
    auto dst = MakeSurface(kNV12, 8, 4);
    ASSERT_TRUE(src != nullptr && dst != nullptr);
    FillRandom(src, 5);
    FillValue(dst, 0xEE);
    const std::vector<uint8_t> before = AllBytes(dst->GetPlane(vxr::VXR_PLANE_Y));
    EXPECT_EQ(bicubic.Scale(src->GetPlane(vxr::VXR_PLANE_Y), dst->GetPlane(vxr::VXR_PLANE_Y), 1, false),
              VXR_OUT_OF_MEMORY);
    EXPECT_EQ(bicubic.ScaleBySample(src->GetPlane(vxr::VXR_PLANE_Y), dst->GetPlane(vxr::VXR_PLANE_Y), 1, false),
              VXR_OUT_OF_MEMORY);
    EXPECT_EQ(AllBytes(dst->GetPlane(vxr::VXR_PLANE_Y)), before);

    // Through the NV12 class: neither plane is touched.
    VXRInterfacePtr_T<VideoScalerKernel> scaler(new NV12_Scaler_Bicubic_KernelHost(
        Context()->GetHostDevice(), static_cast<vxr::VXRContextEx*>(context.GetPtr())));
    EXPECT_EQ(scaler->Scale(src, dst, 0, 1, true), VXR_OUT_OF_MEMORY);
    EXPECT_EQ(AllBytes(dst->GetPlane(vxr::VXR_PLANE_Y)), before);
    // Even the UV plane, which the NV12 bicubic class scales with the linear filter, must stay at
    // 0xEE, so the failure is answered before any plane is written.
    EXPECT_EQ(AllBytes(dst->GetPlane(vxr::VXR_PLANE_UV)),
              std::vector<uint8_t>(AllBytes(dst->GetPlane(vxr::VXR_PLANE_UV)).size(), 0xEE));
}

// A host kernel whose bicubic scaler could not get its table for want of memory makes the scaler
// again at its next conversion, which then gives the picture of a kernel that never failed.
TEST(ScalerFailures, AKernelMakesItsBicubicScalerAgainOnceMemoryIsBack) {
    auto context = vxr::test::TestContext::Create();
    auto* pContextEx = static_cast<vxr::VXRContextEx*>(context.GetPtr());
    VXRInterfacePtr_T<VideoConverterKernel> kernel, reference;
    // The kernel under test allocates through the test context, while the reference kernel uses
    // the shared context and never fails.
    ASSERT_EQ(CreateConverterKernel(pContextEx, vxr::VXR_MEMORY_HOST, kNV12, vxr::VXR_SURFACE_BGRA, &kernel), VXR_OK);
    ASSERT_EQ(CreateConverterKernel(Context(), vxr::VXR_MEMORY_HOST, kNV12, vxr::VXR_SURFACE_BGRA, &reference), VXR_OK);
    auto src = MakeSurface(kNV12, 32, 16);
    auto dst = MakeSurface(vxr::VXR_SURFACE_BGRA, 12, 6);
    auto expected = MakeSurface(vxr::VXR_SURFACE_BGRA, 12, 6);
    ASSERT_TRUE(src != nullptr && dst != nullptr && expected != nullptr);
    FillRandom(src, 9);

    context->failAllocations = true;
    // NV12 32x16 to BGRA 12x6 with scale type 1 needs the bicubic table. While allocations fail,
    // the request must answer VXR_OUT_OF_MEMORY.
    EXPECT_EQ(kernel->ConvertAndScale(src, dst, 0, 1), VXR_OUT_OF_MEMORY);
    context->failAllocations = false;
    // Once allocations succeed again, the same kernel must succeed, and its output must equal the
    // reference kernel's across the whole allocation.
    ASSERT_EQ(kernel->ConvertAndScale(src, dst, 0, 1), VXR_OK);
    ASSERT_EQ(reference->ConvertAndScale(src, expected, 0, 1), VXR_OK);
    EXPECT_EQ(AllBytes(dst->GetPlaneAt(0)), AllBytes(expected->GetPlaneAt(0)));
}

}  // namespace
