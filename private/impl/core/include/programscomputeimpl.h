// The registry of compute programs and the program objects it owns: one OpenCL C
// program (text, file or intermediate binary) with its build options, the kernel
// identifiers handed out for it and the binaries it has built, one per device kind.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

#include <cstdint>
#include <map>

#include "vxr/compute.h"
#include "vxr/device.h"
#include "vxr/interface.h"
#include "vxr/strings.h"

// A growable byte block. Bytes beyond the size and up to the capacity are always zero.
class VXR_CORE_API VXRByteArray {
public:
    VXRByteArray() : m_pData(nullptr), m_size(0), m_capacity(0) {}
    VXRByteArray(const VXRByteArray& other);
    VXRByteArray& operator=(const VXRByteArray& other);
    virtual ~VXRByteArray();

    uint8_t* GetData() { return m_pData; }
    const uint8_t* GetData() const { return m_pData; }
    uint32_t GetSize() const { return m_size; }
    uint32_t GetCapacity() const { return m_capacity; }
    // Shrinking zeroes the bytes given up; growing past the capacity allocates
    // (size rounded down to a multiple of 1024) + 1024 zeroed bytes and keeps the content.
    void SetSize(uint32_t size);

private:
    uint8_t* m_pData;
    uint32_t m_size;
    uint32_t m_capacity;
};

// The key of a program's content under its build options: FNV-1a 64 over the content
// bytes, continued over the options text (without its terminator; null counts as empty).
VXR_CORE_API uint64_t VXRProgramContentKey(const void* pData, size_t size, const char* options);

// A program as the registry received it. Reference counted; answers only VXRInterface.
class VXR_CORE_API VXRCProgram : public vxr::VXRInterfaceImpl<vxr::VXRInterface> {
public:
    // One kept binary: built for a device of that name and memory type.
    struct VXRCProgramBinary {
        VXRCProgramBinary(const vxr::vxr_string& name, int32_t type) : deviceName(name), deviceType(type) {}
        vxr::vxr_string deviceName;
        int32_t deviceType;
        VXRByteArray binary;
    };

    VXRCProgram(uint64_t id, const char* options, const vxr::vxr_wstring& identity);
    ~VXRCProgram() override;

    virtual uint64_t GetHash() { return m_hash; }
    virtual uint64_t GetID() { return m_id; }
    virtual VXR_RESULT Reserved(uint32_t) { return VXR_NOT_IMPLEMENTED; }
    // Brings the stored hash and the kept binaries up to date with the content.
    virtual void Refresh() {}
    // Creates and builds a handle for one device into *pProgram, using and feeding the
    // device's program-binary cache.
    virtual VXR_RESULT Compile(cl_program* pProgram, cl_context context, cl_device_id deviceId,
                               vxr::VXRDeviceCompute* pDevice) = 0;
    // *pProgram in and out: the handle the caller holds (or null), then the one to use.
    virtual VXR_RESULT CreateProgram(cl_program* pProgram, uint64_t* pHash, vxr::VXRDeviceCompute* pDevice);

    // The identifier of the kernel name in this program; a new one from the process-wide
    // counter the first time. Called under the registry lock.
    vxr::VXR_KERNEL_ID AddKernel(const char* kernelName);

    const vxr::vxr_wstring& GetIdentity() const { return m_identity; }
    const vxr::vxr_string& GetOptions() const { return m_options; }
    size_t GetBinaryCount() const { return m_binaries.size(); }

    // Reads a whole file into *pData.
    static VXR_RESULT LoadFileIntoMemory(const wchar_t* path, vxr::vxr_vector<uint8_t>* pData);

protected:
    // Compiles content for one device, looking its binary up in the device's cache first
    // and storing it there after (the source kinds).
    VXR_RESULT CompileSource(cl_program* pProgram, cl_context context, cl_device_id deviceId,
                             vxr::VXRDeviceCompute* pDevice, const uint8_t* pContent, size_t size);
    void DropBinaries() { m_binaries.clear(); }

    uint64_t m_hash;
    uint64_t m_id;
    vxr::vxr_string m_options;
    vxr::vxr_vector<VXRCProgramBinary> m_binaries;
    std::map<vxr::vxr_string, vxr::VXR_KERNEL_ID, std::less<vxr::vxr_string>,
             vxr::vxr_allocator<std::pair<const vxr::vxr_string, vxr::VXR_KERNEL_ID>>>
        m_kernels;
    vxr::vxr_wstring m_identity;
};

class VXR_CORE_API VXRCProgramSource : public VXRCProgram {
public:
    VXRCProgramSource(uint64_t id, size_t size, const uint8_t* pText, const char* options,
                      const vxr::vxr_wstring& identity);
    VXR_RESULT Compile(cl_program* pProgram, cl_context context, cl_device_id deviceId,
                       vxr::VXRDeviceCompute* pDevice) override;

private:
    VXRByteArray m_source;
};

class VXR_CORE_API VXRCProgramSourceFile : public VXRCProgram {
public:
    VXRCProgramSourceFile(uint64_t id, const wchar_t* path, const char* options, const vxr::vxr_wstring& identity);
    // Re-reads the file: an unreadable file makes the hash all ones, a changed content
    // key becomes the hash; both drop the kept binaries.
    void Refresh() override;
    VXR_RESULT Compile(cl_program* pProgram, cl_context context, cl_device_id deviceId,
                       vxr::VXRDeviceCompute* pDevice) override;

private:
    vxr::vxr_wstring m_path;
};

class VXR_CORE_API VXRCProgramIRBinary : public VXRCProgram {
public:
    VXRCProgramIRBinary(uint64_t id, size_t size, const uint8_t* pBytes, const char* options,
                        const vxr::vxr_wstring& identity);
    VXR_RESULT Compile(cl_program* pProgram, cl_context context, cl_device_id deviceId,
                       vxr::VXRDeviceCompute* pDevice) override;

private:
    vxr::vxr_vector<uint8_t> m_binary;
};

class VXR_CORE_API VXRProgramsComputeImpl : public vxr::VXRProgramsCompute {
public:
    VXR_RESULT RegisterKernelSourceFile(vxr::VXR_KERNEL_ID* pKernelId, const char* kernelName,
                                        const wchar_t* filepath, const char* options) override;
    VXR_RESULT RegisterKernelSource(vxr::VXR_KERNEL_ID* pKernelId, const char* kernelName, size_t dataSize,
                                    const uint8_t* data, const char* options) override;
    VXR_RESULT RegisterKernelBinary(vxr::VXR_KERNEL_ID* pKernelId, const char* kernelName, size_t dataSize,
                                    const uint8_t* data, const char* options) override;
    VXR_RESULT GetProgramHash(vxr::VXR_KERNEL_ID kernelId, uint64_t* pHash) override;
    VXR_RESULT GetProgram(vxr::VXR_KERNEL_ID kernelId, cl_program* pProgram, uint64_t* pHash,
                          vxr::VXRDeviceCompute* pDevice) override;
    const char* GetKernelName(vxr::VXR_KERNEL_ID kernelId) override;
};
