// The host colour converters at 1920 x 1080 on one thread, beside swscale and libyuv (masked to
// SSSE3) converting the same pictures in the same run, both set to BT.709 limited range <-> full
// range RGB where they can be (libyuv's RGB to YUV is BT.601 only). Each case reports the peers'
// time per picture divided by its own as "vs_swscale" and "vs_libyuv" (above 1: faster).
// Goals: YUV to RGB vs_swscale >= 2.5 and vs_libyuv >= 0.5; RGB to YUV vs_swscale >= 1; the
// byte swap and the NV12 <-> YUV420P repacking vs_swscale >= 0.67. The component's QueryOutput
// is reported beside the bare kernel ("vs_kernel").
#include <benchmark/benchmark.h>

#include <memory>

#include "converter_bench_support.h"
#include "host/converterkernelhost.h"
#include "vxr/factory.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>

using namespace vxr;
using convbench::Context;
using convbench::NoiseSurface;
using convbench::PlanesOf;

namespace {

// Every surface in this file, ours and the peers', has this size, so each per-picture ratio
// compares equal work.
constexpr int32_t kWidth = 1920, kHeight = 1080;

// Maps a surface format to swscale's pixel format; any format not listed, YUV420P included, falls
// through to AV_PIX_FMT_YUV420P.
AVPixelFormat SwsFormat(VXR_SURFACE_FORMAT format) {
    switch (format) {
        case VXR_SURFACE_BGRA:
            return AV_PIX_FMT_BGRA;
        case VXR_SURFACE_RGBA:
            return AV_PIX_FMT_RGBA;
        case VXR_SURFACE_NV12:
            return AV_PIX_FMT_NV12;
        default:
            return AV_PIX_FMT_YUV420P;
    }
}

// Chooses the range flags for swscale below: RGB sides are full range, YUV sides limited.
bool IsRGB(VXR_SURFACE_FORMAT format) { return format == VXR_SURFACE_BGRA || format == VXR_SURFACE_RGBA; }

// One swscale conversion at the same size, BT.709 with limited-range YUV and full-range RGB.
std::function<void()> SwscaleCall(VXR_SURFACE_FORMAT in, VXR_SURFACE_FORMAT out) {
    // The surfaces are made once here and captured by the returned call, so their allocation and
    // noise fill stay out of the timing.
    auto src = NoiseSurface(in, kWidth, kHeight);
    auto dst = NoiseSurface(out, kWidth, kHeight);
    // The context sits in a shared_ptr with sws_freeContext as deleter because std::function needs
    // a copyable target; every copy of the returned call shares one context, which is freed with
    // the last copy. The same size in and out means no scaling, only the format change.
    std::shared_ptr<SwsContext> sws(sws_getContext(kWidth, kHeight, SwsFormat(in), kWidth, kHeight, SwsFormat(out),
                                                   SWS_BILINEAR, nullptr, nullptr, nullptr),
                                    sws_freeContext);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Range flag 1 is full and 0 is limited, so BGRA to NV12 gives srcRange 1 and dstRange 0;
    // brightness 0 and contrast and saturation of 1 << 16 (1.0 in 16.16 fixed point) leave the
    // picture otherwise unchanged.
    sws_setColorspaceDetails(sws.get(), bt709, IsRGB(in) ? 1 : 0, bt709, IsRGB(out) ? 1 : 0, 0, 1 << 16, 1 << 16);
    return [src, dst, sws] {
        convbench::Planes s = PlanesOf(src), d = PlanesOf(dst);
        // Plane pointers are read on each call, and the slice covers all kHeight rows, so one call
        // converts one whole picture.
        sws_scale(sws.get(), s.data, s.stride, 0, kHeight, d.data, d.stride);
    };
}

// libyuv's conversion of the pair, restricted to SSSE3 (null when it has none).
std::function<void()> LibyuvCall(VXR_SURFACE_FORMAT in, VXR_SURFACE_FORMAT out) {
    // libyuv keeps this mask process-wide, so it limits every later libyuv call in the run, not
    // only the one built here.
    libyuv::MaskCpuFlags(libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3);
    auto src = NoiseSurface(in, kWidth, kHeight);
    auto dst = NoiseSurface(out, kWidth, kHeight);
    // libyuv's ARGB is B, G, R, A in memory, matching BGRA, and its ABGR is R, G, B, A, matching
    // RGBA; this flag picks the routine or matrix for the RGBA side.
    const bool rgba = in == VXR_SURFACE_RGBA || out == VXR_SURFACE_RGBA;
    std::function<void(const convbench::Planes&, const convbench::Planes&)> call;
    if (in == VXR_SURFACE_NV12 && IsRGB(out)) {
        call = [rgba](const convbench::Planes& s, const convbench::Planes& d) {
            if (rgba) {
                // Reading NV12 as NV21 swaps U and V, and the Yvu matrix undoes that swap while
                // exchanging the red and blue outputs, so the ARGB writer yields R, G, B, A bytes.
                libyuv::NV21ToARGBMatrix(s.data[0], s.stride[0], s.data[1], s.stride[1], d.data[0], d.stride[0],
                                         &libyuv::kYvuH709Constants, kWidth, kHeight);
            } else {
                libyuv::NV12ToARGBMatrix(s.data[0], s.stride[0], s.data[1], s.stride[1], d.data[0], d.stride[0],
                                         &libyuv::kYuvH709Constants, kWidth, kHeight);
            }
        };
    } else if (in == VXR_SURFACE_YUV420P && IsRGB(out)) {
        call = [rgba](const convbench::Planes& s, const convbench::Planes& d) {
            // The same trick for planar input: for RGBA the U and V planes trade places (indices 2
            // and 1) and the Yvu matrix is used, giving R, G, B, A output; BGRA keeps the planes
            // in order with the Yuv matrix.
            libyuv::I420ToARGBMatrix(s.data[0], s.stride[0], s.data[rgba ? 2 : 1], s.stride[rgba ? 2 : 1],
                                     s.data[rgba ? 1 : 2], s.stride[rgba ? 1 : 2], d.data[0], d.stride[0],
                                     rgba ? &libyuv::kYvuH709Constants : &libyuv::kYuvH709Constants, kWidth, kHeight);
        };
    } else if (IsRGB(in) && out == VXR_SURFACE_NV12) {
        // These RGB to YUV routines take no matrix argument.
        call = [rgba](const convbench::Planes& s, const convbench::Planes& d) {
            (rgba ? libyuv::ABGRToNV12 : libyuv::ARGBToNV12)(s.data[0], s.stride[0], d.data[0], d.stride[0], d.data[1],
                                                             d.stride[1], kWidth, kHeight);
        };
    } else if (IsRGB(in) && out == VXR_SURFACE_YUV420P) {
        call = [rgba](const convbench::Planes& s, const convbench::Planes& d) {
            (rgba ? libyuv::ABGRToI420 : libyuv::ARGBToI420)(s.data[0], s.stride[0], d.data[0], d.stride[0], d.data[1],
                                                             d.stride[1], d.data[2], d.stride[2], kWidth, kHeight);
        };
    } else if (IsRGB(in) && IsRGB(out)) {
        // Swapping the first and third byte of each pixel is its own inverse, so this one routine
        // serves both BGRA to RGBA and RGBA to BGRA.
        call = [](const convbench::Planes& s, const convbench::Planes& d) {
            libyuv::ARGBToABGR(s.data[0], s.stride[0], d.data[0], d.stride[0], kWidth, kHeight);
        };
    } else if (in == VXR_SURFACE_NV12) {
        call = [](const convbench::Planes& s, const convbench::Planes& d) {
            // Among the registered pairs, NV12 input with a non-RGB output can only be YUV420P;
            // the interleaved chroma plane is split into two planes.
            libyuv::NV12ToI420(s.data[0], s.stride[0], s.data[1], s.stride[1], d.data[0], d.stride[0], d.data[1],
                               d.stride[1], d.data[2], d.stride[2], kWidth, kHeight);
        };
    } else {
        // The one registered pair left at this point is YUV420P to NV12.
        call = [](const convbench::Planes& s, const convbench::Planes& d) {
            libyuv::I420ToNV12(s.data[0], s.stride[0], s.data[1], s.stride[1], s.data[2], s.stride[2], d.data[0],
                               d.stride[0], d.data[1], d.stride[1], kWidth, kHeight);
        };
    }
    // As in SwscaleCall, plane pointers are taken on each call from the captured surfaces.
    return [src, dst, call] { call(PlanesOf(src), PlanesOf(dst)); };
}

// Matches the factory pointer type that BM_HostConverter takes; each kernel is built on the shared
// context's host device.
template <class Kernel>
VideoConverterKernelHost* New() {
    return new Kernel(Context()->GetHostDevice(), Context());
}

// Keys the peer timings by the pair's enum values, so nv12_bgra and nv12_rgba get separate
// entries, while a later entry into the same case reuses its figures.
std::string Key(VXR_SURFACE_FORMAT in, VXR_SURFACE_FORMAT out) {
    return std::to_string(in) + "->" + std::to_string(out);
}

void BM_HostConverter(benchmark::State& state, VideoConverterKernelHost* (*make)(), VXR_SURFACE_FORMAT in,
                      VXR_SURFACE_FORMAT out) {
    // The benchmark library may call this function several times per case; PeerSeconds measures
    // each peer once and returns the stored value after that.
    const double sws = convbench::PeerSeconds("sws" + Key(in, out), [&] { return SwscaleCall(in, out); });
    const double yuv = convbench::PeerSeconds("yuv" + Key(in, out), [&] { return LibyuvCall(in, out); });
    VXRInterfacePtr_T<VideoConverterKernelHost> kernel(make());
    auto src = NoiseSurface(in, kWidth, kHeight);
    auto dst = NoiseSurface(out, kWidth, kHeight);
    // Timed with steady_clock over the whole loop rather than the library's counter, giving wall
    // seconds per picture in the same units as the peers; swscale at 6 ms and ours at 2 ms give
    // vs_swscale 3.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(kernel->Convert(src, dst, 1, true));
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    state.counters["vs_swscale"] = sws / ours;
    // PeerSeconds yields 0 when the peer has no call, and in that case the counter is left out
    // rather than set to 0.
    if (yuv > 0) state.counters["vs_libyuv"] = yuv / ours;
}

// The component's SubmitInput and QueryOutput (with the output's allocation) for NV12 to BGRA,
// beside the bare kernel's Convert.
void BM_ComponentQueryOutput(benchmark::State& state) {
    // The bare kernel is timed once through PeerSeconds, like a peer, on its own surfaces, so the
    // ratio shows what the component adds around Convert.
    const double kernelSeconds = convbench::PeerSeconds("kernel nv12->bgra", [] {
        VXRInterfacePtr_T<VideoConverterKernelHost> kernel(New<NV12_to_BGRA_KernelHost>());
        auto src = NoiseSurface(VXR_SURFACE_NV12, kWidth, kHeight);
        auto dst = NoiseSurface(VXR_SURFACE_BGRA, kWidth, kHeight);
        return std::function<void()>([kernel, src, dst] { kernel->Convert(src, dst, 1, true); });
    });
    VXRInterfacePtr_T<VXRComponent> component;
    if (VXRCreateComponent(Context(), VXR_COMPONENT_VIDEO_CONVERTER, &component) != VXR_OK) {
        state.SkipWithError("no converter component");
        return;
    }
    // Host memory, BGRA output and colour profile 1 are set before Init, which takes the input
    // format and size.
    component->SetProperty(L"MemoryType", static_cast<int64_t>(VXR_MEMORY_HOST));
    component->SetProperty(L"OutputFormat", static_cast<int64_t>(VXR_SURFACE_BGRA));
    component->SetProperty(L"ColorProfile", static_cast<int64_t>(1));
    if (component->Init(VXR_SURFACE_NV12, kWidth, kHeight) != VXR_OK) {
        state.SkipWithError("Init failed");
        return;
    }
    auto src = NoiseSurface(VXR_SURFACE_NV12, kWidth, kHeight);
    const auto start = std::chrono::steady_clock::now();
    // Each iteration is one picture in and one picture out, so the timing includes the component's
    // queueing and the output's allocation.
    for (auto _ : state) {
        component->SubmitInput(src);
        VXRData* out = nullptr;
        benchmark::DoNotOptimize(component->QueryOutput(&out));
        // Releases the output on every iteration so pictures do not pile up; QueryOutput may leave
        // out null.
        if (out != nullptr) out->Release();
    }
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    // Below 1 means the component is slower than the bare Convert; a 4 ms kernel against a 5 ms
    // component gives 0.8.
    state.counters["vs_kernel"] = kernelSeconds / ours;
    // Terminate comes after the timing, so teardown stays out of the figure.
    component->Terminate();
}

}  // namespace

