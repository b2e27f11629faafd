// H.264 sequence and picture parameter sets as the encoder publishes them: a parameter record
// with the values taken from the encoder configuration, SPS and PPS records filled from it, and
// their RBSP writers.
#pragma once

#include <cstdint>

// Bytes of the buffer each RBSP is written into, and of each NAL payload.
constexpr int32_t kH264RbspBytes = 64000;

struct vxr_h264_params {
    int32_t profile_idc;
    int32_t level_idc;
    int32_t width;  // luma samples
    int32_t height;
    int32_t entropy_coding_mode_flag;
    int32_t crop_left;  // units of two luma samples
    int32_t crop_right;
    int32_t crop_top;
    int32_t crop_bottom;
    int32_t pic_order_cnt_type;
    int32_t seq_parameter_set_id;
    int32_t pic_parameter_set_id;
    int32_t constraint_set0_flag;
    int32_t constraint_set1_flag;
    int32_t constraint_set2_flag;
    int32_t constraint_set3_flag;
    int32_t constraint_set4_flag;
    int32_t constraint_set5_flag;
    int32_t max_num_ref_frames;
    int32_t video_signal_type_given;
    int32_t video_full_range_flag;
    int32_t bitstream_restriction_given;
    int32_t max_dec_frame_buffering;
    int32_t timing_given;
    int32_t num_units_in_tick;
    int32_t time_scale;
    int32_t interlaced;
    int32_t svc;
    int32_t log2_max_pic_order_cnt_lsb_minus4;
};

struct vxr_h264_sps {
    int32_t profile_idc;
    int32_t constraint_set0_flag;
    int32_t constraint_set1_flag;
    int32_t constraint_set2_flag;
    int32_t constraint_set3_flag;
    int32_t constraint_set4_flag;
    int32_t constraint_set5_flag;
    int32_t level_idc;
    int32_t seq_parameter_set_id;
    int32_t chroma_format_idc;
    int32_t separate_colour_plane_flag;
    int32_t bit_depth_luma_minus8;
    int32_t bit_depth_chroma_minus8;
    int32_t qpprime_y_zero_transform_bypass_flag;
    int32_t seq_scaling_matrix_present_flag;  // lists are written as not present
    int32_t log2_max_frame_num_minus4;
    int32_t pic_order_cnt_type;
    int32_t log2_max_pic_order_cnt_lsb_minus4;
    int32_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[256];
    int32_t max_num_ref_frames;
    int32_t gaps_in_frame_num_value_allowed_flag;
    int32_t pic_width_in_mbs_minus1;
    int32_t pic_height_in_map_units_minus1;
    int32_t frame_mbs_only_flag;
    int32_t mb_adaptive_frame_field_flag;
    int32_t direct_8x8_inference_flag;
    int32_t frame_cropping_flag;
    int32_t frame_crop_left_offset;
    int32_t frame_crop_right_offset;
    int32_t frame_crop_top_offset;
    int32_t frame_crop_bottom_offset;
    int32_t vui_parameters_present_flag;
    // VUI (no HRD parameters).
    int32_t aspect_ratio_info_present_flag;
    int32_t aspect_ratio_idc;
    int32_t sar_width;
    int32_t sar_height;
    int32_t overscan_info_present_flag;
    int32_t overscan_appropriate_flag;
    int32_t video_signal_type_present_flag;
    int32_t video_format;
    int32_t video_full_range_flag;
    int32_t colour_description_present_flag;
    int32_t colour_primaries;
    int32_t transfer_characteristics;
    int32_t matrix_coefficients;
    int32_t chroma_loc_info_present_flag;
    int32_t chroma_sample_loc_type_top_field;
    int32_t chroma_sample_loc_type_bottom_field;
    int32_t timing_info_present_flag;
    int32_t num_units_in_tick;
    int32_t time_scale;
    int32_t fixed_frame_rate_flag;
    int32_t pic_struct_present_flag;
    int32_t bitstream_restriction_flag;
    int32_t motion_vectors_over_pic_boundaries_flag;
    int32_t max_bytes_per_pic_denom;
    int32_t max_bits_per_mb_denom;
    int32_t log2_max_mv_length_horizontal;
    int32_t log2_max_mv_length_vertical;
    int32_t max_num_reorder_frames;
    int32_t max_dec_frame_buffering;
};

struct vxr_h264_pps {
    int32_t pic_parameter_set_id;
    int32_t seq_parameter_set_id;
    int32_t entropy_coding_mode_flag;
    int32_t bottom_field_pic_order_in_frame_present_flag;
    int32_t num_slice_groups_minus1;  // at most 7
    int32_t slice_group_map_type;
    int32_t run_length_minus1[8];
    int32_t top_left[8];
    int32_t bottom_right[8];
    int32_t slice_group_change_direction_flag;
    int32_t slice_group_change_rate_minus1;
    int32_t pic_size_in_map_units_minus1;
    int32_t* slice_group_id;  // map type 6: pic_size_in_map_units_minus1 + 1 entries (vxr_alloc), or null
    int32_t num_ref_idx_l0_default_active_minus1;
    int32_t num_ref_idx_l1_default_active_minus1;
    int32_t weighted_pred_flag;
    int32_t weighted_bipred_idc;
    int32_t pic_init_qp_minus26;
    int32_t pic_init_qs_minus26;
    int32_t chroma_qp_index_offset;
    int32_t deblocking_filter_control_present_flag;
    int32_t constrained_intra_pred_flag;
    int32_t redundant_pic_cnt_present_flag;
};

// Zero-filled records; null (after printing the failure) when memory runs out. free_PPS also
// frees the slice_group_id array.
vxr_h264_sps* alloc_SPS();
vxr_h264_pps* alloc_PPS();
void free_SPS(vxr_h264_sps* sps);
void free_PPS(vxr_h264_pps* pps);

// Profile 77, level 42, 1920 x 1088, two reference frames.
void vxr_h264_header_init(vxr_h264_params* params);
void vxr_h264_fill_sps(vxr_h264_sps* sps, const vxr_h264_params* params);
void vxr_h264_fill_pps(const vxr_h264_sps* sps, vxr_h264_pps* pps, const vxr_h264_params* params);

// Write the RBSP into rbsp (kH264RbspBytes); the number of bytes, 0 on failure.
int32_t vxr_h264_write_sps_rbsp(const vxr_h264_sps* sps, uint8_t* rbsp);
int32_t vxr_h264_write_pps_rbsp(const vxr_h264_sps* sps, const vxr_h264_pps* pps, uint8_t* rbsp);

struct vxr_h264_bitstream;
// The VUI of an SPS (called by the SPS writer).
void vxr_h264_write_vui(vxr_h264_bitstream* bs, const vxr_h264_sps* sps);
