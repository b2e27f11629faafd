// The encoder-made test streams: every parameter-set field, every kept slice-header value and the
// picture boundaries against the values ffmpeg's trace_headers printed for the same streams.
#include <gtest/gtest.h>

#include <functional>

#include "h264/h264scaling.h"
#include "h264testutil.h"

using namespace vxr::test;

namespace {

// Each name must have both a .264 stream and a .trace file; SetUp reads them by appending those
// suffixes.
const char* const kStreams[] = {"aud_slices", "bpyramid", "nob_poc2", "weighted",       "cavlc_baseline",
                                "cqm",        "cqm_jvt",  "mbaff",    "hrd_pic_struct", "open_gop",
                                "crop1080",   "high10",   "high422",  "lossless444",    "lp_source"};

// A field reader returns the record member widened to int64_t so it can be compared with the
// trace's parsed value.
typedef std::function<int64_t(const H264SPSRecord&)> SpsField;
typedef std::function<int64_t(const H264PPSRecord&)> PpsField;

// Pairs a trace element name with a lambda that reads one record member. Several members are
// spelled differently from the trace name, such as constrained_set0_flag for constraint_set0_flag
// and num_ref_frames for max_num_ref_frames.
#define SPS_FIELD(trace, field)                                          \
    {                                                                    \
        trace, [](const H264SPSRecord& s) -> int64_t { return s.field; } \
    }
#define PPS_FIELD(trace, field)                                          \
    {                                                                    \
        trace, [](const H264PPSRecord& p) -> int64_t { return p.field; } \
    }

// The map is built once on first use. Trace names not found in it fall through to the HRD lookup
// in the SPS test, or go uncompared.
const std::map<std::string, SpsField>& SpsFields() {
    static const std::map<std::string, SpsField> m = {
        SPS_FIELD("profile_idc", profile_idc),
        SPS_FIELD("constraint_set0_flag", constrained_set0_flag),
        SPS_FIELD("constraint_set1_flag", constrained_set1_flag),
        SPS_FIELD("constraint_set2_flag", constrained_set2_flag),
        SPS_FIELD("constraint_set3_flag", constrained_set3_flag),
        SPS_FIELD("level_idc", level_idc),
        SPS_FIELD("seq_parameter_set_id", seq_parameter_set_id),
        SPS_FIELD("chroma_format_idc", chroma_format_idc),
        SPS_FIELD("separate_colour_plane_flag", separate_colour_plane_flag),
        SPS_FIELD("bit_depth_luma_minus8", bit_depth_luma_minus8),
        SPS_FIELD("bit_depth_chroma_minus8", bit_depth_chroma_minus8),
        SPS_FIELD("seq_scaling_matrix_present_flag", seq_scaling_matrix_present_flag),
        SPS_FIELD("log2_max_frame_num_minus4", log2_max_frame_num_minus4),
        SPS_FIELD("pic_order_cnt_type", pic_order_cnt_type),
        SPS_FIELD("log2_max_pic_order_cnt_lsb_minus4", log2_max_pic_order_cnt_lsb_minus4),
        SPS_FIELD("delta_pic_order_always_zero_flag", delta_pic_order_always_zero_flag),
        SPS_FIELD("offset_for_non_ref_pic", offset_for_non_ref_pic),
        SPS_FIELD("offset_for_top_to_bottom_field", offset_for_top_to_bottom_field),
        SPS_FIELD("num_ref_frames_in_pic_order_cnt_cycle", num_ref_frames_in_pic_order_cnt_cycle),
        SPS_FIELD("max_num_ref_frames", num_ref_frames),
        SPS_FIELD("gaps_in_frame_num_allowed_flag", gaps_in_frame_num_value_allowed_flag),
        SPS_FIELD("pic_width_in_mbs_minus1", pic_width_in_mbs_minus1),
        SPS_FIELD("pic_height_in_map_units_minus1", pic_height_in_map_units_minus1),
        SPS_FIELD("frame_mbs_only_flag", frame_mbs_only_flag),
        SPS_FIELD("mb_adaptive_frame_field_flag", mb_adaptive_frame_field_flag),
        SPS_FIELD("direct_8x8_inference_flag", direct_8x8_inference_flag),
        SPS_FIELD("frame_cropping_flag", frame_cropping_flag),
        SPS_FIELD("frame_crop_left_offset", frame_cropping_rect_left_offset),
        SPS_FIELD("frame_crop_right_offset", frame_cropping_rect_right_offset),
        SPS_FIELD("frame_crop_top_offset", frame_cropping_rect_top_offset),
        SPS_FIELD("frame_crop_bottom_offset", frame_cropping_rect_bottom_offset),
        SPS_FIELD("vui_parameters_present_flag", vui_parameters_present_flag),
        SPS_FIELD("aspect_ratio_info_present_flag", aspect_ratio_info_present_flag),
        SPS_FIELD("aspect_ratio_idc", aspect_ratio_idc),
        SPS_FIELD("sar_width", sar_width),
        SPS_FIELD("sar_height", sar_height),
        SPS_FIELD("overscan_info_present_flag", overscan_info_present_flag),
        SPS_FIELD("overscan_appropriate_flag", overscan_appropriate_flag),
        SPS_FIELD("video_signal_type_present_flag", video_signal_type_present_flag),
        SPS_FIELD("video_format", video_format),
        SPS_FIELD("video_full_range_flag", video_full_range_flag),
        SPS_FIELD("colour_description_present_flag", color_description_present_flag),
        SPS_FIELD("colour_primaries", colour_primaries),
        SPS_FIELD("transfer_characteristics", transfer_characteristics),
        SPS_FIELD("matrix_coefficients", matrix_coefficients),
        SPS_FIELD("chroma_loc_info_present_flag", chroma_loc_info_present_flag),
        SPS_FIELD("chroma_sample_loc_type_top_field", chroma_sample_loc_type_top_field),
        SPS_FIELD("chroma_sample_loc_type_bottom_field", chroma_sample_loc_type_bottom_field),
        SPS_FIELD("timing_info_present_flag", timing_info_present_flag),
        SPS_FIELD("num_units_in_tick", num_units_in_tick),
        SPS_FIELD("time_scale", time_scale),
        SPS_FIELD("fixed_frame_rate_flag", fixed_frame_rate_flag),
        SPS_FIELD("nal_hrd_parameters_present_flag", nal_hrd_parameters_present_flag),
        SPS_FIELD("vcl_hrd_parameters_present_flag", vcl_hrd_parameters_present_flag),
        SPS_FIELD("low_delay_hrd_flag", low_delay_hrd_flag),
        SPS_FIELD("pic_struct_present_flag", pic_struct_present_flag),
        SPS_FIELD("bitstream_restriction_flag", bitstream_restriction_flag),
        SPS_FIELD("motion_vectors_over_pic_boundaries_flag", motion_vectors_over_pic_boundaries_flag),
        SPS_FIELD("max_bytes_per_pic_denom", max_bytes_per_pic_denom),
        SPS_FIELD("max_bits_per_mb_denom", max_bits_per_mb_denom),
        SPS_FIELD("log2_max_mv_length_horizontal", log2_max_mv_length_horizontal),
        SPS_FIELD("log2_max_mv_length_vertical", log2_max_mv_length_vertical),
        SPS_FIELD("max_num_reorder_frames", num_reorder_frames),
        SPS_FIELD("max_dec_frame_buffering", max_dec_frame_buffering),
    };
    return m;
}

// Only the names listed here are compared. bottom_field_pic_order_in_frame_present_flag maps to
// the member pic_order_present_flag.
const std::map<std::string, PpsField>& PpsFields() {
    static const std::map<std::string, PpsField> m = {
        PPS_FIELD("pic_parameter_set_id", pic_parameter_set_id),
        PPS_FIELD("seq_parameter_set_id", seq_parameter_set_id),
        PPS_FIELD("entropy_coding_mode_flag", entropy_coding_mode_flag),
        PPS_FIELD("bottom_field_pic_order_in_frame_present_flag", pic_order_present_flag),
        PPS_FIELD("num_slice_groups_minus1", num_slice_groups_minus1),
        PPS_FIELD("num_ref_idx_l0_default_active_minus1", num_ref_idx_l0_active_minus1),
        PPS_FIELD("num_ref_idx_l1_default_active_minus1", num_ref_idx_l1_active_minus1),
        PPS_FIELD("weighted_pred_flag", weighted_pred_flag),
        PPS_FIELD("weighted_bipred_idc", weighted_bipred_idc),
        PPS_FIELD("pic_init_qp_minus26", pic_init_qp_minus26),
        PPS_FIELD("pic_init_qs_minus26", pic_init_qs_minus26),
        PPS_FIELD("chroma_qp_index_offset", chroma_qp_index_offset),
        PPS_FIELD("deblocking_filter_control_present_flag", deblocking_filter_control_present_flag),
        PPS_FIELD("constrained_intra_pred_flag", constrained_intra_pred_flag),
        PPS_FIELD("redundant_pic_cnt_present_flag", redundant_pic_cnt_present_flag),
        PPS_FIELD("transform_8x8_mode_flag", transform_8x8_mode_flag),
        PPS_FIELD("pic_scaling_matrix_present_flag", pic_scaling_matrix_present_flag),
        PPS_FIELD("second_chroma_qp_index_offset", second_chroma_qp_index_offset),
    };
    return m;
}

// Splits an indexed name such as "bit_rate_value_minus1[2]" into the base "bit_rate_value_minus1"
// and index 2; std::stoi stops at the ']'. A name without a bracket gets index 0, which the scalar
// fields ignore. An unrecognised base sets *known to false and returns 0, so the caller skips it.
int64_t HrdField(const H264HrdParameters& h, const std::string& name, bool* known) {
    *known = true;
    const size_t bracket = name.find('[');
    const std::string base = name.substr(0, bracket);
    const int idx = bracket == std::string::npos ? 0 : std::stoi(name.substr(bracket + 1));
    if (base == "cpb_cnt_minus1") return h.cpb_cnt_minus1;
    if (base == "bit_rate_scale") return h.bit_rate_scale;
    if (base == "cpb_size_scale") return h.cpb_size_scale;
    if (base == "bit_rate_value_minus1") return h.bit_rate_value_minus1[idx];
    if (base == "cpb_size_value_minus1") return h.cpb_size_value_minus1[idx];
    if (base == "cbr_flag") return h.cbr_flag[idx];
    if (base == "initial_cpb_removal_delay_length_minus1") return h.initial_cpb_removal_delay_length_minus1;
    if (base == "cpb_removal_delay_length_minus1") return h.cpb_removal_delay_length_minus1;
    if (base == "dpb_output_delay_length_minus1") return h.dpb_output_delay_length_minus1;
    if (base == "time_offset_length") return h.time_offset_length;
    *known = false;
    return 0;
}

// Only lists that the trace shows are checked, and each must be flagged present in the record.
// Indices 0 to 5 select the 4x4 arrays. Indices 6 and up select the 8x8 arrays at i - 6; for
// example, i = 7 reads def8[1] and l8[1]. Raster values are compared only for lists that do not
// use the default matrix.
void CompareScalingLists(const std::map<int, TraceList>& lists, const uint32_t* present, const int32_t (*l4)[16],
                         const int32_t (*l8)[64], const uint32_t* def4, const uint32_t* def8) {
    for (const auto& kv : lists) {
        const int i = kv.first;
        SCOPED_TRACE("scaling list " + std::to_string(i));
        EXPECT_EQ(1u, present[i]);
        const bool useDefault = (i < 6) ? def4[i] : def8[i - 6];
        EXPECT_EQ(kv.second.useDefault, useDefault);
        if (!kv.second.useDefault) {
            for (size_t k = 0; k < kv.second.raster.size(); ++k) {
                EXPECT_EQ(kv.second.raster[k], i < 6 ? l4[i][k] : l8[i - 6][k]) << k;
            }
        }
    }
}

// A failed ASSERT in SetUp stops the test before its body runs, so a missing stream or trace file
// fails every test of that stream.
class H264StreamMatrix : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        data = ReadFile(std::string(GetParam()) + ".264");
        trace = ReadTrace(std::string(GetParam()) + ".trace");
        ASSERT_FALSE(data.empty());
        ASSERT_FALSE(trace.empty());
    }
    Bytes data;
    std::vector<TracePacket> trace;
};

}  // namespace

