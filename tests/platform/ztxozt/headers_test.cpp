// NAL units of each output: parameter sets where they are asked for, the entropy coding each
// profile gets, and the end of a sequence.
#include <algorithm>

#include "support/ffmpeg_framemd5.h"
#include "support/ffmpeg_trace.h"
#include "ztxozt_fixture.h"

namespace {

// The type is the low five bits of the header byte. The payload keeps emulation-prevention bytes,
// so bit offsets read from it hold only before any 00 00 03.
struct Nal {
    uint32_t type;
    std::vector<uint8_t> payload;  // escaped, without the header byte
};

// Splits an Annex B stream at its 4-byte start codes.
std::vector<Nal> Nals(const std::vector<uint8_t>& bytes) {
    std::vector<Nal> nals;
    const uint8_t start[] = {0, 0, 0, 1};
    auto it = std::search(bytes.begin(), bytes.end(), start, start + 4);
    while (it != bytes.end()) {
        auto next = std::search(it + 4, bytes.end(), start, start + 4);
        // A start code with nothing after it is dropped. Otherwise the payload runs from after the
        // header byte to the next start code or the end. A 3-byte start code is not recognised.
        if (it + 4 != bytes.end()) nals.push_back({static_cast<uint32_t>(it[4] & 0x1F), {it + 5, next}});
        it = next;
    }
    return nals;
}

// Drops slice NAL units 1 (non-IDR) and 5 (IDR), leaving parameter sets, delimiters and end
// markers.
std::vector<uint32_t> Types(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> types;
    for (const Nal& nal : Nals(bytes)) {
        if (nal.type != 1 && nal.type != 5) types.push_back(nal.type);
    }
    return types;
}

OZT_PICTURE Picture() {
    auto picture = Rec<OZT_PICTURE>();
    picture.PictureStructure = 1;
    return picture;
}

// profile goes to the encoder setup, selector to the block defaults. profileIdc and
// entropyCodingModeFlag are the values the SPS and PPS must then carry.
struct EntropyCase {
    uint32_t profile;
    uint32_t selector;
    uint32_t profileIdc;
    uint32_t entropyCodingModeFlag;
};

class EntropyTest : public ZtxoztTest, public ::testing::WithParamInterface<EntropyCase> {};

// CAVLC only for the baseline profiles, whatever the selector says.
TEST_P(EntropyTest, PictureParameterSetFlag) {
    const EntropyCase c = GetParam();
    ztxozt_test_set_block_defaults(c.selector, 0);
    Open(EncoderSetup{OZT_MODE_AVC, 64, 48, c.profile, 40, 0});
    // The selector set as a block default shows up as the picture control's EntropyCodingMode.
    EXPECT_EQ(c.selector, ReadPictureControl().EntropyCodingMode);
    ID3D11Texture2D* texture = MakeTexture(64, 48);
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture, 0, Picture()));
    CodedOutput out;
    ASSERT_TRUE(Query(&out));
    const std::vector<Nal> nals = Nals(out.bytes);
    ASSERT_GE(nals.size(), 3u);
    ASSERT_EQ(7u, nals[0].type);
    // The first SPS payload byte is profile_idc.
    EXPECT_EQ(c.profileIdc, nals[0].payload[0]);
    // The PPS must follow. Its first byte holds the two ue(0) ids as bits 7 and 6, so
    // entropy_coding_mode_flag is bit 5.
    ASSERT_EQ(8u, nals[1].type);
    // pic_parameter_set_id ue(0) and seq_parameter_set_id ue(0) are one bit each.
    EXPECT_EQ(c.entropyCodingModeFlag, (nals[1].payload[0] >> 5) & 1u);
}

// Profile 256 is written as profile_idc 66 and 257 as 100. Across these cases the flag follows the
// profile, not the selector: selector 1 gives 0 for 66 and 256 but 1 for 257.
INSTANTIATE_TEST_SUITE_P(Profiles, EntropyTest,
                         ::testing::Values(EntropyCase{66, 1, 66, 0}, EntropyCase{256, 1, 66, 0},
                                           EntropyCase{77, 0, 77, 1}, EntropyCase{100, 0, 100, 1},
                                           EntropyCase{257, 1, 100, 1}));

