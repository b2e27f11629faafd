/*
 * Builds and writes the H.264 parameter sets. A parameter record fills a zeroed SPS and PPS, and
 * the RBSP writers serialise them in syntax order through the bit writer into a buffer of
 * kH264RbspBytes. Fields the fill functions leave alone keep the zero from alloc_SPS and
 * alloc_PPS. That zero decides many branches of the writers: no scaling lists, one slice group, no
 * aspect-ratio block. Each writer opens a heap bitstream state, writes, pads the trailing bits and
 * returns the byte count, or 0 when the buffer overflowed or could not be used.
 */
#include "h264paramsets.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "vxr/os.h"

#include "h264bitwriter.h"

namespace {

// Profiles whose SPS carries the chroma format, bit depths and scaling-matrix flag.
bool HasChromaInfo(int32_t profile) {
    // Baseline 66 and Main 77 are not listed, so for them chroma_format_idc and the rest of that
    // block are not written.
    static const int32_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    for (int32_t p : kProfiles) {
        if (p == profile) return true;
    }
    return false;
}

// Units of `unit` samples covering `value` (64-bit: no overflow near the 32-bit limit).
int32_t Units(int32_t value, int32_t unit) { return static_cast<int32_t>((int64_t{value} + unit - 1) / unit); }

// Ceil(Log2(n)) for n >= 1.
int32_t CeilLog2(int32_t n) {
    // Example: n 1 gives 0, 2 gives 1, 3 gives 2 and 8 gives 3.
    int32_t bits = 0;
    while ((int64_t{1} << bits) < n) ++bits;
    return bits;
}

// The state comes from vxr_alloc, so it goes back through vxr_free rather than delete.
struct BitstreamDeleter {
    void operator()(vxr_h264_bitstream* bs) const { vxr_free(bs); }
};
typedef std::unique_ptr<vxr_h264_bitstream, BitstreamDeleter> BitstreamPtr;

// The bit-writer state over an RBSP buffer; null after printing the failure.
BitstreamPtr OpenBitstream(uint8_t* rbsp, const char* allocationFailure) {
    if (rbsp == nullptr) {
        printf(" !!! ERROR !!! rbsp is NULL\n");
        return nullptr;
    }
    BitstreamPtr bs(static_cast<vxr_h264_bitstream*>(vxr_alloc(sizeof(vxr_h264_bitstream))));
    if (!bs) {
        printf("%s\n", allocationFailure);
        return nullptr;
    }
    // The buffer is taken to hold kH264RbspBytes; ToNal allocates exactly that.
    vxr_h264_bitstream_init(bs.get(), rbsp, kH264RbspBytes);
    return bs;
}

int32_t CloseBitstream(vxr_h264_bitstream* bs) {
    // Padding to the byte boundary flushes the last partial byte, so byte_pos then counts every
    // byte written.
    vxr_h264_trailing_bits(bs);
    // Overflow reports 0 rather than a truncated length, and ToNal treats 0 as failure.
    return bs->overflow ? 0 : bs->byte_pos;
}

}  // namespace

