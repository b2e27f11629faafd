// The H.264 parsed-picture record and the parameter-set records it carries. The hardware video
// decoder reads these at fixed offsets, so every layout below is pinned with static_asserts.
#pragma once

#include <cstddef>
#include <cstdint>

// The fixed-layout records the parser fills for the hardware decoder. There is one H264ParsedData
// per picture, holding a sequence and a picture parameter set record, the chosen scaling lists,
// the picture's slice bytes and a table of per-slice header entries. An MVC record adds an
// H264MVCViewData block straight after it. Every size and key offset is pinned by static_assert,
// so any edit that shifts a field fails to compile. The constants here size the fixed arrays of
// these records.
static const uint32_t H264_MAX_SPS = 32;
static const uint32_t H264_MAX_PPS = 256;
// Bounds the Slices table of H264ParsedData: 138 entries of 20792 bytes take 2,869,296 bytes, so
// the table runs from 8,012,044 to 10,881,340, where MMCOList starts.
static const uint32_t H264_MAX_SLICES = 138;
// Sizes both the mmco array of H264ImageParameters and MMCOList of the record, five int32 values
// per operation: 20 × 5 × 4 = 400 bytes, taking MMCOList from 10,881,340 to 10,881,740.
static const uint32_t H264_MAX_MMCO = 20;
// Matches the first dimension of LumaWeights and ChromaWeights, but those arrays spell out 48
// themselves, so changing this constant does not resize them and would move nothing in the pinned
// layouts.
static const uint32_t H264_MAX_WEIGHT_REFS = 48;
// Room for the picture's slice bytes: Bitstream starts at 12,000, so BitstreamSize lands at 12,000
// + 8,000,000 = 8,012,000, as asserted below.
static const uint32_t H264_BITSTREAM_BYTES = 8000000;

// Holds up to 32 schedule entries per array, so cpb_cnt_minus1 + 1 may be at most 32 for the
// arrays to take every entry.
struct H264HrdParameters {
    uint32_t cpb_cnt_minus1;
    uint32_t bit_rate_scale;
    uint32_t cpb_size_scale;
    uint32_t bit_rate_value_minus1[32];
    uint32_t cpb_size_value_minus1[32];
    uint32_t cbr_flag[32];
    uint32_t initial_cpb_removal_delay_length_minus1;
    uint32_t cpb_removal_delay_length_minus1;
    uint32_t dpb_output_delay_length_minus1;
    uint32_t time_offset_length;
};
// 7 scalar words plus three arrays of 32 make 103 words of 4 bytes.
static_assert(sizeof(H264HrdParameters) == 412, "H264HrdParameters layout");

