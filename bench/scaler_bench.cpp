// The converter's host scalers for 1920 x 1080 -> 1280 x 720 beside swscale (and libyuv) on the
// same pictures, measured in the same run. Each scaler benchmark reports the peers' time per
// picture divided by its own as the counters "vs_swscale" and "vs_libyuv" (above 1: faster).
// Goals: BGRA bicubic vs_swscale >= 3, BGRA bilinear >= 2; NV12 and YUV420P (bicubic luma with
// bilinear chroma, and all bilinear) >= 0.5. The libyuv ratios and the per-byte Sample
// reference are reported without a goal, and so is the converter component's NV12 1080p ->
// BGRA 720p bicubic beside swscale's single call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "converter_bench_support.h"
#include "scalercpu.h"
#include "scalerhost.h"
#include "vxr/vxr.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

using namespace vxr;
using convbench::Context;
using convbench::NoiseSurface;
using convbench::PeerSeconds;
using convbench::PlanesOf;

namespace {

// A 2/3 reduction in each direction: 1920 to 1280 and 1080 to 720.
constexpr int32_t kSrcWidth = 1920, kSrcHeight = 1080, kDstWidth = 1280, kDstHeight = 720;

// Only BGRA, NV12 and YUV420P are benchmarked here; anything else falls through to YUV420P.
AVPixelFormat SwsFormat(VXR_SURFACE_FORMAT format) {
    switch (format) {
        case VXR_SURFACE_BGRA:
            return AV_PIX_FMT_BGRA;
        case VXR_SURFACE_NV12:
            return AV_PIX_FMT_NV12;
        default:
            return AV_PIX_FMT_YUV420P;
    }
}

// One swscale call between two surfaces of the given formats (the peer of a scaler).
std::function<void()> SwscaleCall(VXR_SURFACE_FORMAT in, VXR_SURFACE_FORMAT out, int flags) {
    // Source and destination are built once and captured, so allocation and noise stay out of the
    // timing.
    auto src = NoiseSurface(in, kSrcWidth, kSrcHeight);
    auto dst = NoiseSurface(out, kDstWidth, kDstHeight);
    // No colour-space details are set, so swscale uses its defaults and the flags pick the filter;
    // the shared_ptr lets the copyable call share the context and free it with the last copy.
    std::shared_ptr<SwsContext> sws(sws_getContext(kSrcWidth, kSrcHeight, SwsFormat(in), kDstWidth, kDstHeight,
                                                   SwsFormat(out), flags, nullptr, nullptr, nullptr),
                                    sws_freeContext);
    return [src, dst, sws] {
        convbench::Planes s = PlanesOf(src), d = PlanesOf(dst);
        // The slice spans all kSrcHeight source rows, so each call scales one whole picture.
        sws_scale(sws.get(), s.data, s.stride, 0, kSrcHeight, d.data, d.stride);
    };
}

// libyuv's bilinear scaler of the format (none for YUV420P here).
std::function<void()> LibyuvCall(VXR_SURFACE_FORMAT format) {
    auto src = NoiseSurface(format, kSrcWidth, kSrcHeight);
    auto dst = NoiseSurface(format, kDstWidth, kDstHeight);
    // libyuv's ARGB is B, G, R, A in memory, the same layout as BGRA.
    if (format == VXR_SURFACE_BGRA) {
        return [src, dst] {
            convbench::Planes s = PlanesOf(src), d = PlanesOf(dst);
            libyuv::ARGBScale(s.data[0], s.stride[0], kSrcWidth, kSrcHeight, d.data[0], d.stride[0], kDstWidth,
                              kDstHeight, libyuv::kFilterBilinear);
        };
    }
    if (format == VXR_SURFACE_NV12) {
        return [src, dst] {
            convbench::Planes s = PlanesOf(src), d = PlanesOf(dst);
            // Scales the luma plane and the interleaved chroma plane in one call.
            libyuv::NV12Scale(s.data[0], s.stride[0], s.data[1], s.stride[1], kSrcWidth, kSrcHeight, d.data[0],
                              d.stride[0], d.data[1], d.stride[1], kDstWidth, kDstHeight, libyuv::kFilterBilinear);
        };
    }
    // An empty call makes PeerSeconds record 0, which drops vs_libyuv for YUV420P.
    return nullptr;
}

template <class Scaler>
VideoScalerKernel* New() {
    return new Scaler(Context()->GetHostDevice(), Context());
}

// make comes from New<Scaler>, and swsFlags names the swscale filter matched to that scaler.
void BM_HostScaler(benchmark::State& state, VideoScalerKernel* (*make)(), VXR_SURFACE_FORMAT format, int swsFlags) {
    // The swscale key includes the flags, so bicubic and bilinear of one format are separate
    // entries. The libyuv key holds only the format because that peer is always bilinear, so in
    // the bicubic cases vs_libyuv compares against libyuv's bilinear.
    const double sws = PeerSeconds("sws" + std::to_string(format) + "/" + std::to_string(swsFlags),
                                   [&] { return SwscaleCall(format, format, swsFlags); });
    const double yuv = PeerSeconds("yuv" + std::to_string(format), [&] { return LibyuvCall(format); });
    VXRInterfacePtr_T<VideoScalerKernel> scaler(make());
    auto src = NoiseSurface(format, kSrcWidth, kSrcHeight);
    auto dst = NoiseSurface(format, kDstWidth, kDstHeight);
    // Wall seconds per picture over the whole loop, in the units PeerSeconds returns; swscale at 9
    // ms against ours at 3 ms gives vs_swscale 3.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(scaler->Scale(src, dst, 0, 0, true));
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    state.counters["vs_swscale"] = sws / ours;
    // Left out when the peer time is 0.
    if (yuv > 0) state.counters["vs_libyuv"] = yuv / ours;
}

// Times the peer alone under the library's own timer, for its absolute milliseconds; it builds
// fresh surfaces and does not use PeerSeconds' cache.
void BM_Swscale(benchmark::State& state, VXR_SURFACE_FORMAT format, int swsFlags) {
    const std::function<void()> call = SwscaleCall(format, format, swsFlags);
    for (auto _ : state) call();
}

// Registered only for formats where LibyuvCall returns a call, since invoking an empty
// std::function throws std::bad_function_call.
void BM_Libyuv(benchmark::State& state, VXR_SURFACE_FORMAT format) {
    const std::function<void()> call = LibyuvCall(format);
    for (auto _ : state) call();
}

// The converter component (host memory) turning NV12 1080p into BGRA 720p with the bicubic
// scaler, one SubmitInput and QueryOutput per picture, beside one swscale call doing the same.
void BM_ComponentNv12ToBgra(benchmark::State& state) {
    const double sws =
        PeerSeconds("sws-nv12-bgra", [] { return SwscaleCall(VXR_SURFACE_NV12, VXR_SURFACE_BGRA, SWS_BICUBIC); });
    VXRInterfacePtr_T<VXRComponent> converter;
    if (VXRCreateComponent(Context(), VXR_COMPONENT_VIDEO_CONVERTER, &converter) != VXR_OK) {
        state.SkipWithError("no converter component");
        return;
    }
    // All properties are set before Init, which takes the input format and size.
    converter->SetProperty(L"OutputFormat", int64_t(VXR_SURFACE_BGRA));
    converter->SetProperty(L"OutputWidth", int64_t(kDstWidth));
    converter->SetProperty(L"OutputHeight", int64_t(kDstHeight));
    converter->SetProperty(L"ScaleType", int64_t(1));
    converter->SetProperty(L"MemoryType", int64_t(VXR_MEMORY_HOST));
    if (converter->Init(VXR_SURFACE_NV12, kSrcWidth, kSrcHeight) != VXR_OK) {
        state.SkipWithError("Init failed");
        return;
    }
    auto src = NoiseSurface(VXR_SURFACE_NV12, kSrcWidth, kSrcHeight);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        converter->SubmitInput(src);
        // Scoped to one iteration, so each picture's output is let go before the next SubmitInput.
        VXRInterfacePtr_T<VXRData> out;
        benchmark::DoNotOptimize(converter->QueryOutput(&out));
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    // Below 1 means the component pipeline is slower than the single swscale call.
    state.counters["vs_swscale"] = sws / ours;
}

// The per-byte reference of the BGRA samplers.
void BM_SampleReference(benchmark::State& state, bool bicubic) {
    // Both samplers share the ScalerCpu interface, so the loop below is the same for either
    // filter; only the bicubic one takes the context.
    std::unique_ptr<ScalerCpu> sampler;
    if (bicubic) {
        sampler.reset(new BicubicScalerCpu(Context()));
    } else {
        sampler.reset(new LinearScalerCpu);
    }
    auto src = NoiseSurface(VXR_SURFACE_BGRA, kSrcWidth, kSrcHeight);
    auto dst = NoiseSurface(VXR_SURFACE_BGRA, kDstWidth, kDstHeight);
    for (auto _ : state) {
        // Works on the single BGRA plane of each surface.
        benchmark::DoNotOptimize(sampler->ScaleBySample(src->GetPlaneAt(0), dst->GetPlaneAt(0), 4, false));
    }
}

}  // namespace

