// Kernels of the compute device: arguments, views of planes, launches.
#include "kernelcomputeimpl.h"

#include "vxr/check.h"

using namespace vxr;

namespace {

// Scope tag passed to every check macro in this file, so each message names this class.
constexpr wchar_t kScope[] = L"VXRKernelComputeImpl";

}  // namespace

// Registers the section's metric with the kernel's counter and times the rest of the scope.
#define VXR_KERNEL_SECTION(name)                                                       \
    if (m_pPerformanceCounter != nullptr) m_pPerformanceCounter->RegisterMetric(name); \
    VXRPerformanceSection vxrKernelSection_(m_pPerformanceCounter, (name))

// Takes its own reference on the kernel, so the caller may release its handle once construction is
// done. The function table comes from the device; with no device it stays null, nothing is
// retained, and the destructor returns at once.
VXRKernelComputeImpl::VXRKernelComputeImpl(cl_kernel kernel, VXRPerformanceCounter* pCounter, VXRDeviceCompute* pDevice)
    : m_pDevice(pDevice),
      m_kernel(kernel),
      m_pPerformanceCounter(pCounter),
      m_pCL(pDevice != nullptr ? pDevice->GetCLFunctionTable() : nullptr) {
    if (m_kernel != nullptr && m_pCL != nullptr) m_pCL->clRetainKernel(m_kernel);
}

VXRKernelComputeImpl::~VXRKernelComputeImpl() {
    // Without a function table nothing was retained and nothing can be released, so the kernel and
    // any held objects are left alone.
    if (m_pCL == nullptr) return;
    if (m_kernel != nullptr) m_pCL->clReleaseKernel(m_kernel);
    // Drops references still held for arguments that were set but never launched by a successful
    // Execute.
    ReleaseHeld();
}

// Releases once per entry in the set, matching the single reference that Hold and SetArgMem keep
// for each object. The set is emptied, so a second call (Execute, then the destructor) releases
// nothing.
void VXRKernelComputeImpl::ReleaseHeld() {
    for (cl_mem mem : m_argMemObjects) {
        if (mem != nullptr) m_pCL->clReleaseMemObject(mem);
    }
    m_argMemObjects.clear();
}

// Takes over a reference the caller already owns, such as a creation reference or a retain.
// SetArgMem instead retains a handle the caller keeps.
void VXRKernelComputeImpl::Hold(cl_mem mem) {
    if (mem == nullptr) return;
    // One reference per entry: an object already held gives the new reference back, and so
    // does one that cannot be recorded for want of memory.
    bool inserted = false;
    try {
        inserted = m_argMemObjects.insert(mem).second;
    } catch (const std::bad_alloc&) {
        // The reference is given back before the exception is rethrown, so a failed insert does
        // not leave an object alive with nobody to release it.
        m_pCL->clReleaseMemObject(mem);
        throw;
    }
    // Example: the same plane is set as a buffer at two indices. Each call to SetArgPlaneAsBuffer
    // retains the same image buffer, and this line releases the second reference, leaving one
    // reference for the one entry.
    if (!inserted) m_pCL->clReleaseMemObject(mem);
}

