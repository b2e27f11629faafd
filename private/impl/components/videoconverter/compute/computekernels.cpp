/*
 * Runs surface conversions between packed BGRA/RGBA, NV12 and YUV420P as compute programs.
 * ComputeConverterKernel loads one named entry of the shared conversion program at construction
 * and keeps the load result; each Convert first asks KernelReady, then checks both surface
 * layouts, binds arguments through ComputeArgs in the program's order and launches over the
 * destination's first bound plane. ComputeColorKernel adds a colour matrix in a host buffer,
 * cached per profile. The planar pairs move only chroma in the program and copy luma afterwards,
 * and the same-format kernels load no program and only name a scaler slot for CreateScalers.
 */
#include "compute/computekernels.h"

#include <algorithm>

#include "colortables.h"
#include "compute/computeprograms.h"
#include "compute/computescalers.h"
#include "surfacelayout.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

constexpr const wchar_t* kNoScope = nullptr;
// Passed to the colour programs as their luma level, the value both colour profiles work with.
constexpr float kLumaLevel = 16.0f;
// Work groups of 64 x 4 items; the colour programs take a 2 x 2 block per item.
constexpr size_t kLocal[2] = {64, 4};
// Each item covers 2 x 2 pixels, so a 1920 x 1080 first destination plane needs 960 x 540 items in
// groups of 64 x 4.
constexpr size_t kBlock[2] = {2, 2};
constexpr size_t kPixel[2] = {1, 1};

// Marks an empty scaler slot, which CreateScalers skips.
constexpr VXR_SURFACE_FORMAT U = VXR_SURFACE_UNKNOWN;

// Any surface that is not BGRA under the packed layout is bound through the RGBA view.
ComputeArgs::PlaneSetter PackedView(VXR_SURFACE_FORMAT format) {
    return format == VXR_SURFACE_BGRA ? &VXRKernelCompute::SetArgPlaneBGRA : &VXRKernelCompute::SetArgPlaneRGBA;
}

// The planes a program takes of one surface, in its order: a packed surface as the view of its
// own format, NV12 as luma and interleaved chroma, YUV420P as luma, U and V; chromaOnly leaves
// the luma plane out. The program reads the rectangle of the first.
struct ProgramPlanes {
    // Three slots suffice: full YUV420P binds Y, U and V.
    VXRPlane* planes[3] = {};
    ComputeArgs::PlaneSetter setters[3] = {};
    int count = 0;

    ProgramPlanes(VXRSurface* pSurface, VXR_SURFACE_FORMAT layout, bool chromaOnly) {
        if (layout == VXR_SURFACE_BGRA) {
            Add(PackedView(pSurface->GetFormat()), pSurface->GetPlane(VXR_PLANE_PACKED));
            return;
        }
        if (!chromaOnly) Add(&VXRKernelCompute::SetArgPlaneY, pSurface->GetPlane(VXR_PLANE_Y));
        if (layout == VXR_SURFACE_NV12) {
            Add(&VXRKernelCompute::SetArgPlaneUV, pSurface->GetPlane(VXR_PLANE_UV));
        } else {
            // U and V are bound with the same setter as the luma plane.
            Add(&VXRKernelCompute::SetArgPlaneY, pSurface->GetPlane(VXR_PLANE_U));
            Add(&VXRKernelCompute::SetArgPlaneY, pSurface->GetPlane(VXR_PLANE_V));
        }
    }
    void Add(ComputeArgs::PlaneSetter setter, VXRPlane* pPlane) {
        setters[count] = setter;
        planes[count++] = pPlane;
    }
    // With chromaOnly this is the UV plane for NV12 and the U plane for YUV420P, so rectangles and
    // launch size then follow the chroma plane.
    VXRPlane* First() const { return planes[0]; }
};

ComputeArgs& operator<<(ComputeArgs& args, const ProgramPlanes& planes) {
    // Planes are appended in order, so streaming src before dst binds all source planes, then all
    // destination planes, then whatever follows.
    for (int i = 0; i < planes.count; ++i) args.Plane(planes.setters[i], planes.planes[i]);
    return args;
}

}  // namespace

ComputeConverterKernel::ComputeConverterKernel(VXRDeviceCompute* pDevice, VXRContextEx* pContext, const char* entry,
                                               const VXR_SURFACE_FORMAT (&slots)[kScalerSlotCount])
    : VideoConverterKernelCompute(pDevice, pContext), m_entry(entry), m_loadResult(VXR_OK) {
    std::copy(slots, slots + kScalerSlotCount, m_slots);
    // With a null entry nothing is loaded and m_loadResult stays VXR_OK, so KernelReady reports
    // VXR_NOT_INITIALIZED rather than a load error.
    if (entry != nullptr) {
        m_loadResult = LoadComputeKernel(pDevice, kConversionProgram, kConversionProgramSize, entry, &m_kernelId,
                                         &m_pComputeKernel);
    }
}

