// Internal declarations of the kvb32m stand-in: the loader's entry points, the registry of the
// memory objects the stand-in owns, and helpers shared by its sources.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
#include <CL/cl_gl.h>
#include <win_standin_catch.h>

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvb/kvb_ztx.h"

// clang-format off
#define KVB_CORE_ENTRIES(X) \
    X(clGetPlatformIDs) \
    X(clGetPlatformInfo) \
    X(clGetDeviceIDs) \
    X(clGetDeviceInfo) \
    X(clCreateSubDevices) \
    X(clRetainDevice) \
    X(clReleaseDevice) \
    X(clCreateContext) \
    X(clCreateContextFromType) \
    X(clRetainContext) \
    X(clReleaseContext) \
    X(clGetContextInfo) \
    X(clCreateCommandQueue) \
    X(clRetainCommandQueue) \
    X(clReleaseCommandQueue) \
    X(clGetCommandQueueInfo) \
    X(clCreateBuffer) \
    X(clCreateSubBuffer) \
    X(clCreateImage) \
    X(clRetainMemObject) \
    X(clReleaseMemObject) \
    X(clGetSupportedImageFormats) \
    X(clGetMemObjectInfo) \
    X(clGetImageInfo) \
    X(clSetMemObjectDestructorCallback) \
    X(clCreateSampler) \
    X(clRetainSampler) \
    X(clReleaseSampler) \
    X(clGetSamplerInfo) \
    X(clCreateProgramWithSource) \
    X(clCreateProgramWithBinary) \
    X(clCreateProgramWithBuiltInKernels) \
    X(clRetainProgram) \
    X(clReleaseProgram) \
    X(clBuildProgram) \
    X(clCompileProgram) \
    X(clLinkProgram) \
    X(clUnloadPlatformCompiler) \
    X(clGetProgramInfo) \
    X(clGetProgramBuildInfo) \
    X(clCreateKernel) \
    X(clCreateKernelsInProgram) \
    X(clRetainKernel) \
    X(clReleaseKernel) \
    X(clSetKernelArg) \
    X(clGetKernelInfo) \
    X(clGetKernelArgInfo) \
    X(clGetKernelWorkGroupInfo) \
    X(clWaitForEvents) \
    X(clGetEventInfo) \
    X(clCreateUserEvent) \
    X(clRetainEvent) \
    X(clReleaseEvent) \
    X(clSetUserEventStatus) \
    X(clSetEventCallback) \
    X(clGetEventProfilingInfo) \
    X(clFlush) \
    X(clFinish) \
    X(clEnqueueReadBuffer) \
    X(clEnqueueReadBufferRect) \
    X(clEnqueueWriteBuffer) \
    X(clEnqueueWriteBufferRect) \
    X(clEnqueueFillBuffer) \
    X(clEnqueueCopyBuffer) \
    X(clEnqueueCopyBufferRect) \
    X(clEnqueueReadImage) \
    X(clEnqueueWriteImage) \
    X(clEnqueueFillImage) \
    X(clEnqueueCopyImage) \
    X(clEnqueueCopyImageToBuffer) \
    X(clEnqueueCopyBufferToImage) \
    X(clEnqueueMapBuffer) \
    X(clEnqueueMapImage) \
    X(clEnqueueUnmapMemObject) \
    X(clEnqueueMigrateMemObjects) \
    X(clEnqueueNDRangeKernel) \
    X(clEnqueueTask) \
    X(clEnqueueNativeKernel) \
    X(clEnqueueMarkerWithWaitList) \
    X(clEnqueueBarrierWithWaitList) \
    X(clSetPrintfCallback) \
    X(clCreateFromGLTexture) \
    X(clEnqueueAcquireGLObjects) \
    X(clEnqueueReleaseGLObjects) \
    X(clGetExtensionFunctionAddressForPlatform)
// clang-format on

// OpenCL 1.2 names the headers declare only for later versions or for other extensions.
extern "C" {
CL_API_ENTRY cl_int CL_API_CALL clSetPrintfCallback(cl_context context,
                                                    void(CL_CALLBACK* pfn_notify)(cl_context, cl_uint, char*, void*),
                                                    void* user_data);
}

