// What the compute conversion kernels and scalers share: the launch-size functions, loading a
// kernel object from a registered program text, setting a run of arguments with the first
// failure kept, and launching over a plane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vxr/compute.h"
#include "vxr/data.h"
#include "vxr/device.h"

// 0 when b is 0, else a / b rounded up.
size_t DivUp(size_t a, size_t b);

// Turns a plane rectangle (offset and size per dimension, in pixels) into the global work
// offset and size of a launch whose work items cover pixels[i] pixels and whose work groups
// are local[i] items: offset[i] becomes offset[i] / pixels[i], size[i] the work items that
// cover the rectangle from there, rounded up to whole groups. Returns the dimension count.
size_t ComputeLaunchSize(size_t* size, const size_t* local, size_t* offset, const size_t* pixels, size_t dimension);

// Registers entry of the program text (no build options) and takes the device's kernel object
// for it. A failure is traced and returned, *ppKernel left null.
VXR_RESULT LoadComputeKernel(vxr::VXRDeviceCompute* pDevice, const char* text, size_t size, const char* entry,
                             vxr::VXR_KERNEL_ID* pKernelId, vxr::VXRKernelCompute** ppKernel);

// Sets a kernel's arguments from index 0 upwards; after the first failure nothing more is set
// and Result answers that failure, so that no launch runs with an argument of an earlier call.
class ComputeArgs {
public:
    typedef VXR_RESULT (vxr::VXRKernelCompute::*PlaneSetter)(size_t, vxr::VXRPlane*);

    explicit ComputeArgs(vxr::VXRKernelCompute* pKernel) : m_pKernel(pKernel) {}
    ComputeArgs& Plane(PlaneSetter setter, vxr::VXRPlane* pPlane);
    ComputeArgs& Buffer(vxr::VXRBuffer* pBuffer);
    ComputeArgs& Float(float value);
    ComputeArgs& Int(int32_t value);
    // The plane's offset x, offset y, width and height; VXR_INVALID_ARG for a missing plane.
    ComputeArgs& Rect(vxr::VXRPlane* pPlane);
    VXR_RESULT Result() const { return m_result; }

private:
    template <class F>
    ComputeArgs& Set(F set);

    vxr::VXRKernelCompute* m_pKernel;
    size_t m_index = 0;
    VXR_RESULT m_result = VXR_OK;
};

// Launches pKernel in two dimensions over pPlane's rectangle (ComputeLaunchSize with the local
// size and the pixels per work item); Enqueue when flush is true, else EnqueueNoFlush. The
// launch's result is returned as it is.
VXR_RESULT LaunchOverPlane(vxr::VXRKernelCompute* pKernel, vxr::VXRPlane* pPlane, const size_t local[2],
                           const size_t pixels[2], bool flush);
