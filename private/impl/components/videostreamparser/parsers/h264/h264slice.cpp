// Slice headers, the MVC NAL unit header extension, picture order counts and the first-slice test.
#include <algorithm>
#include <climits>
#include <cstring>

#include "h264/h264parsercore.h"
#include "h264/h264trace.h"

namespace {
// These are slice_type values after 5–9 have been folded onto 0–4.
enum { P_SLICE = 0, B_SLICE = 1, I_SLICE = 2, SP_SLICE = 3, SI_SLICE = 4 };

// Keeps the low 32 bits of a 64-bit result without signed overflow. For example, 0x100000005
// becomes 5.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Reads until the loop's end marker, the end of the RBSP or a code that cannot be read.
bool Advanced(const Bitstream* s, int32_t before) { return s->bit_offset > before && !s->bad_code; }
}  // namespace

// When svc_extension_flag is set, returns false after reading only that flag, and m_img is left
// unchanged. Otherwise it stores the MVC header fields in stream order. Together with the flag
// they take 24 bits.
bool H264ParserCore::ReadMvcNalHeaderExtension(Bitstream* s) {
    const uint32_t svcExtension = ReadFlag("svc_extension_flag", s);
    if (svcExtension) {
        return false;
    }
    m_img.non_idr_flag = ReadFlag("non_idr_flag", s);
    m_img.priority_id = ReadBits(6, "priority_id", s);
    m_img.view_id = ReadBits(10, "view_id", s);
    m_img.temporal_id = ReadBits(3, "temporal_id", s);
    m_img.anchor_pic_flag = ReadFlag("anchor_pic_flag", s);
    m_img.inter_view_flag = ReadFlag("inter_view_flag", s);
    m_img.reserved_one_bit = ReadFlag("reserved_one_bit", s);
    return true;
}

// Reads the fields needed to choose the PPS, before any parameter set is active. first_mb_in_slice
// is clamped to INT32_MAX. slice_type 5–9 is folded onto 0–4, so 7 becomes 2 (I). Returns false on
// an out-of-range id or on any exp-Golomb code that could not be read.
bool H264ParserCore::ReadSliceHeaderStart() {
    Bitstream* s = m_slicePartition->streams[0];
    m_img.first_mb_in_slice = static_cast<int32_t>(std::min<uint32_t>(ReadUe("SH: first_mb_in_slice", s), INT32_MAX));
    uint32_t sliceType = 0;
    if (!ReadUeIn("SH: slice_type", 9, s, &sliceType)) {
        return false;
    }
    m_img.slice_type = static_cast<int32_t>(sliceType > 4 ? sliceType - 5 : sliceType);
    uint32_t ppsId = 0;
    if (!ReadUeIn("SH: pic_parameter_set_id", H264_MAX_PPS - 1, s, &ppsId)) {
        return false;
    }
    m_img.pic_parameter_set_id = static_cast<int32_t>(ppsId);
    m_img.colour_plane_id = 0;
    // The SPS is reached through the PPS table entry rather than m_pActiveSPS. Its id is checked
    // before indexing because the entry may hold any value.
    const uint32_t spsId = m_ppsTable[ppsId].seq_parameter_set_id;
    if (spsId < H264_MAX_SPS && m_spsTable[spsId].separate_colour_plane_flag) {
        m_img.colour_plane_id = ReadBits(2, "SH: colour_plane_id", s);
    }
    return !s->bad_code;
}

