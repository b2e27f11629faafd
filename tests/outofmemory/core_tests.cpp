// The core's own objects with allocations failing: a context, buffers and surfaces on every
// memory type, copies between them, properties and a trace line to a registered writer.
#include <gtest/gtest.h>

#include <string>

#include "scenariosupport.h"

using namespace vxr;
using namespace vxr::test;

namespace {

// Keeps the lines of one scope.
class LineKeeper : public VXRTraceWriter {
public:
    // Only lines of the "OutOfMemoryCore" scope are kept; a null scope or any other scope is
    // dropped, so other writers' traffic never reaches m_lines.
    void Write(const wchar_t* scope, const wchar_t* line) override {
        if (scope != nullptr && std::wstring(scope) == L"OutOfMemoryCore") {
            m_lines.append(line);
        }
    }
    // Lines are only held in memory, so there is nothing to push out.
    void Flush() override {}
    // The kept lines appended one after another with no separator between them.
    std::wstring m_lines;
};

// Host surfaces of a few formats copied to Direct3D 11 and compute memory and back, a buffer
// duplicated to compute memory and back, properties and a traced line.
ScenarioOutcome DataScenario() {
    ScenarioOutcome outcome;
    VXRInterfacePtr_T<VXRContext> pContext;
    VXR_SCENARIO_STEP(outcome, VXRCreateContext(&pContext));
    ContextTerminator terminator{pContext};
    VXRInterfacePtr_TAdapted<VXRContextEx> pContextEx(pContext);
    VXR_SCENARIO_STEP(outcome, pContextEx != nullptr ? VXR_OK : VXR_NO_INTERFACE);
    // Both devices are set up before the loop, because each NV12 and BGRA surface is duplicated to
    // Direct3D 11 and then to compute memory.
    VXR_SCENARIO_STEP(outcome, pContext->InitDX11(nullptr, VXR_DX11_0));
    VXR_SCENARIO_STEP(outcome, pContextEx->InitKVB());

    Md5 digest;
    // The index i also picks the fill pattern and the "Picture" value, so 0, 1 and 2 go into the
    // digest in order.
    const VXR_SURFACE_FORMAT formats[] = {VXR_SURFACE_NV12, VXR_SURFACE_BGRA, VXR_SURFACE_YUV420P};
    for (int i = 0; i < 3; ++i) {
        VXRInterfacePtr_T<VXRSurface> pHost;
        VXR_SCENARIO_STEP(outcome, pContext->AllocSurface(VXR_MEMORY_HOST, formats[i], 32, 16, &pHost));
        FillPattern(pHost, i);
        VXR_SCENARIO_STEP(outcome, pHost->SetProperty(L"Picture", static_cast<int64_t>(i)));
        VXR_SCENARIO_STEP(outcome, pHost->SetProperty(L"Name", L"surface"));
        // Starts at -1, so a GetProperty that answers VXR_OK without writing differs in the digest
        // from every picture number set.
        int64_t picture = -1;
        VXR_SCENARIO_STEP(outcome, pHost->GetProperty(L"Picture", &picture));
        digest.Update(reinterpret_cast<const uint8_t*>(&picture), sizeof(picture));
        // The planar format stays in host memory: the devices keep NV12 and BGRA only.
        for (VXR_MEMORY_TYPE type : {VXR_MEMORY_DX11, VXR_MEMORY_KVB}) {
            // The break skips both device copies for YUV420P; NV12 and BGRA each make two
            // duplicates, four in all.
            if (formats[i] == VXR_SURFACE_YUV420P) break;
            VXRInterfacePtr_T<VXRData> pCopy;
            VXR_SCENARIO_STEP(outcome, pHost->Duplicate(type, &pCopy));
            VXRInterfacePtr_TAdapted<VXRSurface> pSurface(pCopy);
            VXR_SCENARIO_STEP(outcome, pSurface != nullptr ? VXR_OK : VXR_NO_INTERFACE);
            VXR_SCENARIO_STEP(outcome, AddSurfaceToDigest(pSurface, &digest));
            // The same copy is digested before and after Convert, so a round trip that changes
            // pixels changes the digest.
            VXR_SCENARIO_STEP(outcome, pCopy->Convert(VXR_MEMORY_HOST));
            VXR_SCENARIO_STEP(outcome, AddSurfaceToDigest(pSurface, &digest));
        }
        VXRInterfacePtr_T<VXRSurface> pCropped;
        VXR_SCENARIO_STEP(
            outcome, pContextEx->AllocCroppedSurface(VXR_MEMORY_HOST, formats[i], 2, 2, 16, 8, 256, 32, &pCropped));
        VXRInterfacePtr_TAdapted<VXRSurfaceEx> pSource(pHost);
        VXR_SCENARIO_STEP(outcome, pSource != nullptr ? VXR_OK : VXR_NO_INTERFACE);
        VXR_SCENARIO_STEP(outcome, pSource->CopySurfaceRegion(pCropped, 0, 0, 4, 2, 16, 8));
        VXR_SCENARIO_STEP(outcome, AddSurfaceToDigest(pCropped, &digest));
    }

    VXRInterfacePtr_T<VXRBuffer> pBuffer;
    VXR_SCENARIO_STEP(outcome, pContext->AllocBuffer(VXR_MEMORY_HOST, 256, &pBuffer));
    // Byte i holds i * 3 truncated to 8 bits, e.g. byte 100 holds 300 - 256 = 44.
    for (size_t i = 0; i < pBuffer->GetSize(); ++i) {
        static_cast<uint8_t*>(pBuffer->GetNative())[i] = static_cast<uint8_t>(i * 3);
    }
    // Buffers live in host and compute memory only.
    {
        VXRInterfacePtr_T<VXRData> pCopy;
        // The compute copy is converted back to host memory, so the hashed bytes are the ones that
        // made the round trip.
        VXR_SCENARIO_STEP(outcome, pBuffer->Duplicate(VXR_MEMORY_KVB, &pCopy));
        VXR_SCENARIO_STEP(outcome, pCopy->Convert(VXR_MEMORY_HOST));
        VXRInterfacePtr_TAdapted<VXRBuffer> pHostCopy(pCopy);
        VXR_SCENARIO_STEP(outcome, pHostCopy != nullptr ? VXR_OK : VXR_NO_INTERFACE);
        digest.Update(static_cast<const uint8_t*>(pHostCopy->GetNative()), pHostCopy->GetSize());
    }
    VXRInterfacePtr_T<VXRAudioBuffer> pAudio;
    VXR_SCENARIO_STEP(outcome, pContextEx->AllocAudioBuffer(VXR_MEMORY_HOST, VXRAF_S16, 64, 48000, 2, &pAudio));
    VXR_SCENARIO_STEP(outcome, pAudio->SetProperty(L"Language", L"en"));
    VXR_SCENARIO_STEP(outcome, pAudio->CopyTo(pBuffer, false));
    const int32_t audioSize = pAudio->GetSize();
    // Only the audio size enters the digest; the copy into pBuffer is checked by its result alone.
    digest.Update(reinterpret_cast<const uint8_t*>(&audioSize), sizeof(audioSize));

    // The event and trace calls give no result to the outcome, yet they still run under failing
    // allocations.
    VXRDebugHitEvent(L"OutOfMemoryCore", L"Scenario");
    LineKeeper keeper;
    VXRTraceRegisterWriter(L"OutOfMemoryCore", &keeper);
    VXRTraceW(nullptr, 0, VXR_TRACE_INFO, L"OutOfMemoryCore", 1, L"picture %d", 3);
    // Unregistering here, before keeper goes out of scope, leaves no writer pointing at a
    // destroyed object.
    VXRTraceUnregisterWriter(L"OutOfMemoryCore");

    outcome.digest = digest.HexDigest();
    return outcome;
}

TEST(OutOfMemory, CoreData) { ExpectFailuresAnsweredOutOfMemory(DataScenario, 60); }

// FailureMode::kOnward makes every allocation from the chosen one on fail.
TEST(MemoryStaysOut, CoreData) { ExpectFailuresAnsweredOutOfMemory(DataScenario, 20, FailureMode::kOnward); }

}  // namespace
