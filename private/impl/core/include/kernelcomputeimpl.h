// A kernel of a program built for the compute device, with its arguments and launches.
#pragma once

#include "devicecomputeimpl.h"
#include "vxr/compute.h"
#include "vxr/performance.h"

// The plane-view setters: SetArgPlane<Name> sets a view of the plane under {order, type};
// traced: a failed view is traced with the setter's own message, else with the failed condition.
#define VXR_KERNEL_PLANE_VIEWS(X)               \
    X(RGBA, CL_RGBA, CL_UNSIGNED_INT8, true)    \
    X(BGRA, CL_BGRA, CL_UNSIGNED_INT8, true)    \
    X(RGBA4, CL_RGBA, CL_UNSIGNED_INT32, false) \
    X(BGRA4, CL_BGRA, CL_UNSIGNED_INT32, false) \
    X(Y, CL_R, CL_UNSIGNED_INT8, true)          \
    X(Y4, CL_R, CL_UNSIGNED_INT32, true)        \
    X(UV, CL_RG, CL_UNSIGNED_INT8, true)        \
    X(UV4, CL_RG, CL_UNSIGNED_INT32, false)     \
    X(YNorm, CL_R, CL_UNORM_INT8, true)         \
    X(UVNorm, CL_RG, CL_UNORM_INT8, true)       \
    X(UV2Norm, CL_RG, CL_UNORM_INT16, true)     \
    X(BGRANorm, CL_BGRA, CL_UNORM_INT8, true)   \
    X(RGBAFloat, CL_RGBA, CL_FLOAT, true)       \
    X(UV2SignedNorm, CL_RG, CL_SNORM_INT16, true)

class VXR_CORE_API VXRKernelComputeImpl : public vxr::VXRInterfaceImpl<vxr::VXRKernelCompute> {
public:
    // Retains the kernel; the device and the counter are kept without a reference (the
    // device must outlive its kernels).
    VXRKernelComputeImpl(cl_kernel kernel, vxr::VXRPerformanceCounter* pCounter, vxr::VXRDeviceCompute* pDevice);
    ~VXRKernelComputeImpl() override;

    cl_kernel GetNative() override { return m_kernel; }
    VXR_RESULT SetArgPlane(size_t index, vxr::VXRPlane* pPlane) override;
#define VXR_DECLARE_PLANE_VIEW(Name, order, type, traced) \
    VXR_RESULT SetArgPlane##Name(size_t index, vxr::VXRPlane* pPlane) override;
    VXR_KERNEL_PLANE_VIEWS(VXR_DECLARE_PLANE_VIEW)
#undef VXR_DECLARE_PLANE_VIEW
    VXR_RESULT SetArgPlaneAsBuffer(size_t index, vxr::VXRPlane* pPlane) override;
    VXR_RESULT SetArgBuffer(size_t index, vxr::VXRBuffer* pBuffer) override;
    VXR_RESULT SetArgInt32(size_t index, int32_t data) override;
    VXR_RESULT SetArgInt64(size_t index, int64_t data) override;
    VXR_RESULT SetArgFloat(size_t index, float data) override;
    VXR_RESULT SetArgBlob(size_t index, size_t dataSize, const void* pData) override;
    VXR_RESULT GetCompileWorkgroupSize(size_t workgroupSize[3]) override;
    VXR_RESULT Enqueue(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                       const size_t* localSize) override;
    VXR_RESULT EnqueueNoFlush(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                              const size_t* localSize) override;

    // A view of the image under another channel order and data type (one reference for the caller).
    VXR_RESULT ConvertPlane(cl_mem* pOut, cl_mem image, cl_channel_order order, cl_channel_type type);
    virtual VXR_RESULT Execute(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                               const size_t* localSize, bool finish);

    // Memory objects held for arguments until the next launch.
    size_t GetHeldCount() const { return m_argMemObjects.size(); }

private:
    // Sets a view of the plane under {order, type} as argument index.
    VXR_RESULT SetArgPlaneView(size_t index, vxr::VXRPlane* pPlane, cl_channel_order order, cl_channel_type type,
                               const wchar_t* name, const wchar_t* failure);
    // Sets a memory object the caller owns as argument and holds one reference on it.
    VXR_RESULT SetArgMem(size_t index, cl_mem mem, const wchar_t* name);
    // Enters a memory object whose reference the kernel already owns; a second entry
    // of one object gives its extra reference back.
    void Hold(cl_mem mem);
    void ReleaseHeld();

    vxr::VXRDeviceCompute* m_pDevice;
    cl_kernel m_kernel;
    std::set<cl_mem, std::less<cl_mem>, vxr::vxr_allocator<cl_mem>> m_argMemObjects;
    vxr::VXRPerformanceCounter* m_pPerformanceCounter;
    const CLFunctionTable* m_pCL;
};
