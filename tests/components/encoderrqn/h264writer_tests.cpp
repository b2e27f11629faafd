// The parameter-set writer: bit writer, emulation prevention, and the SPS and PPS of the extra
// data read back field by field with the project's own H.264 parser.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/bitwriter.h"
#include "extradata.h"
#include "h264/h264parsercore.h"
#include "h264bitwriter.h"
#include "h264nal.h"
#include "vxr/context.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Runs body on a fresh 64-byte bit writer, requires that it did not overflow, and keeps only the
// bytes up to byte_pos. Every caller ends with vxr_h264_trailing_bits, so the last byte is
// complete.
Bytes Write(const std::function<void(vxr_h264_bitstream*)>& body) {
    std::vector<uint8_t> buffer(64);
    vxr_h264_bitstream bs;
    vxr_h264_bitstream_init(&bs, buffer.data(), static_cast<int32_t>(buffer.size()));
    body(&bs);
    EXPECT_FALSE(bs.overflow);
    buffer.resize(bs.byte_pos);
    return buffer;
}

// All codes go into one stream with no alignment between them, so the check also covers codes that
// straddle byte boundaries. The reference builds the same bits with its own encoder.
TEST(H264BitWriter, ExpGolombCodesMatchAnIndependentWriter) {
    const uint32_t unsignedValues[] = {0, 1, 2, 3, 7, 8, 254, 255, 65535, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    const int32_t signedValues[] = {0, 1, -1, 2, -2, 1000, -1000, 2147483647, -2147483647 - 1};
    const Bytes ours = Write([&](vxr_h264_bitstream* bs) {
        for (uint32_t v : unsignedValues) vxr_h264_write_ue(bs, v);
        for (int32_t v : signedValues) vxr_h264_write_se(bs, v);
        vxr_h264_trailing_bits(bs);
    });
    vxr::test::BitWriter reference;
    for (uint32_t v : unsignedValues) {
        if (v == 0xFFFFFFFFu) {
            reference.Bits(0, 32).Bit(1).Bits(0, 32);  // code number 2^32 - 1: 32 zeros, 1, 32 zero bits
        } else {
            reference.UE(v);
        }
    }
    for (int32_t v : signedValues) {
        if (v == -2147483647 - 1) {
            // se(v) maps a negative v to code number -2v, here 2^32. The value 2^32 + 1 then takes
            // 32 zeros, its leading 1, and its low 32 bits, which equal 1.
            reference.Bits(0, 32).Bit(1).Bits(1, 32);  // mapped to code number 2^32
        } else {
            reference.SE(v);
        }
    }
    // This builds rbsp_trailing_bits by hand: a stop bit of 1, then zeros up to the next byte
    // boundary.
    reference.Bit(1).AlignZero();
    const Bytes expected = reference.Take();
    // Sizes are compared first, so the byte loop never reads past either vector.
    ASSERT_EQ(expected.size(), ours.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], ours[i]) << "byte " << i;
}

TEST(H264BitWriter, FixedLengthAndTrailingBits) {
    struct Case {
        int32_t bits;
        uint32_t value;
        Bytes expected;  // after rbsp_trailing_bits
    } cases[] = {
        {8, 0xA5, {0xA5, 0x80}},                                 // aligned: a whole 0x80
        {3, 0x5, {0xB0}},                                        // 101 then 1000
        {32, 0x12345678, {0x12, 0x34, 0x56, 0x78, 0x80}},        //
        {40, 0xDEADBEEF, {0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x80}},  // 8 zero bits first
        {44, 0xFFFFFFFF, {0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xF8}},  // 12 zero bits
        {4, 0xFF, {0xF8}},                                       // only the low bits
    };
    // written must equal the requested width, even above 32. For example, 44 bits are 12 zero bits
    // plus the 32 value bits; with the stop bit that makes 45 bits in 6 bytes, the last being 1111
    // then 1000.
    for (const Case& c : cases) {
        int32_t written = 0;
        const Bytes out = Write([&](vxr_h264_bitstream* bs) {
            written = vxr_h264_write_u(bs, c.bits, c.value);
            vxr_h264_trailing_bits(bs);
        });
        EXPECT_EQ(c.bits, written) << c.bits;
        EXPECT_EQ(c.expected, out) << c.bits;
    }
}

