// The converter component on the compute device: "MemoryType" 101, and DX11 with a device at
// feature level 11.1 (NV12 in a texture of the Direct3D 11 stand-in), compared with the host
// path; a compute device that cannot start leaves no device; a program that cannot be
// built fails QueryOutput; an input held across an Init for another format is refused on both
// devices; nothing of the stand-in is left after release.
#include <d3d11_standin_test.h>
#include <gtest/gtest.h>

#include "compute_test_support.h"
#include "support/tracecapture.h"
#include "videoconverterkernelfactory.h"
#include "vxr/component.h"
#include "vxr/factory.h"

namespace {

using namespace vxr;
using namespace vxr::test;

class ComputeComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Kvb().Ready()) << Kvb().Missing();
        Kvb().Reset();
        D3D11StandinReset();
        PrepareFolders();
        VXRContextSetDeviceCreators(nullptr, nullptr);
        m_baseContexts = Kvb().LiveContexts();
    }
    void TearDown() override {
        Kvb().Reset();
        D3D11StandinReset();
        // Every compute object the test's context made is gone with it.
        EXPECT_EQ(m_baseContexts, Kvb().LiveContexts());
    }

    // A BGRA picture of the context in host memory.
    static VXRInterfacePtr_T<VXRSurface> Picture(VXRContext* pContext, int32_t w, int32_t h) {
        VXRInterfacePtr_T<VXRSurface> pSurface;
        EXPECT_EQ(VXR_OK, pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, w, h, &pSurface));
        if (pSurface != nullptr) vxr::test::FillRandom(pSurface, 11);
        return pSurface;
    }

    // Converts a BGRA picture to NV12 through the component with "MemoryType" memory; the output
    // comes back to the host beside the host path's result of the same picture.
    void ConvertThrough(VXRContext* pContext, int64_t memory, VXR_MEMORY_TYPE expectedMemory) {
        VXRInterfacePtr_T<VXRComponent> pComponent;
        ASSERT_EQ(VXR_OK, VXRCreateComponent(pContext, VXR_COMPONENT_VIDEO_CONVERTER, &pComponent));
        ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"OutputFormat", static_cast<int64_t>(VXR_SURFACE_NV12)));
        ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"MemoryType", memory));
        ASSERT_EQ(VXR_OK, pComponent->Init(VXR_SURFACE_BGRA, 48, 30));
        ASSERT_EQ(VXR_OK, pComponent->SubmitInput(Picture(pContext, 48, 30)));
        VXRInterfacePtr_T<VXRData> pData;
        ASSERT_EQ(VXR_OK, pComponent->QueryOutput(&pData));
        EXPECT_EQ(expectedMemory, pData->GetMemoryType());
        VXRInterfacePtr_TAdapted<VXRSurface> pOut(pData);
        ASSERT_NE(pOut, nullptr);
        ASSERT_EQ(VXR_OK, pOut->Convert(VXR_MEMORY_HOST));

        VXRInterfacePtr_TAdapted<VXRContextEx> pContextEx(pContext);
        VXRInterfacePtr_T<VideoConverterKernel> pHostKernel;
        ASSERT_EQ(VXR_OK,
                  CreateConverterKernel(pContextEx, VXR_MEMORY_HOST, VXR_SURFACE_BGRA, VXR_SURFACE_NV12, &pHostKernel));
        VXRInterfacePtr_T<VXRSurface> pHost;
        ASSERT_EQ(VXR_OK, pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 48, 30, &pHost));
        ASSERT_EQ(VXR_OK, pHostKernel->ConvertAndScale(Picture(pContext, 48, 30), pHost, 0, 0));
        ExpectPlanesMatch(pOut->GetPlaneAt(0), pHost->GetPlaneAt(0), kTruncated, "Y");
        ExpectPlanesMatch(pOut->GetPlaneAt(1), pHost->GetPlaneAt(1), kWithin1, "UV");
        pComponent->Terminate();
    }

    uint32_t m_baseContexts = 0;
};