void vxr_h264_write_vui(vxr_h264_bitstream* bs, const vxr_h264_sps* sps) {
    // Fields in VUI syntax order, each present flag gating its block. Flags that fill_sps never
    // sets stay 0 from alloc_SPS, so those blocks are skipped.
    vxr_h264_write_flag(bs, sps->aspect_ratio_info_present_flag);
    if (sps->aspect_ratio_info_present_flag) {
        vxr_h264_write_u(bs, 8, sps->aspect_ratio_idc);
        // Only idc 255 is followed by an explicit 16-bit sample aspect ratio.
        if (sps->aspect_ratio_idc == 255) {
            vxr_h264_write_u(bs, 16, sps->sar_width);
            vxr_h264_write_u(bs, 16, sps->sar_height);
        }
    }
    vxr_h264_write_flag(bs, sps->overscan_info_present_flag);
    if (sps->overscan_info_present_flag) vxr_h264_write_flag(bs, sps->overscan_appropriate_flag);
    vxr_h264_write_flag(bs, sps->video_signal_type_present_flag);
    if (sps->video_signal_type_present_flag) {
        vxr_h264_write_u(bs, 3, sps->video_format);
        vxr_h264_write_flag(bs, sps->video_full_range_flag);
        vxr_h264_write_flag(bs, sps->colour_description_present_flag);
        if (sps->colour_description_present_flag) {
            vxr_h264_write_u(bs, 8, sps->colour_primaries);
            vxr_h264_write_u(bs, 8, sps->transfer_characteristics);
            vxr_h264_write_u(bs, 8, sps->matrix_coefficients);
        }
    }
    vxr_h264_write_flag(bs, sps->chroma_loc_info_present_flag);
    if (sps->chroma_loc_info_present_flag) {
        vxr_h264_write_ue(bs, sps->chroma_sample_loc_type_top_field);
        vxr_h264_write_ue(bs, sps->chroma_sample_loc_type_bottom_field);
    }
    vxr_h264_write_flag(bs, sps->timing_info_present_flag);
    if (sps->timing_info_present_flag) {
        vxr_h264_write_u(bs, 32, sps->num_units_in_tick);
        vxr_h264_write_u(bs, 32, sps->time_scale);
        vxr_h264_write_flag(bs, sps->fixed_frame_rate_flag);
    }
    // No HRD parameters are written, so low_delay_hrd_flag is absent too; it follows only when one
    // of these two flags is set.
    vxr_h264_write_flag(bs, 0);  // nal_hrd_parameters_present_flag
    vxr_h264_write_flag(bs, 0);  // vcl_hrd_parameters_present_flag
    vxr_h264_write_flag(bs, sps->pic_struct_present_flag);
    vxr_h264_write_flag(bs, sps->bitstream_restriction_flag);
    if (sps->bitstream_restriction_flag) {
        vxr_h264_write_flag(bs, sps->motion_vectors_over_pic_boundaries_flag);
        vxr_h264_write_ue(bs, sps->max_bytes_per_pic_denom);
        vxr_h264_write_ue(bs, sps->max_bits_per_mb_denom);
        vxr_h264_write_ue(bs, sps->log2_max_mv_length_horizontal);
        vxr_h264_write_ue(bs, sps->log2_max_mv_length_vertical);
        vxr_h264_write_ue(bs, sps->max_num_reorder_frames);
        vxr_h264_write_ue(bs, sps->max_dec_frame_buffering);
    }
}

vxr_h264_sps* alloc_SPS() {
    void* sps = vxr_alloc(sizeof(vxr_h264_sps));
    if (sps == nullptr) {
        printf(" !!! ERROR !!! memory allocation: alloc_SPS: SPS\n");
        return nullptr;
    }
    // Zeroed, so every field the fill does not set writes as 0.
    return static_cast<vxr_h264_sps*>(std::memset(sps, 0, sizeof(vxr_h264_sps)));
}

vxr_h264_pps* alloc_PPS() {
    void* pps = vxr_alloc(sizeof(vxr_h264_pps));
    if (pps == nullptr) {
        printf(" !!! ERROR !!! memory allocation: alloc_PPS: PPS\n");
        return nullptr;
    }
    return static_cast<vxr_h264_pps*>(std::memset(pps, 0, sizeof(vxr_h264_pps)));
}

void free_SPS(vxr_h264_sps* sps) { vxr_free(sps); }

// slice_group_id is the PPS's own array. A zeroed PPS holds null there, and the PPS writer then
// writes zero ids.
void free_PPS(vxr_h264_pps* pps) {
    if (pps == nullptr) return;
    vxr_free(pps->slice_group_id);
    vxr_free(pps);
}

// Sets only these five fields; the rest keep what the caller put there, so FillH264Params zeroes
// the record first.
void vxr_h264_header_init(vxr_h264_params* params) {
    params->profile_idc = 77;
    params->level_idc = 42;
    params->width = 1920;
    params->height = 1088;
    params->max_num_ref_frames = 2;
}