void H264ParserCore::ReadRefPicListModification() {
    Bitstream* s = m_slicePartition->streams[0];
    const int lists = (m_img.slice_type == B_SLICE) ? 2 : 1;
    if (m_img.slice_type == I_SLICE || m_img.slice_type == SI_SLICE) {
        return;
    }
    for (int l = 0; l < lists; ++l) {
        if (!ReadFlag("SH: ref_pic_list_modification_flag", s)) {
            continue;
        }
        for (int guard = 0; guard < 1024 && !IsExhausted(s); ++guard) {
            const int32_t before = s->bit_offset;
            const uint32_t idc = ReadUe("SH: modification_of_pic_nums_idc", s);
            if (!Advanced(s, before) || idc == 3) {
                break;
            }
            if (idc == 0 || idc == 1) {
                ReadUe("SH: abs_diff_pic_num_minus1", s);
            } else if (idc == 2) {
                ReadUe("SH: long_term_pic_num", s);
            } else if (idc == 4 || idc == 5) {
                ReadUe("SH: abs_diff_view_idx_minus1", s);
            }
        }
    }
}

// Needs the active SPS and PPS, and num_ref_idx_active with its final values, so RestOfSliceHeader
// calls it only after the override. All tables are zeroed first, so lists and indices beyond the
// active ones hold 0. Returns false only when a denominator falls outside 0–7.
bool H264ParserCore::ReadPredWeightTable() {
    Bitstream* s = m_slicePartition->streams[0];
    const H264SPSRecord* sps = m_pActiveSPS;
    const H264PPSRecord* pps = m_pActivePPS;
    m_img.chroma_log2_weight_denom = 0;
    memset(m_img.luma_weight_flag, 0, sizeof(m_img.luma_weight_flag));
    memset(m_img.chroma_weight_flag, 0, sizeof(m_img.chroma_weight_flag));
    memset(m_img.LumaWeights, 0, sizeof(m_img.LumaWeights));
    memset(m_img.ChromaWeights, 0, sizeof(m_img.ChromaWeights));
    if (!ReadUeIn("SH: luma_log2_weight_denom", 7, s, &m_img.luma_log2_weight_denom)) {
        return false;
    }
    // Chroma weights exist only for chroma formats other than monochrome, and only when colour
    // planes are not coded separately.
    const bool chroma = sps->chroma_format_idc != 0 && !sps->separate_colour_plane_flag;
    if (chroma && !ReadUeIn("SH: chroma_log2_weight_denom", 7, s, &m_img.chroma_log2_weight_denom)) {
        return false;
    }
    // List 1 is read only for B slices with explicit weighting (weighted_bipred_idc 1).
    const int lists = (m_img.slice_type == B_SLICE && pps->weighted_bipred_idc == 1) ? 2 : 1;
    for (int l = 0; l < lists; ++l) {
        for (int32_t i = 0; i < m_img.num_ref_idx_active[l]; ++i) {
            // Every index keeps its weights: unweighted ones hold the inferred default, and the
            // list's flag is set when any index is weighted.
            if (ReadFlag("SH: luma_weight_flag", s)) {
                m_img.luma_weight_flag[l] = 1;
                m_img.LumaWeights[i][l][0] = ReadSe("SH: luma_weight", s);
                m_img.LumaWeights[i][l][1] = ReadSe("SH: luma_offset", s);
            } else {
                // The inferred weight is 1 << denom. For example, luma_log2_weight_denom 5 gives
                // weight 32 and offset 0.
                m_img.LumaWeights[i][l][0] = 1 << m_img.luma_log2_weight_denom;
                m_img.LumaWeights[i][l][1] = 0;
            }
            if (chroma) {
                if (ReadFlag("SH: chroma_weight_flag", s)) {
                    m_img.chroma_weight_flag[l] = 1;
                    for (int c = 0; c < 2; ++c) {
                        m_img.ChromaWeights[i][l][c][0] = ReadSe("SH: chroma_weight", s);
                        m_img.ChromaWeights[i][l][c][1] = ReadSe("SH: chroma_offset", s);
                    }
                } else {
                    for (int c = 0; c < 2; ++c) {
                        m_img.ChromaWeights[i][l][c][0] = 1 << m_img.chroma_log2_weight_denom;
                        m_img.ChromaWeights[i][l][c][1] = 0;
                    }
                }
            }
        }
    }
    return true;
}

