// Buffers.
#include "bufferimpl.h"

#include "vxr/check.h"
#include "vxr/context.h"

using namespace vxr;

namespace {

constexpr wchar_t kScope[] = L"VXRBufferImpl";

// True when [offset, offset + size) lies inside [0, total).
bool RangeInside(size_t offset, size_t size, size_t total) { return size <= total && offset <= total - size; }

}  // namespace

// Copies size bytes from offset 0, choosing the device by direction. Host to host uses the host
// device's CopyBuffer. Host to another type has the target type's device upload with
// CopyBufferFromHost. Every other pair has the source type's device write into pDst with
// CopyBufferToHost. For example, source HOST and target type T call the T device's
// CopyBufferFromHost.
VXR_RESULT VXRCopyDataMemory(VXRDataImpl* pSource, VXR_MEMORY_TYPE sourceType, VXR_MEMORY_TYPE type, void* pDst,
                             void* pSrc, size_t size, const wchar_t* scope) {
    if (type == VXR_MEMORY_HOST && sourceType == VXR_MEMORY_HOST) {
        VXRDevice* pDevice = pSource->GetDeviceOfType(type);
        VXR_CHECK_RESULT_MSG(pDevice->CopyBuffer(pDst, 0, pSrc, 0, size), scope,
                             L"pDevice->CopyBuffer(pDst, 0, pSrc, 0, size)");
    } else if (sourceType == VXR_MEMORY_HOST) {
        VXRDevice* pDevice = pSource->GetDeviceOfType(type);
        VXR_CHECK_RESULT_MSG(pDevice->CopyBufferFromHost(pDst, 0, pSrc, size, true), scope,
                             L"pDevice->CopyBufferFromHost(pDst, 0, pSrc, size, true)");
    } else {
        VXRDevice* pDevice = pSource->GetDeviceOfType(sourceType);
        VXR_CHECK_RETURN_MSG(pDevice != nullptr, scope, VXRDataImpl::NoDeviceResult(sourceType),
                             L"GetContext()->GetDevice(type) != NULL");
        VXR_CHECK_RESULT_MSG(pDevice->CopyBufferToHost(pDst, pSrc, 0, size, true), scope,
                             L"pDevice->CopyBufferToHost(pDst, pSrc, 0, size, true)");
    }
    return VXR_OK;
}

VXRBufferImpl::VXRBufferImpl(VXRContextEx* pContext)
    : VXRDataImpl(pContext), m_pDevice(nullptr), m_pMemory(nullptr), m_size(0), m_bAttached(false) {}

VXRBufferImpl::~VXRBufferImpl() {
    // The memory is still valid while the observers run.
    VXRObservableImpl<VXRBufferObserver>::NotifyObservers(&VXRBufferObserver::OnBufferMemoryRelease,
                                                          static_cast<VXRBuffer*>(this));
    // m_bAttached is passed so the release matches how the memory was obtained: Alloc and Convert
    // leave it false, and Attach sets it true and also passes true to AquireBuffer.
    if (m_pMemory != nullptr && m_pDevice != nullptr) {
        m_pDevice->ReleaseBuffer(m_pMemory, m_bAttached);
    }
    m_pMemory = nullptr;
    m_pDevice = nullptr;
}

