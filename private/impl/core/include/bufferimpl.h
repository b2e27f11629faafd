// Buffers: a block of bytes in the memory of one device, owned or attached (the
// caller's memory), with observers told when the buffer lets go of its memory.
#pragma once

#include "dataimpl.h"
#include "vxr/check.h"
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

// The duplicate of a buffer or an audio buffer (T) in memory of type, with one reference for
// the caller: when neither side is host memory, through a temporary host copy; else a new T
// whose memory allocate(pCopy) makes like the source's (tracing its own failure) receives the
// bytes, the time stamp and the duration. Failures trace under scope.
template <class T, class Allocate>
VXR_RESULT VXRDuplicateDataMemory(T* pSource, vxr::VXR_MEMORY_TYPE type, T** ppCopy, Allocate allocate,
                                  const wchar_t* scope) {
    VXR_CHECK_RETURN_MSG(pSource->GetDeviceOfType(type) != nullptr, scope, VXR_NO_DEVICE,
                         L"GetContext()->GetDevice(type) != NULL");
    VXR_CHECK_RETURN_MSG(ppCopy != nullptr, scope, VXR_INVALID_POINTER, L"ppData != NULL");

    const vxr::VXR_MEMORY_TYPE sourceType = pSource->GetMemoryType();
    if (type != vxr::VXR_MEMORY_HOST && sourceType != vxr::VXR_MEMORY_HOST) {
        vxr::VXRInterfacePtr_T<T> pHostData;
        VXR_CHECK_RESULT_MSG(pSource->Duplicate(vxr::VXR_MEMORY_HOST, &pHostData), scope,
                             L"Duplicate(VXR_MEMORY_HOST, &pHostData)");
        VXR_CHECK_RESULT_MSG(pHostData->Duplicate(type, ppCopy), scope, L"pHostData->Duplicate(type, ppData)");
        return VXR_OK;
    }

    vxr::VXRInterfacePtr_T<T> pCopy(new T(pSource->GetContext()));
    const VXR_RESULT allocated = allocate(pCopy.GetPtr());
    if (allocated != VXR_OK) {
        return allocated;
    }
    // The helper traces its own failure.
    const VXR_RESULT copied = VXRCopyDataMemory(pSource, sourceType, type, pCopy->GetNative(), pSource->GetNative(),
                                                static_cast<size_t>(pSource->GetSize()), scope);
    if (copied != VXR_OK) {
        return copied;
    }
    pCopy->SetPts(pSource->GetPts());
    pCopy->SetDuration(pSource->GetDuration());
    *ppCopy = pCopy.Detach();
    return VXR_OK;
}