// Each host scaler is paired with the swscale flag of the same filter, and that flag also keys its
// peer timing.
BENCHMARK_CAPTURE(BM_HostScaler, bgra_bicubic, New<BGRA_Scaler_Bicubic_KernelHost>, VXR_SURFACE_BGRA, SWS_BICUBIC)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostScaler, bgra_bilinear, New<BGRA_Scaler_Linear_KernelHost>, VXR_SURFACE_BGRA, SWS_BILINEAR)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostScaler, nv12_bicubic, New<NV12_Scaler_Bicubic_KernelHost>, VXR_SURFACE_NV12, SWS_BICUBIC)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostScaler, nv12_bilinear, New<NV12_Scaler_Linear_KernelHost>, VXR_SURFACE_NV12, SWS_BILINEAR)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostScaler, yuv420p_bicubic, New<YUV420P_Scaler_Bicubic_KernelHost>, VXR_SURFACE_YUV420P,
                  SWS_BICUBIC)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostScaler, yuv420p_bilinear, New<YUV420P_Scaler_Linear_KernelHost>, VXR_SURFACE_YUV420P,
                  SWS_BILINEAR)
    ->Unit(benchmark::kMillisecond);
// These report the peers' own times, to read beside the ratios above.
BENCHMARK_CAPTURE(BM_Swscale, bgra_bicubic, VXR_SURFACE_BGRA, SWS_BICUBIC)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Swscale, bgra_bilinear, VXR_SURFACE_BGRA, SWS_BILINEAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Swscale, nv12_bicubic, VXR_SURFACE_NV12, SWS_BICUBIC)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Swscale, yuv420p_bicubic, VXR_SURFACE_YUV420P, SWS_BICUBIC)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libyuv, argb_bilinear, VXR_SURFACE_BGRA)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Libyuv, nv12_bilinear, VXR_SURFACE_NV12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComponentNv12ToBgra)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SampleReference, bgra_bicubic, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SampleReference, bgra_bilinear, false)->Unit(benchmark::kMillisecond);
