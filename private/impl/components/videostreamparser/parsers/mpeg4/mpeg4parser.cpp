/*
 * Adapts MPEG4StreamParser to the video parser engine interface. Extra data is forwarded as raw
 * bytes. Each ParseBuffer call allocates one host buffer the size of MPEG4ParsedData from the
 * context, parses the input if there is one, and copies the oldest queued record into that buffer.
 * A call with a null input drains records queued by an earlier input, and VXR_REPEAT tells the
 * caller that more remain. Width and height are those of the last VOL header parsed.
 */
#include "mpeg4/mpeg4parser.h"

#include "vxr/check.h"
#include "vxr/context.h"
#include "vxr/data.h"

#define MPEG4_SCOPE L"MPEG4Parser"

using namespace vxr;

VXRMPEG4Parser::VXRMPEG4Parser(VXRContext* pContext) : m_pContext(pContext) {}

VXRMPEG4Parser::~VXRMPEG4Parser() {}

VXR_RESULT VXRMPEG4Parser::Init(int32_t /*width*/, int32_t /*height*/) { return VXR_OK; }

int32_t VXRMPEG4Parser::GetWidth() { return m_parser.GetWidth(); }

int32_t VXRMPEG4Parser::GetHeight() { return m_parser.GetHeight(); }

// A fixed count that does not depend on the stream.
int32_t VXRMPEG4Parser::GetDPBSize() { return 4; }

VXR_RESULT VXRMPEG4Parser::ProcessExtraData(VXRData* pData) {
    VXR_CHECK_RETURN_MSG(pData != NULL, MPEG4_SCOPE, VXR_INVALID_ARG, L"ProcessExtraData() - Incorrect input data");
    VXR_CHECK_RETURN_MSG(pData->GetDataType() == VXR_DATA_BUFFER, MPEG4_SCOPE, VXR_NO_INTERFACE,
                         L"ProcessExtraData() - No VXRBuffer interface in input data");
    // The adapted pointer is null when the data does not expose VXRBuffer, so the type test above
    // is not enough on its own.
    VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pData);
    VXR_CHECK_RETURN_MSG(pBuffer != NULL, MPEG4_SCOPE, VXR_NO_INTERFACE,
                         L"ProcessExtraData() - No VXRBuffer interface in input data");
    // SetExtraData copies the bytes. It refuses null native data with a non-zero size
    // (VXR_INVALID_ARG) and more than 0x7FFFFFFF bytes (VXR_OUT_OF_RANGE).
    return m_parser.SetExtraData(static_cast<const uint8_t*>(pBuffer->GetNative()), pBuffer->GetSize());
}

VXR_RESULT VXRMPEG4Parser::ParseBuffer(VXRData* pInputData, VXRData** ppOutputData) {
    // A null input is accepted only to hand out records still queued from an earlier input.
    VXR_CHECK_RETURN_MSG(pInputData != NULL || m_parser.RecordCount() > 0, MPEG4_SCOPE, VXR_INVALID_ARG,
                         L"ParseBuffer() - Incorrect input data");
    VXR_CHECK_RETURN_MSG(ppOutputData != NULL, MPEG4_SCOPE, VXR_INVALID_ARG, L"ParseBuffer() - Incorrect output data");
    VXRInterfacePtr_T<VXRBuffer> pInput;
    if (pInputData != NULL) {
        VXR_CHECK_RETURN_MSG(pInputData->GetDataType() == VXR_DATA_BUFFER, MPEG4_SCOPE, VXR_NO_INTERFACE,
                             L"ParseBuffer() - No VXRBuffer interface in input data");
        // An audio buffer passes the data-type test but is not a buffer of bytes to parse.
        pInput = VXRInterfacePtr_TAdapted<VXRBuffer>(pInputData).GetPtr();
        VXR_CHECK_RETURN_MSG(pInput != NULL, MPEG4_SCOPE, VXR_NO_INTERFACE,
                             L"ParseBuffer() - No VXRBuffer interface in input data");
    }
    VXR_CHECK_RETURN_MSG(m_pContext != NULL, MPEG4_SCOPE, VXR_INVALID_ARG, L"ParseBuffer() - VXRContext is not set");

    VXRInterfacePtr_T<VXRBuffer> pOutput;
    // The buffer is allocated before parsing, so a failed allocation returns before ParseInput has
    // cleared the queue.
    VXR_CHECK_RESULT_MSG(m_pContext->AllocBuffer(VXR_MEMORY_HOST, sizeof(MPEG4ParsedData), &pOutput), MPEG4_SCOPE,
                         L"ParseBuffer() - Failed to create output buffer");
    void* pOutputBytes = pOutput->GetNative();
    // PopRecordTo writes at offsets up to the full record size, so a smaller buffer cannot be
    // used.
    VXR_CHECK_RETURN_MSG(pOutputBytes != NULL && pOutput->GetSize() >= sizeof(MPEG4ParsedData), MPEG4_SCOPE,
                         VXR_OUT_OF_MEMORY, L"ParseBuffer() - Failed to create output buffer");

    if (pInput != NULL) {
        // ParseInput drops any records still queued, so records not drained from the previous
        // input are lost here.
        const VXR_RESULT result =
            m_parser.ParseInput(static_cast<const uint8_t*>(pInput->GetNative()), pInput->GetSize());
        if (result != VXR_OK) {
            // VXR_OUT_OF_RANGE (a VOP too large for the record) and VXR_INVALID_ARG both reach the
            // caller as VXR_FAIL.
            return result == VXR_OUT_OF_MEMORY ? result : VXR_FAIL;  // a picture lost for want of memory
        }
    }
    // Also reached when every VOP in the input had vop_coded 0.
    if (m_parser.RecordCount() == 0) {
        return VXR_FAIL;  // no coded VOP in this input
    }
    m_parser.PopRecordTo(pOutputBytes);
    *ppOutputData = pOutput.Detach();
    // For an input holding three coded VOPs, this call answers VXR_REPEAT (two left), a null-input
    // call answers VXR_REPEAT (one left), and the next one answers VXR_OK.
    return m_parser.RecordCount() > 0 ? VXR_REPEAT : VXR_OK;
}
