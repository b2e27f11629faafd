// Sequence and picture parameter sets, their activation and the effective scaling lists.
#include <cstring>

#include "h264/h264parsercore.h"
#include "h264/h264profiles.h"
#include "h264/h264scaling.h"

namespace {
// Caps the two map-unit counts read from a PPS, and with them the size of the slice-group map
// vector.
const uint32_t kMaxMapUnits = 139264;  // MaxFS of the highest level
// Caps the SPS width in macroblocks and its height in map units.
const uint32_t kMaxMbsPerSide = 1055;  // Sqrt(8 * MaxFS)

}  // namespace

// Reads deltas in zigzag order and stores each value at its raster position. Once next is 0, no
// more deltas are read and the remaining entries repeat the last value. Example: deltas 0 and then
// -8 give 8 and then 0, so every entry stays 8. A first delta that makes next 0 sets useDefault.
// Returns false when ReadSeIn rejects a delta.
bool H264ParserCore::ReadScalingList(int32_t* list, int32_t size, uint32_t* useDefault, Bitstream* s) {
    const uint8_t* scan = (size == 16) ? kZigzag4x4 : kZigzag8x8;
    int32_t last = 8;
    int32_t next = 8;
    for (int32_t j = 0; j < size; ++j) {
        const int32_t pos = scan[j];
        if (next != 0) {
            int32_t delta = 0;
            if (!ReadSeIn("scaling list: delta_scale", -128, 127, s, &delta)) {
                return false;
            }
            // Adding 256 keeps the sum non-negative before the modulo: last 8 and delta -10 give
            // 254.
            next = (last + delta + 256) % 256;
            *useDefault = (j == 0 && next == 0) ? 1 : 0;
        }
        list[pos] = (next == 0) ? last : next;
        last = list[pos];
    }
    return true;
}

// cpb_cnt_minus1 is capped at 31 before it drives the loop, so at most 32 entries are written.
bool H264ParserCore::ReadHrdParameters(PartitionSet p, H264HrdParameters* hrd) {
    Bitstream* s = p.streams[0];
    if (!ReadUeIn("VUI: cpb_cnt_minus1", 31, s, &hrd->cpb_cnt_minus1)) {
        return false;
    }
    hrd->bit_rate_scale = ReadBits(4, "VUI: bit_rate_scale", s);
    hrd->cpb_size_scale = ReadBits(4, "VUI: cpb_size_scale", s);
    for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; ++i) {
        hrd->bit_rate_value_minus1[i] = ReadUe("VUI: bit_rate_value_minus1", s);
        hrd->cpb_size_value_minus1[i] = ReadUe("VUI: cpb_size_value_minus1", s);
        hrd->cbr_flag[i] = ReadFlag("VUI: cbr_flag", s);
    }
    hrd->initial_cpb_removal_delay_length_minus1 = ReadBits(5, "VUI: initial_cpb_removal_delay_length_minus1", s);
    hrd->cpb_removal_delay_length_minus1 = ReadBits(5, "VUI: cpb_removal_delay_length_minus1", s);
    hrd->dpb_output_delay_length_minus1 = ReadBits(5, "VUI: dpb_output_delay_length_minus1", s);
    hrd->time_offset_length = ReadBits(5, "VUI: time_offset_length", s);
    return true;
}