void vxr_h264_fill_sps(vxr_h264_sps* sps, const vxr_h264_params* params) {
    sps->profile_idc = params->profile_idc;
    sps->constraint_set0_flag = params->constraint_set0_flag;
    sps->constraint_set1_flag = params->constraint_set1_flag;
    sps->constraint_set2_flag = params->constraint_set2_flag;
    sps->constraint_set3_flag = params->constraint_set3_flag;
    sps->constraint_set4_flag = params->constraint_set4_flag;
    sps->constraint_set5_flag = params->constraint_set5_flag;
    sps->level_idc = params->level_idc;
    sps->seq_parameter_set_id = params->seq_parameter_set_id;
    sps->chroma_format_idc = 1;  // written only by the profiles that carry it
    // frame_num wraps at 2^(3 + 4) = 128.
    sps->log2_max_frame_num_minus4 = 3;
    sps->pic_order_cnt_type = params->pic_order_cnt_type;
    sps->log2_max_pic_order_cnt_lsb_minus4 = params->log2_max_pic_order_cnt_lsb_minus4;
    sps->max_num_ref_frames = params->max_num_ref_frames;
    // Only SVC streams allow gaps in frame_num.
    sps->gaps_in_frame_num_value_allowed_flag = params->svc;

    // Fields: a map unit is a macroblock pair (32 rows) and a vertical crop unit 4 rows.
    const bool fields = params->interlaced != 0;
    const int32_t mapUnitRows = fields ? 32 : 16;
    const int32_t cropRowsDivisor = fields ? 2 : 1;
    // Example: width 1920 gives 120 macroblocks, written as 119. Height 1080 gives 68 map units
    // (67) for frames and 34 (33) for fields.
    sps->pic_width_in_mbs_minus1 = Units(params->width, 16) - 1;
    sps->pic_height_in_map_units_minus1 = Units(params->height, mapUnitRows) - 1;
    sps->frame_mbs_only_flag = fields ? 0 : 1;
    sps->mb_adaptive_frame_field_flag = 0;
    // Required with field coding; Baseline frames go without it.
    sps->direct_8x8_inference_flag = (params->profile_idc == 66 && !fields) ? 0 : 1;
    sps->frame_crop_left_offset = params->crop_left;
    sps->frame_crop_right_offset = params->crop_right;
    // Vertical offsets are halved for fields: crop_bottom 8 becomes 4, and 1 becomes 0.
    sps->frame_crop_top_offset = params->crop_top / cropRowsDivisor;
    sps->frame_crop_bottom_offset = params->crop_bottom / cropRowsDivisor;
    // Set only when an offset survives the division, so a one-row crop on fields writes no
    // cropping block.
    sps->frame_cropping_flag = (sps->frame_crop_left_offset | sps->frame_crop_right_offset |
                                sps->frame_crop_top_offset | sps->frame_crop_bottom_offset) != 0;

    sps->vui_parameters_present_flag = 1;
    sps->video_signal_type_present_flag = params->video_signal_type_given;
    if (sps->video_signal_type_present_flag) {
        sps->video_format = 0;
        sps->video_full_range_flag = params->video_full_range_flag;
    }
    sps->timing_info_present_flag = params->timing_given;
    sps->num_units_in_tick = params->num_units_in_tick;
    sps->time_scale = params->time_scale;
    // Every timing block declares a fixed frame rate.
    sps->fixed_frame_rate_flag = 1;
    sps->bitstream_restriction_flag = params->bitstream_restriction_given;
    // Apart from the decoded-frame buffering, the restriction values are constant. They declare no
    // reordering and log2 vector lengths of 16 in both directions.
    if (sps->bitstream_restriction_flag) {
        sps->motion_vectors_over_pic_boundaries_flag = 1;
        sps->max_bytes_per_pic_denom = 2;
        sps->max_bits_per_mb_denom = 1;
        sps->log2_max_mv_length_horizontal = 16;
        sps->log2_max_mv_length_vertical = 16;
        sps->max_num_reorder_frames = 0;
        sps->max_dec_frame_buffering = params->max_dec_frame_buffering;
    }
}

// Only the ids and the entropy flag are set. The zeroed rest means one slice group, one default
// reference index per list, an initial QP of 26 and no deblocking control.
void vxr_h264_fill_pps(const vxr_h264_sps* sps, vxr_h264_pps* pps, const vxr_h264_params* params) {
    pps->pic_parameter_set_id = params->pic_parameter_set_id;
    pps->seq_parameter_set_id = sps->seq_parameter_set_id;
    pps->entropy_coding_mode_flag = params->entropy_coding_mode_flag;
}

