// The host-memory device's surface copy and map paths for a 1920 x 1080 picture, beside
// a plain memcpy of the same bytes. The region copy should run at no less than 0.8 of
// memcpy's speed (compare the bytes_per_second columns).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "devicehostimpl.h"

using namespace vxr;

namespace {

// The Full HD size used for every surface and copy here.
const int32_t kWidth = 1920;
const int32_t kHeight = 1080;

// The bytes of the visible picture (what the copy moves).
size_t PictureBytes(VXR_SURFACE_FORMAT format) {
    // Sums width times bytes per pixel times height over the planes, leaving out pitch padding;
    // one BGRA plane gives 1920 × 4 × 1080 = 8,294,400 bytes. Both memcpy and the device paths
    // report this figure, so their bytes_per_second columns count the same bytes.
    size_t bytes = 0;
    for (uint32_t i = 0; i < VXRSurfaceGetNumberOfPlanes(format); ++i) {
        bytes += static_cast<size_t>(VXRSurfaceGetPlaneWidth(format, kWidth, i)) *
                 VXRSurfaceGetPlanePixelSizeInBytes(format, i) * VXRSurfaceGetPlaneHeight(format, kHeight, i);
    }
    return bytes;
}

// A host device with two surfaces of the format.
class HostSurfaces {
public:
    // Fills the source planes with 0x40 plus the plane index and clears the destination before
    // timing starts, so every byte has been written once before the loop runs.
    explicit HostSurfaces(VXR_SURFACE_FORMAT format) {
        VXRCreateDeviceHost(nullptr, &m_pDevice);
        m_pDevice->CreateSurface(format, kWidth, kHeight, &m_src);
        m_pDevice->CreateSurface(format, kWidth, kHeight, &m_dst);
        for (uint32_t i = 0; i < VXRSurfaceGetNumberOfPlanes(format); ++i) {
            // The size here is pitch times bytes per pixel times vertical pitch, so it covers the
            // padding as well as the visible picture.
            std::memset(m_src.native[i], 0x40 + static_cast<int>(i),
                        static_cast<size_t>(m_src.hPitch[i]) * VXRSurfaceGetPlanePixelSizeInBytes(format, i) *
                            m_src.vPitch[i]);
            std::memset(m_dst.native[i], 0,
                        static_cast<size_t>(m_dst.hPitch[i]) * VXRSurfaceGetPlanePixelSizeInBytes(format, i) *
                            m_dst.vPitch[i]);
        }
    }
    // Both surfaces go back to the device before the device itself is released.
    ~HostSurfaces() {
        m_pDevice->ReleaseSurface(&m_src, false);
        m_pDevice->ReleaseSurface(&m_dst, false);
        m_pDevice->Release();
    }

    // Released in the destructor after both surfaces.
    VXRDevice* m_pDevice = nullptr;
    VXRSurfaceData m_src = {};
    VXRSurfaceData m_dst = {};
};

void BM_Memcpy(benchmark::State& state, VXR_SURFACE_FORMAT format) {
    const size_t bytes = PictureBytes(format);
    // Plain contiguous buffers of exactly PictureBytes with no padding serve as the baseline.
    std::vector<uint8_t> src(bytes, 0x40);
    std::vector<uint8_t> dst(bytes, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        // ClobberMemory makes the copied bytes count as observed, so the copy cannot be optimised
        // away.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_HostCopySurfaceRegion(benchmark::State& state, VXR_SURFACE_FORMAT format) {
    HostSurfaces surfaces(format);
    for (auto _ : state) {
        const VXR_RESULT result =
            surfaces.m_pDevice->CopySurfaceRegion(&surfaces.m_dst, 0, 0, &surfaces.m_src, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PictureBytes(format)));
}

void BM_HostMapSurfaceToHost(benchmark::State& state, VXR_SURFACE_FORMAT format) {
    HostSurfaces surfaces(format);
    VXRSurfaceData view = {};
    for (auto _ : state) {
        // Maps a 64 × 64 region at (16, 8) of the source; no byte counter is set because only the
        // view is timed.
        const VXR_RESULT result = surfaces.m_pDevice->MapSurfaceToHost(&surfaces.m_src, &view, 16, 8, 64, 64, true,
                                                                       false, nullptr);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(view);
    }
}

// The host leg of a copy between devices: both sides mapped, then copied.
void BM_HostMapAndCopy(benchmark::State& state, VXR_SURFACE_FORMAT format) {
    HostSurfaces surfaces(format);
    VXRSurfaceData srcView = {};
    VXRSurfaceData dstView = {};
    for (auto _ : state) {
        // Maps both sides over the full picture on each iteration, with the two boolean flags
        // swapped between source and destination, then copies between the two views.
        surfaces.m_pDevice->MapSurfaceToHost(&surfaces.m_src, &srcView, 0, 0, kWidth, kHeight, true, false, nullptr);
        surfaces.m_pDevice->MapSurfaceToHost(&surfaces.m_dst, &dstView, 0, 0, kWidth, kHeight, false, true, nullptr);
        const VXR_RESULT result = surfaces.m_pDevice->CopySurfaceRegion(&dstView, 0, 0, &srcView, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PictureBytes(format)));
}

}  // namespace

// Each format lists the memcpy baseline first, then the device paths on the same picture size, for
// the 0.8 comparison.
BENCHMARK_CAPTURE(BM_Memcpy, NV12_1920x1080, VXR_SURFACE_NV12);
BENCHMARK_CAPTURE(BM_HostCopySurfaceRegion, NV12_1920x1080, VXR_SURFACE_NV12);
BENCHMARK_CAPTURE(BM_HostMapAndCopy, NV12_1920x1080, VXR_SURFACE_NV12);
BENCHMARK_CAPTURE(BM_HostMapSurfaceToHost, NV12_1920x1080, VXR_SURFACE_NV12);
BENCHMARK_CAPTURE(BM_Memcpy, BGRA_1920x1080, VXR_SURFACE_BGRA);
BENCHMARK_CAPTURE(BM_HostCopySurfaceRegion, BGRA_1920x1080, VXR_SURFACE_BGRA);
BENCHMARK_CAPTURE(BM_HostMapAndCopy, BGRA_1920x1080, VXR_SURFACE_BGRA);
BENCHMARK_CAPTURE(BM_HostMapSurfaceToHost, BGRA_1920x1080, VXR_SURFACE_BGRA);

// The one main of vxr_bench (until the bench target links benchmark_main).
BENCHMARK_MAIN();
