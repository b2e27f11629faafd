/*
 * Produces H.264 Annex B streams made only of uncompressed I_PCM macroblocks. BitWriter packs
 * fixed-width and Exp-Golomb fields, most significant bit first, into bytes. The parameter-set and
 * slice functions fill a fresh BitWriter and return its RBSP through Take, and AppendNal wraps
 * each RBSP in a start code and header with emulation-prevention bytes. PadNv12 first turns an
 * NV12 frame into coded-size planar Y, U and V buffers, which IPcmSliceRbsp reads one macroblock
 * at a time. Slices use either CAVLC, where each mb_type is a ue(v), or CABAC, where an arithmetic
 * encoder codes two mb_type bins and restarts after each macroblock's raw samples.
 */
#include "h264_writer.h"

#include <algorithm>
#include <cstring>

namespace ztxozt {

// ---- bit writer -------------------------------------------------------------------------

void BitWriter::U(uint32_t bits, uint32_t value) {
    // Emits the lowest `bits` bits of value, most significant first; a completed byte is pushed at
    // once, so at most 7 bits are ever pending, and bits 0 writes nothing.
    for (uint32_t i = bits; i > 0; --i) {
        current_ = (current_ << 1) | ((value >> (i - 1)) & 1u);
        if (++used_ == 8) {
            out_.push_back(static_cast<uint8_t>(current_));
            current_ = 0;
            used_ = 0;
        }
    }
}

void BitWriter::Ue(uint32_t value) {
    // Exp-Golomb: value+1 has bits+1 binary digits, so write bits zeros, the leading one, then the
    // rest; value 4 gives code 5 = 101, bits 2, output 00 1 01. 64-bit so 0xFFFFFFFF does not wrap
    // to 0.
    const uint64_t code = static_cast<uint64_t>(value) + 1;
    uint32_t bits = 0;
    while ((code >> bits) > 1) ++bits;
    U(bits, 0);
    U(1, 1);
    U(bits, static_cast<uint32_t>(code));  // the low bits below the leading one
}

void BitWriter::Se(int32_t value) {
    const int64_t v = value;
    // Positive v maps to 2v-1, zero and negatives to -2v (1→1, -1→2, 2→3); done in int64_t so
    // INT32_MIN does not overflow before the cast.
    Ue(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

// Does nothing when already at a byte boundary, so it never adds a whole byte of padding.
void BitWriter::AlignWith(uint32_t bit) {
    while (used_ != 0) U(1, bit);
}

void BitWriter::TrailingBits() {
    // rbsp_stop_one_bit, then zero bits to the boundary; if the stop bit completes a byte, no
    // zeros follow.
    U(1, 1);
    AlignWith(0);
}

// Bypasses current_, so the writer must be aligned first or pending bits would end up after these
// bytes.
void BitWriter::Bytes(const uint8_t* data, size_t count) { out_.insert(out_.end(), data, data + count); }

std::vector<uint8_t> BitWriter::Take() {
    std::vector<uint8_t> result;
    // Hands over the buffer and resets the writer; pending bits that never completed a byte are
    // dropped, so callers end with TrailingBits or AlignWith.
    result.swap(out_);
    current_ = 0;
    used_ = 0;
    return result;
}

void AppendNal(std::vector<uint8_t>* out, uint32_t nalRefIdc, uint32_t nalUnitType, const std::vector<uint8_t>& rbsp) {
    // Four-byte start code, then one byte of forbidden_zero_bit 0, two bits of nal_ref_idc and
    // five of nal_unit_type.
    const uint8_t header[] = {0, 0, 0, 1, static_cast<uint8_t>((nalRefIdc << 5) | nalUnitType)};
    out->insert(out->end(), header, header + sizeof(header));
    uint32_t zeros = 0;
    for (const uint8_t byte : rbsp) {
        // After two zero bytes any byte 0 to 3 gets an 0x03 first and the count restarts; 00 00 00
        // 01 becomes 00 00 03 00 01.
        if (zeros >= 2 && byte <= 3) {
            out->push_back(3);
            zeros = 0;
        }
        out->push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
}

// ---- parameter sets ---------------------------------------------------------------------

namespace {

// Only the video signal type, timing and bitstream restriction sections can be on; the timing
// fields are always written with a fixed frame rate.
void WriteVui(BitWriter* w, const SequenceParams& sps) {
    w->Flag(false);  // aspect_ratio_info_present_flag
    w->Flag(false);  // overscan_info_present_flag
    w->Flag(sps.videoSignalType);
    if (sps.videoSignalType) {
        w->U(3, 0);  // video_format
        // U keeps only the low bit of videoFullRange.
        w->U(1, sps.videoFullRange);
        w->Flag(false);  // colour_description_present_flag
    }
    w->Flag(false);  // chroma_loc_info_present_flag
    w->Flag(true);   // timing_info_present_flag
    w->U(32, sps.numUnitsInTick);
    w->U(32, sps.timeScale);
    w->Flag(true);   // fixed_frame_rate_flag
    w->Flag(false);  // nal_hrd_parameters_present_flag
    w->Flag(false);  // vcl_hrd_parameters_present_flag
    w->Flag(false);  // pic_struct_present_flag
    w->Flag(sps.bitstreamRestriction);
    if (sps.bitstreamRestriction) {
        w->Flag(true);  // motion_vectors_over_pic_boundaries_flag
        w->Ue(2);       // max_bytes_per_pic_denom
        w->Ue(1);       // max_bits_per_mb_denom
        w->Ue(16);      // log2_max_mv_length_horizontal
        w->Ue(16);      // log2_max_mv_length_vertical
        w->Ue(0);       // max_num_reorder_frames
        w->Ue(sps.maxDecFrameBuffering);
    }
}

}  // namespace

// Uses seq_parameter_set_id 0, which the PPS refers to.
std::vector<uint8_t> SequenceParameterSetRbsp(const SequenceParams& sps) {
    BitWriter w;
    w.U(8, sps.profileIdc);
    // Written bit 0 first, so bit i of constraintFlags becomes constraint_set<i>_flag.
    for (uint32_t i = 0; i < 6; ++i) w.U(1, (sps.constraintFlags >> i) & 1u);
    w.U(2, 0);  // reserved_zero_2bits
    w.U(8, sps.levelIdc);
    w.Ue(0);  // seq_parameter_set_id
    // Only profile 100 gets the chroma format and bit-depth fields, set to 4:2:0 at 8 bits,
    // matching the 8-bit 4:2:0 planes PadNv12 builds.
    if (sps.profileIdc == 100) {
        w.Ue(1);        // chroma_format_idc
        w.Ue(0);        // bit_depth_luma_minus8
        w.Ue(0);        // bit_depth_chroma_minus8
        w.Flag(false);  // qpprime_y_zero_transform_bypass_flag
        w.Flag(false);  // seq_scaling_matrix_present_flag
    }
    // Must stay in step with the U(7, frameNum) in IPcmSliceRbsp.
    w.Ue(3);  // log2_max_frame_num_minus4: frame_num in 7 bits
    w.Ue(sps.pocType);
    if (sps.pocType == 0) {
        // log2MaxPocLsbMinus4 + 4 must equal SliceParams::pocLsbBits, the width IPcmSliceRbsp
        // writes pic_order_cnt_lsb with.
        w.Ue(sps.log2MaxPocLsbMinus4);
    } else if (sps.pocType == 1) {
        // With delta_pic_order_always_zero_flag 0 and an empty cycle, each slice carries
        // delta_pic_order_cnt[0], written as se(v) by IPcmSliceRbsp.
        w.Flag(false);  // delta_pic_order_always_zero_flag
        w.Se(0);        // offset_for_non_ref_pic
        w.Se(0);        // offset_for_top_to_bottom_field
        w.Ue(0);        // num_ref_frames_in_pic_order_cnt_cycle
    }
    w.Ue(sps.maxNumRefFrames);
    w.Flag(sps.gapsAllowed);
    // These are minus1 fields, so widthMbs and heightMapUnits must be at least 1.
    w.Ue(sps.widthMbs - 1);
    w.Ue(sps.heightMapUnits - 1);
    w.Flag(sps.frameMbsOnly);
    if (!sps.frameMbsOnly) w.Flag(false);  // mb_adaptive_frame_field_flag
    w.Flag(sps.direct8x8Inference);
    // Cropping is signalled only if some offset is nonzero; the offsets then follow in crop's
    // left, right, top, bottom order.
    const bool cropping = sps.crop[0] != 0 || sps.crop[1] != 0 || sps.crop[2] != 0 || sps.crop[3] != 0;
    w.Flag(cropping);
    if (cropping) {
        for (const uint32_t offset : sps.crop) w.Ue(offset);
    }
    w.Flag(true);  // vui_parameters_present_flag
    WriteVui(&w, sps);
    w.TrailingBits();
    return w.Take();
}

// PPS 0 on SPS 0 with initial QP 26, which kSliceQp relies on; SliceParams::cabac must agree with
// entropyCodingMode, since slices pick their macroblock coding from it alone.
std::vector<uint8_t> PictureParameterSetRbsp(const SequenceParams& sps) {
    BitWriter w;
    w.Ue(0);  // pic_parameter_set_id
    w.Ue(0);  // seq_parameter_set_id
    w.Flag(sps.entropyCodingMode);
    w.Flag(false);  // bottom_field_pic_order_in_frame_present_flag
    w.Ue(0);        // num_slice_groups_minus1
    w.Ue(0);        // num_ref_idx_l0_default_active_minus1
    w.Ue(0);        // num_ref_idx_l1_default_active_minus1
    w.Flag(false);  // weighted_pred_flag
    w.U(2, 0);      // weighted_bipred_idc
    w.Se(0);        // pic_init_qp_minus26
    w.Se(0);        // pic_init_qs_minus26
    w.Se(0);        // chroma_qp_index_offset
    // With this flag 0, slice headers carry no deblocking fields, so IPcmSliceRbsp's header ends
    // at slice_qp_delta.
    w.Flag(false);  // deblocking_filter_control_present_flag
    w.Flag(false);  // constrained_intra_pred_flag
    w.Flag(false);  // redundant_pic_cnt_present_flag
    w.TrailingBits();
    return w.Take();
}

// ---- pictures ---------------------------------------------------------------------------

PaddedPicture PadNv12(const uint8_t* luma, const uint8_t* chroma, uint32_t pitch, uint32_t width, uint32_t height,
                      uint32_t codedWidth, uint32_t codedHeight) {
    // Expects width and height of at least 2, width <= codedWidth, height <= codedHeight, and one
    // pitch shared by both source planes.
    PaddedPicture p;
    p.codedWidth = codedWidth;
    p.codedHeight = codedHeight;
    p.y.resize(static_cast<size_t>(codedWidth) * codedHeight);
    const uint32_t cw = codedWidth / 2, ch = codedHeight / 2;
    p.u.resize(static_cast<size_t>(cw) * ch);
    p.v.resize(p.u.size());
    for (uint32_t row = 0; row < codedHeight; ++row) {
        // Rows past the source height repeat the last source row and columns past width repeat
        // that row's last sample; height 1080 with codedHeight 1088 makes rows 1080 to 1087 copies
        // of row 1079.
        const uint8_t* src = luma + static_cast<size_t>(std::min(row, height - 1)) * pitch;
        uint8_t* dst = &p.y[static_cast<size_t>(row) * codedWidth];
        std::memcpy(dst, src, width);
        std::fill(dst + width, dst + codedWidth, src[width - 1]);
    }
    const uint32_t sw = width / 2, sh = height / 2;
    for (uint32_t row = 0; row < ch; ++row) {
        // NV12 chroma has half the rows with U and V interleaved, so sample sx of a row sits at
        // byte 2*sx (U) and 2*sx+1 (V); odd sizes round down, width 1919 giving sw 959.
        const uint8_t* src = chroma + static_cast<size_t>(std::min(row, sh - 1)) * pitch;
        for (uint32_t x = 0; x < cw; ++x) {
            const uint32_t sx = std::min(x, sw - 1);
            p.u[static_cast<size_t>(row) * cw + x] = src[2 * sx];
            p.v[static_cast<size_t>(row) * cw + x] = src[2 * sx + 1];
        }
    }
    return p;
}

namespace {

// LPS ranges by state and quantised range (the standard's rangeTabLPS).
constexpr uint8_t kRangeLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};
// Next state after a least probable symbol (transIdxLPS); after the most probable one it is
// the state plus one, up to 62.
constexpr uint8_t kNextLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                  13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                  24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                  33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};

// A CABAC context: probability state index and the value of the most probable symbol.
struct Context {
    uint32_t state = 0;
    uint32_t mps = 0;
};

// Context of the first mb_type bin of an I slice, initialised for slice QP `qp` from its (m, n).
Context InitContext(int32_t m, int32_t n, int32_t qp) {
    // For QP 26: (20,-15) gives (520>>4)-15 = 17, state 46, mps 0; (2,54) gives 3+54 = 57, state
    // 6, mps 0; (3,74) gives 4+74 = 78, state 14, mps 1.
    const int32_t pre = std::clamp(((m * std::clamp(qp, 0, 51)) >> 4) + n, 1, 126);
    Context c;
    if (pre <= 63) {
        c.state = static_cast<uint32_t>(63 - pre);
        c.mps = 0;
    } else {
        c.state = static_cast<uint32_t>(pre - 64);
        c.mps = 1;
    }
    return c;
}

// The standard's arithmetic encoder, writing into a BitWriter.
class ArithmeticEncoder {
public:
    explicit ArithmeticEncoder(BitWriter* w) : w_(w) { Init(); }

    // Restarts the coder on a fresh interval; IPcmSliceRbsp calls this after each macroblock's PCM
    // samples, leaving the contexts as they are.
    void Init() {
        low_ = 0;
        range_ = 510;
        firstBit_ = true;
        outstanding_ = 0;
    }

    void Decision(Context* c, uint32_t bin) {
        // Bits 7 and 6 of the 9-bit range pick the column: range 256 gives 0, 510 gives 3.
        const uint32_t lps = kRangeLps[c->state][(range_ >> 6) & 3];
        range_ -= lps;
        // LPS takes the upper subinterval of width lps and moves by kNextLps, flipping mps first
        // at state 0; MPS keeps the lower part and steps the state up, capped at 62.
        if (bin != c->mps) {
            low_ += range_;
            range_ = lps;
            if (c->state == 0) c->mps = 1 - c->mps;
            c->state = kNextLps[c->state];
        } else if (c->state < 62) {
            ++c->state;
        }
        Renormalise();
    }

    // A terminating bin; 1 ends the arithmetic code (I_PCM or the slice's end).
    void Terminate(uint32_t bin) {
        // The terminating bin has a fixed LPS width of 2; a 1 keeps that top part, then flushes:
        // bit 9 of low goes through PutBit and the next two bits follow with the last forced to 1.
        range_ -= 2;
        if (bin != 0) {
            low_ += range_;
            range_ = 2;
            Renormalise();
            PutBit((low_ >> 9) & 1);
            w_->U(2, ((low_ >> 7) & 3) | 1);
        } else {
            // A 0 keeps the lower part; renormalisation runs only if range fell below 256.
            Renormalise();
        }
    }

private:
    // Doubles range until it reaches 256, shifting out one bit of low each time: 0 below 256, 1
    // from 512, and in between the bit is undecided, counted in outstanding_ and settled by the
    // next PutBit as its opposite.
    void Renormalise() {
        while (range_ < 256) {
            if (low_ < 256) {
                PutBit(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                PutBit(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }

    void PutBit(uint32_t bit) {
        // The first bit after each Init is swallowed, while any outstanding bits are still written
        // as its opposite; since Init runs again after every I_PCM macroblock, each restart
        // swallows its own first bit.
        if (firstBit_) {
            firstBit_ = false;
        } else {
            w_->U(1, bit);
        }
        for (; outstanding_ > 0; --outstanding_) w_->U(1, 1 - bit);
    }

    BitWriter* w_;
    uint32_t low_ = 0, range_ = 510, outstanding_ = 0;
    bool firstBit_ = true;
};

// CAVLC writes it as ue(v); CABAC codes it as a 1 in the first mb_type bin and then a terminating
// 1.
constexpr uint32_t kMbTypeIPcm = 25;  // mb_type of I_PCM in an I slice
constexpr int32_t kSliceQp = 26;      // pic_init_qp 26, slice_qp_delta 0

// Writes one macroblock as 256 luma bytes, then 8x8 U and 8x8 V, row by row; the writer must be
// aligned. With codedWidth 1920 there are 120 macroblocks per row, so mb 121 is column 1, row 1.
void WriteSamples(BitWriter* w, const PaddedPicture& p, uint32_t mbAddr) {
    const uint32_t widthMbs = p.codedWidth / 16;
    const uint32_t mx = mbAddr % widthMbs, my = mbAddr / widthMbs;
    for (uint32_t row = 0; row < 16; ++row) {
        w->Bytes(&p.y[static_cast<size_t>(my * 16 + row) * p.codedWidth + mx * 16], 16);
    }
    const uint32_t cw = p.codedWidth / 2;
    for (const std::vector<uint8_t>* plane : {&p.u, &p.v}) {
        for (uint32_t row = 0; row < 8; ++row) w->Bytes(&(*plane)[static_cast<size_t>(my * 8 + row) * cw + mx * 8], 8);
    }
}

}  // namespace

std::vector<uint8_t> IPcmSliceRbsp(const SliceParams& s, const PaddedPicture& p) {
    BitWriter w;
    w.Ue(s.firstMb);
    w.Ue(7);  // slice_type: I, every slice of the picture
    w.Ue(0);  // pic_parameter_set_id
    // U keeps only the low 7 bits, so frameNum wraps at 128.
    w.U(7, s.frameNum);
    if (!s.frameMbsOnly) w.Flag(false);  // field_pic_flag: frame pictures only
    // idr should agree with the nal_unit_type later given to AppendNal for this slice.
    if (s.idr) w.Ue(s.idrPicId);
    if (s.pocType == 0) {
        // pocLsbBits must be below 32 for the mask; poc 18 with 4 bits writes 2.
        w.U(s.pocLsbBits, s.poc & ((1u << s.pocLsbBits) - 1));
    } else if (s.pocType == 1) {
        w.Se(static_cast<int32_t>(s.poc));  // delta_pic_order_cnt[0]
    }
    // Only reference slices carry dec_ref_pic_marking; IDR keeps earlier pictures and marks this
    // one short-term, others use the sliding window.
    if (s.nalRefIdc != 0) {  // dec_ref_pic_marking
        if (s.idr) {
            w.Flag(false);  // no_output_of_prior_pics_flag
            w.Flag(false);  // long_term_reference_flag
        } else {
            w.Flag(false);  // adaptive_ref_pic_marking_mode_flag
        }
    }
    w.Se(0);  // slice_qp_delta

    const uint32_t widthMbs = p.codedWidth / 16;
    const uint32_t end = s.firstMb + s.mbCount;
    // CAVLC: each macroblock is ue(25), zero bits to the boundary, then raw samples, with the next
    // mb_type straight after; the slice ends with rbsp_trailing_bits.
    if (!s.cabac) {
        for (uint32_t mb = s.firstMb; mb < end; ++mb) {
            w.Ue(kMbTypeIPcm);
            w.AlignWith(0);  // pcm_alignment_zero_bit
            WriteSamples(&w, p, mb);
        }
        w.TrailingBits();
        return w.Take();
    }

    // CABAC slice data must start byte-aligned, padded with one bits.
    w.AlignWith(1);  // cabac_alignment_one_bit
    // mb_type's first bin uses contexts 3 to 5 by how many of the left and upper
    // neighbours lie in the slice (an I_PCM neighbour counts).
    Context contexts[3] = {InitContext(20, -15, kSliceQp), InitContext(2, 54, kSliceQp), InitContext(3, 74, kSliceQp)};
    ArithmeticEncoder coder(&w);
    for (uint32_t mb = s.firstMb; mb < end; ++mb) {
        // A neighbour counts if it exists in the picture and lies at or after firstMb, since a
        // slice is one run from firstMb. With firstMb 120 and widthMbs 120, mb 121 has only a left
        // neighbour (context 1), and mb 241 has both (context 2).
        const uint32_t left = (mb % widthMbs != 0 && mb - 1 >= s.firstMb) ? 1 : 0;
        const uint32_t above = (mb >= widthMbs && mb - widthMbs >= s.firstMb) ? 1 : 0;
        coder.Decision(&contexts[left + above], 1);  // not I_NxN
        coder.Terminate(1);                          // I_PCM
        w.AlignWith(0);                              // pcm_alignment_zero_bit
        WriteSamples(&w, p, mb);
        // Re-initialised after the PCM samples; the three contexts carry over to the next
        // macroblock.
        coder.Init();
        // Only the slice's last macroblock sends 1, which flushes the coder; the others send 0.
        coder.Terminate(mb + 1 == end ? 1 : 0);  // end_of_slice_flag
    }
    // The last bit of the final flush is the stop bit.
    w.AlignWith(0);
    return w.Take();
}

}  // namespace ztxozt