// Every exported entry point first asks the failure injection, then needs the loader entry.
#define KVB_INJECT_STATUS(name)                                    \
    if (cl_int injected_ = kvb::Injected(#name)) return injected_; \
    if (!kvb::R().name) return CL_INVALID_OPERATION;

#define KVB_INJECT_OBJECT(name)                               \
    if (cl_int injected_ = kvb::Injected(#name)) {            \
        if (errcode_ret) *errcode_ret = injected_;            \
        return nullptr;                                       \
    }                                                         \
    if (!kvb::R().name) {                                     \
        if (errcode_ret) *errcode_ret = CL_INVALID_OPERATION; \
        return nullptr;                                       \
    }

// The answers of an entry point that ran out of host memory (see WIN_STANDIN_CATCH_OUT_OF_MEMORY):
// a status, or a creator's null object with the status in errcode_ret.
#define KVB_CATCH_OUT_OF_MEMORY WIN_STANDIN_CATCH_OUT_OF_MEMORY(CL_OUT_OF_HOST_MEMORY)
#define KVB_CATCH_OUT_OF_MEMORY_OBJECT WIN_STANDIN_CATCH_OUT_OF_MEMORY(kvb::OutOfHostMemory(errcode_ret))

namespace kvb {

inline std::nullptr_t OutOfHostMemory(cl_int* errcode_ret) {
    if (errcode_ret) *errcode_ret = CL_OUT_OF_HOST_MEMORY;
    return nullptr;
}

// Entry points of the installed ICD loader, resolved once.
struct Real {
#define KVB_REAL_FIELD(name) decltype(&::name) name = nullptr;
    KVB_CORE_ENTRIES(KVB_REAL_FIELD)
#undef KVB_REAL_FIELD
    bool loaded = false;
};
const Real& R();

// Failure injection: a non-zero status when the test controls ask this entry to fail now.
cl_int Injected(const char* name);
bool IsHidden(const char* name);

// The vendor platform (the first platform of the loader), or null.
cl_platform_id VendorPlatform();
bool IsVendorDevice(cl_device_id device);

// Host memory that images and buffers live in.
struct Block {
    uint8_t* data = nullptr;
    size_t size = 0;
    std::function<void()> onFree;  // gives back memory the block does not own (frees own memory)
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block();
};
std::shared_ptr<Block> NewBlock(size_t size);  // zeroed, 4096-aligned
// The block takes over onFree, which runs also when the block cannot be made.
std::shared_ptr<Block> WrapBlock(void* data, size_t size, std::function<void()> onFree);

enum class MemKind { Buffer, Image, TwoPlane };

// A format PoCL lacks lives in a shadow image of four channels of the same data type.
struct Shadow {
    uint8_t* data = nullptr;  // own aligned memory of the shadow image
    size_t pitch = 0;
    std::vector<uint8_t> snapshot;       // contents when last filled
    int fromTrue[4] = {-1, -1, -1, -1};  // per shadow channel: true channel index, -1 zero, -2 one
    std::mutex sync;                     // one fill, command and write-back at a time
    ~Shadow();
};

struct MemInfo {
    cl_mem handle = nullptr;  // the object callers hold (a loader object)
    cl_context context = nullptr;
    MemKind kind = MemKind::Buffer;
    cl_mem_flags flags = 0;  // as the caller asked
    void* userHostPtr = nullptr;
    std::shared_ptr<Block> block;
    size_t offset = 0;
    size_t size = 0;
    // images
    cl_image_format format{};
    size_t width = 0, height = 0, rowPitch = 0, elemSize = 0;
    size_t planeOffset = 0;                  // two-plane images: start of the chroma plane
    size_t chromaWidth = 0, chromaRows = 0;  // two-plane images: chroma pairs per row, rows
    cl_mem fromBuffer = nullptr;             // image made over a buffer: that buffer, retained
    std::unique_ptr<Shadow> shadow;
    // Direct3D 11 sharing
    void* d3dResource = nullptr;
    cl_uint subresource = 0;
    bool acquired = false;
    // References the caller holds through this library's retain and release. PoCL keeps objects of
    // finished commands a little longer on its own threads; the registry counts only these.
    std::atomic<cl_uint> callerRefs{1};

    uint8_t* Bytes() const { return block->data + offset; }
};
using MemPtr = std::shared_ptr<MemInfo>;

MemPtr FindMem(cl_mem m);
// Also arms the destructor callback that forgets it; false (nothing registered) when memory runs out.
bool RegisterMem(const MemPtr& info);

size_t ChannelCount(cl_channel_order order);
size_t ChannelSize(cl_channel_type type);  // 0 for packed or unknown types
size_t ElementSize(const cl_image_format& f);
bool PoclSupports(cl_context context, const cl_image_format& f);
bool Shadowable(cl_context context, const cl_image_format& f);

// Makes an image of `format` over `block` bytes at `offset` (direct when PoCL has the format,
// else through a shadow image) and registers it.
cl_mem MakeImage(cl_context context, cl_mem_flags flags, const cl_image_format& format, size_t width, size_t height,
                 size_t pitch, const std::shared_ptr<Block>& block, size_t offset, MemKind kind, cl_int* err,
                 MemPtr* out = nullptr);
cl_mem MakeBuffer(cl_context context, cl_mem_flags flags, const std::shared_ptr<Block>& block, size_t offset,
                  size_t size, cl_int* err, MemPtr* out = nullptr);

void SyncIn(MemInfo& m);
void SyncOut(MemInfo& m);

// Host-side commands: wait for the queue and the wait list before, give a completed event after.
cl_int HostOpBegin(cl_command_queue queue, cl_uint numEvents, const cl_event* waitList);
cl_int HostOpEnd(cl_command_queue queue, cl_event* event);

// Contexts and the Direct3D 11 device they share. False (nothing remembered) when memory runs out.
bool RememberContext(cl_context context, const cl_context_properties* props, void* d3dDevice);
void* ContextD3DDevice(cl_context context);
bool ContextProperties(cl_context context, std::vector<cl_context_properties>* out);
void ForgetContextIfLast(cl_context context);

const char* MediaOpsSource();
bool IsD3D11Device(void* object);  // a device of the Direct3D 11 stand-in
void* ExtensionAddress(const char* name);

cl_uint LiveBlocks();
cl_uint RegisteredMems();
cl_uint LiveContexts();
cl_uint LiveThreadTraces();

template <typename T>
cl_int AnswerInfo(const T& value, size_t size, void* out, size_t* sizeRet) {
    if (sizeRet) *sizeRet = sizeof(T);
    if (out) {
        if (size < sizeof(T)) return CL_INVALID_VALUE;
        *static_cast<T*>(out) = value;
    }
    return CL_SUCCESS;
}
cl_int AnswerBytes(const void* data, size_t n, size_t size, void* out, size_t* sizeRet);

}  // namespace kvb
