// Encodes through the encoder component on the Direct3D 11 stand-in with allocations failing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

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

// Adds an output to a digest: its bytes, time stamps and how many properties it carries.
VXR_RESULT AddOutputToDigest(VXRData* pData, Md5* pDigest) {
    const int64_t stamps[] = {pData->GetPts(), pData->GetDuration(), pData->GetPropertyCount()};
    pDigest->Update(reinterpret_cast<const uint8_t*>(stamps), sizeof(stamps));
    return AddBufferToDigest(pData, pDigest);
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

// Hands every output the encoder has now to take(); until the end of the stream when untilEof is
// set. A query that answers VXR_OUT_OF_MEMORY is asked again, askAgain times at most.
VXR_RESULT QueryOutputs(VXRComponent* pEncoder, bool untilEof, int askAgain,
                        const std::function<VXR_RESULT(VXRData*)>& take) {
    for (int repeats = 0, failures = 0; repeats < kRepeats;) {
        VXRInterfacePtr_T<VXRData> pOutput;
        const VXR_RESULT result = pEncoder->QueryOutput(&pOutput);
        if (result == VXR_OUT_OF_MEMORY && ++failures <= askAgain) continue;
        if (result == VXR_EOF && untilEof) return VXR_OK;
        if (result == VXR_REPEAT) {
            if (!untilEof) return VXR_OK;
            ++repeats;
            continue;
        }
        if (result != VXR_OK) return result;
        const VXR_RESULT taken = take(pOutput);
        if (taken != VXR_OK) return taken;
    }
    return VXR_REPEAT;
}

// Takes every output the encoder has now into the digest; until the end of the stream when
// untilEof is set.
VXR_RESULT CollectOutputs(VXRComponent* pEncoder, bool untilEof, Md5* pDigest) {
    return QueryOutputs(pEncoder, untilEof, 0,
                        [pDigest](VXRData* pOutput) { return AddOutputToDigest(pOutput, pDigest); });
}

// A few small pictures of the format, given to the encoder as host surfaces (BGRA goes through
// the encoder's own converter), drained; the digest holds "ExtraData" and every output.
ScenarioOutcome EncodeScenario(VXR_SURFACE_FORMAT format) {
    ScenarioOutcome outcome;
    ComponentOnDX11 start;
    VXR_SCENARIO_STEP(outcome, start.Start(VXR_DX11_0, VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC));
    VXRContext* pContext = start.pContext;
    VXRComponent* pEncoder = start.pComponent;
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

TEST(MemoryStaysOut, EncodeBGRAThroughTheConverter) {
    ExpectFailuresAnsweredOutOfMemory([] { return EncodeScenario(VXR_SURFACE_BGRA); }, 20, FailureMode::kOnward);
}

// ---- an encoder that goes on ----

constexpr int kGoOnPictures = 10;
constexpr int64_t kGoOnIdrPeriod = 4;
// Calls asked again after VXR_OUT_OF_MEMORY before the scenario gives up.
constexpr int kAskAgain = 3;

// What a go-on encode leaves for the check: the stream, the pictures it skipped, and where the step
// of interest begins (the allocations made before it).
struct GoOnEncode {
    std::vector<uint8_t> stream;
    std::vector<int> skipped;
    int64_t stepBegins = 0;
};

// Takes the outputs ready now into the stream, asking again after VXR_OUT_OF_MEMORY; until the end
// of the stream when untilEof is set.
VXR_RESULT TakeOutputs(VXRComponent* pEncoder, bool untilEof, GoOnEncode* pEncode) {
    return QueryOutputs(pEncoder, untilEof, kAskAgain, [pEncode](VXRData* pOutput) {
        VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pOutput);
        if (pBuffer == nullptr) return VXR_NO_INTERFACE;
        const auto* pBytes = static_cast<const uint8_t*>(pBuffer->GetNative());
        pEncode->stream.insert(pEncode->stream.end(), pBytes, pBytes + pBuffer->GetSize());
        return VXR_OK;
    });
}

// The end of a going-on encode: a drain asked again after VXR_OUT_OF_MEMORY, every output taken
// until the end of the stream, Terminate.
VXR_RESULT DrainGoingOn(VXRComponent* pEncoder, GoOnEncode* pEncode) {
    VXR_RESULT result = pEncoder->Drain();
    for (int failures = 0; result == VXR_OUT_OF_MEMORY && failures < kAskAgain; ++failures) {
        result = pEncoder->Drain();
    }
    if (result == VXR_OK) result = TakeOutputs(pEncoder, true, pEncode);
    return result == VXR_OK ? pEncoder->Terminate() : result;
}

// NV12 pictures with an IDR every few, encoded as a live encoder does: a picture whose submission
// answers VXR_OUT_OF_MEMORY is skipped, a query or drain that answers it is asked again. Any other
// step that fails ends the run.
ScenarioOutcome GoOnScenario(GoOnEncode* pEncode) {
    *pEncode = GoOnEncode();
    ScenarioOutcome outcome;
    ComponentOnDX11 start;
    VXR_SCENARIO_STEP(outcome, start.Start(VXR_DX11_0, VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC));
    VXRContext* pContext = start.pContext;
    VXRComponent* pEncoder = start.pComponent;
    VXR_SCENARIO_STEP(outcome, pEncoder->SetProperty(L"IDRPeriod", kGoOnIdrPeriod));
    VXR_SCENARIO_STEP(outcome, pEncoder->Init(VXR_SURFACE_NV12, kWidth, kHeight));
    for (int picture = 0; picture < kGoOnPictures; ++picture) {
        VXRInterfacePtr_T<VXRSurface> pInput;
        VXR_SCENARIO_STEP(outcome, pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, kWidth, kHeight, &pInput));
        FillPattern(pInput, picture);
        VXR_RESULT result;
        while ((result = pEncoder->SubmitInput(pInput)) == VXR_INPUT_FULL) {
            VXR_SCENARIO_STEP(outcome, TakeOutputs(pEncoder, false, pEncode));
        }
        if (result == VXR_OUT_OF_MEMORY) {
            pEncode->skipped.push_back(picture);
        } else {
            VXR_SCENARIO_STEP(outcome, result);
        }
        VXR_SCENARIO_STEP(outcome, TakeOutputs(pEncoder, false, pEncode));
    }
    VXR_SCENARIO_STEP(outcome, DrainGoingOn(pEncoder, pEncode));
    return outcome;
}