// Every SPS, VUI, HRD and PPS field the trace shows, with the scaling lists.
TEST_P(H264StreamMatrix, ParameterSetsMatchTrace) {
    Harness h;
    h.Feed(data);
    size_t compared = 0;
    for (const TracePacket& packet : trace) {
        for (const TraceUnit& unit : packet.units) {
            if (unit.kind == "Sequence Parameter Set") {
                // The record is looked up by the id the trace printed, so each SPS in the trace is
                // checked against the table entry for its id.
                const H264SPSRecord& sps = h.core.Sps(static_cast<uint32_t>(unit.Get("seq_parameter_set_id")));
                ASSERT_EQ(1u, sps.Valid);
                // HRD element names have no entry of their own. Once the trace passes a NAL or VCL
                // present flag, later unknown names are resolved against that HRD block. The flag
                // elements themselves are still compared through the SPS map.
                const H264HrdParameters* hrd = nullptr;
                for (const auto& e : unit.elements) {
                    if (e.first == "nal_hrd_parameters_present_flag") hrd = &sps.nal_hrd_parameters;
                    if (e.first == "vcl_hrd_parameters_present_flag") hrd = &sps.vcl_hrd_parameters;
                    auto it = SpsFields().find(e.first);
                    bool known = false;
                    int64_t value = 0;
                    if (it != SpsFields().end()) {
                        value = it->second(sps);
                        known = true;
                    } else if (hrd != nullptr) {
                        value = HrdField(*hrd, e.first, &known);
                    }
                    if (known) {
                        EXPECT_EQ(e.second, value) << "SPS " << e.first;
                        ++compared;
                    }
                }
                // When the trace shows no colour description, the record must still hold 2 in
                // matrix_coefficients.
                if (!unit.Has("matrix_coefficients")) {
                    EXPECT_EQ(2u, sps.matrix_coefficients);
                }
                CompareScalingLists(TraceScalingLists(unit, "seq_scaling_list_present_flag"),
                                    sps.seq_scaling_list_present_flag, sps.ScalingList4x4, sps.ScalingList8x8,
                                    sps.UseDefaultScalingMatrix4x4Flag, sps.UseDefaultScalingMatrix8x8Flag);
            } else if (unit.kind == "Picture Parameter Set") {
                const H264PPSRecord& pps = h.core.Pps(static_cast<uint32_t>(unit.Get("pic_parameter_set_id")));
                ASSERT_EQ(1u, pps.Valid);
                for (const auto& e : unit.elements) {
                    auto it = PpsFields().find(e.first);
                    if (it != PpsFields().end()) {
                        EXPECT_EQ(e.second, it->second(pps)) << "PPS " << e.first;
                        ++compared;
                    }
                }
                // A PPS without the second offset must carry a copy of chroma_qp_index_offset.
                if (!unit.Has("second_chroma_qp_index_offset")) {
                    EXPECT_EQ(pps.chroma_qp_index_offset, pps.second_chroma_qp_index_offset);
                }
                CompareScalingLists(TraceScalingLists(unit, "pic_scaling_list_present_flag"),
                                    pps.pic_scaling_list_present_flag, pps.ScalingList4x4, pps.ScalingList8x8,
                                    pps.UseDefaultScalingMatrix4x4Flag, pps.UseDefaultScalingMatrix8x8Flag);
            }
        }
    }
    // Requiring more than 40 comparisons catches a trace whose names stopped matching the maps,
    // since unmatched names would otherwise pass silently.
    EXPECT_GT(compared, 40u);
    EXPECT_EQ(0u, h.core.ErrorCount()) << h.core.LastError();
}

