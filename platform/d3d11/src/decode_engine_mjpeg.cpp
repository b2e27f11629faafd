// MJPEG decode engine of the video stand-in: the bitstream buffer holds one whole JPEG image,
// a frame or one field. Its frame header must agree with the picture parameters; a field goes
// to the even (top) or odd (bottom) rows of the output.
#include "decode_engine_internal.h"

namespace d3d11_standin {
namespace {

// The 44-byte picture parameters of the MJPEG profile: image width - 1 and height - 1
// (uint16 at 8 and 10), the picture structure (byte 17: 3 frame, 1 top field, 2 bottom field).
constexpr size_t kPicParamsBytes = 44;
constexpr size_t kWidthMinus1 = 8;
constexpr size_t kHeightMinus1 = 10;
constexpr size_t kStructure = 17;

uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }

// What the frame header (start of frame) of an image says.
struct FrameHeader {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Walks the marker segments from the start-of-image marker to the first scan and checks the
// frame header on the way: baseline, 8-bit, three components sampled 4:2:0. Every segment must
// lie inside the buffer, and the image must end in it.
std::string ReadFrameHeader(const std::vector<uint8_t>& b, FrameHeader* header) {
    const size_t size = b.size();
    if (size < 2 || b[0] != 0xFF || b[1] != 0xD8)
        return "malformed buffers: bitstream does not start with a start-of-image marker";
    bool found = false;
    size_t pos = 2;
    while (true) {
        if (pos >= size || b[pos] != 0xFF) return "malformed buffers: no marker where a segment starts";
        while (pos < size && b[pos] == 0xFF) ++pos;  // fill bytes
        if (pos >= size) return "malformed buffers: no frame header";
        const uint8_t code = b[pos++];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // markers without a segment
        if (code == 0xD8 || code == 0xD9 || (code == 0xDA && !found))
            return "malformed buffers: no frame header before the scan";
        if (pos + 2 > size) return "malformed buffers: segment past the end of the bitstream buffer";
        const uint32_t length = Be16(&b[pos]);
        if (length < 2 || pos + length > size) return "malformed buffers: segment past the end of the bitstream buffer";
        if (code == 0xDA) {
            // Coded data never holds 0xFF 0xD9 (a 0xFF there is followed by 0 or a restart
            // code), so the first one after the scan header ends the image; a cut image has none.
            for (size_t i = pos + length; i + 1 < size; ++i) {
                if (b[i] == 0xFF && b[i + 1] == 0xD9) return "";
            }
            return "malformed buffers: image without an end-of-image marker";
        }
        const bool frameHeader = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frameHeader) {
            if (code != 0xC0) return "unsupported: frame other than baseline";
            // P, Y, X, Nf, then Nf times {C, H << 4 | V, Tq}.
            if (found || length < 8) return "malformed buffers: frame header";
            const uint8_t* f = &b[pos + 2];
            const uint32_t components = f[5];
            if (length != 8 + 3 * components) return "malformed buffers: frame header";
            if (f[0] != 8) return "unsupported: sample precision other than 8 bits";
            if (components != 3 || f[6 + 1] != 0x22 || f[9 + 1] != 0x11 || f[12 + 1] != 0x11)
                return "unsupported: chroma format other than 4:2:0";
            header->height = Be16(f + 1);
            header->width = Be16(f + 3);
            found = true;
        }
        pos += length;
    }
}

class MjpegEngine : public AvDecoder {
public:
    MjpegEngine() : AvDecoder(AV_CODEC_ID_MJPEG, Pick::First) {}

protected:
    std::string BuildPacket(const std::vector<DxvaStandinBuffer>& buffers, std::vector<uint8_t>* packet) override {
        const DxvaStandinBuffer* params = Find(buffers, DXVA2_PictureParametersBufferType);
        const DxvaStandinBuffer* bits = Find(buffers, DXVA2_BitStreamDateBufferType);
        if (params == nullptr || params->Bytes.size() < kPicParamsBytes)
            return "malformed buffers: picture parameters missing or short";
        if (bits == nullptr) return "malformed buffers: bitstream missing";
        const uint8_t structure = params->Bytes[kStructure];
        if (structure < 1 || structure > 3) return "malformed buffers: picture structure";
        FrameHeader header;
        const std::string read = ReadFrameHeader(bits->Bytes, &header);
        if (!read.empty()) return read;
        if (header.width != Le16(&params->Bytes[kWidthMinus1]) + 1 ||
            header.height != Le16(&params->Bytes[kHeightMinus1]) + 1)
            return "malformed buffers: frame header size differs from the picture parameters";
        structure_ = structure;
        *packet = bits->Bytes;
        return "";
    }

    Nv12Target Place(const Nv12Target& target) const override {
        return structure_ == 3 ? target : FieldRows(target, structure_ == 2);
    }

private:
    uint8_t structure_ = 3;
};

}  // namespace

std::unique_ptr<DecodeEngine> MakeMjpegEngine() { return std::unique_ptr<DecodeEngine>(new MjpegEngine); }

}  // namespace d3d11_standin