// Shared by the slice header and the SEI repetition, which pass their own stream. An IDR picture
// reads two flags and no list. Otherwise, rows of m_img.mmco hold the operation, then
// difference_of_pic_nums_minus1, long_term_pic_num, long_term_frame_idx and
// max_long_term_frame_idx_plus1 at indices 1–4. Operation 3 fills indices 1 and 3. last_has_mmco_5
// is set here and never cleared.
bool H264ParserCore::ReadDecRefPicMarking(Bitstream* s) {
    memset(m_img.mmco, 0, sizeof(m_img.mmco));
    m_img.long_term_reference_flag = 0;
    if (m_img.idr_flag) {
        ReadFlag("SH: no_output_of_prior_pics_flag", s);
        m_img.long_term_reference_flag = ReadFlag("SH: long_term_reference_flag", s);
        return true;
    }
    m_img.adaptive_ref_pic_buffering_flag = ReadFlag("SH: adaptive_ref_pic_buffering_flag", s);
    if (!m_img.adaptive_ref_pic_buffering_flag) {
        return true;
    }
    for (uint32_t n = 0;; ++n) {
        // Row n reaches H264_MAX_MMCO only when the first H264_MAX_MMCO rows hold no operation 0.
        // At most H264_MAX_MMCO - 1 operations plus the terminating 0 fit.
        if (n >= H264_MAX_MMCO) {
            Error("SH: more than %u memory management operations, slice dropped", H264_MAX_MMCO - 1);
            memset(m_img.mmco, 0, sizeof(m_img.mmco));
            return false;
        }
        const int32_t before = s->bit_offset;
        uint32_t op = 0;
        if (!ReadUeIn("SH: memory_management_control_operation", 6, s, &op)) {
            memset(m_img.mmco, 0, sizeof(m_img.mmco));
            return false;
        }
        int32_t* e = m_img.mmco[n];
        e[0] = static_cast<int32_t>(op);
        if (op == 1 || op == 3) {
            e[1] = ReadUe("SH: difference_of_pic_nums_minus1", s);
        }
        if (op == 2) {
            e[2] = ReadUe("SH: long_term_pic_num", s);
        }
        if (op == 3 || op == 6) {
            e[3] = ReadUe("SH: long_term_frame_idx", s);
        }
        if (op == 4) {
            e[4] = ReadUe("SH: max_long_term_frame_idx_plus1", s);
        }
        if (op == 5) {
            m_img.last_has_mmco_5 = 1;
        }
        // When the stream stops advancing, the list ends without a 0 row. Later rows stay zero
        // from the memset.
        if (op == 0 || !Advanced(s, before)) {
            break;  // the list ends with operation 0, or with the RBSP
        }
    }
    return true;
}

