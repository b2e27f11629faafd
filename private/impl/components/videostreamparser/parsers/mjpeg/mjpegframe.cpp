#include "mjpeg/mjpegframe.h"

#include <cstring>

namespace {

uint32_t BE16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

}  // namespace

VXRMJPEGFrame::VXRMJPEGFrame() : m_count(0), m_valid(false) { std::memset(m_images, 0, sizeof(m_images)); }

int32_t VXRMJPEGFrame::Scan(const uint8_t* pData, size_t length) {
    m_valid = false;
    m_count = 0;
    std::memset(m_images, 0, sizeof(m_images));
    // Offsets are 32-bit in the record: larger inputs are not taken.
    if (pData == nullptr || length > 0x7FFFFFFFu) {
        return 1;
    }
    int32_t open = 0;
    bool stop = false;
    size_t i = 0;
    while (!stop && i < length) {
        if (pData[i] != 0xFF) {
            i++;
            continue;
        }
        if (i + 1 >= length) {
            stop = true;  // a marker prefix as the last byte
            break;
        }
        const uint8_t code = pData[i + 1];
        size_t skip = 0;
        switch (code) {
            case 0xC0:  // baseline start of frame: length, precision, height, width
                if (i + 9 > length) {
                    stop = true;
                    break;
                }
                if (m_count < 2) {
                    m_images[m_count].height = static_cast<int32_t>(BE16(pData + i + 5));
                    m_images[m_count].width = static_cast<int32_t>(BE16(pData + i + 7));
                } else {
                    stop = true;  // a third image
                }
                skip = BE16(pData + i + 2);
                break;
            case 0xC2:
            case 0xC4:
            case 0xDA:
            case 0xDB:
            case 0xFE:
            case 0xE0:
            case 0xE1:
            case 0xE2:
            case 0xE3:
            case 0xE4:
            case 0xE5:
            case 0xE6:
            case 0xE7:
            case 0xE8:
            case 0xE9:
            case 0xEA:
            case 0xEB:
            case 0xEC:
            case 0xED:
            case 0xEE:
            case 0xEF:
                if (i + 4 > length) {
                    stop = true;  // the segment length itself is cut off
                    break;
                }
                skip = BE16(pData + i + 2);  // counts its own two bytes
                break;
            case 0xD8:  // start of image
                // A third image, or one starting inside an image still open, makes the input invalid.
                if (m_count >= 2 || open > 0) {
                    stop = true;
                    break;
                }
                m_images[m_count].start = static_cast<int32_t>(i);
                open++;
                skip = 0;
                break;
            case 0xD9:  // end of image
                if (open <= 0) {
                    stop = true;  // no image to close
                    break;
                }
                m_images[m_count].span = 0;  // set below from the next start or the input end
                m_count++;
                open--;
                skip = 0;
                break;
            case 0xDD:  // define restart interval
                skip = 2;
                break;
            default:  // stuffed zero, restart markers, fill bytes, other start-of-frame codes
                skip = 0;
                break;
        }
        if (stop) {
            break;
        }
        if (i + skip + 1 < length) {
            i += skip + 2;
        } else {
            stop = true;  // the segment runs past the end of the input
        }
    }
    if (m_count > 0) {
        // Each image spans from its own start marker to the next image's start, the last one
        // to the end of the input.
        for (int32_t k = 0; k < m_count; k++) {
            const int32_t end = (k + 1 < m_count) ? m_images[k + 1].start : static_cast<int32_t>(length);
            m_images[k].span = end - m_images[k].start;
        }
    }
    m_valid = m_count > 0 && !stop && open == 0 &&
              (m_count == 1 || (m_images[0].width == m_images[1].width && m_images[0].height == m_images[1].height));
    return m_valid ? 0 : 1;
}

VXR_RESULT VXRMJPEGFrame::GetImage(int32_t index, Image* pImage) const {
    if (!m_valid) {
        return VXR_FAIL;
    }
    if (index < 0 || index > 1) {
        return VXR_OUT_OF_RANGE;
    }
    if (pImage == nullptr) {
        return VXR_INVALID_ARG;
    }
    *pImage = m_images[index];
    return VXR_OK;
}

VXR_RESULT VXRMJPEGFrame::IsInterlaced(bool* pInterlaced) const {
    if (!m_valid) {
        return VXR_OUT_OF_RANGE;
    }
    if (pInterlaced == nullptr) {
        return VXR_INVALID_ARG;
    }
    *pInterlaced = m_count == 2;
    return VXR_OK;
}