// Digest of the pixels of each picture the project's H.264 decoder makes of the stream, in output
// order.
std::vector<std::string> DecodedPictures(const std::vector<uint8_t>& stream) {
    std::vector<std::string> pictures;
    VXRInterfacePtr_T<VXRContext> pContext;
    EXPECT_EQ(VXR_OK, VXRCreateContext(&pContext));
    if (pContext == nullptr) return pictures;
    const ContextTerminator terminator{pContext};
    EXPECT_EQ(VXR_OK, pContext->InitDX11(nullptr, VXR_DX11_1));
    VXRInterfacePtr_T<VXRComponent> pDecoder;
    EXPECT_EQ(VXR_OK, VXRCreateComponent(pContext, VXR_COMPONENT_VIDEO_DECODER_HBK_H264_AVC, &pDecoder));
    if (pDecoder == nullptr) return pictures;
    EXPECT_EQ(VXR_OK, pDecoder->Init(VXR_SURFACE_NV12, 0, 0));
    auto collect = [&] {
        for (;;) {
            VXRInterfacePtr_T<VXRData> pOutput;
            const VXR_RESULT result = pDecoder->QueryOutput(&pOutput);
            VXRInterfacePtr_TAdapted<VXRSurface> pSurface(pOutput);
            if (pSurface == nullptr) return result;
            Md5 digest;
            EXPECT_EQ(VXR_OK, AddSurfaceToDigest(pSurface, &digest));
            pictures.push_back(digest.HexDigest());
        }
    };
    VXRInterfacePtr_T<VXRBuffer> pInput;
    EXPECT_EQ(VXR_OK, pContext->AllocBuffer(VXR_MEMORY_HOST, stream.size(), &pInput));
    if (pInput == nullptr) return pictures;
    std::memcpy(pInput->GetNative(), stream.data(), stream.size());
    VXR_RESULT result;
    while ((result = pDecoder->SubmitInput(pInput)) == VXR_DECODER_NO_FREE_SURFACES) collect();
    EXPECT_EQ(VXR_OK, result);
    collect();
    EXPECT_EQ(VXR_OK, pDecoder->Drain());
    EXPECT_EQ(VXR_EOF, collect());
    pDecoder->Terminate();
    return pictures;
}

// Digest of each picture the go-on scenario submits, but the skipped ones.
std::vector<std::string> SubmittedPictures(const std::vector<int>& skipped) {
    std::vector<std::string> pictures;
    VXRInterfacePtr_T<VXRContext> pContext;
    EXPECT_EQ(VXR_OK, VXRCreateContext(&pContext));
    const ContextTerminator terminator{pContext};
    for (int picture = 0; picture < kGoOnPictures; ++picture) {
        if (std::find(skipped.begin(), skipped.end(), picture) != skipped.end()) continue;
        VXRInterfacePtr_T<VXRSurface> pSurface;
        EXPECT_EQ(VXR_OK, pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, kWidth, kHeight, &pSurface));
        if (pSurface == nullptr) break;
        FillPattern(pSurface, picture);
        Md5 digest;
        EXPECT_EQ(VXR_OK, AddSurfaceToDigest(pSurface, &digest));
        pictures.push_back(digest.HexDigest());
    }
    return pictures;
}

std::string Listed(const std::vector<int>& numbers) {
    std::string text;
    for (int n : numbers) text += " " + std::to_string(n);
    return text;
}