// Groups are read only when their flags are set, so fields of absent groups keep the caller's
// values; InterpretSPS passes a zeroed record with matrix_coefficients preset to 2. Returns false
// only when an HRD block is rejected.
bool H264ParserCore::ReadVuiParameters(PartitionSet p, H264SPSRecord* sps) {
    if (!sps->vui_parameters_present_flag) {
        return true;
    }
    Bitstream* s = p.streams[0];
    sps->aspect_ratio_info_present_flag = ReadFlag("VUI: aspect_ratio_info_present_flag", s);
    if (sps->aspect_ratio_info_present_flag) {
        sps->aspect_ratio_idc = ReadBits(8, "VUI: aspect_ratio_idc", s);
        if (sps->aspect_ratio_idc == 255) {
            sps->sar_width = ReadBits(16, "VUI: sar_width", s);
            sps->sar_height = ReadBits(16, "VUI: sar_height", s);
        }
    }
    sps->overscan_info_present_flag = ReadFlag("VUI: overscan_info_present_flag", s);
    if (sps->overscan_info_present_flag) {
        sps->overscan_appropriate_flag = ReadFlag("VUI: overscan_appropriate_flag", s);
    }
    sps->video_signal_type_present_flag = ReadFlag("VUI: video_signal_type_present_flag", s);
    if (sps->video_signal_type_present_flag) {
        sps->video_format = ReadBits(3, "VUI: video_format", s);
        sps->video_full_range_flag = ReadFlag("VUI: video_full_range_flag", s);
        sps->color_description_present_flag = ReadFlag("VUI: color_description_present_flag", s);
        if (sps->color_description_present_flag) {
            sps->colour_primaries = ReadBits(8, "VUI: colour_primaries", s);
            sps->transfer_characteristics = ReadBits(8, "VUI: transfer_characteristics", s);
            sps->matrix_coefficients = ReadBits(8, "VUI: matrix_coefficients", s);
        }
    }
    sps->chroma_loc_info_present_flag = ReadFlag("VUI: chroma_loc_info_present_flag", s);
    if (sps->chroma_loc_info_present_flag) {
        sps->chroma_sample_loc_type_top_field = ReadUe("VUI: chroma_sample_loc_type_top_field", s);
        sps->chroma_sample_loc_type_bottom_field = ReadUe("VUI: chroma_sample_loc_type_bottom_field", s);
    }
    sps->timing_info_present_flag = ReadFlag("VUI: timing_info_present_flag", s);
    if (sps->timing_info_present_flag) {
        sps->num_units_in_tick = ReadBits(32, "VUI: num_units_in_tick", s);
        sps->time_scale = ReadBits(32, "VUI: time_scale", s);
        sps->fixed_frame_rate_flag = ReadFlag("VUI: fixed_frame_rate_flag", s);
    }
    sps->nal_hrd_parameters_present_flag = ReadFlag("VUI: nal_hrd_parameters_present_flag", s);
    if (sps->nal_hrd_parameters_present_flag && !ReadHrdParameters(p, &sps->nal_hrd_parameters)) {
        return false;
    }
    sps->vcl_hrd_parameters_present_flag = ReadFlag("VUI: vcl_hrd_parameters_present_flag", s);
    if (sps->vcl_hrd_parameters_present_flag && !ReadHrdParameters(p, &sps->vcl_hrd_parameters)) {
        return false;
    }
    // low_delay_hrd_flag is coded only when at least one HRD block was present.
    if (sps->nal_hrd_parameters_present_flag || sps->vcl_hrd_parameters_present_flag) {
        sps->low_delay_hrd_flag = ReadFlag("VUI: low_delay_hrd_flag", s);
    }
    sps->pic_struct_present_flag = ReadFlag("VUI: pic_struct_present_flag", s);
    sps->bitstream_restriction_flag = ReadFlag("VUI: bitstream_restriction_flag", s);
    if (sps->bitstream_restriction_flag) {
        sps->motion_vectors_over_pic_boundaries_flag = ReadFlag("VUI: motion_vectors_over_pic_boundaries_flag", s);
        sps->max_bytes_per_pic_denom = ReadUe("VUI: max_bytes_per_pic_denom", s);
        sps->max_bits_per_mb_denom = ReadUe("VUI: max_bits_per_mb_denom", s);
        sps->log2_max_mv_length_horizontal = ReadUe("VUI: log2_max_mv_length_horizontal", s);
        sps->log2_max_mv_length_vertical = ReadUe("VUI: log2_max_mv_length_vertical", s);
        sps->num_reorder_frames = ReadUe("VUI: num_reorder_frames", s);
        sps->max_dec_frame_buffering = ReadUe("VUI: max_dec_frame_buffering", s);
    }
    return true;
}

