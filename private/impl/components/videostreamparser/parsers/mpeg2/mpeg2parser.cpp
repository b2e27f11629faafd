#include "mpeg2/mpeg2parser.h"

#include "vxr/check.h"
#include "vxr/context.h"
#include "vxr/data.h"

#define MPEG2_SCOPE L"MPEG2Parser"

using namespace vxr;

VXRMPEG2Parser::VXRMPEG2Parser(VXRContext* pContext) : m_pContext(pContext) {}

VXRMPEG2Parser::~VXRMPEG2Parser() {}

VXR_RESULT VXRMPEG2Parser::Init(int32_t /*width*/, int32_t /*height*/) { return VXR_OK; }

VXR_RESULT VXRMPEG2Parser::ProcessExtraData(VXRData* /*pData*/) { return VXR_NOT_IMPLEMENTED; }

int32_t VXRMPEG2Parser::GetWidth() { return m_parser.GetWidth(); }

int32_t VXRMPEG2Parser::GetHeight() { return m_parser.GetHeight(); }

int32_t VXRMPEG2Parser::GetDPBSize() { return 3; }

namespace {

// A host buffer of one record from the context, with its memory.
VXR_RESULT NewOutput(VXRContext* pContext, VXRInterfacePtr_T<VXRBuffer>& output, void** ppBytes) {
    VXR_CHECK_RESULT_MSG(pContext->AllocBuffer(VXR_MEMORY_HOST, sizeof(MPEG2ParsedData), &output), MPEG2_SCOPE,
                         L"ParseBuffer() - Failed to create output buffer");
    *ppBytes = output->GetNative();
    VXR_CHECK_RETURN_MSG(*ppBytes != NULL && output->GetSize() >= sizeof(MPEG2ParsedData), MPEG2_SCOPE,
                         VXR_OUT_OF_MEMORY, L"ParseBuffer() - Failed to create output buffer");
    return VXR_OK;
}

}  // namespace

VXR_RESULT VXRMPEG2Parser::ParseBuffer(VXRData* pInputData, VXRData** ppOutputData) {
    void* pOutputBytes = NULL;
    VXRInterfacePtr_T<VXRBuffer> pOutput;
    if (pInputData == NULL && m_parser.RecordCount() > 0) {
        // A repeat call: the next picture of the last input.
        VXR_CHECK_RETURN_MSG(ppOutputData != NULL, MPEG2_SCOPE, VXR_INVALID_ARG,
                             L"ParseBuffer() - Incorrect output data");
        VXR_CHECK_RETURN_MSG(m_pContext != NULL, MPEG2_SCOPE, VXR_INVALID_ARG,
                             L"ParseBuffer() - VXRContext is not set");
        const VXR_RESULT made = NewOutput(m_pContext, pOutput, &pOutputBytes);  // traced there
        if (made != VXR_OK) return made;
    } else {
        VXR_CHECK_RETURN_MSG(pInputData != NULL, MPEG2_SCOPE, VXR_INVALID_ARG, L"ParseBuffer() - Incorrect input data");
        VXR_CHECK_RETURN_MSG(ppOutputData != NULL, MPEG2_SCOPE, VXR_INVALID_ARG,
                             L"ParseBuffer() - Incorrect output data");
        VXR_CHECK_RETURN_MSG(pInputData->GetDataType() == VXR_DATA_BUFFER, MPEG2_SCOPE, VXR_NO_INTERFACE,
                             L"ParseBuffer() - No VXRBuffer interface in input data");
        VXR_CHECK_RETURN_MSG(m_pContext != NULL, MPEG2_SCOPE, VXR_INVALID_ARG,
                             L"ParseBuffer() - VXRContext is not set");
        // An audio buffer passes the data-type test but is not a buffer of bytes to parse.
        VXRInterfacePtr_TAdapted<VXRBuffer> pInput(pInputData);
        VXR_CHECK_RETURN_MSG(pInput != NULL, MPEG2_SCOPE, VXR_NO_INTERFACE,
                             L"ParseBuffer() - No VXRBuffer interface in input data");
        const VXR_RESULT made = NewOutput(m_pContext, pOutput, &pOutputBytes);  // traced there
        if (made != VXR_OK) return made;

        const VXR_RESULT result =
            m_parser.ParseInput(static_cast<const uint8_t*>(pInput->GetNative()), pInput->GetSize());
        if (m_parser.RecordCount() == 0) {
            return result != VXR_OK ? result : VXR_FAIL;  // no picture in this input; the output goes back
        }
    }
    m_parser.PopRecordTo(pOutputBytes);
    *ppOutputData = pOutput.Detach();
    return m_parser.RecordCount() > 0 ? VXR_REPEAT : VXR_OK;
}
