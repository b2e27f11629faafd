// The compute program registry and the per-device build of its programs.
#include "programscomputeimpl.h"

#include <cstring>
#include <limits>

#include "cacheimpl.h"
#include "devicecomputeimpl.h"
#include "vxr/check.h"
#include "vxr/datastream.h"

using namespace vxr;

namespace {

// Scope tag handed to every check and error report in this file.
constexpr wchar_t kScope[] = L"VXRKernelComputeImpl";
const cl_int kBuildProgramFailure = -11;  // CL_BUILD_PROGRAM_FAILURE
// Room for the device name in CreateProgram; under OpenCL a name that needs more bytes makes
// clGetDeviceInfo fail rather than truncate, and CreateProgram then returns an error.
const size_t kDeviceNameRoom = 256;

// Registered programs are held through this pointer type in both s_programs and s_kernelPrograms,
// so one program can sit behind several kernel identifiers.
typedef VXRInterfacePtr_T<VXRCProgram> ProgramPtr;

// The registry's state, built while the library loads and kept to process exit.
std::map<VXR_KERNEL_ID, vxr_string, std::less<VXR_KERNEL_ID>, vxr_allocator<std::pair<const VXR_KERNEL_ID, vxr_string>>>
    s_kernelNames;
// Maps each handed-out kernel identifier to the program it was registered with; Register keeps its
// keys in step with s_kernelNames, and GetProgram needs the identifier in both.
std::map<VXR_KERNEL_ID, ProgramPtr, std::less<VXR_KERNEL_ID>, vxr_allocator<std::pair<const VXR_KERNEL_ID, ProgramPtr>>>
    s_kernelPrograms;
// Every program created so far, searched in order by identity and options; a program found here is
// reused instead of being created again.
vxr_vector<ProgramPtr> s_programs;
// Guards both maps, the list and both counters; Register, GetProgramHash, GetProgram and
// GetKernelName each take it.
VXRCriticalSection s_registryLock;
// Identifiers are never reused: AddKernel takes the next one only for a name its program has not
// seen, so the same name in two programs gets two identifiers.
uint64_t s_nextKernelId = 0;
uint64_t s_nextProgramId = 0;

// The compiled binary of a program built for one device (the first device's).
VXR_RESULT FetchBinary(const CLFunctionTable* pCL, cl_program program, vxr_vector<uint8_t>* pBinary) {
    size_t size = 0;
    cl_int status = pCL->clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"clGetProgramInfo(CL_PROGRAM_BINARY_SIZES) failed (%d)",
                         static_cast<int>(status));
    // The buffer must exist at its final size before the second query, which writes the binary
    // into memory the caller supplies.
    pBinary->assign(size, 0);
    // An empty binary passes a null pointer, which OpenCL treats as "skip this device" instead of
    // writing through a pointer to no storage.
    unsigned char* pBytes = pBinary->empty() ? nullptr : pBinary->data();
    status = pCL->clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(pBytes), &pBytes, nullptr);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"clGetProgramInfo(CL_PROGRAM_BINARIES) failed (%d)",
                         static_cast<int>(status));
    return VXR_OK;
}

// The build log of a program for one device; empty when it cannot be read.
cl_int FetchBuildLog(const CLFunctionTable* pCL, cl_program program, cl_device_id deviceId, vxr_string* pLog) {
    size_t size = 0;
    // A first query with no buffer only learns the log's length, terminator included.
    cl_int status = pCL->clGetProgramBuildInfo(program, deviceId, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    // A failed query returns its status and leaves *pLog as it was.
    if (status != CL_SUCCESS) return status;
    // One extra zero byte guarantees a terminator even if the library's log lacks one.
    vxr_string log(size + 1, '\0');
    status = pCL->clGetProgramBuildInfo(program, deviceId, CL_PROGRAM_BUILD_LOG, size, &log[0], nullptr);
    if (status != CL_SUCCESS) return status;
    // Cuts at the first zero within the reported size: a reported size of 12 holding 11 characters
    // and a terminator leaves a string 11 long.
    log.resize(strnlen(log.c_str(), size));
    *pLog = log;
    return CL_SUCCESS;
}

// Creates a handle from a binary and builds it; the handle stays in *pProgram whatever happens.
VXR_RESULT BuildFromBinary(const CLFunctionTable* pCL, cl_program* pProgram, cl_context context, cl_device_id deviceId,
                           const uint8_t* pBytes, size_t size, const vxr_string& options) {
    cl_int binaryStatus = CL_SUCCESS;
    cl_int status = CL_SUCCESS;
    const unsigned char* binaries[1] = {pBytes};
    *pProgram = pCL->clCreateProgramWithBinary(context, 1, &deviceId, &size, binaries, &binaryStatus, &status);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"BinaryProgram::Compile() clCreateProgramWithBinary() failed (%d)",
                         static_cast<int>(status));
    // A failed build returns with the created handle still in *pProgram; releasing it is left to
    // the caller.
    status = pCL->clBuildProgram(*pProgram, 1, &deviceId, options.c_str(), nullptr, nullptr);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"clBuildProgram() failed (%d)", static_cast<int>(status));
    return VXR_OK;
}

