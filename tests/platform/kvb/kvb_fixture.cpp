/*
 * Shared base for the OpenCL tests. A global environment gives PoCL a private kernel cache folder
 * for the process. SetUp resets the test counters, takes the first platform and its first GPU
 * device, looks up the extension entry points and builds a context and queue. The helpers record
 * what they create in mems_, kernels_ and programs_, so TearDown can finish the queue, release
 * everything in order and then wait until the counters show nothing left. MakeContext can be
 * called again from a test to swap the context and queue.
 */
#include "kvb_fixture.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vxr::test {

namespace {

// PoCL keeps compiled kernels in a cache folder: a fresh one per test process.
class PoclCacheEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX part in place, so the template has to be a writable array.
        // The variable is set before any test runs and overwrites any inherited value.
        char dir[] = "/tmp/kvb_pocl_cache_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
        setenv("POCL_CACHE_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        // FTW_DEPTH visits entries before their folder, so each folder is already empty when
        // remove reaches it. FTW_PHYS keeps links from being followed, and a nonzero return stops
        // the walk.
        nftw(
            dir_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

private:
    std::string dir_;
};

// Registration happens during static initialization, before RUN_ALL_TESTS. Google Test takes
// ownership of the environment.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PoclCacheEnvironment);

template <typename F>
F Lookup(cl_platform_id p, const char* name) {
    // The platform's lookup returns null for a name it does not export; the cast only gives the
    // address the type the caller asks for.
    return reinterpret_cast<F>(clGetExtensionFunctionAddressForPlatform(p, name));
}

}  // namespace

// Each work item handles the pixel at its global id (x, y) and uses buffer slot y*w+x, with w
// passed as argument 2. Read and write kernels take their arguments in the same order, so
// LaunchEcho can launch either kind.
const char kEchoSource[] = R"CLC(
__kernel void echo_ui(__read_only image2d_t img, __global uint4* out, int w) {
  int x = get_global_id(0), y = get_global_id(1);
  out[y * w + x] = read_imageui(img, (int2)(x, y));
}
__kernel void echo_i(__read_only image2d_t img, __global int4* out, int w) {
  int x = get_global_id(0), y = get_global_id(1);
  out[y * w + x] = read_imagei(img, (int2)(x, y));
}
__kernel void echo_f(__read_only image2d_t img, __global float4* out, int w) {
  int x = get_global_id(0), y = get_global_id(1);
  out[y * w + x] = read_imagef(img, (int2)(x, y));
}
__kernel void write_ui(__write_only image2d_t img, __global const uint4* in, int w) {
  int x = get_global_id(0), y = get_global_id(1);
  write_imageui(img, (int2)(x, y), in[y * w + x]);
}
__kernel void write_f(__write_only image2d_t img, __global const float4* in, int w) {
  int x = get_global_id(0), y = get_global_id(1);
  write_imagef(img, (int2)(x, y), in[y * w + x]);
}
)CLC";

void KvbTest::SetUp() {
    // Counters are reset before anything is created. Only one platform and one GPU device are
    // taken.
    kvbTestReset();
    ASSERT_EQ(CL_SUCCESS, clGetPlatformIDs(1, &platform_, nullptr));
    ASSERT_EQ(CL_SUCCESS, clGetDeviceIDs(platform_, CL_DEVICE_TYPE_GPU, 1, &device_, nullptr));
    ext_.getPlane = Lookup<clGetPlaneFromImageZTX_fn>(platform_, "clGetPlaneFromImageZTX");
    ext_.convert = Lookup<clConvertImageZTX_fn>(platform_, "clConvertImageZTX");
    ext_.bufferFromImage = Lookup<clCreateBufferFromImageZTX_fn>(platform_, "clCreateBufferFromImageZTX");
    ext_.ttCreate = Lookup<clCreateThreadTraceZTX_fn>(platform_, "clCreateThreadTraceZTX");
    ext_.ttRetain = Lookup<clRetainThreadTraceZTX_fn>(platform_, "clRetainThreadTraceZTX");
    ext_.ttRelease = Lookup<clReleaseThreadTraceZTX_fn>(platform_, "clReleaseThreadTraceZTX");
    ext_.ttParam = Lookup<clSetThreadTraceParamZTX_fn>(platform_, "clSetThreadTraceParamZTX");
    ext_.ttInfo = Lookup<clGetThreadTraceInfoZTX_fn>(platform_, "clGetThreadTraceInfoZTX");
    ext_.ttBuffers = Lookup<clSetThreadTraceBuffersZTX_fn>(platform_, "clSetThreadTraceBuffersZTX");
    ext_.ttCommand = Lookup<clEnqueueThreadTraceCommandZTX_fn>(platform_, "clEnqueueThreadTraceCommandZTX");
    ext_.d3dDevices = Lookup<kvb_clGetDeviceIDsFromD3D11KHR_fn>(platform_, "clGetDeviceIDsFromD3D11KHR");
    ext_.d3dTexture = Lookup<kvb_clCreateFromD3D11Texture2DKHR_fn>(platform_, "clCreateFromD3D11Texture2DKHR");
    ext_.d3dAcquire = Lookup<kvb_clEnqueueD3D11ObjectsKHR_fn>(platform_, "clEnqueueAcquireD3D11ObjectsKHR");
    ext_.d3dRelease = Lookup<kvb_clEnqueueD3D11ObjectsKHR_fn>(platform_, "clEnqueueReleaseD3D11ObjectsKHR");
    MakeContext({});
}

