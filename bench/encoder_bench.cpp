// The encoder's QueryOutput of one 1920x1080 picture (about 3 MB of I_PCM from the driver
// stand-in) beside a memcpy of the same bytes into a freshly allocated buffer: the output path
// copies the bitstream exactly once, so the two should take about the same time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vxr/component.h"
#include "vxr/context.h"
#include "vxr/factory.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EncoderQueryOutput(benchmark::State& state) {
    VXRTraceSetGlobalLevel(-1);
    VXRInterfacePtr_T<VXRContext> context;
    VXRCreateContext(&context);
    context->InitDX11(nullptr, VXR_DX11_0);
    VXRComponent* pRaw = nullptr;
    if (VXRCreateComponent(context, L"VXRVideoEncoderRQN_AVC", &pRaw) != VXR_OK) {
        state.SkipWithError("no encoder plug-in or driver");
        return;
    }
    VXRInterfacePtr_T<VXRComponent> encoder;
    encoder.Attach(pRaw);
    encoder->SetProperty(L"Usage", static_cast<int64_t>(1));  // no B-pictures: one output per input
    if (encoder->Init(VXR_SURFACE_NV12, kWidth, kHeight) != VXR_OK) {
        state.SkipWithError("Init failed");
        return;
    }
    VXRInterfacePtr_T<VXRSurface> surface;
    context->AllocSurface(VXR_MEMORY_HOST, VXR_SURFACE_NV12, kWidth, kHeight, &surface);
    for (uint32_t p = 0; p < surface->GetPlanesCount(); ++p) {
        VXRPlane* plane = surface->GetPlaneAt(p);
        std::memset(plane->GetNative(), 0x5A + static_cast<int>(p),
                    static_cast<size_t>(plane->GetHPitch()) * static_cast<size_t>(plane->GetHeight()));
    }

    double ours = 0;
    double peer = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (encoder->SubmitInput(surface) != VXR_OK) {
            state.ResumeTiming();
            state.SkipWithError("SubmitInput failed");
            break;
        }
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        VXRData* pOutput = nullptr;
        const VXR_RESULT result = encoder->QueryOutput(&pOutput);
        ours += Seconds(start);
        state.PauseTiming();
        VXRInterfacePtr_T<VXRBuffer> output;
        if (result == VXR_OK) {
            void* p = nullptr;
            pOutput->QueryInterface(VXRBuffer::IID(), &p);
            output.Attach(static_cast<VXRBuffer*>(p));
            pOutput->Release();
        }
        if (!output) {
            state.ResumeTiming();
            state.SkipWithError("no output");
            break;
        }
        // The peer: the same bytes into a freshly allocated buffer.
        bytes = output->GetSize();
        start = std::chrono::steady_clock::now();
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes]);
        std::memcpy(copy.get(), output->GetNative(), bytes);
        benchmark::DoNotOptimize(copy.get());
        copy.reset();
        peer += Seconds(start);
        state.ResumeTiming();
    }
    encoder->Terminate();
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * static_cast<int64_t>(state.iterations()));
    state.counters["output_bytes"] = static_cast<double>(bytes);
    // Speed of QueryOutput relative to the copy: 1 is as fast as memcpy, the goal is 0.8 or more.
    if (ours > 0) state.counters["vs_memcpy"] = peer / ours;
}

BENCHMARK(BM_EncoderQueryOutput)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