// May give null when the device keeps no program cache; each caller checks before use.
VXRCacheStream* CacheOf(VXRDeviceCompute* pDevice) { return pDevice->GetProgramCache(); }

// Creates and builds a handle from a cached binary into *pProgram; a binary the library
// rejects leaves *pProgram untouched and its handle released.
cl_int TryBuildFromBinary(const CLFunctionTable* pCL, cl_program* pProgram, cl_context context, cl_device_id deviceId,
                          const vxr_vector<uint8_t>& binary, const vxr_string& options) {
    cl_int binaryStatus = CL_SUCCESS;
    cl_int status = CL_SUCCESS;
    size_t size = binary.size();
    const unsigned char* binaries[1] = {binary.data()};
    // The handle stays local so a rejected binary never reaches *pProgram.
    cl_program program = pCL->clCreateProgramWithBinary(context, 1, &deviceId, &size, binaries, &binaryStatus, &status);
    // The build runs only after a successful create; otherwise status already holds the create's
    // failure.
    if (status == CL_SUCCESS) status = pCL->clBuildProgram(program, 1, &deviceId, options.c_str(), nullptr, nullptr);
    if (status == CL_SUCCESS) {
        *pProgram = program;
    } else if (program != nullptr) {
        pCL->clReleaseProgram(program);
    }
    // The status is that of the first step that failed, or CL_SUCCESS.
    return status;
}

// Builds *pProgram from the first binary cached under key that the library accepts; a
// rejected one is passed over in the stream, so that it costs a compile instead of the
// build. False when no cached binary serves.
bool BuildFromCache(const CLFunctionTable* pCL, VXRDeviceCompute* pDevice, uint64_t key, cl_program* pProgram,
                    cl_context context, cl_device_id deviceId, const vxr_string& options) {
    VXRCacheStream* pCache = CacheOf(pDevice);
    // Without a cache there is nothing to try, and the caller compiles.
    if (pCache == nullptr) return false;
    // Only this implementation can pass over a rejected entry; with any other stream the first
    // rejection ends the search.
    VXRCacheStreamImpl* pStream = dynamic_cast<VXRCacheStreamImpl*>(pCache);
    for (;;) {
        vxr_vector<uint8_t> cached;
        // Each pass reads what the stream now holds under key; an empty result means nothing
        // further is cached.
        pCache->Read(key, &cached);
        if (cached.empty()) return false;
        if (TryBuildFromBinary(pCL, pProgram, context, deviceId, cached, options) == CL_SUCCESS) return true;
        // If the entry cannot be passed over, the search ends and the caller compiles from the
        // original content.
        if (pStream == nullptr || !pStream->PassOver(key)) return false;
    }
}

// What registration and the build need of the device; null when it has no table.
const CLFunctionTable* TableOf(VXRDeviceCompute* pDevice) {
    return pDevice != nullptr ? pDevice->GetCLFunctionTable() : nullptr;
}

}  // namespace

// ---- VXRByteArray ------------------------------------------------------------------

VXRByteArray::VXRByteArray(const VXRByteArray& other) : m_pData(nullptr), m_size(0), m_capacity(0) {
    // SetSize rounds capacity up and zero-fills; memcpy is skipped for an empty source, whose data
    // pointer may be null.
    SetSize(other.m_size);
    if (other.m_size != 0) memcpy(m_pData, other.m_pData, other.m_size);
}