namespace {

// The stream parsed once per test, with the trace's slice headers of every picture and the
// stream's slice NAL units in order; each test below checks one aspect of the records.
class H264StreamPictures : public H264StreamMatrix {
protected:
    // Each TEST_P gets a fresh fixture, so the stream is parsed again for every test. A count
    // mismatch aborts the test before any index below can run past the records.
    void SetUp() override {
        H264StreamMatrix::SetUp();
        h.Feed(data);
        // One record per access unit, whether the stream has delimiters or not.
        ASSERT_EQ(trace.size(), h.pictures.size());
        // The low five bits of the first byte give the NAL unit type. Types 1 and 5 are the coded
        // slices kept for comparing bit streams.
        for (const Bytes& u : SplitAnnexB(data)) {
            if ((u[0] & 0x1F) == 1 || (u[0] & 0x1F) == 5) streamSlices.push_back(u);
        }
        for (size_t p = 0; p < trace.size(); ++p) {
            slices.emplace_back();
            for (const TraceUnit& u : trace[p].units) {
                if (u.kind == "Slice Header") slices.back().push_back(&u);
            }
            // Each picture's count of trace slice headers must equal the record's SliceCount.
            // Tests can then index slices[p] and pic.slices side by side.
            ASSERT_EQ(static_cast<int32_t>(slices.back().size()), h.pictures[p]->head.SliceCount) << "picture " << p;
        }
    }
    Harness h;
    std::vector<Bytes> streamSlices;
    std::vector<std::vector<const TraceUnit*>> slices;  // per picture
};

}  // namespace