// Returns the RBSP length in bytes, or 0 on any failure; rbsp must hold kH264RbspBytes.
int32_t vxr_h264_write_sps_rbsp(const vxr_h264_sps* sps, uint8_t* rbsp) {
    BitstreamPtr holder = OpenBitstream(rbsp, " !!! ERROR !!! memory allocation: SeqParameterSet:bitstream");
    if (!holder) return 0;
    vxr_h264_bitstream* bs = holder.get();
    vxr_h264_write_u(bs, 8, sps->profile_idc);
    vxr_h264_write_flag(bs, sps->constraint_set0_flag);
    vxr_h264_write_flag(bs, sps->constraint_set1_flag);
    vxr_h264_write_flag(bs, sps->constraint_set2_flag);
    vxr_h264_write_flag(bs, sps->constraint_set3_flag);
    vxr_h264_write_flag(bs, sps->constraint_set4_flag);
    vxr_h264_write_flag(bs, sps->constraint_set5_flag);
    vxr_h264_write_u(bs, 2, 0);  // reserved_zero_2bits
    vxr_h264_write_u(bs, 8, sps->level_idc);
    vxr_h264_write_ue(bs, sps->seq_parameter_set_id);
    if (HasChromaInfo(sps->profile_idc)) {
        vxr_h264_write_ue(bs, sps->chroma_format_idc);
        if (sps->chroma_format_idc == 3) vxr_h264_write_flag(bs, sps->separate_colour_plane_flag);
        vxr_h264_write_ue(bs, sps->bit_depth_luma_minus8);
        vxr_h264_write_ue(bs, sps->bit_depth_chroma_minus8);
        vxr_h264_write_flag(bs, sps->qpprime_y_zero_transform_bypass_flag);
        vxr_h264_write_flag(bs, sps->seq_scaling_matrix_present_flag);
        if (sps->seq_scaling_matrix_present_flag) {
            // Eight lists for chroma formats other than 3 and twelve for 3. Each list writes flag
            // 0, so no list data follows.
            const int32_t lists = sps->chroma_format_idc != 3 ? 8 : 12;
            for (int32_t i = 0; i < lists; ++i) vxr_h264_write_flag(bs, 0);  // seq_scaling_list_present_flag
        }
    }
    vxr_h264_write_ue(bs, sps->log2_max_frame_num_minus4);
    vxr_h264_write_ue(bs, sps->pic_order_cnt_type);
    // Type 0 carries the LSB width, type 1 its offset cycle, and type 2 nothing more.
    if (sps->pic_order_cnt_type == 0) {
        vxr_h264_write_ue(bs, sps->log2_max_pic_order_cnt_lsb_minus4);
    } else if (sps->pic_order_cnt_type == 1) {
        vxr_h264_write_flag(bs, sps->delta_pic_order_always_zero_flag);
        vxr_h264_write_se(bs, sps->offset_for_non_ref_pic);
        vxr_h264_write_se(bs, sps->offset_for_top_to_bottom_field);
        const int32_t cycle = sps->num_ref_frames_in_pic_order_cnt_cycle;
        // The cycle length is clamped to 0..255, and the loop reads that many offsets.
        const int32_t count = cycle < 0 ? 0 : (cycle > 255 ? 255 : cycle);
        vxr_h264_write_ue(bs, count);
        for (int32_t i = 0; i < count; ++i) vxr_h264_write_se(bs, sps->offset_for_ref_frame[i]);
    }
    vxr_h264_write_ue(bs, sps->max_num_ref_frames);
    vxr_h264_write_flag(bs, sps->gaps_in_frame_num_value_allowed_flag);
    vxr_h264_write_ue(bs, sps->pic_width_in_mbs_minus1);
    vxr_h264_write_ue(bs, sps->pic_height_in_map_units_minus1);
    vxr_h264_write_flag(bs, sps->frame_mbs_only_flag);
    if (!sps->frame_mbs_only_flag) vxr_h264_write_flag(bs, sps->mb_adaptive_frame_field_flag);
    vxr_h264_write_flag(bs, sps->direct_8x8_inference_flag);
    vxr_h264_write_flag(bs, sps->frame_cropping_flag);
    if (sps->frame_cropping_flag) {
        vxr_h264_write_ue(bs, sps->frame_crop_left_offset);
        vxr_h264_write_ue(bs, sps->frame_crop_right_offset);
        vxr_h264_write_ue(bs, sps->frame_crop_top_offset);
        vxr_h264_write_ue(bs, sps->frame_crop_bottom_offset);
    }
    vxr_h264_write_flag(bs, sps->vui_parameters_present_flag);
    if (sps->vui_parameters_present_flag) vxr_h264_write_vui(bs, sps);
    return CloseBitstream(bs);
}

