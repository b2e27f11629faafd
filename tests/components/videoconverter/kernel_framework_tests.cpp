// The kernel framework: the order of conversion and scaling in ConvertAndScale (with a
// recording kernel and recording scalers), the kernel factory, and the colour matrix.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../core/context/fakedevices.h"
#include "colortables.h"
#include "converter_test_support.h"
#include "support/tracecapture.h"
#include "videoconverterkernel.h"
#include "videoconverterkernelfactory.h"
#include "vxr/vxr.h"

using namespace vxr;

namespace {

// Builds the label the journals are compared against, "FORMAT WxH" from plane 0, with "?" for a
// format not listed here; the expected journal strings depend on this exact text.
std::string Describe(VXRSurface* pSurface) {
    VXRPlane* p = pSurface->GetPlaneAt(0);
    return std::string(pSurface->GetFormat() == VXR_SURFACE_NV12      ? "NV12"
                       : pSurface->GetFormat() == VXR_SURFACE_BGRA    ? "BGRA"
                       : pSurface->GetFormat() == VXR_SURFACE_RGBA    ? "RGBA"
                       : pSurface->GetFormat() == VXR_SURFACE_YUV420P ? "YUV420P"
                                                                      : "?") +
           " " + std::to_string(p->GetWidth()) + "x" + std::to_string(p->GetHeight());
}

// Stands in for one scaler slot, appending one journal line per call and always answering VXR_OK,
// so the journal shows every scaling step in call order among the Convert lines.
class RecordingScaler : public VXRInterfaceImpl<VideoScalerKernel> {
public:
    RecordingScaler(std::vector<std::string>* pJournal, int slot) : m_pJournal(pJournal), m_slot(slot) {}
    // The unnamed int32_t argument is ignored; only the surfaces, the scale type and lastStage
    // reach the journal.
    VXR_RESULT Scale(VXRSurface* pIn, VXRSurface* pOut, int32_t, int32_t scaleType, bool lastStage) override {
        m_pJournal->push_back("Scale[" + std::to_string(m_slot) + "] " + Describe(pIn) + " -> " + Describe(pOut) +
                              " type " + std::to_string(scaleType) + (lastStage ? " last" : ""));
        return VXR_OK;
    }

private:
    // Not owned: it points at the kernel's journal, so conversion and scaling entries share one
    // ordered list.
    std::vector<std::string>* m_pJournal;
    int m_slot;
};

// Records its calls; its CreateScalers fills the slots it is told to.
class RecordingKernel : public VideoConverterKernelImpl_T<VXRDevice> {
public:
    // slots holds one flag per scaler slot and is read for every index below kScalerSlotCount, so
    // it needs at least that many entries. The journals below show slot 0 scaling in the input
    // format before conversion, slot 1 scaling in the output format after it, and slot 2 scaling
    // with no conversion.
    RecordingKernel(VXRContextEx* pContext, std::vector<bool> slots)
        : VideoConverterKernelImpl_T<VXRDevice>(pContext->GetHostDevice(), pContext), m_slots(std::move(slots)) {}

    // Records the step and answers convertResult, so a test can make the conversion fail without
    // touching a surface.
    VXR_RESULT Convert(VXRSurface* pIn, VXRSurface* pOut, int32_t colorProfile, bool lastStage) override {
        journal.push_back("Convert " + Describe(pIn) + " -> " + Describe(pOut) + " profile " +
                          std::to_string(colorProfile) + (lastStage ? " last" : ""));
        return convertResult;
    }
    // m_scaleType is recorded before it is checked, so a rejected type still leaves its
    // "CreateScalers" entry. Types other than 0 and 1 are refused before any slot is filled. A
    // slot whose flag is false stays empty; the rows below expect ConvertAndScale to answer
    // VXR_NOT_IMPLEMENTED when it needs such a slot.
    VXR_RESULT CreateScalers() override {
        journal.push_back("CreateScalers " + std::to_string(m_scaleType));
        if (m_scaleType != 0 && m_scaleType != 1) return VXR_NOT_IMPLEMENTED;
        for (int slot = 0; slot < kScalerSlotCount; ++slot) {
            if (m_slots[slot]) m_pScalers[slot] = new RecordingScaler(&journal, slot);
        }
        return VXR_OK;
    }

    // Public so that tests can read and clear it between calls.
    std::vector<std::string> journal;
    // Default VXR_OK; the failure test sets it to inject a conversion error.
    VXR_RESULT convertResult = VXR_OK;

private:
    std::vector<bool> m_slots;
};

// Each test gets its own context, created in SetUp and terminated in TearDown.
class KernelFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        VXRInterfacePtr_T<VXRContext> pContext;
        ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
        // The extended interface is needed for GetHostDevice, which the kernel constructor uses,
        // and for the allocation helper.
        m_pContext = VXRInterfacePtr_TAdapted<VXRContextEx>(pContext);
    }
    void TearDown() override { m_pContext->Terminate(); }

    VXRInterfacePtr_T<VXRSurface> Alloc(VXR_SURFACE_FORMAT format, int32_t width, int32_t height) {
        return vxr::test::AllocHost(m_pContext, format, width, height);
    }

    VXRInterfacePtr_TAdapted<VXRContextEx> m_pContext;
};

