/*
 * Adapts the framework's data objects to H264ParserCore. ParseBuffer checks that the input is a
 * host-memory buffer and gets a record buffer for the picture. That record is either a new one
 * from the context, or the last one when ReuseRecords is on and nobody else holds it. It then has
 * the core parse into that record. When the core answers VXR_REPEAT, the input buffer is kept in
 * m_pPendingInput so that later calls with a null input read on in its bytes; any other answer
 * drops it. ProcessExtraData hands parameter-set bytes to the core after the same kind of checks.
 */
#include "h264/h264parser.h"

#include <cstdint>

#include "vxr/check.h"
#include "vxr/context.h"
#include "vxr/data.h"

using namespace vxr;

namespace {
const wchar_t* const kScope = L"H264Parser";
}

VXRh264Parser::VXRh264Parser(VXRContext* pContext, bool mvc) : H264ParserCore(mvc), m_pContext(pContext) {}

VXRh264Parser::~VXRh264Parser() {}

VXR_RESULT VXRh264Parser::Init(int32_t /*width*/, int32_t /*height*/) {
    VXR_CHECK_RETURN_MSG(IsReady(), kScope, VXR_OUT_OF_MEMORY, L"Init() - parser buffers are missing");
    return VXR_OK;
}

VXR_RESULT VXRh264Parser::ParseBuffer(VXRData* pInputData, VXRData** ppOutputData) {
    VXR_CHECK_RETURN_MSG(ppOutputData != 0, kScope, VXR_INVALID_ARG, L"ParseBuffer() - Incorrect output data");
    VXR_CHECK_RETURN_MSG(m_pContext != 0, kScope, VXR_INVALID_ARG, L"ParseBuffer() - VXRContext is not set");
    VXR_CHECK_RETURN_MSG(IsReady(), kScope, VXR_OUT_OF_MEMORY, L"ParseBuffer() - parser buffers are missing");

    // The input is checked before anything is allocated.
    VXRInterfacePtr_TAdapted<VXRBuffer> input;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // A null input is a repeat call: data stays null and size 0, and hasInput is false below, so
    // the core reads on in the data it already holds.
    if (pInputData != nullptr) {
        input = pInputData;
        VXR_CHECK_RETURN_MSG(input != nullptr, kScope, VXR_NO_INTERFACE,
                             L"ParseBuffer() - Input data is not an VXRBuffer");
        VXR_CHECK_RETURN_MSG(input->GetMemoryType() == VXR_MEMORY_HOST, kScope, VXR_INVALID_ARG,
                             L"ParseBuffer() - Input data is not in host memory");
        const size_t inputSize = input->GetSize();
        VXR_CHECK_RETURN_MSG(inputSize <= UINT32_MAX, kScope, VXR_INVALID_ARG, L"ParseBuffer() - Input data too large");
        data = static_cast<const uint8_t*>(input->GetNative());
        // A buffer with no native pointer is taken as empty rather than refused.
        size = (data != nullptr) ? static_cast<uint32_t>(inputSize) : 0;
    }

    VXRInterfacePtr_T<VXRBuffer> output;
    bool refill = false;
    // Acquire returning 2 is read as: the member and the reference just taken are the only
    // holders, so the record can be filled again. Attach takes over that new reference, and refill
    // tells the core the record is its own earlier one.
    if (m_pLastRecord != nullptr && m_pLastRecord->Acquire() == 2) {
        output.Attach(m_pLastRecord.GetPtr());  // nobody else holds it: filled again
        refill = true;
    } else {
        if (m_pLastRecord != nullptr) {
            // Balances the Acquire just made; only the member's reference is dropped, and the
            // record stays with whoever else holds it.
            m_pLastRecord->Release();
            m_pLastRecord.Reset();  // held elsewhere: it stays the holder's
        }
        VXR_CHECK_RESULT_MSG(m_pContext->AllocBuffer(VXR_MEMORY_HOST, RecordSize(), &output), kScope,
                             L"ParseBuffer() - Failed to allocate ouput buffer");
        // Without ReuseRecords no reference is kept, and every call allocates.
        if (m_bReuseRecords) {
            m_pLastRecord = output;
        }
    }
    uint8_t* record = static_cast<uint8_t*>(output->GetNative());
    // A reused or newly allocated record must have a pointer and be at least RecordSize bytes
    // before the core writes into it.
    VXR_CHECK_RETURN_MSG(record != nullptr && output->GetSize() >= RecordSize(), kScope, VXR_OUT_OF_MEMORY,
                         L"ParseBuffer() - Failed to allocate ouput buffer");

    const VXR_RESULT result = ParseInto(pInputData != nullptr, data, size, record, refill);
    // Only VXR_OK and VXR_REPEAT hand the record to the caller; for other results it is not given
    // out.
    if (result == VXR_OK || result == VXR_REPEAT) {
        *ppOutputData = output.Detach();
    }
    if (result == VXR_REPEAT) {
        if (pInputData != nullptr) {
            // Kept so the input stays alive while the repeat calls go on parsing the rest of it; a
            // repeat call with a null input leaves the held one in place.
            m_pPendingInput = input;  // the next calls read on in it
        }
    } else {
        DropPendingInput();  // used up
    }
    return result;
}

void VXRh264Parser::DropPendingInput() {
    // ForgetData runs before the buffer reference is dropped, so the core is done with the input
    // before it can be released.
    ForgetData();
    m_pPendingInput.Reset();
}

VXR_RESULT VXRh264Parser::ProcessExtraData(VXRData* pData) {
    // The component passes null when its extra data is not a buffer: nothing to read.
    VXR_CHECK_RETURN_MSG(pData != nullptr, kScope, VXR_INVALID_ARG, L"ProcessExtraData() - no extra data buffer");
    VXR_CHECK_RETURN_MSG(pData->GetDataType() == VXR_DATA_BUFFER, kScope, VXR_NO_INTERFACE,
                         L"ParseBuffer() - Input data is not an VXRBuffer");
    VXRInterfacePtr_TAdapted<VXRBuffer> buffer(pData);
    VXR_CHECK_RETURN_MSG(buffer != nullptr, kScope, VXR_NO_INTERFACE,
                         L"ParseBuffer() - Input data is not an VXRBuffer");
    VXR_CHECK_RETURN_MSG(buffer->GetMemoryType() == VXR_MEMORY_HOST, kScope, VXR_INVALID_ARG,
                         L"ProcessExtraData() - extra data is not in host memory");
    const uint8_t* data = static_cast<const uint8_t*>(buffer->GetNative());
    const size_t size = buffer->GetSize();
    // Sizes above UINT32_MAX are refused because the core takes a 32-bit length.
    VXR_CHECK_RETURN_MSG(data != nullptr && size <= UINT32_MAX, kScope, VXR_INVALID_ARG,
                         L"ProcessExtraData() - extra data cannot be read");
    return ProcessExtraDataBytes(data, static_cast<uint32_t>(size));
}

// These forward to the core, which is a private base and so not reachable by callers of this
// class.
int32_t VXRh264Parser::GetWidth() { return H264ParserCore::GetWidth(); }
int32_t VXRh264Parser::GetHeight() { return H264ParserCore::GetHeight(); }
int32_t VXRh264Parser::GetDPBSize() { return H264ParserCore::GetDPBSize(); }
