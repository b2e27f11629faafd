// The converter's compute kernels on the compute stand-in (PoCL on the processor) beside the
// host path on the same pictures, measured in the same run: NV12 -> BGRA and BGRA -> NV12 at
// 1920 x 1080, and BGRA 1920 x 1080 -> NV12 1280 x 720 bicubic. Each compute benchmark
// reports the host's time per picture divided by its own as "vs_host". Figures only: the
// stand-in copies the image formats PoCL lacks around each launch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "converter_bench_support.h"
#include "videoconverterkernelfactory.h"
#include "vxr/vxr.h"

using namespace vxr;

namespace {

struct Case {
    const char* name;
    VXR_SURFACE_FORMAT in, out;
    int32_t w, h, ow, oh;
    int32_t scaleType;
};
const Case kCases[] = {
    {"NV12_to_BGRA_1080p", VXR_SURFACE_NV12, VXR_SURFACE_BGRA, 1920, 1080, 1920, 1080, 0},
    {"BGRA_to_NV12_1080p", VXR_SURFACE_BGRA, VXR_SURFACE_NV12, 1920, 1080, 1920, 1080, 0},
    {"BGRA_1080p_to_NV12_720p_bicubic", VXR_SURFACE_BGRA, VXR_SURFACE_NV12, 1920, 1080, 1280, 720, 1},
};

// A context with the compute device, PoCL's cache in a temporary folder.
VXRContextEx* ComputeContext() {
    static VXRInterfacePtr_T<VXRContextEx> s_context = [] {
        const std::filesystem::path pocl = std::filesystem::temp_directory_path() / "vxr-bench-pocl";
        std::filesystem::create_directories(pocl);
        setenv("POCL_CACHE_DIR", pocl.c_str(), 1);
        VXRInterfacePtr_T<VXRContext> pContext;
        VXRCreateContext(&pContext);
        VXRInterfacePtr_TAdapted<VXRContextEx> pEx(pContext);
        if (pEx == nullptr || pEx->InitKVB() != VXR_OK) return VXRInterfacePtr_T<VXRContextEx>();
        return VXRInterfacePtr_T<VXRContextEx>(pEx);
    }();
    return s_context.GetPtr();
}

// One ConvertAndScale of the case on a device; the compute call ends with the queue finished.
struct Run {
    VXRInterfacePtr_T<VideoConverterKernel> kernel;
    VXRInterfacePtr_T<VXRSurface> in, out;
    int32_t scaleType = 0;
    bool ok = false;

    Run(VXRContextEx* pContext, VXR_MEMORY_TYPE memory, const Case& c) : scaleType(c.scaleType) {
        if (pContext == nullptr) return;
        if (pContext->AllocSurface(VXR_MEMORY_HOST, c.in, c.w, c.h, &in) != VXR_OK) return;
        scalertestFill(in);
        if (memory != VXR_MEMORY_HOST && in->Convert(memory) != VXR_OK) return;
        if (pContext->AllocSurface(memory, c.out, c.ow, c.oh, &out) != VXR_OK) return;
        ok = CreateConverterKernel(pContext, memory, c.in, c.out, &kernel) == VXR_OK && Call() == VXR_OK;
    }
    VXR_RESULT Call() { return kernel->ConvertAndScale(in, out, 0, scaleType); }

    static void scalertestFill(VXRSurface* pSurface) {
        uint32_t seed = 12345;
        for (uint32_t i = 0; i < pSurface->GetPlanesCount(); ++i) {
            VXRPlane* pPlane = pSurface->GetPlaneAt(i);
            uint8_t* bytes = static_cast<uint8_t*>(pPlane->GetNative());
            for (size_t k = 0; k < static_cast<size_t>(pPlane->GetHPitch()) * pPlane->GetVPitch(); ++k) {
                seed = seed * 1103515245u + 12345u;
                bytes[k] = static_cast<uint8_t>(seed >> 24);
            }
        }
    }
};

void BM_ConverterHost(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    Run run(ComputeContext(), VXR_MEMORY_HOST, c);
    if (!run.ok) {
        state.SkipWithError("no host kernel");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(run.Call());
}

void BM_ConverterCompute(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    Run run(ComputeContext(), VXR_MEMORY_KVB, c);
    if (!run.ok) {
        state.SkipWithError("no compute device or kernel");
        return;
    }
    const double hostSeconds = convbench::PeerSeconds(std::string("compute-host-") + c.name, [&c] {
        auto pRun = std::make_shared<Run>(ComputeContext(), VXR_MEMORY_HOST, c);
        return pRun->ok ? std::function<void()>([pRun] { pRun->Call(); }) : std::function<void()>();
    });
    const auto start = std::chrono::steady_clock::now();
    int64_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run.Call());
        ++calls;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (calls > 0 && seconds > 0) state.counters["vs_host"] = hostSeconds / (seconds / static_cast<double>(calls));
}

}  // namespace

BENCHMARK(BM_ConverterHost)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConverterCompute)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