// seq_parameter_set_mvc_extension of a subset sequence parameter set: the views, their
// inter-view references and the operation points; false when the set is to be dropped.
bool H264ParserCore::ReadSpsMvcExtension(Bitstream* s, H264SPSRecord* sps) {
    ReadFlag("SUBSET SPS: bit_equal_to_one", s);
    // num_views_minus1 is capped at 15 before it drives the view_id loop and the reference loops.
    if (!ReadUeIn("SUBSET SPS: num_views_minus1", 15, s, &sps->num_views_minus_1)) {
        return false;
    }
    for (uint32_t i = 0; i <= sps->num_views_minus_1; ++i) {
        sps->view_id[i] = ReadUe("SUBSET SPS: view_id", s);
    }
    // Pairs each count array with its id table, so one loop reads the anchor lists and then the
    // non-anchor lists. For each view from 1 it reads L0 and then L1.
    struct RefList {
        uint32_t* count;
        uint32_t (*ids)[16];
    };
    const RefList anchor[2] = {{sps->num_anchor_refs_l0, sps->anchor_refs_l0},
                               {sps->num_anchor_refs_l1, sps->anchor_refs_l1}};
    const RefList nonAnchor[2] = {{sps->num_non_anchor_refs_l0, sps->non_anchor_refs_l0},
                                  {sps->num_non_anchor_refs_l1, sps->non_anchor_refs_l1}};
    for (int kind = 0; kind < 2; ++kind) {
        const RefList* lists = (kind == 0) ? anchor : nonAnchor;
        for (uint32_t i = 1; i <= sps->num_views_minus_1; ++i) {
            for (int l = 0; l < 2; ++l) {
                // Each count is capped at 15 before it bounds the id loop.
                if (!ReadUeIn("SUBSET SPS: num_refs", 15, s, &lists[l].count[i])) {
                    return false;
                }
                for (uint32_t j = 0; j < lists[l].count[i]; ++j) {
                    lists[l].ids[i][j] = ReadUe("SUBSET SPS: refs", s);
                }
            }
        }
    }
    if (!ReadUeIn("SUBSET SPS: num_level_values_signalled_minus1", 63, s, &sps->num_level_values_signalled_minus1)) {
        return false;
    }
    // Only two levels with two operation points of 15 target views fit the record; the rest
    // is read and not kept.
    for (uint32_t i = 0; i <= sps->num_level_values_signalled_minus1 && !IsExhausted(s); ++i) {
        const uint32_t level = ReadBits(8, "SUBSET SPS: level_idc", s);
        uint32_t ops = 0;
        if (!ReadUeIn("SUBSET SPS: num_applicable_ops_minus1", 1023, s, &ops)) {
            return false;
        }
        if (i < 2) {
            sps->level_idc_mvc[i] = level;
            sps->num_applicable_ops_minus1[i] = ops;
        }
        // IsExhausted ends these loops when the data runs out, so a large count read from a short
        // unit does not read past the remaining bits.
        for (uint32_t j = 0; j <= ops && !IsExhausted(s); ++j) {
            const uint32_t temporalId = ReadBits(3, "SUBSET SPS: applicable_op_temporal_id", s);
            uint32_t targets = 0;
            if (!ReadUeIn("SUBSET SPS: applicable_op_num_target_views_minus1", 1023, s, &targets)) {
                return false;
            }
            const bool keep = i < 2 && j < 2;
            if (keep) {
                sps->applicable_op_temporal_id[i][j] = temporalId;
                sps->applicable_op_num_target_views_minus1[i][j] = targets;
            }
            for (uint32_t k = 0; k <= targets && !IsExhausted(s); ++k) {
                const uint32_t id = ReadUe("SUBSET SPS: applicable_op_target_view_id", s);
                // Ids past the 15th of a kept operation point are read and discarded.
                if (keep && k < 15) {
                    sps->applicable_op_target_view_id[i][j][k] = id;
                }
            }
            const uint32_t views = ReadUe("SUBSET SPS: applicable_op_num_views_minus1", s);
            if (keep) {
                sps->applicable_op_num_views_minus1[i][j] = views;
            }
        }
    }
    return true;
}