VXRByteArray& VXRByteArray::operator=(const VXRByteArray& other) {
    if (this != &other) {
        // Shrinking to zero first makes a reallocating SetSize copy nothing of the old contents,
        // and zeroes the old bytes when no reallocation follows.
        SetSize(0);
        SetSize(other.m_size);
        if (other.m_size != 0) memcpy(m_pData, other.m_pData, other.m_size);
    }
    return *this;
}

VXRByteArray::~VXRByteArray() { delete[] m_pData; }

void VXRByteArray::SetSize(uint32_t size) {
    if (size == m_size) return;
    // Shrinking zeroes from the new end up to the capacity, keeping the rule that every byte past
    // m_size is zero; growing within capacity therefore exposes zeros only.
    if (size < m_size) {
        memset(m_pData + size, 0, m_capacity - size);
    } else if (size > m_capacity) {
        // Capacity is the next multiple of 1024 strictly above size: 1000 gives 1024, 1024 gives
        // 2048, 3000 gives 3072. It is worked out in 64 bits because sizes near the 32-bit limit
        // overflow: 0xFFFFFFFF gives 2^32, which the next step clamps to 0xFFFFFFFF.
        const uint64_t capacity = (static_cast<uint64_t>(size) / 1024) * 1024 + 1024;
        const uint32_t newCapacity = capacity > std::numeric_limits<uint32_t>::max()
                                         ? std::numeric_limits<uint32_t>::max()
                                         : static_cast<uint32_t>(capacity);
        // new throws before anything is changed, so a failed growth leaves the array as it was;
        // CreateProgram relies on that to drop its half-made entry.
        uint8_t* pNew = new uint8_t[newCapacity];
        memset(pNew, 0, newCapacity);
        if (m_size != 0) memcpy(pNew, m_pData, m_size);
        delete[] m_pData;
        m_pData = pNew;
        m_capacity = newCapacity;
    }
    m_size = size;
}

// ---- content key -------------------------------------------------------------------

