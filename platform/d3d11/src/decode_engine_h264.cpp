// H.264 decode engine of the video stand-in: an SPS and a PPS rebuilt from the picture
// parameters and matrices before every picture, then the slices the short slice control names
// (with picture order count type 1, their headers rewritten to carry the picture's counts).
// When the picture parameters carry the application's reference list, each listed reference
// is checked against what the engine decoded into that surface, and a picture that names none
// is decoded without the references decoded before it.
#include "decode_engine_internal.h"

namespace d3d11_standin {
namespace {

// Appends an H.264 NAL unit: start code, header byte, payload with emulation prevention.
void AppendNal(std::vector<uint8_t>& out, uint8_t header, const std::vector<uint8_t>& rbsp) {
    const uint8_t start[4] = {0, 0, 0, 1};
    out.insert(out.end(), start, start + 4);
    out.push_back(header);
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

// The RBSP of an H.264 NAL payload (emulation prevention bytes removed), at most limit bytes.
std::vector<uint8_t> Unescape(const uint8_t* p, size_t size, size_t limit) {
    std::vector<uint8_t> rbsp;
    int zeros = 0;
    for (size_t i = 0; i < size && rbsp.size() < limit; ++i) {
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(p[i]);
        zeros = p[i] == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}

// Reads an RBSP; a read past its end sets a sticky error and answers 0.
class RbspReader {
public:
    explicit RbspReader(std::vector<uint8_t> rbsp) : rbsp_(std::move(rbsp)) {}
    uint32_t Bits(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = (v << 1) | static_cast<uint32_t>(Bit());
        return failed_ ? 0 : v;
    }
    uint32_t Ue() {
        int len = 0;
        while (Bit() == 0) {
            if (failed_ || ++len > 31) {
                failed_ = true;
                return 0;
            }
        }
        uint64_t x = 1;
        for (int i = 0; i < len; ++i) x = (x << 1) | static_cast<uint64_t>(Bit());
        return failed_ ? 0 : static_cast<uint32_t>(x - 1);
    }
    int32_t Se() {
        const uint32_t k = Ue();
        return (k & 1) ? static_cast<int32_t>((k + 1ull) / 2) : -static_cast<int32_t>(k / 2);
    }
    bool Failed() const { return failed_; }
    size_t Position() const { return pos_; }
    const std::vector<uint8_t>& Rbsp() const { return rbsp_; }

private:
    int Bit() {
        if (pos_ >= rbsp_.size() * 8) {
            failed_ = true;
            return 0;
        }
        const int b = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    std::vector<uint8_t> rbsp_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Copies the bits [from, to) of an RBSP.
void CopyBits(const std::vector<uint8_t>& rbsp, size_t from, size_t to, BitWriter& w) {
    for (size_t i = from; i < to; ++i) w.Bit((rbsp[i / 8] >> (7 - i % 8)) & 1);
}

// ref_pic_list_modification of one list.
void SkipListModification(RbspReader& r) {
    if (!r.Bits(1)) return;
    for (int i = 0; i < 100 && !r.Failed(); ++i) {
        const uint32_t idc = r.Ue();  // modification_of_pic_nums_idc
        if (idc == 3) return;
        r.Ue();  // abs_diff_pic_num_minus1 or long_term_pic_num
    }
}

// pred_weight_table of the lists in use, with active[list] + 1 entries each; a monochrome
// picture's has no chroma part.
void SkipPredWeightTable(RbspReader& r, bool chroma, int lists, const uint32_t active[2]) {
    r.Ue();              // luma_log2_weight_denom
    if (chroma) r.Ue();  // chroma_log2_weight_denom
    for (int list = 0; list < lists; ++list) {
        for (uint32_t i = 0; i <= active[list] && !r.Failed(); ++i) {
            if (r.Bits(1)) {  // luma_weight_flag
                r.Se();       // luma_weight
                r.Se();       // luma_offset
            }
            if (chroma && r.Bits(1)) {  // chroma_weight_flag
                for (int c = 0; c < 2; ++c) {
                    r.Se();  // chroma_weight
                    r.Se();  // chroma_offset
                }
            }
        }
    }
}

// Where the parts of a slice header lie in its RBSP, and what its marking does.
struct SliceHeader {
    bool field = false;
    size_t countsStart = 0;  // the picture order count fields, when present
    size_t countsEnd = 0;
    size_t end = 0;       // the slice data
    bool resets = false;  // dec_ref_pic_marking holds memory_management_control_operation 5
};

// Reads the slice header of the NAL unit whose header byte is given, with the sizes and flags the
// picture parameters name. "" or why it cannot be read.
std::string ReadSliceHeader(const DXVA_PicParams_H264& pp, uint8_t header, RbspReader& r, SliceHeader* h) {
    const bool idr = (header & 0x1F) == 5;
    const bool reference = (header >> 5) != 0;
    r.Ue();                                 // first_mb_in_slice
    const uint32_t sliceType = r.Ue() % 5;  // 0 P, 1 B, 2 I, 3 SP, 4 SI
    r.Ue();                                 // pic_parameter_set_id
    r.Bits(pp.log2_max_frame_num_minus4 + 4);
    if (!pp.frame_mbs_only_flag) {
        h->field = r.Bits(1) != 0;
        if (h->field) r.Bits(1);  // bottom_field_flag
    }
    if (idr) r.Ue();  // idr_pic_id
    h->countsStart = r.Position();
    if (pp.pic_order_cnt_type == 0) {
        r.Bits(pp.log2_max_pic_order_cnt_lsb_minus4 + 4);    // pic_order_cnt_lsb
        if (pp.pic_order_present_flag && !h->field) r.Se();  // delta_pic_order_cnt_bottom
    } else if (pp.pic_order_cnt_type == 1 && !pp.delta_pic_order_always_zero_flag) {
        r.Se();
        if (pp.pic_order_present_flag && !h->field) r.Se();
    }
    h->countsEnd = r.Position();
    if (pp.redundant_pic_cnt_present_flag) r.Ue();
    const bool p = sliceType == 0 || sliceType == 3;
    const bool b = sliceType == 1;
    if (b) r.Bits(1);  // direct_spatial_mv_pred_flag
    uint32_t active[2] = {pp.num_ref_idx_l0_active_minus1, pp.num_ref_idx_l1_active_minus1};
    if ((p || b) && r.Bits(1)) {
        active[0] = r.Ue();
        if (b) active[1] = r.Ue();
    }
    if (active[0] > 31 || active[1] > 31) return "malformed buffers: slice header";
    if (p || b) SkipListModification(r);
    if (b) SkipListModification(r);
    if ((pp.weighted_pred_flag && p) || (pp.weighted_bipred_idc == 1 && b))
        SkipPredWeightTable(r, pp.chroma_format_idc != 0, b ? 2 : 1, active);
    if (reference) {  // dec_ref_pic_marking
        if (idr) {
            r.Bits(2);
        } else if (r.Bits(1)) {
            for (int i = 0; i < 100 && !r.Failed(); ++i) {
                const uint32_t op = r.Ue();  // memory_management_control_operation
                if (op == 0) break;
                if (op == 1 || op == 2 || op == 3 || op == 4 || op == 6) r.Ue();
                if (op == 3) r.Ue();  // long_term_frame_idx after difference_of_pic_nums_minus1
                if (op == 5) h->resets = true;
            }
        }
    }
    if (pp.entropy_coding_mode_flag && (p || b)) r.Ue();  // cabac_init_idc
    r.Se();                                               // slice_qp_delta
    if (sliceType == 3) r.Bits(1);                        // sp_for_switch_flag
    if (sliceType == 3 || sliceType == 4) r.Se();         // slice_qs_delta
    if (pp.deblocking_filter_control_present_flag && r.Ue() != 1) {
        r.Se();  // slice_alpha_c0_offset_div2
        r.Se();  // slice_beta_offset_div2
    }
    h->end = r.Position();
    return r.Failed() ? "malformed buffers: slice header" : "";
}

// A slice of a picture with picture order count type 1 rewritten for a sequence of type 0 with
// 16-bit pic_order_cnt_lsb and bottom counts present: the picture's counts from the picture
// parameters replace delta_pic_order_cnt, the rest of the header is copied and the slice data
// follows it (CABAC data realigned). nal starts with the NAL header byte. "" or why not.
std::string RewriteOrderCounts(const DXVA_PicParams_H264& pp, const uint8_t* nal, size_t size,
                               std::vector<uint8_t>* out) {
    const uint8_t header = nal[0];
    RbspReader r(Unescape(nal + 1, size - 1, SIZE_MAX));
    SliceHeader h;
    const std::string read = ReadSliceHeader(pp, header, r, &h);
    if (!read.empty()) return read;
    const bool field = h.field;
    const size_t countsStart = h.countsStart;
    const size_t countsEnd = h.countsEnd;
    const size_t headerEnd = h.end;

    const int64_t top = pp.CurrFieldOrderCnt[0];
    const int64_t bottom = pp.CurrFieldOrderCnt[1];
    const int64_t own = field && pp.CurrPic.AssociatedFlag ? bottom : top;
    if (!field && (bottom - top > INT32_MAX || bottom - top < -INT32_MAX))
        return "malformed buffers: order counts too far apart";
    const std::vector<uint8_t>& rbsp = r.Rbsp();
    BitWriter w;
    CopyBits(rbsp, 0, countsStart, w);
    w.Bits(static_cast<uint32_t>(own) & 0xFFFF, 16);       // pic_order_cnt_lsb
    if (!field) w.Se(static_cast<int32_t>(bottom - top));  // delta_pic_order_cnt_bottom
    CopyBits(rbsp, countsEnd, headerEnd, w);
    if (pp.entropy_coding_mode_flag) {
        while (!w.IsAligned()) w.Bit(1);  // cabac_alignment_one_bit
        w.AppendBytes(rbsp.data() + (headerEnd + 7) / 8, rbsp.size() - (headerEnd + 7) / 8);
    } else {
        // The slice data up to rbsp_stop_one_bit, then the trailing bits again.
        size_t last = rbsp.size();
        while (last > 0 && rbsp[last - 1] == 0) --last;
        if (last == 0) return "malformed buffers: slice without its stop bit";
        size_t stop = last * 8 - 1;
        while (((rbsp[stop / 8] >> (7 - stop % 8)) & 1) == 0) --stop;
        if (stop < headerEnd) return "malformed buffers: slice without its stop bit";
        CopyBits(rbsp, headerEnd, stop, w);
        w.Trailing();
    }
    AppendNal(*out, header, w.Bytes());
    return "";
}

// ---------------------------------------------------------------------------
// H.264: SPS and PPS from the picture parameters and matrices, then the slices
// ---------------------------------------------------------------------------
class H264Engine : public AvDecoder {
public:
    H264Engine() : AvDecoder(AV_CODEC_ID_H264, Pick::Last) {}

    // The picture, then its reference list checked against what earlier frames decoded into
    // the surfaces it names; a picture that decodes but lists a wrong reference says so.
    std::string DecodeFrame(const std::vector<DxvaStandinBuffer>& buffers, const Nv12Target& target) override {
        havePicture_ = false;
        // A frame that could not be decoded for want of memory leaves the field pairing as it was.
        const Pairing before = pairing_;
        std::string status;
        try {
            status = AvDecoder::DecodeFrame(buffers, target);
        } catch (...) {
            pairing_ = before;
            throw;
        }
        if (!havePicture_) return status;
        const std::string references = CheckReferences(picture_, secondField_);
        Remember(picture_, secondField_, status.empty(), resets_);
        return status.empty() ? references : status;
    }

protected:
    bool ContinuesPicture() const override { return secondField_; }

    std::string BuildPacket(const std::vector<DxvaStandinBuffer>& buffers, std::vector<uint8_t>* packet) override {
        const DxvaStandinBuffer* ppBuf = Find(buffers, DXVA2_PictureParametersBufferType);
        const DxvaStandinBuffer* slicesBuf = Find(buffers, DXVA2_SliceControlBufferType);
        const DxvaStandinBuffer* bits = Find(buffers, DXVA2_BitStreamDateBufferType);
        DXVA_PicParams_H264 pp;
        // The multiview record starts with the same fields; the base view needs no more.
        if (!ReadRecord(ppBuf, &pp)) return "malformed buffers: picture parameters missing or short";
        picture_ = pp;
        havePicture_ = true;
        resets_ = false;
        idr_ = false;
        const bool secondField = pp.field_pic_flag && pairing_.lastWasFirstField &&
                                 pp.CurrPic.Index7Bits == pairing_.lastIndex &&
                                 pp.CurrPic.AssociatedFlag != pairing_.lastParity;
        secondField_ = secondField;
        pairing_.lastWasFirstField = pp.field_pic_flag && !secondField;
        pairing_.lastIndex = pp.CurrPic.Index7Bits;
        pairing_.lastParity = pp.CurrPic.AssociatedFlag;
        if (slicesBuf == nullptr || bits == nullptr) return "malformed buffers: slice control or bitstream missing";
        if (slicesBuf->Bytes.empty() || slicesBuf->Bytes.size() % sizeof(DXVA_Slice_H264_Short) != 0)
            return "malformed buffers: slice control is not a list of short slice records";
        if (pp.bit_depth_luma_minus8 != 0 || pp.bit_depth_chroma_minus8 != 0) return "unsupported: bit depth above 8";
        if (pp.chroma_format_idc > 1) return "unsupported: chroma format other than 4:2:0 or 4:0:0";
        if (pp.num_slice_groups_minus1 != 0) return "unsupported: slice groups";
        if (pp.pic_order_cnt_type > 2) return "malformed buffers: picture order count type";
        if (pp.log2_max_frame_num_minus4 > 12 || pp.log2_max_pic_order_cnt_lsb_minus4 > 12)
            return "malformed buffers: counter sizes";
        if (!pp.frame_mbs_only_flag && (pp.wFrameHeightInMbsMinus1 + 1) % 2 != 0)
            return "malformed buffers: frame height in macroblocks is odd";
        DXVA_Qmatrix_H264 qm;
        const bool matrices = ReadRecord(Find(buffers, DXVA2_InverseQuantizationMatrixBufferType), &qm);
        if (matrices) {
            for (const auto& list : qm.bScalingLists4x4)
                for (UCHAR v : list)
                    if (v == 0) return "malformed buffers: zero in a scaling list";
            for (const auto& list : qm.bScalingLists8x8)
                for (UCHAR v : list)
                    if (v == 0) return "malformed buffers: zero in a scaling list";
        }

        // The slices, each starting with a start code inside the bitstream buffer. Picture order
        // count type 1 is given to the decoder as type 0 with the picture's counts in each slice.
        const bool countsInSlices = pp.pic_order_cnt_type == 1;
        std::vector<uint8_t> slices;
        size_t covered = 0;
        std::vector<uint32_t> ppsIds;
        bool primary = false;
        const size_t count = slicesBuf->Bytes.size() / sizeof(DXVA_Slice_H264_Short);
        for (size_t i = 0; i < count; ++i) {
            DXVA_Slice_H264_Short s;
            std::memcpy(&s, slicesBuf->Bytes.data() + i * sizeof(s), sizeof(s));
            const uint64_t end = uint64_t{s.BSNALunitDataLocation} + s.SliceBytesInBuffer;
            if (s.SliceBytesInBuffer < 5 || end > bits->Bytes.size())
                return "malformed buffers: slice outside the bitstream buffer";
            const uint8_t* p = bits->Bytes.data() + s.BSNALunitDataLocation;
            const size_t code = p[0] == 0 && p[1] == 0 && p[2] == 1                ? 3
                                : p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 ? 4
                                                                                   : 0;
            if (code == 0 || s.SliceBytesInBuffer < code + 2) return "malformed buffers: slice without a start code";
            // A record names one NAL unit: a start code inside it would hide a slice from the
            // driver's slice control.
            for (size_t k = code + 2; k < s.SliceBytesInBuffer; ++k) {
                if (p[k] == 1 && p[k - 1] == 0 && p[k - 2] == 0)
                    return "malformed buffers: slice control record holds more than one NAL unit";
            }
            const uint8_t nalType = p[code] & 0x1F;
            if (nalType == 1 && !primary && (p[code] >> 5) != 0) {
                // The marking of the picture's first slice (every slice repeats it): operation 5
                // changes what the picture is remembered as. The picture parameters carry no trace
                // of it. A header that cannot be read is left to the decoder.
                RbspReader reader(Unescape(p + code + 1, s.SliceBytesInBuffer - code - 1, SIZE_MAX));
                SliceHeader header;
                resets_ = ReadSliceHeader(pp, p[code], reader, &header).empty() && header.resets;
            }
            if (nalType == 1 || nalType == 5) {
                primary = true;
                idr_ = idr_ || nalType == 5;
                RbspReader reader(Unescape(p + code + 1, s.SliceBytesInBuffer - code - 1, 32));
                reader.Ue();  // first_mb_in_slice
                reader.Ue();  // slice_type
                const uint32_t ppsId = reader.Ue();
                if (reader.Failed() || ppsId > 255) return "malformed buffers: slice header";
                if (std::find(ppsIds.begin(), ppsIds.end(), ppsId) == ppsIds.end()) ppsIds.push_back(ppsId);
            }
            // Slices are disjoint parts of the bitstream buffer: records naming the same bytes
            // over and over must not build a packet many times its size.
            covered += s.SliceBytesInBuffer;
            if (covered > bits->Bytes.size()) return "malformed buffers: slices cover more than the bitstream buffer";
            if (countsInSlices && (nalType == 1 || nalType == 5)) {
                const std::string rewritten = RewriteOrderCounts(pp, p + code, s.SliceBytesInBuffer - code, &slices);
                if (!rewritten.empty()) return rewritten;
            } else {
                slices.insert(slices.end(), p, p + s.SliceBytesInBuffer);
            }
        }
        if (!primary) return "unsupported: no base-view slice";

        // A device decodes a picture from the references its parameters name and from nothing
        // else. A new picture that names none (the first after the application's Flush) while
        // libavcodec still holds references decoded before would be predicted from those (on a
        // seek back, pictures of later order counts): libavcodec starts again clean, as a decode
        // of the stream from this picture on. An IDR picture ends every reference itself, and a
        // driver that manages references is handed no list.
        // It happens once the packet is whole, so that a packet that could not be made for want of
        // memory leaves libavcodec as it was.
        const bool restart =
            !secondField && !idr_ && (pp.Reserved8BitsB & 0x80) == 0 && !NamesReference(pp) && HoldsReference();

        // What the buffers lack gets values that leave the pixels unchanged: profile 100 at
        // level 5.1, gaps in frame_num allowed, no cropping (the whole coded picture is
        // written), no VUI, no lossless bypass (not expressible in the parameters). For
        // field pictures the MBAFF flag stays as the last frame picture gave it.
        if (!pp.field_pic_flag) pairing_.mbaff = pp.MbaffFrameFlag;
        BitWriter sps;
        sps.Bits(100, 8);
        sps.Bits(0, 8);
        sps.Bits(51, 8);
        sps.Ue(0);
        sps.Ue(pp.chroma_format_idc);  // 4:2:0, or 4:0:0: libavcodec writes its chroma as 128
        sps.Ue(0);
        sps.Ue(0);
        sps.Bit(0);  // qpprime_y_zero_transform_bypass_flag
        sps.Bit(matrices ? 1 : 0);
        if (matrices) {
            for (int i = 0; i < 6; ++i) ScalingList(sps, qm.bScalingLists4x4[i], kZigzag4x4, 16);
            for (int i = 0; i < 2; ++i) ScalingList(sps, qm.bScalingLists8x8[i], kZigzag8x8, 64);
        }
        sps.Ue(pp.log2_max_frame_num_minus4);
        sps.Ue(countsInSlices ? 0 : pp.pic_order_cnt_type);
        if (countsInSlices) {
            sps.Ue(12);  // log2_max_pic_order_cnt_lsb_minus4: 16-bit lsb
        } else if (pp.pic_order_cnt_type == 0) {
            sps.Ue(pp.log2_max_pic_order_cnt_lsb_minus4);
        }
        sps.Ue(pp.num_ref_frames);
        sps.Bit(1);  // gaps_in_frame_num_value_allowed_flag
        sps.Ue(pp.wFrameWidthInMbsMinus1);
        sps.Ue((pp.wFrameHeightInMbsMinus1 + 1u) / (2u - pp.frame_mbs_only_flag) - 1u);
        sps.Bit(pp.frame_mbs_only_flag);
        if (!pp.frame_mbs_only_flag) sps.Bit(pairing_.mbaff ? 1 : 0);
        sps.Bit(pp.direct_8x8_inference_flag ? 1 : 0);
        sps.Bit(0);  // frame_cropping_flag
        sps.Bit(0);  // vui_parameters_present_flag
        sps.Trailing();
        packet->clear();
        AppendNal(*packet, 0x67, sps.Bytes());
        for (uint32_t id : ppsIds) {
            BitWriter pps;
            pps.Ue(id);
            pps.Ue(0);
            pps.Bit(pp.entropy_coding_mode_flag ? 1 : 0);
            pps.Bit(pp.pic_order_present_flag || countsInSlices ? 1 : 0);
            pps.Ue(0);  // num_slice_groups_minus1
            pps.Ue(pp.num_ref_idx_l0_active_minus1);
            pps.Ue(pp.num_ref_idx_l1_active_minus1);
            pps.Bit(pp.weighted_pred_flag);
            pps.Bits(pp.weighted_bipred_idc, 2);
            pps.Se(pp.pic_init_qp_minus26);
            pps.Se(pp.pic_init_qs_minus26);
            pps.Se(pp.chroma_qp_index_offset);
            pps.Bit(pp.deblocking_filter_control_present_flag ? 1 : 0);
            pps.Bit(pp.constrained_intra_pred_flag);
            pps.Bit(pp.redundant_pic_cnt_present_flag ? 1 : 0);
            pps.Bit(pp.transform_8x8_mode_flag);
            pps.Bit(0);  // pic_scaling_matrix_present_flag: the sequence's lists are the picture's
            pps.Se(pp.second_chroma_qp_index_offset);
            pps.Trailing();
            AppendNal(*packet, 0x68, pps.Bytes());
        }
        packet->insert(packet->end(), slices.begin(), slices.end());
        if (restart) {
            Restart();
            for (SurfaceContent& content : surfaces_) content = SurfaceContent{};
        }
        return "";
    }

private:
    // What a frame decoded into one surface (the index the picture parameters give it): per
    // field whether it holds one, as a reference, with which order count.
    struct SurfaceContent {
        bool field[2] = {};  // top, bottom
        bool reference[2] = {};
        INT count[2] = {};
        USHORT frameNum = 0;
    };

    // With a driver that leaves reference management to the application (bit 7 of
    // Reserved8BitsB clear), each listed reference must name a surface holding a reference
    // picture decoded there and not overwritten since, with the listed frame_num (short-term)
    // and the listed counts of the fields it is used for, as they stand after that picture's
    // marking. Answers the first mismatch, or "".
    std::string CheckReferences(const DXVA_PicParams_H264& pp, bool secondField) const {
        if (pp.Reserved8BitsB & 0x80) return "";
        for (int i = 0; i < 16; ++i) {
            const DXVA_PicEntry_H264 e = pp.RefFrameList[i];
            if (e.bPicEntry == 0xFF || ((pp.NonExistingFrameFlags >> i) & 1)) continue;  // unused, or a gap
            const std::string entry =
                "reference mismatch: entry " + std::to_string(i) + " (surface " + std::to_string(e.Index7Bits) + ") ";
            // Only the second field of a pair may name its own surface: its first field.
            if (e.Index7Bits == pp.CurrPic.Index7Bits && !secondField) return entry + "is the surface decoded into";
            const SurfaceContent& s = surfaces_[e.Index7Bits];
            if (!s.field[0] && !s.field[1]) return entry + "holds no decoded picture";
            if (!e.AssociatedFlag && pp.FrameNumList[i] != s.frameNum) {
                return entry + "lists frame_num " + std::to_string(pp.FrameNumList[i]) + ", the surface holds " +
                       std::to_string(s.frameNum);
            }
            const UINT used = (pp.UsedForReferenceFlags >> (2 * i)) & 3;
            for (int f = 0; f < 2; ++f) {
                if (((used >> f) & 1) == 0) continue;
                const char* name = f == 0 ? "top" : "bottom";
                if (!s.field[f]) return entry + "holds no " + name + " field";
                if (!s.reference[f]) return entry + "holds a non-reference " + name + " field";
                if (pp.FieldOrderCntList[i][f] != s.count[f]) {
                    return entry + "lists " + name + " count " + std::to_string(pp.FieldOrderCntList[i][f]) +
                           ", the surface holds " + std::to_string(s.count[f]);
                }
            }
        }
        return "";
    }

    // Whether the parameters list a reference picture that exists (a frame_num gap's does not).
    static bool NamesReference(const DXVA_PicParams_H264& pp) {
        for (int i = 0; i < 16; ++i) {
            if (pp.RefFrameList[i].bPicEntry != 0xFF && ((pp.NonExistingFrameFlags >> i) & 1) == 0) return true;
        }
        return false;
    }

    // Whether a surface holds a picture decoded as a reference since libavcodec last started;
    // pictures that an IDR picture or a marking ended still count.
    bool HoldsReference() const {
        for (const SurfaceContent& s : surfaces_) {
            if (s.reference[0] || s.reference[1]) return true;
        }
        return false;
    }

    // The surface now holds this picture (or, when it was not decoded, nothing usable); a
    // second field joins its first. After memory_management_control_operation 5 no earlier
    // picture is a reference any more, and the picture itself counts as frame_num 0 with its
    // counts less its own order count (a frame's is the smaller of its two).
    void Remember(const DXVA_PicParams_H264& pp, bool secondField, bool decoded, bool resets) {
        SurfaceContent& s = surfaces_[pp.CurrPic.Index7Bits];
        if (!secondField) s = SurfaceContent{};
        if (!decoded) {
            s = SurfaceContent{};
            return;
        }
        INT own = 0;
        if (resets) {
            for (SurfaceContent& other : surfaces_) other.reference[0] = other.reference[1] = false;
            const INT top = pp.CurrFieldOrderCnt[0];  // copies: the record is packed
            const INT bottom = pp.CurrFieldOrderCnt[1];
            own = pp.field_pic_flag ? (pp.CurrPic.AssociatedFlag ? bottom : top) : std::min(top, bottom);
        }
        s.frameNum = resets ? 0 : pp.frame_num;
        for (int f = 0; f < 2; ++f) {
            if (pp.field_pic_flag && pp.CurrPic.AssociatedFlag != f) continue;
            s.field[f] = true;
            s.reference[f] = pp.RefPicFlag;
            s.count[f] = static_cast<INT>(static_cast<uint32_t>(pp.CurrFieldOrderCnt[f]) - static_cast<uint32_t>(own));
        }
    }

    // A list in zig-zag order as delta_scale values from raster-order entries.
    static void ScalingList(BitWriter& w, const UCHAR* raster, const uint8_t* zigzag, int n) {
        w.Bit(1);  // the list is present
        int last = 8;
        for (int i = 0; i < n; ++i) {
            const int next = raster[zigzag[i]];
            int delta = next - last;
            if (delta > 127) delta -= 256;
            if (delta < -128) delta += 256;
            w.Se(delta);
            last = next;
        }
    }

    // What the next frame is paired with and the MBAFF flag fields inherit: kept across frames.
    struct Pairing {
        bool mbaff = false;
        bool lastWasFirstField = false;
        UCHAR lastIndex = 0xFF;
        UCHAR lastParity = 0;
    };
    Pairing pairing_;
    bool secondField_ = false;
    DXVA_PicParams_H264 picture_{};  // the frame's picture parameters, when readable
    bool havePicture_ = false;
    bool resets_ = false;  // the frame's marking holds memory_management_control_operation 5
    bool idr_ = false;     // the frame's slices are those of an IDR picture
    SurfaceContent surfaces_[128];
};

}  // namespace

std::unique_ptr<DecodeEngine> MakeH264Engine() { return std::unique_ptr<DecodeEngine>(new H264Engine); }

}  // namespace d3d11_standin
