// Compute kernels and the process-wide registry of compute programs.
//
// A client registers a program (OpenCL C text, an OpenCL C file or an intermediate
// binary) with the name of one kernel in it and receives a kernel identifier; the
// compute device later turns that identifier into a launchable kernel object
// (VXRDeviceCompute::GetKernel). The order of the operations of these interfaces is
// part of the contract between the core library and the plug-ins, which call them
// through their virtual tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vxr/data.h"
#include "vxr/interface.h"
#include "vxr/platform.h"
#include "vxr/result.h"

// The native handles of the compute library, declared as its own headers declare them
// so that users of these interfaces need not include those headers.
typedef struct _cl_program* cl_program;
typedef struct _cl_kernel* cl_kernel;

namespace vxr {

class VXRDeviceCompute;

// Identifier of a registered kernel: one process-wide counter from 0, never reused.
typedef uint64_t VXR_KERNEL_ID;

// One entry function of a program built for one compute device. Memory objects set as
// arguments are held by the kernel until the next successful launch, so a caller may
// let its planes and buffers go right after setting them. One thread at a time.
class VXR_CORE_API VXRKernelCompute : public virtual VXRInterface {
public:
    VXR_DECLARE_IID(0x94815701, 0x6c84, 0x4ba6, 0xa9, 0xfe, 0xe9, 0xad, 0x40, 0xf8, 0x08, 0x08)

    virtual cl_kernel GetNative() = 0;
    // The plane's own image.
    virtual VXR_RESULT SetArgPlane(size_t index, VXRPlane* pPlane) = 0;
    // Views of the plane's image under another channel order and data type.
    virtual VXR_RESULT SetArgPlaneRGBA(size_t index, VXRPlane* pPlane) = 0;           // RGBA, uint8
    virtual VXR_RESULT SetArgPlaneBGRA(size_t index, VXRPlane* pPlane) = 0;           // BGRA, uint8
    virtual VXR_RESULT SetArgPlaneRGBA4(size_t index, VXRPlane* pPlane) = 0;          // RGBA, uint32
    virtual VXR_RESULT SetArgPlaneBGRA4(size_t index, VXRPlane* pPlane) = 0;          // BGRA, uint32
    virtual VXR_RESULT SetArgPlaneY(size_t index, VXRPlane* pPlane) = 0;              // R, uint8
    virtual VXR_RESULT SetArgPlaneY4(size_t index, VXRPlane* pPlane) = 0;             // R, uint32
    virtual VXR_RESULT SetArgPlaneUV(size_t index, VXRPlane* pPlane) = 0;             // RG, uint8
    virtual VXR_RESULT SetArgPlaneUV4(size_t index, VXRPlane* pPlane) = 0;            // RG, uint32
    virtual VXR_RESULT SetArgPlaneYNorm(size_t index, VXRPlane* pPlane) = 0;          // R, unorm8
    virtual VXR_RESULT SetArgPlaneUVNorm(size_t index, VXRPlane* pPlane) = 0;         // RG, unorm8
    virtual VXR_RESULT SetArgPlaneUV2Norm(size_t index, VXRPlane* pPlane) = 0;        // RG, unorm16
    virtual VXR_RESULT SetArgPlaneBGRANorm(size_t index, VXRPlane* pPlane) = 0;       // BGRA, unorm8
    virtual VXR_RESULT SetArgPlaneRGBAFloat(size_t index, VXRPlane* pPlane) = 0;      // RGBA, float
    virtual VXR_RESULT SetArgPlaneUV2SignedNorm(size_t index, VXRPlane* pPlane) = 0;  // RG, snorm16
    // A buffer over the plane's image memory.
    virtual VXR_RESULT SetArgPlaneAsBuffer(size_t index, VXRPlane* pPlane) = 0;
    virtual VXR_RESULT SetArgBuffer(size_t index, VXRBuffer* pBuffer) = 0;
    virtual VXR_RESULT SetArgInt32(size_t index, int32_t data) = 0;
    virtual VXR_RESULT SetArgInt64(size_t index, int64_t data) = 0;
    virtual VXR_RESULT SetArgFloat(size_t index, float data) = 0;
    virtual VXR_RESULT SetArgBlob(size_t index, size_t dataSize, const void* pData) = 0;
    // The work-group size the kernel source fixes (zeros when it fixes none).
    virtual VXR_RESULT GetCompileWorkgroupSize(size_t workgroupSize[3]) = 0;
    // Launches on the device's queue and waits for the whole queue to finish.
    virtual VXR_RESULT Enqueue(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                               const size_t* localSize) = 0;
    // Launches without waiting.
    virtual VXR_RESULT EnqueueNoFlush(size_t dimension, const size_t* globalOffset, const size_t* globalSize,
                                      const size_t* localSize) = 0;
};

// The process-wide registry of compute programs (not reference counted). Registration
// may happen before any compute device exists; registering the same kernel of the same
// program again answers the same identifier.
class VXR_CORE_API VXRProgramsCompute {
public:
    // The registry, created on first use and kept to process exit.
    static VXRProgramsCompute& Get();

    virtual ~VXRProgramsCompute() {}
    // The program is the OpenCL C file at filepath, read whenever a device needs it.
    virtual VXR_RESULT RegisterKernelSourceFile(VXR_KERNEL_ID* pKernelId, const char* kernelName,
                                                const wchar_t* filepath, const char* options) = 0;
    // The program is the OpenCL C text of dataSize bytes (copied; no terminator needed).
    virtual VXR_RESULT RegisterKernelSource(VXR_KERNEL_ID* pKernelId, const char* kernelName, size_t dataSize,
                                            const uint8_t* data, const char* options) = 0;
    // The program is an intermediate binary of dataSize bytes (copied). Binaries are
    // told apart by the address of the buffer they were registered from.
    virtual VXR_RESULT RegisterKernelBinary(VXR_KERNEL_ID* pKernelId, const char* kernelName, size_t dataSize,
                                            const uint8_t* data, const char* options) = 0;
    // The stored hash of the kernel's program: 0 except for file programs that have been
    // asked for a build (the content key of the file then).
    virtual VXR_RESULT GetProgramHash(VXR_KERNEL_ID kernelId, uint64_t* pHash) = 0;
    // Makes sure the kernel's program exists and is built for pDevice. *pProgram is in and
    // out: the handle the caller holds for this kernel (or null), then the one to use.
    virtual VXR_RESULT GetProgram(VXR_KERNEL_ID kernelId, cl_program* pProgram, uint64_t* pHash,
                                  VXRDeviceCompute* pDevice) = 0;
    // The registered kernel name (valid to process exit), or null for an unknown identifier.
    virtual const char* GetKernelName(VXR_KERNEL_ID kernelId) = 0;
};

// A file of the on-disk cache of compiled program binaries: 64-bit keys to byte blocks.
// It has no interface identifier of its own.
class VXR_CORE_API VXRCacheStream : public virtual VXRInterface {
public:
    // Fills *pData with the block first stored under key; leaves it untouched when the
    // key is not stored. Always VXR_OK.
    virtual VXR_RESULT Read(uint64_t key, vxr_vector<uint8_t>* pData) = 0;
    // Appends the block under key.
    virtual VXR_RESULT Write(uint64_t key, const void* pData, size_t size) = 0;
};

}  // namespace vxr