uint64_t VXRProgramContentKey(const void* pData, size_t size, const char* options) {
    // Folds each byte into a running 64-bit value by xor then multiply, so byte order matters; the
    // content comes first and the options continue the same value.
    uint64_t hash = 0xcbf29ce484222325ull;
    const uint8_t* pBytes = static_cast<const uint8_t*>(pData);
    for (size_t i = 0; i < size; ++i) {
        hash ^= pBytes[i];
        hash *= 0x100000001b3ull;
    }
    // A null options pointer hashes like an empty string, matching how programs store null options
    // as empty text.
    if (options != nullptr) {
        for (const char* p = options; *p != 0; ++p) {
            hash ^= static_cast<uint8_t>(*p);
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

// ---- VXRCProgram -------------------------------------------------------------------

VXRCProgram::VXRCProgram(uint64_t id, const char* options, const vxr_wstring& identity)
    : m_hash(0), m_id(id), m_options(options != nullptr ? options : ""), m_identity(identity) {}

VXRCProgram::~VXRCProgram() {}

// A repeated name within one program returns the identifier handed out the first time. The shared
// counter is not guarded here; Register calls this with the registry lock held.
VXR_KERNEL_ID VXRCProgram::AddKernel(const char* kernelName) {
    const vxr_string name(kernelName);
    auto found = m_kernels.find(name);
    if (found != m_kernels.end()) return found->second;
    const VXR_KERNEL_ID id = s_nextKernelId++;
    m_kernels.emplace(name, id);
    return id;
}

// Serves a handle for pDevice: a binary kept from an earlier build for a device of the same name
// and type is used first, else the program is compiled and the first device's binary is kept for
// later devices; *pHash receives m_hash on success.
VXR_RESULT VXRCProgram::CreateProgram(cl_program* pProgram, uint64_t* pHash, VXRDeviceCompute* pDevice) {
    VXR_CHECK_POINTER(pProgram, kScope);
    VXR_CHECK_POINTER(pHash, kScope);
    VXR_CHECK_POINTER(pDevice, kScope);
    const CLFunctionTable* pCL = TableOf(pDevice);
    VXR_CHECK_RETURN_MSG(pCL != nullptr, kScope, VXR_NOT_INITIALIZED, L"CreateProgram() compute library not loaded");

    // Refresh runs before the kept binaries are searched, so a source file whose text changed has
    // had its binaries dropped and is compiled again.
    Refresh();

    cl_context context = static_cast<cl_context>(pDevice->GetNativeContext());
    cl_device_id deviceId = static_cast<cl_device_id>(pDevice->GetNativeDeviceID());
    char name[kDeviceNameRoom] = {0};
    const cl_int nameStatus = pCL->clGetDeviceInfo(deviceId, CL_DEVICE_NAME, sizeof(name), name, nullptr);
    VXR_CHECK_OPENCL_MSG(nameStatus, kScope, L"clGetDeviceInfo(device_id, CL_DEVICE_NAME...) failed");
    // Forces a terminator in case the name filled the whole buffer.
    name[kDeviceNameRoom - 1] = 0;
    const vxr_string deviceName(name);
    // Name and type together decide whether a kept binary fits this device.
    const int32_t deviceType = static_cast<int32_t>(pDevice->GetType());

    for (const VXRCProgramBinary& kept : m_binaries) {
        if (kept.deviceName != deviceName || kept.deviceType != deviceType) continue;
        // A handle the caller already holds is left as it is; only the hash is reported.
        if (*pProgram == nullptr) {
            const VXR_RESULT built = BuildFromBinary(pCL, pProgram, context, deviceId, kept.binary.GetData(),
                                                     kept.binary.GetSize(), m_options);
            // A failed rebuild returns its result, with BuildFromBinary's handle left in
            // *pProgram.
            if (built != VXR_OK) return built;
        }
        *pHash = m_hash;
        return VXR_OK;
    }

    // No kept binary fits, so the kind-specific Compile builds *pProgram from the device cache or
    // from scratch.
    VXR_CHECK_RESULT_MSG(Compile(pProgram, context, deviceId, pDevice), kScope, L"LoadProgram() - failed");

    cl_uint numDevices = 0;
    // Every device's binary is fetched, each sized separately, though only the first is kept.
    cl_int status = pCL->clGetProgramInfo(*pProgram, CL_PROGRAM_NUM_DEVICES, sizeof(numDevices), &numDevices, nullptr);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"clGetProgramInfo() failed (%d)", static_cast<int>(status));
    // A program reporting no devices has no binary to keep and is reported as CL_INVALID_VALUE.
    VXR_CHECK_RETURN_MSG(numDevices > 0, kScope, VXR_OPENCL_FAILED, L"clGetProgramInfo() failed (%d)",
                         static_cast<int>(CL_INVALID_VALUE));
    vxr_vector<size_t> sizes(numDevices, 0);
    status =
        pCL->clGetProgramInfo(*pProgram, CL_PROGRAM_BINARY_SIZES, sizes.size() * sizeof(size_t), sizes.data(), nullptr);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"clGetProgramInfo() failed (%d)", static_cast<int>(status));
    vxr_vector<vxr_vector<uint8_t>> binaries(numDevices);
    // Devices with a zero-sized binary get a null pointer, which OpenCL skips.
    vxr_vector<unsigned char*> pointers(numDevices, nullptr);
    for (cl_uint i = 0; i < numDevices; ++i) {
        binaries[i].assign(sizes[i], 0);
        pointers[i] = binaries[i].empty() ? nullptr : binaries[i].data();
    }
    status = pCL->clGetProgramInfo(*pProgram, CL_PROGRAM_BINARIES, pointers.size() * sizeof(unsigned char*),
                                   pointers.data(), nullptr);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"clGetProgramInfo(CL_PROGRAM_BINARIES) failed (%d)",
                         static_cast<int>(status));
    // VXRByteArray holds at most 0xFFFFFFFF bytes; a larger binary fails here with *pProgram built
    // but nothing kept, so the next call compiles again.
    VXR_CHECK_RETURN_MSG(binaries[0].size() <= std::numeric_limits<uint32_t>::max(), kScope, VXR_FAIL,
                         L"CreateProgram() binary of %I64u bytes too large",
                         static_cast<unsigned long long>(binaries[0].size()));

    // A binary is kept whole or not at all: an entry without its bytes would serve every later
    // device of this kind an empty binary.
    m_binaries.emplace_back(deviceName, deviceType);
    VXRByteArray& kept = m_binaries.back().binary;
    try {
        kept.SetSize(static_cast<uint32_t>(binaries[0].size()));
    } catch (const std::bad_alloc&) {
        m_binaries.pop_back();
        throw;
    }
    // An empty binary keeps a zero-length entry; memcpy is skipped because its data pointer may be
    // null.
    if (!binaries[0].empty()) memcpy(kept.GetData(), binaries[0].data(), binaries[0].size());
    *pHash = m_hash;
    return VXR_OK;
}