// 24 bits do not fit in 2 bytes. The writer sets overflow and byte_pos stops at the buffer's size,
// 2.
TEST(H264BitWriter, FullBufferIsReportedNotOverrun) {
    uint8_t buffer[2] = {};
    vxr_h264_bitstream bs;
    vxr_h264_bitstream_init(&bs, buffer, 2);
    vxr_h264_write_u(&bs, 24, 0xFFFFFF);
    EXPECT_TRUE(bs.overflow);
    EXPECT_EQ(2, bs.byte_pos);
}

// A 3 is inserted after two zeros whenever the next byte is 0 to 3, while 4 and above pass
// through. The zero count restarts after each inserted 3, so five zeros become 00 00 03 00 00 03
// 00.
TEST(H264EmulationPrevention, EscapesOnlyStartCodeLikeBytes) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0, 0, 1}, {0, 0, 3, 1}},    {{0, 0, 0}, {0, 0, 3, 0}},    {{0, 0, 2, 0, 0, 3}, {0, 0, 3, 2, 0, 0, 3, 3}},
        {{0, 0, 4}, {0, 0, 4}},       {{0, 1, 0, 1}, {0, 1, 0, 1}}, {{0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0}},
        {{0x25, 0, 0}, {0x25, 0, 0}},  // trailing zeros are not escaped
    };
    for (const Case& c : cases) {
        // Twice the input length plus one bounds the output. The call's return value is the length
        // actually written.
        Bytes out(c.in.size() * 2 + 1);
        out.resize(vxr_h264_rbsp_to_ebsp(out.data(), c.in.data(), static_cast<int32_t>(c.in.size())));
        EXPECT_EQ(c.out, out);
    }
}

// The extra data of a configuration, parsed back.
class ParsedSets {
public:
    // Parses the Annex B bytes as extra data and requires no parser errors. The accessors then
    // read the records at index 0.
    explicit ParsedSets(const Bytes& annexB) : m_core(false) {
        EXPECT_EQ(VXR_OK, m_core.ProcessExtraDataBytes(annexB.data(), static_cast<uint32_t>(annexB.size())));
        EXPECT_EQ(0u, m_core.ErrorCount()) << m_core.LastError();
    }
    const H264SPSRecord& Sps() const { return m_core.Sps(0); }
    const H264PPSRecord& Pps() const { return m_core.Pps(0); }
    const std::vector<uint8_t>& Map() const { return m_core.SliceGroupMap(0); }
    // The cropped picture size by the standard's formulas for 4:2:0 (crop unit 2 columns, and
    // 2 rows for frames or 4 rows when the SPS allows fields).
    int32_t Width() const {
        // Example: 1918 wide gives (119 + 1) * 16 = 1920, minus 2 * 1 for the right offset, which
        // is 1918.
        const H264SPSRecord& s = Sps();
        return static_cast<int32_t>((s.pic_width_in_mbs_minus1 + 1) * 16 -
                                    2 * (s.frame_cropping_rect_left_offset + s.frame_cropping_rect_right_offset));
    }
    int32_t Height() const {
        const H264SPSRecord& s = Sps();
        // The factor is 1 for frames and 2 for fields, and it scales both the map units and the
        // crop unit. Example, interlaced 1080: 2 * 34 * 16 = 1088, minus 2 * 2 * 2 = 8, which is
        // 1080.
        const uint32_t frameMbsFactor = 2 - s.frame_mbs_only_flag;
        return static_cast<int32_t>(frameMbsFactor * (s.pic_height_in_map_units_minus1 + 1) * 16 -
                                    2 * frameMbsFactor *
                                        (s.frame_cropping_rect_top_offset + s.frame_cropping_rect_bottom_offset));
    }

private:
    H264ParserCore m_core;
};

// Copies the buffer's bytes. The caller still owns the buffer and releases it.
Bytes ToBytes(vxr::VXRBuffer* buffer) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer->GetNative());
    return Bytes(p, p + buffer->GetSize());
}

// Holds a context for one ExtraData call and terminates and releases it at scope exit.
struct Context {
    Context() { EXPECT_EQ(VXR_OK, VXRCreateContext(&context)); }
    ~Context() {
        if (context) {
            context->Terminate();
            context->Release();
        }
    }
    vxr::VXRContext* context = nullptr;
};

