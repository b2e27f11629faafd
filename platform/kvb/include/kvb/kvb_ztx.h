/* The maker's own compute-library entry points, as the kvb32m stand-in provides them.
 * Reached through clGetExtensionFunctionAddressForPlatform on the vendor platform. */
#ifndef KVB_ZTX_H
#define KVB_ZTX_H

#ifndef CL_TARGET_OPENCL_VERSION
/* Defined only when the includer has not already chosen a target version, so a file that sets its
   own value before including this header keeps it. */
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Vendor text of the platform the stand-in offers. */
#define KVB_PLATFORM_VENDOR "Zeltrox, Inc."

/* Image views and planes. */
typedef cl_mem(CL_API_CALL* clGetPlaneFromImageZTX_fn)(cl_context context, cl_mem image, cl_uint plane,
                                                       cl_int* errcode_ret);
/* Same pattern as the plane view above: a new cl_mem is answered for an existing image, with
   failure reported through errcode_ret; here the wanted format comes by pointer. */
typedef cl_mem(CL_API_CALL* clConvertImageZTX_fn)(cl_context context, cl_mem image, const cl_image_format* format,
                                                  cl_int* errcode_ret);
typedef cl_mem(CL_API_CALL* clCreateBufferFromImageZTX_fn)(cl_context context, cl_mem image, cl_int* errcode_ret);
/* Unlike the creating entry points above, this one changes the given image and answers a status,
   not a new object. */
typedef cl_int(CL_API_CALL* clSetImageFormatZTX_fn)(cl_mem image, const cl_image_format* format);
typedef cl_mem(CL_API_CALL* clCreateImageTiledZTX_fn)(cl_context context, cl_mem_flags flags,
                                                      const cl_image_format* format, const cl_image_desc* desc,
                                                      void* host_ptr, cl_int* errcode_ret);

/* Thread trace. */
typedef struct _cl_threadtrace_ztx* cl_threadtrace_ztx;
/* Parameter, info and command values are all plain cl_uint, so passing a command where a parameter
   is expected compiles without complaint; the constants below must be matched to their entry point
   by hand. */
typedef cl_uint cl_threadtrace_param_ztx;
typedef cl_uint cl_threadtrace_info_ztx;
typedef cl_uint cl_threadtrace_command_ztx;

#define CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET 2
#define CL_THREAD_TRACE_SE 0
#define CL_THREAD_TRACE_BUFFERS_SIZE 2
/* The two commands taken by clEnqueueThreadTraceCommandZTX; the test controls define what each
   engine records between a BEGIN and its END. */
#define CL_THREAD_TRACE_BEGIN_COMMAND 0
#define CL_THREAD_TRACE_END_COMMAND 1
#define KVB_THREAD_TRACE_MAX_ENGINES 16

/* Creation answers an opaque handle and reports failure through errcode_ret; the handle is kept
   alive by the retain and release pair that follows. */
typedef cl_threadtrace_ztx(CL_API_CALL* clCreateThreadTraceZTX_fn)(cl_device_id device, cl_int* errcode_ret);
typedef cl_int(CL_API_CALL* clRetainThreadTraceZTX_fn)(cl_threadtrace_ztx trace);
typedef cl_int(CL_API_CALL* clReleaseThreadTraceZTX_fn)(cl_threadtrace_ztx trace);
typedef cl_int(CL_API_CALL* clSetThreadTraceParamZTX_fn)(cl_threadtrace_ztx trace, cl_threadtrace_param_ztx param,
                                                         cl_uint value);
typedef cl_int(CL_API_CALL* clGetThreadTraceInfoZTX_fn)(cl_threadtrace_ztx trace, cl_threadtrace_info_ztx query,
                                                        size_t size, void* value, size_t* size_ret);
/* Takes `count` buffers of `size_each` bytes each; the test controls cap what an engine records at
   its buffer size. */
typedef cl_int(CL_API_CALL* clSetThreadTraceBuffersZTX_fn)(cl_threadtrace_ztx trace, cl_uint count, cl_mem* buffers,
                                                           cl_uint size_each);
/* Follows the usual OpenCL enqueue convention of an event wait list plus an optional returned
   event. */
typedef cl_int(CL_API_CALL* clEnqueueThreadTraceCommandZTX_fn)(cl_command_queue queue, cl_threadtrace_ztx trace,
                                                               cl_threadtrace_command_ztx command, cl_uint num_events,
                                                               const cl_event* wait_list, cl_event* event);

/* Khronos Direct3D 11 sharing values (the Direct3D objects are passed as plain pointers). */
#define KVB_CL_INVALID_D3D11_DEVICE_KHR -1006
#define KVB_CL_INVALID_D3D11_RESOURCE_KHR -1007
#define KVB_CL_D3D11_RESOURCE_ALREADY_ACQUIRED_KHR -1008
#define KVB_CL_D3D11_RESOURCE_NOT_ACQUIRED_KHR -1009
#define KVB_CL_D3D11_DEVICE_KHR 0x4019
#define KVB_CL_D3D11_DXGI_ADAPTER_KHR 0x401A
#define KVB_CL_PREFERRED_DEVICES_FOR_D3D11_KHR 0x401B
#define KVB_CL_ALL_DEVICES_FOR_D3D11_KHR 0x401C
/* The context property that context creation in kvb_core.cpp checks and strips before PoCL sees
   the property list. */
#define KVB_CL_CONTEXT_D3D11_DEVICE_KHR 0x401D
#define KVB_CL_MEM_D3D11_RESOURCE_KHR 0x401E
#define KVB_CL_IMAGE_D3D11_SUBRESOURCE_KHR 0x401F

/* As in the Khronos extension, `source` says whether `object` is a device or a DXGI adapter, and
   `set` picks preferred or all devices. */
typedef cl_int(CL_API_CALL* kvb_clGetDeviceIDsFromD3D11KHR_fn)(cl_platform_id platform, cl_uint source, void* object,
                                                               cl_uint set, cl_uint num_entries, cl_device_id* devices,
                                                               cl_uint* num_devices);
typedef cl_mem(CL_API_CALL* kvb_clCreateFromD3D11BufferKHR_fn)(cl_context context, cl_mem_flags flags, void* buffer,
                                                               cl_int* errcode_ret);
typedef cl_mem(CL_API_CALL* kvb_clCreateFromD3D11Texture2DKHR_fn)(cl_context context, cl_mem_flags flags, void* texture,
                                                                  cl_uint subresource, cl_int* errcode_ret);
typedef cl_mem(CL_API_CALL* kvb_clCreateFromD3D11Texture3DKHR_fn)(cl_context context, cl_mem_flags flags, void* texture,
                                                                  cl_uint subresource, cl_int* errcode_ret);
/* One signature fits both the acquire and the release entry points of the Khronos extension. */
typedef cl_int(CL_API_CALL* kvb_clEnqueueD3D11ObjectsKHR_fn)(cl_command_queue queue, cl_uint num_objects,
                                                             const cl_mem* objects, cl_uint num_events,
                                                             const cl_event* wait_list, cl_event* event);

#ifdef __cplusplus
}
#endif

#endif