// Every field is 4 bytes wide, so each offset below is four times the count of words before it:
// Valid is word 0 and seq_scaling_list_present_flag word 10, at byte 40.
struct H264SPSRecord {
    uint32_t Valid;
    uint32_t profile_idc;
    uint32_t constrained_set0_flag;
    uint32_t constrained_set1_flag;
    uint32_t constrained_set2_flag;
    uint32_t constrained_set3_flag;
    uint32_t level_idc;
    uint32_t seq_parameter_set_id;
    uint32_t chroma_format_idc;
    uint32_t seq_scaling_matrix_present_flag;
    // Six flags for the 4x4 lists followed by six for the 8x8 lists.
    uint32_t seq_scaling_list_present_flag[12];
    int32_t ScalingList4x4[6][16];
    // Six 8x8 lists are kept here, while the record's own ScalingList8x8 after the Pps has room
    // for two.
    int32_t ScalingList8x8[6][64];
    uint32_t UseDefaultScalingMatrix4x4Flag[6];
    uint32_t UseDefaultScalingMatrix8x8Flag[6];
    uint32_t bit_depth_luma_minus8;
    uint32_t bit_depth_chroma_minus8;
    uint32_t log2_max_frame_num_minus4;
    uint32_t pic_order_cnt_type;
    uint32_t log2_max_pic_order_cnt_lsb_minus4;
    uint32_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    uint32_t num_ref_frames_in_pic_order_cnt_cycle;
    // 256 entries, so num_ref_frames_in_pic_order_cnt_cycle must not exceed 256 for its offsets to
    // fit; 2092 + 1024 = 3116, where num_ref_frames sits.
    int32_t offset_for_ref_frame[256];
    uint32_t num_ref_frames;
    uint32_t gaps_in_frame_num_value_allowed_flag;
    uint32_t pic_width_in_mbs_minus1;
    uint32_t pic_height_in_map_units_minus1;
    uint32_t frame_mbs_only_flag;
    uint32_t mb_adaptive_frame_field_flag;
    uint32_t direct_8x8_inference_flag;
    uint32_t frame_cropping_flag;
    uint32_t frame_cropping_rect_left_offset;
    uint32_t frame_cropping_rect_right_offset;
    uint32_t frame_cropping_rect_top_offset;
    uint32_t frame_cropping_rect_bottom_offset;
    uint32_t vui_parameters_present_flag;
    uint32_t aspect_ratio_info_present_flag;
    uint32_t aspect_ratio_idc;
    uint32_t sar_width;
    uint32_t sar_height;
    uint32_t overscan_info_present_flag;
    uint32_t overscan_appropriate_flag;
    uint32_t video_signal_type_present_flag;
    uint32_t video_format;
    uint32_t video_full_range_flag;
    uint32_t color_description_present_flag;
    uint32_t colour_primaries;
    uint32_t transfer_characteristics;
    uint32_t matrix_coefficients;
    uint32_t chroma_loc_info_present_flag;
    uint32_t chroma_sample_loc_type_top_field;
    uint32_t chroma_sample_loc_type_bottom_field;
    uint32_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint32_t fixed_frame_rate_flag;
    uint32_t nal_hrd_parameters_present_flag;
    // Embedded by value: 3252 + 412 = 3664, the offset of the VCL flag that follows.
    H264HrdParameters nal_hrd_parameters;
    uint32_t vcl_hrd_parameters_present_flag;
    H264HrdParameters vcl_hrd_parameters;
    uint32_t low_delay_hrd_flag;
    uint32_t pic_struct_present_flag;
    uint32_t bitstream_restriction_flag;
    uint32_t motion_vectors_over_pic_boundaries_flag;
    uint32_t max_bytes_per_pic_denom;
    uint32_t max_bits_per_mb_denom;
    uint32_t log2_max_mv_length_vertical;
    uint32_t log2_max_mv_length_horizontal;
    uint32_t num_reorder_frames;
    uint32_t max_dec_frame_buffering;
    uint32_t separate_colour_plane_flag;
    uint32_t num_views_minus_1;
    // The multiview arrays are sized for 16 views with up to 16 references per list and view.
    uint32_t view_id[16];
    uint32_t num_anchor_refs_l0[16];
    uint32_t anchor_refs_l0[16][16];
    uint32_t num_anchor_refs_l1[16];
    uint32_t anchor_refs_l1[16][16];
    uint32_t num_non_anchor_refs_l0[16];
    uint32_t non_anchor_refs_l0[16][16];
    uint32_t num_non_anchor_refs_l1[16];
    uint32_t non_anchor_refs_l1[16][16];
    uint32_t num_level_values_signalled_minus1;
    uint32_t level_idc_mvc[2];
    uint32_t num_applicable_ops_minus1[2];
    uint32_t applicable_op_temporal_id[2][2];
    uint32_t applicable_op_num_target_views_minus1[2][2];
    uint32_t applicable_op_target_view_id[2][2][15];
    uint32_t applicable_op_num_views_minus1[2][2];
};
// 8852 bytes are 2213 words; the record copies this whole struct at offset 44.
static_assert(sizeof(H264SPSRecord) == 8852, "H264SPSRecord layout");
static_assert(offsetof(H264SPSRecord, seq_scaling_list_present_flag) == 40, "SPS layout");
static_assert(offsetof(H264SPSRecord, ScalingList4x4) == 88, "SPS layout");
static_assert(offsetof(H264SPSRecord, ScalingList8x8) == 472, "SPS layout");
static_assert(offsetof(H264SPSRecord, UseDefaultScalingMatrix4x4Flag) == 2008, "SPS layout");
static_assert(offsetof(H264SPSRecord, UseDefaultScalingMatrix8x8Flag) == 2032, "SPS layout");
static_assert(offsetof(H264SPSRecord, bit_depth_luma_minus8) == 2056, "SPS layout");
static_assert(offsetof(H264SPSRecord, offset_for_ref_frame) == 2092, "SPS layout");
static_assert(offsetof(H264SPSRecord, num_ref_frames) == 3116, "SPS layout");
static_assert(offsetof(H264SPSRecord, frame_cropping_rect_left_offset) == 3148, "SPS layout");
static_assert(offsetof(H264SPSRecord, vui_parameters_present_flag) == 3164, "SPS layout");
static_assert(offsetof(H264SPSRecord, sar_width) == 3176, "SPS layout");
static_assert(offsetof(H264SPSRecord, matrix_coefficients) == 3216, "SPS layout");
static_assert(offsetof(H264SPSRecord, timing_info_present_flag) == 3232, "SPS layout");
static_assert(offsetof(H264SPSRecord, nal_hrd_parameters_present_flag) == 3248, "SPS layout");
static_assert(offsetof(H264SPSRecord, nal_hrd_parameters) == 3252, "SPS layout");
static_assert(offsetof(H264SPSRecord, vcl_hrd_parameters_present_flag) == 3664, "SPS layout");
static_assert(offsetof(H264SPSRecord, vcl_hrd_parameters) == 3668, "SPS layout");
static_assert(offsetof(H264SPSRecord, low_delay_hrd_flag) == 4080, "SPS layout");
static_assert(offsetof(H264SPSRecord, log2_max_mv_length_vertical) == 4104, "SPS layout");
static_assert(offsetof(H264SPSRecord, max_dec_frame_buffering) == 4116, "SPS layout");
static_assert(offsetof(H264SPSRecord, separate_colour_plane_flag) == 4120, "SPS layout");
static_assert(offsetof(H264SPSRecord, view_id) == 4128, "SPS layout");
static_assert(offsetof(H264SPSRecord, anchor_refs_l0) == 4256, "SPS layout");
static_assert(offsetof(H264SPSRecord, num_anchor_refs_l1) == 5280, "SPS layout");
static_assert(offsetof(H264SPSRecord, num_non_anchor_refs_l0) == 6368, "SPS layout");
static_assert(offsetof(H264SPSRecord, non_anchor_refs_l1) == 7520, "SPS layout");
static_assert(offsetof(H264SPSRecord, num_level_values_signalled_minus1) == 8544, "SPS layout");
static_assert(offsetof(H264SPSRecord, applicable_op_target_view_id) == 8596, "SPS layout");
static_assert(offsetof(H264SPSRecord, applicable_op_num_views_minus1) == 8836, "SPS layout");