// A configuration as the driver returns it for profile 77, level 41, 1920 x 1080 progressive.
EncodeConfig BaseConfig() {
    EncodeConfig config;
    config.width = 1920;
    config.height = 1080;
    config.createAvc.profile = 77;
    config.createAvc.level = 41;
    // These two values come back unchanged in the SPS as num_ref_frames 2 and
    // max_dec_frame_buffering 3.
    config.createAvc.numRefFrames = 2;
    config.vui.max_dec_frame_buffering = 3;
    return config;
}

// The configuration is taken by value, so PrepareSend leaves the caller's copy alone. When no
// buffer is built, the function returns no bytes.
Bytes ExtraData(EncodeConfig config) {
    config.PrepareSend();  // as SendConfig does before the extra data is built
    Context c;
    vxr::VXRBuffer* buffer = nullptr;
    EXPECT_EQ(VXR_OK, BuildExtraData(config, c.context, &buffer));
    if (buffer == nullptr) return Bytes();
    const Bytes bytes = ToBytes(buffer);
    buffer->Release();
    return bytes;
}

// Expects a 4-byte start code with the SPS header 0x67 (nal_ref_idc 3, type 7). Then comes a
// second start code with the PPS header 0x68 (type 8) and at least one payload byte after it.
TEST(H264ExtraData, LayoutIsStartCodeSpsStartCodePps) {
    const Bytes data = ExtraData(BaseConfig());
    ASSERT_GT(data.size(), 12u);
    EXPECT_EQ((Bytes{0, 0, 0, 1, 0x67}), Bytes(data.begin(), data.begin() + 5));
    size_t second = 0;
    // The search starts past the first start code and keeps the last match. Emulation prevention
    // keeps 00 00 00 01 out of the SPS payload, so the match is the PPS start code.
    for (size_t i = 5; i + 5 <= data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) second = i;
    }
    ASSERT_NE(0u, second);
    EXPECT_EQ(0x68, data[second + 4]);
    EXPECT_GT(data.size(), second + 5);
}

