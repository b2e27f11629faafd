// MPEG-2 decode engine of the video stand-in: sequence headers and a closed group of pictures
// when the size changes, then per picture a picture header, its coding extension and its
// matrices, then the slices.
#include "decode_engine_internal.h"

namespace d3d11_standin {
namespace {

class Mpeg2Engine : public AvDecoder {
public:
    Mpeg2Engine() : AvDecoder(AV_CODEC_ID_MPEG2VIDEO, Pick::First) {}

protected:
    bool ContinuesPicture() const override { return secondField_; }

    std::string BuildPacket(const std::vector<DxvaStandinBuffer>& buffers, std::vector<uint8_t>* packet) override {
        DXVA_PictureParameters pp{};
        const DxvaStandinBuffer* slicesBuf = nullptr;
        const DxvaStandinBuffer* bits = nullptr;
        const std::string found = ReadSliceLayout(buffers, &pp, &slicesBuf, &bits);
        if (!found.empty()) return found;
        if (pp.bChromaFormat != 0 && pp.bChromaFormat != 1) return "unsupported: chroma format other than 4:2:0";
        if (pp.bPicStructure < 1 || pp.bPicStructure > 3) return "malformed buffers: picture structure";
        if (pp.bMacroblockWidthMinus1 != 15 || pp.bMacroblockHeightMinus1 != 15 || pp.bBPPminus1 != 7)
            return "unsupported: macroblock or sample size";
        const bool field = pp.bPicStructure != 3;
        // Field pictures count the rows of macroblocks of one field.
        const uint32_t width = (pp.wPicWidthInMBminus1 + 1u) * 16;
        const uint32_t height = (pp.wPicHeightInMBminus1 + 1u) * 16 * (field ? 2 : 1);
        if (width > 4095 || height > 4095) return "unsupported: picture size";
        if (((pp.wBitstreamPCEelements >> 12) & 3) != pp.bPicStructure)
            return "malformed buffers: picture structure differs from the coding extension's";

        std::vector<uint8_t> slices;
        const size_t count = slicesBuf->Bytes.size() / sizeof(DXVA_SliceInfo);
        for (size_t i = 0; i < count; ++i) {
            DXVA_SliceInfo si;
            std::memcpy(&si, slicesBuf->Bytes.data() + i * sizeof(si), sizeof(si));
            const uint64_t size = (uint64_t{si.dwSliceBitsInBuffer} + 7) / 8;
            if (size < 4 || si.dwSliceDataLocation + size > bits->Bytes.size())
                return "malformed buffers: slice outside the bitstream buffer";
            const uint8_t* p = bits->Bytes.data() + si.dwSliceDataLocation;
            if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0x01 || p[3] > 0xAF)
                return "malformed buffers: slice without a slice start code";
            // Slices are disjoint parts of the bitstream buffer: records naming the same bytes
            // over and over must not build a packet many times its size.
            if (slices.size() + size > bits->Bytes.size())
                return "malformed buffers: slices cover more than the bitstream buffer";
            slices.insert(slices.end(), p, p + size);
        }