// Parses an SPS into a record the caller has zeroed. Profiles that IsHighProfile rejects keep the
// 4:2:0, 8-bit defaults set below. Each ranged element goes through ReadUeIn or ReadSeIn, and any
// rejection drops the set. Valid is set only after the VUI and, for a multiview subset set, the
// MVC extension are accepted and no exp-Golomb code has overflowed.
bool H264ParserCore::InterpretSPS(NALU* nalu, PartitionSet p, H264SPSRecord* sps) {
    Bitstream* s = p.streams[0];
    sps->profile_idc = ReadBits(8, "SPS: profile_idc", s);
    if (!IsSupportedProfile(sps->profile_idc)) {
        return false;
    }
    sps->constrained_set0_flag = ReadFlag("SPS: constrained_set0_flag", s);
    sps->constrained_set1_flag = ReadFlag("SPS: constrained_set1_flag", s);
    sps->constrained_set2_flag = ReadFlag("SPS: constrained_set2_flag", s);
    sps->constrained_set3_flag = ReadFlag("SPS: constrained_set3_flag", s);
    ReadBits(4, "SPS: reserved_zero_4bits", s);
    sps->level_idc = ReadBits(8, "SPS: level_idc", s);
    if (!ReadUeIn("SPS: seq_parameter_set_id", H264_MAX_SPS - 1, s, &sps->seq_parameter_set_id)) {
        return false;
    }
    sps->chroma_format_idc = 1;
    sps->bit_depth_luma_minus8 = 0;
    sps->bit_depth_chroma_minus8 = 0;
    sps->separate_colour_plane_flag = 0;
    // m_nLosslessFlag is member state: it is reset for each SPS and then stored per id by
    // ParseSPSNalUnit.
    m_nLosslessFlag = 0;
    if (IsHighProfile(sps->profile_idc)) {
        if (!ReadUeIn("SPS: chroma_format_idc", 3, s, &sps->chroma_format_idc)) {
            return false;
        }
        if (sps->chroma_format_idc == 3) {
            sps->separate_colour_plane_flag = ReadFlag("SPS: separate_colour_plane_flag", s);
        }
        if (!ReadUeIn("SPS: bit_depth_luma_minus8", 6, s, &sps->bit_depth_luma_minus8) ||
            !ReadUeIn("SPS: bit_depth_chroma_minus8", 6, s, &sps->bit_depth_chroma_minus8)) {
            return false;
        }
        m_nLosslessFlag = ReadFlag("SPS: lossless_qpprime_y_zero_flag", s);
        sps->seq_scaling_matrix_present_flag = ReadFlag("SPS: seq_scaling_matrix_present_flag", s);
        if (sps->seq_scaling_matrix_present_flag) {
            // 4:4:4 streams have six 8x8 lists and others two, so 12 or 8 flags are read. Indices
            // 0 to 5 are the 4x4 lists and 6 onward the 8x8 lists.
            const int n = (sps->chroma_format_idc == 3) ? 12 : 8;
            for (int i = 0; i < n; ++i) {
                sps->seq_scaling_list_present_flag[i] = ReadFlag("SPS: seq_scaling_list_present_flag", s);
                if (!sps->seq_scaling_list_present_flag[i]) {
                    continue;
                }
                const bool ok =
                    (i < 6) ? ReadScalingList(sps->ScalingList4x4[i], 16, &sps->UseDefaultScalingMatrix4x4Flag[i], s)
                            : ReadScalingList(sps->ScalingList8x8[i - 6], 64,
                                              &sps->UseDefaultScalingMatrix8x8Flag[i - 6], s);
                if (!ok) {
                    return false;
                }
            }
        }
    }
    if (!ReadUeIn("SPS: log2_max_frame_num_minus4", 12, s, &sps->log2_max_frame_num_minus4)) {
        return false;
    }
    if (!ReadUeIn("SPS: pic_order_cnt_type", 2, s, &sps->pic_order_cnt_type)) {
        return false;
    }
    if (sps->pic_order_cnt_type == 0) {
        if (!ReadUeIn("SPS: log2_max_pic_order_cnt_lsb_minus4", 12, s, &sps->log2_max_pic_order_cnt_lsb_minus4)) {
            return false;
        }
    } else if (sps->pic_order_cnt_type == 1) {
        sps->delta_pic_order_always_zero_flag = ReadFlag("SPS: delta_pic_order_always_zero_flag", s);
        sps->offset_for_non_ref_pic = ReadSe("SPS: offset_for_non_ref_pic", s);
        sps->offset_for_top_to_bottom_field = ReadSe("SPS: offset_for_top_to_bottom_field", s);
        if (!ReadUeIn("SPS: num_ref_frames_in_pic_order_cnt_cycle", 255, s,
                      &sps->num_ref_frames_in_pic_order_cnt_cycle)) {
            return false;
        }
        for (uint32_t i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i) {
            sps->offset_for_ref_frame[i] = ReadSe("SPS: offset_for_ref_frame[i]", s);
        }
    }
    // The reference list and the reorder depth are sized from it: at most 16 frames.
    if (!ReadUeIn("SPS: num_ref_frames", 16, s, &sps->num_ref_frames)) {
        return false;
    }
    sps->gaps_in_frame_num_value_allowed_flag = ReadFlag("SPS: gaps_in_frame_num_value_allowed_flag", s);
    if (!ReadUeIn("SPS: pic_width_in_mbs_minus1", kMaxMbsPerSide - 1, s, &sps->pic_width_in_mbs_minus1) ||
        !ReadUeIn("SPS: pic_height_in_map_units_minus1", kMaxMbsPerSide - 1, s, &sps->pic_height_in_map_units_minus1)) {
        return false;
    }
    sps->frame_mbs_only_flag = ReadFlag("SPS: frame_mbs_only_flag", s);
    if (!sps->frame_mbs_only_flag) {
        sps->mb_adaptive_frame_field_flag = ReadFlag("SPS: mb_adaptive_frame_field_flag", s);
    }
    sps->direct_8x8_inference_flag = ReadFlag("SPS: direct_8x8_inference_flag", s);
    sps->frame_cropping_flag = ReadFlag("SPS: frame_cropping_flag", s);
    if (sps->frame_cropping_flag) {
        sps->frame_cropping_rect_left_offset = ReadUe("SPS: frame_cropping_rect_left_offset", s);
        sps->frame_cropping_rect_right_offset = ReadUe("SPS: frame_cropping_rect_right_offset", s);
        sps->frame_cropping_rect_top_offset = ReadUe("SPS: frame_cropping_rect_top_offset", s);
        sps->frame_cropping_rect_bottom_offset = ReadUe("SPS: frame_cropping_rect_bottom_offset", s);
        // SubWidthC and SubHeightC by chroma_format_idc: monochrome and 4:4:4 crop in single
        // samples, 4:2:0 in pairs both ways, and 4:2:2 in pairs only horizontally.
        static const uint64_t kSubWidthC[4] = {1, 2, 2, 1};
        static const uint64_t kSubHeightC[4] = {1, 2, 1, 1};
        const uint64_t width = (sps->pic_width_in_mbs_minus1 + 1) * 16ull;
        // Without frame_mbs_only_flag a map unit spans two macroblock rows, hence the factor 2 -
        // frame_mbs_only_flag.
        const uint64_t height = (2 - sps->frame_mbs_only_flag) * (sps->pic_height_in_map_units_minus1 + 1) * 16ull;
        const uint64_t cropX = kSubWidthC[sps->chroma_format_idc] *
                               (uint64_t(sps->frame_cropping_rect_left_offset) + sps->frame_cropping_rect_right_offset);
        const uint64_t cropY = kSubHeightC[sps->chroma_format_idc] * (2 - sps->frame_mbs_only_flag) *
                               (uint64_t(sps->frame_cropping_rect_top_offset) + sps->frame_cropping_rect_bottom_offset);
        // Example: a 1920x1088 4:2:0 frame with a bottom offset of 4 gives cropY = 2 * 1 * 4 = 8,
        // under 1088, so the set is kept. The offsets are widened to 64 bits, so their sum cannot
        // wrap.
        if (cropX >= width || cropY >= height) {
            Error("SPS: cropping rectangle outside the picture, dropped");
            return false;
        }
    }
    sps->vui_parameters_present_flag = ReadFlag("SPS: vui_parameters_present_flag", s);
    // Preset before the VUI, so a stream without a colour description keeps 2.
    sps->matrix_coefficients = 2;
    if (!ReadVuiParameters(p, sps)) {
        return false;
    }
    // Only a subset set (type 15) of a profile IsMultiviewProfile accepts carries the MVC
    // extension.
    if (nalu->nal_unit_type == 15 && IsMultiviewProfile(sps->profile_idc) && !ReadSpsMvcExtension(s, sps)) {
        return false;
    }
    // Checked last because the plain readers never fail: an overflowing code anywhere above only
    // sets bad_code.
    if (s->bad_code) {
        Error("SPS: exp-Golomb code out of range, dropped");
        return false;
    }
    sps->Valid = 1;
    return true;
}