TEST(H264ExtraData, ProgressiveHdSequence) {
    EncodeConfig config = BaseConfig();
    const ParsedSets sets(ExtraData(config));
    const H264SPSRecord& sps = sets.Sps();
    EXPECT_EQ(77u, sps.profile_idc);
    EXPECT_EQ(41u, sps.level_idc);
    EXPECT_EQ(0u, sps.constrained_set0_flag + sps.constrained_set1_flag + sps.constrained_set2_flag +
                      sps.constrained_set3_flag);
    // A value of 3 gives frame_num 7 bits, that is, 128 values.
    EXPECT_EQ(3u, sps.log2_max_frame_num_minus4);
    EXPECT_EQ(0u, sps.pic_order_cnt_type);
    EXPECT_EQ(0u, sps.log2_max_pic_order_cnt_lsb_minus4);
    EXPECT_EQ(2u, sps.num_ref_frames);
    EXPECT_EQ(0u, sps.gaps_in_frame_num_value_allowed_flag);
    // 1920 / 16 = 120 macroblocks wide. 1080 rows need 68 macroblock rows (1088), cropped by 4
    // units of 2 rows, which removes 8 rows at the bottom.
    EXPECT_EQ(119u, sps.pic_width_in_mbs_minus1);
    EXPECT_EQ(67u, sps.pic_height_in_map_units_minus1);
    EXPECT_EQ(1u, sps.frame_mbs_only_flag);
    EXPECT_EQ(1u, sps.direct_8x8_inference_flag);
    EXPECT_EQ(1u, sps.frame_cropping_flag);
    EXPECT_EQ(0u, sps.frame_cropping_rect_left_offset + sps.frame_cropping_rect_right_offset +
                      sps.frame_cropping_rect_top_offset);
    EXPECT_EQ(4u, sps.frame_cropping_rect_bottom_offset);
    EXPECT_EQ(1920, sets.Width());
    EXPECT_EQ(1080, sets.Height());
    EXPECT_EQ(1u, sps.vui_parameters_present_flag);
    EXPECT_EQ(0u, sps.aspect_ratio_info_present_flag + sps.overscan_info_present_flag +
                      sps.video_signal_type_present_flag + sps.chroma_loc_info_present_flag);
    EXPECT_EQ(1u, sps.timing_info_present_flag);
    // num_units_in_tick is frameRateDen and time_scale is twice frameRateNum; the 30000/1001 case
    // reads 1001 and 60000. With BaseConfig's rate they read 1 and 60.
    EXPECT_EQ(1u, sps.num_units_in_tick);
    EXPECT_EQ(60u, sps.time_scale);
    EXPECT_EQ(1u, sps.fixed_frame_rate_flag);
    EXPECT_EQ(0u, sps.nal_hrd_parameters_present_flag + sps.vcl_hrd_parameters_present_flag);
    EXPECT_EQ(0u, sps.pic_struct_present_flag);
    EXPECT_EQ(1u, sps.bitstream_restriction_flag);
    EXPECT_EQ(1u, sps.motion_vectors_over_pic_boundaries_flag);
    EXPECT_EQ(2u, sps.max_bytes_per_pic_denom);
    EXPECT_EQ(1u, sps.max_bits_per_mb_denom);
    EXPECT_EQ(16u, sps.log2_max_mv_length_horizontal);
    EXPECT_EQ(16u, sps.log2_max_mv_length_vertical);
    EXPECT_EQ(0u, sps.num_reorder_frames);
    EXPECT_EQ(3u, sps.max_dec_frame_buffering);

    const H264PPSRecord& pps = sets.Pps();
    EXPECT_EQ(0u, pps.pic_parameter_set_id);
    EXPECT_EQ(0u, pps.seq_parameter_set_id);
    // Under profile 77, with the entropy selector as BaseConfig leaves it, CABAC is on.
    EXPECT_EQ(1u, pps.entropy_coding_mode_flag);
    EXPECT_EQ(0u, pps.pic_order_present_flag);
    EXPECT_EQ(0u, pps.num_slice_groups_minus1);
    EXPECT_EQ(0u, pps.num_ref_idx_l0_active_minus1 + pps.num_ref_idx_l1_active_minus1);
    EXPECT_EQ(0u, pps.weighted_pred_flag + pps.weighted_bipred_idc);
    EXPECT_EQ(0, pps.pic_init_qp_minus26 | pps.pic_init_qs_minus26 | pps.chroma_qp_index_offset);
    EXPECT_EQ(0u, pps.deblocking_filter_control_present_flag + pps.constrained_intra_pred_flag +
                      pps.redundant_pic_cnt_present_flag);
    EXPECT_EQ(0u, pps.transform_8x8_mode_flag);
}

// One configuration change each, and the SPS/PPS fields it must show.
struct SequenceCase {
    const char* name;
    std::function<void(EncodeConfig&)> change;
    std::function<void(const ParsedSets&)> check;
};

class H264ExtraDataCases : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(H264ExtraDataCases, FieldsReadBack) {
    EncodeConfig config = BaseConfig();
    GetParam().change(config);
    const ParsedSets sets(ExtraData(config));
    GetParam().check(sets);
}

