#include "mjpeg/mjpegframe.h"

#include <cstring>

namespace {

uint32_t BE16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

// Markers that stand alone, without a length field: TEM, the restart markers, start and end of
// image. A stuffed zero (FF 00) is no marker at all. Every other marker opens a segment whose
// length field counts its own two bytes.
bool StandsAlone(uint8_t code) { return code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD9); }

// The start-of-frame markers: 0xC0 to 0xCF but for DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameHeader(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Luma-to-chroma sampling ratios of three-component images.
struct SamplingRatio {
    uint8_t h, v;
    MJPEGSampling sampling;
};
constexpr SamplingRatio kSamplingRatios[] = {
    {2, 2, MJPEG_SAMPLING_420}, {2, 1, MJPEG_SAMPLING_422}, {1, 1, MJPEG_SAMPLING_444},
    {1, 2, MJPEG_SAMPLING_440}, {4, 1, MJPEG_SAMPLING_411},
};

// The sampling of nf components from the frame header's component entries {C, H << 4 | V, Tq}.
MJPEGSampling Sampling(const uint8_t* components, uint32_t nf) {
    if (nf == 1) return MJPEG_SAMPLING_GREY;
    if (nf == 4) return MJPEG_SAMPLING_FOUR;
    if (nf != 3) return MJPEG_SAMPLING_OTHER;
    if (components[0] == 'R' && components[3] == 'G' && components[6] == 'B') return MJPEG_SAMPLING_RGB;
    const uint32_t h[3] = {components[1] / 16u, components[4] / 16u, components[7] / 16u};
    const uint32_t v[3] = {components[1] & 15u, components[4] & 15u, components[7] & 15u};
    if (h[1] == 0 || v[1] == 0 || h[1] != h[2] || v[1] != v[2] || h[0] % h[1] != 0 || v[0] % v[1] != 0) {
        return MJPEG_SAMPLING_OTHER;
    }
    for (const SamplingRatio& r : kSamplingRatios) {
        if (h[0] / h[1] == r.h && v[0] / v[1] == r.v) return r.sampling;
    }
    return MJPEG_SAMPLING_OTHER;
}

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
            break;  // a fill byte at the very end: nothing behind it
        }
        const uint8_t code = pData[i + 1];
        if (code == 0xFF) {
            i++;  // a fill byte: the marker may start at the next one
            continue;
        }
        if (StandsAlone(code)) {
            if (code == 0xD8) {  // start of image
                // A third image, or one starting inside an image still open, makes the input invalid.
                if (m_count >= 2 || open > 0) {
                    stop = true;
                    break;
                }
                m_images[m_count].start = static_cast<int32_t>(i);
                open++;
            } else if (code == 0xD9) {  // end of image
                if (open <= 0) {
                    stop = true;  // no image to close
                    break;
                }
                m_count++;
                open--;
            }
            i += 2;
            continue;
        }
        // A segment: its length field must lie in the input, and so must the whole segment.
        if (i + 4 > length) {
            stop = true;
            break;
        }
        const size_t segment = BE16(pData + i + 2);
        if (segment < 2 || i + 2 + segment > length) {
            stop = true;
            break;
        }
        if (IsFrameHeader(code)) {
            // P, Y, X, Nf, then Nf entries of three bytes; the table holds two images.
            const uint8_t* f = pData + i + 4;
            if (m_count >= 2 || segment < 8 || segment < 8 + 3u * f[5]) {
                stop = true;
                break;
            }
            Image& image = m_images[m_count];
            image.height = static_cast<int32_t>(BE16(f + 1));
            image.width = static_cast<int32_t>(BE16(f + 3));
            image.coding.Marker = code;
            image.coding.Precision = f[0];
            image.coding.Sampling = static_cast<uint8_t>(Sampling(f + 6, f[5]));
        }
        i += 2 + segment;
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