// Runs after ReadSliceHeaderStart, with m_pActiveSPS and m_pActivePPS set. It reads the rest of
// the header into m_img in syntax order. Range checks on counts, denominators and offsets return
// false at once. Every other unread code is caught by the single bad_code test at the end.
bool H264ParserCore::RestOfSliceHeader() {
    Bitstream* s = m_slicePartition->streams[0];
    const H264SPSRecord* sps = m_pActiveSPS;
    const H264PPSRecord* pps = m_pActivePPS;
    const int32_t type = m_img.slice_type;

    // frame_num is log2_max_frame_num_minus4 + 4 bits wide. For example, 0 gives 4 bits.
    m_img.frame_num = ReadBits(sps->log2_max_frame_num_minus4 + 4, "SH: frame_num", s);
    if (sps->frame_mbs_only_flag) {
        m_img.structure = 0;
        m_img.field_pic_flag = 0;
        m_img.bottom_field_flag = 0;
    } else {
        m_img.field_pic_flag = ReadFlag("SH: field_pic_flag", s);
        if (m_img.field_pic_flag) {
            m_img.bottom_field_flag = ReadFlag("SH: bottom_field_flag", s);
            // structure is 0 for a frame, 1 for a top field and 2 for a bottom field.
            m_img.structure = m_img.bottom_field_flag ? 2 : 1;
        } else {
            m_img.bottom_field_flag = 0;
            m_img.structure = 0;
        }
    }
    if (m_img.idr_flag) {
        // Non-IDR slices leave idr_pic_id unchanged. IsNewPicture compares it only between two IDR
        // slices.
        m_img.idr_pic_id = ReadUe("SH: idr_pic_id", s);
    }
    if (sps->pic_order_cnt_type == 0) {
        m_img.pic_order_cnt_lsb = ReadBits(sps->log2_max_pic_order_cnt_lsb_minus4 + 4, "SH: pic_order_cnt_lsb", s);
        m_img.delta_pic_order_cnt_bottom =
            (pps->pic_order_present_flag && !m_img.field_pic_flag) ? ReadSe("SH: delta_pic_order_cnt_bottom", s) : 0;
    } else if (sps->pic_order_cnt_type == 1) {
        if (!sps->delta_pic_order_always_zero_flag) {
            m_img.delta_pic_order_cnt[0] = ReadSe("SH: delta_pic_order_cnt[0]", s);
            m_img.delta_pic_order_cnt[1] =
                (pps->pic_order_present_flag && !m_img.field_pic_flag) ? ReadSe("SH: delta_pic_order_cnt[1]", s) : 0;
        } else {
            m_img.delta_pic_order_cnt[0] = 0;
            m_img.delta_pic_order_cnt[1] = 0;
        }
    }
    m_img.redundant_pic_cnt =
        pps->redundant_pic_cnt_present_flag ? static_cast<int32_t>(ReadUe("SH: redundant_pic_cnt", s)) : 0;
    if (type == B_SLICE) {
        m_img.direct_spatial_mv_pred_flag = ReadFlag("SH: direct_spatial_mv_pred_flag", s);
    }
    m_img.num_ref_idx_active[0] = static_cast<int32_t>(pps->num_ref_idx_l0_active_minus1 + 1);
    m_img.num_ref_idx_active[1] = static_cast<int32_t>(pps->num_ref_idx_l1_active_minus1 + 1);
    if (type == P_SLICE || type == SP_SLICE || type == B_SLICE) {
        if (ReadFlag("SH: num_ref_idx_override_flag", s)) {
            uint32_t l0 = 0;
            uint32_t l1 = 0;
            // An override of 0–31 gives 1–32 active references.
            if (!ReadUeIn("SH: num_ref_idx_l0_active_minus1", 31, s, &l0) ||
                (type == B_SLICE && !ReadUeIn("SH: num_ref_idx_l1_active_minus1", 31, s, &l1))) {
                return false;
            }
            m_img.num_ref_idx_active[0] = static_cast<int32_t>(l0 + 1);
            if (type == B_SLICE) {
                m_img.num_ref_idx_active[1] = static_cast<int32_t>(l1 + 1);
            }
        }
    }
    if (type != B_SLICE) {
        m_img.num_ref_idx_active[1] = 0;
    }
    // Both readers depend on slice_type, and the weight table also depends on num_ref_idx_active,
    // so they must follow the override.
    ReadRefPicListModification();
    if ((pps->weighted_pred_flag && (type == P_SLICE || type == SP_SLICE)) ||
        (pps->weighted_bipred_idc == 1 && type == B_SLICE)) {
        if (!ReadPredWeightTable()) {
            return false;
        }
    }
    // Non-reference slices carry no marking. Clearing the flag keeps a previous slice's value from
    // surviving into them.
    m_img.adaptive_ref_pic_buffering_flag = 0;
    if (m_img.nal_ref_idc != 0 && !ReadDecRefPicMarking(s)) {
        return false;
    }
    m_img.cabac_init_idc = (pps->entropy_coding_mode_flag && type != I_SLICE && type != SI_SLICE)
                               ? static_cast<int32_t>(ReadUe("SH: cabac_init_idc", s))
                               : 0;
    // Only a slice_qp_y that does not fit the record drops the slice; one outside the legal
    // range is reported below and kept.
    const int64_t initQp = 26 + static_cast<int64_t>(pps->pic_init_qp_minus26);
    // For example, pic_init_qp_minus26 = 0 gives initQp 26. INT32_MIN - 26 is clamped to INT32_MIN
    // and maxDelta is INT32_MAX - 26, so 26 + delta always fits in an int32.
    const int32_t minDelta = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, INT32_MIN - initQp));
    const int32_t maxDelta = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, INT32_MAX - initQp));
    if (!ReadSeIn("SH: slice_qp_delta", minDelta, maxDelta, s, &m_img.slice_qp_delta)) {
        return false;
    }
    const int64_t qp = initQp + m_img.slice_qp_delta;
    m_img.qp = static_cast<int32_t>(qp);
    // The lower bound depends on the luma bit depth. For example, bit_depth_luma_minus8 = 2 allows
    // -12 to 51.
    if (qp < -6 * static_cast<int64_t>(sps->bit_depth_luma_minus8) || qp > 51) {
        Error("RestOfSliceHeader() slice_qp_delta makes slice_qp_y out of range qp=%d", m_img.qp);
    }
    if (type == SP_SLICE || type == SI_SLICE) {
        if (type == SP_SLICE) {
            m_img.sp_for_switch_flag = ReadFlag("SH: sp_for_switch_flag", s);
        }
        // slice_qs_delta is read only to advance past it and is not stored.
        ReadSe("SH: slice_qs_delta", s);
    }
    if (pps->deblocking_filter_control_present_flag) {
        if (!ReadUeIn("SH: disable_deblocking_filter_idc", 2, s, &m_img.disable_deblocking_filter_idc)) {
            return false;
        }
        if (m_img.disable_deblocking_filter_idc != 1) {
            int32_t alpha = 0;
            int32_t beta = 0;
            if (!ReadSeIn("SH: slice_alpha_c0_offset_div2", -6, 6, s, &alpha) ||
                !ReadSeIn("SH: slice_beta_offset_div2", -6, 6, s, &beta)) {
                return false;
            }
            // The stored offsets are doubled, so the range -6 to 6 becomes -12 to 12.
            m_img.slice_alpha_c0_offset = alpha * 2;
            m_img.slice_beta_offset = beta * 2;
        } else {
            m_img.slice_alpha_c0_offset = 0;
            m_img.slice_beta_offset = 0;
        }
    } else {
        m_img.disable_deblocking_filter_idc = 0;
        m_img.slice_alpha_c0_offset = 0;
        m_img.slice_beta_offset = 0;
    }
    if ((sps->profile_idc >= 110 && sps->constrained_set3_flag) || sps->profile_idc == 44) {
        // Intra-only profiles: deblocking is off.
        m_img.disable_deblocking_filter_idc = 1;
        m_img.slice_alpha_c0_offset = 0;
        m_img.slice_beta_offset = 0;
    }
    // The field is Log2Ceil(ceil(picSize / rate) + 1) bits wide. For example, 99 map units with
    // slice_group_change_rate_minus1 = 3 give (99 + 3) / 4 = 25, so the argument is 26.
    if (pps->num_slice_groups_minus1 > 0 && pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
        const uint32_t picSize = (sps->pic_width_in_mbs_minus1 + 1) * (sps->pic_height_in_map_units_minus1 + 1);
        const uint32_t rate = pps->slice_group_change_rate_minus1 + 1;
        const uint32_t bits = static_cast<uint32_t>(Log2Ceil(static_cast<int32_t>((picSize + rate - 1) / rate + 1)));
        m_img.slice_group_change_cycle = ReadBits(static_cast<int32_t>(bits), "SH: slice_group_change_cycle", s);
    }
    // This single check also covers every ReadUe and ReadSe above that was not range-checked.
    if (s->bad_code) {
        Error("SH: exp-Golomb code out of range, slice dropped");
        return false;
    }
    return true;
}