void KvbTest::MakeContext(const std::vector<cl_context_properties>& extra) {
    // The old queue is released before its context. Objects made on the old context are not
    // released here.
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
    // The list is the caller's pairs, then the platform pair, then a 0 terminator. The Direct3D 11
    // SetUp passes four entries, which gives seven.
    std::vector<cl_context_properties> props(extra);
    props.push_back(CL_CONTEXT_PLATFORM);
    props.push_back(reinterpret_cast<cl_context_properties>(platform_));
    props.push_back(0);
    cl_int st = CL_SUCCESS;
    context_ = clCreateContext(props.data(), 1, &device_, nullptr, nullptr, &st);
    ASSERT_EQ(CL_SUCCESS, st);
    queue_ = clCreateCommandQueue(context_, device_, 0, &st);
    ASSERT_EQ(CL_SUCCESS, st);
}

void KvbTest::TearDown() {
    // The finish comes first so that no command still uses an object when it is released. Memory,
    // kernels, programs, the queue and the context are then released in that order. The poll
    // allows up to 500 rounds of 10 ms, and thread traces are checked without waiting.
    if (queue_) clFinish(queue_);
    for (cl_mem m : mems_) clReleaseMemObject(m);
    for (cl_kernel k : kernels_) clReleaseKernel(k);
    for (cl_program p : programs_) clReleaseProgram(p);
    mems_.clear();
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
    kvbTestReset();
    // Every handle given back: nothing of the stand-in's bookkeeping is left. PoCL frees objects
    // that finished commands still held on its own worker threads, so give it a moment.
    for (int i = 0; i < 500 && (kvbTestRegisteredMemObjects() || kvbTestLiveBlocks() || kvbTestLiveContexts()); ++i)
        usleep(10000);
    EXPECT_EQ(0u, kvbTestRegisteredMemObjects());
    EXPECT_EQ(0u, kvbTestLiveBlocks());
    EXPECT_EQ(0u, kvbTestLiveContexts());
    EXPECT_EQ(0u, kvbTestLiveThreadTraces());
}

cl_kernel KvbTest::Kernel(const char* source, const char* name) {
    cl_int st = CL_SUCCESS;
    cl_program p = clCreateProgramWithSource(context_, 1, &source, nullptr, &st);
    EXPECT_EQ(CL_SUCCESS, st);
    // The program is recorded before the build, so it is released at teardown even when the build
    // fails. One byte of the log buffer is held back so the text stays zero-terminated.
    programs_.push_back(p);
    st = clBuildProgram(p, 1, &device_, "", nullptr, nullptr);
    if (st != CL_SUCCESS) {
        char log[8192] = {};
        clGetProgramBuildInfo(p, device_, CL_PROGRAM_BUILD_LOG, sizeof(log) - 1, log, nullptr);
        ADD_FAILURE() << "build failed: " << log;
    }
    cl_kernel k = clCreateKernel(p, name, &st);
    EXPECT_EQ(CL_SUCCESS, st) << name;
    kernels_.push_back(k);
    return k;
}