TEST_P(H264StreamPictures, OneRecordPerAccessUnit) {
    for (size_t p = 0; p < trace.size(); ++p) {
        SCOPED_TRACE("picture " + std::to_string(p));
        const H264ParsedData& rec = h.pictures[p]->head;
        EXPECT_EQ(static_cast<int32_t>(p), rec.PictureNumber);
        // Only the final record, emitted at the stream's end, carries VXR_OK. Every earlier record
        // must report VXR_REPEAT.
        EXPECT_EQ(p + 1 == trace.size() ? VXR_OK : VXR_REPEAT, h.pictures[p]->result);
        EXPECT_EQ(0u, rec.Pps.slice_group_id);
    }
    EXPECT_EQ(0u, h.core.ErrorCount()) << h.core.LastError();
}

// The assembled bit stream: 00 00 01 before the first slice, 00 00 00 01 before the others.
TEST_P(H264StreamPictures, BitstreamAssembly) {
    // Walks streamSlices across pictures in order. Each picture consumes as many stream slices as
    // its trace showed.
    size_t sliceIndex = 0;
    for (size_t p = 0; p < trace.size(); ++p) {
        SCOPED_TRACE("picture " + std::to_string(p));
        const Picture& pic = *h.pictures[p];
        Bytes expected;
        for (size_t k = 0; k < slices[p].size(); ++k) {
            ASSERT_LT(sliceIndex + k, streamSlices.size());
            const Bytes& s = streamSlices[sliceIndex + k];
            // A slice's Offset is the number of bytes assembled before it.
            EXPECT_EQ(static_cast<int32_t>(expected.size()), pic.slices[k].Offset);
            if (k > 0) expected.push_back(0);
            expected.insert(expected.end(), {0, 0, 1});
            expected.insert(expected.end(), s.begin(), s.end());
            // Every slice but the last has a size equal to its start code plus its payload. The
            // last slice's size runs to the padded end and is checked below.
            if (k + 1 < slices[p].size()) {
                EXPECT_EQ(static_cast<int32_t>((k == 0 ? 3 : 4) + s.size()), pic.slices[k].Size);
            }
        }
        sliceIndex += slices[p].size();
        // Rounds up to the next multiple of 256 and always adds at least one byte. For example,
        // 300 bytes give 512, and exactly 256 also gives 512. The padding bytes must be zero.
        const size_t padded = (expected.size() / 256 + 1) * 256;
        EXPECT_EQ(static_cast<int32_t>(padded), pic.head.BitstreamSize);
        EXPECT_EQ(static_cast<int32_t>(padded) - pic.slices.back().Offset, pic.slices.back().Size);
        expected.resize(padded, 0);
        EXPECT_EQ(expected, pic.bitstream);
    }
    // After the last picture, every slice in the stream must have been used exactly once.
    EXPECT_EQ(streamSlices.size(), sliceIndex);
}