TEST_F(ComputeComponentTest, KVBMemoryConvertsOnTheComputeDevice) {
    VXRInterfacePtr_T<VXRContext> pContext;
    ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
    ASSERT_NO_FATAL_FAILURE(ConvertThrough(pContext, VXR_MEMORY_KVB, VXR_MEMORY_KVB));
    pContext->Terminate();
}

// The encoder's path: NV12 output in a Direct3D 11 texture, converted on the compute device
// through the interop, readable through the stand-in.
TEST_F(ComputeComponentTest, DX11At11_1ConvertsOnTheComputeDeviceIntoATexture) {
    VXRInterfacePtr_T<VXRContext> pContext;
    ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
    ASSERT_EQ(VXR_OK, pContext->InitDX11(nullptr, VXR_DX11_1));
    ASSERT_NO_FATAL_FAILURE(ConvertThrough(pContext, VXR_MEMORY_DX11, VXR_MEMORY_DX11));
    VXRInterfacePtr_TAdapted<VXRContextEx> pContextEx(pContext);
    EXPECT_NE(nullptr, pContextEx->GetDevice(VXR_MEMORY_KVB)) << "the converter started the compute device";
    pContext->Terminate();
}

// A Direct3D 11 device at 11.1 with a compute device that cannot start: the kernel memory
// falls back to OpenCL, which has no device here. (A device below 11.1 is covered with the
// fake devices of the component tests.)
TEST_F(ComputeComponentTest, AComputeDeviceThatCannotStartAnswersNoDevice) {
    Kvb().FailCall("clGetPlatformIDs", -1 /* CL_DEVICE_NOT_FOUND */, 0, 0);
    VXRInterfacePtr_T<VXRContext> pContext;
    ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
    ASSERT_EQ(VXR_OK, pContext->InitDX11(nullptr, VXR_DX11_1));
    VXRInterfacePtr_T<VXRComponent> pComponent;
    ASSERT_EQ(VXR_OK, VXRCreateComponent(pContext, VXR_COMPONENT_VIDEO_CONVERTER, &pComponent));
    ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"OutputFormat", static_cast<int64_t>(VXR_SURFACE_NV12)));
    ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"MemoryType", static_cast<int64_t>(VXR_MEMORY_DX11)));
    EXPECT_EQ(VXR_NO_DEVICE, pComponent->Init(VXR_SURFACE_BGRA, 48, 30));
    pComponent.Reset();
    pContext->Terminate();
}

// A program that cannot be built, or a kernel object that cannot be made, fails QueryOutput and
// keeps the input; nothing crashes and nothing is left behind.
TEST_F(ComputeComponentTest, AFailedBuildOrKernelFailsQueryOutput) {
    for (const char* call : {"clBuildProgram", "clCreateKernel"}) {
        SCOPED_TRACE(call);
        VXRInterfacePtr_T<VXRContext> pContext;
        ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
        VXRInterfacePtr_TAdapted<VXRContextEx> pContextEx(pContext);
        ASSERT_EQ(VXR_OK, pContextEx->InitKVB());
        VXRInterfacePtr_T<VXRComponent> pComponent;
        ASSERT_EQ(VXR_OK, VXRCreateComponent(pContext, VXR_COMPONENT_VIDEO_CONVERTER, &pComponent));
        ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"OutputFormat", static_cast<int64_t>(VXR_SURFACE_NV12)));
        ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"MemoryType", static_cast<int64_t>(VXR_MEMORY_KVB)));
        Kvb().FailCall(call, -11 /* CL_BUILD_PROGRAM_FAILURE */, 0, 0);
        ASSERT_EQ(VXR_OK, pComponent->Init(VXR_SURFACE_BGRA, 48, 30));
        ASSERT_EQ(VXR_OK, pComponent->SubmitInput(Picture(pContext, 48, 30)));
        VXRInterfacePtr_T<VXRData> pData;
        EXPECT_NE(VXR_OK, pComponent->QueryOutput(&pData));
        EXPECT_EQ(nullptr, pData);
        EXPECT_EQ(VXR_INPUT_FULL, pComponent->SubmitInput(Picture(pContext, 48, 30)));
        Kvb().Reset();
        pComponent.Reset();
        pContext->Terminate();
    }
}