// Shared by both source kinds: looks in the device's cache under a key of content and options, and
// otherwise builds from the text and writes the resulting binary back under that key, so a later
// device or run finds it.
VXR_RESULT VXRCProgram::CompileSource(cl_program* pProgram, cl_context context, cl_device_id deviceId,
                                      VXRDeviceCompute* pDevice, const uint8_t* pContent, size_t size) {
    const CLFunctionTable* pCL = TableOf(pDevice);
    VXR_CHECK_RETURN_MSG(pCL != nullptr, kScope, VXR_NOT_INITIALIZED, L"Compile() compute library not loaded");
    const uint64_t key = VXRProgramContentKey(pContent, size, m_options.c_str());

    // A cache hit returns without writing anything back.
    if (BuildFromCache(pCL, pDevice, key, pProgram, context, deviceId, m_options)) return VXR_OK;

    cl_int status = CL_SUCCESS;
    // An empty text has no bytes to point at; a length of 0 with a pointer would mean
    // "up to the terminator", which this text does not have.
    const char* pText = size != 0 ? reinterpret_cast<const char*>(pContent) : nullptr;
    *pProgram = pCL->clCreateProgramWithSource(context, 1, &pText, &size, &status);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"clCreateProgramWithSource() failed (%d)", static_cast<int>(status));

    status = pCL->clBuildProgram(*pProgram, 1, &deviceId, m_options.c_str(), nullptr, nullptr);
    // On a build failure the log is read for the message; if the log itself cannot be read, that
    // query's failure is reported instead of the build's.
    if (status == kBuildProgramFailure) {
        vxr_string log;
        const cl_int logStatus = FetchBuildLog(pCL, *pProgram, deviceId, &log);
        VXR_CHECK_OPENCL_MSG(logStatus, kScope, L"clGetProgramBuildInfo() failed (%d)", static_cast<int>(logStatus));
        VXR_CHECK_OPENCL_MSG(status, kScope, L"clBuildProgram() failed (%hs)", log.c_str());
    }
    // Reports any build failure other than the one handled above.
    VXR_CHECK_OPENCL_MSG(status, kScope, L"clBuildProgram() failed (%d)", static_cast<int>(status));

    vxr_vector<uint8_t> binary;
    // A failed fetch returns with the built handle left in *pProgram and nothing cached.
    const VXR_RESULT fetched = FetchBinary(pCL, *pProgram, &binary);
    if (fetched != VXR_OK) return fetched;
    VXRCacheStream* pCache = CacheOf(pDevice);
    // The cache write is skipped when the device has no cache; the handle is returned either way.
    if (pCache != nullptr) pCache->Write(key, binary.data(), binary.size());
    return VXR_OK;
}

// Reads a whole file into *pData, failing on a file that cannot be opened, a size below zero or
// above 0xFFFFFFFF, or a read error.
VXR_RESULT VXRCProgram::LoadFileIntoMemory(const wchar_t* path, vxr_vector<uint8_t>* pData) {
    VXR_CHECK_POINTER(path, kScope);
    VXR_CHECK_POINTER(pData, kScope);
    // The path is opened as it stands: as a URL, escapes in a file name would be decoded.
    VXRInterfacePtr_T<VXRDataStream> pFile;
    const VXR_RESULT opened = VXROpenDataStream(path, VXR_STREAM_OPEN_READ, VXR_FILE_SHARE_READ, &pFile);
    VXR_CHECK_RESULT_MSG(opened, kScope, L"LoadFileIntoMemory(%s) VXROpenDataStream() failed with error%d", path,
                         static_cast<int>(opened));
    // A success with no stream is still a failure.
    if (pFile == nullptr) return VXR_FAIL;

    int64_t size = 0;
    VXR_RESULT result = pFile->GetSize(&size);
    if (result == VXR_OK && (size < 0 || static_cast<uint64_t>(size) > std::numeric_limits<uint32_t>::max())) {
        result = VXR_FAIL;
    }
    VXR_CHECK_RESULT_MSG(result, kScope, L"LoadFileIntoMemory(%s) Read() failed with error%d", path,
                         static_cast<int>(result));
    // The buffer takes the reported size up front; the loop then reads until it is full, since one
    // Read may return fewer bytes.
    pData->assign(static_cast<size_t>(size), 0);
    size_t total = 0;
    do {
        size_t read = 0;
        result = pFile->Read(pData->data() + total, pData->size() - total, &read);
        VXR_CHECK_RESULT_MSG(result, kScope, L"LoadFileIntoMemory(%s) Read() failed with error%d", path,
                             static_cast<int>(result));
        total += read;
        // A read of zero bytes means the file ended early; stopping here keeps the loop from
        // spinning.
        if (read == 0) break;
    } while (total < pData->size());
    // A file that shrank while being read keeps only what was there.
    pData->resize(total);
    pFile->Close();
    return VXR_OK;
}

