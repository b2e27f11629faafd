// Encodes through the encoder component on the Direct3D 11 stand-in with allocations failing.
#include <gtest/gtest.h>

#include "scenariosupport.h"

using namespace vxr;
using namespace vxr::test;

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int kPictures = 3;
// Queries that may answer VXR_REPEAT in a row before the scenario gives up.
constexpr int kRepeats = 1000;

// Adds a buffer's bytes to a digest.
VXR_RESULT AddBufferToDigest(VXRData* pData, Md5* pDigest) {
    VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pData);
    if (pBuffer == nullptr) return VXR_NO_INTERFACE;
    pDigest->Update(static_cast<const uint8_t*>(pBuffer->GetNative()), pBuffer->GetSize());
    return VXR_OK;
}

// The encoder's "ExtraData" (its parameter sets) into the digest.
VXR_RESULT AddExtraDataToDigest(VXRComponent* pEncoder, Md5* pDigest) {
    VXRVariant value;
    const VXR_RESULT result = pEncoder->GetProperty(L"ExtraData", &value);
    if (result != VXR_OK) return result;
    VXRInterface* pInterface = value.ToInterface();
    if (pInterface == nullptr) return VXR_FAIL;  // Init answered VXR_OK without parameter sets
    VXRInterfacePtr_TAdapted<VXRData> pData(pInterface);
    if (pData == nullptr) return VXR_NO_INTERFACE;
    return AddBufferToDigest(pData, pDigest);
}

// Takes every output the encoder has now into the digest; until the end of the stream when
// untilEof is set.
VXR_RESULT CollectOutputs(VXRComponent* pEncoder, bool untilEof, Md5* pDigest) {
    for (int repeats = 0; repeats < kRepeats;) {
        VXRInterfacePtr_T<VXRData> pOutput;
        const VXR_RESULT result = pEncoder->QueryOutput(&pOutput);
        if (result == VXR_EOF && untilEof) return VXR_OK;
        if (result == VXR_REPEAT) {
            if (!untilEof) return VXR_OK;
            ++repeats;
            continue;
        }
        if (result != VXR_OK) return result;
        const VXR_RESULT added = AddBufferToDigest(pOutput, pDigest);
        if (added != VXR_OK) return added;
    }
    return VXR_REPEAT;
}

// A few small pictures of the format, given to the encoder as host surfaces (BGRA goes through
// the encoder's own converter), drained; the digest holds "ExtraData" and every output.
ScenarioOutcome EncodeScenario(VXR_SURFACE_FORMAT format) {
    ScenarioOutcome outcome;
    VXRInterfacePtr_T<VXRContext> pContext;
    VXR_SCENARIO_STEP(outcome, VXRCreateContext(&pContext));
    const ContextTerminator terminator{pContext};
    VXR_SCENARIO_STEP(outcome, pContext->InitDX11(nullptr, VXR_DX11_0));
    VXRInterfacePtr_T<VXRComponent> pEncoder;
    VXR_SCENARIO_STEP(outcome, VXRCreateComponent(pContext, VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC, &pEncoder));
    VXR_SCENARIO_STEP(outcome, pEncoder->Init(format, kWidth, kHeight));
    Md5 digest;
    VXR_SCENARIO_STEP(outcome, AddExtraDataToDigest(pEncoder, &digest));
    for (int picture = 0; picture < kPictures; ++picture) {
        VXRInterfacePtr_T<VXRSurface> pInput;
        VXR_SCENARIO_STEP(outcome, pContext->AllocSurface(VXR_MEMORY_HOST, format, kWidth, kHeight, &pInput));
        FillPattern(pInput, picture);
        VXR_RESULT result;
        while ((result = pEncoder->SubmitInput(pInput)) == VXR_INPUT_FULL) {
            VXR_SCENARIO_STEP(outcome, CollectOutputs(pEncoder, false, &digest));
        }
        VXR_SCENARIO_STEP(outcome, result);
        VXR_SCENARIO_STEP(outcome, CollectOutputs(pEncoder, false, &digest));
    }
    VXR_SCENARIO_STEP(outcome, pEncoder->Drain());
    VXR_SCENARIO_STEP(outcome, CollectOutputs(pEncoder, true, &digest));
    VXR_SCENARIO_STEP(outcome, pEncoder->Terminate());
    outcome.digest = digest.HexDigest();
    return outcome;
}

TEST(OutOfMemory, EncodeNV12) {
    ExpectFailuresAnsweredOutOfMemory([] { return EncodeScenario(VXR_SURFACE_NV12); }, 40);
}

TEST(OutOfMemory, EncodeBGRAThroughTheConverter) {
    ExpectFailuresAnsweredOutOfMemory([] { return EncodeScenario(VXR_SURFACE_BGRA); }, 40);
}

}  // namespace