const SequenceCase kSequenceCases[] = {
    {"Width1918CropsOneColumnPair", [](EncodeConfig& c) { c.width = 1918; },
     [](const ParsedSets& s) {
         // The width still takes 120 macroblocks; a right offset of one crop unit removes the 2
         // extra columns.
         EXPECT_EQ(1u, s.Sps().frame_cropping_flag);
         EXPECT_EQ(1u, s.Sps().frame_cropping_rect_right_offset);
         EXPECT_EQ(1918, s.Width());
     }},
    {"AlignedSizeHasNoCropping",
     [](EncodeConfig& c) {
         c.width = 1280;
         c.height = 720;
     },
     [](const ParsedSets& s) {
         // 1280 x 720 is exactly 80 x 45 macroblocks, so there is no cropping, and the minus1
         // values are 79 and 44.
         EXPECT_EQ(0u, s.Sps().frame_cropping_flag);
         EXPECT_EQ(79u, s.Sps().pic_width_in_mbs_minus1);
         EXPECT_EQ(44u, s.Sps().pic_height_in_map_units_minus1);
     }},
    {"ConstrainedBaselineIsBaselineWithCavlc",
     [](EncodeConfig& c) {
         // Profile 256 comes out as profile_idc 66 with constraint_set1 set and CAVLC.
         c.createAvc.profile = 256;
         c.pictureControl.entropyCoding = 1;  // the selector must not turn CABAC on under Baseline
     },
     [](const ParsedSets& s) {
         EXPECT_EQ(66u, s.Sps().profile_idc);
         EXPECT_EQ(1u, s.Sps().constrained_set1_flag);
         EXPECT_EQ(0u, s.Sps().constrained_set0_flag);
         EXPECT_EQ(0u, s.Pps().entropy_coding_mode_flag);
         // direct_8x8_inference_flag is 0 in these progressive Baseline sets, unlike the Main sets
         // and every field case below.
         EXPECT_EQ(0u, s.Sps().direct_8x8_inference_flag);
     }},
    {"BaselineIsCavlcWhateverTheSelector",
     [](EncodeConfig& c) {
         c.createAvc.profile = 66;
         c.pictureControl.entropyCoding = 1;
     },
     [](const ParsedSets& s) {
         EXPECT_EQ(66u, s.Sps().profile_idc);
         EXPECT_EQ(0u, s.Pps().entropy_coding_mode_flag);
         EXPECT_EQ(0u, s.Sps().direct_8x8_inference_flag);
     }},
    {"MainWithSelectorZeroIsCabac", [](EncodeConfig& c) { c.pictureControl.entropyCoding = 0; },
     [](const ParsedSets& s) { EXPECT_EQ(1u, s.Pps().entropy_coding_mode_flag); }},
    {"ConstrainedHighWritesTheHighProfileFields", [](EncodeConfig& c) { c.createAvc.profile = 257; },
     [](const ParsedSets& s) {
         // Profile 257 comes out as profile_idc 100, which adds chroma_format_idc, the bit depths
         // and the scaling-matrix flag. Width and time_scale show the parser stays aligned after
         // them.
         EXPECT_EQ(100u, s.Sps().profile_idc);
         EXPECT_EQ(0u, s.Sps().constrained_set0_flag + s.Sps().constrained_set1_flag);
         EXPECT_EQ(1u, s.Sps().chroma_format_idc);
         EXPECT_EQ(0u, s.Sps().bit_depth_luma_minus8 + s.Sps().bit_depth_chroma_minus8);
         EXPECT_EQ(0u, s.Sps().seq_scaling_matrix_present_flag);
         EXPECT_EQ(1920, s.Width());  // the fields after them still line up
         EXPECT_EQ(60u, s.Sps().time_scale);
     }},
    {"ThreeBPicturesDropTheRestriction", [](EncodeConfig& c) { c.pictureControl.numBPictures = 3; },
     [](const ParsedSets& s) {
         // With three B pictures the POC LSB keeps 16 values (minus4 0) but the bitstream
         // restriction is left out. Four B pictures, in the next case, widen the LSB to 32 values
         // (minus4 1).
         EXPECT_EQ(0u, s.Sps().log2_max_pic_order_cnt_lsb_minus4);
         EXPECT_EQ(0u, s.Sps().bitstream_restriction_flag);
     }},
    {"FourBPicturesWidenThePocLsb", [](EncodeConfig& c) { c.pictureControl.numBPictures = 4; },
     [](const ParsedSets& s) { EXPECT_EQ(1u, s.Sps().log2_max_pic_order_cnt_lsb_minus4); }},
    {"PocType1HasAnEmptyCycle", [](EncodeConfig& c) { c.pictureControl.pocType = 1; },
     [](const ParsedSets& s) {
         // POC type 1 is written with no reference frames in its cycle and zero offsets, while
         // num_ref_frames stays at BaseConfig's 2.
         EXPECT_EQ(1u, s.Sps().pic_order_cnt_type);
         EXPECT_EQ(0u, s.Sps().delta_pic_order_always_zero_flag);
         EXPECT_EQ(0, s.Sps().offset_for_non_ref_pic | s.Sps().offset_for_top_to_bottom_field);
         EXPECT_EQ(0u, s.Sps().num_ref_frames_in_pic_order_cnt_cycle);
         EXPECT_EQ(2u, s.Sps().num_ref_frames);
     }},
    {"NoReferenceCountMeansOne", [](EncodeConfig& c) { c.createAvc.numRefFrames = 0; },
     [](const ParsedSets& s) { EXPECT_EQ(1u, s.Sps().num_ref_frames); }},
    {"ScalableSequenceAllowsFrameNumGaps", [](EncodeConfig& c) { c.mode = OZT_MODE_SVC; },
     [](const ParsedSets& s) { EXPECT_EQ(1u, s.Sps().gaps_in_frame_num_value_allowed_flag); }},
    {"ChangedVuiGivesTheSignalType",
     [](EncodeConfig& c) {
         // With vuiChanged set, the full-range flag brings in the signal type with video_format 0
         // and no colour description.
         c.vuiChanged = true;
         c.vui.video_full_range_flag = 1;
     },
     [](const ParsedSets& s) {
         EXPECT_EQ(1u, s.Sps().video_signal_type_present_flag);
         EXPECT_EQ(0u, s.Sps().video_format);
         EXPECT_EQ(1u, s.Sps().video_full_range_flag);
         EXPECT_EQ(0u, s.Sps().color_description_present_flag);
     }},
    {"FrameRate30000Over1001",
     [](EncodeConfig& c) {
         c.frameRateNum = 30000;
         c.frameRateDen = 1001;
     },
     [](const ParsedSets& s) {
         // At 30000/1001 frames per second, one tick is 1001 units of a 60000 clock.
         EXPECT_EQ(1001u, s.Sps().num_units_in_tick);
         EXPECT_EQ(60000u, s.Sps().time_scale);
     }},
    // Fields: map units of 32 rows and crop units of 4 rows, so the cropped size is the input's.
    {"InterlacedSmallPicture",
     [](EncodeConfig& c) {
         // 72 x 40 as fields: 5 macroblocks wide, cropped by 4 units of 2 columns (8). Vertically,
         // 2 map units of 32 rows make 64, cropped by 6 units of 4 rows (24), which leaves 40.
         c.width = 72;
         c.height = 40;
         c.createAvc.scanType = 1;
         c.createAvc.profile = 66;
     },
     [](const ParsedSets& s) {
         EXPECT_EQ(0u, s.Sps().frame_mbs_only_flag);
         EXPECT_EQ(0u, s.Sps().mb_adaptive_frame_field_flag);
         EXPECT_EQ(4u, s.Sps().pic_width_in_mbs_minus1);
         EXPECT_EQ(1u, s.Sps().pic_height_in_map_units_minus1);
         // A frame_mbs_only_flag of 0 requires direct_8x8_inference_flag 1, even under Baseline.
         EXPECT_EQ(1u, s.Sps().direct_8x8_inference_flag);
         EXPECT_EQ(6u, s.Sps().frame_cropping_rect_bottom_offset);
         EXPECT_EQ(4u, s.Sps().frame_cropping_rect_right_offset);
         EXPECT_EQ(72, s.Width());
         EXPECT_EQ(40, s.Height());
     }},
    {"InterlacedHd", [](EncodeConfig& c) { c.createAvc.scanType = 1; },
     [](const ParsedSets& s) {
         // 1080 rows as fields need 34 map units of 32 rows (1088), minus 2 crop units of 4 rows.
         EXPECT_EQ(33u, s.Sps().pic_height_in_map_units_minus1);
         EXPECT_EQ(2u, s.Sps().frame_cropping_rect_bottom_offset);
         EXPECT_EQ(1080, s.Height());
     }},
};

