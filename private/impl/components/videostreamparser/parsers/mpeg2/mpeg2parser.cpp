/*
 * VXRMPEG2Parser wraps MPEG2StreamParser, which parses each input into a queue of picture records.
 * ParseBuffer copies one record per call into a freshly allocated host buffer. A call without
 * input is accepted only while records are queued. The output is allocated before any parsing, so
 * an allocation failure consumes nothing.
 */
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

VXR_RESULT VXRMPEG2Parser::ParseBuffer(VXRData* pInputData, VXRData** ppOutputData) {
    // A call without input while records are queued hands out the next picture of the last input.
    const bool repeat = pInputData == NULL && m_parser.RecordCount() > 0;
    VXR_CHECK_RETURN_MSG(repeat || pInputData != NULL, MPEG2_SCOPE, VXR_INVALID_ARG,
                         L"ParseBuffer() - Incorrect input data");
    VXR_CHECK_RETURN_MSG(ppOutputData != NULL, MPEG2_SCOPE, VXR_INVALID_ARG, L"ParseBuffer() - Incorrect output data");
    VXR_CHECK_RETURN_MSG(repeat || pInputData->GetDataType() == VXR_DATA_BUFFER, MPEG2_SCOPE, VXR_NO_INTERFACE,
                         L"ParseBuffer() - No VXRBuffer interface in input data");
    VXR_CHECK_RETURN_MSG(m_pContext != NULL, MPEG2_SCOPE, VXR_INVALID_ARG, L"ParseBuffer() - VXRContext is not set");
    // An audio buffer passes the data-type test but is not a buffer of bytes to parse.
    VXRInterfacePtr_TAdapted<VXRBuffer> pInput(pInputData);
    VXR_CHECK_RETURN_MSG(repeat || pInput != NULL, MPEG2_SCOPE, VXR_NO_INTERFACE,
                         L"ParseBuffer() - No VXRBuffer interface in input data");

    VXRInterfacePtr_T<VXRBuffer> pOutput;
    VXR_CHECK_RESULT_MSG(m_pContext->AllocBuffer(VXR_MEMORY_HOST, sizeof(MPEG2ParsedData), &pOutput), MPEG2_SCOPE,
                         L"ParseBuffer() - Failed to create output buffer");
    void* pOutputBytes = pOutput->GetNative();
    VXR_CHECK_RETURN_MSG(pOutputBytes != NULL && pOutput->GetSize() >= sizeof(MPEG2ParsedData), MPEG2_SCOPE,
                         VXR_OUT_OF_MEMORY, L"ParseBuffer() - Failed to create output buffer");

    // ParseInput clears the queue first, so records still queued from an earlier input are lost
    // when new input arrives.
    if (!repeat) {
        const VXR_RESULT result =
            m_parser.ParseInput(static_cast<const uint8_t*>(pInput->GetNative()), pInput->GetSize());
        if (m_parser.RecordCount() == 0) {
            // pOutput is not detached, so the unused buffer is released when it goes out of scope.
            return result != VXR_OK ? result : VXR_FAIL;  // no picture in this input; the output goes back
        }
    }
    m_parser.PopRecordTo(pOutputBytes);
    *ppOutputData = pOutput.Detach();
    // For example, a field pair input queues two records. The first call pops one and answers
    // VXR_REPEAT. A call without input then pops the second and answers VXR_OK.
    return m_parser.RecordCount() > 0 ? VXR_REPEAT : VXR_OK;
}
