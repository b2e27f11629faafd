// The parsed-picture record of the MPEG-4 part 2 parser engine: the video object layer (VOL)
// and video object plane (VOP) headers as blocks of 32-bit fields, the profile and level, the
// temporal distances of B-VOPs and the VOP's coded bytes. The byte layout is a contract with
// the decoder; it holds no addresses, so it is the same on 32-bit and 64-bit machines.
#pragma once

#include <cstddef>
#include <cstdint>

// Room for one VOP's coded bytes.
#define MPEG4_MAX_BITSTREAM_SIZE 0x200000u  // 2,097,152 bytes

#pragma pack(push, 4)
// Video object layer header. Quantiser matrices are in bitstream (zigzag scan) order, the
// default ones included.
struct MPEG4VolHeader {
    int32_t reserved0[2];
    int32_t random_accessible_vol;
    int32_t reserved1;
    int32_t video_object_type_indication;
    int32_t reserved2;
    int32_t video_object_layer_verid;  // 1 when is_object_layer_identifier is 0
    int32_t video_object_layer_priority;
    int32_t aspect_ratio_info;
    int32_t par_width;
    int32_t par_height;
    int32_t vol_control_parameters;
    int32_t chroma_format;
    int32_t low_delay;
    int32_t video_object_layer_shape;  // 0 rectangular, 1 binary, 2 binary only, 3 grayscale
    int32_t video_object_layer_shape_extension;
    int32_t vop_time_increment_resolution;
    int32_t fixed_vop_rate;
    int32_t fixed_vop_time_increment;  // 1 when fixed_vop_rate is 0
    int32_t video_object_layer_width;
    int32_t video_object_layer_height;
    int32_t interlaced;
    int32_t obmc_disable;
    int32_t sprite_enable;  // 0 none, 1 static, 2 GMC
    int32_t sprite_width;
    int32_t sprite_height;
    int32_t sprite_left_coordinate;
    int32_t sprite_top_coordinate;
    int32_t no_of_sprite_warping_points;
    int32_t sprite_warping_accuracy;
    int32_t sprite_brightness_change;
    int32_t low_latency_sprite_enable;
    int32_t not_8_bit;
    int32_t quant_precision;  // 5 when not_8_bit is 0
    int32_t bits_per_pixel;
    int32_t no_gray_quant_update;
    int32_t composition_method;
    int32_t linear_composition;
    int32_t quant_type;
    int32_t load_intra_quant_mat;
    uint8_t intra_quant_mat[64];
    uint8_t chroma_intra_quant_mat[64];
    int32_t load_nonintra_quant_mat;
    uint8_t nonintra_quant_mat[64];
    uint8_t chroma_nonintra_quant_mat[64];
    int32_t quarter_sample;
    int32_t complexity_estimation_disable;
    int32_t resync_marker_disable;
    int32_t data_partitioned;
    int32_t reversible_vlc;
    int32_t newpred_enable;
    int32_t requested_upstream_message_type;
    int32_t newpred_segment_type;
    int32_t reduced_resolution_vop_enable;
    int32_t scalability;
    int32_t hierarchy_type;
    int32_t ref_layer_id;
    int32_t ref_layer_sampling_direc;
    int32_t hor_sampling_factor_n;
    int32_t hor_sampling_factor_m;
    int32_t vert_sampling_factor_n;
    int32_t vert_sampling_factor_m;
    int32_t enhancement_type;
};

// Video object plane header.
struct MPEG4VopHeader {
    int32_t vop_coding_type;  // 0 I, 1 P, 2 B, 3 S
    int32_t modulo_time_base;  // number of 1 bits
    int32_t vop_time_increment;
    int32_t vop_coded;
    int32_t vop_id;
    int32_t vop_id_for_prediction_indication;
    int32_t vop_id_for_prediction;
    int32_t vop_rounding_type;
    int32_t vop_reduced_resolution;
    int32_t vop_width;
    int32_t vop_height;
    int32_t vop_horizontal_mc_spatial_ref;
    int32_t vop_vertical_mc_spatial_ref;
    int32_t background_composition;
    int32_t change_conv_ratio_disable;
    int32_t vop_constant_alpha;
    int32_t vop_constant_alpha_value;
    int32_t intra_dc_vlc_thr;
    int32_t top_field_first;
    int32_t alternate_vertical_scan_flag;
    int32_t vop_quant;
    int32_t reserved0[3];
    int32_t vop_fcode_forward;
    int32_t vop_fcode_backward;
    int32_t vop_shape_coding_type;
    int32_t reserved1[11];
};

struct MPEG4ParsedData {
    int32_t PictureCount;       // the engine's picture counter before this record
    MPEG4VolHeader VolHeader;   // as it stood when the record was built
    MPEG4VopHeader VopHeader;   // this VOP's header
    int32_t ProfileIndication;  // high four bits of profile_and_level_indication
    int32_t LevelIndication;    // low four bits (8 stored as 0 for profile 0)
    int32_t Trb[2];             // B-VOP distance from the older reference: time-base units, field periods
    int32_t Trd[2];             // distance between the references: time-base units, field periods
    uint8_t Bitstream[MPEG4_MAX_BITSTREAM_SIZE];  // from the VOP start code 00 00 01 B6 on
    int32_t BitstreamSize;      // bytes of Bitstream in use
};
#pragma pack(pop)

static_assert(sizeof(MPEG4VolHeader) == 492, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, random_accessible_vol) == 8, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, video_object_layer_verid) == 24, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, vop_time_increment_resolution) == 64, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, video_object_layer_width) == 76, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, sprite_enable) == 92, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, quant_type) == 152, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, intra_quant_mat) == 160, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, load_nonintra_quant_mat) == 288, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, nonintra_quant_mat) == 292, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, quarter_sample) == 420, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, scalability) == 456, "MPEG4VolHeader layout");
static_assert(offsetof(MPEG4VolHeader, enhancement_type) == 488, "MPEG4VolHeader layout");
static_assert(sizeof(MPEG4VopHeader) == 152, "MPEG4VopHeader layout");
static_assert(offsetof(MPEG4VopHeader, intra_dc_vlc_thr) == 68, "MPEG4VopHeader layout");
static_assert(offsetof(MPEG4VopHeader, vop_quant) == 80, "MPEG4VopHeader layout");
static_assert(offsetof(MPEG4VopHeader, vop_fcode_forward) == 96, "MPEG4VopHeader layout");
static_assert(offsetof(MPEG4VopHeader, vop_shape_coding_type) == 104, "MPEG4VopHeader layout");
static_assert(offsetof(MPEG4ParsedData, VolHeader) == 4, "MPEG4ParsedData layout");
static_assert(offsetof(MPEG4ParsedData, VopHeader) == 496, "MPEG4ParsedData layout");
static_assert(offsetof(MPEG4ParsedData, ProfileIndication) == 648, "MPEG4ParsedData layout");
static_assert(offsetof(MPEG4ParsedData, LevelIndication) == 652, "MPEG4ParsedData layout");
static_assert(offsetof(MPEG4ParsedData, Trb) == 656, "MPEG4ParsedData layout");
static_assert(offsetof(MPEG4ParsedData, Trd) == 664, "MPEG4ParsedData layout");
static_assert(offsetof(MPEG4ParsedData, Bitstream) == 672, "MPEG4ParsedData layout");
static_assert(offsetof(MPEG4ParsedData, BitstreamSize) == 2097824, "MPEG4ParsedData layout");
static_assert(sizeof(MPEG4ParsedData) == 2097828, "MPEG4ParsedData layout");
