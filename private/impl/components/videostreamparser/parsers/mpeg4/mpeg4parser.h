// The MPEG-4 part 2 parser engine: hands out one host buffer per coded VOP holding its
// MPEG4ParsedData record. An input packing several VOPs gives several records: the first call
// answers VXR_REPEAT while more are queued, and calls without input hand out the rest. The
// parsing itself is MPEG4StreamParser's.
#pragma once

#include "mpeg4/mpeg4parseddata.h"
#include "mpeg4/mpeg4streamparser.h"
#include "videoparserengine.h"

class VXRMPEG4Parser : public vxr::VXRInterfaceImpl<VXRVideoParserEngine> {
public:
    // The context is kept without a reference; output buffers are allocated from it.
    explicit VXRMPEG4Parser(vxr::VXRContext* pContext);
    ~VXRMPEG4Parser() override;

    // The size comes from the stream: nothing is kept.
    VXR_RESULT Init(int32_t width, int32_t height) override;
    // VXR_OK with the last queued record, VXR_REPEAT while more remain; VXR_FAIL when nothing
    // is handed out (no coded VOP, a refused header, a VOP larger than the record's room);
    // VXR_INVALID_ARG for a null output or a null input with nothing queued; VXR_NO_INTERFACE
    // for an input that is not a buffer; allocation errors.
    VXR_RESULT ParseBuffer(vxr::VXRData* pInputData, vxr::VXRData** ppOutputData) override;
    // Keeps a copy of the extra data, read again before every input.
    VXR_RESULT ProcessExtraData(vxr::VXRData* pData) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    int32_t GetDPBSize() override;

private:
    vxr::VXRContext* m_pContext;
    MPEG4StreamParser m_parser;
};