TEST_F(KernelFrameworkTest, ConvertAndScaleChoosesTheOrderOfTheSteps) {
    // twoSteps fills slots 0 and 1 only, direct fills slot 2 only, and the last two patterns each
    // drop one of the two-step scalers.
    const std::vector<bool> twoSteps = {true, true, false}, direct = {false, false, true};
    const std::vector<bool> noOutputScaler = {true, false, false}, noInputScaler = {false, true, false};
    struct Row {
        const char* name;
        VXR_SURFACE_FORMAT inFormat;
        int32_t inWidth, inHeight;
        VXR_SURFACE_FORMAT outFormat;
        int32_t outWidth, outHeight;
        std::vector<bool> slots;
        int32_t scaleType;
        VXR_RESULT expected;
        std::vector<std::string> journal;
    };
    // The expected journals encode the rules. At the same size with another format, Convert runs
    // alone as the last stage and no scalers are made. At the same size and format, only slot 2
    // runs. Growing converts at the input size and then scales. Shrinking, and equal areas
    // (100x200 and 200x100 are both 20000 pixels), scale first in the input format. A missing
    // scaler or an unknown type stops the request right after CreateScalers.
    const Row rows[] = {
        {"same size, other format",
         VXR_SURFACE_BGRA,
         64,
         32,
         VXR_SURFACE_NV12,
         64,
         32,
         twoSteps,
         0,
         VXR_OK,
         {"Convert BGRA 64x32 -> NV12 64x32 profile 1 last"}},
        {"same size, same format",
         VXR_SURFACE_NV12,
         64,
         32,
         VXR_SURFACE_NV12,
         64,
         32,
         direct,
         0,
         VXR_OK,
         {"CreateScalers 0", "Scale[2] NV12 64x32 -> NV12 64x32 type 0 last"}},
        {"growing: conversion first",
         VXR_SURFACE_BGRA,
         640,
         480,
         VXR_SURFACE_NV12,
         1280,
         720,
         twoSteps,
         1,
         VXR_OK,
         {"CreateScalers 1", "Convert BGRA 640x480 -> NV12 640x480 profile 1",
          "Scale[1] NV12 640x480 -> NV12 1280x720 type 1 last"}},
        {"shrinking: scaling first",
         VXR_SURFACE_BGRA,
         1280,
         720,
         VXR_SURFACE_NV12,
         640,
         480,
         twoSteps,
         0,
         VXR_OK,
         {"CreateScalers 0", "Scale[0] BGRA 1280x720 -> BGRA 640x480 type 0",
          "Convert BGRA 640x480 -> NV12 640x480 profile 1 last"}},
        {"equal areas: scaling first",
         VXR_SURFACE_NV12,
         100,
         200,
         VXR_SURFACE_YUV420P,
         200,
         100,
         twoSteps,
         0,
         VXR_OK,
         {"CreateScalers 0", "Scale[0] NV12 100x200 -> NV12 200x100 type 0",
          "Convert NV12 200x100 -> YUV420P 200x100 profile 1 last"}},
        {"BGRA to RGBA resized: the direct scaler alone",
         VXR_SURFACE_BGRA,
         64,
         32,
         VXR_SURFACE_RGBA,
         32,
         16,
         direct,
         1,
         VXR_OK,
         {"CreateScalers 1", "Scale[2] BGRA 64x32 -> RGBA 32x16 type 1 last"}},
        {"growing without an output scaler",
         VXR_SURFACE_BGRA,
         32,
         16,
         VXR_SURFACE_NV12,
         64,
         32,
         noOutputScaler,
         0,
         VXR_NOT_IMPLEMENTED,
         {"CreateScalers 0"}},
        {"shrinking without an input scaler",
         VXR_SURFACE_BGRA,
         64,
         32,
         VXR_SURFACE_NV12,
         32,
         16,
         noInputScaler,
         0,
         VXR_NOT_IMPLEMENTED,
         {"CreateScalers 0"}},
        {"unknown scale type",
         VXR_SURFACE_BGRA,
         64,
         32,
         VXR_SURFACE_NV12,
         32,
         16,
         twoSteps,
         2,
         VXR_NOT_IMPLEMENTED,
         {"CreateScalers 2"}},
    };
    // A fresh kernel per row keeps journals from mixing and makes each row's first call create its
    // scalers.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VXRInterfacePtr_T<RecordingKernel> pKernel = new RecordingKernel(m_pContext, row.slots);
        VXRInterfacePtr_T<VXRSurface> pIn = Alloc(row.inFormat, row.inWidth, row.inHeight);
        VXRInterfacePtr_T<VXRSurface> pOut = Alloc(row.outFormat, row.outWidth, row.outHeight);
        // Profile 1 is passed to every row, which is why every expected Convert line ends in
        // "profile 1".
        EXPECT_EQ(row.expected, pKernel->ConvertAndScale(pIn, pOut, 1, row.scaleType));
        EXPECT_EQ(row.journal, pKernel->journal);
    }
}

