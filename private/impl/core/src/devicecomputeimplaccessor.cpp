// The compute library's entry-point table (CLWrapper), the compute device's steps that
// manage it, and the device's accessors, queue finish and program-cache stream.
#include <cerrno>
#include <cstring>

#include "cacheimpl.h"
#include "devicecomputeimpl.h"
#include "vxr/check.h"
#include "vxr/trace.h"

using namespace vxr;

namespace {

// Scope for the device's traces and out-of-memory catches; traces of the wrapper itself use
// kWrapperScope instead.
constexpr wchar_t kScope[] = L"VXRDeviceComputeImpl";
constexpr wchar_t kWrapperScope[] = L"CLWrapper";
// Failures of the wrapper carry no scope of their own.
constexpr wchar_t kNoScope[] = L"";

// "OpenCL" as it is kept in the library.
const char s_openclHex[] = "4F70656E434C";
// Replaces each occurrence of the decoded library text in the platform version when the program
// cache stream name is built.
const char s_versionWord[] = "Version";

}  // namespace

// ---- CLWrapper ----------------------------------------------------------------------

CLWrapper::CLWrapper(const wchar_t* libraryName)
    : m_libraryName(libraryName != nullptr ? libraryName : L""), m_pHandle(nullptr) {
    // Zeroes every entry, so a wrapper whose Init is never called or fails hands out only null
    // entry points.
    ClearFunctionTable();
}

// Destruction frees the library and clears the table through Release, so an owner need not call
// Release first.
CLWrapper::~CLWrapper() { Release(); }

// The table holds only function pointers, so byte-wise zeroing sets each one to null;
// LoadExtFunction depends on a null query entry meaning the extension query is absent.
void CLWrapper::ClearFunctionTable() { std::memset(static_cast<void*>(&m_functions), 0, sizeof(m_functions)); }

// Serves both core and extension loading: the lookup takes either the library handle or a
// platform. The entry is written even when the lookup returns null, and a missing name is only
// traced, so every load returns VXR_OK and callers must test each entry for null before calling
// it.
template <class Arg, class Lookup, class Entry>
VXR_RESULT CLWrapper::LoadFunction(Arg argument, Lookup lookup, Entry* pEntry, const char* name) {
    void* address = lookup(argument, name);
    *pEntry = reinterpret_cast<Entry>(address);
    if (address == nullptr) {
        VXR_TRACE(VXR_TRACE_TRACE, kWrapperScope, L"Load function %hs failed", name);
    }
    return VXR_OK;
}

template <class Entry>
VXR_RESULT CLWrapper::LoadExtFunction(cl_platform_id platform, Entry* pEntry, const char* name) {
    // Without the library's extension query every extension entry stays null.
    auto query = m_functions.clGetExtensionFunctionAddressForPlatform;
    // The query entry is read from the table as it stands at this call, so LoadCoreFunctions must
    // have run (Init does it) or every extension entry comes back null.
    return LoadFunction(
        platform,
        [query](cl_platform_id p, const char* n) -> void* { return query != nullptr ? query(p, n) : nullptr; }, pEntry,
        name);
}