// Init keeps a held input, but the kernel it makes is for the new input format: the held
// surface of the old format is refused by the conversions (same size), by the direct scaler
// (size change, same-format kernel) and by the input-format scaler (shrinking) with an Error,
// on both devices, instead of being read through the wrong planes. Flush then lets an input of
// the new format through.
TEST_F(ComputeComponentTest, AHeldInputOfAnotherFormatIsRefusedAfterInit) {
    struct Row {
        const char* name;
        VXR_SURFACE_FORMAT held, next;
        VXR_SURFACE_FORMAT output;  // VXR_SURFACE_UNKNOWN: the input format
        int32_t outWidth, outHeight;
    };
    const Row rows[] = {
        {"conversion", VXR_SURFACE_NV12, VXR_SURFACE_YUV420P, VXR_SURFACE_BGRA, 32, 16},
        {"chroma repacking", VXR_SURFACE_BGRA, VXR_SURFACE_NV12, VXR_SURFACE_YUV420P, 32, 16},
        {"direct scaler", VXR_SURFACE_YUV420P, VXR_SURFACE_NV12, VXR_SURFACE_UNKNOWN, 48, 24},
        {"input-format scaler", VXR_SURFACE_NV12, VXR_SURFACE_YUV420P, VXR_SURFACE_BGRA, 16, 8},
    };
    VXRInterfacePtr_T<VXRContext> pContext;
    ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
    for (VXR_MEMORY_TYPE memory : {VXR_MEMORY_HOST, VXR_MEMORY_KVB}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << " memory " << memory);
            VXRInterfacePtr_T<VXRComponent> pComponent;
            ASSERT_EQ(VXR_OK, VXRCreateComponent(pContext, VXR_COMPONENT_VIDEO_CONVERTER, &pComponent));
            ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"OutputFormat", static_cast<int64_t>(row.output)));
            ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"OutputWidth", static_cast<int64_t>(row.outWidth)));
            ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"OutputHeight", static_cast<int64_t>(row.outHeight)));
            ASSERT_EQ(VXR_OK, pComponent->SetProperty(L"MemoryType", static_cast<int64_t>(memory)));
            ASSERT_EQ(VXR_OK, pComponent->Init(row.held, 32, 16));
            VXRInterfacePtr_T<VXRSurface> pHeld, pNext;
            ASSERT_EQ(VXR_OK, pContext->AllocSurface(VXR_MEMORY_HOST, row.held, 32, 16, &pHeld));
            ASSERT_EQ(VXR_OK, pContext->AllocSurface(VXR_MEMORY_HOST, row.next, 32, 16, &pNext));
            vxr::test::FillRandom(pHeld, 3);
            vxr::test::FillRandom(pNext, 5);
            ASSERT_EQ(VXR_OK, pComponent->SubmitInput(pHeld));
            ASSERT_EQ(VXR_OK, pComponent->Init(row.next, 32, 16));

            VXRInterfacePtr_T<VXRData> pData;
            {
                vxr::test::QuietTraceCapture errors;
                EXPECT_EQ(VXR_INVALID_ARG, pComponent->QueryOutput(&pData));
                EXPECT_EQ(nullptr, pData);
                EXPECT_LE(1u, errors.Count(L"Error"));
            }
            ASSERT_EQ(VXR_OK, pComponent->Flush());
            ASSERT_EQ(VXR_OK, pComponent->SubmitInput(pNext));
            EXPECT_EQ(VXR_OK, pComponent->QueryOutput(&pData));
            EXPECT_NE(nullptr, pData);
            pComponent->Terminate();
        }
    }
    pContext->Terminate();
}

}  // namespace
