// Marker scan of one Motion-JPEG input buffer: finds the one image (a frame) or the two images
// (the fields of an interlaced frame) it holds, with their spans and picture sizes. Nothing is
// decoded: the scan walks the markers and jumps over marker segments by their lengths, never
// reading beyond the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mjpeg/mjpegparseddata.h"
#include "vxr/result.h"

class VXRMJPEGFrame {
public:
    struct Image {
        int32_t start;  // offset of the start-of-image marker
        int32_t span;   // bytes from start to the next image's start, or to the end of the input
        int32_t width;  // frame-header size (0 when the image has none)
        int32_t height;
        MJPEGFrameCoding coding;  // all zero when the image has no frame header
    };

    VXRMJPEGFrame();
    virtual ~VXRMJPEGFrame() {}

    // 0 when the buffer holds one or two complete images of equal size, 1 otherwise.
    int32_t Scan(const uint8_t* pData, size_t length);
    // VXR_FAIL when the last scan was not valid, VXR_OUT_OF_RANGE for an index other than 0 or
    // 1, VXR_INVALID_ARG for a null entry.
    VXR_RESULT GetImage(int32_t index, Image* pImage) const;
    // VXR_OUT_OF_RANGE when the last scan was not valid; the flag tells two images.
    VXR_RESULT IsInterlaced(bool* pInterlaced) const;
    int32_t GetCount() const { return m_count; }
    bool IsValid() const { return m_valid; }

private:
    Image m_images[2];
    int32_t m_count;  // complete images (end markers met)
    bool m_valid;
};
