// The MPEG-2 (and MPEG-1) video parser engine: takes one compressed input buffer holding at most
// one coded picture (possibly preceded by sequence and GOP headers) and hands out one host buffer
// holding the picture's MPEG2ParsedData record. The parsing itself is MPEG2StreamParser's.
#pragma once

#include "mpeg2/mpeg2parseddata.h"
#include "mpeg2/mpeg2streamparser.h"
#include "videoparserengine.h"

class VXRMPEG2Parser : public vxr::VXRInterfaceImpl<VXRVideoParserEngine> {
public:
    // The context is kept without a reference; output buffers are allocated from it.
    explicit VXRMPEG2Parser(vxr::VXRContext* pContext);
    ~VXRMPEG2Parser() override;

    // The size comes from the stream: nothing is kept.
    VXR_RESULT Init(int32_t width, int32_t height) override;
    // VXR_OK with one record; VXR_FAIL when the input completes no picture; VXR_INVALID_ARG for
    // a null argument or no context; VXR_NO_INTERFACE for an input that is not a buffer;
    // VXR_OUT_OF_RANGE for a picture larger than the record's room; allocation errors.
    VXR_RESULT ParseBuffer(vxr::VXRData* pInputData, vxr::VXRData** ppOutputData) override;
    // The engine keeps no extra data: VXR_NOT_IMPLEMENTED.
    VXR_RESULT ProcessExtraData(vxr::VXRData* pData) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    int32_t GetDPBSize() override;

private:
    vxr::VXRContext* m_pContext;
    MPEG2StreamParser m_parser;
};