// The case names become the test-name suffixes.
INSTANTIATE_TEST_SUITE_P(Sequences, H264ExtraDataCases, ::testing::ValuesIn(kSequenceCases),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// The PPS writer's slice-group syntax, which the encoder itself never asks for.
Bytes WithPps(const vxr_h264_pps& pps) {
    // Writes an SPS from BaseConfig and the given PPS through the writer, adding start codes and
    // header bytes by hand. It then checks each NAL's type and reference idc. The PPS belongs to
    // the caller, so only the SPS and the two NALs are freed here.
    EncodeConfig config = BaseConfig();
    config.PrepareSend();
    vxr_h264_params params;
    FillH264Params(config, &params);
    vxr_h264_sps* sps = alloc_SPS();
    vxr_h264_fill_sps(sps, &params);
    vxr_h264_nal* spsNal = vxr_h264_sps_to_nal(sps);
    vxr_h264_nal* ppsNal = vxr_h264_pps_to_nal(sps, &pps);
    Bytes out{0, 0, 0, 1, 0x67};
    out.insert(out.end(), spsNal->buf, spsNal->buf + spsNal->len);
    out.insert(out.end(), {0, 0, 0, 1, 0x68});
    out.insert(out.end(), ppsNal->buf, ppsNal->buf + ppsNal->len);
    EXPECT_EQ(7, spsNal->nal_unit_type);
    EXPECT_EQ(8, ppsNal->nal_unit_type);
    EXPECT_EQ(3, ppsNal->nal_reference_idc);
    free_NAL(spsNal);
    free_NAL(ppsNal);
    free_SPS(sps);
    return out;
}

TEST(H264PpsWriter, SliceGroupMapTypes) {
    for (int32_t type = 0; type <= 6; ++type) {
        SCOPED_TRACE(type);
        vxr_h264_pps pps;
        // Zeroing leaves every field a map type does not use at 0. slice_group_id stays null
        // except for type 6.
        std::memset(&pps, 0, sizeof(pps));
        // Types 0 to 5 use three groups. Type 6 uses five, and its ids up to 4 take Ceil(Log2(5))
        // = 3 bits each.
        pps.num_slice_groups_minus1 = type == 6 ? 4 : 2;  // five groups: 3-bit ids
        pps.slice_group_map_type = type;
        // Eight entries cover every group for both group counts.
        for (int i = 0; i < 8; ++i) {
            pps.run_length_minus1[i] = 10 + i;
            pps.top_left[i] = 20 + i;
            pps.bottom_right[i] = 200 + i;
        }
        pps.slice_group_change_direction_flag = 1;
        pps.slice_group_change_rate_minus1 = 33;
        std::vector<int32_t> ids = {0, 4, 3, 1, 2, 4, 0};
        // Seven map units, so num_slice_group_map_units_minus1 reads back as 6.
        pps.pic_size_in_map_units_minus1 = static_cast<int32_t>(ids.size()) - 1;
        pps.slice_group_id = type == 6 ? ids.data() : nullptr;
        // These two fields follow the slice-group syntax, so reading them back checks that the
        // parser stayed aligned after each map type.
        pps.pic_init_qp_minus26 = -3;  // fields after the groups still line up
        pps.redundant_pic_cnt_present_flag = 1;
        const ParsedSets sets(WithPps(pps));
        const H264PPSRecord& p = sets.Pps();
        EXPECT_EQ(static_cast<uint32_t>(pps.num_slice_groups_minus1), p.num_slice_groups_minus1);
        EXPECT_EQ(static_cast<uint32_t>(type), p.slice_group_map_type);
        // Type 0 has a run length for each of the three groups. Type 2 has a corner pair for each
        // group but the last. Types 3 to 5 have a direction and a rate. Type 6 has one id per map
        // unit. Type 1 adds nothing of its own.
        if (type == 0) {
            for (int i = 0; i <= 2; ++i) EXPECT_EQ(10u + i, p.run_length_minus1[i]);
        } else if (type == 2) {
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(20u + i, p.top_left[i]);
                EXPECT_EQ(200u + i, p.bottom_right[i]);
            }
        } else if (type >= 3 && type <= 5) {
            EXPECT_EQ(1u, p.slice_group_change_direction_flag);
            EXPECT_EQ(33u, p.slice_group_change_rate_minus1);
        } else if (type == 6) {
            EXPECT_EQ(ids.size() - 1, p.num_slice_group_map_units_minus1);
            EXPECT_EQ(std::vector<uint8_t>(ids.begin(), ids.end()), sets.Map());
        }
        EXPECT_EQ(-3, p.pic_init_qp_minus26);
        EXPECT_EQ(1u, p.redundant_pic_cnt_present_flag);
    }
}

TEST(H264PpsWriter, TwoGroupsUseOneBitIds) {
    vxr_h264_pps pps;
    std::memset(&pps, 0, sizeof(pps));
    // With two groups each id takes one bit. weighted_bipred_idc 2, written after the map, checks
    // that the reading stayed aligned past the four ids.
    pps.num_slice_groups_minus1 = 1;
    pps.slice_group_map_type = 6;
    std::vector<int32_t> ids = {1, 0, 1, 1};
    pps.pic_size_in_map_units_minus1 = 3;
    pps.slice_group_id = ids.data();
    pps.weighted_bipred_idc = 2;
    const ParsedSets sets(WithPps(pps));
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 1, 1}), sets.Map());
    EXPECT_EQ(2u, sets.Pps().weighted_bipred_idc);
}

}  // namespace
