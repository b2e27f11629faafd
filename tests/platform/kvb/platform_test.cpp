// Vendor platform, GPU device, context properties, extension query and test controls.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include <CL/cl_gl.h>

#include "kvb_fixture.h"

namespace vxr::test {
namespace {

// Zero-filled fixed buffer, so the result stops at the first NUL even when the call fails; a
// failed query records a non-fatal failure and yields an empty string.
std::string PlatformText(cl_platform_id p, cl_platform_info what) {
    char text[1000] = {};
    EXPECT_EQ(CL_SUCCESS, clGetPlatformInfo(p, what, sizeof(text), text, nullptr));
    return text;
}

// Device counterpart of PlatformText, with the same fixed buffer and failure handling.
std::string DeviceText(cl_device_id d, cl_device_info what) {
    char text[1000] = {};
    EXPECT_EQ(CL_SUCCESS, clGetDeviceInfo(d, what, sizeof(text), text, nullptr));
    return text;
}

using KvbPlatformTest = KvbTest;

TEST_F(KvbPlatformTest, VendorPlatformComesFirstWithStableNames) {
    cl_uint n = 0;
    // Counts first with a null list; the next call asks for one entry only, so it gets the first
    // platform however many are reported.
    ASSERT_EQ(CL_SUCCESS, clGetPlatformIDs(0, nullptr, &n));
    ASSERT_GE(n, 1u);
    cl_platform_id first = nullptr;
    ASSERT_EQ(CL_SUCCESS, clGetPlatformIDs(1, &first, nullptr));
    EXPECT_EQ("Zeltrox, Inc.", PlatformText(first, CL_PLATFORM_VENDOR));
    EXPECT_EQ("OpenCL 1.2 KVB 1.0", PlatformText(first, CL_PLATFORM_VERSION));
    // find only checks that the name occurs somewhere in the space-separated extension string.
    EXPECT_NE(std::string::npos, PlatformText(first, CL_PLATFORM_EXTENSIONS).find("cl_khr_d3d11_sharing"));
    EXPECT_EQ("KVB Compute Device", DeviceText(device_, CL_DEVICE_NAME));
    EXPECT_NE(std::string::npos, DeviceText(device_, CL_DEVICE_EXTENSIONS).find("cl_ztx_media_ops"));
    // The size query and the text agree, as callers read the length first.
    size_t len = 0;
    // With no buffer, only the length comes back; it counts the terminating NUL, hence the + 1
    // below.
    ASSERT_EQ(CL_SUCCESS, clGetPlatformInfo(first, CL_PLATFORM_VENDOR, 0, nullptr, &len));
    EXPECT_EQ(std::strlen("Zeltrox, Inc.") + 1, len);
    char small[4];
    // Four bytes cannot hold the vendor string, so the call must refuse with CL_INVALID_VALUE
    // rather than write a truncated copy.
    EXPECT_EQ(CL_INVALID_VALUE, clGetPlatformInfo(first, CL_PLATFORM_VENDOR, sizeof(small), small, nullptr));
}

TEST_F(KvbPlatformTest, CpuDeviceAnswersForGpuType) {
    cl_device_type type = 0;
    ASSERT_EQ(CL_SUCCESS, clGetDeviceInfo(device_, CL_DEVICE_TYPE, sizeof(type), &type, nullptr));
    EXPECT_EQ(static_cast<cl_device_type>(CL_DEVICE_TYPE_GPU), type);
    cl_device_id d = nullptr;
    // The one device answering CL_DEVICE_TYPE_ALL must be the fixture's device_;
    // CL_DEVICE_TYPE_DEFAULT must also find a device, while the CPU and accelerator types must
    // find none, even though the test name calls it a CPU device.
    EXPECT_EQ(CL_SUCCESS, clGetDeviceIDs(platform_, CL_DEVICE_TYPE_ALL, 1, &d, nullptr));
    EXPECT_EQ(device_, d);
    EXPECT_EQ(CL_SUCCESS, clGetDeviceIDs(platform_, CL_DEVICE_TYPE_DEFAULT, 1, &d, nullptr));
    EXPECT_EQ(CL_DEVICE_NOT_FOUND, clGetDeviceIDs(platform_, CL_DEVICE_TYPE_CPU, 1, &d, nullptr));
    EXPECT_EQ(CL_DEVICE_NOT_FOUND, clGetDeviceIDs(platform_, CL_DEVICE_TYPE_ACCELERATOR, 1, &d, nullptr));
    cl_uint align = 0;
    // Asked by number with its name beside it; only a nonzero answer is required.
    ASSERT_EQ(CL_SUCCESS,
              clGetDeviceInfo(device_, 0x104A /* CL_DEVICE_IMAGE_PITCH_ALIGNMENT */, sizeof(align), &align, nullptr));
    EXPECT_NE(0u, align);
    cl_platform_id p = nullptr;
    ASSERT_EQ(CL_SUCCESS, clGetDeviceInfo(device_, CL_DEVICE_PLATFORM, sizeof(p), &p, nullptr));
    EXPECT_EQ(platform_, p);
}

TEST_F(KvbPlatformTest, InteropUserSyncPropertyIsAcceptedAndEchoed) {
    // MakeContext places the extra pair before its own platform pair, so the echoed list is this
    // pair, then the platform pair, then the 0 terminator.
    MakeContext({CL_CONTEXT_INTEROP_USER_SYNC, CL_TRUE});
    size_t size = 0;
    ASSERT_EQ(CL_SUCCESS, clGetContextInfo(context_, CL_CONTEXT_PROPERTIES, 0, nullptr, &size));
    // Five entries: two for the interop pair, two for the platform pair, one terminator.
    ASSERT_EQ(5 * sizeof(cl_context_properties), size);
    cl_context_properties props[5] = {};
    ASSERT_EQ(CL_SUCCESS, clGetContextInfo(context_, CL_CONTEXT_PROPERTIES, size, props, nullptr));
    EXPECT_EQ(CL_CONTEXT_INTEROP_USER_SYNC, props[0]);
    EXPECT_EQ(CL_TRUE, props[1]);
    EXPECT_EQ(CL_CONTEXT_PLATFORM, props[2]);
    // props[3], the platform handle, is not compared; entry 4 must be the terminating 0.
    EXPECT_EQ(0, props[4]);
}

TEST_F(KvbPlatformTest, BadDirect3DDevicePropertyIsRefused) {
    // A zero D3D11 device handle is given, with a valid platform after it.
    cl_context_properties props[] = {KVB_CL_CONTEXT_D3D11_DEVICE_KHR, 0, CL_CONTEXT_PLATFORM,
                                     reinterpret_cast<cl_context_properties>(platform_), 0};
    cl_int st = CL_SUCCESS;
    // No context must come back, and the error must be the D3D11 sharing code rather than a
    // generic one.
    EXPECT_EQ(nullptr, clCreateContext(props, 1, &device_, nullptr, nullptr, &st));
    EXPECT_EQ(KVB_CL_INVALID_D3D11_DEVICE_KHR, st);
}

TEST_F(KvbPlatformTest, ExtensionQueryAnswersMakerAndSharingEntries) {
    const char* names[] = {"clGetPlaneFromImageZTX",
                           "clConvertImageZTX",
                           "clCreateBufferFromImageZTX",
                           "clSetImageFormatZTX",
                           "clCreateImageTiledZTX",
                           "clCreateThreadTraceZTX",
                           "clRetainThreadTraceZTX",
                           "clReleaseThreadTraceZTX",
                           "clSetThreadTraceParamZTX",
                           "clGetThreadTraceInfoZTX",
                           "clSetThreadTraceBuffersZTX",
                           "clEnqueueThreadTraceCommandZTX",
                           "clGetDeviceIDsFromD3D11KHR",
                           "clCreateFromD3D11BufferKHR",
                           "clCreateFromD3D11Texture2DKHR",
                           "clCreateFromD3D11Texture3DKHR",
                           "clEnqueueAcquireD3D11ObjectsKHR",
                           "clEnqueueReleaseD3D11ObjectsKHR",
                           "clGetGLContextInfoKHR"};
    // Each name must resolve on this platform; the name goes into the failure message so the
    // missing one is shown.
    for (const char* name : names)
        EXPECT_NE(nullptr, clGetExtensionFunctionAddressForPlatform(platform_, name)) << name;
    // An unknown name and a null name must both give null rather than fail in another way.
    EXPECT_EQ(nullptr, clGetExtensionFunctionAddressForPlatform(platform_, "clNoSuchEntryZTX"));
    EXPECT_EQ(nullptr, clGetExtensionFunctionAddressForPlatform(platform_, nullptr));
}

// The core entry points the compute device takes by exported name, all from this library.
TEST_F(KvbPlatformTest, EveryCoreEntryIsExportedByTheLibrary) {
    const char* names[] = {"clGetPlatformIDs",
                           "clGetPlatformInfo",
                           "clGetDeviceIDs",
                           "clGetDeviceInfo",
                           "clCreateSubDevices",
                           "clRetainDevice",
                           "clReleaseDevice",
                           "clCreateContext",
                           "clCreateContextFromType",
                           "clRetainContext",
                           "clReleaseContext",
                           "clGetContextInfo",
                           "clCreateCommandQueue",
                           "clRetainCommandQueue",
                           "clReleaseCommandQueue",
                           "clGetCommandQueueInfo",
                           "clCreateBuffer",
                           "clCreateSubBuffer",
                           "clCreateImage",
                           "clRetainMemObject",
                           "clReleaseMemObject",
                           "clGetSupportedImageFormats",
                           "clGetMemObjectInfo",
                           "clGetImageInfo",
                           "clSetMemObjectDestructorCallback",
                           "clCreateSampler",
                           "clRetainSampler",
                           "clReleaseSampler",
                           "clGetSamplerInfo",
                           "clCreateProgramWithSource",
                           "clCreateProgramWithBinary",
                           "clCreateProgramWithBuiltInKernels",
                           "clRetainProgram",
                           "clReleaseProgram",
                           "clBuildProgram",
                           "clCompileProgram",
                           "clLinkProgram",
                           "clUnloadPlatformCompiler",
                           "clGetProgramInfo",
                           "clGetProgramBuildInfo",
                           "clCreateKernel",
                           "clCreateKernelsInProgram",
                           "clRetainKernel",
                           "clReleaseKernel",
                           "clSetKernelArg",
                           "clGetKernelInfo",
                           "clGetKernelArgInfo",
                           "clGetKernelWorkGroupInfo",
                           "clWaitForEvents",
                           "clGetEventInfo",
                           "clCreateUserEvent",
                           "clRetainEvent",
                           "clReleaseEvent",
                           "clSetUserEventStatus",
                           "clSetEventCallback",
                           "clGetEventProfilingInfo",
                           "clFlush",
                           "clFinish",
                           "clEnqueueReadBuffer",
                           "clEnqueueReadBufferRect",
                           "clEnqueueWriteBuffer",
                           "clEnqueueWriteBufferRect",
                           "clEnqueueFillBuffer",
                           "clEnqueueCopyBuffer",
                           "clEnqueueCopyBufferRect",
                           "clEnqueueReadImage",
                           "clEnqueueWriteImage",
                           "clEnqueueFillImage",
                           "clEnqueueCopyImage",
                           "clEnqueueCopyImageToBuffer",
                           "clEnqueueCopyBufferToImage",
                           "clEnqueueMapBuffer",
                           "clEnqueueMapImage",
                           "clEnqueueUnmapMemObject",
                           "clEnqueueMigrateMemObjects",
                           "clEnqueueNDRangeKernel",
                           "clEnqueueTask",
                           "clEnqueueNativeKernel",
                           "clEnqueueMarkerWithWaitList",
                           "clEnqueueBarrierWithWaitList",
                           "clSetPrintfCallback",
                           "clCreateFromGLTexture",
                           "clEnqueueAcquireGLObjects",
                           "clEnqueueReleaseGLObjects",
                           "clGetExtensionFunctionAddressForPlatform"};
    // The count is fixed at 85, so adding or dropping a name fails here until the count is changed
    // too.
    ASSERT_EQ(85u, sizeof(names) / sizeof(names[0]));
    // RTLD_NOLOAD returns a handle only if the process already has this library loaded, so the
    // check runs on the copy in use and never loads a second one.
    void* lib = dlopen("kvb32m.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, lib);
    for (const char* name : names) {
        // dlsym on a library handle can also find a symbol in that library's dependencies, so the
        // address is traced back below.
        void* address = dlsym(lib, name);
        Dl_info where{};
        ASSERT_NE(nullptr, address) << name;
        // dladdr names the shared object that holds the address; the next check fails when a name
        // resolved to some other library.
        ASSERT_NE(0, dladdr(address, &where)) << name;
        EXPECT_NE(nullptr, std::strstr(where.dli_fname, "kvb32m.so")) << name << " comes from " << where.dli_fname;
    }
    // Drops the reference that the NOLOAD dlopen took.
    dlclose(lib);
}

TEST_F(KvbPlatformTest, OpenGLSharingQueryFindsNoOpenGL) {
    // Reached only through the extension lookup, so the pointer is checked before any call.
    auto query = reinterpret_cast<clGetGLContextInfoKHR_fn>(
        clGetExtensionFunctionAddressForPlatform(platform_, "clGetGLContextInfoKHR"));
    ASSERT_NE(nullptr, query);
    // A nonzero GL context value in a list that also names the platform.
    cl_context_properties props[] = {CL_GL_CONTEXT_KHR, 1, CL_CONTEXT_PLATFORM,
                                     reinterpret_cast<cl_context_properties>(platform_), 0};
    cl_device_id d = nullptr;
    // size starts at 7, so the test can see the call overwrite it with 0 when it refuses.
    size_t size = 7;
    EXPECT_EQ(CL_INVALID_GL_SHAREGROUP_REFERENCE_KHR,
              query(props, CL_CURRENT_DEVICE_FOR_GL_CONTEXT_KHR, sizeof(d), &d, &size));
    EXPECT_EQ(0u, size);
    // The param name 0x1234 must be refused with CL_INVALID_VALUE.
    EXPECT_EQ(CL_INVALID_VALUE, query(props, 0x1234, sizeof(d), &d, nullptr));
    // A list whose only property name is 0x7777 must be refused with CL_INVALID_VALUE, even with a
    // known param name.
    cl_context_properties unknown[] = {0x7777, 1, 0};
    EXPECT_EQ(CL_INVALID_VALUE, query(unknown, CL_DEVICES_FOR_GL_CONTEXT_KHR, sizeof(d), &d, nullptr));
}

TEST_F(KvbPlatformTest, HiddenEntryPointIsNotAnswered) {
    // Hiding affects only the named entry; other extension entries still resolve, and kvbTestReset
    // brings the hidden one back.
    kvbTestHideEntryPoint("clConvertImageZTX");
    EXPECT_EQ(nullptr, clGetExtensionFunctionAddressForPlatform(platform_, "clConvertImageZTX"));
    EXPECT_NE(nullptr, clGetExtensionFunctionAddressForPlatform(platform_, "clGetPlaneFromImageZTX"));
    kvbTestReset();
    EXPECT_NE(nullptr, clGetExtensionFunctionAddressForPlatform(platform_, "clConvertImageZTX"));
}

TEST_F(KvbPlatformTest, InjectedFailureHitsTheChosenCallsOnly) {
    // With 1 and 1 the test expects only the second clCreateBuffer to fail; the first and third
    // succeed.
    kvbTestFailCall("clCreateBuffer", CL_MEM_OBJECT_ALLOCATION_FAILURE, 1, 1);
    cl_int st = CL_SUCCESS;
    // Own keeps each buffer that was made in mems_ for TearDown to release; the refused call
    // returns null, which Own would not keep anyway.
    cl_mem first = Own(clCreateBuffer(context_, CL_MEM_READ_WRITE, 64, nullptr, &st));
    EXPECT_EQ(CL_SUCCESS, st);
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(nullptr, clCreateBuffer(context_, CL_MEM_READ_WRITE, 64, nullptr, &st));
    EXPECT_EQ(CL_MEM_OBJECT_ALLOCATION_FAILURE, st);
    EXPECT_NE(nullptr, Own(clCreateBuffer(context_, CL_MEM_READ_WRITE, 64, nullptr, &st)));

    // With 0 and 0 every clFinish is expected to fail until kvbTestReset clears the injection.
    kvbTestFailCall("clFinish", CL_OUT_OF_RESOURCES, 0, 0);
    EXPECT_EQ(CL_OUT_OF_RESOURCES, clFinish(queue_));
    EXPECT_EQ(CL_OUT_OF_RESOURCES, clFinish(queue_));
    kvbTestReset();
    EXPECT_EQ(CL_SUCCESS, clFinish(queue_));

    // With 0 and 1 the first convert call is expected to be refused with the injected code and no
    // image.
    kvbTestFailCall("clConvertImageZTX", CL_INVALID_OPERATION, 0, 1);
    cl_mem img = Image(CL_R, CL_UNSIGNED_INT8, 4, 4);
    cl_image_format f{CL_R, CL_UNSIGNED_INT8};
    EXPECT_EQ(nullptr, ext_.convert(context_, img, &f, &st));
    EXPECT_EQ(CL_INVALID_OPERATION, st);
}

TEST_F(KvbPlatformTest, BufferCreationErrorsComeFromTheLibrary) {
    cl_int st = CL_SUCCESS;
    // A zero size must give CL_INVALID_BUFFER_SIZE and no buffer.
    EXPECT_EQ(nullptr, clCreateBuffer(context_, CL_MEM_READ_WRITE, 0, nullptr, &st));
    EXPECT_EQ(CL_INVALID_BUFFER_SIZE, st);
    // CL_MEM_USE_HOST_PTR with a null host pointer must give CL_INVALID_HOST_PTR.
    EXPECT_EQ(nullptr, clCreateBuffer(context_, CL_MEM_USE_HOST_PTR, 16, nullptr, &st));
    EXPECT_EQ(CL_INVALID_HOST_PTR, st);
}

TEST_F(KvbPlatformTest, ProgramsSeeTheirOwnLineNumbers) {
    // The undefined name sits on the source's second line.
    const char* src = "__kernel void k(__global int* p) {\n  p[0] = undefined_name;\n}\n";
    cl_int st = CL_SUCCESS;
    cl_program p = clCreateProgramWithSource(context_, 1, &src, nullptr, &st);
    ASSERT_EQ(CL_SUCCESS, st);
    // Kept in programs_ so the fixture releases the program even though its build fails.
    programs_.push_back(p);
    EXPECT_NE(CL_SUCCESS, clBuildProgram(p, 1, &device_, "", nullptr, nullptr));
    char log[8192] = {};
    // Passing one byte less than the buffer keeps the last byte zero, so log stays terminated even
    // if the log is cut short.
    clGetProgramBuildInfo(p, device_, CL_PROGRAM_BUILD_LOG, sizeof(log) - 1, log, nullptr);
    // ":2:" in the log shows that the reported line numbers count from the program's own first
    // line.
    EXPECT_NE(nullptr, std::strstr(log, ":2:")) << log;
}

}  // namespace
}  // namespace vxr::test
