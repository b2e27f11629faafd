// The compute device's kernel fetch: a program built for this device, a kernel object over it.
#include "devicecomputeimpl.h"
#include "kernelcomputeimpl.h"
#include "vxr/check.h"
#include "vxr/compute.h"
#include "vxr/scopeguard.h"

using namespace vxr;

namespace {
constexpr wchar_t kScope[] = L"VXRDeviceComputeImpl";
}  // namespace

VXR_RESULT VXRDeviceComputeImpl::GetKernel(VXR_KERNEL_ID kernelId, VXRKernelCompute** ppKernel) try {
    VXR_DEVICE_PERFORMANCE_SECTION(L"GetKernel");
    VXR_CHECK_RETURN_MSG(ppKernel != NULL, L"VXRDeviceComputeImpl", VXR_INVALID_ARG,
                         L"GetKernel() invalid param: kernel==NULL");
    // Without the library's table there is nothing to build or create a kernel with.
    VXR_CHECK_RETURN_MSG(m_pCLFunctionTable != nullptr, L"VXRDeviceComputeImpl", VXR_NOT_INITIALIZED,
                         L"GetKernel() compute library not loaded");

    cl_program program = nullptr;
    uint64_t hash = 0;
    auto found = m_programs.find(kernelId);
    if (found != m_programs.end()) {
        program = found->second.program;
        hash = found->second.hash;
    }
    const cl_program previous = program;
    VXRProgramsCompute& registry = VXRProgramsCompute::Get();
    // A handle left by a failed build is the device's like any other. A failed build is
    // not covered up by a handle of an earlier build: the kernel fetch fails with it.
    const VXR_RESULT built = registry.GetProgram(kernelId, &program, &hash, this);
    if (previous != nullptr && previous != program) m_pCLFunctionTable->clReleaseProgram(previous);
    if (program != nullptr || found != m_programs.end()) {
        try {
            m_programs[kernelId] = ProgramEntry{program, hash};
        } catch (const std::bad_alloc&) {
            // A handle that cannot be recorded is not kept.
            if (program != nullptr) m_pCLFunctionTable->clReleaseProgram(program);
            throw;
        }
    }

    cl_int status = CL_SUCCESS;
    const char* name = registry.GetKernelName(kernelId);
    // An unknown kernel has neither program nor name: the library is not asked to read them.
    cl_kernel native = nullptr;
    if (built != VXR_OK || program == nullptr) {
        // A build that ran out of memory answers that.
        status = built == VXR_OUT_OF_MEMORY ? CL_OUT_OF_HOST_MEMORY : CL_INVALID_PROGRAM_EXECUTABLE;
    } else if (name == nullptr) {
        status = CL_INVALID_KERNEL_NAME;
    } else {
        native = m_pCLFunctionTable->clCreateKernel(program, name, &status);
        if (native == nullptr && status == CL_SUCCESS) status = CL_INVALID_KERNEL;
    }
    VXR_CHECK_OPENCL_MSG(status, L"VXRDeviceComputeImpl", L"GetKernel(%d) clCreateKernel() failed",
                         static_cast<int>(kernelId));

    // The kernel object takes its own reference; this one goes back also when it cannot be made.
    VXRScopeGuard_T releaseNative([this, native] { m_pCLFunctionTable->clReleaseKernel(native); });
    VXRKernelComputeImpl* pKernel = new VXRKernelComputeImpl(native, GetPerformanceCounter(), this);
    pKernel->Acquire();
    *ppKernel = pKernel;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