TEST_F(ZtxoztTest, ParameterSetsWhereAsked) {
    Open();
    OZT_CONFIG_PICTURE_CONTROL pc = ReadPictureControl();
    pc.HeaderInsertionSpacing = 3;
    ASSERT_EQ(OZT_STATUS_OK, SendPictureControl(pc));
    ID3D11Texture2D* texture = MakeTexture(72, 40);
    auto sps = Picture();
    sps.InsertSps = 1;
    auto pps = Picture();
    pps.Flags = OZT_PICTURE_FLAG_INSERT_PPS;
    auto aud = Picture();
    aud.InsertAud = 1;
    const OZT_PICTURE pictures[] = {Picture(), sps, pps, Picture(), aud};
    std::vector<std::vector<uint32_t>> types;
    for (const OZT_PICTURE& picture : pictures) {
        ASSERT_EQ(OZT_STATUS_OK, Encode(texture, 0, picture));
        CodedOutput out;
        ASSERT_TRUE(Query(&out));
        types.push_back(Types(out.bytes));
    }
    // Picture 1 opens with SPS and PPS. Picture 2 asks for the SPS and gets the PPS too. Picture 3
    // gets only the PPS. Picture 4 gets both by the spacing of 3, counting from picture 1. Picture
    // 5 gets only its access unit delimiter.
    const std::vector<std::vector<uint32_t>> expected = {{7, 8}, {7, 8}, {8}, {7, 8}, {9}};
    EXPECT_EQ(expected, types);
}

// An end-of-sequence picture ends its output with the NAL unit; the next picture is IDR.
TEST_F(ZtxoztTest, EndOfSequencePicture) {
    Open();
    ID3D11Texture2D* texture = MakeTexture(72, 40);
    auto end = Picture();
    end.EndOfSequence = 1;
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture, 0, Picture()));
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture, 0, end));
    ASSERT_EQ(OZT_STATUS_OK, Encode(texture, 0, Picture()));
    const std::vector<CodedOutput> outputs = QueryAll();
    ASSERT_EQ(3u, outputs.size());
    // The end-of-sequence output carries no parameter sets, only the NAL type 10 after its slice.
    EXPECT_EQ((std::vector<uint32_t>{10}), Types(outputs[1].bytes));
    EXPECT_EQ(OZT_OUTPUT_TYPE_I, outputs[1].info.PictureType);
    EXPECT_EQ(OZT_OUTPUT_TYPE_IDR, outputs[2].info.PictureType);
    // Consecutive IDR pictures differ in idr_pic_id, which follows 16 bits of the slice header
    // here (first_mb_in_slice 0, slice_type 7, pic_parameter_set_id 0, frame_num 0): ue 0 is
    // "1", ue 1 is "010".
    const Nal first = Nals(outputs[0].bytes)[2], second = Nals(outputs[2].bytes)[2];
    ASSERT_EQ(5u, first.type);
    ASSERT_EQ(5u, second.type);
    // The top bit of the third byte, just past those 16 bits, reads 1: ue 0.
    EXPECT_EQ(1u, first.payload[2] >> 7);
    // The top three bits read 010, which is 2: ue 1.
    EXPECT_EQ(2u, second.payload[2] >> 5);
}

}  // namespace

