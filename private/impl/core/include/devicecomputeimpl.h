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
const cl_uint kD3D11DeviceKHR = 0x4019;
const cl_uint kPreferredDevicesForD3D11KHR = 0x401B;
const cl_context_properties kContextD3D11DeviceKHR = 0x401D;
}  // namespace vxrcl

// The entry points of the compute library, in a fixed order; a null entry is an entry
// point the library does not offer. Reach entries by name only.
struct CLFunctionTable {
    // Core entry points, loaded by name from the library.
    decltype(&::clGetPlatformIDs) clGetPlatformIDs;
    decltype(&::clGetPlatformInfo) clGetPlatformInfo;
    decltype(&::clGetDeviceIDs) clGetDeviceIDs;
    decltype(&::clGetDeviceInfo) clGetDeviceInfo;
    decltype(&::clCreateSubDevices) clCreateSubDevices;
    decltype(&::clRetainDevice) clRetainDevice;
    decltype(&::clReleaseDevice) clReleaseDevice;
    decltype(&::clCreateContext) clCreateContext;
    decltype(&::clCreateContextFromType) clCreateContextFromType;
    decltype(&::clRetainContext) clRetainContext;
    decltype(&::clReleaseContext) clReleaseContext;
    decltype(&::clGetContextInfo) clGetContextInfo;
    decltype(&::clCreateCommandQueue) clCreateCommandQueue;
    decltype(&::clRetainCommandQueue) clRetainCommandQueue;
    decltype(&::clReleaseCommandQueue) clReleaseCommandQueue;
    decltype(&::clGetCommandQueueInfo) clGetCommandQueueInfo;
    decltype(&::clCreateBuffer) clCreateBuffer;
    decltype(&::clCreateSubBuffer) clCreateSubBuffer;
    decltype(&::clCreateImage) clCreateImage;
    decltype(&::clRetainMemObject) clRetainMemObject;
    decltype(&::clReleaseMemObject) clReleaseMemObject;
    decltype(&::clGetSupportedImageFormats) clGetSupportedImageFormats;
    decltype(&::clGetMemObjectInfo) clGetMemObjectInfo;
    decltype(&::clGetImageInfo) clGetImageInfo;
    decltype(&::clSetMemObjectDestructorCallback) clSetMemObjectDestructorCallback;
    decltype(&::clCreateSampler) clCreateSampler;
    decltype(&::clRetainSampler) clRetainSampler;
    decltype(&::clReleaseSampler) clReleaseSampler;
    decltype(&::clGetSamplerInfo) clGetSamplerInfo;
    decltype(&::clCreateProgramWithSource) clCreateProgramWithSource;
    decltype(&::clCreateProgramWithBinary) clCreateProgramWithBinary;
    decltype(&::clCreateProgramWithBuiltInKernels) clCreateProgramWithBuiltInKernels;
    decltype(&::clRetainProgram) clRetainProgram;
    decltype(&::clReleaseProgram) clReleaseProgram;
    decltype(&::clBuildProgram) clBuildProgram;
    decltype(&::clCompileProgram) clCompileProgram;
    decltype(&::clLinkProgram) clLinkProgram;
    decltype(&::clUnloadPlatformCompiler) clUnloadPlatformCompiler;
    decltype(&::clGetProgramInfo) clGetProgramInfo;
    decltype(&::clGetProgramBuildInfo) clGetProgramBuildInfo;
    decltype(&::clCreateKernel) clCreateKernel;
    decltype(&::clCreateKernelsInProgram) clCreateKernelsInProgram;
    decltype(&::clRetainKernel) clRetainKernel;
    decltype(&::clReleaseKernel) clReleaseKernel;
    decltype(&::clSetKernelArg) clSetKernelArg;
    decltype(&::clGetKernelInfo) clGetKernelInfo;
    decltype(&::clGetKernelArgInfo) clGetKernelArgInfo;
    decltype(&::clGetKernelWorkGroupInfo) clGetKernelWorkGroupInfo;
    decltype(&::clWaitForEvents) clWaitForEvents;
    decltype(&::clGetEventInfo) clGetEventInfo;
    decltype(&::clCreateUserEvent) clCreateUserEvent;
    decltype(&::clRetainEvent) clRetainEvent;
    decltype(&::clReleaseEvent) clReleaseEvent;
    decltype(&::clSetUserEventStatus) clSetUserEventStatus;
    decltype(&::clSetEventCallback) clSetEventCallback;
    decltype(&::clGetEventProfilingInfo) clGetEventProfilingInfo;
    decltype(&::clFlush) clFlush;
    decltype(&::clFinish) clFinish;
    decltype(&::clEnqueueReadBuffer) clEnqueueReadBuffer;
    decltype(&::clEnqueueReadBufferRect) clEnqueueReadBufferRect;
    decltype(&::clEnqueueWriteBuffer) clEnqueueWriteBuffer;
    decltype(&::clEnqueueWriteBufferRect) clEnqueueWriteBufferRect;
    decltype(&::clEnqueueFillBuffer) clEnqueueFillBuffer;
    decltype(&::clEnqueueCopyBuffer) clEnqueueCopyBuffer;
    decltype(&::clEnqueueCopyBufferRect) clEnqueueCopyBufferRect;
    decltype(&::clEnqueueReadImage) clEnqueueReadImage;
    decltype(&::clEnqueueWriteImage) clEnqueueWriteImage;
    decltype(&::clEnqueueFillImage) clEnqueueFillImage;
    decltype(&::clEnqueueCopyImage) clEnqueueCopyImage;
    decltype(&::clEnqueueCopyImageToBuffer) clEnqueueCopyImageToBuffer;
    decltype(&::clEnqueueCopyBufferToImage) clEnqueueCopyBufferToImage;
    decltype(&::clEnqueueMapBuffer) clEnqueueMapBuffer;
    decltype(&::clEnqueueMapImage) clEnqueueMapImage;
    decltype(&::clEnqueueUnmapMemObject) clEnqueueUnmapMemObject;
    decltype(&::clEnqueueMigrateMemObjects) clEnqueueMigrateMemObjects;
    decltype(&::clEnqueueNDRangeKernel) clEnqueueNDRangeKernel;
    decltype(&::clEnqueueTask) clEnqueueTask;
    decltype(&::clEnqueueNativeKernel) clEnqueueNativeKernel;
    decltype(&::clEnqueueMarkerWithWaitList) clEnqueueMarkerWithWaitList;
    decltype(&::clEnqueueBarrierWithWaitList) clEnqueueBarrierWithWaitList;
    cl_int(CL_API_CALL* clSetPrintfCallback)(cl_context context,
                                             void(CL_CALLBACK* pfn_notify)(cl_context, cl_uint, char*, void*),
                                             void* user_data);
    decltype(&::clCreateFromGLTexture) clCreateFromGLTexture;
    decltype(&::clEnqueueAcquireGLObjects) clEnqueueAcquireGLObjects;
    decltype(&::clEnqueueReleaseGLObjects) clEnqueueReleaseGLObjects;
    decltype(&::clGetExtensionFunctionAddressForPlatform) clGetExtensionFunctionAddressForPlatform;