// Every slice's kept header values, with the lossless flag of the sequence parameter set.
TEST_P(H264StreamPictures, SliceValues) {
    // Updated as the trace is walked, so each picture is checked against the latest SPS seen up to
    // and including its own packet. An SPS without the bypass flag resets the value to 0.
    int64_t lossless = 0;  // of the last sequence parameter set in the trace
    for (size_t p = 0; p < trace.size(); ++p) {
        for (const TraceUnit& u : trace[p].units) {
            if (u.kind == "Sequence Parameter Set") {
                lossless =
                    u.Has("qpprime_y_zero_transform_bypass_flag") ? u.Get("qpprime_y_zero_transform_bypass_flag") : 0;
            }
        }
        const Picture& pic = *h.pictures[p];
        const H264SPSRecord& sps = pic.head.Sps;
        const H264PPSRecord& pps = pic.head.Pps;
        // For profile_idc 44, or 110 and above with constraint_set3, the record must hold
        // deblocking idc 1 and alpha offset 0 whatever the trace says.
        const bool intraProfile = (sps.profile_idc >= 110 && sps.constrained_set3_flag) || sps.profile_idc == 44;
        for (size_t k = 0; k < slices[p].size(); ++k) {
            SCOPED_TRACE("picture " + std::to_string(p) + " slice " + std::to_string(k));
            const TraceUnit& t = *slices[p][k];
            const H264ParsedSlice& e = pic.slices[k];
            EXPECT_EQ(t.Get("first_mb_in_slice"), e.first_mb_in_slice);
            // Slice types 5 to 9 are stored as 0 to 4.
            EXPECT_EQ(t.Get("slice_type") % 5, e.slice_type);
            // For example, pic_init_qp_minus26 of -3 with slice_qp_delta 2 gives SliceQPY 25.
            EXPECT_EQ(26 + pps.pic_init_qp_minus26 + t.Get("slice_qp_delta"), e.SliceQPY);
            EXPECT_EQ(lossless, e.qpprime_y_zero_transform_bypass_flag);
            if (intraProfile) {
                EXPECT_EQ(1, e.disable_deblocking_filter_idc);
                EXPECT_EQ(0, e.slice_alpha_c0_offset);
            } else {
                EXPECT_EQ(t.Get("disable_deblocking_filter_idc"), e.disable_deblocking_filter_idc);
                // The record stores the offsets doubled; a div2 value of -1 becomes -2.
                EXPECT_EQ(2 * t.Get("slice_alpha_c0_offset_div2"), e.slice_alpha_c0_offset);
                EXPECT_EQ(2 * t.Get("slice_beta_offset_div2"), e.slice_beta_offset);
            }
        }
    }
}

// Every slice's prediction weight table.
TEST_P(H264StreamPictures, Weights) {
    for (size_t p = 0; p < trace.size(); ++p) {
        for (size_t k = 0; k < slices[p].size(); ++k) {
            SCOPED_TRACE("picture " + std::to_string(p) + " slice " + std::to_string(k));
            const TraceUnit& t = *slices[p][k];
            const H264ParsedSlice& e = h.pictures[p]->slices[k];
            // Slices with no weight table in the trace are not checked.
            if (!t.Has("luma_log2_weight_denom")) continue;
            EXPECT_EQ(t.Get("luma_log2_weight_denom"), e.luma_log2_weight_denom);
            EXPECT_EQ(t.Get("chroma_log2_weight_denom"), e.chroma_log2_weight_denom);
            int32_t anyLuma[2] = {0, 0};
            for (int l = 0; l < 2; ++l) {
                const std::string ls = std::to_string(l);
                // Scans at most 32 indices per list and stops at the first index the trace has no
                // luma flag for.
                for (int i = 0; i < 32; ++i) {
                    const std::string idx = "[" + std::to_string(i) + "]";
                    const std::string flag = "luma_weight_l" + ls + "_flag" + idx;
                    if (!t.Has(flag)) break;
                    if (t.Get(flag)) {
                        anyLuma[l] = 1;
                        EXPECT_EQ(t.Get("luma_weight_l" + ls + idx), e.LumaWeights[i][l][0]);
                        EXPECT_EQ(t.Get("luma_offset_l" + ls + idx), e.LumaWeights[i][l][1]);
                    } else {
                        // Unweighted indices keep the inferred default weight.
                        EXPECT_EQ(1 << e.luma_log2_weight_denom, e.LumaWeights[i][l][0]);
                        EXPECT_EQ(0, e.LumaWeights[i][l][1]);
                    }
                    const std::string cflag = "chroma_weight_l" + ls + "_flag" + idx;
                    for (int c = 0; c < 2; ++c) {
                        const std::string cidx = idx + "[" + std::to_string(c) + "]";
                        if (t.Get(cflag)) {
                            EXPECT_EQ(t.Get("chroma_weight_l" + ls + cidx), e.ChromaWeights[i][l][c][0]);
                            EXPECT_EQ(t.Get("chroma_offset_l" + ls + cidx), e.ChromaWeights[i][l][c][1]);
                        } else if (t.Has(cflag)) {
                            EXPECT_EQ(1 << e.chroma_log2_weight_denom, e.ChromaWeights[i][l][c][0]);
                        }
                    }
                }
            }
            // Each list's summary flag must be 1 exactly when at least one of its indices had a
            // luma weight flag set.
            EXPECT_EQ(anyLuma[0], e.luma_weight_flag_l0);
            EXPECT_EQ(anyLuma[1], e.luma_weight_flag_l1);
        }
    }
}