TEST_F(KernelFrameworkTest, ScalersFollowTheScaleTypeAndFailuresComeBack) {
    VXRInterfacePtr_T<RecordingKernel> pKernel = new RecordingKernel(m_pContext, {true, true, false});
    VXRInterfacePtr_T<VXRSurface> pIn = Alloc(VXR_SURFACE_BGRA, 16, 16);
    VXRInterfacePtr_T<VXRSurface> pOut = Alloc(VXR_SURFACE_NV12, 32, 32);
    // Of the types 0, 0, 1, 1, 0, only the first call and the two changes of type (0 to 1 and 1 to
    // 0) should make scalers, so three CreateScalers entries are expected.
    for (int32_t scaleType : {0, 0, 1, 1, 0}) ASSERT_EQ(VXR_OK, pKernel->ConvertAndScale(pIn, pOut, 0, scaleType));
    int created = 0;
    // rfind with position 0 is a prefix test, counting entries that begin with "CreateScalers".
    for (const std::string& entry : pKernel->journal) created += entry.rfind("CreateScalers", 0) == 0;
    EXPECT_EQ(3, created);

    // A failed conversion step ends the request before the scaler.
    pKernel->journal.clear();
    pKernel->convertResult = VXR_OUT_OF_MEMORY;
    // 16x16 to 32x32 grows, so conversion comes first. The journal must hold only that Convert,
    // without "last" and without a Scale. No CreateScalers entry appears because the scale type
    // stays 0, as in the previous call.
    EXPECT_EQ(VXR_OUT_OF_MEMORY, pKernel->ConvertAndScale(pIn, pOut, 0, 0));
    EXPECT_EQ(std::vector<std::string>{"Convert BGRA 16x16 -> NV12 16x16 profile 0"}, pKernel->journal);
}

// ---- the kernel factory ---------------------------------------------------------------------

TEST_F(KernelFrameworkTest, FactoryMakesHostKernelsForTheListedPairsOnly) {
    // All 36 ordered pairs of these six formats are tried; pairs involving YV12 or GRAY8 must be
    // refused.
    const VXR_SURFACE_FORMAT formats[] = {VXR_SURFACE_NV12, VXR_SURFACE_YV12,  VXR_SURFACE_BGRA,
                                          VXR_SURFACE_RGBA, VXR_SURFACE_GRAY8, VXR_SURFACE_YUV420P};
    vxr::test::QuietTraceCapture errors;
    auto listed = [](VXR_SURFACE_FORMAT f) {
        return f == VXR_SURFACE_NV12 || f == VXR_SURFACE_BGRA || f == VXR_SURFACE_RGBA || f == VXR_SURFACE_YUV420P;
    };
    for (VXR_SURFACE_FORMAT in : formats) {
        for (VXR_SURFACE_FORMAT out : formats) {
            // A sentinel value shows whether a refused request writes to the out pointer; it must
            // stay unchanged.
            VideoConverterKernel* pKernel = reinterpret_cast<VideoConverterKernel*>(0x1);
            const VXR_RESULT result = CreateConverterKernel(m_pContext, VXR_MEMORY_HOST, in, out, &pKernel);
            if (listed(in) && listed(out)) {
                ASSERT_EQ(VXR_OK, result) << in << " -> " << out;
                void* p = nullptr;
                // QueryInterface adds a second reference, so the two Release calls must report 1
                // and then 0.
                EXPECT_EQ(VXR_OK, pKernel->QueryInterface(VideoConverterKernel::IID(), &p));
                EXPECT_EQ(1, pKernel->Release());
                EXPECT_EQ(0, pKernel->Release());
            } else {
                EXPECT_EQ(VXR_NOT_SUPPORTED, result) << in << " -> " << out;
                EXPECT_EQ(reinterpret_cast<VideoConverterKernel*>(0x1), pKernel);
            }
        }
    }
}

