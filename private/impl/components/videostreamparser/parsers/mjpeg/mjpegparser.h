// The Motion-JPEG parser engine: describes each JPEG image of an input buffer in an
// MJPEGParsedData record. A buffer holding two images (the fields of an interlaced frame) is
// handed out in two calls: the first (bottom field) with VXR_REPEAT, the second (top field) on
// the following call without input.
#pragma once

#include "mjpeg/mjpegframe.h"
#include "mjpeg/mjpegparseddata.h"
#include "videoparserengine.h"
#include "vxr/context.h"
#include "vxr/data.h"

class VXRMJPEGParser : public vxr::VXRInterfaceImpl<VXRVideoParserEngine> {
public:
    explicit VXRMJPEGParser(vxr::VXRContext* pContext);
    ~VXRMJPEGParser() override;

    // Keeps the size: GetWidth/GetHeight answer it until an image with a frame header is parsed.
    VXR_RESULT Init(int32_t width, int32_t height) override;
    // VXR_OK with one record; VXR_REPEAT with the first of two fields; VXR_FAIL for an input
    // that is not a valid one- or two-image buffer (no output); VXR_OK without output for a
    // call without input when nothing is pending.
    VXR_RESULT ParseBuffer(vxr::VXRData* pInputData, vxr::VXRData** ppOutputData) override;
    // Nothing to keep: VXR_OK.
    VXR_RESULT ProcessExtraData(vxr::VXRData* pData) override;
    int32_t GetWidth() override { return m_width; }
    int32_t GetHeight() override { return m_height; }
    int32_t GetDPBSize() override { return 0; }
    void DropPendingInput() override { m_pPendingInput = NULL; }

private:
    vxr::VXRInterfacePtr_T<vxr::VXRContext> m_pContext;
    int32_t m_width;  // the Init size, then that of the last image parsed (a field pair: the frame's)
    int32_t m_height;
    vxr::VXRInterfacePtr_T<vxr::VXRBuffer> m_pPendingInput;  // input whose second field is still due
    VXRMJPEGFrame m_frame;
};
