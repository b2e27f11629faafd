// Converting with a size change through the converter component on the host: every output
// equals the composition of a same-size conversion (through the component) and a host scaler,
// in the order the area change calls for.
#include <gtest/gtest.h>

#include <string>

#include "scalerhost.h"
#include "scalertestutil.h"
#include "vxr/vxr.h"

using namespace vxr::test;
using vxr::VXRSurface;

namespace {

// Short names for the four formats these cases use.
constexpr vxr::VXR_SURFACE_FORMAT kBGRA = vxr::VXR_SURFACE_BGRA;
constexpr vxr::VXR_SURFACE_FORMAT kRGBA = vxr::VXR_SURFACE_RGBA;
constexpr vxr::VXR_SURFACE_FORMAT kNV12 = vxr::VXR_SURFACE_NV12;
constexpr vxr::VXR_SURFACE_FORMAT kYUV420P = vxr::VXR_SURFACE_YUV420P;

// One input through a host converter component; null when any step fails.
VXRInterfacePtr_T<VXRSurface> ConvertWithComponent(VXRSurface* in, vxr::VXR_SURFACE_FORMAT format, int32_t width,
                                                   int32_t height, int32_t scaleType) {
    // Any failing step returns an empty pointer, and the caller's ASSERT turns that into a test
    // failure. The expected-output paths pass 0 for both sizes for their same-size conversion
    // step.
    VXRInterfacePtr_T<vxr::VXRComponent> converter;
    if (VXRCreateComponent(Context(), VXR_COMPONENT_VIDEO_CONVERTER, &converter) != VXR_OK) return {};
    const struct {
        const wchar_t* name;
        int64_t value;
    } properties[] = {{L"OutputFormat", format},
                      {L"OutputWidth", width},
                      {L"OutputHeight", height},
                      {L"ScaleType", scaleType},
                      {L"MemoryType", vxr::VXR_MEMORY_HOST}};
    // The properties are set in array order, and the first refusal ends the call.
    for (const auto& p : properties) {
        if (converter->SetProperty(p.name, p.value) != VXR_OK) return {};
    }
    vxr::VXRPlane* plane = in->GetPlaneAt(0);
    // The component is initialised from the input's format and the size of its plane 0, then given
    // the single input and asked for the single output.
    if (converter->Init(in->GetFormat(), plane->GetWidth(), plane->GetHeight()) != VXR_OK) return {};
    if (converter->SubmitInput(in) != VXR_OK) return {};
    VXRInterfacePtr_T<vxr::VXRData> out;
    if (converter->QueryOutput(&out) != VXR_OK) return {};
    // The output arrives as VXRData and is adapted to a surface for plane access.
    return vxr::VXRInterfacePtr_TAdapted<VXRSurface>(out);
}

// The host scaler of a format (BGRA serving RGBA) and scale type.
VXRInterfacePtr_T<VideoScalerKernel> HostScaler(vxr::VXR_SURFACE_FORMAT format, int32_t scaleType) {
    // The scaler is chosen by format: NV12 and YUV420P have their own classes, and every other
    // format, including RGBA, gets the BGRA class. Scale type 1 picks bicubic, and any other value
    // picks linear.
    vxr::VXRDevice* device = Context()->GetHostDevice();
    const bool bicubic = scaleType == 1;
    switch (format) {
        case kNV12:
            if (bicubic) return new NV12_Scaler_Bicubic_KernelHost(device, Context());
            return new NV12_Scaler_Linear_KernelHost(device, Context());
        case kYUV420P:
            if (bicubic) return new YUV420P_Scaler_Bicubic_KernelHost(device, Context());
            return new YUV420P_Scaler_Linear_KernelHost(device, Context());
        default:
            if (bicubic) return new BGRA_Scaler_Bicubic_KernelHost(device, Context());
            return new BGRA_Scaler_Linear_KernelHost(device, Context());
    }
}

VXRInterfacePtr_T<VXRSurface> ScaleWithHostScaler(VXRSurface* in, vxr::VXR_SURFACE_FORMAT format, int32_t width,
                                                  int32_t height, int32_t scaleType) {
    // The scaler follows the input's format while the new surface takes the requested format, so
    // BGRA to RGBA goes through the BGRA scaler into an RGBA surface. A failed allocation or a
    // failed Scale both give an empty pointer.
    auto out = MakeSurface(format, width, height);
    if (out == nullptr || HostScaler(in->GetFormat(), scaleType)->Scale(in, out, 0, scaleType, true) != VXR_OK) {
        return {};
    }
    return out;
}

// Pairs in one family need no conversion: equal formats, or BGRA with RGBA.
bool SameFamily(vxr::VXR_SURFACE_FORMAT a, vxr::VXR_SURFACE_FORMAT b) {
    const auto rgb = [](vxr::VXR_SURFACE_FORMAT f) { return f == kBGRA || f == kRGBA; };
    return a == b || (rgb(a) && rgb(b));
}

struct ScalingCase {
    const char* name;
    vxr::VXR_SURFACE_FORMAT in;
    int32_t width, height;
    vxr::VXR_SURFACE_FORMAT out;
    int32_t outWidth, outHeight;
    int32_t scaleType;
};

void PrintTo(const ScalingCase& c, std::ostream* os) { *os << c.name; }

class ConvertingWithScaling : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(ConvertingWithScaling, EqualsTheCompositionOfConversionAndScaler) {
    const ScalingCase& c = GetParam();
    auto in = MakeSurface(c.in, c.width, c.height);
    ASSERT_TRUE(in != nullptr);
    FillRandom(in, 21);