// Registers one pair with its kernel factory and reports the result in milliseconds.
#define VXR_CONVERTER_BENCH(name, Kernel, in, out) \
    BENCHMARK_CAPTURE(BM_HostConverter, name, New<Kernel>, in, out)->Unit(benchmark::kMillisecond);

// The RGBA pairs build the same kernel class as their BGRA neighbours and differ only in the
// surface formats passed to Convert.
VXR_CONVERTER_BENCH(nv12_bgra, NV12_to_BGRA_KernelHost, VXR_SURFACE_NV12, VXR_SURFACE_BGRA)
VXR_CONVERTER_BENCH(nv12_rgba, NV12_to_BGRA_KernelHost, VXR_SURFACE_NV12, VXR_SURFACE_RGBA)
VXR_CONVERTER_BENCH(yuv420p_bgra, YUV420P_to_BGRA_KernelHost, VXR_SURFACE_YUV420P, VXR_SURFACE_BGRA)
VXR_CONVERTER_BENCH(yuv420p_rgba, YUV420P_to_BGRA_KernelHost, VXR_SURFACE_YUV420P, VXR_SURFACE_RGBA)
VXR_CONVERTER_BENCH(bgra_nv12, BGRA_to_NV12_KernelHost, VXR_SURFACE_BGRA, VXR_SURFACE_NV12)
VXR_CONVERTER_BENCH(rgba_nv12, BGRA_to_NV12_KernelHost, VXR_SURFACE_RGBA, VXR_SURFACE_NV12)
VXR_CONVERTER_BENCH(bgra_yuv420p, BGRA_to_YUV420P_KernelHost, VXR_SURFACE_BGRA, VXR_SURFACE_YUV420P)
VXR_CONVERTER_BENCH(rgba_yuv420p, BGRA_to_YUV420P_KernelHost, VXR_SURFACE_RGBA, VXR_SURFACE_YUV420P)
VXR_CONVERTER_BENCH(bgra_rgba, BGRA_to_RGBA_KernelHost, VXR_SURFACE_BGRA, VXR_SURFACE_RGBA)
VXR_CONVERTER_BENCH(rgba_bgra, BGRA_to_RGBA_KernelHost, VXR_SURFACE_RGBA, VXR_SURFACE_BGRA)
VXR_CONVERTER_BENCH(nv12_yuv420p, NV12_to_YUV420P_KernelHost, VXR_SURFACE_NV12, VXR_SURFACE_YUV420P)
VXR_CONVERTER_BENCH(yuv420p_nv12, YUV420P_to_NV12_KernelHost, VXR_SURFACE_YUV420P, VXR_SURFACE_NV12)
BENCHMARK(BM_ComponentQueryOutput)->Unit(benchmark::kMillisecond);