// ---- the three kinds ---------------------------------------------------------------

VXRCProgramSource::VXRCProgramSource(uint64_t id, size_t size, const uint8_t* pText, const char* options,
                                     const vxr_wstring& identity)
    : VXRCProgram(id, options, identity) {
    // The cast keeps every byte because RegisterKernelSource rejects sizes above 0xFFFFFFFF. The
    // text is copied, so the caller's buffer need not outlive registration.
    m_source.SetSize(static_cast<uint32_t>(size));
    if (size != 0) memcpy(m_source.GetData(), pText, size);
}

VXR_RESULT VXRCProgramSource::Compile(cl_program* pProgram, cl_context context, cl_device_id deviceId,
                                      VXRDeviceCompute* pDevice) {
    // Compiles the copy taken at registration, so later changes to the caller's buffer have no
    // effect.
    return CompileSource(pProgram, context, deviceId, pDevice, m_source.GetData(), m_source.GetSize());
}

VXRCProgramSourceFile::VXRCProgramSourceFile(uint64_t id, const wchar_t* path, const char* options,
                                             const vxr_wstring& identity)
    : VXRCProgram(id, options, identity), m_path(path) {}

// Re-reads the file on each CreateProgram and stores its content key as m_hash; a changed key, or
// a file that cannot be read, drops the kept binaries so no device is served a binary of old text.
void VXRCProgramSourceFile::Refresh() {
    vxr_vector<uint8_t> content;
    if (LoadFileIntoMemory(m_path.c_str(), &content) != VXR_OK) {
        // With no kept binary, CreateProgram goes on to Compile, which reads the file again and
        // reports a failure that persists.
        m_hash = 0xFFFFFFFFFFFFFFFFull;
        DropBinaries();
        return;
    }
    const uint64_t key = VXRProgramContentKey(content.data(), content.size(), m_options.c_str());
    if (key != m_hash) {
        m_hash = key;
        DropBinaries();
    }
}

VXR_RESULT VXRCProgramSourceFile::Compile(cl_program* pProgram, cl_context context, cl_device_id deviceId,
                                          VXRDeviceCompute* pDevice) {
    // Reads the file afresh, so the build uses the text as it is now.
    vxr_vector<uint8_t> content;
    const VXR_RESULT loaded = LoadFileIntoMemory(m_path.c_str(), &content);
    VXR_CHECK_RESULT_MSG(loaded, kScope, L"BinaryProgram::Compile() LoadFileIntoMemory(%s) failed with error%d",
                         m_path.c_str(), static_cast<int>(loaded));
    return CompileSource(pProgram, context, deviceId, pDevice, content.data(), content.size());
}

// Copies the registered bytes, so the caller's buffer need not outlive registration; no size limit
// is checked for them at registration.
VXRCProgramIRBinary::VXRCProgramIRBinary(uint64_t id, size_t size, const uint8_t* pBytes, const char* options,
                                         const vxr_wstring& identity)
    : VXRCProgram(id, options, identity), m_binary(pBytes, pBytes + size) {}