    VXRInterfacePtr_T<VXRSurface> expected;
    // The expected picture is built in the order the kernel tests establish. Same-family pairs use
    // the scaler alone. A larger output area converts at the input size and then scales in the
    // output format. Otherwise the scaling happens first in the input format, followed by
    // conversion. For example, EqualAreaNv12ToRgba (20000 pixels on both sides) scales first.
    if (SameFamily(c.in, c.out)) {
        expected = ScaleWithHostScaler(in, c.out, c.outWidth, c.outHeight, c.scaleType);
    } else if (c.width * c.height < c.outWidth * c.outHeight) {
        auto converted = ConvertWithComponent(in, c.out, 0, 0, c.scaleType);
        ASSERT_TRUE(converted != nullptr);
        expected = ScaleWithHostScaler(converted, c.out, c.outWidth, c.outHeight, c.scaleType);
    } else {
        auto scaled = ScaleWithHostScaler(in, c.in, c.outWidth, c.outHeight, c.scaleType);
        ASSERT_TRUE(scaled != nullptr);
        expected = ConvertWithComponent(scaled, c.out, 0, 0, c.scaleType);
    }
    ASSERT_TRUE(expected != nullptr);

    // The same input, converted and resized in one pass by the component, must match the
    // composition plane by plane.
    auto out = ConvertWithComponent(in, c.out, c.outWidth, c.outHeight, c.scaleType);
    ASSERT_TRUE(out != nullptr);
    ASSERT_EQ(out->GetFormat(), c.out);
    ASSERT_EQ(out->GetPlanesCount(), expected->GetPlanesCount());
    // Plane widths are compared before bytes so that a geometry mismatch is reported as such
    // rather than as differing bytes.
    for (uint32_t i = 0; i < out->GetPlanesCount(); ++i) {
        ASSERT_EQ(out->GetPlaneAt(i)->GetWidth(), expected->GetPlaneAt(i)->GetWidth());
        EXPECT_TRUE(RectBytes(out->GetPlaneAt(i)) == RectBytes(expected->GetPlaneAt(i))) << "plane " << i;
    }
}

// The cases cover growing, shrinking, equal areas, same-format resizing in both planar layouts,
// and BGRA to RGBA with a size change, under both scale types.
INSTANTIATE_TEST_SUITE_P(Converter, ConvertingWithScaling,
                         ::testing::Values(ScalingCase{"GrowBgraToNv12", kBGRA, 640, 480, kNV12, 1280, 720, 1},
                                           ScalingCase{"ShrinkBgraToNv12", kBGRA, 1280, 720, kNV12, 640, 480, 1},
                                           ScalingCase{"ShrinkYuv420pToBgra", kYUV420P, 320, 240, kBGRA, 200, 100, 0},
                                           ScalingCase{"EqualAreaNv12ToRgba", kNV12, 100, 200, kRGBA, 200, 100, 0},
                                           ScalingCase{"SameFormatNv12", kNV12, 96, 64, kNV12, 50, 90, 1},
                                           ScalingCase{"SameFormatYuv420p", kYUV420P, 64, 48, kYUV420P, 100, 30, 0},
                                           ScalingCase{"BgraToRgbaNewSize", kBGRA, 64, 48, kRGBA, 30, 50, 1}),
                         [](const ::testing::TestParamInfo<ScalingCase>& info) {
                             return std::string(info.param.name);
                         });

// BGRA to RGBA with a size change also exchanges red and blue: a flat colour keeps its bytes
// in the other order.
TEST(ConvertingWithScalingValues, BgraToRgbaExchangesRedAndBlue) {
    // An 8x6 picture where every pixel is {10, 20, 30, 40} is resized to 5x9 with each scale type.
    // Every output pixel must be {30, 20, 10, 40}, the first and third bytes exchanged.
    auto in = MakeSurface(kBGRA, 8, 6);
    ASSERT_TRUE(in != nullptr);
    std::vector<uint8_t> flat;
    for (int p = 0; p < 8 * 6; ++p) flat.insert(flat.end(), {10, 20, 30, 40});
    SetRectBytes(in->GetPlaneAt(0), flat);
    for (int32_t scaleType : {0, 1}) {
        auto out = ConvertWithComponent(in, kRGBA, 5, 9, scaleType);
        ASSERT_TRUE(out != nullptr);
        const std::vector<uint8_t> bytes = RectBytes(out->GetPlaneAt(0));
        for (size_t p = 0; p < bytes.size(); p += 4) {
            ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + p, bytes.begin() + p + 4),
                      (std::vector<uint8_t>{30, 20, 10, 40}));
        }
    }
}

}  // namespace