VXR_RESULT CLWrapper::Init() try {
    // Releasing first means a repeated Init frees the earlier handle and clears its table instead
    // of leaking it.
    Release();
    // errno is cleared so that only a failure of this load is read as out of memory; any other
    // failed load maps to VXR_FAIL.
    errno = 0;
    m_pHandle = vxr_load_library(m_libraryName.c_str());
    const VXR_RESULT loadFailure = errno == ENOMEM ? VXR_OUT_OF_MEMORY : VXR_FAIL;
    VXR_CHECK_RETURN_MSG(m_pHandle != nullptr, kNoScope, loadFailure, L"Init::%s %s failed ", L"LoadLibrary",
                         m_libraryName.c_str());
    VXR_TRACE(VXR_TRACE_TRACE, kWrapperScope, L"Init:: LoadLibrary %s successed", m_libraryName.c_str());
    // Only core entries come from the library handle; extensions need a platform and are loaded
    // later through LoadExtensions.
    return LoadCoreFunctions();
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT CLWrapper::Release() {
    if (m_pHandle != nullptr) {
        VXR_CHECK_RESULT_MSG(vxr_free_library(m_pHandle) ? VXR_OK : VXR_FAIL, kNoScope, L"Release::%s %s failed ",
                             L"FreeLibrary", m_libraryName.c_str());
        // The handle is nulled so the destructor's Release after an explicit Release does not free
        // the library twice.
        m_pHandle = nullptr;
    }
    VXR_TRACE(VXR_TRACE_TRACE, kWrapperScope, L"Release:: FreeLibrary %s successed", m_libraryName.c_str());
    // Clearing after the free keeps no pointer into the unloaded library.
    ClearFunctionTable();
    return VXR_OK;
}

// Each X-macro entry expands to one load statement, keyed by the entry's own name as a string; the
// type argument is not used here.
#define VXR_LOAD_CORE_(name, type) LoadFunction(m_pHandle, &vxr_get_proc_address, &m_functions.name, #name);
// Usable only inside the Load*Ext methods, since it refers to their platform parameter.
#define VXR_LOAD_EXT_(name, type) LoadExtFunction(platform, &m_functions.name, #name);

VXR_RESULT CLWrapper::LoadCoreFunctions() {
    VXR_CL_CORE_ENTRY_POINTS(VXR_LOAD_CORE_)
    return VXR_OK;
}

VXR_RESULT CLWrapper::LoadZtxKvbExt(cl_platform_id platform) {
    VXR_CL_ZTX_IMAGE_ENTRY_POINTS(VXR_LOAD_EXT_)
    return VXR_OK;
}

VXR_RESULT CLWrapper::LoadZtxThreadTraceExt(cl_platform_id platform) {
    VXR_CL_ZTX_THREAD_TRACE_ENTRY_POINTS(VXR_LOAD_EXT_)
    return VXR_OK;
}

VXR_RESULT CLWrapper::LoadKhrOpenGLMediaSharingExt(cl_platform_id platform) {
    VXR_CL_KHR_GL_ENTRY_POINTS(VXR_LOAD_EXT_)
    return VXR_OK;
}

VXR_RESULT CLWrapper::LoadKhrDX9MediaSharingExt(cl_platform_id /*platform*/) {
    // The Direct3D 9 media sharing has no entry in the table.
    return VXR_OK;
}

VXR_RESULT CLWrapper::LoadKhrD3D11SharingExt(cl_platform_id platform) {
    VXR_CL_KHR_D3D11_ENTRY_POINTS(VXR_LOAD_EXT_)
    return VXR_OK;
}

#undef VXR_LOAD_CORE_
#undef VXR_LOAD_EXT_

// ---- the compute device's wrapper steps ---------------------------------------------

VXR_RESULT VXRDeviceComputeImpl::InitCLWrapper() {
    // Any other device type keeps the empty name, which is still passed to the load.
    const wchar_t* libraryName = L"";
    switch (GetType()) {
        case VXR_MEMORY_OPENCL:
            libraryName = L"opencl.dll";
            break;
        case VXR_MEMORY_KVB:
            libraryName = L"kvb32m.dll";
            break;
        default:
            break;
    }
    // The device owns the wrapper; ReleaseCLWrapper is what deletes it.
    m_pCLWrapper = new CLWrapper(libraryName);
    const VXR_RESULT result = m_pCLWrapper->Init();
    if (result != VXR_OK) {
        // On failure the wrapper is deleted at once, so m_pCLWrapper and m_pCLFunctionTable stay
        // null; LoadExtensions, FinishQueue and GetKernel test for that.
        ReleaseCLWrapper();
    } else {
        // This pointer aliases the wrapper's own table and is valid only until ReleaseCLWrapper.
        m_pCLFunctionTable = m_pCLWrapper->GetFunctionTable();
    }
    return result;
}

VXR_RESULT VXRDeviceComputeImpl::ReleaseCLWrapper() {
    if (m_pCLWrapper != nullptr) {
        m_pCLWrapper->Release();
        // Cleared before the delete because it points into the wrapper being freed.
        m_pCLFunctionTable = nullptr;
        delete m_pCLWrapper;
        m_pCLWrapper = nullptr;
    }
    return VXR_OK;
}

// The loaders overwrite extension entries in the same table m_pCLFunctionTable points to, so users
// of those entries, such as the Direct3D 11 interop, find them non-null only after this has run.
VXR_RESULT VXRDeviceComputeImpl::LoadExtensions() {
    VXR_CHECK_RETURN_MSG(m_clPlatform != nullptr, kNoScope, VXR_OPENCL_FAILED, L"Platform not found");
    VXR_CHECK_RETURN_MSG(m_pCLWrapper != nullptr, kNoScope, VXR_NOT_INITIALIZED, L"Compute library not loaded");
    VXR_CHECK_RESULT(m_pCLWrapper->LoadZtxKvbExt(m_clPlatform), kNoScope);
    VXR_CHECK_RESULT(m_pCLWrapper->LoadZtxThreadTraceExt(m_clPlatform), kNoScope);
    VXR_CHECK_RESULT(m_pCLWrapper->LoadKhrOpenGLMediaSharingExt(m_clPlatform), kNoScope);
    VXR_CHECK_RESULT(m_pCLWrapper->LoadKhrDX9MediaSharingExt(m_clPlatform), kNoScope);
    VXR_CHECK_RESULT(m_pCLWrapper->LoadKhrD3D11SharingExt(m_clPlatform), kNoScope);
    return VXR_OK;
}

// ---- accessors ---------------------------------------------------------------------

void* VXRDeviceComputeImpl::GetNativeContext() { return m_clContext; }

void* VXRDeviceComputeImpl::GetNativeDeviceID() { return m_clDeviceID; }

void* VXRDeviceComputeImpl::GetNativeCommandQueue() { return m_clCommandQueue; }

VXR_RESULT VXRDeviceComputeImpl::FinishQueue() try {
    // If either is missing, the library was not loaded or no queue was made, and finishing is a
    // no-op that still returns VXR_OK.
    if (m_pCLFunctionTable != nullptr && m_clCommandQueue != nullptr) {
        m_pCLFunctionTable->clFinish(m_clCommandQueue);
    }
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

const CLFunctionTable* VXRDeviceComputeImpl::GetCLFunctionTable() { return m_pCLFunctionTable; }

bool VXRDeviceComputeImpl::CanInteropFrom(VXR_MEMORY_TYPE type) {
    // Only types recorded in m_interropedFromDevices count; InteropToCompute applies the same test
    // first.
    return m_interropedFromDevices.find(type) != m_interropedFromDevices.end();
}

VXRCacheStream* VXRDeviceComputeImpl::GetProgramCache() try {
    // A null stream from a failed open is not kept, so the next call tries to open it again.
    if (m_pProgramCache != nullptr) {
        return m_pProgramCache;
    }
    const CLFunctionTable* cl = m_pCLFunctionTable;
    // Texts that cannot be read stay empty; both buffers are always terminated.
    char version[256] = {};
    char deviceName[256] = {};
    if (cl != nullptr && m_clDeviceID != nullptr) {
        cl_platform_id platform = nullptr;
        cl->clGetDeviceInfo(m_clDeviceID, CL_DEVICE_PLATFORM, sizeof(cl_platform_id), &platform, nullptr);
        size_t platformNameLenght = 0;
        // The first query asks only for the length, which includes the terminating null, so the
        // text is read only when it fits the 256-byte buffer.
        const cl_int status = cl->clGetPlatformInfo(platform, CL_PLATFORM_VERSION, 0, nullptr, &platformNameLenght);
        const bool fits = platformNameLenght < 256;
        VXR_ASSERT(platformNameLenght < 256, kScope);
        if (status == CL_SUCCESS && fits) {
            if (cl->clGetPlatformInfo(platform, CL_PLATFORM_VERSION, platformNameLenght, version, nullptr) !=
                CL_SUCCESS) {
                version[0] = '\0';
            }
        }
        version[sizeof(version) - 1] = '\0';
        // The name is read straight into the full buffer; a name too long for it makes the call
        // fail and leaves the name empty.
        if (cl->clGetDeviceInfo(m_clDeviceID, CL_DEVICE_NAME, sizeof(deviceName), deviceName, nullptr) != CL_SUCCESS) {
            deviceName[0] = '\0';
        }
        deviceName[sizeof(deviceName) - 1] = '\0';
    }

    vxr_string versionText(version);
    const vxr_string opencl = vxr_from_hex_string_to_string(s_openclHex);
    const vxr_string replacement(s_versionWord);
    if (!opencl.empty()) {
        // The search resumes past the inserted word, so a replacement that contains the searched
        // text is not matched again. For example, with searched text T, the version "T 2.1"
        // becomes "Version 2.1".
        for (size_t pos = versionText.find(opencl); pos != vxr_string::npos;
             pos = versionText.find(opencl, pos + replacement.size())) {
            versionText.replace(pos, opencl.size(), replacement);
        }
    }
    // Example: version "V 1.2" and device "GPU/A" give "V 1.2.GPU_A.cache". Path separators become
    // underscores so the name cannot turn into a path.
    vxr_string name = versionText + "." + deviceName + ".cache";
    for (char& c : name) {
        if (c == '\\' || c == '/') {
            c = '_';
        }
    }

    VXRCacheStream* pStream = nullptr;
    VXRCache::Get().OpenStream(vxr_from_multibyte_to_unicode(name).c_str(), &pStream);
    m_pProgramCache.Attach(pStream);
    return m_pProgramCache;
}
// Running out of memory while building the name makes the call return a null stream.
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, nullptr)
