// The VC-1 advanced-profile parser engine: hands out one host buffer per picture (or field)
// holding its VXRVC1ParsedData record. An input holding several pictures gives several records:
// the first call answers VXR_REPEAT while more are queued, and calls without input hand out the
// rest. The splitting itself is VC1StreamParser's.
#pragma once

#include "vc1/vc1parseddata.h"
#include "vc1/vc1streamparser.h"
#include "videoparserengine.h"

class VXRVC1Parser : public vxr::VXRInterfaceImpl<VXRVideoParserEngine> {
public:
    // The context is kept without a reference; output buffers are allocated from it.
    explicit VXRVC1Parser(vxr::VXRContext* pContext);
    ~VXRVC1Parser() override;

    // The size comes from the stream: nothing is kept.
    VXR_RESULT Init(int32_t width, int32_t height) override;
    // VXR_OK with the last queued record, VXR_REPEAT while more remain; VXR_FAIL when nothing
    // is handed out (no picture, or a picture larger than the record's room); VXR_INVALID_ARG
    // for a null output; VXR_NO_INTERFACE for an input that is not a buffer; allocation errors
    // (the record then stays queued).
    VXR_RESULT ParseBuffer(vxr::VXRData* pInputData, vxr::VXRData** ppOutputData) override;
    // Keeps a copy of the extra data for the first frame that comes without start codes.
    VXR_RESULT ProcessExtraData(vxr::VXRData* pData) override;
    int32_t GetWidth() override { return m_parser.GetWidth(); }
    int32_t GetHeight() override { return m_parser.GetHeight(); }
    int32_t GetDPBSize() override { return 4; }

private:
    vxr::VXRContext* m_pContext;
    VC1StreamParser m_parser;
};