    // Khronos Direct3D 11 sharing (Direct3D objects as plain pointers).
    cl_int(CL_API_CALL* clGetDeviceIDsFromD3D11KHR)(cl_platform_id platform, cl_uint source, void* object,
                                                    cl_uint set, cl_uint num_entries, cl_device_id* devices,
                                                    cl_uint* num_devices);
    cl_mem(CL_API_CALL* clCreateFromD3D11BufferKHR)(cl_context context, cl_mem_flags flags, void* buffer,
                                                    cl_int* errcode_ret);
    cl_mem(CL_API_CALL* clCreateFromD3D11Texture2DKHR)(cl_context context, cl_mem_flags flags, void* texture,
                                                       cl_uint subresource, cl_int* errcode_ret);
    cl_mem(CL_API_CALL* clCreateFromD3D11Texture3DKHR)(cl_context context, cl_mem_flags flags, void* texture,
                                                       cl_uint subresource, cl_int* errcode_ret);
    cl_int(CL_API_CALL* clEnqueueAcquireD3D11ObjectsKHR)(cl_command_queue queue, cl_uint num_objects,
                                                         const cl_mem* objects, cl_uint num_events,
                                                         const cl_event* wait_list, cl_event* event);
    cl_int(CL_API_CALL* clEnqueueReleaseD3D11ObjectsKHR)(cl_command_queue queue, cl_uint num_objects,
                                                         const cl_mem* objects, cl_uint num_events,
                                                         const cl_event* wait_list, cl_event* event);

