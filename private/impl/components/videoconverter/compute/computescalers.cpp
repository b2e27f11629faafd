/*
 * Builds and runs the compute scalers. Construction loads the kernel objects, plus the filter
 * table for bicubic, and keeps the first failure. Ready turns that failure into the result of
 * every Scale. ScalePlanes picks one Pass per plane, and ScalePass binds it and launches over the
 * destination plane. Only the last launch of a Scale may flush, and only when lastStage is set.
 */
#include "compute/computescalers.h"

#include <new>

#include "compute/computeprograms.h"
#include "scaler/bicubictable.h"
#include "surfacelayout.h"
#include "vxr/check.h"

using namespace vxr;

namespace {

constexpr const wchar_t* kNoScope = nullptr;

struct Program {
    const char* text;
    size_t size;
};
const Program kBicubic = {kBicubicScalerProgram, kBicubicScalerProgramSize};
const Program kBilinear = {kBilinearScalerProgram, kBilinearScalerProgramSize};

}  // namespace

// One launch over one plane type.
struct ComputeScalerKernel::Pass {
    VXR_PLANE_TYPE plane;
    int32_t kernel;  // index into m_pKernels
    ComputeArgs::PlaneSetter source;
    ComputeArgs::PlaneSetter destination;
    // Whether the filter table is bound as the last argument, after both rectangles.
    bool table;
    // Work-group size in items, x then y: 64 x 4 for the bicubic BGRA and YUV420P passes, 8 x 8
    // otherwise.
    size_t local[2];
    // Pixels per work item along x and y: 4 for luma-style planes, 2 for NV12 chroma, 1 for BGRA.
    size_t pixels[2];
};

// RGBA is folded into BGRA so one kernel serves both. NV12 needs a second kernel for its chroma
// plane. Loading stops at the first failure and leaves it in m_loadResult; the object is built
// either way.
ComputeScalerKernel::ComputeScalerKernel(VXRDeviceCompute* pDevice, VXRContextEx* pContext, VXR_SURFACE_FORMAT format,
                                         bool bicubic)
    : VideoScalerKernelCompute(pDevice, pContext),
      m_format(format == VXR_SURFACE_RGBA ? VXR_SURFACE_BGRA : format),
      m_bicubic(bicubic),
      m_kernelCount(m_format == VXR_SURFACE_NV12 ? 2 : 1),
      m_loadResult(VXR_OK) {
    const Program& main = bicubic ? kBicubic : kBilinear;
    const char* mainEntry = m_format == VXR_SURFACE_BGRA ? "ScaleBGRA" : "ScaleY";
    m_loadResult = LoadComputeKernel(pDevice, main.text, main.size, mainEntry, &m_kernelIds[0], &m_pKernels[0]);
    if (m_loadResult == VXR_OK && m_kernelCount == 2) {
        m_loadResult =
            LoadComputeKernel(pDevice, kBilinear.text, kBilinear.size, "ScaleUV", &m_kernelIds[1], &m_pKernels[1]);
    }
    if (m_loadResult == VXR_OK && bicubic) {
        // The table goes to this scaler's own device, whose memory the kernels read.
        m_loadResult = CreateBicubicTable(pContext, VXR_MEMORY_HOST, &m_pTable);
        if (m_loadResult == VXR_OK) m_loadResult = m_pTable->Convert(pDevice->GetType());
        // A table that could not be moved to the device is dropped, so m_pTable stays null.
        if (m_loadResult != VXR_OK) m_pTable.Reset();
    }
}

// Called first by every ScalePlanes. It returns the construction's failure, or VXR_NOT_INITIALIZED
// for a null kernel or a missing bicubic table, so no launch ever uses an absent object.
VXR_RESULT ComputeScalerKernel::Ready() {
    VXR_CHECK_RESULT_MSG(m_loadResult, kNoScope, L"Scale() - the scaler's kernels or table could not be made");
    for (int32_t k = 0; k < m_kernelCount; ++k) {
        VXR_CHECK_RETURN(m_pKernels[k] != NULL, kNoScope, VXR_NOT_INITIALIZED);
    }
    VXR_CHECK_RETURN(!m_bicubic || m_pTable != NULL, kNoScope, VXR_NOT_INITIALIZED);
    return VXR_OK;
}

// Arguments go in the order the programs take them: source plane, destination plane, source rect,
// destination rect, then the table. A missing plane or failing setter stops the pass before the
// launch.
VXR_RESULT ComputeScalerKernel::ScalePass(const Pass& pass, VXRSurface* pIn, VXRSurface* pOut, bool flush) {
    VXRKernelCompute* pKernel = m_pKernels[pass.kernel];
    VXRPlane* pSrc = pIn->GetPlane(pass.plane);
    VXRPlane* pDst = pOut->GetPlane(pass.plane);
    ComputeArgs args(pKernel);
    args.Plane(pass.source, pSrc).Plane(pass.destination, pDst).Rect(pSrc).Rect(pDst);
    if (pass.table) args.Buffer(m_pTable);
    VXR_CHECK_RESULT(args.Result(), kNoScope);
    return LaunchOverPlane(pKernel, pDst, pass.local, pass.pixels, flush);
}

