// Shared fixture of the compute-library stand-in tests: platform, device, context and queue,
// the extension entry points, ownership of what a test makes, and the final leak checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kvb/kvb_test_control.h"
#include "kvb/kvb_ztx.h"

namespace vxr::test {

struct Ext {
    clGetPlaneFromImageZTX_fn getPlane = nullptr;
    clConvertImageZTX_fn convert = nullptr;
    clCreateBufferFromImageZTX_fn bufferFromImage = nullptr;
    clCreateThreadTraceZTX_fn ttCreate = nullptr;
    clRetainThreadTraceZTX_fn ttRetain = nullptr;
    clReleaseThreadTraceZTX_fn ttRelease = nullptr;
    clSetThreadTraceParamZTX_fn ttParam = nullptr;
    clGetThreadTraceInfoZTX_fn ttInfo = nullptr;
    clSetThreadTraceBuffersZTX_fn ttBuffers = nullptr;
    clEnqueueThreadTraceCommandZTX_fn ttCommand = nullptr;
    kvb_clGetDeviceIDsFromD3D11KHR_fn d3dDevices = nullptr;
    kvb_clCreateFromD3D11Texture2DKHR_fn d3dTexture = nullptr;
    kvb_clEnqueueD3D11ObjectsKHR_fn d3dAcquire = nullptr;
    kvb_clEnqueueD3D11ObjectsKHR_fn d3dRelease = nullptr;
};

// A 2D image of w x h at a row pitch (0: packed), over `buffer` when one is given.
inline cl_image_desc Desc2D(size_t w, size_t h, size_t pitch = 0, cl_mem buffer = nullptr) {
    cl_image_desc d{};
    d.image_type = CL_MEM_OBJECT_IMAGE2D;
    d.image_width = w;
    d.image_height = h;
    d.image_row_pitch = pitch;
    d.buffer = buffer;
    return d;
}

class KvbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Context over the vendor platform's GPU device, with extra properties placed first.
    void MakeContext(const std::vector<cl_context_properties>& extra);

    cl_mem Own(cl_mem m) {
        if (m) mems_.push_back(m);
        return m;
    }
    cl_kernel Kernel(const char* source, const char* name);

    cl_mem Image(cl_channel_order order, cl_channel_type type, size_t w, size_t h, const void* bytes = nullptr,
                 size_t pitch = 0);
    cl_mem Buffer(size_t size, const void* bytes = nullptr);
    std::vector<uint8_t> ReadImageBytes(cl_mem image, size_t rowBytes, size_t rows);
    std::vector<uint8_t> ReadBuffer(cl_mem buffer, size_t size);

    // Runs `kernel` over w x h work items with (image, out buffer, width) as arguments and reads
    // back w x h texels of 16 bytes.
    template <typename T>
    std::vector<T> Echo(const char* kernelName, cl_mem image, size_t w, size_t h);
    void RunWrite(const char* kernelName, cl_mem image, const void* texels16, size_t w, size_t h);
    // Enqueues `kernel` of kEchoSource over w x h work items with (image, buffer, width).
    void LaunchEcho(const char* kernelName, cl_mem image, cl_mem buffer, size_t w, size_t h);

    void Release(cl_mem m);  // releases one the test owns, before TearDown

    cl_platform_id platform_ = nullptr;
    cl_device_id device_ = nullptr;
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
    Ext ext_;
    std::vector<cl_mem> mems_;
    std::vector<cl_kernel> kernels_;
    std::vector<cl_program> programs_;
};

// Kernels that echo what an image reads and write what they are given.
extern const char kEchoSource[];

template <typename T>
std::vector<T> KvbTest::Echo(const char* kernelName, cl_mem image, size_t w, size_t h) {
    std::vector<T> out(w * h);
    cl_mem buf = Buffer(out.size() * sizeof(T));
    LaunchEcho(kernelName, image, buf, w, h);
    EXPECT_EQ(CL_SUCCESS,
              clEnqueueReadBuffer(queue_, buf, CL_TRUE, 0, out.size() * sizeof(T), out.data(), 0, nullptr, nullptr));
    Release(buf);
    return out;
}

struct UInt4 {
    cl_uint v[4];
};
struct Float4 {
    cl_float v[4];
};

}  // namespace vxr::test
