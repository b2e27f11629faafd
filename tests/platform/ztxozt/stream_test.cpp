// Streams of the driver stand-in decode to exactly their input pictures: ffmpeg's framemd5
// of the coded stream (with its in-band parameter sets) against the clip's own hashes.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/ffmpeg_framemd5.h"
#include "support/testfiles.h"
#include "ztxozt_fixture.h"

namespace {

// Encodes stored NV12 clips through a live encoder and requires ffmpeg's per-frame MD5s of the
// coded stream to equal each clip's own hashes. Each StreamCase names an EncoderSetup plus
// picture-control settings. Configure sends these with a crop that hides the macroblock padding.
// EncodeClip uploads each picture into one slice of a texture array, encodes it, and drains
// outputs as they appear. DecodesToTheInput may repeat the clip or reinitialise to a second size
// before checking output ids and hashes.
struct Clip {
    uint32_t width, height;
    std::vector<std::vector<uint8_t>> pictures;  // NV12
    std::vector<std::string> hashes;             // of each picture as yuv420p
};

std::string DataPath(const std::string& name) { return vxr::test::TestDataPath("ztxozt/" + name); }

Clip LoadClip(uint32_t width, uint32_t height) {
    Clip clip{width, height, {}, {}};
    const std::string base = DataPath("clip" + std::to_string(width) + "x" + std::to_string(height));
    // One NV12 picture is width * height * 3 / 2 bytes, widened to size_t first; a 72x40 clip
    // gives 4320 bytes per picture.
    clip.pictures = vxr::test::ReadPictures(base + ".nv12", static_cast<size_t>(width) * height * 3 / 2);
    clip.hashes = vxr::test::ReadFrameMd5(base + ".framemd5");
    return clip;
}

// Rows are positional, so defaults let a row give only its leading fields.
struct StreamCase {
    const char* name;
    EncoderSetup setup;
    uint32_t slices = 1;
    uint32_t bPictures = 0;
    uint32_t pocType = 0;
    uint32_t idrPeriod = 0;
    bool aud = false;
    uint32_t reinitWidth = 0, reinitHeight = 0;  // re-initialise to this size after the first clip
    uint32_t repeat = 1;                         // the first clip this many times over
};

class StreamTest : public ZtxoztTest, public ::testing::WithParamInterface<StreamCase> {
protected:
    // Picture control as the encoder sends it: the case's fields and the crop of the padding.
    void Configure(uint32_t width, uint32_t height, uint32_t scanType) {
        const StreamCase& c = GetParam();
        OZT_CONFIG_PICTURE_CONTROL pc = ReadPictureControl();
        // Interlaced pictures pad height to 32 rows, progressive ones to 16.
        const uint32_t rows = scanType == 1 ? 32 : 16;
        pc.CropLeft = 0;
        // Crops are in pairs of pixels: a width of 72 gives (16 - 8) % 16 / 2 = 4, cropping 8
        // columns, and a width of 64 gives 0.
        pc.CropRight = (16 - width % 16) % 16 / 2;
        pc.CropTop = 0;
        // A progressive height of 40 gives 4 pairs, or 8 rows; interlaced, 40 % 32 = 8, so (32 -
        // 8) / 2 = 12 pairs, or 24 rows.
        pc.CropBottom = (rows - height % rows) % rows / 2;
        pc.SlicesPerFrame = c.slices;
        pc.NumBPictures = c.bPictures;
        pc.PicOrderCntType = c.pocType;
        // An idrPeriod of 0 keeps whatever period the encoder reports.
        if (c.idrPeriod != 0) pc.IdrPeriod = c.idrPeriod;
        ASSERT_EQ(OZT_STATUS_OK, SendPictureControl(pc));
    }

