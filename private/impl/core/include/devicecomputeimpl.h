// The compute device (VXR_MEMORY_KVB): one compute context, device id and in-order
// command queue on the maker's compute library, reached only through a table of entry
// points loaded at run time (never linked). Buffers, images, planes and surfaces in
// compute memory, Direct3D 11 interop, kernels, the program-binary cache stream and a
// developer thread trace.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
#include <CL/cl_gl.h>

#include <d3d11.h>

#include <list>
#include <map>
#include <set>

#include "deviceimpl.h"
#include "devicescopeguards.h"
#include "vxr/check.h"
#include "vxr/compute.h"
#include "vxr/device.h"
#include "vxr/os.h"
#include "vxr/strings.h"

// The maker's thread-trace object and its parameter types.
typedef struct _cl_threadtrace_ztx* cl_threadtrace_ztx;
typedef cl_uint cl_threadtrace_param_ztx;
typedef cl_uint cl_threadtrace_info_ztx;
typedef cl_uint cl_threadtrace_command_ztx;

// Values of the maker's thread trace.
#define CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET 2
#define CL_THREAD_TRACE_SE 0
#define CL_THREAD_TRACE_BUFFERS_SIZE 2
#define CL_THREAD_TRACE_BEGIN_COMMAND 0
#define CL_THREAD_TRACE_END_COMMAND 1

// Values of the Khronos Direct3D 11 sharing.
namespace vxrcl {
inline constexpr cl_uint kD3D11DeviceKHR = 0x4019;
inline constexpr cl_uint kPreferredDevicesForD3D11KHR = 0x401B;
inline constexpr cl_context_properties kContextD3D11DeviceKHR = 0x401D;
}  // namespace vxrcl