// Parses into the scratch record and copies into the table only on success, so a rejected SPS
// never overwrites a stored set with the same id.
void H264ParserCore::ParseSPSNalUnit(NALU* nalu) {
    Bitstream* s = m_psPartition->streams[0];
    if (!LoadPayload(s, nalu)) {
        Error("SPS without data, dropped");
        return;
    }
    // Zeroing first gives every field this SPS does not code the value 0.
    memset(m_pScratchSPS.get(), 0, sizeof(*m_pScratchSPS));
    if (!InterpretSPS(nalu, *m_psPartition, m_pScratchSPS.get())) {
        return;
    }
    // Subset sequence parameter sets keep their own table: multiview streams give the base and
    // the subset set the same id.
    std::vector<H264SPSRecord>& table = (nalu->nal_unit_type == 15) ? m_subsetSpsTable : m_spsTable;
    // seq_parameter_set_id was checked to be under H264_MAX_SPS while parsing.
    H264SPSRecord* slot = &table[m_pScratchSPS->seq_parameter_set_id];
    *slot = *m_pScratchSPS;
    m_losslessFlags[nalu->nal_unit_type == 15 ? 1 : 0][m_pScratchSPS->seq_parameter_set_id] = m_nLosslessFlag;
    ++m_nSpsStores;
    // Storing over the active set changes its contents in place, so the derived maximum frame
    // number is refreshed as well. Example: log2_max_frame_num_minus4 = 0 gives 16.
    if (slot == m_pActiveSPS) {
        m_nMaxFrameNum = 1 << (slot->log2_max_frame_num_minus4 + 4);
    }
    // Only a plain SPS (type 7) becomes the last stored set; a subset set does not.
    if (nalu->nal_unit_type == 7) {
        m_pLastStoredSPS = slot;
    }
}