VXR_RESULT ComputeScalerKernel::ScalePlanes(VXRSurface* pIn, VXRSurface* pOut, int32_t /*colorProfile*/,
                                            int32_t /*scaleType*/, bool lastStage) {
    VXR_CHECK_POINTER(pIn, kNoScope);
    VXR_CHECK_POINTER(pOut, kNoScope);
    VXR_CHECK_RESULT(Ready(), kNoScope);
    VXR_CHECK_RESULT(CheckSurfaceLayout(pIn, m_format, L"input"), kNoScope);
    VXR_CHECK_RESULT(CheckSurfaceLayout(pOut, m_format, L"output"), kNoScope);
    typedef VXRKernelCompute K;
    const bool bicubic = m_bicubic;
    if (m_format == VXR_SURFACE_BGRA) {
        // Writing through the other channel order exchanges red and blue.
        const ComputeArgs::PlaneSetter dst =
            pIn->GetFormat() == pOut->GetFormat() ? &K::SetArgPlaneBGRA : &K::SetArgPlaneRGBA;
        // Bicubic reads unnormalized BGRA and binds the table. Bilinear reads the normalized view
        // without a table.
        const Pass pass = bicubic ? Pass{VXR_PLANE_PACKED, 0, &K::SetArgPlaneBGRA, dst, true, {64, 4}, {1, 1}}
                                  : Pass{VXR_PLANE_PACKED, 0, &K::SetArgPlaneBGRANorm, dst, false, {8, 8}, {1, 1}};
        return ScalePass(pass, pIn, pOut, lastStage);
    }
    const ComputeArgs::PlaneSetter lumaSource = bicubic ? &K::SetArgPlaneY4 : &K::SetArgPlaneYNorm;
    if (m_format == VXR_SURFACE_NV12) {
        const Pass luma = {VXR_PLANE_Y, 0, lumaSource, &K::SetArgPlaneY4, bicubic, {8, 8}, {4, 1}};
        const Pass chroma = {VXR_PLANE_UV, 1, &K::SetArgPlaneUVNorm, &K::SetArgPlaneY4, false, {8, 8}, {2, 1}};
        // The luma launch never flushes. A luma failure returns before chroma is bound.
        const VXR_RESULT result = ScalePass(luma, pIn, pOut, false);
        if (result != VXR_OK) return result;
        return ScalePass(chroma, pIn, pOut, lastStage);
    }
    // U and V reuse kernel 0 and the luma setters, each plane with its own rectangles. Only the V
    // launch may flush, and a failure stops the later planes.
    const VXR_PLANE_TYPE planes[3] = {VXR_PLANE_Y, VXR_PLANE_U, VXR_PLANE_V};
    for (int32_t i = 0; i < 3; ++i) {
        const Pass pass = {
            planes[i], 0, lumaSource, &K::SetArgPlaneY4, bicubic, {bicubic ? 64u : 8u, bicubic ? 4u : 8u}, {4, 1}};
        const VXR_RESULT result = ScalePass(pass, pIn, pOut, lastStage && i == 2);
        if (result != VXR_OK) return result;
    }
    return VXR_OK;
}

VXR_RESULT CreateComputeScaler(VXR_SURFACE_FORMAT format, int32_t scaleType, VXRDeviceCompute* pDevice,
                               VXRContextEx* pContext, VideoScalerKernel** ppScaler) {
    VXR_CHECK_POINTER(ppScaler, kNoScope);
    // This is refused before anything is made, which leaves *ppScaler untouched.
    if (scaleType != 0 && scaleType != 1) return VXR_NOT_IMPLEMENTED;
    const bool bicubic = scaleType == 1;
    ComputeScalerKernel* pMade = nullptr;
    switch (format) {
        case VXR_SURFACE_BGRA:
        case VXR_SURFACE_RGBA:
            pMade = bicubic ? static_cast<ComputeScalerKernel*>(
                                  new (std::nothrow) BGRA_Scaler_Bicubic_KernelCompute(pDevice, pContext))
                            : new (std::nothrow) BGRA_Scaler_Linear_KernelCompute(pDevice, pContext);
            break;
        case VXR_SURFACE_NV12:
            pMade = bicubic ? static_cast<ComputeScalerKernel*>(
                                  new (std::nothrow) NV12_Scaler_Bicubic_KernelCompute(pDevice, pContext))
                            : new (std::nothrow) NV12_Scaler_Linear_KernelCompute(pDevice, pContext);
            break;
        case VXR_SURFACE_YUV420P:
            pMade = bicubic ? static_cast<ComputeScalerKernel*>(
                                  new (std::nothrow) YUV420P_Scaler_Bicubic_KernelCompute(pDevice, pContext))
                            : new (std::nothrow) YUV420P_Scaler_Linear_KernelCompute(pDevice, pContext);
            break;
        default:
            return VXR_NOT_IMPLEMENTED;
    }
    VXR_CHECK_RETURN(pMade != NULL, kNoScope, VXR_OUT_OF_MEMORY);
    VXRInterfacePtr_T<ComputeScalerKernel> pScaler(pMade);
    // A scaler left without its kernels or table for want of memory is not kept: the caller's
    // next conversion makes it again.
    VXR_CHECK_RETURN_MSG(pScaler->LoadResult() != VXR_OUT_OF_MEMORY, kNoScope, VXR_OUT_OF_MEMORY,
                         L"CreateComputeScaler() - out of memory");
    *ppScaler = pScaler.Detach();
    return VXR_OK;
}
