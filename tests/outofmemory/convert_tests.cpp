// Conversions through the converter component with allocations failing.
#include <gtest/gtest.h>

#include "scenariosupport.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// Calls a component answers VXR_OUT_OF_MEMORY in a row before a going-on scenario gives up.
constexpr int kRetries = 3;

// Submits the input; going on, submits it again while the converter answers out of memory.
VXR_RESULT Submit(VXRComponent* pConverter, VXRSurface* pInput, bool goOn) {
    VXR_RESULT result = pConverter->SubmitInput(pInput);
    for (int retry = 0; goOn && result == VXR_OUT_OF_MEMORY && retry < kRetries; ++retry) {
        result = pConverter->SubmitInput(pInput);
    }
    // A converter that never recovers is no answer of memory.
    return goOn && result == VXR_OUT_OF_MEMORY ? VXR_FAIL : result;
}

// Asks for the output; going on, asks again while the converter answers out of memory, as a
// render path does: the input stays held and the next call must give its right output.
VXR_RESULT Query(VXRComponent* pConverter, bool goOn, VXRData** ppOutput) {
    VXR_RESULT result = pConverter->QueryOutput(ppOutput);
    for (int retry = 0; goOn && result == VXR_OUT_OF_MEMORY && retry < kRetries; ++retry) {
        result = pConverter->QueryOutput(ppOutput);
    }
    return goOn && result == VXR_OUT_OF_MEMORY ? VXR_FAIL : result;
}

// NV12 to BGRA with scaling, three pictures, on the given memory type; the scaler changes from
// bilinear to bicubic and back. goOn: the scenario goes on after the converter's SubmitInput and
// QueryOutput answer out of memory (only the failure of another step, Init included, ends it).
ScenarioOutcome ConvertScenario(int64_t memoryType, bool goOn = false) {
    ScenarioOutcome outcome;
    VXRInterfacePtr_T<VXRContext> pContext;
    VXR_SCENARIO_STEP(outcome, VXRCreateContext(&pContext));
    const ContextTerminator terminator{pContext};
    if (memoryType != VXR_MEMORY_HOST) {
        VXRInterfacePtr_TAdapted<VXRContextEx> pContextEx(pContext);
        VXR_SCENARIO_STEP(outcome, pContextEx != nullptr ? VXR_OK : VXR_NO_INTERFACE);
        VXR_SCENARIO_STEP(outcome, pContextEx->InitKVB());
    }
    VXRInterfacePtr_T<VXRComponent> pConverter;
    VXR_SCENARIO_STEP(outcome, VXRCreateComponent(pContext, VXR_COMPONENT_VIDEO_CONVERTER, &pConverter));
    VXR_SCENARIO_STEP(outcome, pConverter->SetProperty(L"MemoryType", memoryType));
    VXR_SCENARIO_STEP(outcome, pConverter->SetProperty(L"OutputFormat", static_cast<int64_t>(VXR_SURFACE_BGRA)));
    VXR_SCENARIO_STEP(outcome, pConverter->SetProperty(L"OutputWidth", static_cast<int64_t>(48)));
    VXR_SCENARIO_STEP(outcome, pConverter->SetProperty(L"OutputHeight", static_cast<int64_t>(24)));
    VXR_SCENARIO_STEP(outcome, pConverter->Init(VXR_SURFACE_NV12, 64, 32));
    Md5 digest;
    for (int picture = 0; picture < 3; ++picture) {
        VXRInterfacePtr_T<VXRSurface> pInput;
        VXR_SCENARIO_STEP(outcome, pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, 64, 32, &pInput));
        FillPattern(pInput, picture);
        VXR_SCENARIO_STEP(outcome, pConverter->SetProperty(L"ScaleType", static_cast<int64_t>(picture % 2)));
        VXR_SCENARIO_STEP(outcome, Submit(pConverter, pInput, goOn));
        VXRInterfacePtr_T<VXRData> pOutput;
        VXR_SCENARIO_STEP(outcome, Query(pConverter, goOn, &pOutput));
        VXRInterfacePtr_TAdapted<VXRSurface> pSurface(pOutput);
        VXR_SCENARIO_STEP(outcome, pSurface != nullptr ? VXR_OK : VXR_NO_INTERFACE);
        VXR_SCENARIO_STEP(outcome, AddSurfaceToDigest(pSurface, &digest));
    }
    VXR_SCENARIO_STEP(outcome, pConverter->Terminate());
    outcome.digest = digest.HexDigest();
    return outcome;
}

TEST(OutOfMemory, HostConversion) {
    ExpectFailuresAnsweredOutOfMemory([] { return ConvertScenario(VXR_MEMORY_HOST); }, 40);
}

TEST(OutOfMemory, ComputeConversion) {
    ExpectFailuresAnsweredOutOfMemory([] { return ConvertScenario(VXR_MEMORY_KVB); }, 40);
}

// Every allocation from the Nth on fails: each run ends with the failure answered and releases
// everything it made without needing memory.
TEST(MemoryStaysOut, HostConversion) {
    ExpectFailuresAnsweredOutOfMemory([] { return ConvertScenario(VXR_MEMORY_HOST); }, 20, FailureMode::kOnward);
}

TEST(MemoryStaysOut, ComputeConversion) {
    ExpectFailuresAnsweredOutOfMemory([] { return ConvertScenario(VXR_MEMORY_KVB); }, 20, FailureMode::kOnward);
}

// A failed conversion asked again gives the held input's output, and the pictures after it are
// right: with one allocation failing, every run that gets past Init ends with the reference.
class ConversionGoesOn : public ::testing::TestWithParam<int64_t> {};

TEST_P(ConversionGoesOn, AfterAFailedCall) {
    const int64_t memoryType = GetParam();
    ExpectFailuresAnsweredOutOfMemory([memoryType] { return ConvertScenario(memoryType, true); }, 20);
}

INSTANTIATE_TEST_SUITE_P(MemoryTypes, ConversionGoesOn,
                         ::testing::Values(static_cast<int64_t>(VXR_MEMORY_HOST), static_cast<int64_t>(VXR_MEMORY_KVB)),
                         [](const ::testing::TestParamInfo<int64_t>& info) {
                             return info.param == VXR_MEMORY_HOST ? std::string("Host") : std::string("Compute");
                         });

}  // namespace