// Fills map with explicit slice-group ids only for map type 6. map is cleared first, so other
// types leave it empty.
bool H264ParserCore::InterpretPPS(PartitionSet p, H264PPSRecord* pps, std::vector<uint8_t>* map) {
    Bitstream* s = p.streams[0];
    map->clear();
    if (!ReadUeIn("PPS: pic_parameter_set_id", H264_MAX_PPS - 1, s, &pps->pic_parameter_set_id) ||
        !ReadUeIn("PPS: seq_parameter_set_id", H264_MAX_SPS - 1, s, &pps->seq_parameter_set_id)) {
        return false;
    }
    pps->entropy_coding_mode_flag = ReadFlag("PPS: entropy_coding_mode_flag", s);
    pps->pic_order_present_flag = ReadFlag("PPS: pic_order_present_flag", s);
    if (!ReadUeIn("PPS: num_slice_groups_minus1", 7, s, &pps->num_slice_groups_minus1)) {
        return false;
    }
    // Type 1 reads no further fields here; every other type reads its own fields.
    if (pps->num_slice_groups_minus1 > 0) {
        if (!ReadUeIn("PPS: slice_group_map_type", 6, s, &pps->slice_group_map_type)) {
            return false;
        }
        if (pps->slice_group_map_type == 0) {
            for (uint32_t i = 0; i <= pps->num_slice_groups_minus1; ++i) {
                pps->run_length_minus1[i] = ReadUe("PPS: run_length_minus1 [i]", s);
            }
        } else if (pps->slice_group_map_type == 2) {
            // Type 2 gives rectangles for every slice group but the last, hence < rather than <=.
            for (uint32_t i = 0; i < pps->num_slice_groups_minus1; ++i) {
                pps->top_left[i] = ReadUe("PPS: top_left [i]", s);
                pps->bottom_right[i] = ReadUe("PPS: bottom_right [i]", s);
            }
        } else if (pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
            pps->slice_group_change_direction_flag = ReadFlag("PPS: slice_group_change_direction_flag", s);
            if (!ReadUeIn("PPS: slice_group_change_rate_minus1", kMaxMapUnits - 1, s,
                          &pps->slice_group_change_rate_minus1)) {
                return false;
            }
        } else if (pps->slice_group_map_type == 6) {
            if (!ReadUeIn("PPS: num_slice_group_map_units_minus1", kMaxMapUnits - 1, s,
                          &pps->num_slice_group_map_units_minus1)) {
                return false;
            }
            // slice_group_id takes 1 bit for 2 groups, 2 bits for 3 or 4 groups and 3 bits for 5
            // to 8.
            const int32_t bits =
                (pps->num_slice_groups_minus1 + 1 > 4) ? 3 : ((pps->num_slice_groups_minus1 + 1 > 2) ? 2 : 1);
            // The map is sized from the capped count. IsExhausted stops early on short data, and
            // the unread entries stay 0.
            map->assign(pps->num_slice_group_map_units_minus1 + 1, 0);
            for (uint32_t i = 0; i <= pps->num_slice_group_map_units_minus1 && !IsExhausted(s); ++i) {
                (*map)[i] = static_cast<uint8_t>(ReadBits(bits, "slice_group_id[i]", s));
            }
        }
    }
    if (!ReadUeIn("PPS: num_ref_idx_l0_active_minus1", 31, s, &pps->num_ref_idx_l0_active_minus1) ||
        !ReadUeIn("PPS: num_ref_idx_l1_active_minus1", 31, s, &pps->num_ref_idx_l1_active_minus1)) {
        return false;
    }
    pps->weighted_pred_flag = ReadFlag("PPS: weighted_pred_flag", s);
    pps->weighted_bipred_idc = ReadBits(2, "PPS: weighted_bipred_idc", s);
    if (!ReadSeIn("PPS: pic_init_qp_minus26", -62, 25, s, &pps->pic_init_qp_minus26) ||
        !ReadSeIn("PPS: pic_init_qs_minus26", -26, 25, s, &pps->pic_init_qs_minus26) ||
        !ReadSeIn("PPS: chroma_qp_index_offset", -12, 12, s, &pps->chroma_qp_index_offset)) {
        return false;
    }
    pps->deblocking_filter_control_present_flag = ReadFlag("PPS: deblocking_filter_control_present_flag", s);
    pps->constrained_intra_pred_flag = ReadFlag("PPS: constrained_intra_pred_flag", s);
    pps->redundant_pic_cnt_present_flag = ReadFlag("PPS: redundant_pic_cnt_present_flag", s);
    // The 8x8-transform extension is read only when data other than the stop bit remains. Without
    // it, the second chroma offset copies the first.
    if (MoreRbspData(s->streamBuffer, s->bit_offset, s->byte_count)) {
        pps->transform_8x8_mode_flag = ReadFlag("PPS: transform_8x8_mode_flag", s);
        pps->pic_scaling_matrix_present_flag = ReadFlag("PPS: pic_scaling_matrix_present_flag", s);
        if (pps->pic_scaling_matrix_present_flag) {
            // The chroma format comes from the SPS stored under this id, not from the active set.
            const uint32_t chroma = m_spsTable[pps->seq_parameter_set_id].chroma_format_idc;
            // Example: with transform_8x8_mode_flag 1 this gives 8 lists for 4:2:0 and 12 for
            // 4:4:4; with the flag at 0 it gives 6.
            const uint32_t n = 6 + ((chroma == 3) ? 6 : 2) * pps->transform_8x8_mode_flag;
            for (uint32_t i = 0; i < n; ++i) {
                pps->pic_scaling_list_present_flag[i] = ReadFlag("PPS: pic_scaling_list_present_flag", s);
                if (!pps->pic_scaling_list_present_flag[i]) {
                    continue;
                }
                const bool ok =
                    (i < 6) ? ReadScalingList(pps->ScalingList4x4[i], 16, &pps->UseDefaultScalingMatrix4x4Flag[i], s)
                            : ReadScalingList(pps->ScalingList8x8[i - 6], 64,
                                              &pps->UseDefaultScalingMatrix8x8Flag[i - 6], s);
                if (!ok) {
                    return false;
                }
            }
        }
        if (!ReadSeIn("PPS: second_chroma_qp_index_offset", -12, 12, s, &pps->second_chroma_qp_index_offset)) {
            return false;
        }
    } else {
        pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
    }
    // As for the SPS, an overflowing code anywhere in the set drops the whole set.
    if (s->bad_code) {
        Error("PPS: exp-Golomb code out of range, dropped");
        return false;
    }
    pps->slice_group_id = 0;
    pps->Valid = 1;
    return true;
}

