// The compute device: construction, platform and queue set-up, destruction and the
// developer thread trace.
#include "devicecomputeimpl.h"

#include <cstdio>
#include <cstring>

#include "cacheimpl.h"
#include "vxr/check.h"
#include "vxr/context.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

constexpr wchar_t kScope[] = L"VXRDeviceComputeImpl";
// Init compares each platform's vendor text with this string using a case-sensitive exact match.
const char s_vendor[] = "Zeltrox, Inc.";

}  // namespace

VXRDeviceComputeImpl::VXRDeviceComputeImpl(VXRContextEx* pContext, VXR_MEMORY_TYPE type)
    : VXRDeviceImpl_T<VXRDeviceCompute>(type, 1024, pContext),
      m_clContext(nullptr),
      m_clCommandQueue(nullptr),
      m_clDeviceID(nullptr),
      m_clPlatform(nullptr),
      m_pCLThreadTrace(nullptr),
      m_numShaderEngines(0),
      m_pCLWrapper(nullptr),
      m_pCLFunctionTable(nullptr) {
    // Every trace buffer slot starts null; StartThreadTrace fills only null slots and the
    // destructor releases only non-null ones.
    for (cl_mem& buffer : m_pCLThreadTraceBuffers) {
        buffer = nullptr;
    }
    // A loading failure is kept rather than reported: Init later answers VXR_OUT_OF_MEMORY or
    // VXR_NOT_INITIALIZED from it.
    m_wrapperResult = InitCLWrapper();
}

VXRDeviceComputeImpl::~VXRDeviceComputeImpl() {
    // The device lock is held throughout teardown, which goes from objects living on the context
    // (planes, programs, trace buffers, trace object) to the queue, the context and finally the
    // devices.
    VXRDeviceLock lock(this);
    VXR_ASSERT_MSG(m_acquiredPlanes.empty(), kScope, L"Warning! Possible memory leaks: same planes were not released");
    const CLFunctionTable* cl = m_pCLFunctionTable;
    // Every compute object here is made through the function table, so without it nothing is
    // released; the lists are still cleared below.
    if (cl != nullptr) {
        for (cl_mem plane : m_planeCache) {
            ReleasePlane(plane);
        }
        m_planeCache.clear();
        for (auto& entry : m_programs) {
            if (entry.second.program != nullptr) {
                cl->clReleaseProgram(entry.second.program);
            }
        }
        m_programs.clear();
        for (cl_mem& buffer : m_pCLThreadTraceBuffers) {
            if (buffer != nullptr) {
                cl->clReleaseMemObject(buffer);
                buffer = nullptr;
            }
        }
        // The trace object is released only when the entry point exists, and the pointer is
        // cleared in either case.
        if (m_pCLThreadTrace != nullptr && cl->clReleaseThreadTraceZTX != nullptr) {
            cl->clReleaseThreadTraceZTX(m_pCLThreadTrace);
        }
        m_pCLThreadTrace = nullptr;
        if (m_clCommandQueue != nullptr) {
            cl->clReleaseCommandQueue(m_clCommandQueue);
            m_clCommandQueue = nullptr;
        }
        if (m_clContext != nullptr) {
            cl->clReleaseContext(m_clContext);
            m_clContext = nullptr;
        }
        // m_devices holds every id recorded by GetDeviceIDFromDX11 and by Init's clGetDeviceIDs;
        // each entry gets a release here.
        for (cl_device_id id : m_devices) {
            cl->clReleaseDevice(id);
        }
    }
    m_devices.clear();
    m_pProgramCache.Reset();
    // The wrapper goes last because each call above goes through its function table.
    ReleaseCLWrapper();
}