        // What the parameters lack gets values that leave the pixels unchanged: the size
        // rounded to whole macroblocks, aspect ratio 1:1, 25 pictures/s, main profile at high
        // level, progressive_sequence 0 (progressive_frame says it per picture),
        // temporal_reference 0, vbv values at their maximum, no display extension.
        packet->clear();
        const bool newSize = width != width_ || height != height_;
        if (newSize) {
            BitWriter seq;
            seq.Bits(width, 12);
            seq.Bits(height, 12);
            seq.Bits(1, 4);  // aspect_ratio_information
            seq.Bits(3, 4);  // frame_rate_code
            seq.Bits(0x3FFFF, 18);
            seq.Bit(1);
            seq.Bits(1023, 10);
            seq.Bits(0, 3);  // constrained, no matrices (the quant matrix extensions carry them)
            seq.Align();
            StartCode(*packet, 0xB3, seq.Bytes());
            BitWriter ext;
            ext.Bits(1, 4);     // sequence extension
            ext.Bits(0x44, 8);  // main profile, high level
            ext.Bit(0);         // progressive_sequence
            ext.Bits(1, 2);     // 4:2:0
            ext.Bits(0, 4);
            ext.Bits(0, 12);
            ext.Bit(1);
            ext.Bits(0, 8);
            ext.Bit(0);  // low_delay
            ext.Bits(0, 7);
            ext.Align();
            StartCode(*packet, 0xB5, ext.Bytes());
            // A closed group of pictures: libavcodec skips a B picture that has no forward
            // reference yet (the first ones of a closed GOP, predicting only backward) unless its
            // GOP is closed, while a driver decodes every picture it is handed. libavcodec keeps
            // the flag until the next group header, and a picture with its references decodes
            // alike either way, so the one written with each sequence header (each new start of
            // the decoder, with no reference) serves every picture after it.
            BitWriter gop;
            gop.Bits(0x1000, 25);  // time_code 00:00:00:00 with its marker bit
            gop.Bit(1);            // closed_gop
            gop.Bit(0);            // broken_link
            gop.Align();
            StartCode(*packet, 0xB8, gop.Bytes());
        }
        const uint32_t type = pp.bPicIntra ? 1 : pp.bPicBackwardPrediction ? 3 : 2;
        BitWriter pic;
        pic.Bits(0, 10);  // temporal_reference
        pic.Bits(type, 3);
        pic.Bits(0xFFFF, 16);
        if (type >= 2) pic.Bits(7, 4);  // full_pel_forward_vector 0, forward_f_code 7 (unused in MPEG-2)
        if (type == 3) pic.Bits(7, 4);
        pic.Bit(0);
        pic.Align();
        StartCode(*packet, 0x00, pic.Bytes());
        BitWriter pce;
        pce.Bits(8, 4);
        pce.Bits(pp.wBitstreamFcodes, 16);
        pce.Bits(pp.wBitstreamPCEelements >> 2, 14);
        pce.Bit(0);  // composite_display_flag
        pce.Align();
        StartCode(*packet, 0xB5, pce.Bytes());
        DXVA_QmatrixData qm;
        if (ReadRecord(Find(buffers, DXVA2_InverseQuantizationMatrixBufferType), &qm)) {
            // A matrix not sent new keeps the one the decoder holds.
            BitWriter q;
            q.Bits(3, 4);
            for (int k = 0; k < 2; ++k) {
                q.Bit(qm.bNewQmatrix[k] ? 1 : 0);
                if (!qm.bNewQmatrix[k]) continue;
                for (int i = 0; i < 64; ++i) {
                    if (qm.Qmatrix[k][i] == 0 || qm.Qmatrix[k][i] > 255) return "malformed buffers: matrix entry";
                    q.Bits(qm.Qmatrix[k][i], 8);
                }
            }
            q.Bits(0, 2);  // 4:2:0 chroma takes the luma matrices
            q.Align();
            StartCode(*packet, 0xB5, q.Bytes());
        }
        packet->insert(packet->end(), slices.begin(), slices.end());
        // The size counts as sent only with a whole packet: one that could not be made (memory ran
        // out) leaves the headers to go with the next picture.
        if (newSize) {
            width_ = width;
            height_ = height;
        }
        secondField_ = field && pp.bSecondField;
        return "";
    }

private:
    static void StartCode(std::vector<uint8_t>& out, uint8_t code, const std::vector<uint8_t>& payload) {
        const uint8_t start[4] = {0, 0, 1, code};
        out.insert(out.end(), start, start + 4);
        out.insert(out.end(), payload.begin(), payload.end());
    }

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool secondField_ = false;
};

}  // namespace

std::unique_ptr<DecodeEngine> MakeMpeg2Engine() { return std::unique_ptr<DecodeEngine>(new Mpeg2Engine); }

}  // namespace d3d11_standin