// Picture values: those of the last slice.
TEST_P(H264StreamPictures, PictureValues) {
    for (size_t p = 0; p < trace.size(); ++p) {
        SCOPED_TRACE("picture " + std::to_string(p));
        const H264ParsedData& rec = h.pictures[p]->head;
        // The picture's values are compared with the last slice header of that picture, not the
        // first.
        const TraceUnit& last = *slices[p].back();
        const int nalType = static_cast<int>(last.Get("nal_unit_type"));
        EXPECT_EQ(nalType == 5 ? 1 : 0, rec.IdrFlag);
        EXPECT_EQ(last.Get("nal_ref_idc"), rec.nal_ref_idc);
        EXPECT_EQ(last.Get("frame_num"), rec.frame_num);
        EXPECT_EQ(last.Get("field_pic_flag"), rec.field_pic_flag);
        EXPECT_EQ(last.Get("bottom_field_flag"), rec.bottom_field_flag);
        EXPECT_EQ(last.Get("slice_type") % 5, rec.slice_type);
        // Only slice type 2 (I) is expected to set IntraPicFlag.
        EXPECT_EQ(rec.slice_type == 2 ? 1 : 0, rec.IntraPicFlag);
        // The direct prediction flag is checked only for type 1 (B) pictures.
        if (rec.slice_type == 1) {
            EXPECT_EQ(last.Get("direct_spatial_mv_pred_flag"), rec.direct_spatial_mv_pred_flag);
        }
        EXPECT_EQ(last.Get("cabac_init_idc"), rec.cabac_init_idc);
        // For example, log2_max_frame_num_minus4 of 0 gives MaxFrameNum 16.
        EXPECT_EQ(1 << (rec.Sps.log2_max_frame_num_minus4 + 4), rec.MaxFrameNum);
    }
}

// Reference marking of the last slice, memory management operations included.
TEST_P(H264StreamPictures, Marking) {
    for (size_t p = 0; p < trace.size(); ++p) {
        SCOPED_TRACE("picture " + std::to_string(p));
        const Picture& pic = *h.pictures[p];
        const H264ParsedData& rec = pic.head;
        const TraceUnit& last = *slices[p].back();
        // Pictures with nal_ref_idc 0 carry no marking to compare.
        if (last.Get("nal_ref_idc") == 0) continue;
        EXPECT_EQ(last.Get("long_term_reference_flag"), rec.long_term_reference_flag);
        EXPECT_EQ(last.Get("adaptive_ref_pic_marking_mode_flag"), rec.adaptive_ref_pic_buffering_flag);
        // Walks the trace elements in order. Each operation opens a new row of pic.mmco, and the
        // parameter elements that follow fill columns 1 to 4 of the latest row.
        size_t op = 0;
        for (size_t i = 0; i < last.elements.size(); ++i) {
            const auto& el = last.elements[i];
            if (el.first == "memory_management_control_operation") {
                ASSERT_LT(op, H264_MAX_MMCO);
                EXPECT_EQ(el.second, pic.mmco[op][0]);
                ++op;
            } else if (el.first == "difference_of_pic_nums_minus1") {
                EXPECT_EQ(el.second, pic.mmco[op - 1][1]);
            } else if (el.first == "long_term_pic_num") {
                EXPECT_EQ(el.second, pic.mmco[op - 1][2]);
            } else if (el.first == "long_term_frame_idx") {
                EXPECT_EQ(el.second, pic.mmco[op - 1][3]);
            } else if (el.first == "max_long_term_frame_idx_plus1") {
                EXPECT_EQ(el.second, pic.mmco[op - 1][4]);
            }
        }
    }
}