// As VXR_CHECK_OPENCL_MSG, for a call that makes an object: it fails as well when the object
// is null (the head still carries the status). Out of host memory answers VXR_OUT_OF_MEMORY.
#define VXR_CHECK_OPENCL_OBJECT_MSG(status, object, scope, ...)                              \
    do {                                                                                     \
        const int32_t vxr_check_opencl_value_ = static_cast<int32_t>(status);                \
        if (!::vxr::vxr_check_opencl(vxr_check_opencl_value_) || (object) == nullptr) {      \
            VXR_CHECK_REPORT_(scope, ::vxr::vxr_opencl_prefix(vxr_check_opencl_value_),      \
                              VXR_CHECK_MSG_TAIL_(VXR_WIDEN_LITERAL(#status), __VA_ARGS__)); \
            return ::vxr::vxr_opencl_failure(vxr_check_opencl_value_);                       \
        }                                                                                    \
    } while (0)

// Entry-point types the compute headers do not declare.
typedef cl_int(CL_API_CALL* VXRCL_clSetPrintfCallback)(cl_context context,
                                                       void(CL_CALLBACK* pfn_notify)(cl_context, cl_uint, char*, void*),
                                                       void* user_data);
typedef cl_int(CL_API_CALL* VXRCL_clGetDeviceIDsFromD3D11KHR)(cl_platform_id platform, cl_uint source, void* object,
                                                              cl_uint set, cl_uint num_entries, cl_device_id* devices,
                                                              cl_uint* num_devices);
typedef cl_mem(CL_API_CALL* VXRCL_clCreateFromD3D11BufferKHR)(cl_context context, cl_mem_flags flags, void* buffer,
                                                              cl_int* errcode_ret);
typedef cl_mem(CL_API_CALL* VXRCL_clCreateFromD3D11Texture2DKHR)(cl_context context, cl_mem_flags flags, void* texture,
                                                                 cl_uint subresource, cl_int* errcode_ret);
typedef cl_mem(CL_API_CALL* VXRCL_clCreateFromD3D11Texture3DKHR)(cl_context context, cl_mem_flags flags, void* texture,
                                                                 cl_uint subresource, cl_int* errcode_ret);
typedef cl_int(CL_API_CALL* VXRCL_clEnqueueAcquireD3D11ObjectsKHR)(cl_command_queue queue, cl_uint num_objects,
                                                                   const cl_mem* objects, cl_uint num_events,
                                                                   const cl_event* wait_list, cl_event* event);
typedef cl_int(CL_API_CALL* VXRCL_clEnqueueReleaseD3D11ObjectsKHR)(cl_command_queue queue, cl_uint num_objects,
                                                                   const cl_mem* objects, cl_uint num_events,
                                                                   const cl_event* wait_list, cl_event* event);
typedef cl_mem(CL_API_CALL* VXRCL_clGetPlaneFromImageZTX)(cl_context context, cl_mem image, cl_uint plane,
                                                          cl_int* errcode_ret);
typedef cl_mem(CL_API_CALL* VXRCL_clConvertImageZTX)(cl_context context, cl_mem image, const cl_image_format* format,
                                                     cl_int* errcode_ret);
typedef cl_mem(CL_API_CALL* VXRCL_clCreateBufferFromImageZTX)(cl_context context, cl_mem image, cl_int* errcode_ret);
typedef cl_int(CL_API_CALL* VXRCL_clSetImageFormatZTX)(cl_mem image, const cl_image_format* format);
typedef cl_mem(CL_API_CALL* VXRCL_clCreateImageTiledZTX)(cl_context context, cl_mem_flags flags,
                                                         const cl_image_format* format, const cl_image_desc* desc,
                                                         void* host_ptr, cl_int* errcode_ret);
typedef cl_threadtrace_ztx(CL_API_CALL* VXRCL_clCreateThreadTraceZTX)(cl_device_id device, cl_int* errcode_ret);
typedef cl_int(CL_API_CALL* VXRCL_clRetainThreadTraceZTX)(cl_threadtrace_ztx trace);
typedef cl_int(CL_API_CALL* VXRCL_clReleaseThreadTraceZTX)(cl_threadtrace_ztx trace);
typedef cl_int(CL_API_CALL* VXRCL_clSetThreadTraceParamZTX)(cl_threadtrace_ztx trace, cl_threadtrace_param_ztx param,
                                                            cl_uint value);
typedef cl_int(CL_API_CALL* VXRCL_clGetThreadTraceInfoZTX)(cl_threadtrace_ztx trace, cl_threadtrace_info_ztx query,
                                                           size_t size, void* value, size_t* size_ret);
typedef cl_int(CL_API_CALL* VXRCL_clSetThreadTraceBuffersZTX)(cl_threadtrace_ztx trace, cl_uint count, cl_mem* buffers,
                                                              cl_uint size_each);
typedef cl_int(CL_API_CALL* VXRCL_clEnqueueThreadTraceCommandZTX)(cl_command_queue queue, cl_threadtrace_ztx trace,
                                                                  cl_threadtrace_command_ztx command,
                                                                  cl_uint num_events, const cl_event* wait_list,
                                                                  cl_event* event);

// The entry points of the compute library, each written once as X(name, type) and expanded
// for the table below and for its loader. A null entry is an entry point the library does not
// offer; reach entries by name only.
// Core entry points, loaded by name from the library.
#define VXR_CL_CORE_ENTRY_POINTS(X)                                                      \
    X(clGetPlatformIDs, decltype(&::clGetPlatformIDs))                                   \
    X(clGetPlatformInfo, decltype(&::clGetPlatformInfo))                                 \
    X(clGetDeviceIDs, decltype(&::clGetDeviceIDs))                                       \
    X(clGetDeviceInfo, decltype(&::clGetDeviceInfo))                                     \
    X(clCreateSubDevices, decltype(&::clCreateSubDevices))                               \
    X(clRetainDevice, decltype(&::clRetainDevice))                                       \
    X(clReleaseDevice, decltype(&::clReleaseDevice))                                     \
    X(clCreateContext, decltype(&::clCreateContext))                                     \
    X(clCreateContextFromType, decltype(&::clCreateContextFromType))                     \
    X(clRetainContext, decltype(&::clRetainContext))                                     \
    X(clReleaseContext, decltype(&::clReleaseContext))                                   \
    X(clGetContextInfo, decltype(&::clGetContextInfo))                                   \
    X(clCreateCommandQueue, decltype(&::clCreateCommandQueue))                           \
    X(clRetainCommandQueue, decltype(&::clRetainCommandQueue))                           \
    X(clReleaseCommandQueue, decltype(&::clReleaseCommandQueue))                         \
    X(clGetCommandQueueInfo, decltype(&::clGetCommandQueueInfo))                         \
    X(clCreateBuffer, decltype(&::clCreateBuffer))                                       \
    X(clCreateSubBuffer, decltype(&::clCreateSubBuffer))                                 \
    X(clCreateImage, decltype(&::clCreateImage))                                         \
    X(clRetainMemObject, decltype(&::clRetainMemObject))                                 \
    X(clReleaseMemObject, decltype(&::clReleaseMemObject))                               \
    X(clGetSupportedImageFormats, decltype(&::clGetSupportedImageFormats))               \
    X(clGetMemObjectInfo, decltype(&::clGetMemObjectInfo))                               \
    X(clGetImageInfo, decltype(&::clGetImageInfo))                                       \
    X(clSetMemObjectDestructorCallback, decltype(&::clSetMemObjectDestructorCallback))   \
    X(clCreateSampler, decltype(&::clCreateSampler))                                     \
    X(clRetainSampler, decltype(&::clRetainSampler))                                     \
    X(clReleaseSampler, decltype(&::clReleaseSampler))                                   \
    X(clGetSamplerInfo, decltype(&::clGetSamplerInfo))                                   \
    X(clCreateProgramWithSource, decltype(&::clCreateProgramWithSource))                 \
    X(clCreateProgramWithBinary, decltype(&::clCreateProgramWithBinary))                 \
    X(clCreateProgramWithBuiltInKernels, decltype(&::clCreateProgramWithBuiltInKernels)) \
    X(clRetainProgram, decltype(&::clRetainProgram))                                     \
    X(clReleaseProgram, decltype(&::clReleaseProgram))                                   \
    X(clBuildProgram, decltype(&::clBuildProgram))                                       \
    X(clCompileProgram, decltype(&::clCompileProgram))                                   \
    X(clLinkProgram, decltype(&::clLinkProgram))                                         \
    X(clUnloadPlatformCompiler, decltype(&::clUnloadPlatformCompiler))                   \
    X(clGetProgramInfo, decltype(&::clGetProgramInfo))                                   \
    X(clGetProgramBuildInfo, decltype(&::clGetProgramBuildInfo))                         \
    X(clCreateKernel, decltype(&::clCreateKernel))                                       \
    X(clCreateKernelsInProgram, decltype(&::clCreateKernelsInProgram))                   \
    X(clRetainKernel, decltype(&::clRetainKernel))                                       \
    X(clReleaseKernel, decltype(&::clReleaseKernel))                                     \
    X(clSetKernelArg, decltype(&::clSetKernelArg))                                       \
    X(clGetKernelInfo, decltype(&::clGetKernelInfo))                                     \
    X(clGetKernelArgInfo, decltype(&::clGetKernelArgInfo))                               \
    X(clGetKernelWorkGroupInfo, decltype(&::clGetKernelWorkGroupInfo))                   \
    X(clWaitForEvents, decltype(&::clWaitForEvents))                                     \
    X(clGetEventInfo, decltype(&::clGetEventInfo))                                       \
    X(clCreateUserEvent, decltype(&::clCreateUserEvent))                                 \
    X(clRetainEvent, decltype(&::clRetainEvent))                                         \
    X(clReleaseEvent, decltype(&::clReleaseEvent))                                       \
    X(clSetUserEventStatus, decltype(&::clSetUserEventStatus))                           \
    X(clSetEventCallback, decltype(&::clSetEventCallback))                               \
    X(clGetEventProfilingInfo, decltype(&::clGetEventProfilingInfo))                     \
    X(clFlush, decltype(&::clFlush))                                                     \
    X(clFinish, decltype(&::clFinish))                                                   \
    X(clEnqueueReadBuffer, decltype(&::clEnqueueReadBuffer))                             \
    X(clEnqueueReadBufferRect, decltype(&::clEnqueueReadBufferRect))                     \
    X(clEnqueueWriteBuffer, decltype(&::clEnqueueWriteBuffer))                           \
    X(clEnqueueWriteBufferRect, decltype(&::clEnqueueWriteBufferRect))                   \
    X(clEnqueueFillBuffer, decltype(&::clEnqueueFillBuffer))                             \
    X(clEnqueueCopyBuffer, decltype(&::clEnqueueCopyBuffer))                             \
    X(clEnqueueCopyBufferRect, decltype(&::clEnqueueCopyBufferRect))                     \
    X(clEnqueueReadImage, decltype(&::clEnqueueReadImage))                               \
    X(clEnqueueWriteImage, decltype(&::clEnqueueWriteImage))                             \
    X(clEnqueueFillImage, decltype(&::clEnqueueFillImage))                               \
    X(clEnqueueCopyImage, decltype(&::clEnqueueCopyImage))                               \
    X(clEnqueueCopyImageToBuffer, decltype(&::clEnqueueCopyImageToBuffer))               \
    X(clEnqueueCopyBufferToImage, decltype(&::clEnqueueCopyBufferToImage))               \
    X(clEnqueueMapBuffer, decltype(&::clEnqueueMapBuffer))                               \
    X(clEnqueueMapImage, decltype(&::clEnqueueMapImage))                                 \
    X(clEnqueueUnmapMemObject, decltype(&::clEnqueueUnmapMemObject))                     \
    X(clEnqueueMigrateMemObjects, decltype(&::clEnqueueMigrateMemObjects))               \
    X(clEnqueueNDRangeKernel, decltype(&::clEnqueueNDRangeKernel))                       \
    X(clEnqueueTask, decltype(&::clEnqueueTask))                                         \
    X(clEnqueueNativeKernel, decltype(&::clEnqueueNativeKernel))                         \
    X(clEnqueueMarkerWithWaitList, decltype(&::clEnqueueMarkerWithWaitList))             \
    X(clEnqueueBarrierWithWaitList, decltype(&::clEnqueueBarrierWithWaitList))           \
    X(clSetPrintfCallback, VXRCL_clSetPrintfCallback)                                    \
    X(clCreateFromGLTexture, decltype(&::clCreateFromGLTexture))                         \
    X(clEnqueueAcquireGLObjects, decltype(&::clEnqueueAcquireGLObjects))                 \
    X(clEnqueueReleaseGLObjects, decltype(&::clEnqueueReleaseGLObjects))                 \
    X(clGetExtensionFunctionAddressForPlatform, decltype(&::clGetExtensionFunctionAddressForPlatform))
// Khronos Direct3D 11 sharing (Direct3D objects as plain pointers).
#define VXR_CL_KHR_D3D11_ENTRY_POINTS(X)                                      \
    X(clGetDeviceIDsFromD3D11KHR, VXRCL_clGetDeviceIDsFromD3D11KHR)           \
    X(clCreateFromD3D11BufferKHR, VXRCL_clCreateFromD3D11BufferKHR)           \
    X(clCreateFromD3D11Texture2DKHR, VXRCL_clCreateFromD3D11Texture2DKHR)     \
    X(clCreateFromD3D11Texture3DKHR, VXRCL_clCreateFromD3D11Texture3DKHR)     \
    X(clEnqueueAcquireD3D11ObjectsKHR, VXRCL_clEnqueueAcquireD3D11ObjectsKHR) \
    X(clEnqueueReleaseD3D11ObjectsKHR, VXRCL_clEnqueueReleaseD3D11ObjectsKHR)
// Khronos OpenGL sharing.
#define VXR_CL_KHR_GL_ENTRY_POINTS(X) X(clGetGLContextInfoKHR, decltype(&::clGetGLContextInfoKHR))
// The maker's image extensions.
#define VXR_CL_ZTX_IMAGE_ENTRY_POINTS(X)                            \
    X(clGetPlaneFromImageZTX, VXRCL_clGetPlaneFromImageZTX)         \
    X(clConvertImageZTX, VXRCL_clConvertImageZTX)                   \
    X(clCreateBufferFromImageZTX, VXRCL_clCreateBufferFromImageZTX) \
    X(clSetImageFormatZTX, VXRCL_clSetImageFormatZTX)               \
    X(clCreateImageTiledZTX, VXRCL_clCreateImageTiledZTX)
// The maker's thread trace.
#define VXR_CL_ZTX_THREAD_TRACE_ENTRY_POINTS(X)                     \
    X(clCreateThreadTraceZTX, VXRCL_clCreateThreadTraceZTX)         \
    X(clRetainThreadTraceZTX, VXRCL_clRetainThreadTraceZTX)         \
    X(clReleaseThreadTraceZTX, VXRCL_clReleaseThreadTraceZTX)       \
    X(clSetThreadTraceParamZTX, VXRCL_clSetThreadTraceParamZTX)     \
    X(clGetThreadTraceInfoZTX, VXRCL_clGetThreadTraceInfoZTX)       \
    X(clSetThreadTraceBuffersZTX, VXRCL_clSetThreadTraceBuffersZTX) \
    X(clEnqueueThreadTraceCommandZTX, VXRCL_clEnqueueThreadTraceCommandZTX)

// The table, in a fixed order: the core entries, then the extension groups.
struct CLFunctionTable {
#define VXR_CL_TABLE_ENTRY_(name, type) type name;
    VXR_CL_CORE_ENTRY_POINTS(VXR_CL_TABLE_ENTRY_)
    VXR_CL_KHR_D3D11_ENTRY_POINTS(VXR_CL_TABLE_ENTRY_)
    VXR_CL_KHR_GL_ENTRY_POINTS(VXR_CL_TABLE_ENTRY_)
    VXR_CL_ZTX_IMAGE_ENTRY_POINTS(VXR_CL_TABLE_ENTRY_)
    VXR_CL_ZTX_THREAD_TRACE_ENTRY_POINTS(VXR_CL_TABLE_ENTRY_)
#undef VXR_CL_TABLE_ENTRY_
};
static_assert(sizeof(CLFunctionTable) == 104 * sizeof(void*), "the table holds 104 entry points");
static_assert(offsetof(CLFunctionTable, clGetExtensionFunctionAddressForPlatform) == 84 * sizeof(void*),
              "core entries come first");
static_assert(offsetof(CLFunctionTable, clGetDeviceIDsFromD3D11KHR) == 85 * sizeof(void*), "table order");
static_assert(offsetof(CLFunctionTable, clGetPlaneFromImageZTX) == 92 * sizeof(void*), "table order");
static_assert(offsetof(CLFunctionTable, clCreateThreadTraceZTX) == 97 * sizeof(void*), "table order");

// Loads the compute library by file name and fills the entry-point table: the core
// entries by exported name, the extension entries through the library's own
// extension-address query for a platform. Not reference counted.
class VXR_CORE_API CLWrapper {
public:
    explicit CLWrapper(const wchar_t* libraryName);
    ~CLWrapper();

    // Loads the library (freeing one loaded before) and the core entries. A library that
    // does not load answers VXR_FAIL; missing entries only leave their slot null.
    VXR_RESULT Init();
    // Frees the library and clears the table; VXR_FAIL (handle and table kept) when the
    // library cannot be freed.
    VXR_RESULT Release();

    // Extension groups for a platform; each answers VXR_OK whatever it found.
    VXR_RESULT LoadZtxKvbExt(cl_platform_id platform);
    VXR_RESULT LoadZtxThreadTraceExt(cl_platform_id platform);
    VXR_RESULT LoadKhrOpenGLMediaSharingExt(cl_platform_id platform);
    VXR_RESULT LoadKhrDX9MediaSharingExt(cl_platform_id platform);
    VXR_RESULT LoadKhrD3D11SharingExt(cl_platform_id platform);

    // The table; the address stays the same for the wrapper's life.
    CLFunctionTable* GetFunctionTable() { return &m_functions; }
    VXR_MODULE GetHandle() const { return m_pHandle; }

private:
    CLWrapper(const CLWrapper&) = delete;
    CLWrapper& operator=(const CLWrapper&) = delete;

    VXR_RESULT LoadCoreFunctions();
    void ClearFunctionTable();
    // Looks one entry up with lookup(argument, name) and stores the address, null included.
    template <class Arg, class Lookup, class Entry>
    VXR_RESULT LoadFunction(Arg argument, Lookup lookup, Entry* pEntry, const char* name);
    template <class Entry>
    VXR_RESULT LoadExtFunction(cl_platform_id platform, Entry* pEntry, const char* name);

    vxr::vxr_wstring m_libraryName;
    VXR_MODULE m_pHandle;
    CLFunctionTable m_functions;
};

class VXR_CORE_API VXRDeviceComputeImpl : public VXRDeviceImpl_T<vxr::VXRDeviceCompute> {
public:
    // Thread-trace limits: engine slots and the bytes of each engine's buffer.
    static const uint32_t MaxShaderEnginesNum = 16;
    static const size_t TraceBufferSize = 0x2000000;

    // Loads the entry points of the library that suits the memory type (VXR_MEMORY_KVB
    // or VXR_MEMORY_OPENCL); the device has no table when it did not load.
    VXRDeviceComputeImpl(vxr::VXRContextEx* pContext, vxr::VXR_MEMORY_TYPE type);
    ~VXRDeviceComputeImpl() override;

    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override;

    // VXRDeviceCompute (devicecomputeimpl.cpp, devicecomputeimplaccessor.cpp;
    // GetKernel in devicecomputekernelfetch.cpp).
    VXR_RESULT Init(void* commandQueue) override;
    void* GetNativeContext() override;
    void* GetNativeDeviceID() override;
    void* GetNativeCommandQueue() override;
    VXR_RESULT GetKernel(vxr::VXR_KERNEL_ID kernelId, vxr::VXRKernelCompute** ppKernel) override;
    VXR_RESULT FinishQueue() override;
    const CLFunctionTable* GetCLFunctionTable() override;
    bool CanInteropFrom(vxr::VXR_MEMORY_TYPE type) override;
    vxr::VXRCacheStream* GetProgramCache() override;
    VXR_RESULT StartThreadTrace() override;
    VXR_RESULT StopThreadTrace(uint32_t frameIndex) override;

    // VXRDevice: buffers (devicecomputememory.cpp).
    VXR_RESULT AllocBuffer(size_t size, void** ppHandle) override;
    VXR_RESULT AquireBuffer(void* handle, bool attached) override;
    VXR_RESULT ReleaseBuffer(void* handle, bool attached) override;
    VXR_RESULT CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size) override;
    VXR_RESULT CopyBufferToHost(void* pDestHost, void* pSrc, size_t srcOffset, size_t size, bool blocking) override;
    VXR_RESULT CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                  bool blocking) override;
    VXR_RESULT FillBuffer(void* pDst, size_t dstOffset, size_t dstSize, const void* pPattern,
                          size_t patternSize) override;
    // VXRDevice: surfaces, images, copies and mapping (devicecomputememory.cpp).
    VXR_RESULT CreateSurface(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                             vxr::VXRSurfaceData* pData) override;
    VXR_RESULT ReleaseSurface(vxr::VXRSurfaceData* pData, bool attached) override;
    VXR_RESULT MapSurfaceToHost(vxr::VXRSurfaceData* pSrc, vxr::VXRSurfaceData* pDst, int32_t x, int32_t y,
                                int32_t width, int32_t height, bool read, bool writeBack,
                                ResourceHolder** ppHolder) override;
    VXR_RESULT CopySurfaceRegion(vxr::VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, vxr::VXRSurfaceData* pSrc,
                                 int32_t srcX, int32_t srcY, int32_t width, int32_t height) override;
    VXR_RESULT CopyImageToHost(void* pDestHost, void* pSrcImage, const size_t* origin, const size_t* region,
                               size_t pitch, bool blocking) override;
    VXR_RESULT CopyImageFromHost(void* pDestImage, const size_t* origin, const void* pSrcHost, const size_t* region,
                                 size_t pitch, bool blocking) override;
    VXR_RESULT CopyImage(void* pDest, const size_t* destOrigin, void* pSrc, const size_t* srcOrigin,
                         const size_t* region) override;
    VXR_RESULT FillImage(void* pDest, const size_t* origin, const size_t* region, const void* pColor) override;
    // VXRDevice: interop from Direct3D 11 (devicecomputeimpl dx11 file).
    VXR_RESULT InteropToCompute(vxr::VXRSurfaceData* pSrc, vxr::VXRSurfaceData* pDst,
                                ResourceHolder** ppHolder) override;

    // Planes (devicecomputememory.cpp).
    static cl_image_format GetPlaneImageFormat(vxr::VXR_SURFACE_FORMAT format, int32_t plane);
    // Null on a failure, with the library's status in *pStatus when given.
    cl_mem CreatePlane(const cl_image_format* pFormat, const cl_image_desc* pDesc, cl_int* pStatus = nullptr);
    cl_mem GetPlaneFromCache(const cl_image_format* pFormat, const cl_image_desc* pDesc);
    void ReleasePlane(cl_mem plane);

    // Wraps a Direct3D 11 texture (BGRA or NV12) in one compute image per plane
    // (devicecomputeimpldx11.cpp).
    VXR_RESULT InteropDX11ToOpenCL(ID3D11Texture2D* pTexture, vxr::VXR_SURFACE_FORMAT* pFormat, cl_mem images[4],
                                   ResourceHolder** ppHolder);

    // Entry-point table management (devicecomputeimplaccessor.cpp).
    VXR_RESULT InitCLWrapper();
    VXR_RESULT ReleaseCLWrapper();
    VXR_RESULT LoadExtensions();

    // The holder InteropToCompute hands out on a VXR_MEMORY_OPENCL device, and the one
    // MapSurfaceToHost hands out (defined with their operations).
    class ResourceHolderDX11;
    class ResourceHolderInternal;

    // A program built for this device and its build identity.
    struct ProgramEntry {
        cl_program program;
        uint64_t hash;
    };

protected:
    // The device id the Direct3D 11 device of the context shares with the compute
    // library, or null; an id found is kept in m_devices.
    cl_device_id GetDeviceIDFromDX11();

    typedef std::set<vxr::VXR_MEMORY_TYPE, std::less<vxr::VXR_MEMORY_TYPE>, vxr::vxr_allocator<vxr::VXR_MEMORY_TYPE>>
        MemoryTypeSet;
    typedef std::map<vxr::VXR_KERNEL_ID, ProgramEntry, std::less<vxr::VXR_KERNEL_ID>,
                     vxr::vxr_allocator<std::pair<const vxr::VXR_KERNEL_ID, ProgramEntry>>>
        ProgramMap;
    typedef std::set<cl_mem, std::less<cl_mem>, vxr::vxr_allocator<cl_mem>> PlaneSet;
    typedef std::list<cl_mem, vxr::vxr_allocator<cl_mem>> PlaneList;

    cl_context m_clContext;
    cl_command_queue m_clCommandQueue;
    cl_device_id m_clDeviceID;
    cl_platform_id m_clPlatform;
    MemoryTypeSet m_interropedFromDevices;  // memory types the compute context shares
    ProgramMap m_programs;                  // one program reference each
    cl_threadtrace_ztx m_pCLThreadTrace;
    cl_mem m_pCLThreadTraceBuffers[MaxShaderEnginesNum];
    uint32_t m_numShaderEngines;
    CLWrapper* m_pCLWrapper;                    // owned; null when the library did not load
    const CLFunctionTable* m_pCLFunctionTable;  // the wrapper's table, or null
    VXR_RESULT m_wrapperResult = VXR_OK;        // what loading the library answered
    PlaneSet m_acquiredPlanes;                  // own planes handed out to surfaces
    PlaneList m_planeCache;                     // own planes given back, oldest first
    vxr::VXRInterfacePtr_T<vxr::VXRCacheStream> m_pProgramCache;
    vxr::vxr_vector<cl_device_id> m_devices;  // every device id obtained; released at the end
};

// Creates a compute device of memory type VXR_MEMORY_KVB for a context, without
// initialising it, with one reference for the caller. The context's InitKVB calls it.
VXR_CORE_API VXR_RESULT VXRCreateDeviceKVB(vxr::VXRContextEx* pContext, vxr::VXRDeviceCompute** ppDevice);