// Every other argument setter ends here. OpenCL copies the argument value during clSetKernelArg,
// so the callers may pass the address of a local or a parameter.
VXR_RESULT VXRKernelComputeImpl::SetArgBlob(size_t index, size_t dataSize, const void* pData) try {
    VXR_KERNEL_SECTION(L"SetArgBlob");
    const cl_int status = m_pCL->clSetKernelArg(m_kernel, static_cast<cl_uint>(index), dataSize, pData);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"clSetKernelArg(index=%d) clSetKernelArg() failed", static_cast<int>(index));
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRKernelComputeImpl::SetArgInt32(size_t index, int32_t data) try {
    VXR_KERNEL_SECTION(L"SetArgInt32");
    // The two timing sections nest: one call counts under both "SetArgInt32" and "SetArgBlob".
    return SetArgBlob(index, sizeof(data), &data);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRKernelComputeImpl::SetArgInt64(size_t index, int64_t data) try {
    VXR_KERNEL_SECTION(L"SetArgInt64");
    return SetArgBlob(index, sizeof(data), &data);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRKernelComputeImpl::SetArgFloat(size_t index, float data) try {
    VXR_KERNEL_SECTION(L"SetArgFloat");
    return SetArgBlob(index, sizeof(data), &data);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRKernelComputeImpl::SetArgMem(size_t index, cl_mem mem, const wchar_t* name) {
    // Passes the address of the handle, so the kernel argument records the handle value itself.
    const VXR_RESULT err = SetArgBlob(index, sizeof(cl_mem), &mem);
    // Held whatever the answer, so that the caller may let its object go at once.
    if (mem != nullptr && m_argMemObjects.insert(mem).second) m_pCL->clRetainMemObject(mem);
    // Out of memory is passed on as it is. Any other failure of SetArgBlob becomes
    // VXR_INVALID_ARG, and the message names the public setter passed in name.
    VXR_CHECK_RETURN_MSG(err == VXR_OK, kScope, err == VXR_OUT_OF_MEMORY ? VXR_OUT_OF_MEMORY : VXR_INVALID_ARG,
                         L"%s(index=%d) SetArgBlob() failed", name, static_cast<int>(index));
    return VXR_OK;
}

VXR_RESULT VXRKernelComputeImpl::SetArgPlane(size_t index, VXRPlane* pPlane) try {
    VXR_KERNEL_SECTION(L"SetArgPlane");
    VXR_CHECK_RETURN_MSG(pPlane != NULL, kScope, VXR_INVALID_ARG, L"SetArgPlane(index=%d) invalid param: pPlane==NULL",
                         static_cast<int>(index));
    // A plane whose native handle is null sets a null memory argument and holds nothing.
    return SetArgMem(index, static_cast<cl_mem>(pPlane->GetNative()), L"SetArgPlane");
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRKernelComputeImpl::SetArgBuffer(size_t index, VXRBuffer* pBuffer) try {
    VXR_KERNEL_SECTION(L"SetArgBuffer");
    VXR_CHECK_RETURN_MSG(pBuffer != NULL, kScope, VXR_INVALID_ARG,
                         L"SetArgBuffer(index=%d) invalid param: buffer==NULL", static_cast<int>(index));
    return SetArgMem(index, static_cast<cl_mem>(pBuffer->GetNative()), L"SetArgBuffer");
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRKernelComputeImpl::ConvertPlane(cl_mem* pOut, cl_mem image, cl_channel_order order,
                                              cl_channel_type type) {
    // Creates a new image object over the same plane with another channel order and type. On
    // success the caller owns its creation reference through *pOut. On any failure *pOut is left
    // untouched.
    VXR_KERNEL_SECTION(L"ConvertPlane");
    VXR_CHECK_POINTER(pOut, kScope);
    // The conversion is an extension entry point in the function table. Without it, the result is
    // VXR_NOT_SUPPORTED and not a failed call.
    VXR_CHECK_RETURN_MSG(m_pCL->clConvertImageZTX != nullptr, kScope, VXR_NOT_SUPPORTED,
                         L"ToPlane() clConvertImageZTX() not available");
    const cl_image_format format = {order, type};
    cl_int status = CL_SUCCESS;
    cl_mem view =
        m_pCL->clConvertImageZTX(static_cast<cl_context>(m_pDevice->GetNativeContext()), image, &format, &status);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"ToPlane() clConvertImageZTX() failed");
    // A success status with a null handle still counts as failure, so *pOut is only ever set to a
    // real object.
    if (view == nullptr) return VXR_FAIL;
    *pOut = view;
    return VXR_OK;
}

// Shared body of every generated SetArgPlane<Name> setter. name serves as the metric, and failure
// is the optional message text.
VXR_RESULT VXRKernelComputeImpl::SetArgPlaneView(size_t index, VXRPlane* pPlane, cl_channel_order order,
                                                 cl_channel_type type, const wchar_t* name, const wchar_t* failure) {
    VXR_KERNEL_SECTION(name);
    // A null plane is refused directly, with no message, unlike SetArgPlane.
    if (pPlane == nullptr) return VXR_INVALID_ARG;
    cl_mem view = nullptr;
    const VXR_RESULT err = ConvertPlane(&view, static_cast<cl_mem>(pPlane->GetNative()), order, type);
    // Out of memory stays that; any other failure is the plane's.
    const VXR_RESULT refused = err == VXR_OUT_OF_MEMORY ? VXR_OUT_OF_MEMORY : VXR_INVALID_ARG;
    if (failure != nullptr) {
        VXR_CHECK_RETURN_MSG(err == VXR_OK, kScope, refused, failure);
    } else {
        VXR_CHECK_RETURN(err == VXR_OK, kScope, refused);
    }
    if (view == nullptr) return VXR_FAIL;
    // Hold runs even when setting the argument fails, so the new view is still released by the
    // next successful Execute or by the destructor.
    const VXR_RESULT result = SetArgBlob(index, sizeof(cl_mem), &view);
    Hold(view);  // the view's creation reference is the kernel's
    return result;
}

// For a list entry named Foo this defines SetArgPlaneFoo, timed as L"SetArgPlaneFoo". The traced
// flag decides whether a failed conversion writes L"SetArgPlaneFoo::ConvertPlane failed" or
// returns with no message.
#define VXR_DEFINE_PLANE_VIEW(Name, order, type, traced)                                                               \
    VXR_RESULT VXRKernelComputeImpl::SetArgPlane##Name(size_t index, VXRPlane* pPlane) try {                           \
        return SetArgPlaneView(index, pPlane, order, type, L"SetArgPlane" VXR_WIDEN_LITERAL(#Name),                    \
                               (traced) ? L"SetArgPlane" VXR_WIDEN_LITERAL(#Name) L"::ConvertPlane failed" : nullptr); \
    }                                                                                                                  \
    VXR_CATCH_OUT_OF_MEMORY(kScope)
VXR_KERNEL_PLANE_VIEWS(VXR_DEFINE_PLANE_VIEW)
#undef VXR_DEFINE_PLANE_VIEW

VXR_RESULT VXRKernelComputeImpl::SetArgPlaneAsBuffer(size_t index, VXRPlane* pPlane) try {
    VXR_KERNEL_SECTION(L"SetArgPlaneAsBuffer");
    VXR_CHECK_RETURN_MSG(pPlane != NULL, kScope, VXR_INVALID_ARG, L"AsBuffer() invalid param: buffer==NULL");
    cl_mem image = static_cast<cl_mem>(pPlane->GetNative());
    cl_mem buffer = nullptr;
    // Asks for the buffer the image was created from. A failed query is treated the same as an
    // image with no buffer.
    cl_int status = m_pCL->clGetImageInfo(image, CL_IMAGE_BUFFER, sizeof(buffer), &buffer, nullptr);
    if (status != CL_SUCCESS) buffer = nullptr;
    if (buffer != nullptr) {
        // The image was made over a buffer: that buffer is the argument.
        status = m_pCL->clRetainMemObject(buffer);
        // A failed retain clears the handle, and the function returns VXR_FAIL below.
        if (status != CL_SUCCESS) buffer = nullptr;
    } else {
        // The device id is checked here even though the creation call below does not take it.
        cl_device_id clDevice = static_cast<cl_device_id>(m_pDevice->GetNativeDeviceID());
        VXR_CHECK_RETURN_MSG(clDevice != NULL, kScope, VXR_NOT_INITIALIZED, L"GetDeviceID() failed");
        VXR_CHECK_RETURN_MSG(m_pCL->clCreateBufferFromImageZTX != nullptr, kScope, VXR_NOT_SUPPORTED,
                             L"ToBuffer() clCreateBufferFromImageZTX() not available");
        status = CL_SUCCESS;
        // The new buffer's creation reference becomes the kernel's through Hold below.
        buffer =
            m_pCL->clCreateBufferFromImageZTX(static_cast<cl_context>(m_pDevice->GetNativeContext()), image, &status);
        VXR_CHECK_OPENCL_MSG(status, kScope, L"ToBuffer() clCreateBufferFromImageZTX() failed");
    }
    if (status != CL_SUCCESS || buffer == nullptr) return VXR_FAIL;
    const VXR_RESULT result = SetArgBlob(index, sizeof(cl_mem), &buffer);
    Hold(buffer);
    return result;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRKernelComputeImpl::GetCompileWorkgroupSize(size_t workgroupSize[3]) try {
    VXR_KERNEL_SECTION(L"GetCompileWorkgroupSize");
    // The caller's array must hold three entries. OpenCL writes zeros when the kernel declares no
    // required work-group size.
    VXR_CHECK_POINTER(workgroupSize, kScope);
    cl_device_id clDevice = static_cast<cl_device_id>(m_pDevice->GetNativeDeviceID());
    VXR_CHECK_RETURN_MSG(clDevice != NULL, kScope, VXR_NOT_INITIALIZED, L"GetNativeDevice() failed");
    const cl_int status = m_pCL->clGetKernelWorkGroupInfo(m_kernel, clDevice, CL_KERNEL_COMPILE_WORK_GROUP_SIZE,
                                                          3 * sizeof(size_t), workgroupSize, nullptr);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"GetCompileWorkgroupSize - clGetKernelWorkGroupInfo Failed");
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRKernelComputeImpl::Execute(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                                         const size_t* localSize, bool finish) try {
    VXR_KERNEL_SECTION(L"Execute");
    // A device without a command queue gives VXR_NOT_INITIALIZED before anything is enqueued.
    cl_command_queue clCommandQueue = static_cast<cl_command_queue>(m_pDevice->GetNativeCommandQueue());
    VXR_CHECK_RETURN_MSG(clCommandQueue != NULL, kScope, VXR_NOT_INITIALIZED, L"Execute failed: CL is not initialized");
    // No wait list and no event are used, so the launch can only be awaited through clFinish on
    // the queue.
    const cl_int status = m_pCL->clEnqueueNDRangeKernel(clCommandQueue, m_kernel, static_cast<cl_uint>(dimension),
                                                        globalOffset, globalSize, localSize, 0, nullptr, nullptr);
    // References are dropped only after a successful enqueue. After a failed launch they stay held
    // for a later Execute or for the destructor.
    VXR_CHECK_OPENCL_MSG(status, kScope, L"Execute - clEnqueueNDRangeKernel Failed");
    // Blocks until all commands in the queue have completed. The result of clFinish is not
    // checked.
    if (finish) m_pCL->clFinish(clCommandQueue);
    // Enqueued commands keep their objects alive: the kernel's references can go now.
    ReleaseHeld();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRKernelComputeImpl::Enqueue(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                                         const size_t* localSize) try {
    // Waits until the launch has completed before returning.
    return Execute(dimension, globalOffset, globalSize, localSize, true);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRKernelComputeImpl::EnqueueNoFlush(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                                                const size_t* localSize) try {
    // Returns right after the launch is enqueued, calling neither clFinish nor clFlush.
    return Execute(dimension, globalOffset, globalSize, localSize, false);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
