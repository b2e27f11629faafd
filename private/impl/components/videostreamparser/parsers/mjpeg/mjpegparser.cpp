/*
 * ParseBuffer scans each input with VXRMJPEGFrame and writes one MJPEGParsedData record into a
 * host buffer taken from the context. A single image is answered with VXR_OK. For a field pair,
 * the first call writes image 0 and answers VXR_REPEAT, keeping the input in m_pPendingInput. The
 * next call without input then writes image 1 from the same scan held in m_frame. Width and height
 * follow each parsed frame header, so GetWidth and GetHeight report the latest picture size.
 */
#include "mjpeg/mjpegparser.h"

#include <cstring>

#include "vxr/check.h"

#define MJPEG_SCOPE L"MJPEGParser"

using namespace vxr;

VXRMJPEGParser::VXRMJPEGParser(VXRContext* pContext) : m_pContext(pContext), m_width(0), m_height(0) {}

VXRMJPEGParser::~VXRMJPEGParser() {}

VXR_RESULT VXRMJPEGParser::Init(int32_t width, int32_t height) {
    m_width = width;
    m_height = height;
    return VXR_OK;
}

VXR_RESULT VXRMJPEGParser::ProcessExtraData(VXRData* /*pData*/) { return VXR_OK; }

VXR_RESULT VXRMJPEGParser::ParseBuffer(VXRData* pInputData, VXRData** ppOutputData) {
    VXR_CHECK_RETURN_MSG(ppOutputData != NULL, MJPEG_SCOPE, VXR_INVALID_ARG, L"ParseBuffer() - Incorrect output data");

    VXRInterfacePtr_TAdapted<VXRBuffer> pInput(pInputData);
    VXR_RESULT result = VXR_FAIL;
    // Defaults for a single image: record index 0 and frame type 0, so Interlaced stays 0.
    int32_t index = 0;
    int32_t frameType = 0;
    const bool hadInput = pInputData != NULL;

    VXRInterfacePtr_T<VXRBuffer> pSource;
    if (pInput != NULL) {
        pSource = pInput;
        const bool valid = m_frame.Scan(static_cast<const uint8_t*>(pInput->GetNative()), pInput->GetSize()) == 0 &&
                           m_frame.GetCount() > 0;
        // A failed scan leaves m_frame invalid, so GetImage could no longer describe a pending
        // second field; the pending input is dropped with it.
        if (!valid) m_pPendingInput = NULL;
        VXR_CHECK_RETURN_MSG(valid, MJPEG_SCOPE, VXR_FAIL,
                             L"ParseBuffer() - input is neither one whole JPEG image nor two of one size");
        // The picture's own size from now on, so that a size change reaches the decoder.
        VXRMJPEGFrame::Image image;
        if (m_frame.GetImage(0, &image) == VXR_OK && image.width > 0 && image.height > 0) {
            m_width = image.width;
            // A field pair reports the whole frame: fields of 720 x 240 give 720 x 480.
            m_height = m_frame.GetCount() == 2 ? image.height * 2 : image.height;
        }
        if (m_frame.GetCount() == 2) {
            frameType = MJPEG_FRAME_FIRST_FIELD;
            // Image 1 is read from m_frame on the next call, so no other Scan may run before that
            // call.
            m_pPendingInput = pInput;
            result = VXR_REPEAT;
        } else {
            result = VXR_OK;
        }
    } else {
        // The second field of the pair kept from the previous call.
        if (m_pPendingInput == NULL) {
            // Nothing pending: no record is written and *ppOutputData is left untouched.
            return VXR_OK;
        }
        pSource = m_pPendingInput;
        m_pPendingInput = NULL;
        index = 1;
        frameType = MJPEG_FRAME_SECOND_FIELD;
        result = VXR_OK;
    }

    VXRInterfacePtr_T<VXRBuffer> pOutput;
    const VXR_RESULT allocated =
        m_pContext != NULL ? m_pContext->AllocBuffer(VXR_MEMORY_HOST, sizeof(MJPEGParsedData), &pOutput) : VXR_FAIL;
    if (allocated == VXR_OUT_OF_MEMORY) {
        // The picture is lost, and with it the second field of a pair.
        m_pPendingInput = NULL;
        VXR_CHECK_RESULT_MSG(allocated, MJPEG_SCOPE, L"ParseBuffer() - Failed to create output buffer");
    }
    // For any other allocation failure, the result is returned unchanged. For a pair's first field
    // this is still VXR_REPEAT, with the pending input kept, so the next call can hand out the
    // second field.
    if (allocated != VXR_OK || pOutput == NULL || pOutput->GetNative() == NULL ||
        pOutput->GetSize() < sizeof(MJPEGParsedData)) {
        return result;  // no output and no trace; the answer stays as it was
    }
    if (hadInput) {
        // Keeps the input alive as long as the record that points into it.
        pOutput->SetProperty(L"MJPEG Output Buffer Reference",
                             VXRVariant(static_cast<VXRInterface*>(pSource.GetPtr())));
    }

    MJPEGParsedData record;
    std::memset(&record, 0, sizeof(record));
    record.InputAddress = pSource->GetNative();
    VXRMJPEGFrame::Image image;
    // If GetImage fails, Offset, Length, size and Coding stay zero from the memset.
    if (m_frame.GetImage(index, &image) == VXR_OK) {
        record.Offset = image.start;
        record.Length = image.span;
        record.Width = image.width;
        record.Height = image.height;
        record.Coding = image.coding;
    }
    record.FrameType = frameType;
    record.Interlaced = frameType != 0 ? 1 : 0;
    std::memcpy(pOutput->GetNative(), &record, sizeof(record));
    *ppOutputData = pOutput.Detach();
    return result;
}