VXR_RESULT ComputeConverterKernel::KernelReady() {
    // A failed load returns its stored error; otherwise VXR_NOT_INITIALIZED, with an empty name in
    // the message when no entry was given.
    VXR_CHECK_RETURN_MSG(m_pComputeKernel != NULL, kNoScope,
                         m_loadResult != VXR_OK ? m_loadResult : VXR_NOT_INITIALIZED,
                         L"Convert() - the kernel %hs could not be made", m_entry != nullptr ? m_entry : "");
    return VXR_OK;
}

VXR_RESULT ComputeConverterKernel::CreateScalers() {
    if (m_scaleType != 0 && m_scaleType != 1) return VXR_NOT_IMPLEMENTED;
    // Scalers are built into this local array and assigned only after every one succeeds, so a
    // failure part way leaves m_pScalers unchanged.
    VXRInterfacePtr_T<VideoScalerKernel> made[kScalerSlotCount];
    for (int32_t slot = 0; slot < kScalerSlotCount; ++slot) {
        if (m_slots[slot] == VXR_SURFACE_UNKNOWN) continue;
        VXR_CHECK_RESULT(CreateComputeScaler(m_slots[slot], m_scaleType, GetDevice(), GetContext(), &made[slot]),
                         kNoScope);
    }
    for (int32_t slot = 0; slot < kScalerSlotCount; ++slot) m_pScalers[slot] = made[slot];
    return VXR_OK;
}

VXR_RESULT ComputeColorKernel::PrepareColorMatrix(VXRSurface* pIn, VXRSurface* pOut, int32_t colorProfile) {
    // The cache is keyed on profile alone; each colour kernel has one fixed format pair.
    if (colorProfile == m_colorProfile && m_pColorMatrix != nullptr) return VXR_OK;
    m_pColorMatrix.Reset();
    // Cleared before rebuilding, so a failed build leaves no stale matrix and the next call
    // retries.
    m_colorProfile = -1;
    VXRInterfacePtr_T<VXRBuffer> pMatrix;
    VXR_CHECK_RESULT(GetContext()->AllocBuffer(VXR_MEMORY_HOST, sizeof(ColorMatrix), &pMatrix), kNoScope);
    VXR_CHECK_RESULT(BuildColorMatrixBuffer(pIn->GetFormat(), pOut->GetFormat(), colorProfile, pMatrix->GetNative()),
                     kNoScope);
    // Converted for the device type before caching, so later calls with the same profile reuse it
    // as is.
    VXR_CHECK_RESULT(pMatrix->Convert(GetDevice()->GetType()), kNoScope);
    m_pColorMatrix = pMatrix;
    m_colorProfile = colorProfile;
    return VXR_OK;
}

VXR_RESULT ComputeColorKernel::ConvertColor(VXRSurface* pIn, VXR_SURFACE_FORMAT inLayout, VXRSurface* pOut,
                                            VXR_SURFACE_FORMAT outLayout, int32_t colorProfile, bool lastStage) {
    VXR_CHECK_RESULT(KernelReady(), kNoScope);
    VXR_CHECK_RESULT(CheckSurfaceLayout(pIn, inLayout, L"input"), kNoScope);
    VXR_CHECK_RESULT(CheckSurfaceLayout(pOut, outLayout, L"output"), kNoScope);
    VXR_CHECK_RESULT(PrepareColorMatrix(pIn, pOut, colorProfile), kNoScope);
    const ProgramPlanes src(pIn, inLayout, false);
    const ProgramPlanes dst(pOut, outLayout, false);
    ComputeArgs args(m_pComputeKernel);
    args << src << dst;
    // After the planes come the matrix buffer, the luma level, then the source and destination
    // rectangles, in the order the program takes them.
    VXR_CHECK_RESULT(args.Buffer(m_pColorMatrix).Float(kLumaLevel).Rect(src.First()).Rect(dst.First()).Result(),
                     kNoScope);
    return LaunchOverPlane(m_pComputeKernel, dst.First(), kLocal, kBlock, lastStage);
}

// ---- the pairs ---------------------------------------------------------------------------

BGRA_to_NV12_KernelCompute::BGRA_to_NV12_KernelCompute(VXRDeviceCompute* pDevice, VXRContextEx* pContext)
    : ComputeColorKernel(pDevice, pContext, "BGRA_to_NV12", {VXR_SURFACE_BGRA, VXR_SURFACE_NV12, U}) {}

VXR_RESULT BGRA_to_NV12_KernelCompute::Convert(VXRSurface* pIn, VXRSurface* pOut, int32_t colorProfile,
                                               bool lastStage) {
    return ConvertColor(pIn, VXR_SURFACE_BGRA, pOut, VXR_SURFACE_NV12, colorProfile, lastStage);
}

