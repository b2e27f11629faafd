// MPEG-4 part 2 decode engine of the video stand-in: a video object layer header rebuilt from
// the picture parameters (the published 62-byte layout with its matrix and slice buffers, or
// the adapter maker's 256-byte layout), sent before the first picture and again whenever it
// changes, then the VOP of the bitstream buffer, which starts with its own VOP header.
#include "decode_engine_internal.h"

namespace d3d11_standin {
namespace {

// What the rebuilt layer header carries.
struct Layer {
    uint32_t verid = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t timeResolution = 0;
    bool interlaced = false;
    bool obmcDisable = true;
    bool quantType = false;
    const uint8_t* intraMatrix = nullptr;  // zig-zag order; null: the default matrix
    const uint8_t* interMatrix = nullptr;
    bool quarterSample = false;
    bool resyncMarkerDisable = true;
    bool dataPartitioned = false;
    bool reversibleVlc = false;
};

// The VOP header fields the published picture parameters repeat.
struct VopHeader {
    uint32_t codingType = 0;
    bool coded = false;
    uint32_t roundingType = 0;
    uint32_t intraDcVlcThr = 0;
    uint32_t topFieldFirst = 0;
    uint32_t alternateVerticalScan = 0;
    uint32_t quant = 0;
    uint32_t fcodeForward = 0;
    uint32_t fcodeBackward = 0;
};

// Reads bits from a bounded byte range; reading past its end sets a sticky error.
class BitReader {
public:
    BitReader(const uint8_t* p, size_t size) : p_(p), bits_(size * 8) {}
    uint32_t Bits(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= bits_) {
                failed_ = true;
                return 0;
            }
            v = (v << 1) | ((p_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
            ++pos_;
        }
        return v;
    }
    bool Failed() const { return failed_; }

private:
    const uint8_t* p_;
    size_t bits_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Bits of vop_time_increment for a resolution: enough for resolution - 1, at least one.
int TimeIncrementBits(uint32_t resolution) {
    int bits = 1;
    while (bits < 16 && (1u << bits) < resolution) ++bits;
    return bits;
}

// The header of a rectangular VOP (the start code included); false when it is cut short.
bool ReadVopHeader(const uint8_t* p, size_t size, const Layer& layer, VopHeader* h) {
    BitReader r(p + 4, size - 4);
    h->codingType = r.Bits(2);
    while (r.Bits(1) == 1 && !r.Failed()) {
    }           // modulo_time_base
    r.Bits(1);  // marker_bit
    r.Bits(TimeIncrementBits(layer.timeResolution));
    r.Bits(1);  // marker_bit
    h->coded = r.Bits(1) != 0;
    if (h->coded) {
        if (h->codingType == 1) h->roundingType = r.Bits(1);
        h->intraDcVlcThr = r.Bits(3);
        if (layer.interlaced) {
            h->topFieldFirst = r.Bits(1);
            h->alternateVerticalScan = r.Bits(1);
        }
        h->quant = r.Bits(5);  // quant_precision is 5 without not_8_bit
        if (h->codingType != 0) h->fcodeForward = r.Bits(3);
        if (h->codingType == 2) h->fcodeBackward = r.Bits(3);
    }
    return !r.Failed();
}

class Mpeg4Engine : public AvDecoder {
public:
    // published: the decoder profile takes the published picture parameters, else the maker's.
    explicit Mpeg4Engine(bool published) : AvDecoder(AV_CODEC_ID_MPEG4, Pick::First), published_(published) {}

protected:
    std::string BuildPacket(const std::vector<DxvaStandinBuffer>& buffers, std::vector<uint8_t>* packet) override {
        Layer layer;
        std::vector<uint8_t> vop;
        std::string status = published_ ? FromPublished(buffers, &layer, &vop) : FromMaker(buffers, &layer, &vop);
        if (!status.empty()) return status;
        if (layer.width == 0 || layer.width > 8191 || layer.height == 0 || layer.height > 8191)
            return "malformed buffers: picture size";
        if (layer.timeResolution == 0) return "malformed buffers: vop_time_increment_resolution 0";
        if (layer.verid == 0 || layer.verid > 15) return "malformed buffers: video_object_layer_verid";
        if (layer.verid == 1 && layer.quarterSample)
            return "malformed buffers: quarter_sample with video_object_layer_verid 1";
        if (vop.size() < 5 || vop[0] != 0 || vop[1] != 0 || vop[2] != 1 || vop[3] != 0xB6)
            return "malformed buffers: bitstream without a VOP start code";
        if ((vop[4] >> 6) == 3) return "unsupported: sprite VOP (global motion compensation)";

        packet->clear();
        // A layer header resets libavcodec's frame period, from which it derives the field
        // distances of interlaced B-VOPs: it goes again only when it changes.
        std::vector<uint8_t> header = LayerHeader(layer);
        const bool newHeader = header != sentHeader_;
        if (newHeader) {
            const uint8_t objectStart[4] = {0, 0, 1, 0x00};
            packet->insert(packet->end(), objectStart, objectStart + 4);
            const uint8_t layerStart[4] = {0, 0, 1, 0x20};
            packet->insert(packet->end(), layerStart, layerStart + 4);
            packet->insert(packet->end(), header.begin(), header.end());
        }
        packet->insert(packet->end(), vop.begin(), vop.end());
        // The header counts as sent only with a whole packet (swapped in: nothing to allocate).
        if (newHeader) sentHeader_.swap(header);
        return "";
    }

private:
    // The published layout: picture parameters, matrices, one slice record per run of VOP
    // bytes in the bitstream buffer. What the layout lacks gets the values of an advanced
    // simple profile layer: rectangular, OBMC disabled, no sprites, no complexity estimation,
    // no newpred, no scalability.
    std::string FromPublished(const std::vector<DxvaStandinBuffer>& buffers, Layer* layer, std::vector<uint8_t>* vop) {
        DXVA_PicParams_MPEG4_PART2 pp{};
        const DxvaStandinBuffer* slicesBuf = nullptr;
        const DxvaStandinBuffer* bits = nullptr;
        const std::string found = ReadSliceLayout(buffers, &pp, &slicesBuf, &bits);
        if (!found.empty()) return found;
        if (pp.short_video_header) return "unsupported: short video header";
        if (pp.sprite_enable != 0 || pp.vop_coding_type == 3)
            return "unsupported: sprites (global motion compensation)";
        if (pp.vop_coding_type > 3) return "malformed buffers: vop_coding_type";
        if (pp.reduced_resolution_vop_enable) return "unsupported: reduced resolution VOP";

        layer->verid = pp.video_object_layer_verid;
        layer->width = pp.vop_width;
        layer->height = pp.vop_height;
        layer->timeResolution = pp.vop_time_increment_resolution;
        layer->interlaced = pp.interlaced;
        layer->quantType = pp.quant_type;
        layer->quarterSample = pp.quarter_sample;
        layer->resyncMarkerDisable = pp.resync_marker_disable;
        layer->dataPartitioned = pp.data_partitioned;
        layer->reversibleVlc = pp.reversible_vlc;
        if (layer->quantType) {
            // A matrix not sent new keeps the one the decoder holds (at first the default).
            DXVA_QmatrixData qm;
            if (!ReadRecord(Find(buffers, DXVA2_InverseQuantizationMatrixBufferType), &qm))
                return "malformed buffers: matrices missing or short";
            for (int k = 0; k < 2; ++k) {
                if (!qm.bNewQmatrix[k]) continue;
                for (int i = 0; i < 64; ++i) {
                    if (qm.Qmatrix[k][i] == 0 || qm.Qmatrix[k][i] > 255) return "malformed buffers: matrix entry";
                    matrices_[k][i] = static_cast<uint8_t>(qm.Qmatrix[k][i]);
                }
                haveMatrix_[k] = true;
            }
            layer->intraMatrix = haveMatrix_[0] ? matrices_[0] : nullptr;
            layer->interMatrix = haveMatrix_[1] ? matrices_[1] : nullptr;
        }

        vop->clear();
        const size_t count = slicesBuf->Bytes.size() / sizeof(DXVA_SliceInfo);
        for (size_t i = 0; i < count; ++i) {
            DXVA_SliceInfo si;
            std::memcpy(&si, slicesBuf->Bytes.data() + i * sizeof(si), sizeof(si));
            const uint64_t size = (uint64_t{si.dwSliceBitsInBuffer} + 7) / 8;
            if (size == 0 || si.dwSliceDataLocation + size > bits->Bytes.size())
                return "malformed buffers: slice outside the bitstream buffer";
            if (vop->size() + size > bits->Bytes.size())
                return "malformed buffers: slices cover more than the bitstream buffer";
            const uint8_t* p = bits->Bytes.data() + si.dwSliceDataLocation;
            vop->insert(vop->end(), p, p + size);
        }

        // The VOP header in the bitstream is what the picture is decoded with; the fields the
        // parameters repeat must say the same.
        if (vop->size() < 5 || (*vop)[0] != 0 || (*vop)[1] != 0 || (*vop)[2] != 1 || (*vop)[3] != 0xB6)
            return "";  // refused by the caller
        VopHeader h;
        if (!ReadVopHeader(vop->data(), vop->size(), *layer, &h)) return "malformed buffers: VOP header cut short";
        const bool coded = h.coded;
        const bool interlaced = layer->interlaced;
        const struct {
            const char* name;
            bool compared;
            uint32_t header;
            uint32_t params;
        } fields[] = {
            {"vop_coding_type", true, h.codingType, pp.vop_coding_type},
            {"vop_coded", true, h.coded ? 1u : 0u, pp.vop_coded},
            {"intra_dc_vlc_thr", coded, h.intraDcVlcThr, pp.intra_dc_vlc_thr},
            {"vop_quant", coded, h.quant, pp.vop_quant},
            {"vop_rounding_type", coded && h.codingType == 1, h.roundingType, pp.vop_rounding_type},
            {"vop_fcode_forward", coded && h.codingType != 0, h.fcodeForward, pp.vop_fcode_forward},
            {"vop_fcode_backward", coded && h.codingType == 2, h.fcodeBackward, pp.vop_fcode_backward},
            {"top_field_first", coded && interlaced, h.topFieldFirst, pp.top_field_first},
            {"alternate_vertical_scan_flag", coded && interlaced, h.alternateVerticalScan,
             pp.alternate_vertical_scan_flag},
        };
        for (const auto& f : fields) {
            if (f.compared && f.header != f.params)
                return std::string("malformed buffers: picture parameters differ from the VOP header: ") + f.name;
        }
        return "";
    }