// Uses the active SPS and the current header in m_img. It keeps the previous picture's state in
// m_img, as prevPicOrderCntMsb/Lsb, prevFrameNumOffset and PreviousFrameNum. It also reads
// m_nPrevPicHasMMCO5 and m_nTopFieldOrderCntAfterMMCO5. Because it updates that state, it must run
// once per picture. Sums are formed in 64 bits and stored through Wrap32.
void H264ParserCore::ComputePictureOrderCount() {
    const H264SPSRecord* sps = m_pActiveSPS;
    H264ImageParameters& p = m_img;
    const int64_t maxFrameNum = m_nMaxFrameNum;
    switch (sps->pic_order_cnt_type) {
        case 0: {
            if (p.idr_flag) {
                p.prevPicOrderCntMsb = 0;
                p.prevPicOrderCntLsb = 0;
            } else if (m_nPrevPicHasMMCO5) {
                p.prevPicOrderCntMsb = 0;
                p.prevPicOrderCntLsb = m_nTopFieldOrderCntAfterMMCO5;
            }
            const int64_t maxLsb = int64_t(1) << (sps->log2_max_pic_order_cnt_lsb_minus4 + 4);
            const int64_t lsb = p.pic_order_cnt_lsb;
            const int64_t prevLsb = p.prevPicOrderCntLsb;
            int64_t msb = p.prevPicOrderCntMsb;
            // The MSB steps when the LSB wraps. For example, with maxLsb 16, prevLsb 14 and lsb 2,
            // the difference 12 ≥ 8 gives msb += 16 and a POC of 18. With prevLsb 2 and lsb 14,
            // the difference 12 > 8 gives msb -= 16 and a POC of -2.
            if (lsb < prevLsb && (prevLsb - lsb) >= maxLsb / 2) {
                msb += maxLsb;
            } else if (lsb > prevLsb && (lsb - prevLsb) > maxLsb / 2) {
                msb -= maxLsb;
            }
            p.PicOrderCntMsb = Wrap32(msb);
            if (p.field_pic_flag == 0) {
                p.toppoc = Wrap32(msb + lsb);
                p.bottompoc = Wrap32(static_cast<int64_t>(p.toppoc) + p.delta_pic_order_cnt_bottom);
                p.framepoc = std::min(p.toppoc, p.bottompoc);
            } else if (p.bottom_field_flag == 0) {
                p.toppoc = Wrap32(msb + lsb);
                p.framepoc = p.toppoc;
            } else {
                p.bottompoc = Wrap32(msb + lsb);
                p.framepoc = p.bottompoc;
            }
            // Only reference pictures become the base for later LSB comparisons.
            if (p.nal_ref_idc != 0) {
                p.prevPicOrderCntLsb = p.pic_order_cnt_lsb;
                p.prevPicOrderCntMsb = p.PicOrderCntMsb;
            }
            break;
        }
        case 1:
        case 2: {
            int64_t frameNumOffset;
            if (p.idr_flag) {
                frameNumOffset = 0;
                if (p.frame_num != 0) {
                    ReportError("frame_num not equal to zero in IDR picture");
                }
            } else {
                if (m_nPrevPicHasMMCO5) {
                    p.prevFrameNumOffset = 0;
                    p.PreviousFrameNum = 0;
                }
                frameNumOffset = p.prevFrameNumOffset;
                // A smaller frame_num means frame_num has wrapped. For example, with maxFrameNum
                // 16, PreviousFrameNum 15 and frame_num 1, the offset grows by 16.
                if (p.frame_num < p.PreviousFrameNum) {
                    frameNumOffset += maxFrameNum;
                }
            }
            p.FrameNumOffset = Wrap32(frameNumOffset);
            if (sps->pic_order_cnt_type == 1) {
                // An IDR picture's delta_pic_order_cnt[0] counts like any other's.
                const int64_t delta0 = p.delta_pic_order_cnt[0];
                const uint32_t cycle = sps->num_ref_frames_in_pic_order_cnt_cycle;
                // A cycle of 0 forces absFrameNum to 0, so the division and modulo below never see
                // cycle 0.
                int64_t absFrameNum = (cycle != 0) ? frameNumOffset + p.frame_num : 0;
                if (p.nal_ref_idc == 0 && absFrameNum > 0) {
                    --absFrameNum;
                }
                int64_t expectedDelta = 0;
                for (uint32_t i = 0; i < cycle; ++i) {
                    expectedDelta += sps->offset_for_ref_frame[i];
                }
                int64_t expected = 0;
                // For example, offsets {4, 2} give expectedDelta 6. absFrameNum 5 then gives
                // cycleCnt 2 and inCycle 0, so expected = 12 + 4 = 16.
                if (absFrameNum > 0) {
                    const int64_t cycleCnt = (absFrameNum - 1) / cycle;
                    const int64_t inCycle = (absFrameNum - 1) % cycle;
                    expected = cycleCnt * expectedDelta;
                    for (int64_t i = 0; i <= inCycle; ++i) {
                        expected += sps->offset_for_ref_frame[i];
                    }
                    p.PicOrderCntCycleCnt = Wrap32(cycleCnt);
                    p.FrameNumInPicOrderCntCycle = Wrap32(inCycle);
                }
                if (p.nal_ref_idc == 0) {
                    expected += sps->offset_for_non_ref_pic;
                }
                p.AbsFrameNum = Wrap32(absFrameNum);
                p.ExpectedDeltaPerPicOrderCntCycle = Wrap32(expectedDelta);
                p.ExpectedPicOrderCnt = Wrap32(expected);
                if (p.field_pic_flag == 0) {
                    p.toppoc = Wrap32(expected + delta0);
                    p.bottompoc = Wrap32(static_cast<int64_t>(p.toppoc) + sps->offset_for_top_to_bottom_field +
                                         p.delta_pic_order_cnt[1]);
                    p.framepoc = std::min(p.toppoc, p.bottompoc);
                } else if (p.bottom_field_flag == 0) {
                    p.toppoc = p.framepoc = Wrap32(expected + delta0);
                } else {
                    p.bottompoc = p.framepoc = Wrap32(expected + sps->offset_for_top_to_bottom_field + delta0);
                }
            } else {
                int64_t temp = 0;
                if (!p.idr_flag) {
                    // For example, offset 16 and frame_num 1 give 34 for a reference picture and
                    // 33 for a non-reference picture. An IDR picture gets 0.
                    temp = 2 * (frameNumOffset + p.frame_num) - (p.nal_ref_idc == 0 ? 1 : 0);
                }
                if (p.field_pic_flag == 0) {
                    p.toppoc = p.bottompoc = p.framepoc = Wrap32(temp);
                } else if (p.bottom_field_flag == 0) {
                    p.toppoc = p.framepoc = Wrap32(temp);
                } else {
                    p.bottompoc = p.framepoc = Wrap32(temp);
                }
            }
            // Unlike type 0, this state updates after every picture, reference or not.
            p.PreviousFrameNum = p.frame_num;
            p.prevFrameNumOffset = p.FrameNumOffset;
            break;
        }
        default:
            break;
    }
}

