// Buffers: a block of bytes in the memory of one device, owned or attached (the
// caller's memory), with observers told when the buffer lets go of its memory.
#pragma once

#include "dataimpl.h"
#include "vxr/data.h"
#include "vxr/interface.h"

class VXR_CORE_API VXRBufferImpl : public vxr::VXRInterfaceImpl<vxr::VXRBufferEx>,
                                   public VXRDataImpl,
                                   public vxr::VXRObservableImpl<vxr::VXRBufferObserver> {
public:
    explicit VXRBufferImpl(vxr::VXRContextEx* pContext);
    // Tells the observers, then gives the memory back to its device.
    ~VXRBufferImpl() override;

    VXR_RESULT QueryInterface(const vxr::VXRGuid& interfaceID, void** ppInterface) override;

    // VXRData
    vxr::VXR_MEMORY_TYPE GetMemoryType() override;
    VXR_RESULT Duplicate(vxr::VXR_MEMORY_TYPE type, vxr::VXRData** ppData) override;
    VXR_RESULT Convert(vxr::VXR_MEMORY_TYPE type) override;
    vxr::VXR_DATA_TYPE GetDataType() override;

    // VXRBuffer
    size_t GetSize() override;
    void* GetNative() override;
    void AddObserver(vxr::VXRBufferObserver* pObserver) override;
    void RemoveObserver(vxr::VXRBufferObserver* pObserver) override;
    using VXRPropertyStorageImpl::AddObserver;
    using VXRPropertyStorageImpl::RemoveObserver;

    // VXRBufferEx
    VXR_RESULT Fill(size_t dstOffset, size_t dstSize, const void* pPattern, size_t patternSize) override;
    VXR_RESULT CopyToBuffer(vxr::VXRBuffer* pDest, size_t dstOffset, size_t srcOffset, size_t size) override;

    // Allocates size bytes on the context's device of type.
    virtual VXR_RESULT Alloc(vxr::VXR_MEMORY_TYPE type, size_t size);
    // Wraps memory the caller owns (a host pointer, or a native memory object).
    virtual VXR_RESULT Attach(vxr::VXR_MEMORY_TYPE type, void* pNative, size_t size);

    // A copy in memory of type, with one reference for the caller.
    VXR_RESULT Duplicate(vxr::VXR_MEMORY_TYPE type, VXRBufferImpl** ppBuffer);

private:
    vxr::VXRDevice* m_pDevice;
    void* m_pMemory;
    size_t m_size;
    bool m_bAttached;
};

// Copies size bytes of a data object's memory (pSrc, in the memory of sourceType) into
// fresh memory of type (pDst): host to host, host to device, or device to host. The
// duplicates of buffers and audio buffers share it; failures trace under scope.
VXR_RESULT VXRCopyDataMemory(VXRDataImpl* pSource, vxr::VXR_MEMORY_TYPE sourceType, vxr::VXR_MEMORY_TYPE type,
                             void* pDst, void* pSrc, size_t size, const wchar_t* scope);