// Stores the set only when parsing succeeds. The slice-group map is swapped into the slot for the
// id, which hands the old map to the scratch vector; the scratch vector is then cleared.
void H264ParserCore::ParsePPSNalUnit(NALU* nalu) {
    Bitstream* s = m_psPartition->streams[0];
    if (!LoadPayload(s, nalu)) {
        Error("PPS without data, dropped");
        return;
    }
    memset(m_pScratchPPS.get(), 0, sizeof(*m_pScratchPPS));
    if (!InterpretPPS(*m_psPartition, m_pScratchPPS.get(), &m_scratchMap)) {
        return;
    }
    const uint32_t id = m_pScratchPPS->pic_parameter_set_id;
    m_ppsTable[id] = *m_pScratchPPS;
    m_sliceGroupMaps[id].swap(m_scratchMap);
    m_scratchMap.clear();
}

// Activating the current set does nothing. A set whose Valid is not 1 is ignored, and the previous
// active set stays.
void H264ParserCore::ActivateSPS(H264SPSRecord* sps) {
    if (sps == m_pActiveSPS) {
        return;
    }
    if (sps->Valid == 1) {
        m_pActiveSPS = sps;
        // Example: log2_max_frame_num_minus4 of 12 gives 65536.
        m_nMaxFrameNum = 1 << (sps->log2_max_frame_num_minus4 + 4);
    }
}

