// The H.264 and H.264 multiview parser engine: the stream parser component's engine for codec
// ids 5 and 6. The parsing is H264ParserCore's; this class reads the framework's data objects
// and allocates one host buffer per parsed picture through the context.
#pragma once

#include "h264/h264parsercore.h"
#include "videoparserengine.h"
#include "vxr/data.h"

class VXRh264Parser : public vxr::VXRInterfaceImpl<VXRVideoParserEngine>, private H264ParserCore {
public:
    // The context is kept without a reference; mvc appends the view block to every record.
    VXRh264Parser(vxr::VXRContext* pContext, bool mvc);
    ~VXRh264Parser() override;

    // The size comes from the stream: nothing is kept. VXR_OUT_OF_MEMORY when the parser's buffers
    // could not be made.
    VXR_RESULT Init(int32_t width, int32_t height) override;
    // VXR_OK (a picture, the data is used up), VXR_REPEAT (a picture, call again with a null
    // input), VXR_EOF (no picture), VXR_INVALID_ARG (null output pointer, no context, input not
    // in host memory), VXR_NO_INTERFACE (input not a buffer), or the allocation's result.
    VXR_RESULT ParseBuffer(vxr::VXRData* pInputData, vxr::VXRData** ppOutputData) override;
    // Reads the parameter sets of a configuration record or an Annex B block and takes the
    // picture size from them. VXR_INVALID_ARG for null, VXR_NO_INTERFACE for a non-buffer.
    VXR_RESULT ProcessExtraData(vxr::VXRData* pData) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    int32_t GetDPBSize() override;
    void DropPendingInput() override;
    void ReuseRecords() override { m_bReuseRecords = true; }

    // The byte-level parser, for tests.
    H264ParserCore& Core() { return *this; }

private:
    vxr::VXRContext* m_pContext;
    // The input the repeat calls go on reading: held until it is used up or dropped.
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> m_pPendingInput;
    // With ReuseRecords: the last record, filled again when only this reference is left.
    bool m_bReuseRecords = false;
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> m_pLastRecord;
};
