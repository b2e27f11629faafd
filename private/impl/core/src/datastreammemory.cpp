// The memory stream: a growable block of bytes from the framework's allocator.
//
// A write replaces the bytes it covers and grows the stream when it runs past the
// end; nothing beyond the written range is lost. Sizes and positions are 32-bit: a
// write that would end beyond 4 GiB - 1 is refused. Seeks are clamped to the data.
#include <cstring>
#include <new>

#include "vxr/check.h"
#include "vxr/datastream.h"
#include "vxr/os.h"

namespace vxr {

namespace {

constexpr wchar_t kScope[] = L"VXRDataStreamMemoryImpl";

class VXRDataStreamMemoryImpl : public VXRInterfaceImpl<VXRDataStream> {
public:
    VXRDataStreamMemoryImpl() : m_pMemory(nullptr), m_size(0), m_capacity(0), m_pos(0) {}
    ~VXRDataStreamMemoryImpl() override { Close(); }

    VXR_RESULT Open(const wchar_t* /*pFileUrl*/, VXR_STREAM_OPEN /*eOpenType*/,
                    VXR_FILE_SHARE /*eShareType*/) override {
        return VXR_OK;
    }

    VXR_RESULT Close() override try {
        if (m_pMemory != nullptr) vxr_free(m_pMemory);
        m_pMemory = nullptr;
        m_size = 0;
        m_capacity = 0;
        m_pos = 0;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT Read(void* pData, size_t iSize, size_t* pRead) override try {
        VXR_CHECK_RETURN_MSG(pData != nullptr, kScope, VXR_INVALID_POINTER, L"Read() - pData==NULL");
        VXR_CHECK_RETURN_MSG(m_pMemory != nullptr, kScope, VXR_NOT_INITIALIZED, L"Read() - Stream is not allocated");
        size_t count = m_size - m_pos;
        if (iSize < count) count = iSize;
        if (count > 0) std::memcpy(pData, m_pMemory + m_pos, count);
        m_pos += static_cast<uint32_t>(count);
        if (pRead != nullptr) *pRead = count;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT Write(const void* pData, size_t iSize, size_t* pWritten) override try {
        VXR_CHECK_RETURN_MSG(pData != nullptr, kScope, VXR_INVALID_POINTER, L"Write() - pData==NULL");
        VXR_CHECK_RETURN_MSG(iSize <= static_cast<size_t>(UINT32_MAX - m_pos), kScope, VXR_OUT_OF_RANGE,
                             L"Write() - the stream cannot grow beyond 4 GiB");
        const uint32_t end = m_pos + static_cast<uint32_t>(iSize);
        if (end > m_capacity) {
            VXR_CHECK_RESULT_MSG(Reserve(end), kScope, L"Write() - Stream is not allocated");
        }
        if (iSize > 0) std::memcpy(m_pMemory + m_pos, pData, iSize);
        m_pos = end;
        if (end > m_size) m_size = end;
        if (pWritten != nullptr) *pWritten = iSize;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    // From the start, from the current position, or backwards from the end; the
    // result is clamped to the data.
    VXR_RESULT Seek(VXR_SEEK_ORIGIN eOrigin, int64_t iPosition, int64_t* pNewPosition) override try {
        int64_t base;
        int64_t target = 0;
        bool overflow = false;
        switch (eOrigin) {
            case VXR_SEEK_BEGIN:
                target = iPosition;
                break;
            case VXR_SEEK_CURRENT:
                base = m_pos;
                overflow = __builtin_add_overflow(base, iPosition, &target);
                if (overflow) target = iPosition > 0 ? INT64_MAX : INT64_MIN;
                break;
            case VXR_SEEK_END:
                base = m_size;
                overflow = __builtin_sub_overflow(base, iPosition, &target);
                if (overflow) target = iPosition > 0 ? INT64_MIN : INT64_MAX;
                break;
            default:
                target = m_pos;
                break;
        }
        if (target < 0) target = 0;
        if (target > static_cast<int64_t>(m_size)) target = m_size;
        m_pos = static_cast<uint32_t>(target);
        if (pNewPosition != nullptr) *pNewPosition = m_pos;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT GetPosition(int64_t* pPosition) override try {
        VXR_CHECK_RETURN_MSG(pPosition != nullptr, kScope, VXR_INVALID_POINTER, L"GetPosition() - pPosition==NULL");
        *pPosition = m_pos;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    VXR_RESULT GetSize(int64_t* pSize) override try {
        VXR_CHECK_POINTER(pSize, kScope);
        *pSize = m_size;
        return VXR_OK;
    }
    VXR_CATCH_OUT_OF_MEMORY(kScope)

    bool IsSeekable() override { return true; }

private:
    // A block of at least `needed` bytes; grows geometrically so that many small
    // writes copy the data only a few times.
    VXR_RESULT Reserve(uint32_t needed) {
        uint64_t grown = static_cast<uint64_t>(m_capacity) * 2;
        if (grown > UINT32_MAX) grown = UINT32_MAX;
        uint32_t capacity = needed > grown ? needed : static_cast<uint32_t>(grown);
        uint8_t* pBlock = static_cast<uint8_t*>(vxr_alloc(capacity));
        if (pBlock == nullptr && capacity > needed) {
            capacity = needed;
            pBlock = static_cast<uint8_t*>(vxr_alloc(capacity));
        }
        if (pBlock == nullptr) return VXR_OUT_OF_MEMORY;
        if (m_pMemory != nullptr) {
            if (m_size > 0) std::memcpy(pBlock, m_pMemory, m_size);
            vxr_free(m_pMemory);
        }
        m_pMemory = pBlock;
        m_capacity = capacity;
        return VXR_OK;
    }

    uint8_t* m_pMemory;
    uint32_t m_size;      // bytes of data
    uint32_t m_capacity;  // bytes of the block, at least m_size
    uint32_t m_pos;       // never beyond m_size
};

}  // namespace

VXR_RESULT VXRCreateMemoryDataStream(VXR_STREAM_OPEN /*eOpenType*/, VXR_FILE_SHARE /*eShareType*/,
                                     VXRDataStream** ppStream) try {
    VXR_CHECK_POINTER(ppStream, kScope);
    VXRDataStreamMemoryImpl* pStream = new (std::nothrow) VXRDataStreamMemoryImpl();
    VXR_CHECK_RETURN_MSG(pStream != nullptr, kScope, VXR_OUT_OF_MEMORY, L"pStream != NULL");
    pStream->Acquire();
    *ppStream = pStream;
    return VXR_OK;
}
VXR_CATCH_OUT_OF_MEMORY(kScope)

}  // namespace vxr