// Compares the current header in m_img with m_prevSlice. Any difference marks the first slice of a
// new picture. nal_ref_idc counts only when exactly one side is 0, so 1 against 3 is the same
// picture. The POC fields follow the active SPS type, and without one they are treated as type 0.
// Type 2 compares no POC fields.
bool H264ParserCore::IsNewPicture() const {
    const H264PreviousSlice& o = m_prevSlice;
    const H264ImageParameters& p = m_img;
    bool result = false;
    result |= o.pic_parameter_set_id != p.pic_parameter_set_id;
    result |= o.frame_num != p.frame_num;
    result |= o.field_pic_flag != p.field_pic_flag;
    if (p.field_pic_flag && o.field_pic_flag) {
        result |= o.bottom_field_flag != p.bottom_field_flag;
    }
    result |= (o.nal_ref_idc != p.nal_ref_idc) && (o.nal_ref_idc == 0 || p.nal_ref_idc == 0);
    result |= o.idr_flag != p.idr_flag;
    if (p.idr_flag && o.idr_flag) {
        result |= o.idr_pic_id != p.idr_pic_id;
    }
    const uint32_t pocType = m_pActiveSPS != nullptr ? m_pActiveSPS->pic_order_cnt_type : 0;
    if (pocType == 0) {
        result |= o.pic_order_cnt_lsb != p.pic_order_cnt_lsb;
        result |= o.delta_pic_order_cnt_bottom != p.delta_pic_order_cnt_bottom;
    } else if (pocType == 1) {
        result |= o.delta_pic_order_cnt[0] != p.delta_pic_order_cnt[0];
        result |= o.delta_pic_order_cnt[1] != p.delta_pic_order_cnt[1];
    }
    return result;
}