    // The maker's layout: 256 bytes of layer fields, then the whole bitstream buffer is the VOP.
    // Its fixed_vop_rate flag (bit 14) and layer-identifier flag (bit 13) change nothing decoded.
    std::string FromMaker(const std::vector<DxvaStandinBuffer>& buffers, Layer* layer, std::vector<uint8_t>* vop) {
        const DxvaStandinBuffer* ppBuf = Find(buffers, DXVA2_PictureParametersBufferType);
        const DxvaStandinBuffer* bits = Find(buffers, DXVA2_BitStreamDateBufferType);
        if (ppBuf == nullptr || ppBuf->Bytes.size() < 256)
            return "malformed buffers: picture parameters missing or short";
        if (bits == nullptr) return "malformed buffers: bitstream missing";
        const uint8_t* p = ppBuf->Bytes.data();
        auto u16 = [p](size_t at) { return static_cast<uint32_t>(p[at] | (p[at + 1] << 8)); };
        const uint32_t flags =
            static_cast<uint32_t>(p[29]) | (uint32_t{p[30]} << 8) | (uint32_t{p[31]} << 16) | (uint32_t{p[32]} << 24);
        auto flag = [flags](int bit) { return ((flags >> bit) & 1u) != 0; };
        if (p[22] != 0) return "unsupported: video_object_layer_shape other than rectangular";
        if (p[162] != 0) return "unsupported: sprites (global motion compensation)";
        if (!flag(6)) return "unsupported: complexity estimation";
        if (flag(10)) return "unsupported: newpred";
        if (flag(11)) return "unsupported: reduced resolution VOP";
        if (flag(12)) return "unsupported: scalability";

        layer->verid = p[21];
        layer->width = u16(23);
        layer->height = u16(25);
        layer->timeResolution = u16(27);
        layer->obmcDisable = flag(1);
        layer->interlaced = flag(2);
        layer->quantType = p[33] != 0;
        if (layer->quantType) {
            // A matrix not loaded by the layer is the default one.
            const uint8_t* loaded[2] = {flag(3) ? p + 34 : nullptr, flag(4) ? p + 98 : nullptr};
            for (const uint8_t* m : loaded) {
                if (m == nullptr) continue;
                for (int i = 0; i < 64; ++i)
                    if (m[i] == 0) return "malformed buffers: matrix entry";
            }
            layer->intraMatrix = loaded[0];
            layer->interMatrix = loaded[1];
        }
        layer->quarterSample = flag(5);
        layer->resyncMarkerDisable = flag(7);
        layer->dataPartitioned = flag(8);
        layer->reversibleVlc = flag(9);
        vop->assign(bits->Bytes.begin(), bits->Bytes.end());
        return "";
    }

