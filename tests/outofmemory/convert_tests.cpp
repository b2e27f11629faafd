// Conversions through the converter component with allocations failing.
#include <gtest/gtest.h>

#include "scenariosupport.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// NV12 to BGRA with scaling, three pictures, on the given memory type.
ScenarioOutcome ConvertScenario(int64_t memoryType) {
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
        VXR_SCENARIO_STEP(outcome, pConverter->SubmitInput(pInput));
        VXRInterfacePtr_T<VXRData> pOutput;
        VXR_SCENARIO_STEP(outcome, pConverter->QueryOutput(&pOutput));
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

}  // namespace