// Laid out in 4-byte words like the sequence set record; 2208 bytes are 552 words.
struct H264PPSRecord {
    uint32_t Valid;
    uint32_t pic_parameter_set_id;
    uint32_t seq_parameter_set_id;
    uint32_t entropy_coding_mode_flag;
    uint32_t transform_8x8_mode_flag;
    uint32_t pic_scaling_matrix_present_flag;
    uint32_t pic_scaling_list_present_flag[12];
    int32_t ScalingList4x4[6][16];
    int32_t ScalingList8x8[6][64];
    uint32_t UseDefaultScalingMatrix4x4Flag[6];
    uint32_t UseDefaultScalingMatrix8x8Flag[6];
    uint32_t pic_order_present_flag;
    uint32_t num_slice_groups_minus1;
    uint32_t slice_group_map_type;
    // Eight entries, one per slice group, so num_slice_groups_minus1 must stay at most 7.
    uint32_t run_length_minus1[8];
    uint32_t top_left[8];
    uint32_t bottom_right[8];
    uint32_t slice_group_change_direction_flag;
    uint32_t slice_group_change_rate_minus1;
    uint32_t num_slice_group_map_units_minus1;
    // The slice-group map stays with the engine (one map per table slot); this slot is always 0,
    // in the tables and in the copies handed to the decoder.
    uint32_t slice_group_id;
    uint32_t num_ref_idx_l0_active_minus1;
    uint32_t num_ref_idx_l1_active_minus1;
    uint32_t weighted_pred_flag;
    uint32_t weighted_bipred_idc;
    int32_t pic_init_qp_minus26;
    int32_t pic_init_qs_minus26;
    int32_t chroma_qp_index_offset;
    int32_t second_chroma_qp_index_offset;
    uint32_t deblocking_filter_control_present_flag;
    uint32_t constrained_intra_pred_flag;
    uint32_t redundant_pic_cnt_present_flag;
};
static_assert(sizeof(H264PPSRecord) == 2208, "H264PPSRecord layout");
static_assert(offsetof(H264PPSRecord, pic_scaling_list_present_flag) == 24, "PPS layout");
static_assert(offsetof(H264PPSRecord, ScalingList4x4) == 72, "PPS layout");
static_assert(offsetof(H264PPSRecord, ScalingList8x8) == 456, "PPS layout");
static_assert(offsetof(H264PPSRecord, UseDefaultScalingMatrix4x4Flag) == 1992, "PPS layout");
static_assert(offsetof(H264PPSRecord, UseDefaultScalingMatrix8x8Flag) == 2016, "PPS layout");
static_assert(offsetof(H264PPSRecord, pic_order_present_flag) == 2040, "PPS layout");
static_assert(offsetof(H264PPSRecord, run_length_minus1) == 2052, "PPS layout");
static_assert(offsetof(H264PPSRecord, top_left) == 2084, "PPS layout");
static_assert(offsetof(H264PPSRecord, bottom_right) == 2116, "PPS layout");
static_assert(offsetof(H264PPSRecord, slice_group_change_direction_flag) == 2148, "PPS layout");
static_assert(offsetof(H264PPSRecord, slice_group_id) == 2160, "PPS layout");
static_assert(offsetof(H264PPSRecord, num_ref_idx_l0_active_minus1) == 2164, "PPS layout");
static_assert(offsetof(H264PPSRecord, pic_init_qp_minus26) == 2180, "PPS layout");
static_assert(offsetof(H264PPSRecord, second_chroma_qp_index_offset) == 2192, "PPS layout");
static_assert(offsetof(H264PPSRecord, redundant_pic_cnt_present_flag) == 2204, "PPS layout");