int32_t vxr_h264_write_pps_rbsp(const vxr_h264_sps* sps, const vxr_h264_pps* pps, uint8_t* rbsp) {
    (void)sps;  // nothing of the SPS shapes this PPS
    BitstreamPtr holder = OpenBitstream(rbsp, " !!! ERROR !!! memory allocation: PicParameterSet:bitstream");
    if (!holder) return 0;
    vxr_h264_bitstream* bs = holder.get();
    vxr_h264_write_ue(bs, pps->pic_parameter_set_id);
    vxr_h264_write_ue(bs, pps->seq_parameter_set_id);
    vxr_h264_write_flag(bs, pps->entropy_coding_mode_flag);
    vxr_h264_write_flag(bs, pps->bottom_field_pic_order_in_frame_present_flag);
    // The slice-group count is clamped to 1..8 (minus1 0..7); the zeroed PPS gives 0 and so no
    // map.
    const int32_t groupsMinus1 =
        pps->num_slice_groups_minus1 < 0 ? 0 : (pps->num_slice_groups_minus1 > 7 ? 7 : pps->num_slice_groups_minus1);
    vxr_h264_write_ue(bs, groupsMinus1);
    if (groupsMinus1 > 0) {
        vxr_h264_write_ue(bs, pps->slice_group_map_type);
        // Map type 0 writes one run length per group; type 1 writes nothing more.
        if (pps->slice_group_map_type == 0) {
            for (int32_t i = 0; i <= groupsMinus1; ++i) vxr_h264_write_ue(bs, pps->run_length_minus1[i]);
        } else if (pps->slice_group_map_type == 2) {
            for (int32_t i = 0; i < groupsMinus1; ++i) {
                vxr_h264_write_ue(bs, pps->top_left[i]);
                vxr_h264_write_ue(bs, pps->bottom_right[i]);
            }
        } else if (pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
            vxr_h264_write_flag(bs, pps->slice_group_change_direction_flag);
            vxr_h264_write_ue(bs, pps->slice_group_change_rate_minus1);
        } else if (pps->slice_group_map_type == 6) {
            vxr_h264_write_ue(bs, pps->pic_size_in_map_units_minus1);
            // Each id takes Ceil(Log2(groups)) bits; 3 groups need 2.
            const int32_t bits = CeilLog2(groupsMinus1 + 1);
            // The loop stops once the buffer overflowed, because the result is then 0 anyway.
            for (int32_t i = 0; i <= pps->pic_size_in_map_units_minus1 && !bs->overflow; ++i) {
                vxr_h264_write_u(bs, bits, pps->slice_group_id != nullptr ? pps->slice_group_id[i] : 0);
            }
        }
    }
    vxr_h264_write_ue(bs, pps->num_ref_idx_l0_default_active_minus1);
    vxr_h264_write_ue(bs, pps->num_ref_idx_l1_default_active_minus1);
    vxr_h264_write_flag(bs, pps->weighted_pred_flag);
    vxr_h264_write_u(bs, 2, pps->weighted_bipred_idc);
    vxr_h264_write_se(bs, pps->pic_init_qp_minus26);
    vxr_h264_write_se(bs, pps->pic_init_qs_minus26);
    vxr_h264_write_se(bs, pps->chroma_qp_index_offset);
    vxr_h264_write_flag(bs, pps->deblocking_filter_control_present_flag);
    vxr_h264_write_flag(bs, pps->constrained_intra_pred_flag);
    vxr_h264_write_flag(bs, pps->redundant_pic_cnt_present_flag);
    return CloseBitstream(bs);
}