VXR_RESULT VXRDeviceComputeImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) try {
    return VXRDeviceImpl_T<VXRDeviceCompute>::QueryInterface(interfaceID, ppInterface);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

cl_device_id VXRDeviceComputeImpl::GetDeviceIDFromDX11() {
    // A KVB device asks the context for the Direct3D 11.1 device, any other type for 11.0.
    const VXR_DX_VERSION version = GetType() == VXR_MEMORY_KVB ? VXR_DX11_1 : VXR_DX11_0;
    void* pDX11Device = GetContext() != nullptr ? GetContext()->GetDX11(version) : nullptr;
    const CLFunctionTable* cl = m_pCLFunctionTable;
    // Any missing piece (no D3D11 device, no platform chosen yet, no table or no interop entry
    // point) answers null rather than an error; callers take null to mean no interop.
    if (pDX11Device == nullptr || m_clPlatform == nullptr || cl == nullptr ||
        cl->clGetDeviceIDsFromD3D11KHR == nullptr) {
        return nullptr;
    }
    cl_device_id id = nullptr;
    // Only one device is requested, among those preferred for this D3D11 device.
    if (cl->clGetDeviceIDsFromD3D11KHR(m_clPlatform, vxrcl::kD3D11DeviceKHR, pDX11Device,
                                       vxrcl::kPreferredDevicesForD3D11KHR, 1, &id, nullptr) != CL_SUCCESS) {
        return nullptr;
    }
    if (id != nullptr) {
        // The id is recorded so the destructor releases it; each successful call appends, even
        // when the id is the same.
        m_devices.push_back(id);
    }
    return id;
}

VXR_RESULT VXRDeviceComputeImpl::Init(void* commandQueueHandle) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"Init");
    const CLFunctionTable* cl = m_pCLFunctionTable;
    // A library that could not be loaded for want of memory answers that.
    VXR_CHECK_RETURN_MSG(cl != nullptr, kScope,
                         m_wrapperResult == VXR_OUT_OF_MEMORY ? VXR_OUT_OF_MEMORY : VXR_NOT_INITIALIZED,
                         L"Init: the compute library is not loaded");
    VXR_CHECK_RETURN_MSG(cl->clGetPlatformIDs != nullptr && cl->clGetPlatformInfo != nullptr, kScope, VXR_OPENCL_FAILED,
                         L"Init: the compute library offers no platform query");

    // 1. The maker's platform: the first whose vendor is exactly the maker's name.
    cl_uint numPlatforms = 0;
    // The first call only counts platforms; its status is not checked, so a failure leaves the
    // count at 0 and Init ends at step 2.
    cl->clGetPlatformIDs(0, nullptr, &numPlatforms);
    if (numPlatforms > 0) {
        vxr_vector<cl_platform_id> platforms(numPlatforms, nullptr);
        VXR_CHECK_OPENCL_MSG(cl->clGetPlatformIDs(numPlatforms, &platforms[0], nullptr), kScope,
                             L"clGetPlatformIDs() failed");
        for (cl_platform_id platform : platforms) {
            // The buffer starts zeroed and its last byte is forced to a terminator, so strcmp
            // stops even if the vendor text fills all 1000 bytes.
            char vendor[1000] = {};
            VXR_CHECK_OPENCL_MSG(cl->clGetPlatformInfo(platform, CL_PLATFORM_VENDOR, sizeof(vendor), vendor, nullptr),
                                 kScope, L"clGetPlatformInfo() failed");
            vendor[sizeof(vendor) - 1] = '\0';
            // The first match wins; later platforms with the same vendor are ignored.
            if (std::strcmp(vendor, s_vendor) == 0) {
                m_clPlatform = platform;
                break;
            }
        }
    }
    // 2. No such platform: the context discards the device, nothing to trace.
    if (m_clPlatform == nullptr) {
        return VXR_OPENCL_FAILED;
    }
    // 3. Extension entry points of that platform.
    VXR_CHECK_RESULT_MSG(LoadExtensions(), kScope, L"LoadExtensions()");

    // A non-null handle means the device adopts the caller's queue and its context instead of
    // creating its own.
    if (commandQueueHandle != nullptr) {
        // 4. A queue handed in by the caller.
        cl_command_queue commandQueue = static_cast<cl_command_queue>(commandQueueHandle);
        VXR_CHECK_RETURN_MSG(GetType() == VXR_MEMORY_OPENCL, kScope, VXR_WRONG_STATE,
                             L"Only OpenCL compute device can be initialized externally");
        cl_command_queue_properties queueProperties = 0;
        size_t propsSize = 0;
        VXR_CHECK_OPENCL_MSG(
            cl->clGetCommandQueueInfo(commandQueue, CL_QUEUE_PROPERTIES, sizeof(cl_command_queue_properties),
                                      &queueProperties, &propsSize),
            kScope,
            L"clGetCommandQueueInfo(commandQueue, CL_QUEUE_PROPERTIES, sizeof(cl_command_queue_properties), "
            L"&queueProperties, &propsSize)");
        // A queue with out-of-order execution enabled is refused with VXR_OPENCL_FAILED.
        VXR_CHECK_RETURN_MSG((queueProperties & CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE) == 0, kScope, VXR_OPENCL_FAILED,
                             L"Passed CL command queue should not have CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE");
        cl_context context = nullptr;
        VXR_CHECK_OPENCL_MSG(
            cl->clGetCommandQueueInfo(commandQueue, CL_QUEUE_CONTEXT, sizeof(cl_context), &context, NULL), kScope,
            L"clGetCommandQueueInfo(commandQueue, CL_QUEUE_CONTEXT, sizeof(cl_context), &context, NULL)");
        size_t devicesSize = 0;
        VXR_CHECK_OPENCL_MSG(cl->clGetContextInfo(context, CL_CONTEXT_DEVICES, 0, NULL, &devicesSize), kScope,
                             L"clGetContextInfo(context, CL_CONTEXT_DEVICES, 0, NULL, &devicesSize)");
        // The answer is a byte size: exactly one cl_device_id means a single-device context, while
        // two devices give twice that size and VXR_INVALID_ARG.
        VXR_CHECK_RETURN_MSG(devicesSize == sizeof(cl_device_id), kScope, VXR_INVALID_ARG,
                             L"Command queue passed externally should be created on single-GPU context");
        cl_device_id deviceID = nullptr;
        VXR_CHECK_OPENCL(
            cl->clGetCommandQueueInfo(commandQueue, CL_QUEUE_DEVICE, sizeof(cl_device_id), &deviceID, NULL), kScope);
        VXR_CHECK_RETURN(deviceID != NULL, kScope, VXR_OPENCL_FAILED);
        m_clDeviceID = deviceID;
        // Queue and context are retained because the destructor releases both; a failed context
        // retain leaves the retained queue stored, so the destructor still balances it.
        VXR_CHECK_OPENCL_MSG(cl->clRetainCommandQueue(commandQueue), kScope, L"clRetainCommandQueue(commandQueue)");
        m_clCommandQueue = commandQueue;
        VXR_CHECK_OPENCL_MSG(cl->clRetainContext(context), kScope, L"clRetainContext(context)");
        m_clContext = context;

        // Interop: the context was made on the Direct3D 11 device the context gives.
        size_t sizeRequired = 0;
        // Two-call pattern: the first call asks only for the byte size of the property list, the
        // second fetches it.
        VXR_CHECK_OPENCL_MSG(cl->clGetContextInfo(context, CL_CONTEXT_PROPERTIES, 0, NULL, &sizeRequired), kScope,
                             L"clGetContextInfo(context, CL_CONTEXT_PROPERTIES, 0, NULL, &sizeRequired)");
        // The byte size becomes a count of entries; an empty list skips the fetch, since
        // &contextProperties[0] needs at least one element.
        vxr_vector<cl_context_properties> contextProperties(sizeRequired / sizeof(cl_context_properties), 0);
        if (!contextProperties.empty()) {
            VXR_CHECK_OPENCL_MSG(cl->clGetContextInfo(context, CL_CONTEXT_PROPERTIES,
                                                      contextProperties.size() * sizeof(cl_context_properties),
                                                      &contextProperties[0], NULL),
                                 kScope,
                                 L"clGetContextInfo(context, CL_CONTEXT_PROPERTIES, contextProperties.size() * "
                                 L"sizeof(cl_context_properties), &contextProperties[0], NULL)");
        }
        std::map<cl_context_properties, cl_context_properties> properties;
        // The list holds key/value pairs ended by a 0 key; e.g. {D3D11 key, device, PLATFORM,
        // platform, 0} gives two map entries, and the loop also stops when no full pair is left.
        for (size_t i = 0; i + 1 < contextProperties.size() && contextProperties[i] != 0; i += 2) {
            properties[contextProperties[i]] = contextProperties[i + 1];
        }
        auto found = properties.find(vxrcl::kContextD3D11DeviceKHR);
        void* pDX11Device = GetContext() != nullptr ? GetContext()->GetDX11(VXR_DX11_0) : nullptr;
        // DX11 interop is recorded only when the context was made on the very D3D11 device this
        // context gives and that device maps to the queue's device; otherwise the adopted queue
        // works without interop.
        if (found != properties.end() && pDX11Device != nullptr &&
            found->second == reinterpret_cast<cl_context_properties>(pDX11Device) &&
            GetDeviceIDFromDX11() == m_clDeviceID) {
            m_interropedFromDevices.insert(VXR_MEMORY_DX11);
        }
        return VXR_OK;
    }

    // 5. The device's own context and queue.
    m_interropedFromDevices.clear();
    vxr_vector<cl_context_properties> properties;
    cl_device_id interoppedDeviceID = nullptr;
    const VXR_DX_VERSION version = GetType() == VXR_MEMORY_KVB ? VXR_DX11_1 : VXR_DX11_0;
    void* pDX11Device = GetContext() != nullptr ? GetContext()->GetDX11(version) : nullptr;
    // With a D3D11 device the compute device is derived from it and the context gets the D3D11
    // property pair; without one a plain GPU device is looked up below.
    if (pDX11Device != nullptr) {
        interoppedDeviceID = GetDeviceIDFromDX11();
        if (interoppedDeviceID != nullptr) {
            properties.push_back(vxrcl::kContextD3D11DeviceKHR);
            properties.push_back(reinterpret_cast<cl_context_properties>(pDX11Device));
            m_interropedFromDevices.insert(VXR_MEMORY_DX11);
        }
    }
    // The list becomes: the optional D3D11 pair, user-synchronised interop set to 1, the platform,
    // and the 0 terminator; without D3D11 that is five entries.
    properties.push_back(CL_CONTEXT_INTEROP_USER_SYNC);
    properties.push_back(1);
    properties.push_back(CL_CONTEXT_PLATFORM);
    properties.push_back(reinterpret_cast<cl_context_properties>(m_clPlatform));
    properties.push_back(0);

    if (interoppedDeviceID == nullptr) {
        // The device is recorded before its status is checked, so a device handed back alongside
        // an error is still released by the destructor.
        const cl_int status = cl->clGetDeviceIDs(m_clPlatform, CL_DEVICE_TYPE_GPU, 1, &interoppedDeviceID, NULL);
        if (interoppedDeviceID != nullptr) {
            m_devices.push_back(interoppedDeviceID);
        }
        VXR_CHECK_OPENCL_MSG(status, kScope, L"Init::clGetDeviceIDs failed");
        // A call that reports success but gives no device still fails with VXR_OPENCL_FAILED.
        VXR_CHECK_RETURN_MSG(interoppedDeviceID != NULL, kScope, VXR_OPENCL_FAILED, L"No GPU device found");
    }

    // The context lock is held from here until Init returns, covering context and queue creation.
    VXRContextLock contextLock(GetContext());
    cl_int status = CL_SUCCESS;
    cl_context context = cl->clCreateContext(&properties[0], 1, &interoppedDeviceID, NULL, NULL, &status);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"Init::clCreateContext failed");
    // Properties 0 ask for an in-order queue without profiling.
    cl_command_queue queue = cl->clCreateCommandQueue(context, interoppedDeviceID, 0, &status);
    if (status != CL_SUCCESS) {
        // The context is of no use without its queue.
        cl->clReleaseContext(context);
    }
    VXR_CHECK_OPENCL_MSG(status, kScope, L"Init::clCreateCommandQueue failed");
    // The members are set only after both creations succeed, so a failed Init leaves m_clContext
    // and m_clCommandQueue null.
    m_clContext = context;
    m_clCommandQueue = queue;
    m_clDeviceID = interoppedDeviceID;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::StartThreadTrace() try {
    const CLFunctionTable* cl = m_pCLFunctionTable;
    // Init must have made a queue, and all five thread-trace entry points must exist, otherwise
    // VXR_NOT_INITIALIZED or VXR_NOT_SUPPORTED is returned.
    VXR_CHECK_RETURN_MSG(cl != nullptr && m_clCommandQueue != nullptr, kScope, VXR_NOT_INITIALIZED,
                         L"StartThreadTrace: the device is not initialised");
    VXR_CHECK_RETURN_MSG(cl->clCreateThreadTraceZTX != nullptr && cl->clSetThreadTraceParamZTX != nullptr &&
                             cl->clGetThreadTraceInfoZTX != nullptr && cl->clSetThreadTraceBuffersZTX != nullptr &&
                             cl->clEnqueueThreadTraceCommandZTX != nullptr,
                         kScope, VXR_NOT_SUPPORTED, L"StartThreadTrace: the compute library has no thread trace");
    // The trace object and its buffers are made once and reused; later starts only enqueue the
    // begin command.
    if (m_pCLThreadTrace == nullptr) {
        cl_int status = CL_SUCCESS;
        m_pCLThreadTrace = cl->clCreateThreadTraceZTX(m_clDeviceID, &status);
        // The pointer is reset on failure so the next call tries creation again.
        if (status != CL_SUCCESS) {
            m_pCLThreadTrace = nullptr;
        }
        VXR_CHECK_OPENCL_MSG(status, kScope, L"clCreateThreadTraceZTX failed");
        VXR_CHECK_OPENCL_MSG(cl->clSetThreadTraceParamZTX((cl_threadtrace_ztx)m_pCLThreadTrace,
                                                          CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET, 1),
                             kScope,
                             L"clSetThreadTraceParamZTX((cl_threadtrace_ztx)m_pCLThreadTrace, "
                             L"CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET, 1)");
        VXR_CHECK_OPENCL_MSG(cl->clGetThreadTraceInfoZTX((cl_threadtrace_ztx)m_pCLThreadTrace, CL_THREAD_TRACE_SE,
                                                         sizeof(cl_uint), &m_numShaderEngines, NULL),
                             kScope,
                             L"clGetThreadTraceInfoZTX((cl_threadtrace_ztx)m_pCLThreadTrace, CL_THREAD_TRACE_SE, "
                             L"sizeof(cl_uint), &m_numShaderEngines, NULL)");
        // The engine count must fit below MaxShaderEnginesNum, the number of buffer slots; a
        // larger count answers VXR_FAIL.
        VXR_CHECK_RETURN(m_numShaderEngines < MaxShaderEnginesNum, kScope, VXR_FAIL);
        for (uint32_t i = 0; i < m_numShaderEngines; ++i) {
            // Buffers already made are kept, so a run that failed part-way fills only the missing
            // slots.
            if (m_pCLThreadTraceBuffers[i] != nullptr) {
                continue;
            }
            m_pCLThreadTraceBuffers[i] =
                cl->clCreateBuffer(m_clContext, CL_MEM_READ_WRITE, TraceBufferSize, nullptr, &status);
            if (status != CL_SUCCESS) {
                m_pCLThreadTraceBuffers[i] = nullptr;
            }
            VXR_CHECK_OPENCL_MSG(status, kScope, L"clCreateBuffer failed");
        }
        // The trace receives one buffer per engine, each TraceBufferSize bytes.
        VXR_CHECK_OPENCL_MSG(cl->clSetThreadTraceBuffersZTX((cl_threadtrace_ztx)m_pCLThreadTrace, m_numShaderEngines,
                                                            (cl_mem*)m_pCLThreadTraceBuffers, TraceBufferSize),
                             kScope,
                             L"clSetThreadTraceBuffersZTX((cl_threadtrace_ztx)m_pCLThreadTrace, m_numShaderEngines, "
                             L"(cl_mem*)m_pCLThreadTraceBuffers, TraceBufferSize)");
    }
    VXR_CHECK_OPENCL_MSG(cl->clEnqueueThreadTraceCommandZTX(m_clCommandQueue, (cl_threadtrace_ztx)m_pCLThreadTrace,
                                                            CL_THREAD_TRACE_BEGIN_COMMAND, 0, NULL, NULL),
                         kScope,
                         L"clEnqueueThreadTraceCommandZTX(m_clCommandQueue, (cl_threadtrace_ztx)m_pCLThreadTrace, "
                         L"CL_THREAD_TRACE_BEGIN_COMMAND, 0, NULL, NULL)");
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRDeviceComputeImpl::StopThreadTrace(uint32_t frameIndex) try {
    const CLFunctionTable* cl = m_pCLFunctionTable;
    VXR_CHECK_RETURN_MSG(cl != nullptr && m_clCommandQueue != nullptr, kScope, VXR_NOT_INITIALIZED,
                         L"StopThreadTrace: the device is not initialised");
    VXR_CHECK_RETURN_MSG(cl->clGetThreadTraceInfoZTX != nullptr && cl->clEnqueueThreadTraceCommandZTX != nullptr,
                         kScope, VXR_NOT_SUPPORTED, L"StopThreadTrace: the compute library has no thread trace");
    // The first clFinish drains pending work before the end command; the second waits for that
    // command before the buffer sizes are read.
    VXR_CHECK_OPENCL_MSG(cl->clFinish(m_clCommandQueue), kScope, L"clFinish(m_clCommandQueue)");
    VXR_CHECK_OPENCL_MSG(cl->clEnqueueThreadTraceCommandZTX(m_clCommandQueue, (cl_threadtrace_ztx)m_pCLThreadTrace,
                                                            CL_THREAD_TRACE_END_COMMAND, 0, NULL, NULL),
                         kScope,
                         L"clEnqueueThreadTraceCommandZTX(m_clCommandQueue, (cl_threadtrace_ztx)m_pCLThreadTrace, "
                         L"CL_THREAD_TRACE_END_COMMAND, 0, NULL, NULL)");
    VXR_CHECK_OPENCL_MSG(cl->clFinish(m_clCommandQueue), kScope, L"clFinish(m_clCommandQueue)");
    // The sizes start at zero, so any engine the query leaves unset counts as empty and is
    // skipped.
    cl_uint traceBufferSizes[MaxShaderEnginesNum] = {};
    VXR_CHECK_OPENCL_MSG(cl->clGetThreadTraceInfoZTX((cl_threadtrace_ztx)m_pCLThreadTrace, CL_THREAD_TRACE_BUFFERS_SIZE,
                                                     sizeof(traceBufferSizes), traceBufferSizes, NULL),
                         kScope,
                         L"clGetThreadTraceInfoZTX((cl_threadtrace_ztx)m_pCLThreadTrace, CL_THREAD_TRACE_BUFFERS_SIZE, "
                         L"sizeof(traceBufferSizes), traceBufferSizes, NULL)");
    // Only the engines that have a buffer (a count the trace reported beyond the slots
    // never got one).
    const uint32_t engines = m_numShaderEngines < MaxShaderEnginesNum ? m_numShaderEngines : MaxShaderEnginesNum;
    for (uint32_t i = 0; i < engines; ++i) {
        if (traceBufferSizes[i] == 0 || m_pCLThreadTraceBuffers[i] == nullptr) {
            continue;
        }
        // A buffer holds at most TraceBufferSize bytes, whatever size is reported.
        const size_t size = traceBufferSizes[i] < TraceBufferSize ? traceBufferSizes[i] : TraceBufferSize;
        // size is above zero here, so &dumpBytes[0] is valid.
        vxr_vector<uint8_t> dumpBytes(size);
        uint8_t* dump = &dumpBytes[0];
        // CL_TRUE makes the read blocking, so the dump holds the data when the call returns.
        VXR_CHECK_OPENCL_MSG(cl->clEnqueueReadBuffer(m_clCommandQueue, (cl_mem)m_pCLThreadTraceBuffers[i], CL_TRUE, 0,
                                                     size, dump, 0, NULL, NULL),
                             kScope,
                             L"clEnqueueReadBuffer(m_clCommandQueue, (cl_mem)m_pCLThreadTraceBuffers[i], CL_TRUE, 0, "
                             L"traceBufferSizes[i], dump, 0, NULL, NULL)");
        char fileName[256];
        // The name comes from frame and engine, in the current directory: frame 7, engine 2 gives
        // "vxr_tt_frm0007_se02.dump".
        std::snprintf(fileName, sizeof(fileName), "vxr_tt_frm%04u_se%02u.dump", static_cast<unsigned>(frameIndex),
                      static_cast<unsigned>(i));
        FILE* pFile = std::fopen(fileName, "wb");
        if (pFile == nullptr) {
            // The engine's data is dropped; the other engines are still written.
            VXR_TRACE(VXR_TRACE_ERROR, kScope, L"StopThreadTrace: cannot create %hs", fileName);
            continue;
        }
        // A short write is traced, and the file is still closed.
        if (std::fwrite(dump, 1, size, pFile) != size) {
            VXR_TRACE(VXR_TRACE_ERROR, kScope, L"StopThreadTrace: cannot write %hs", fileName);
        }
        std::fclose(pFile);
    }
    // VXR_OK is returned even when dump files failed; such failures are only traced.
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRCreateDeviceKVB(VXRContextEx* pContext, VXRDeviceCompute** ppDevice) try {
    // A null ppDevice is rejected before anything is allocated.
    VXR_CHECK_POINTER(ppDevice, kScope);
    // An allocation failure throws and VXR_CATCH_OUT_OF_MEMORY turns it into the result; a library
    // that failed to load is reported only by Init.
    VXRDeviceComputeImpl* pDevice = new VXRDeviceComputeImpl(pContext, VXR_MEMORY_KVB);
    // Acquire gives the caller the reference it receives through ppDevice.
    pDevice->Acquire();
    *ppDevice = pDevice;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
