/*
 * Adapts VC1StreamParser to the video parser engine interface. Extra data goes to the stream
 * parser, which keeps it for the next input that lacks start codes. Each input buffer is walked
 * into queued records, and each ParseBuffer call copies the oldest record into a new host buffer
 * allocated from the context. A call with a null input only drains the queue.
 */
#include "vc1/vc1parser.h"

#include "vxr/check.h"
#include "vxr/context.h"
#include "vxr/data.h"

#define VC1_SCOPE L"VC1Parser"

using namespace vxr;

VXRVC1Parser::VXRVC1Parser(VXRContext* pContext) : m_pContext(pContext) {}

VXRVC1Parser::~VXRVC1Parser() {}

VXR_RESULT VXRVC1Parser::Init(int32_t /*width*/, int32_t /*height*/) { return VXR_OK; }

VXR_RESULT VXRVC1Parser::ProcessExtraData(VXRData* pData) {
    VXR_CHECK_RETURN_MSG(pData != NULL, VC1_SCOPE, VXR_INVALID_ARG, L"ProcessExtraData() - Incorrect input data");
    VXR_CHECK_RETURN_MSG(pData->GetDataType() == VXR_DATA_BUFFER, VC1_SCOPE, VXR_NO_INTERFACE,
                         L"ProcessExtraData() - No VXRBuffer interface in input data");
    VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pData);
    VXR_CHECK_RETURN_MSG(pBuffer != NULL, VC1_SCOPE, VXR_NO_INTERFACE,
                         L"ProcessExtraData() - No VXRBuffer interface in input data");
    m_parser.SetExtraData(static_cast<const uint8_t*>(pBuffer->GetNative()), pBuffer->GetSize());
    return VXR_OK;
}

VXR_RESULT VXRVC1Parser::ParseBuffer(VXRData* pInputData, VXRData** ppOutputData) {
    VXR_CHECK_RETURN_MSG(ppOutputData != NULL, VC1_SCOPE, VXR_INVALID_ARG, L"ParseBuffer() - Incorrect output data");
    // A null input skips parsing, so the call hands out a record still queued from an earlier
    // input.
    if (pInputData != NULL) {
        VXRInterfacePtr_TAdapted<VXRBuffer> pInput(pInputData);
        VXR_CHECK_RETURN_MSG(pInput != NULL, VC1_SCOPE, VXR_NO_INTERFACE,
                             L"ParseBuffer() - No VXRBuffer interface in input data");
        const VXR_RESULT result =
            m_parser.ParseInput(static_cast<const uint8_t*>(pInput->GetNative()), pInput->GetSize());
        // When the walk fails part-way, the pictures queued before the failure stay queued, and a
        // later call without input hands them out.
        if (result != VXR_OK) {
            return result == VXR_OUT_OF_MEMORY ? result : VXR_FAIL;  // a picture lost for want of memory
        }
    }
    // An input holding only headers, or a drained queue, ends here with VXR_FAIL and no output.
    if (m_parser.RecordCount() == 0) {
        return VXR_FAIL;
    }
    VXR_CHECK_RETURN_MSG(m_pContext != NULL, VC1_SCOPE, VXR_INVALID_ARG, L"ParseBuffer() - VXRContext is not set");
    VXRInterfacePtr_T<VXRBuffer> pOutput;
    VXR_CHECK_RESULT_MSG(m_pContext->AllocBuffer(VXR_MEMORY_HOST, sizeof(VXRVC1ParsedData), &pOutput), VC1_SCOPE,
                         L"ParseBuffer() - Failed to create output buffer");
    VXR_CHECK_RETURN_MSG(pOutput->GetNative() != NULL && pOutput->GetSize() >= sizeof(VXRVC1ParsedData), VC1_SCOPE,
                         VXR_OUT_OF_MEMORY, L"ParseBuffer() - Failed to create output buffer");
    m_parser.PopRecordTo(pOutput->GetNative());
    *ppOutputData = pOutput.Detach();
    // VXR_REPEAT asks the caller to call again with a null input before the next input, because a
    // new input drops the remaining records.
    return m_parser.RecordCount() > 0 ? VXR_REPEAT : VXR_OK;
}
