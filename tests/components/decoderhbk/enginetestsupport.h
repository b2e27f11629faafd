// Helpers of the back-end tests: the engine with the state the tests read and the fixture base,
// inputs of ready-made buffers, one picture driven through an engine in the decoder's order of
// calls, a release of a handed-out surface held under way while Terminate runs, and the frame
// log's buffers as (type, size) pairs.
#pragma once

#include <dxva_standin.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "decodeengine.h"
#include "vxr/data.h"
#include "vxr/interface.h"
#include "vxr/sync.h"

namespace vxr::test {

// A back end with the state the tests read.
template <class Base>
class ProbedEngine : public Base {
public:
    explicit ProbedEngine(vxr::VXRContext* pContext) : Base(pContext) {}
    int32_t DecodeCount() const { return this->m_decodeCount; }
    size_t HandedOutCount() const { return this->m_handedOut.size(); }
};

// What the back-end fixtures share: their context and engine, and the engine's set-up.
template <class Context, class Engine>
class EngineFixture : public ::testing::Test {
protected:
    VXR_RESULT Init(int32_t codec, int32_t poolSize = 4, int32_t width = 64, int32_t height = 40) {
        return m_engine->InitDecoder(codec, width, height, 0, 0, poolSize);
    }

    vxr::VXRInterfacePtr_T<Context> m_context;
    vxr::VXRInterfacePtr_T<Engine> m_engine;
};

// A buffer-mode-1 input: the 516-byte header with the lengths, then that many bytes per buffer.
inline std::vector<uint8_t> ModeOneInput(const std::vector<uint32_t>& lengths) {
    size_t total = 516;
    for (uint32_t l : lengths) total += l;
    std::vector<uint8_t> in(total, 0);
    for (size_t k = 0; k < lengths.size(); ++k) std::memcpy(in.data() + 4 * (k + 1), &lengths[k], 4);
    for (size_t i = 516; i < total; ++i) in[i] = static_cast<uint8_t>(i * 7 + 1);
    return in;
}

// An MPEG-2 input of ready-made buffers: one intra frame picture.
inline std::vector<uint8_t> MPEG2Input(uint32_t bitstream = 100) {
    std::vector<uint8_t> in = ModeOneInput({44, 516, 22, bitstream});
    in[516 + 17] = 3;  // bPicStructure: frame
    in[516 + 19] = 1;  // bPicIntra
    return in;
}

// The buffer preparation of a codec.
inline VXR_RESULT PrepareBuffers(VXRDecodeEngine* e, int32_t codec) {
    switch (codec) {
        case 1:
            return e->PrepareMPEG2DecodeBuffers();
        case 2:
            return e->PrepareMPEG4DecodeBuffers();
        case 3:
        case 4:
            return e->PrepareVC1DecodeBuffers();
        case 5:
            return e->PrepareH264DecodeBuffers();
        case 6:
            return e->PrepareH264MVCDecodeBuffers();
        case 7:
            return e->PrepareMJPEGDecodeBuffers();
        case 1002:
            return e->PrepareH265DecodeBuffers();
        default:
            return VXR_FAIL;
    }
}

// One picture in the decoder's order of engine calls; the first failure is answered, *pIndex
// gets the pool entry.
inline VXR_RESULT DecodePicture(VXRDecodeEngine* e, int32_t codec, void* picture, size_t size,
                                int32_t* pIndex = nullptr) {
    const int32_t index = e->GetFreeSurface();
    if (pIndex != nullptr) *pIndex = index;
    if (index < 0) return VXR_DECODER_NO_FREE_SURFACES;
    VXR_RESULT r = e->PrepareParsedData(codec, picture, size, index);
    if (r == VXR_OK) r = e->SetRenderingParameters(codec, picture, index);
    if (r == VXR_OK) r = PrepareBuffers(e, codec);
    if (r == VXR_OK) r = e->UpdateSurfaceInfo(index);
    if (r == VXR_OK) r = e->BeginDecodeFrame(index);
    if (r == VXR_OK) r = e->DecodeFrame();
    if (r == VXR_OK) r = e->EndDecodeFrame();
    if (r == VXR_OK) r = e->SetSurfaceStatus(index, VXR_DECODE_SURFACE_DECODING);
    return r;
}

// The (type, size) of each buffer of a frame's submissions.
inline std::vector<std::pair<uint32_t, uint32_t>> SubmittedBuffers(const DxvaStandinFrame& frame) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const DxvaStandinSubmission& s : frame.Submissions) {
        for (const DxvaStandinBuffer& b : s.Buffers) out.emplace_back(b.BufferType, b.DataSize);
    }
    return out;
}

// An observer that, when a surface's release has begun on another thread, holds it there until
// Terminate has returned or some thousands of yields have passed, and records whether Terminate
// returned first: the release is then still under way when Terminate runs.
class HoldingObserver : public vxr::VXRSurfaceObserver {
public:
    void OnSurfaceMemoryRelease(void*) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_began = true;
            m_cond.notify_all();
        }
        for (int i = 0; i < 100000 && !terminated; ++i) std::this_thread::yield();
        terminatedFirst = terminated.load();
    }
    void WaitBegan() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_began; });
    }

    std::atomic<bool> terminated{false};
    std::atomic<bool> terminatedFirst{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_began = false;
};

// Hands out the surface of entry index, lets its last reference go on another thread and runs
// Terminate while that release is under way, before it has reached the engine: Terminate returns
// only after the release has, and then no surface calls the engine.
template <class Engine>
void ReleaseDuringTerminate(Engine* engine, int32_t index) {
    vxr::VXRData* data = nullptr;
    ASSERT_EQ(VXR_OK, engine->GetSurfaceToRender(index, &data, false));
    vxr::VXRInterfacePtr_TAdapted<vxr::VXRSurface> surface(data);
    data->Release();
    // The holding observer first, so the release is held before it calls the engine.
    HoldingObserver holding;
    vxr::VXRSurfaceObserver* engineObserver = engine;
    surface->RemoveObserver(engineObserver);
    surface->AddObserver(&holding);
    surface->AddObserver(engineObserver);
    vxr::VXRSurface* last = surface.Detach();
    std::thread releaser([last] { last->Release(); });
    holding.WaitBegan();
    EXPECT_EQ(VXR_OK, engine->Terminate());
    holding.terminated = true;
    releaser.join();
    EXPECT_FALSE(holding.terminatedFirst);
}

}  // namespace vxr::test