cl_mem KvbTest::Image(cl_channel_order order, cl_channel_type type, size_t w, size_t h, const void* bytes,
                      size_t pitch) {
    cl_image_format f{order, type};
    // The pitch only counts when bytes are copied in; without bytes it is 0 and the image starts
    // uninitialized.
    const cl_image_desc d = Desc2D(w, h, bytes ? pitch : 0);
    cl_int st = CL_SUCCESS;
    cl_mem m = clCreateImage(context_, CL_MEM_READ_WRITE | (bytes ? CL_MEM_COPY_HOST_PTR : 0), &f, &d,
                             const_cast<void*>(bytes), &st);
    EXPECT_EQ(CL_SUCCESS, st);
    return Own(m);
}

cl_mem KvbTest::Buffer(size_t size, const void* bytes) {
    cl_int st = CL_SUCCESS;
    cl_mem m = clCreateBuffer(context_, CL_MEM_READ_WRITE | (bytes ? CL_MEM_COPY_HOST_PTR : 0), size,
                              const_cast<void*>(bytes), &st);
    EXPECT_EQ(CL_SUCCESS, st);
    return Own(m);
}

std::vector<uint8_t> KvbTest::ReadImageBytes(cl_mem image, size_t rowBytes, size_t rows) {
    size_t elem = 0, w = 0;
    clGetImageInfo(image, CL_IMAGE_ELEMENT_SIZE, sizeof(elem), &elem, nullptr);
    clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof(w), &w, nullptr);
    std::vector<uint8_t> out(rowBytes * rows);
    // The region width is in pixels: rowBytes 16 with 4-byte elements reads 4 pixels per row.
    // rowBytes is also the host row pitch, so the output rows are packed.
    size_t origin[3] = {0, 0, 0}, region[3] = {rowBytes / elem, rows, 1};
    EXPECT_EQ(CL_SUCCESS,
              clEnqueueReadImage(queue_, image, CL_TRUE, origin, region, rowBytes, 0, out.data(), 0, nullptr, nullptr));
    return out;
}

std::vector<uint8_t> KvbTest::ReadBuffer(cl_mem buffer, size_t size) {
    std::vector<uint8_t> out(size);
    EXPECT_EQ(CL_SUCCESS, clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, size, out.data(), 0, nullptr, nullptr));
    return out;
}

void KvbTest::LaunchEcho(const char* kernelName, cl_mem image, cl_mem buffer, size_t w, size_t h) {
    // Every launch builds a new program from source. The enqueue does not block, so callers must
    // finish the queue or do a blocking read before using the result.
    cl_kernel k = Kernel(kEchoSource, kernelName);
    cl_int width = static_cast<cl_int>(w);
    EXPECT_EQ(CL_SUCCESS, clSetKernelArg(k, 0, sizeof(cl_mem), &image));
    EXPECT_EQ(CL_SUCCESS, clSetKernelArg(k, 1, sizeof(cl_mem), &buffer));
    EXPECT_EQ(CL_SUCCESS, clSetKernelArg(k, 2, sizeof(cl_int), &width));
    size_t global[2] = {w, h};
    EXPECT_EQ(CL_SUCCESS, clEnqueueNDRangeKernel(queue_, k, 2, nullptr, global, nullptr, 0, nullptr, nullptr));
}

void KvbTest::RunWrite(const char* kernelName, cl_mem image, const void* texels16, size_t w, size_t h) {
    // Each texel takes 16 bytes, one uint4 or float4, so the buffer is w*h*16. The queue is
    // finished before the buffer is released.
    cl_mem buf = Buffer(w * h * 16, texels16);
    LaunchEcho(kernelName, image, buf, w, h);
    EXPECT_EQ(CL_SUCCESS, clFinish(queue_));
    Release(buf);
}

void KvbTest::Release(cl_mem m) {
    // Dropping the handle from mems_ stops TearDown from releasing it again. A handle that was
    // never recorded is still released.
    auto it = std::find(mems_.begin(), mems_.end(), m);
    if (it != mems_.end()) mems_.erase(it);
    EXPECT_EQ(CL_SUCCESS, clReleaseMemObject(m));
}

}  // namespace vxr::test