// Sets sentinel values, such as a PPS id of INT32_MAX that lies beyond any table index. The next
// slice therefore always compares as a new picture.
void H264ParserCore::InitPreviousSlice() {
    m_prevSlice.field_pic_flag = 0;
    m_prevSlice.idr_flag = 0;
    m_prevSlice.bottom_field_flag = 0;
    m_prevSlice.idr_pic_id = 0;
    m_prevSlice.pic_order_cnt_lsb = -1;
    m_prevSlice.pic_parameter_set_id = INT32_MAX;
    m_prevSlice.frame_num = INT32_MAX;
    m_prevSlice.nal_ref_idc = INT32_MAX;
    m_prevSlice.delta_pic_order_cnt_bottom = INT32_MAX;
    m_prevSlice.delta_pic_order_cnt[0] = INT32_MAX;
    m_prevSlice.delta_pic_order_cnt[1] = INT32_MAX;
    m_bPrevSliceInRun = false;
}

// Copies the fields IsNewPicture compares, under the same conditions, so conditional fields keep
// their last value when absent. It must run after IsNewPicture for a slice, because with the same
// SPS type a comparison after the copy finds no change.
void H264ParserCore::CopySliceToPrevious() {
    const H264ImageParameters& p = m_img;
    H264PreviousSlice& o = m_prevSlice;
    o.pic_parameter_set_id = p.pic_parameter_set_id;
    o.frame_num = p.frame_num;
    o.field_pic_flag = p.field_pic_flag;
    if (p.field_pic_flag) {
        o.bottom_field_flag = p.bottom_field_flag;
    }
    o.nal_ref_idc = p.nal_ref_idc;
    o.idr_flag = p.idr_flag;
    if (p.idr_flag) {
        o.idr_pic_id = p.idr_pic_id;
    }
    const uint32_t pocType = m_pActiveSPS != nullptr ? m_pActiveSPS->pic_order_cnt_type : 0;
    if (pocType == 0) {
        o.pic_order_cnt_lsb = p.pic_order_cnt_lsb;
        o.delta_pic_order_cnt_bottom = p.delta_pic_order_cnt_bottom;
    } else if (pocType == 1) {
        o.delta_pic_order_cnt[0] = p.delta_pic_order_cnt[0];
        o.delta_pic_order_cnt[1] = p.delta_pic_order_cnt[1];
    }
}