    // Encodes a clip's pictures from slices of one texture array, collecting outputs as they come.
    void EncodeClip(const Clip& clip, std::vector<CodedOutput>* outputs, bool end = true) {
        const uint32_t count = static_cast<uint32_t>(clip.pictures.size());
        ID3D11Texture2D* texture = MakeTexture(clip.width, clip.height, count);
        for (uint32_t i = 0; i < count; ++i) {
            Upload(texture, i, clip.pictures[i].data(), clip.width, clip.height);
            auto picture = Rec<OZT_PICTURE>();
            picture.PictureStructure = 1;
            if (GetParam().aud) {
                picture.Flags |= OZT_PICTURE_FLAG_INSERT_AUD;
                picture.InsertAud = 1;
            }
            ASSERT_EQ(OZT_STATUS_OK, Encode(texture, i, picture));
            // Outputs are drained after every picture, so those that appear before end of stream
            // are collected in the order they appear.
            for (CodedOutput& out : QueryAll()) outputs->push_back(std::move(out));
        }
        // With end false, the stream continues, so a later repeat extends the same sequence.
        if (!end) return;
        ASSERT_EQ(OZT_STATUS_OK, EndOfStream());
        for (CodedOutput& out : QueryAll()) outputs->push_back(std::move(out));
    }
};

TEST_P(StreamTest, DecodesToTheInput) {
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const StreamCase& c = GetParam();
    const Clip clip = LoadClip(c.setup.width, c.setup.height);
    ASSERT_FALSE(clip.pictures.empty());
    ASSERT_EQ(clip.pictures.size(), clip.hashes.size());
    ztxozt_test_set_log_enabled(0);
    Open(c.setup);
    Configure(c.setup.width, c.setup.height, c.setup.scanType);

    std::vector<CodedOutput> outputs;
    std::vector<std::string> expected;
    for (uint32_t r = 0; r < c.repeat; ++r) {
        // Only the last repeat ends the stream, so LongSequence's 34 passes form one sequence in
        // which the counters wrap.
        EncodeClip(clip, &outputs, r + 1 == c.repeat);
        expected.insert(expected.end(), clip.hashes.begin(), clip.hashes.end());
    }
    // Reinitialising keeps the profile and level, moves to the second clip's size at 25/1 frames
    // per second, and reconfigures it as progressive.
    if (c.reinitWidth != 0) {
        const Clip second = LoadClip(c.reinitWidth, c.reinitHeight);
        ASSERT_FALSE(second.pictures.empty());
        auto record = Rec<OZT_REINIT_AVC>();
        record.Width = c.reinitWidth, record.Height = c.reinitHeight, record.Profile = c.setup.profile;
        record.Level = c.setup.level, record.FrameRateNum = 25, record.FrameRateDen = 1;
        auto request = Rec<OZT_REINIT_REQUEST>();
        request.Mode = OZT_MODE_AVC;
        request.Record = &record;
        auto response = Rec<OZT_EMPTY_RESPONSE>();
        ASSERT_EQ(OZT_STATUS_OK, ztxozt_ordinal_6941(encoder_, &request, &response));
        Configure(c.reinitWidth, c.reinitHeight, 0);
        EncodeClip(second, &outputs);
        expected.insert(expected.end(), second.hashes.begin(), second.hashes.end());
    }

    // Every submitted picture came out once; buffer ids ascend in submission order.
    std::vector<uint32_t> ids;
    std::vector<uint8_t> stream;
    for (const CodedOutput& out : outputs) {
        ids.push_back(out.id);
        stream.insert(stream.end(), out.bytes.begin(), out.bytes.end());
    }
    // Sorting makes the check independent of arrival order; the ids must then be exactly 1..N, so
    // three pictures give 1, 2, 3.
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(expected.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(i + 1, ids[i]);

    // The concatenated outputs form one stream, written under a per-case name; its hashes must
    // match every expected picture in order.
    EXPECT_EQ(expected, vxr::test::DecodeFrameMd5(stream, std::string("ztxozt_") + c.name + ".264"));
}

constexpr EncoderSetup kMain72{OZT_MODE_AVC, 72, 40, 77, 41, 0};

// Positional fields after the setup are slices, B pictures, POC type, IDR period, AUD, reinit size
// and repeat; for example, TwoBPictures is 1 slice, 2 B pictures and POC type 0.
const StreamCase kStreamCases[] = {
    {"Baseline", {OZT_MODE_AVC, 72, 40, 66, 30, 0}},
    {"Main", kMain72},
    {"High", {OZT_MODE_AVC, 64, 48, 100, 40, 0}},
    {"ConstrainedBaseline", {OZT_MODE_AVC, 64, 48, 256, 30, 0}},
    {"InterlacedMain", {OZT_MODE_AVC, 72, 40, 77, 41, 1}},
    {"InterlacedBaselineTwoSlices", {OZT_MODE_AVC, 64, 48, 66, 30, 1}, 2},
    {"ThreeSlices", {OZT_MODE_AVC, 64, 48, 77, 41, 0}, 3},
    {"ThreeSlicesBaseline", {OZT_MODE_AVC, 72, 40, 66, 41, 0}, 3},
    {"TwoBPictures", kMain72, 1, 2, 0},
    {"TwoBPicturesPocType1", kMain72, 1, 2, 1},
    {"PocType2IgnoresB", kMain72, 1, 2, 2},
    {"IdrPeriod3", kMain72, 1, 0, 0, 3},
    {"IdrPeriod3TwoB", {OZT_MODE_AVC, 64, 48, 100, 40, 0}, 2, 2, 0, 3},
    {"AccessUnitDelimiters", kMain72, 1, 0, 0, 0, true},
    {"SvcBaseLayer", {OZT_MODE_SVC, 64, 48, 100, 40, 0}, 1, 1, 0},
    {"ReinitTo48x32", kMain72, 1, 0, 0, 0, false, 48, 32},
    // frame_num (7 bits) and pic_order_cnt_lsb wrap within one sequence.
    {"LongSequence", {OZT_MODE_AVC, 48, 32, 77, 41, 0}, 1, 0, 0, 0, false, 0, 0, 34},
    {"LongSequenceTwoB", {OZT_MODE_AVC, 48, 32, 66, 41, 0}, 1, 2, 0, 0, false, 0, 0, 6},
};

INSTANTIATE_TEST_SUITE_P(Cases, StreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

}  // namespace