    // Khronos OpenGL sharing.
    decltype(&::clGetGLContextInfoKHR) clGetGLContextInfoKHR;

    // The maker's image extensions.
    cl_mem(CL_API_CALL* clGetPlaneFromImageZTX)(cl_context context, cl_mem image, cl_uint plane,
                                                cl_int* errcode_ret);
    cl_mem(CL_API_CALL* clConvertImageZTX)(cl_context context, cl_mem image, const cl_image_format* format,
                                           cl_int* errcode_ret);
    cl_mem(CL_API_CALL* clCreateBufferFromImageZTX)(cl_context context, cl_mem image, cl_int* errcode_ret);
    cl_int(CL_API_CALL* clSetImageFormatZTX)(cl_mem image, const cl_image_format* format);
    cl_mem(CL_API_CALL* clCreateImageTiledZTX)(cl_context context, cl_mem_flags flags,
                                               const cl_image_format* format, const cl_image_desc* desc,
                                               void* host_ptr, cl_int* errcode_ret);

    // The maker's thread trace.
    cl_threadtrace_ztx(CL_API_CALL* clCreateThreadTraceZTX)(cl_device_id device, cl_int* errcode_ret);
    cl_int(CL_API_CALL* clRetainThreadTraceZTX)(cl_threadtrace_ztx trace);
    cl_int(CL_API_CALL* clReleaseThreadTraceZTX)(cl_threadtrace_ztx trace);
    cl_int(CL_API_CALL* clSetThreadTraceParamZTX)(cl_threadtrace_ztx trace, cl_threadtrace_param_ztx param,
                                                  cl_uint value);
    cl_int(CL_API_CALL* clGetThreadTraceInfoZTX)(cl_threadtrace_ztx trace, cl_threadtrace_info_ztx query,
                                                 size_t size, void* value, size_t* size_ret);
    cl_int(CL_API_CALL* clSetThreadTraceBuffersZTX)(cl_threadtrace_ztx trace, cl_uint count, cl_mem* buffers,
                                                    cl_uint size_each);
    cl_int(CL_API_CALL* clEnqueueThreadTraceCommandZTX)(cl_command_queue queue, cl_threadtrace_ztx trace,
                                                        cl_threadtrace_command_ztx command, cl_uint num_events,
                                                        const cl_event* wait_list, cl_event* event);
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
    cl_mem CreatePlane(const cl_image_format* pFormat, const cl_image_desc* pDesc);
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

    typedef std::set<vxr::VXR_MEMORY_TYPE, std::less<vxr::VXR_MEMORY_TYPE>,
                     vxr::vxr_allocator<vxr::VXR_MEMORY_TYPE>>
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
    CLWrapper* m_pCLWrapper;                // owned; null when the library did not load
    const CLFunctionTable* m_pCLFunctionTable;  // the wrapper's table, or null
    PlaneSet m_acquiredPlanes;              // own planes handed out to surfaces
    PlaneList m_planeCache;                 // own planes given back, oldest first
    vxr::VXRInterfacePtr_T<vxr::VXRCacheStream> m_pProgramCache;
    vxr::vxr_vector<cl_device_id> m_devices;  // every device id obtained; released at the end
};

// Creates a compute device of memory type VXR_MEMORY_KVB for a context, without
// initialising it, with one reference for the caller. The context's InitKVB calls it.
VXR_CORE_API VXR_RESULT VXRCreateDeviceKVB(vxr::VXRContextEx* pContext, vxr::VXRDeviceCompute** ppDevice);
