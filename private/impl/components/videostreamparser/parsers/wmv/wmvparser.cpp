/*
 * Adapts the frame parser it owns to the video parser engine interface. Init passes the
 * container's size on, and extra data is parsed at once as a sequence header. ParseBuffer hands
 * out the pending record by copying it into a host buffer allocated from the context, then
 * dropping it.
 */
#include "wmv/wmvparser.h"

#include "vxr/check.h"
#include "vxr/context.h"
#include "vxr/data.h"

#define WMV_SCOPE L"WMVParser"

using namespace vxr;

WMVParser::WMVParser(VXRContext* pContext) : m_pContext(pContext) {}

WMVParser::~WMVParser() {}

VXR_RESULT WMVParser::Init(int32_t width, int32_t height) {
    // Unlike the VC-1 engine, this engine passes the size given here on to the frame parser.
    m_parser.SetSize(width, height);
    return VXR_OK;
}

VXR_RESULT WMVParser::ProcessExtraData(VXRData* pData) {
    VXR_CHECK_RETURN_MSG(pData != NULL, WMV_SCOPE, VXR_INVALID_ARG, L"ProcessExtraData() - Incorrect input data");
    VXR_CHECK_RETURN_MSG(pData->GetDataType() == VXR_DATA_BUFFER, WMV_SCOPE, VXR_NO_INTERFACE,
                         L"ProcessExtraData() - No VXRBuffer interface in input data");
    VXRInterfacePtr_TAdapted<VXRBuffer> pBuffer(pData);
    VXR_CHECK_RETURN_MSG(pBuffer != NULL, WMV_SCOPE, VXR_NO_INTERFACE,
                         L"ProcessExtraData() - No VXRBuffer interface in input data");
    m_parser.ParseSequenceHeader(static_cast<const uint8_t*>(pBuffer->GetNative()), pBuffer->GetSize());
    return VXR_OK;
}

VXR_RESULT WMVParser::ParseBuffer(VXRData* pInputData, VXRData** ppOutputData) {
    VXR_CHECK_RETURN_MSG(ppOutputData != NULL, WMV_SCOPE, VXR_INVALID_ARG, L"ParseBuffer() - Incorrect output data");
    if (pInputData != NULL) {
        VXRInterfacePtr_TAdapted<VXRBuffer> pInput(pInputData);
        VXR_CHECK_RETURN_MSG(pInput != NULL, WMV_SCOPE, VXR_NO_INTERFACE,
                             L"ParseBuffer() - No VXRBuffer interface in input data");
        const VXR_RESULT result =
            m_parser.ParseFrame(static_cast<const uint8_t*>(pInput->GetNative()), pInput->GetSize());
        if (result != VXR_OK) {
            return result == VXR_OUT_OF_MEMORY ? result : VXR_FAIL;  // a picture lost for want of memory
        }
    }
    // A call without input hands out the record an earlier call could not (failed allocation).
    if (m_parser.Record() == nullptr) {
        return VXR_FAIL;
    }
    VXR_CHECK_RETURN_MSG(m_pContext != NULL, WMV_SCOPE, VXR_INVALID_ARG, L"ParseBuffer() - VXRContext is not set");
    VXRInterfacePtr_T<VXRBuffer> pOutput;
    VXR_CHECK_RESULT_MSG(m_pContext->AllocBuffer(VXR_MEMORY_HOST, sizeof(VXRVC1ParsedData), &pOutput), WMV_SCOPE,
                         L"ParseBuffer() - Failed to create output buffer");
    VXR_CHECK_RETURN_MSG(pOutput->GetNative() != NULL && pOutput->GetSize() >= sizeof(VXRVC1ParsedData), WMV_SCOPE,
                         VXR_OUT_OF_MEMORY, L"ParseBuffer() - Failed to create output buffer");
    // The record is copied before it is popped, and only once the buffer is known to hold
    // sizeof(VXRVC1ParsedData) bytes; any earlier return leaves it pending for a call without
    // input.
    m_parser.CopyRecordTo(pOutput->GetNative());
    m_parser.PopRecord();
    *ppOutputData = pOutput.Detach();
    // This engine returns VXR_OK for each record it hands out; unlike the VC-1 engine, it never
    // answers VXR_REPEAT.
    return VXR_OK;
}