BGRA_to_YUV420P_KernelCompute::BGRA_to_YUV420P_KernelCompute(VXRDeviceCompute* pDevice, VXRContextEx* pContext)
    : ComputeColorKernel(pDevice, pContext, "BGRA_to_YUV420P", {VXR_SURFACE_BGRA, VXR_SURFACE_YUV420P, U}) {}

VXR_RESULT BGRA_to_YUV420P_KernelCompute::Convert(VXRSurface* pIn, VXRSurface* pOut, int32_t colorProfile,
                                                  bool lastStage) {
    return ConvertColor(pIn, VXR_SURFACE_BGRA, pOut, VXR_SURFACE_YUV420P, colorProfile, lastStage);
}

NV12_to_BGRA_KernelCompute::NV12_to_BGRA_KernelCompute(VXRDeviceCompute* pDevice, VXRContextEx* pContext)
    : ComputeColorKernel(pDevice, pContext, "NV12_to_BGRA", {VXR_SURFACE_NV12, VXR_SURFACE_BGRA, U}) {}

VXR_RESULT NV12_to_BGRA_KernelCompute::Convert(VXRSurface* pIn, VXRSurface* pOut, int32_t colorProfile,
                                               bool lastStage) {
    return ConvertColor(pIn, VXR_SURFACE_NV12, pOut, VXR_SURFACE_BGRA, colorProfile, lastStage);
}

YUV420P_to_BGRA_KernelCompute::YUV420P_to_BGRA_KernelCompute(VXRDeviceCompute* pDevice, VXRContextEx* pContext)
    : ComputeColorKernel(pDevice, pContext, "YUV420P_to_BGRA", {VXR_SURFACE_YUV420P, VXR_SURFACE_BGRA, U}) {}

VXR_RESULT YUV420P_to_BGRA_KernelCompute::Convert(VXRSurface* pIn, VXRSurface* pOut, int32_t colorProfile,
                                                  bool lastStage) {
    return ConvertColor(pIn, VXR_SURFACE_YUV420P, pOut, VXR_SURFACE_BGRA, colorProfile, lastStage);
}

BGRA_to_RGBA_KernelCompute::BGRA_to_RGBA_KernelCompute(VXRDeviceCompute* pDevice, VXRContextEx* pContext)
    : ComputeConverterKernel(pDevice, pContext, "BGRA_to_RGBA", {U, U, VXR_SURFACE_BGRA}) {}

VXR_RESULT BGRA_to_RGBA_KernelCompute::Convert(VXRSurface* pIn, VXRSurface* pOut, int32_t /*colorProfile*/,
                                               bool lastStage) {
    // Both surfaces are checked and bound as BGRA layout, and each item handles one pixel.
    VXR_CHECK_RESULT(KernelReady(), kNoScope);
    VXR_CHECK_RESULT(CheckSurfaceLayout(pIn, VXR_SURFACE_BGRA, L"input"), kNoScope);
    VXR_CHECK_RESULT(CheckSurfaceLayout(pOut, VXR_SURFACE_BGRA, L"output"), kNoScope);
    VXRPlane* pSrc = pIn->GetPlane(VXR_PLANE_PACKED);
    VXRPlane* pDst = pOut->GetPlane(VXR_PLANE_PACKED);
    VXR_CHECK_RESULT(ComputeArgs(m_pComputeKernel)
                         .Plane(&VXRKernelCompute::SetArgPlaneBGRA, pSrc)
                         .Plane(&VXRKernelCompute::SetArgPlaneBGRA, pDst)
                         .Rect(pSrc)
                         .Rect(pDst)
                         .Result(),
                     kNoScope);
    return LaunchOverPlane(m_pComputeKernel, pDst, kLocal, kPixel, lastStage);
}