// A failed call leaves the stream as it was: the stream decodes to the pictures submitted, but the
// skipped ones, in order; an IDR picture that could not be coded leaves the next picture the IDR.
TEST(OutOfMemory, EncodeGoesOnAfterAFailedCall) {
    GoOnEncode encode;
    const Scenario scenario = [&] { return GoOnScenario(&encode); };
    scenario();
    int64_t count = 0;
    ASSERT_EQ(VXR_OK, RunCounting(scenario, &count).result);
    ASSERT_TRUE(encode.skipped.empty());
    // The stand-in codes without loss: the reference decodes to the very pictures submitted.
    ASSERT_EQ(SubmittedPictures({}), DecodedPictures(encode.stream));
    for (int64_t n : AllocationsToFail(count, 40)) {
        bool failed = false;
        const ScenarioOutcome outcome = RunFailing(scenario, n, FailureMode::kOnce, &failed);
        if (outcome.result == VXR_OUT_OF_MEMORY) continue;  // a step the encoder cannot go on without
        ASSERT_EQ(VXR_OK, outcome.result) << "allocation " << n << " of " << count;
        EXPECT_EQ(SubmittedPictures(encode.skipped), DecodedPictures(encode.stream))
            << "allocation " << n << " of " << count << (failed ? " failed" : " was not reached")
            << ", pictures skipped:" << Listed(encode.skipped);
    }
}

// BGRA pictures through the converter, the picture size changed halfway with Reinit, encoded by a
// caller that asks again after VXR_OUT_OF_MEMORY: a submission with the same input, a query, the
// drain. Any other step that fails ends the run.
ScenarioOutcome AskAgainResizedScenario(GoOnEncode* pEncode) {
    *pEncode = GoOnEncode();
    ScenarioOutcome outcome;
    ComponentOnDX11 start;
    VXR_SCENARIO_STEP(outcome, start.Start(VXR_DX11_1, VXR_COMPONENT_VIDEO_ENCODER_RQN_AVC));
    VXRContext* pContext = start.pContext;
    VXRComponent* pEncoder = start.pComponent;
    VXR_SCENARIO_STEP(outcome, pEncoder->Init(VXR_SURFACE_BGRA, kWidth, kHeight));
    const int32_t sizes[][2] = {{kWidth, kHeight}, {48, 32}};
    for (int picture = 0; picture < 2; ++picture) {
        const int32_t* size = sizes[picture];
        VXRInterfacePtr_T<VXRSurface> pInput;
        VXR_SCENARIO_STEP(outcome,
                          pContext->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_BGRA, size[0], size[1], &pInput));
        FillPattern(pInput, picture);
        if (picture == 1) {
            pEncode->stepBegins = AllocationsCounted();
            VXR_SCENARIO_STEP(outcome, pEncoder->Reinit(size[0], size[1]));
        }
        VXR_RESULT result = VXR_OUT_OF_MEMORY;
        for (int failures = 0; result == VXR_OUT_OF_MEMORY && failures <= kAskAgain; ++failures) {
            while ((result = pEncoder->SubmitInput(pInput)) == VXR_INPUT_FULL) {
                VXR_SCENARIO_STEP(outcome, TakeOutputs(pEncoder, false, pEncode));
            }
        }
        VXR_SCENARIO_STEP(outcome, result);
        VXR_SCENARIO_STEP(outcome, TakeOutputs(pEncoder, false, pEncode));
    }
    VXR_SCENARIO_STEP(outcome, DrainGoingOn(pEncoder, pEncode));
    return outcome;
}

// Allocations from Reinit on that the resize test fails one by one: Reinit's own and those of the
// re-initialisation (driver encoder, converter, configuration), which is the first work of the
// submission that takes the new size.
constexpr int64_t kResizeAllocations = 48;

// A call asked again after it failed for want of memory does the work it would have done: the
// stream is the one of a run in which nothing failed, across a change of the picture size.
TEST(OutOfMemory, EncodeAskedAgainAcrossAResize) {
    GoOnEncode encode;
    const Scenario scenario = [&] { return AskAgainResizedScenario(&encode); };
    scenario();
    int64_t count = 0;
    ASSERT_EQ(VXR_OK, RunCounting(scenario, &count).result);
    const std::vector<uint8_t> reference = encode.stream;
    for (int64_t n = encode.stepBegins + 1; n <= encode.stepBegins + kResizeAllocations; ++n) {
        bool failed = false;
        const ScenarioOutcome outcome = RunFailing(scenario, n, FailureMode::kOnce, &failed);
        if (outcome.result == VXR_OUT_OF_MEMORY) continue;  // a step the encoder cannot go on without
        ASSERT_EQ(VXR_OK, outcome.result) << "allocation " << n << " of " << count;
        EXPECT_TRUE(reference == encode.stream)
            << "allocation " << n << " of " << count << (failed ? " failed" : " was not reached");
    }
}

}  // namespace
