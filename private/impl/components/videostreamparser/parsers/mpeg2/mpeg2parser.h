// The MPEG-2 (and MPEG-1) video parser engine: hands out one host buffer per coded picture
// holding its MPEG2ParsedData record. An input holding several pictures (the two fields of a
// field pair, as demuxers hand them over) gives several records: the first call answers
// VXR_REPEAT while more are queued, and calls without input hand out the rest. The parsing
// itself is MPEG2StreamParser's.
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
    // VXR_OK with the last queued record, VXR_REPEAT while more remain; VXR_FAIL when the input
    // completes no picture; VXR_INVALID_ARG for a null argument (a null input only while nothing
    // is queued) or no context; VXR_NO_INTERFACE for an input that is not a buffer;
    // VXR_OUT_OF_RANGE when the input's only picture is larger than the record's room;
    // allocation errors (a queued record then stays queued).
    VXR_RESULT ParseBuffer(vxr::VXRData* pInputData, vxr::VXRData** ppOutputData) override;
    // The engine keeps no extra data: VXR_NOT_IMPLEMENTED.
    VXR_RESULT ProcessExtraData(vxr::VXRData* pData) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    int32_t GetDPBSize() override;
    // Drops the records still queued (and a picture header waiting for its slices).
    void DropPendingInput() override { m_parser.DropPending(); }

private:
    vxr::VXRContext* m_pContext;
    MPEG2StreamParser m_parser;
};