namespace {

// After the chroma launch (never flushed, since the luma copy follows), copies the luma plane
// and, as the last stage, waits for the queue.
VXR_RESULT CopyLuma(VXRDeviceCompute* pDevice, VXRSurface* pIn, VXRSurface* pOut, bool lastStage) {
    VXRInterfacePtr_TAdapted<VXRPlaneEx> pSrcY(pIn->GetPlane(VXR_PLANE_Y));
    VXRPlane* pDstY = pOut->GetPlane(VXR_PLANE_Y);
    VXR_CHECK_RETURN(pSrcY != NULL && pDstY != NULL, kNoScope, VXR_INVALID_ARG);
    // Origins come from each plane's own offset, so sub-rectangles of larger planes copy
    // correctly.
    const size_t originSrc[3] = {static_cast<size_t>(pSrcY->GetOffsetX()), static_cast<size_t>(pSrcY->GetOffsetY()), 0};
    const size_t originDst[3] = {static_cast<size_t>(pDstY->GetOffsetX()), static_cast<size_t>(pDstY->GetOffsetY()), 0};
    // The region is the smaller width and height of the two planes: a 1920 x 1080 source into a
    // 1280 x 720 destination copies 1280 x 720.
    const size_t region[3] = {static_cast<size_t>(std::min(pSrcY->GetWidth(), pDstY->GetWidth())),
                              static_cast<size_t>(std::min(pSrcY->GetHeight(), pDstY->GetHeight())), 1};
    // CopyTo takes the destination origin before the source origin.
    const VXR_RESULT copied = pSrcY->CopyTo(pDstY, originDst, originSrc, region);
    // The queue is finished even when the copy failed; the copy's result is still returned.
    if (lastStage) pDevice->FinishQueue();
    return copied;
}

// A pair between the two planar layouts: the program moves the chroma, then the luma is copied.
VXR_RESULT ConvertChroma(VXRKernelCompute* pKernel, VXRDeviceCompute* pDevice, VXRSurface* pIn,
                         VXR_SURFACE_FORMAT inLayout, VXRSurface* pOut, VXR_SURFACE_FORMAT outLayout, bool lastStage) {
    VXR_CHECK_RESULT(CheckSurfaceLayout(pIn, inLayout, L"input"), kNoScope);
    VXR_CHECK_RESULT(CheckSurfaceLayout(pOut, outLayout, L"output"), kNoScope);
    const ProgramPlanes src(pIn, inLayout, true);
    const ProgramPlanes dst(pOut, outLayout, true);
    ComputeArgs args(pKernel);
    args << src << dst;
    // The chroma programs take no matrix or luma level, only planes and the two rectangles.
    VXR_CHECK_RESULT(args.Rect(src.First()).Rect(dst.First()).Result(), kNoScope);
    // Not flushed as the last stage, since the luma copy still follows; a failed launch skips the
    // copy.
    const VXR_RESULT launched = LaunchOverPlane(pKernel, dst.First(), kLocal, kPixel, false);
    if (launched != VXR_OK) return launched;
    return CopyLuma(pDevice, pIn, pOut, lastStage);
}

}  // namespace

NV12_to_YUV420P_KernelCompute::NV12_to_YUV420P_KernelCompute(VXRDeviceCompute* pDevice, VXRContextEx* pContext)
    : ComputeConverterKernel(pDevice, pContext, "NV12_to_YUV420P_UV", {VXR_SURFACE_NV12, VXR_SURFACE_YUV420P, U}) {}

VXR_RESULT NV12_to_YUV420P_KernelCompute::Convert(VXRSurface* pIn, VXRSurface* pOut, int32_t /*colorProfile*/,
                                                  bool lastStage) {
    VXR_CHECK_RESULT(KernelReady(), kNoScope);
    return ConvertChroma(m_pComputeKernel, GetDevice(), pIn, VXR_SURFACE_NV12, pOut, VXR_SURFACE_YUV420P, lastStage);
}

YUV420P_to_NV12_KernelCompute::YUV420P_to_NV12_KernelCompute(VXRDeviceCompute* pDevice, VXRContextEx* pContext)
    : ComputeConverterKernel(pDevice, pContext, "YUV420P_to_NV12_UV", {VXR_SURFACE_YUV420P, VXR_SURFACE_NV12, U}) {}

VXR_RESULT YUV420P_to_NV12_KernelCompute::Convert(VXRSurface* pIn, VXRSurface* pOut, int32_t /*colorProfile*/,
                                                  bool lastStage) {
    VXR_CHECK_RESULT(KernelReady(), kNoScope);
    return ConvertChroma(m_pComputeKernel, GetDevice(), pIn, VXR_SURFACE_YUV420P, pOut, VXR_SURFACE_NV12, lastStage);
}

// No program entry: this kernel only names the BGRA scaler slot for CreateScalers.
BGRA_to_BGRA_KernelCompute::BGRA_to_BGRA_KernelCompute(VXRDeviceCompute* pDevice, VXRContextEx* pContext)
    : ComputeConverterKernel(pDevice, pContext, nullptr, {U, U, VXR_SURFACE_BGRA}) {}

NV12_to_NV12_KernelCompute::NV12_to_NV12_KernelCompute(VXRDeviceCompute* pDevice, VXRContextEx* pContext)
    : ComputeConverterKernel(pDevice, pContext, nullptr, {U, U, VXR_SURFACE_NV12}) {}

YUV420P_to_YUV420P_KernelCompute::YUV420P_to_YUV420P_KernelCompute(VXRDeviceCompute* pDevice, VXRContextEx* pContext)
    : ComputeConverterKernel(pDevice, pContext, nullptr, {U, U, VXR_SURFACE_YUV420P}) {}