// Same order as CompileSource, but the library builds from the registered bytes rather than text;
// the cache is keyed on those bytes and the options.
VXR_RESULT VXRCProgramIRBinary::Compile(cl_program* pProgram, cl_context context, cl_device_id deviceId,
                                        VXRDeviceCompute* pDevice) {
    const CLFunctionTable* pCL = TableOf(pDevice);
    VXR_CHECK_RETURN_MSG(pCL != nullptr, kScope, VXR_NOT_INITIALIZED, L"Compile() compute library not loaded");
    const uint64_t key = VXRProgramContentKey(m_binary.data(), m_binary.size(), m_options.c_str());
    if (BuildFromCache(pCL, pDevice, key, pProgram, context, deviceId, m_options)) return VXR_OK;

    cl_int binaryStatus = CL_SUCCESS;
    cl_int status = CL_SUCCESS;
    size_t size = m_binary.size();
    const unsigned char* binaries[1] = {m_binary.data()};
    *pProgram = pCL->clCreateProgramWithBinary(context, 1, &deviceId, &size, binaries, &binaryStatus, &status);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"BinaryProgram::Compile() clCreateProgramWithBinary() failed (%d)",
                         static_cast<int>(status));
    status = pCL->clBuildProgram(*pProgram, 1, &deviceId, m_options.c_str(), nullptr, nullptr);
    vxr_string log;
    // The log is read only on a build failure; a failed log read leaves it empty and the build
    // status alone is reported.
    if (status == kBuildProgramFailure) FetchBuildLog(pCL, *pProgram, deviceId, &log);
    VXR_CHECK_OPENCL_MSG(status, kScope, L"clBuildProgram() failed (%d); Error:%hs", static_cast<int>(status),
                         log.c_str());

    vxr_vector<uint8_t> binary;
    const VXR_RESULT fetched = FetchBinary(pCL, *pProgram, &binary);
    if (fetched != VXR_OK) return fetched;
    VXRCacheStream* pCache = CacheOf(pDevice);
    if (pCache != nullptr) pCache->Write(key, binary.data(), binary.size());
    return VXR_OK;
}

// ---- the registry ------------------------------------------------------------------

VXRProgramsCompute& VXRProgramsCompute::Get() {
    // Constructed on first call; C++ runs that construction once even when threads race to it.
    static VXRProgramsComputeImpl s_registry;
    return s_registry;
}

namespace {

// Picks which of the three program classes Register creates when no existing program matches.
enum class ProgramKind { Source, SourceFile, IRBinary };

// Finds or creates the program and hands out the kernel's identifier (steps under the lock).
VXR_RESULT Register(VXR_KERNEL_ID* pKernelId, const char* kernelName, ProgramKind kind, const vxr_wstring& identity,
                    const char* options, size_t dataSize, const uint8_t* data, const wchar_t* filepath) {
    // Null and empty options become the same text, so they match the same program.
    const vxr_string optionText(options != nullptr ? options : "");
    VXRLock lock(&s_registryLock, VXR_INFINITE);
    ProgramPtr program;
    // A program with equal identity and options is reused, and the data, path and kind given this
    // time are ignored.
    for (const ProgramPtr& candidate : s_programs) {
        if (candidate->GetIdentity() == identity && candidate->GetOptions() == optionText) {
            program = candidate;
            break;
        }
    }
    if (program == nullptr) {
        const uint64_t id = s_nextProgramId++;
        switch (kind) {
            case ProgramKind::Source:
                program = new VXRCProgramSource(id, dataSize, data, optionText.c_str(), identity);
                break;
            case ProgramKind::SourceFile:
                program = new VXRCProgramSourceFile(id, filepath, optionText.c_str(), identity);
                break;
            case ProgramKind::IRBinary:
                program = new VXRCProgramIRBinary(id, dataSize, data, optionText.c_str(), identity);
                break;
        }
        s_programs.push_back(program);
    }
    const VXR_KERNEL_ID kernelId = program->AddKernel(kernelName);
    // An existing entry already holds this name and program; keeping it keeps the text
    // handed out by GetKernelName where it was. Name and program are recorded together, and
    // the identifier is handed out only then: a registration that fails for want of memory
    // leaves no half entry and is made whole by the next one.
    const auto named = s_kernelNames.emplace(kernelId, vxr_string(kernelName));
    try {
        s_kernelPrograms.emplace(kernelId, program);
    } catch (const std::bad_alloc&) {
        if (named.second) s_kernelNames.erase(named.first);
        throw;
    }
    *pKernelId = kernelId;
    return VXR_OK;
}

// Callers hold the registry lock; an unknown identifier gives an empty pointer.
ProgramPtr FindProgram(VXR_KERNEL_ID kernelId) {
    auto found = s_kernelPrograms.find(kernelId);
    return found != s_kernelPrograms.end() ? found->second : ProgramPtr();
}

}  // namespace