void H264ParserCore::ActivatePPS(H264PPSRecord* pps) {
    if (pps == m_pActivePPS) {
        return;
    }
    if (pps->Valid == 1) {
        m_pActivePPS = pps;
    }
}

// Looks up the PPS by id, then its SPS by the id it names, and activates the SPS before the PPS.
// Out-of-range ids return before anything changes. A non-base view uses the subset set with the
// same id when that set is valid, and otherwise the plain set.
void H264ParserCore::ActivateParameterSets(int32_t ppsId, bool nonBaseView) {
    if (ppsId < 0 || static_cast<uint32_t>(ppsId) >= H264_MAX_PPS) {
        return;
    }
    H264PPSRecord* pps = &m_ppsTable[ppsId];
    const uint32_t spsId = pps->seq_parameter_set_id;
    if (spsId >= H264_MAX_SPS) {
        return;
    }
    H264SPSRecord* sps = &m_spsTable[spsId];
    if (nonBaseView && m_subsetSpsTable[spsId].Valid) {
        sps = &m_subsetSpsTable[spsId];
    }
    ActivateSPS(sps);
    ActivatePPS(pps);
}

// Sets twelve list pointers: 0 to 5 for 4x4 and 6 to 11 for 8x8. All are flat when neither set has
// a matrix. An SPS matrix is applied first and a PPS matrix on top of it.
void H264ParserCore::SelectScalingLists(const H264PPSRecord* pps, const H264SPSRecord* sps) {
    for (int i = 0; i < 6; ++i) {
        m_pScalingLists[i] = kFlat4x4;
    }
    for (int i = 6; i < 12; ++i) {
        m_pScalingLists[i] = kFlat8x8;
    }
    if (!pps->pic_scaling_matrix_present_flag && !sps->seq_scaling_matrix_present_flag) {
        return;
    }
    // Without 4:4:4 only 8x8 lists 6 and 7 are set, so entries 8 to 11 stay flat.
    const int n = (sps->chroma_format_idc == 3) ? 12 : 8;
    auto defaultList = [](int i) -> const int32_t* {
        if (i < 6) {
            return (i < 3) ? kDefault4x4Intra : kDefault4x4Inter;
        }
        // Even 8x8 indices are intra lists and odd ones are inter lists.
        return (i == 6 || i == 8 || i == 10) ? kDefault8x8Intra : kDefault8x8Inter;
    };
    auto apply = [&](const uint32_t* present, const int32_t(*lists4)[16], const int32_t(*lists8)[64],
                     const uint32_t* useDefault4, const uint32_t* useDefault8, bool keepFallBackB) {
        for (int i = 0; i < n; ++i) {
            if (!present[i]) {
                // Lists 0, 3, 6 and 7 start their groups and fall back to the default. The other
                // lists copy the previous list of the same kind: i - 1 for 4x4 and i - 2 for 8x8.
                if (i == 0 || i == 3 || i == 6 || i == 7) {
                    // When a PPS matrix is applied over an SPS matrix, an absent first list keeps
                    // the SPS result instead of the default.
                    if (!keepFallBackB) {
                        m_pScalingLists[i] = defaultList(i);
                    }
                } else {
                    // Indices run upward, so the source is already final. Example: absent list 4
                    // takes list 3's pointer and absent list 8 takes list 6's.
                    m_pScalingLists[i] = m_pScalingLists[(i < 6) ? i - 1 : i - 2];
                }
            } else if ((i < 6) ? useDefault4[i] : useDefault8[i - 6]) {
                m_pScalingLists[i] = defaultList(i);
            } else {
                m_pScalingLists[i] = (i < 6) ? lists4[i] : lists8[i - 6];
            }
        }
    };
    if (sps->seq_scaling_matrix_present_flag) {
        apply(sps->seq_scaling_list_present_flag, sps->ScalingList4x4, sps->ScalingList8x8,
              sps->UseDefaultScalingMatrix4x4Flag, sps->UseDefaultScalingMatrix8x8Flag, false);
    }
    if (pps->pic_scaling_matrix_present_flag) {
        apply(pps->pic_scaling_list_present_flag, pps->ScalingList4x4, pps->ScalingList8x8,
              pps->UseDefaultScalingMatrix4x4Flag, pps->UseDefaultScalingMatrix8x8Flag,
              sps->seq_scaling_matrix_present_flag != 0);
    }
}
