// MJPEG decode engine of the video stand-in: the bitstream buffer holds one whole JPEG image,
// a frame or one field. Its frame header must agree with the picture parameters; a field goes
// to the even (top) or odd (bottom) rows of the output. 4:2:2 images come out as NV12 with each
// chroma row the rounded mean of the two rows it covers.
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

// The Huffman tables of the standard's examples (ITU-T T.81 K.3), which images that carry no
// tables of their own mean (camera MJPEG leaves them out): DC and AC tables 0 (luma) and 1
// (chroma).
struct HuffmanTable {
    uint8_t classAndId;  // Tc << 4 | Th
    uint8_t counts[16];  // codes of each length, 1 to 16 bits
    const uint8_t* values;
    size_t valueCount;
};
constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr HuffmanTable kDefaultHuffmanTables[] = {
    {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcValues, sizeof(kDcValues)},
    {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcValues, sizeof(kDcValues)},
    {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125}, kAcLumaValues, sizeof(kAcLumaValues)},
    {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119}, kAcChromaValues, sizeof(kAcChromaValues)},
};

// Every table lists as many values as it counts codes.
constexpr bool CountsMatchValues() {
    for (const HuffmanTable& t : kDefaultHuffmanTables) {
        size_t codes = 0;
        for (uint8_t n : t.counts) codes += n;
        if (codes != t.valueCount) return false;
    }
    return true;
}
static_assert(CountsMatchValues(), "a default Huffman table's counts and values differ");

// The DHT segment (FF C4, length, then each table) defining the default tables.
const std::vector<uint8_t>& DefaultHuffmanSegment() {
    static const std::vector<uint8_t> segment = [] {
        std::vector<uint8_t> s = {0xFF, 0xC4, 0, 0};
        for (const HuffmanTable& t : kDefaultHuffmanTables) {
            s.push_back(t.classAndId);
            s.insert(s.end(), std::begin(t.counts), std::end(t.counts));
            s.insert(s.end(), t.values, t.values + t.valueCount);
        }
        const size_t length = s.size() - 2;  // the length field counts itself, not the marker
        s[2] = static_cast<uint8_t>(length >> 8);
        s[3] = static_cast<uint8_t>(length & 0xFF);
        return s;
    }();
    return segment;
}

// The chroma formats the driver decodes, as luma-to-chroma ratios of the sampling factors
// (H << 4 | V) with both chroma components sampled alike: 4:2:0 and 4:2:2, whatever factors
// express them (2x1 luma with 1x1 chroma, or 2x2 with 1x2, are both 4:2:2).
struct SamplingRatio {
    uint32_t h, v;
};
constexpr SamplingRatio kDecodedRatios[] = {
    {2, 2},  // 4:2:0
    {2, 1},  // 4:2:2
};

// components: the frame header's three entries {C, H << 4 | V, Tq}.
bool Decoded(const uint8_t* components) {
    const uint32_t lumaH = components[1] >> 4, lumaV = components[1] & 15u;
    const uint32_t chromaH = components[4] >> 4, chromaV = components[4] & 15u;
    if (chromaH == 0 || chromaV == 0 || components[4] != components[7] || lumaH % chromaH != 0 || lumaV % chromaV != 0)
        return false;
    for (const SamplingRatio& r : kDecodedRatios) {
        if (lumaH / chromaH == r.h && lumaV / chromaV == r.v) return true;
    }
    return false;
}

// Walks the marker segments from the start-of-image marker to the first scan and checks the
// frame header on the way: baseline or extended Huffman, 8-bit, three components sampled 4:2:0
// or 4:2:2. Every segment must lie inside the buffer, and the image must end in it.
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
            if (code != 0xC0 && code != 0xC1) return "unsupported: frame other than baseline or extended Huffman";
            // P, Y, X, Nf, then Nf times {C, H << 4 | V, Tq}.
            if (found || length < 8) return "malformed buffers: frame header";
            const uint8_t* f = &b[pos + 2];
            const uint32_t components = f[5];
            if (length != 8 + 3 * components) return "malformed buffers: frame header";
            if (f[0] != 8) return "unsupported: sample precision other than 8 bits";
            if (components != 3 || !Decoded(f + 6)) return "unsupported: chroma format other than 4:2:0 or 4:2:2";
            header->height = Be16(f + 1);
            header->width = Be16(f + 3);
            found = true;
        }
        pos += length;
    }
}

class MjpegEngine : public AvDecoder {
public:
    MjpegEngine() : AvDecoder(AV_CODEC_ID_MJPEG, Pick::First, Chroma::Take422) {}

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
        // The default tables go first, so that the image's own tables replace them and an image
        // without tables is not decoded with those of an earlier one.
        packet->assign(bits->Bytes.begin(), bits->Bytes.begin() + 2);
        const std::vector<uint8_t>& tables = DefaultHuffmanSegment();
        packet->insert(packet->end(), tables.begin(), tables.end());
        packet->insert(packet->end(), bits->Bytes.begin() + 2, bits->Bytes.end());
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