// Each entry is 5198 words: 13 header words, 192 luma and 384 chroma weight words, the bypass
// flag, 4607 reserved words and SliceQPY last. So the asserts fix LumaWeights at word 13,
// ChromaWeights at 205 and SliceQPY at 5197.
struct H264ParsedSlice {
    int32_t Offset;
    int32_t Size;
    int32_t first_mb_in_slice;
    int32_t slice_alpha_c0_offset;
    int32_t slice_beta_offset;
    int32_t disable_deblocking_filter_idc;
    int32_t slice_type;
    int32_t luma_log2_weight_denom;
    int32_t chroma_log2_weight_denom;
    int32_t luma_weight_flag_l0;
    int32_t luma_weight_flag_l1;
    int32_t chroma_weight_flag_l0;
    int32_t chroma_weight_flag_l1;
    int32_t LumaWeights[48][2][2];       // [ref][list][weight, offset]
    int32_t ChromaWeights[48][2][2][2];  // [ref][list][Cb, Cr][weight, offset]
    // qpprime_y_zero_transform_bypass_flag of the slice's sequence parameter set: the record's
    // copy of that set has no field for it.
    int32_t qpprime_y_zero_transform_bypass_flag;
    // Keeps SliceQPY at word 5197. ParseInto's refill path relies on these words staying 0 once an
    // entry has been cleared whole, and skips clearing them again.
    int32_t Reserved[4607];
    int32_t SliceQPY;
};
static_assert(sizeof(H264ParsedSlice) == 20792, "H264ParsedSlice layout");
static_assert(offsetof(H264ParsedSlice, LumaWeights) == 13 * 4, "slice layout");
static_assert(offsetof(H264ParsedSlice, ChromaWeights) == 205 * 4, "slice layout");
static_assert(offsetof(H264ParsedSlice, qpprime_y_zero_transform_bypass_flag) == 589 * 4, "slice layout");
static_assert(offsetof(H264ParsedSlice, Reserved) == 590 * 4, "slice layout");
static_assert(offsetof(H264ParsedSlice, SliceQPY) == 5197 * 4, "slice layout");