namespace {

// Each name becomes both the test name and part of the trace file name. Each element pairs a
// syntax element name with the value the trace must show.
struct SequenceCase {
    const char* name;
    EncoderSetup setup;
    uint32_t bPictures;
    uint32_t cropBottom;  // picture-control units of two rows
    std::vector<std::pair<const char*, int64_t>> elements;
};

class SequenceTest : public ZtxoztTest, public ::testing::WithParamInterface<SequenceCase> {};

// The sequence parameter set of the first picture, as ffmpeg reads it.
TEST_P(SequenceTest, ElementsAsAnnounced) {
    // These checks need ffmpeg to parse the stream, so without it the test is skipped, not failed.
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const SequenceCase& c = GetParam();
    Open(c.setup);
    OZT_CONFIG_PICTURE_CONTROL pc = ReadPictureControl();
    pc.NumBPictures = c.bPictures;
    pc.CropBottom = c.cropBottom;
    ASSERT_EQ(OZT_STATUS_OK, SendPictureControl(pc));
    ASSERT_EQ(OZT_STATUS_OK, Encode(MakeTexture(c.setup.width, c.setup.height), 0, Picture()));
    CodedOutput out;
    ASSERT_TRUE(Query(&out));
    const auto trace = vxr::test::TraceHeaders(out.bytes, std::string("ztxozt_") + c.name + ".264");
    for (const auto& element : c.elements) {
        EXPECT_EQ(element.second, vxr::test::TraceValue(trace, element.first)) << element.first;
    }
}

// For 72x40, 72/16 rounds up to 5 macroblocks and 40/16 to 3, giving minus1 values of 4 and 2. In
// the interlaced case a map unit is 32 rows, so 40 rows take 2 units (minus1 1). Crop 12 in units
// of two rows is 24 rows, which in H.264's 4-row crop units for field coding is an offset of 6.
const SequenceCase kSequenceCases[] = {
    {"MainProgressive",
     {OZT_MODE_AVC, 72, 40, 77, 41, 0},
     0,
     0,
     {{"profile_idc", 77},
      {"level_idc", 41},
      {"max_num_ref_frames", 2},
      {"gaps_in_frame_num_allowed_flag", 0},
      {"pic_width_in_mbs_minus1", 4},
      {"pic_height_in_map_units_minus1", 2},
      {"frame_mbs_only_flag", 1},
      {"direct_8x8_inference_flag", 1},
      {"frame_cropping_flag", 0},
      {"log2_max_frame_num_minus4", 3},
      {"num_units_in_tick", 1},
      {"time_scale", 50},
      {"bitstream_restriction_flag", 1},
      {"max_dec_frame_buffering", 2}}},
    {"SvcBaseLayer",
     {OZT_MODE_SVC, 64, 48, 100, 40, 0},
     0,
     0,
     {{"profile_idc", 100}, {"max_num_ref_frames", 1}, {"gaps_in_frame_num_allowed_flag", 1}}},
    {"InterlacedCounts32RowUnits",
     {OZT_MODE_AVC, 72, 40, 66, 30, 1},
     0,
     12,
     {{"frame_mbs_only_flag", 0},
      {"mb_adaptive_frame_field_flag", 0},
      {"pic_height_in_map_units_minus1", 1},
      {"frame_crop_bottom_offset", 6},
      {"direct_8x8_inference_flag", 1}}},
    {"ThreeBPictures",
     {OZT_MODE_AVC, 72, 40, 77, 41, 0},
     3,
     0,
     {{"log2_max_pic_order_cnt_lsb_minus4", 0}, {"bitstream_restriction_flag", 0}}},
    {"FourBPictures", {OZT_MODE_AVC, 72, 40, 77, 41, 0}, 4, 0, {{"log2_max_pic_order_cnt_lsb_minus4", 1}}},
    {"ConstrainedBaseline",
     {OZT_MODE_AVC, 64, 48, 256, 30, 0},
     0,
     0,
     {{"profile_idc", 66}, {"constraint_set1_flag", 1}, {"direct_8x8_inference_flag", 0}}},
    {"ConstrainedHigh",
     {OZT_MODE_AVC, 64, 48, 257, 40, 0},
     0,
     0,
     {{"profile_idc", 100}, {"constraint_set4_flag", 1}, {"constraint_set5_flag", 1}, {"chroma_format_idc", 1}}},
};

// Names each instance after its case, for example
// Cases/SequenceTest.ElementsAsAnnounced/MainProgressive, so case names must be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, SequenceTest, ::testing::ValuesIn(kSequenceCases),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

}  // namespace
