// The decoder plug-in library as applications and the factory reach it: loaded by file name
// from beside the core library, its entry points looked up by name.
#include <gtest/gtest.h>

#include "support/tracecapture.h"
#include "support/testfiles.h"
#include "componenttestutil.h"
#include "decoderhbkentry.h"
#include "mpeg2/mpeg2streams.h"
#include "vxr/factory.h"
#include "vxr/os.h"

namespace {

using namespace vxr;
using namespace vxr::test;

class DecoderPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        module = vxr_load_library(L"vxr-component-hbk-linux.so");
        ASSERT_NE(module, nullptr);
        createVSP = reinterpret_cast<VXRCreateComponentVSPFunc>(vxr_get_proc_address(module, "VXRCreateComponentVSP"));
        createInt = reinterpret_cast<VXRCreateComponentIntFunc>(vxr_get_proc_address(module, "VXRCreateComponentInt"));
        ASSERT_NE(createVSP, nullptr);
        ASSERT_NE(createInt, nullptr);
    }
    // The library stays loaded, as the factory leaves it.

    TraceCapture trace;
    VXRInterfacePtr_T<VXRContext> context = MakeContext();
    VXR_MODULE module = nullptr;
    VXRCreateComponentVSPFunc createVSP = nullptr;
    VXRCreateComponentIntFunc createInt = nullptr;
};

TEST_F(DecoderPlugin, CreatesAWorkingStreamParser) {
    VXRComponent* raw = nullptr;
    ASSERT_EQ(createVSP(context.GetPtr(), &raw), VXR_OK);
    VXRInterfacePtr_T<VXRComponent> component;
    component.Attach(raw);
    ASSERT_NE(component.GetPtr(), nullptr);
    EXPECT_EQ(component->GetContext(), context.GetPtr());
    EXPECT_EQ(component->GetPropertiesInfoCount(), 5u);

    // One reference, the caller's: a query adds one, and the count returns to 1.
    EXPECT_EQ(component->Acquire(), 2);
    EXPECT_EQ(component->Release(), 1);

    // Drive one MPEG-2 picture through it.
    ASSERT_EQ(component->SetProperty(L"CodecId", 1), VXR_OK);
    ASSERT_EQ(component->Init(VXR_SURFACE_NV12, 0, 0), VXR_OK);
    const std::vector<uint8_t> stream = ReadFileBytes(TestDataPath("mpeg2/mpeg2_ipb.m2v"));
    // The first picture: up to the second picture start code after the first one.
    size_t second = 0;
    int pictures = 0;
    for (size_t i = 0; i + 4 <= stream.size(); i++) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0 && ++pictures == 2) {
            second = i;
            break;
        }
    }
    ASSERT_GT(second, 0u);
    VXRInterfacePtr_T<VXRBuffer> in =
        HostBuffer(context.GetPtr(), std::vector<uint8_t>(stream.begin(), stream.begin() + second), 100, 40);
    EXPECT_EQ(component->SubmitInput(in.GetPtr()), VXR_OK);
    VXRInterfacePtr_T<VXRData> out;
    EXPECT_EQ(component->QueryOutput(&out), VXR_OK);
    ASSERT_NE(out.GetPtr(), nullptr);
    EXPECT_EQ(out->GetPts(), 100);
    int64_t width = 0;
    EXPECT_EQ(component->GetProperty(L"Width", &width), VXR_OK);
    EXPECT_EQ(width, 64);
}

TEST_F(DecoderPlugin, BadArgumentsAndADecoderForAnyCodecId) {
    EXPECT_EQ(createVSP(context.GetPtr(), nullptr), VXR_INVALID_POINTER);
    EXPECT_EQ(createInt(context.GetPtr(), VXR_CODEC_MPEG2, nullptr), VXR_INVALID_POINTER);

    for (int32_t codec : {5, 7, 4711}) {
        VXRComponent* raw = nullptr;
        ASSERT_EQ(createInt(context.GetPtr(), static_cast<VXR_CODEC_ID>(codec), &raw), VXR_OK) << codec;
        VXRInterfacePtr_T<VXRComponent> component;
        component.Attach(raw);
        EXPECT_EQ(component->GetContext(), context.GetPtr());
        EXPECT_EQ(component->GetPropertiesInfoCount(), 20u);
        int64_t id = 0;
        EXPECT_EQ(component->GetProperty(L"CodecId", &id), VXR_OK);
        // An id outside the property's list is still taken, but "CodecId" keeps its default.
        EXPECT_EQ(id, codec == 4711 ? 0 : codec);
    }
}

TEST_F(DecoderPlugin, FactoryReachesTheLibraryByItsComposedName) {
    // Every decoder row and the stream parser row land in this library's entry point.
    for (const wchar_t* id : {VXR_COMPONENT_VIDEO_DECODER_HBK_MPEG2, VXR_COMPONENT_VIDEO_DECODER_HBK_H264_AVC,
                              VXR_COMPONENT_VIDEO_STREAM_PARSER}) {
        VXRComponent* component = nullptr;
        EXPECT_EQ(VXRCreateComponent(context.GetPtr(), id, &component), VXR_OK) << id;
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->GetPropertiesInfoCount(), 20u);
        component->Release();
    }
    EXPECT_EQ(trace.Count(L"Cannot load"), 0u);
}

}  // namespace