VXR_RESULT VXRProgramsComputeImpl::RegisterKernelSourceFile(VXR_KERNEL_ID* pKernelId, const char* kernelName,
                                                            const wchar_t* filepath, const char* options) try {
    // The path text is the identity, so two spellings of one file register two programs, and a
    // path seen before with the same options returns the first program.
    VXR_CHECK_RETURN_MSG(filepath != nullptr, kScope, VXR_INVALID_ARG,
                         L"RegisterKernelSourceFile() invalid param: filepath==NULL");
    VXR_CHECK_POINTER(pKernelId, kScope);
    VXR_CHECK_POINTER(kernelName, kScope);
    return Register(pKernelId, kernelName, ProgramKind::SourceFile, vxr_wstring(filepath), options, 0, nullptr,
                    filepath);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRProgramsComputeImpl::RegisterKernelSource(VXR_KERNEL_ID* pKernelId, const char* kernelName,
                                                        size_t dataSize, const uint8_t* data, const char* options) try {
    VXR_CHECK_RETURN_MSG(data != nullptr, kScope, VXR_INVALID_ARG, L"RegisterKernelSource() invalid param: data==NULL");
    VXR_CHECK_POINTER(pKernelId, kScope);
    VXR_CHECK_POINTER(kernelName, kScope);
    // Source text is stored in a VXRByteArray, whose size is 32-bit.
    VXR_CHECK_RETURN_MSG(dataSize <= std::numeric_limits<uint32_t>::max(), kScope, VXR_INVALID_ARG,
                         L"RegisterKernelSource() invalid param: dataSize too large");
    // The identity is the text before its first zero byte. Each byte stands for itself,
    // so texts that differ only in bytes that are not valid UTF-8 stay different programs.
    vxr_wstring identity;
    // Example: the bytes 'a', 'b', 0, 'c', 'd' with dataSize 5 give identity "ab", the same as the
    // text "ab" alone, so the later registration reuses the earlier program and its text.
    for (size_t i = 0; i < dataSize && data[i] != 0; ++i) identity.push_back(static_cast<wchar_t>(data[i]));
    return Register(pKernelId, kernelName, ProgramKind::Source, identity, options, dataSize, data, nullptr);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRProgramsComputeImpl::RegisterKernelBinary(VXR_KERNEL_ID* pKernelId, const char* kernelName,
                                                        size_t dataSize, const uint8_t* data, const char* options) try {
    VXR_CHECK_RETURN_MSG(data != nullptr, kScope, VXR_INVALID_ARG, L"RegisterKernelBinary() invalid param: data==NULL");
    VXR_CHECK_POINTER(pKernelId, kScope);
    VXR_CHECK_POINTER(kernelName, kScope);
    // Binaries are told apart by the address they were registered from.
    const vxr_wstring identity =
        vxr_string_format(L"%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
    return Register(pKernelId, kernelName, ProgramKind::IRBinary, identity, options, dataSize, data, nullptr);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRProgramsComputeImpl::GetProgramHash(VXR_KERNEL_ID kernelId, uint64_t* pHash) try {
    VXR_CHECK_POINTER(pHash, kScope);
    VXRLock lock(&s_registryLock, VXR_INFINITE);
    const ProgramPtr program = FindProgram(kernelId);
    // An unregistered identifier yields VXR_INVALID_ARG.
    if (program == nullptr) return VXR_INVALID_ARG;
    *pHash = program->GetHash();
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRProgramsComputeImpl::GetProgram(VXR_KERNEL_ID kernelId, cl_program* pProgram, uint64_t* pHash,
                                              VXRDeviceCompute* pDevice) try {
    // The lock covers the build as well: a program's kept binaries and hash change there,
    // and two devices may ask for one program from two threads.
    VXRLock lock(&s_registryLock, VXR_INFINITE);
    const ProgramPtr program = FindProgram(kernelId);
    // Both maps must know the identifier; Register fills them together.
    if (program == nullptr || s_kernelNames.find(kernelId) == s_kernelNames.end()) return VXR_INVALID_ARG;
    VXR_CHECK_RESULT_MSG(program->CreateProgram(pProgram, pHash, pDevice), kScope, L"GetKernel.CreateProgram failed");
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

const char* VXRProgramsComputeImpl::GetKernelName(VXR_KERNEL_ID kernelId) {
    VXRLock lock(&s_registryLock, VXR_INFINITE);
    auto found = s_kernelNames.find(kernelId);
    // The returned text lives in a map node, which does not move and whose entry a later emplace
    // never replaces, so it stays valid after the lock is released.
    return found != s_kernelNames.end() ? found->second.c_str() : nullptr;
}