// Picture order counts (no counter wraps in these short streams).
TEST_P(H264StreamPictures, PictureOrderCounts) {
    for (size_t p = 0; p < trace.size(); ++p) {
        SCOPED_TRACE("picture " + std::to_string(p));
        const H264ParsedData& rec = h.pictures[p]->head;
        const TraceUnit& last = *slices[p].back();
        // For type 0, the top count equals the lsb itself, because these streams never wrap. The
        // bottom count is checked only for frames, as top plus delta. A bottom field's top count
        // is not checked.
        if (rec.Sps.pic_order_cnt_type == 0) {
            const int32_t top = static_cast<int32_t>(last.Get("pic_order_cnt_lsb"));
            if (!rec.field_pic_flag || !rec.bottom_field_flag) {
                EXPECT_EQ(top, rec.TopFieldOrderCnt);
            }
            if (!rec.field_pic_flag) {
                EXPECT_EQ(top + last.Get("delta_pic_order_cnt_bottom"), rec.BottomFieldOrderCnt);
            }
        } else if (rec.Sps.pic_order_cnt_type == 2) {
            // For type 2, an IDR picture has 0; otherwise the count is 2 * frame_num, less 1 for a
            // non-reference picture. For example, frame_num 3 with nal_ref_idc 0 gives 5.
            const int32_t poc = rec.IdrFlag ? 0 : 2 * rec.frame_num - (rec.nal_ref_idc == 0 ? 1 : 0);
            EXPECT_EQ(poc, rec.TopFieldOrderCnt);
            EXPECT_EQ(poc, rec.BottomFieldOrderCnt);
        }
    }
}

// Cropping and size.
TEST_P(H264StreamPictures, CroppingAndSize) {
    for (size_t p = 0; p < trace.size(); ++p) {
        SCOPED_TRACE("picture " + std::to_string(p));
        const H264ParsedData& rec = h.pictures[p]->head;
        const H264SPSRecord& sps = rec.Sps;
        // For example, pic_width_in_mbs_minus1 of 119 gives 1920. With frame_mbs_only_flag 1 and
        // 68 map units, the height is 1088; a field stream doubles that through the factor 2 -
        // frame_mbs_only_flag.
        const int32_t width = (sps.pic_width_in_mbs_minus1 + 1) * 16;
        const int32_t height = (2 - sps.frame_mbs_only_flag) * (sps.pic_height_in_map_units_minus1 + 1) * 16;
        if (sps.frame_cropping_flag) {
            // For a 4:2:0 frame stream, cropUnitY is 2. A bottom offset of 4 then puts CropBottom
            // at 1088 - 8 = 1080, the cropped height rather than the offset. CropRight is only
            // required to be positive.
            const int32_t cropUnitY = (sps.chroma_format_idc == 1 ? 2 : 1) * (2 - sps.frame_mbs_only_flag);
            EXPECT_EQ(height - cropUnitY * static_cast<int32_t>(sps.frame_cropping_rect_bottom_offset), rec.CropBottom);
            EXPECT_GT(rec.CropRight, 0);
        } else {
            EXPECT_EQ(0, rec.CropRight);
            EXPECT_EQ(0, rec.CropBottom);
        }
        EXPECT_EQ(width, h.core.GetWidth());
        EXPECT_EQ(height, h.core.GetHeight());
    }
}

// Fed one access unit per input (as a demuxer hands them), the records are the same.
TEST_P(H264StreamMatrix, OneAccessUnitPerInputGivesSameRecords) {
    Harness whole;
    whole.Feed(data);
    Harness split;
    // Cut the stream where the whole-stream run put its picture boundaries: before each
    // picture's first slice, taking along the non-slice units that precede it.
    std::vector<Bytes> units = SplitAnnexB(data);
    std::vector<Bytes> inputs(1);
    size_t picture = 0;
    int32_t slicesLeft = whole.pictures.empty() ? 0 : whole.pictures[0]->head.SliceCount;
    for (const Bytes& u : units) {
        const int type = u[0] & 0x1F;
        if ((type == 1 || type == 5) && slicesLeft == 0) {
            inputs.emplace_back();
            ++picture;
            slicesLeft = picture < whole.pictures.size() ? whole.pictures[picture]->head.SliceCount : 0;
        }
        // Every unit is re-prefixed with a four-byte start code, whatever start code it had in the
        // file.
        inputs.back().insert(inputs.back().end(), {0, 0, 0, 1});
        inputs.back().insert(inputs.back().end(), u.begin(), u.end());
        if (type == 1 || type == 5) --slicesLeft;
    }
    for (const Bytes& in : inputs) split.Feed(in);
    ASSERT_EQ(whole.pictures.size(), split.pictures.size());
    for (size_t i = 0; i < whole.pictures.size(); ++i) {
        const Picture& a = *whole.pictures[i];
        const Picture& b = *split.pictures[i];
        // Compares the record header bytewise up to the Bitstream member, leaving out that member
        // and everything after it.
        EXPECT_EQ(0, std::memcmp(&a.head, &b.head, offsetof(H264ParsedData, Bitstream))) << i;
        EXPECT_EQ(a.bitstream, b.bitstream) << i;
        EXPECT_EQ(a.head.SliceCount, b.head.SliceCount);
        // Here every record must carry VXR_OK, unlike the whole-stream run where all records but
        // the last report VXR_REPEAT.
        EXPECT_EQ(VXR_OK, b.result);
    }
}

