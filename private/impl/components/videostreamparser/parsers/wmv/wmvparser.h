// The WMV3 parser engine: one VXRVC1ParsedData record per input frame, the sequence header
// taken from the codec extra data. The parsing itself is WMVStreamParser's.
#pragma once

#include "videoparserengine.h"
#include "wmv/wmvstreamparser.h"

class WMVParser : public vxr::VXRInterfaceImpl<VXRVideoParserEngine> {
public:
    // The context is kept without a reference; output buffers are allocated from it.
    explicit WMVParser(vxr::VXRContext* pContext);
    ~WMVParser() override;

    // Keeps the size (and its macroblock size, which the sequence header copies).
    VXR_RESULT Init(int32_t width, int32_t height) override;
    // VXR_OK with the frame's record; VXR_FAIL for a call without input when no record is left
    // (one stays only when its output could not be allocated) and for a frame larger than the
    // record's room; VXR_INVALID_ARG for a null output; VXR_NO_INTERFACE for an input that is
    // not a buffer; allocation errors (the record then stays for the next call).
    VXR_RESULT ParseBuffer(vxr::VXRData* pInputData, vxr::VXRData** ppOutputData) override;
    // Reads the sequence header; VXR_INVALID_ARG for null, VXR_NO_INTERFACE for a non-buffer.
    VXR_RESULT ProcessExtraData(vxr::VXRData* pData) override;
    // The Init size, -1 while it is 0.
    int32_t GetWidth() override { return m_parser.GetWidth(); }
    int32_t GetHeight() override { return m_parser.GetHeight(); }
    int32_t GetDPBSize() override { return 4; }

private:
    vxr::VXRContext* m_pContext;
    WMVStreamParser m_parser;
};