VXR_RESULT VXRBufferImpl::QueryInterface(const VXRGuid& interfaceID, void** ppInterface) try {
    if (ppInterface == nullptr) {
        return VXR_INVALID_POINTER;
    }
    // Answers in order: the extended buffer interface, then the data base class, then VXRBuffer
    // explicitly. Only that last branch calls Acquire itself, giving the caller one reference. Any
    // other identifier gives VXR_NO_INTERFACE.
    if (VXRInterfaceImpl<VXRBufferEx>::QueryInterface(interfaceID, ppInterface) == VXR_OK) {
        return VXR_OK;
    }
    if (VXRDataImpl::QueryInterface(interfaceID, ppInterface) == VXR_OK) {
        return VXR_OK;
    }
    if (interfaceID == VXRBuffer::IID()) {
        *ppInterface = static_cast<VXRBuffer*>(this);
        Acquire();
        return VXR_OK;
    }
    return VXR_NO_INTERFACE;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_MEMORY_TYPE VXRBufferImpl::GetMemoryType() {
    return m_pDevice != nullptr ? m_pDevice->GetType() : VXR_MEMORY_UNKNOWN;
}

VXR_DATA_TYPE VXRBufferImpl::GetDataType() { return VXR_DATA_BUFFER; }

size_t VXRBufferImpl::GetSize() { return m_size; }

void* VXRBufferImpl::GetNative() { return m_pMemory; }

// Wrapped in try so that an out-of-memory error while the observer list grows is caught here
// rather than leaving the call.
void VXRBufferImpl::AddObserver(VXRBufferObserver* pObserver) try {
    VXRObservableImpl<VXRBufferObserver>::AddObserver(pObserver);
}
VXR_CATCH_OUT_OF_MEMORY_RETURN(kScope, void())

void VXRBufferImpl::RemoveObserver(VXRBufferObserver* pObserver) {
    VXRObservableImpl<VXRBufferObserver>::RemoveObserver(pObserver);
}

// Same check order as the other allocators: device, no memory yet, then a non-zero size. A failed
// AllocBuffer leaves every field unchanged.
VXR_RESULT VXRBufferImpl::Alloc(VXR_MEMORY_TYPE type, size_t size) try {
    VXRDevice* pDevice = nullptr;
    VXR_CHECK_RETURN_MSG((pDevice = GetDeviceOfType(type)) != nullptr, kScope, NoDeviceResult(type),
                         L"(pDevice = GetContext()->GetDevice(type)) != NULL");
    VXR_CHECK_RETURN_MSG(m_pMemory == nullptr, kScope, VXR_ALREADY_INITIALIZED, L"m_pMemory == NULL");
    VXR_CHECK_RETURN_MSG(size > 0, kScope, VXR_INVALID_ARG, L"size > 0");
    void* pMemory = nullptr;
    VXR_CHECK_RESULT_MSG(pDevice->AllocBuffer(size, &pMemory), kScope, L"pDevice->AllocBuffer(size, &pMemory)");
    m_pDevice = pDevice;
    m_pMemory = pMemory;
    // Memory allocated here is owned, so the destructor and Convert release it with the attach
    // flag false.
    m_bAttached = false;
    m_size = size;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRBufferImpl::Attach(VXR_MEMORY_TYPE type, void* pNative, size_t size) try {
    // Wraps caller memory without copying it. size is recorded as given and is not compared with
    // the native object, so Fill and CopyToBuffer bound their ranges by it.
    VXRDevice* pDevice = nullptr;
    VXR_CHECK_RETURN_MSG((pDevice = GetDeviceOfType(type)) != nullptr, kScope, NoDeviceResult(type),
                         L"(pDevice = GetContext()->GetDevice(type)) != NULL");
    VXR_CHECK_RETURN_MSG(m_pMemory == nullptr, kScope, VXR_ALREADY_INITIALIZED, L"m_pMemory == NULL");
    VXR_CHECK_RETURN_MSG(size > 0, kScope, VXR_INVALID_ARG, L"size > 0");
    VXR_CHECK_POINTER(pNative, kScope);
    m_bAttached = true;
    m_pDevice = pDevice;
    m_pMemory = pNative;
    // The device is told about the wrapped memory with the attach flag true, matching the flag
    // ReleaseBuffer gets in the destructor.
    pDevice->AquireBuffer(pNative, true);
    m_size = size;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRBufferImpl::Duplicate(VXR_MEMORY_TYPE type, VXRData** ppData) try {
    VXRBufferImpl* pBuffer = nullptr;
    // A null ppData passes through as null for the typed overload to report; *ppData is set only
    // on success.
    VXR_CHECK_RESULT_MSG(Duplicate(type, ppData != nullptr ? &pBuffer : nullptr), kScope, L"Duplicate(type, &pBuffer)");
    *ppData = static_cast<VXRData*>(pBuffer);
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRBufferImpl::Duplicate(VXR_MEMORY_TYPE type, VXRBufferImpl** ppBuffer) try {
    // The copy is allocated with this buffer's size on memory of the target type;
    // VXRDuplicateDataMemory runs this as its allocation step.
    const auto allocate = [this, type](VXRBufferImpl* pBuffer) -> VXR_RESULT {
        VXR_CHECK_RESULT_MSG(pBuffer->Alloc(type, GetSize()), kScope, L"pBuffer->Alloc(type, GetSize())");
        return VXR_OK;
    };
    return VXRDuplicateDataMemory(this, type, ppBuffer, allocate, kScope);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRBufferImpl::Convert(VXR_MEMORY_TYPE type) try {
    VXR_CHECK_RETURN_MSG(GetDeviceOfType(type) != nullptr, kScope, NoDeviceResult(type),
                         L"GetContext()->GetDevice(type) != NULL");
    VXR_CHECK_RETURN_MSG(m_pMemory != nullptr, kScope, VXR_NOT_INITIALIZED, L"m_pMemory != NULL");
    // The same type means there is nothing to move; the checks above still fail for a missing
    // device or an empty buffer.
    if (type == GetMemoryType()) {
        return VXR_OK;
    }
    VXRInterfacePtr_T<VXRBufferImpl> pTmpBuffer;
    VXR_CHECK_RESULT_MSG(Duplicate(type, &pTmpBuffer), kScope, L"Duplicate(type, &pTmpBuffer)");

    // Duplicate has already succeeded, so the old memory is released only once its replacement
    // exists, using its own attach flag. The new memory was allocated, so the flag becomes false.
    m_pDevice->ReleaseBuffer(m_pMemory, m_bAttached);
    m_bAttached = false;
    // The temporary gives its memory up, so releasing it frees nothing.
    m_pMemory = pTmpBuffer->m_pMemory;
    pTmpBuffer->m_pMemory = nullptr;
    pTmpBuffer->m_pDevice = nullptr;
    m_pDevice = GetDeviceOfType(type);
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRBufferImpl::Fill(size_t dstOffset, size_t dstSize, const void* pPattern, size_t patternSize) try {
    VXR_CHECK_RETURN_MSG(m_pDevice != nullptr, kScope, VXR_FAIL, L"Fill() - buffer has no memory");
    VXR_CHECK_POINTER(pPattern, kScope);
    VXR_CHECK_RETURN_MSG(patternSize > 0, kScope, VXR_INVALID_ARG, L"Fill() - pattern size cannot be 0");
    // The range test never computes offset + size, so it cannot wrap. Offset 96 and size 8 in a
    // 100-byte buffer give 8 <= 100 but 96 > 92, so the result is VXR_OUT_OF_RANGE. Repeating the
    // pattern is left to the device's FillBuffer.
    VXR_CHECK_RETURN_MSG(RangeInside(dstOffset, dstSize, m_size), kScope, VXR_OUT_OF_RANGE,
                         L"Fill() - range %I64u + %I64u is outside the buffer of %I64u bytes",
                         static_cast<uint64_t>(dstOffset), static_cast<uint64_t>(dstSize),
                         static_cast<uint64_t>(m_size));
    return m_pDevice->FillBuffer(m_pMemory, dstOffset, dstSize, pPattern, patternSize);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

VXR_RESULT VXRBufferImpl::CopyToBuffer(VXRBuffer* pDest, size_t dstOffset, size_t srcOffset, size_t size) try {
    VXR_CHECK_POINTER(pDest, kScope);
    // Both buffers must have the same memory type because one device, this buffer's, performs the
    // copy. A buffer with no memory fails here with VXR_FAIL.
    VXR_CHECK_RETURN_MSG(m_pDevice != nullptr && GetMemoryType() == pDest->GetMemoryType(), kScope, VXR_FAIL,
                         L"CopyToBuffer() - buffers must have memory of the same type");
    // Each range is tested against its own buffer. Copying 50 bytes from source offset 0 to
    // destination offset 60 of a 100-byte destination fails, since 60 > 100 - 50.
    VXR_CHECK_RETURN_MSG(RangeInside(srcOffset, size, m_size) && RangeInside(dstOffset, size, pDest->GetSize()), kScope,
                         VXR_OUT_OF_RANGE, L"CopyToBuffer() - %I64u bytes from %I64u to %I64u are outside the buffers",
                         static_cast<uint64_t>(size), static_cast<uint64_t>(srcOffset),
                         static_cast<uint64_t>(dstOffset));
    return m_pDevice->CopyBuffer(pDest->GetNative(), dstOffset, GetNative(), srcOffset, size);
}
VXR_CATCH_OUT_OF_MEMORY(kScope)