TEST_F(KernelFrameworkTest, FactoryNeedsADeviceForComputeMemory) {
    vxr::test::QuietTraceCapture errors;
    // Reset and Install prepare the fake compute devices; the creators are cleared again at the
    // end of the test.
    vxr::test::Reset();
    vxr::test::Install();
    struct Row {
        VXR_MEMORY_TYPE memory;
        bool computeDevice;
        VXR_RESULT expected;
    };
    // Without a device, OpenCL and KVB memory answer VXR_NO_DEVICE, and KVB succeeds once InitKVB
    // has run. DX11 and unknown memory are refused as VXR_NOT_SUPPORTED regardless.
    const Row rows[] = {
        {VXR_MEMORY_OPENCL, false, VXR_NO_DEVICE},
        {VXR_MEMORY_KVB, false, VXR_NO_DEVICE},
        {VXR_MEMORY_KVB, true, VXR_OK},
        {VXR_MEMORY_DX11, false, VXR_NOT_SUPPORTED},
        {VXR_MEMORY_UNKNOWN, false, VXR_NOT_SUPPORTED},
    };
    for (const Row& row : rows) {
        VXRInterfacePtr_T<VXRContext> pContext;
        ASSERT_EQ(VXR_OK, VXRCreateContext(&pContext));
        VXRInterfacePtr_TAdapted<VXRContextEx> pContextEx(pContext);
        if (row.computeDevice) {
            ASSERT_EQ(VXR_OK, pContextEx->InitKVB());
        }
        VideoConverterKernel* pKernel = nullptr;
        EXPECT_EQ(row.expected,
                  CreateConverterKernel(pContextEx, row.memory, VXR_SURFACE_NV12, VXR_SURFACE_BGRA, &pKernel))
            << "memory " << row.memory;
        // A kernel must come back exactly when the call succeeds, and never on failure.
        EXPECT_EQ(row.expected == VXR_OK, pKernel != nullptr);
        if (pKernel != nullptr) pKernel->Release();
        pContext->Terminate();
    }
    // Clears the device creators so that later tests do not build contexts with the fake devices.
    VXRContextSetDeviceCreators(nullptr, nullptr);
}

// ---- the colour matrix ------------------------------------------------------------------------

TEST_F(KernelFrameworkTest, ColorMatrixHoldsTheTransposedTableOver256) {
    struct Row {
        VXR_SURFACE_FORMAT in, out;
        bool toYUV;
    };
    // Only RGB to YUV rows use the RGB-to-YUV table; every other pair, including BGRA to RGBA and
    // NV12 to YUV420P, expects the YUV-to-RGB table.
    const Row rows[] = {
        {VXR_SURFACE_BGRA, VXR_SURFACE_NV12, true},  {VXR_SURFACE_RGBA, VXR_SURFACE_YUV420P, true},
        {VXR_SURFACE_NV12, VXR_SURFACE_BGRA, false}, {VXR_SURFACE_YUV420P, VXR_SURFACE_RGBA, false},
        {VXR_SURFACE_BGRA, VXR_SURFACE_RGBA, false}, {VXR_SURFACE_NV12, VXR_SURFACE_YUV420P, false},
    };
    for (const Row& row : rows) {
        for (int profile : {0, 1}) {
            float matrix[3][4];
            // The fill pattern means any entry the builder leaves unwritten fails the comparison.
            std::memset(matrix, 0x7F, sizeof(matrix));
            ASSERT_EQ(VXR_OK, BuildColorMatrixBuffer(row.in, row.out, profile, matrix));
            const double(&table)[3][3] = row.toYUV ? vxr::test::kRGBToYUV[profile] : vxr::test::kYUVToRGB[profile];
            for (int i = 0; i < 3; ++i) {
                // The buffer is the table transposed and divided by 256: for example, matrix[0][1]
                // must equal table[1][0] / 256. The fourth column of each row is zero.
                for (int j = 0; j < 3; ++j) EXPECT_EQ(static_cast<float>(table[j][i] / 256.0), matrix[i][j]);
                EXPECT_EQ(0.0f, matrix[i][3]);
            }
        }
    }
    // Profiles outside 0 and 1 are rejected without writing, so the zeroed buffer must stay zero;
    // a null buffer gives VXR_INVALID_POINTER instead.
    float untouched[12] = {};
    EXPECT_EQ(VXR_INVALID_ARG, BuildColorMatrixBuffer(VXR_SURFACE_BGRA, VXR_SURFACE_NV12, 2, untouched));
    EXPECT_EQ(VXR_INVALID_ARG, BuildColorMatrixBuffer(VXR_SURFACE_BGRA, VXR_SURFACE_NV12, -1, untouched));
    for (float value : untouched) EXPECT_EQ(0.0f, value);
    EXPECT_EQ(VXR_INVALID_POINTER, BuildColorMatrixBuffer(VXR_SURFACE_BGRA, VXR_SURFACE_NV12, 0, nullptr));
}

}  // namespace