    // The layer header after its start code. What neither layout carries gets values that
    // leave decoded pixels unchanged: object type advanced simple, square pixels, 4:2:0,
    // low_delay 0 (B-VOPs allowed; the picture is taken in decode order anyway), no VBV
    // parameters, fixed_vop_rate 0 (its increment is not sent; VOP times come from the VOP
    // headers), 8-bit samples.
    static std::vector<uint8_t> LayerHeader(const Layer& l) {
        BitWriter w;
        w.Bit(0);       // random_accessible_vol
        w.Bits(17, 8);  // video_object_type_indication
        w.Bit(1);       // is_object_layer_identifier
        w.Bits(l.verid, 4);
        w.Bits(1, 3);  // video_object_layer_priority
        w.Bits(1, 4);  // aspect_ratio_info
        w.Bit(1);      // vol_control_parameters
        w.Bits(1, 2);  // chroma_format
        w.Bit(0);      // low_delay
        w.Bit(0);      // vbv_parameters
        w.Bits(0, 2);  // video_object_layer_shape: rectangular
        w.Bit(1);      // marker_bit
        w.Bits(l.timeResolution, 16);
        w.Bit(1);  // marker_bit
        w.Bit(0);  // fixed_vop_rate
        w.Bit(1);  // marker_bit
        w.Bits(l.width, 13);
        w.Bit(1);  // marker_bit
        w.Bits(l.height, 13);
        w.Bit(1);  // marker_bit
        w.Bit(l.interlaced);
        w.Bit(l.obmcDisable);
        w.Bits(0, l.verid == 1 ? 1 : 2);  // sprite_enable
        w.Bit(0);                         // not_8_bit
        w.Bit(l.quantType);
        if (l.quantType) {
            for (const uint8_t* m : {l.intraMatrix, l.interMatrix}) {
                w.Bit(m != nullptr);  // load_intra_quant_mat, load_nonintra_quant_mat
                if (m != nullptr)
                    for (int i = 0; i < 64; ++i) w.Bits(m[i], 8);
            }
        }
        if (l.verid != 1) w.Bit(l.quarterSample);
        w.Bit(1);  // complexity_estimation_disable
        w.Bit(l.resyncMarkerDisable);
        w.Bit(l.dataPartitioned);
        if (l.dataPartitioned) w.Bit(l.reversibleVlc);
        if (l.verid != 1) {
            w.Bit(0);  // newpred_enable
            w.Bit(0);  // reduced_resolution_vop_enable
        }
        w.Bit(0);  // scalability
        // next_start_code: a zero bit, then ones to the byte boundary.
        w.Bit(0);
        while (!w.IsAligned()) w.Bit(1);
        return w.Bytes();
    }

    const bool published_;
    std::vector<uint8_t> sentHeader_;  // the layer header libavcodec holds
    uint8_t matrices_[2][64] = {};
    bool haveMatrix_[2] = {false, false};
};

}  // namespace

std::unique_ptr<DecodeEngine> MakeMpeg4Engine(bool published) {
    return std::unique_ptr<DecodeEngine>(new Mpeg4Engine(published));
}

}  // namespace d3d11_standin