// The first 11 words are per-picture values; H264RecordHead reserves the same 44 bytes as Lead so
// that its Sps through ScalingList8x8 sit at the record's offsets.
struct H264ParsedData {
    int32_t TopFieldOrderCnt;
    int32_t BottomFieldOrderCnt;
    int32_t PictureNumber;
    int32_t IntraPicFlag;
    int32_t bottom_field_flag;
    int32_t field_pic_flag;
    int32_t nal_ref_idc;
    int32_t frame_num;
    int32_t sp_for_switch_flag;
    int32_t pic_struct_present_flag;
    int32_t pic_struct;
    // At byte 44 (11 words in); from here to the end of ScalingList8x8 is 12,000 − 44 = 11,956
    // bytes, the block kRecordHeadCopyBytes copies in one go.
    H264SPSRecord Sps;
    H264PPSRecord Pps;
    // The scaling lists chosen for the picture: 8896 + 2208 = 11,104 for the 4x4 lists, and 11,104
    // + 384 = 11,488 for the 8x8 ones.
    int32_t ScalingList4x4[6][16];
    // Two 8x8 lists of 64 words take 512 bytes, which ends the head at 11,488 + 512 = 12,000,
    // where Bitstream begins.
    int32_t ScalingList8x8[2][64];
    uint8_t Bitstream[H264_BITSTREAM_BYTES];
    // Directly follows the 8,000,000-byte buffer, at 8,012,000.
    int32_t BitstreamSize;
    int32_t SliceCount;
    int32_t IdrFlag;
    int32_t direct_spatial_mv_pred_flag;
    int32_t cabac_init_idc;
    int32_t PrevPicHasMMCO5;
    int32_t long_term_reference_flag;
    // Four crop words from 8,012,028 to 8,012,040; Slices follows right after at 8,012,044.
    int32_t CropLeft;
    int32_t CropTop;
    int32_t CropRight;
    int32_t CropBottom;
    // One entry per slice, SliceCount of them. A picture of more slices fills the table, and its
    // last entry (the header values of its own slice) spans that slice and every later one, each
    // behind its start code, up to BitstreamSize: the decoder finds them by their start codes.
    H264ParsedSlice Slices[H264_MAX_SLICES];
    // Twenty operations of five words each, matching the mmco array of H264ImageParameters.
    int32_t MMCOList[H264_MAX_MMCO][5];
    int32_t adaptive_ref_pic_buffering_flag;
    int32_t MaxFrameNum;
    int32_t slice_type;
};
// 10,881,748 for slice_type plus its 4 bytes; about 10.4 MiB per record, which is what a caller
// must supply for a non-multiview stream.
static_assert(sizeof(H264ParsedData) == 10881752, "H264ParsedData layout");
static_assert(offsetof(H264ParsedData, pic_struct) == 40, "record layout");
static_assert(offsetof(H264ParsedData, Sps) == 44, "record layout");
static_assert(offsetof(H264ParsedData, Pps) == 8896, "record layout");
static_assert(offsetof(H264ParsedData, ScalingList4x4) == 11104, "record layout");
static_assert(offsetof(H264ParsedData, ScalingList8x8) == 11488, "record layout");
static_assert(offsetof(H264ParsedData, Bitstream) == 12000, "record layout");
static_assert(offsetof(H264ParsedData, BitstreamSize) == 8012000, "record layout");
static_assert(offsetof(H264ParsedData, SliceCount) == 8012004, "record layout");
static_assert(offsetof(H264ParsedData, PrevPicHasMMCO5) == 8012020, "record layout");
static_assert(offsetof(H264ParsedData, CropLeft) == 8012028, "record layout");
static_assert(offsetof(H264ParsedData, CropBottom) == 8012040, "record layout");
static_assert(offsetof(H264ParsedData, Slices) == 8012044, "record layout");
static_assert(offsetof(H264ParsedData, MMCOList) == 10881340, "record layout");
static_assert(offsetof(H264ParsedData, adaptive_ref_pic_buffering_flag) == 10881740, "record layout");
static_assert(offsetof(H264ParsedData, MaxFrameNum) == 10881744, "record layout");
static_assert(offsetof(H264ParsedData, slice_type) == 10881748, "record layout");

// Sixty-six 16-bit values: a flag, the view id, and four lists, each a count followed by room for
// 15 view ids, so each count must stay at most 15 for its ids to fit.
struct H264MVCViewEntry {
    uint16_t IsView1;
    uint16_t ViewId;
    uint16_t NumAnchorRefsL0;
    uint16_t AnchorRefsL0[15];
    uint16_t NumAnchorRefsL1;
    uint16_t AnchorRefsL1[15];
    uint16_t NumNonAnchorRefsL0;
    uint16_t NonAnchorRefsL0[15];
    uint16_t NumNonAnchorRefsL1;
    uint16_t NonAnchorRefsL1[15];
};
static_assert(sizeof(H264MVCViewEntry) == 132, "view entry layout");
static_assert(offsetof(H264MVCViewEntry, NumAnchorRefsL1) == 36, "view entry layout");
static_assert(offsetof(H264MVCViewEntry, NumNonAnchorRefsL0) == 68, "view entry layout");
static_assert(offsetof(H264MVCViewEntry, NumNonAnchorRefsL1) == 100, "view entry layout");

// Two words then 16 entries of 132 bytes: 8 + 2112 = 2120 bytes, so NumViews may describe at most
// 16 views.
struct H264MVCViewData {
    int32_t NumViews;
    int32_t Reserved;
    H264MVCViewEntry Views[16];
};
static_assert(sizeof(H264MVCViewData) == 2120, "H264MVCViewData layout");

// RecordSize() returns this when the parser is not in multiview mode.
static const uint32_t H264_RECORD_BYTES = sizeof(H264ParsedData);
// The view data follows the picture record directly, at byte 10,881,752, so a multiview record is
// 10,881,752 + 2120 = 10,883,872 bytes.
static const uint32_t H264_MVC_RECORD_BYTES = sizeof(H264ParsedData) + sizeof(H264MVCViewData);
static_assert(H264_MVC_RECORD_BYTES == 10883872, "MVC record size");