// Filling the same record again (the decoder's way) gives the records of a parser that clears
// every slice entry, also when a picture has more slices than any before it in that record.
TEST(H264Refill, RecordsEqualThoseClearedEveryTime) {
    // One-slice pictures come first and three-slice pictures follow. A record that is reused
    // therefore meets more slices than any earlier picture put in it.
    Bytes data = ReadFile("cavlc_baseline.264");    // one slice per picture
    const Bytes more = ReadFile("aud_slices.264");  // three
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(more.empty());
    data.insert(data.end(), more.begin(), more.end());
    Harness cleared;
    Harness refilled(false, true);
    cleared.Feed(data);
    refilled.Feed(data);
    ASSERT_EQ(cleared.pictures.size(), refilled.pictures.size());
    ASSERT_GT(cleared.pictures.size(), 4u);
    EXPECT_EQ(3u, cleared.pictures.back()->slices.size());
    for (size_t i = 0; i < cleared.pictures.size(); ++i) {
        SCOPED_TRACE(i);
        const Picture& a = *cleared.pictures[i];
        const Picture& b = *refilled.pictures[i];
        // The header is compared in two ranges: up to Bitstream, then from BitstreamSize up to
        // Slices. This leaves out the Bitstream member and the Slices member onward; the slice
        // entries are compared one by one below.
        EXPECT_EQ(0, std::memcmp(&a.head, &b.head, offsetof(H264ParsedData, Bitstream)));
        EXPECT_EQ(0, std::memcmp(&a.head.BitstreamSize, &b.head.BitstreamSize,
                                 offsetof(H264ParsedData, Slices) - offsetof(H264ParsedData, BitstreamSize)));
        EXPECT_EQ(0, std::memcmp(a.mmco, b.mmco, sizeof(a.mmco)));
        EXPECT_EQ(a.bitstream, b.bitstream);
        ASSERT_EQ(a.slices.size(), b.slices.size());
        for (size_t k = 0; k < a.slices.size(); ++k) {
            EXPECT_EQ(0, std::memcmp(&a.slices[k], &b.slices[k], sizeof(H264ParsedSlice))) << "slice " << k;
        }
    }
}

// Each instantiation names its tests after the stream, so a failure shows which file it came from.
INSTANTIATE_TEST_SUITE_P(Streams, H264StreamMatrix, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
INSTANTIATE_TEST_SUITE_P(Streams, H264StreamPictures, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The length-prefixed form of a stream with its configuration record, for 1-, 2- and 4-byte
// lengths, gives the records of the Annex B form.
TEST(H264LengthPrefixed, RecordsEqualAnnexBForm) {
    Harness annexB;
    annexB.Feed(ReadFile("lp_source.264"));
    ASSERT_FALSE(annexB.pictures.empty());
    for (int size : {1, 2, 4}) {
        SCOPED_TRACE(size);
        const std::string base = "lp_source_lp" + std::to_string(size);
        const Bytes avcc = ReadFile(base + ".avcc");
        const Bytes lp = ReadFile(base + ".lp");
        ASSERT_FALSE(avcc.empty());
        Harness h;
        // The configuration record is processed before any picture data. It alone must already set
        // the 32x32 size.
        ASSERT_EQ(VXR_OK, h.core.ProcessExtraDataBytes(avcc.data(), static_cast<uint32_t>(avcc.size())));
        EXPECT_EQ(32, h.core.GetWidth());
        EXPECT_EQ(32, h.core.GetHeight());
        // Each access unit in the .lp file follows a four-byte little-endian length; bytes 10 00
        // 00 00, for example, give 16. Each unit is fed as one input. The loop ends when fewer
        // than four bytes remain.
        for (size_t pos = 0; pos + 4 <= lp.size();) {
            const uint32_t n = lp[pos] | (lp[pos + 1] << 8) | (lp[pos + 2] << 16) | (uint32_t(lp[pos + 3]) << 24);
            h.Feed(Bytes(lp.begin() + pos + 4, lp.begin() + pos + 4 + n));
            pos += 4 + n;
        }
        ASSERT_EQ(annexB.pictures.size(), h.pictures.size());
        for (size_t i = 0; i < h.pictures.size(); ++i) {
            EXPECT_EQ(annexB.pictures[i]->bitstream, h.pictures[i]->bitstream) << i;
            EXPECT_EQ(annexB.pictures[i]->head.TopFieldOrderCnt, h.pictures[i]->head.TopFieldOrderCnt) << i;
            // The SPS records must match bytewise, so the configuration record's SPS must parse to
            // the same record as the Annex B stream's.
            EXPECT_EQ(0, std::memcmp(&annexB.pictures[i]->head.Sps, &h.pictures[i]->head.Sps, sizeof(H264SPSRecord)));
        }
    }
}
