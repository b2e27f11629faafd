// The host-memory device (VXR_MEMORY_HOST): buffers and surfaces in process memory
// from vxr_alloc, reference counted per block, with a guard pattern behind every
// payload that detects writes past its end.
//
// One block is one allocation of size + 32 + 16 bytes:
//   0..31             the block descriptor {refCounter, size, block}, padded to 32
//   32..32+size-1     the payload; the handle the device hands out is its address
//   32+size..+15      the guard, a copy of s_block
// A host surface is one block holding all its planes one after the other.
#pragma once

#include "deviceimpl.h"

// The descriptor at the start of every block.
struct VXRHostBlockDesc {
    int32_t refCounter;  // references; changed atomically
    uint32_t size;       // payload bytes
    void* block;         // byte 0 of the allocation
};
static_assert(offsetof(VXRHostBlockDesc, size) == 4, "layout of the block descriptor");
static_assert(offsetof(VXRHostBlockDesc, block) == 8, "layout of the block descriptor");
static_assert(sizeof(VXRHostBlockDesc) <= 32, "the descriptor fits its area");

class VXR_CORE_API VXRDeviceHostImpl : public VXRDeviceImpl_T<vxr::VXRDeviceHost> {
public:
    // Bytes before the payload (the descriptor rounded up to 32) and after it.
    static const size_t s_header_size = 32;
    static const size_t s_extension_size = 16;
    // The guard pattern: 0x00 followed by 2 to 16.
    static const uint8_t s_block[s_extension_size];
    // The largest payload a block can hold (its size is kept in 32 bits).
    static const size_t s_max_size = 0xFFFFFFFFu - s_header_size - s_extension_size;

    explicit VXRDeviceHostImpl(vxr::VXRContextEx* pContext);
    ~VXRDeviceHostImpl() override;

    VXR_RESULT AllocBuffer(size_t size, void** ppHandle) override;
    VXR_RESULT AquireBuffer(void* handle, bool attached) override;
    VXR_RESULT ReleaseBuffer(void* handle, bool attached) override;
    VXR_RESULT CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size) override;
    VXR_RESULT CopyBufferToHost(void* pDestHost, void* pSrc, size_t srcOffset, size_t size, bool blocking) override;
    VXR_RESULT CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                  bool blocking) override;
    VXR_RESULT CreateSurface(vxr::VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                             vxr::VXRSurfaceData* pData) override;
    VXR_RESULT AdjustInnerSurface(vxr::VXR_SURFACE_FORMAT* pFormat, int32_t width, int32_t height, int32_t hPitch,
                                  void* pNative, vxr::VXRSurfaceData* pData) override;
    VXR_RESULT ReleaseSurface(vxr::VXRSurfaceData* pData, bool attached) override;
    VXR_RESULT MapSurfaceToHost(vxr::VXRSurfaceData* pSrc, vxr::VXRSurfaceData* pDst, int32_t x, int32_t y,
                                int32_t width, int32_t height, bool read, bool writeBack,
                                ResourceHolder** ppHolder) override;
    VXR_RESULT CopySurfaceRegion(vxr::VXRSurfaceData* pDst, int32_t dstX, int32_t dstY, vxr::VXRSurfaceData* pSrc,
                                 int32_t srcX, int32_t srcY, int32_t width, int32_t height) override;

    // The descriptor of the block whose payload starts at handle.
    static VXRHostBlockDesc* GetBlockDesc(void* handle) {
        return reinterpret_cast<VXRHostBlockDesc*>(static_cast<uint8_t*>(handle) - s_header_size);
    }
};

// Creates the host-memory device for a context, with one reference for the caller.
VXR_CORE_API VXR_RESULT VXRCreateDeviceHost(vxr::VXRContextEx* pContext, vxr::VXRDevice** ppDevice);
