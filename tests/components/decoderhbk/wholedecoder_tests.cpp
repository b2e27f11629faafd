// The whole decoder: the plug-in's decoder component, made through its VXRCreateComponentInt,
// parses the committed streams, its Direct3D 11 engine submits the buffers and the video
// stand-in decodes them. The pictures handed out hash as ffmpeg's framemd5 of the same stream,
// in display order, whatever the reorder mode, the surface copy and who allocates the outputs.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <d3d11_standin_test.h>
#include <dxva.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/testfiles.h"
#include "common/testcontext.h"
#include "dx11outputcallback.h"
#include "support/bitwriter.h"
#include "support/ffmpeg_framemd5.h"
#include "support/md5.h"
#include "mjpeg/mjpegexpected.h"
#include "support/tracecapture.h"
#include "mpeg2/mpeg2streams.h"
#include "texturemd5.h"
#include "vc1/vc1writer.h"
#include "vxr/factory.h"
#include "vxr/os.h"

#ifdef VXR_TEST_HAVE_SETUPAPI
#include <setupapi_standin_test.h>
#endif

using namespace vxr;

namespace {

std::vector<uint8_t> ReadData(const std::string& path) {
    return vxr::test::ReadFileBytes(vxr::test::TestDataPath(path));
}

std::vector<std::string> ReferenceHashes(const std::string& path) {
    return vxr::test::ReadFrameMd5(vxr::test::TestDataPath(path));
}

// How a stream reaches the decoder.
enum class Feed {
    AnnexB,          // the whole file in one input (H.264 Annex B, MPEG-4 VOPs)
    Pictures,        // an MPEG-2 stream, one picture per input
    LengthPrefixed,  // a configuration record as extra data, then one access unit per input
    Images,          // an MJPEG stream, one image per input (its NAME.expected gives where each lies)
    FieldPair        // two MJPEG field images in one input, the bottom field first
};

struct StreamCase {
    const char* name;
    int32_t codec;
    Feed feed;
    const char* input;      // file under the data directory
    const char* reference;  // framemd5 under the data directory
    int32_t width = 0;      // the size given to Init, for the formats whose parser reports none
    int32_t height = 0;
};

struct ModeCase {
    const char* name;
    int64_t reorder;  // 0 Regular, 1 Compliant
    bool copy;        // "SurfaceCopy"
    bool callback;    // outputs allocated by the application
};

class WholeDecoderRun : public ::testing::Test {
protected:
    void SetUp() override {
        D3D11StandinReset();
        module = vxr_load_library(L"vxr-component-hbk-linux.so");
        ASSERT_NE(module, nullptr);
        create = reinterpret_cast<VXRCreateComponentIntFunc>(vxr_get_proc_address(module, "VXRCreateComponentInt"));
        ASSERT_NE(create, nullptr);
        ASSERT_EQ(VXR_OK, context->InitDX11(nullptr, VXR_DX11_0));
    }
    void TearDown() override {
        decoder.Reset();
        callback.Reset();
        context.Reset();
        D3D11StandinReset();
    }

    void Make(const StreamCase& s, const ModeCase& m) {
        VXRComponent* raw = nullptr;
        ASSERT_EQ(VXR_OK, create(context.GetPtr(), static_cast<VXR_CODEC_ID>(s.codec), &raw));
        decoder.Attach(raw);
        ASSERT_EQ(VXR_OK, decoder->SetProperty(L"EngineType", static_cast<int64_t>(2)));
        ASSERT_EQ(VXR_OK, decoder->SetProperty(L"ReorderMode", m.reorder));
        ASSERT_EQ(VXR_OK, decoder->SetProperty(L"SurfaceCopy", VXRVariant(m.copy)));
        if (m.callback) {
            callback = VXRInterfacePtr_T<vxr::test::DX11OutputCallback>(new vxr::test::DX11OutputCallback(
                context.GetPtr(), static_cast<ID3D11Device*>(context->GetDX11(VXR_DX11_0))));
            ASSERT_EQ(VXR_OK, decoder->SetOutputDataCallback(callback.GetPtr()));
        }
    }

    // Hashes every output now ready; at the end of a drain the last answer is VXR_EOF.
    void Collect() {
        for (;;) {
            VXRData* raw = nullptr;
            const VXR_RESULT r = decoder->QueryOutput(&raw);
            if (raw == nullptr) return;
            VXRInterfacePtr_T<VXRData> out;
            out.Attach(raw);
            VXRInterfacePtr_TAdapted<VXRSurface> surface(raw);
            ASSERT_NE(surface.GetPtr(), nullptr);
            VXRPlane* luma = surface->GetPlaneAt(0);
            ASSERT_NE(luma, nullptr);
            ID3D11Texture2D* texture = static_cast<ID3D11Texture2D*>(luma->GetNative());
            const UINT width = static_cast<UINT>(luma->GetWidth());
            const UINT height = static_cast<UINT>(luma->GetHeight());
            if (fields) {
                // The first image of the pair is the bottom field (odd rows), then the top field.
                hashes.push_back(vxr::test::TextureMd5(texture, width, height / 2, 1, 2));
                hashes.push_back(vxr::test::TextureMd5(texture, width, height / 2, 0, 2));
            } else {
                hashes.push_back(vxr::test::TextureMd5(texture, width, height));
            }
            outputWidth = luma->GetWidth();
            outputHeight = luma->GetHeight();
            outputSizes.emplace_back(outputWidth, outputHeight);
            timestamps.push_back(raw->GetPts());
            frameTypes.push_back(static_cast<uint32_t>(surface->GetFrameType()));
            if (std::find(keep.begin(), keep.end(), ++outputs) != keep.end()) kept.push_back(out);
            if (r != VXR_OK && r != VXR_REPEAT) return;
        }
    }

    // Submits one input, taking outputs while the pool is full.
    void Submit(const std::vector<uint8_t>& bytes) {
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(bytes);
        SubmitData(in.GetPtr());
    }
    void SubmitData(VXRData* in) {
        VXR_RESULT r = decoder->SubmitInput(in);
        for (int rounds = 0; r == VXR_DECODER_NO_FREE_SURFACES && rounds < 100; ++rounds) {
            Collect();
            r = decoder->SubmitInput(in);
        }
        EXPECT_EQ(VXR_OK, r);
        Collect();
    }

    void Run(const StreamCase& s) {
        const std::vector<uint8_t> data = ReadData(s.input);
        ASSERT_FALSE(data.empty()) << s.input;
        switch (s.feed) {
            case Feed::AnnexB:
                ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 0, 0));
                Submit(data);
                break;
            case Feed::Pictures: {
                ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 0, 0));
                const std::string path(s.input);
                const std::string name = path.substr(path.find('/') + 1, path.rfind('.') - path.find('/') - 1);
                for (const auto& p : vxr::test::LoadExpectedStream(vxr::test::TestDataPath("mpeg2"), name))
                    Submit(p.packet);
                break;
            }
            case Feed::LengthPrefixed: {
                std::string avcc(s.input);
                avcc.replace(avcc.rfind('.'), std::string::npos, ".avcc");
                VXRInterfacePtr_T<VXRBuffer> extra = context->MakeHostBuffer(ReadData(avcc));
                ASSERT_NE(extra.GetPtr(), nullptr);
                ASSERT_EQ(VXR_OK,
                          decoder->SetProperty(L"ExtraData", VXRVariant(static_cast<VXRInterface*>(extra.GetPtr()))));
                ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 0, 0));
                // The file frames each access unit with its size, 4 bytes little-endian.
                for (size_t pos = 0; pos + 4 <= data.size();) {
                    const uint32_t n = data[pos] | (data[pos + 1] << 8) | (data[pos + 2] << 16) |
                                       (static_cast<uint32_t>(data[pos + 3]) << 24);
                    ASSERT_LE(pos + 4 + n, data.size());
                    Submit(std::vector<uint8_t>(data.begin() + pos + 4, data.begin() + pos + 4 + n));
                    pos += 4 + n;
                }
                break;
            }
            case Feed::Images: {
                ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, s.width, s.height));
                std::string expected(s.input);
                expected.replace(expected.rfind('.'), std::string::npos, ".expected");
                const std::vector<vxr::test::ExpectedImage> images =
                    vxr::test::ReadExpectedImages(vxr::test::TestDataPath(expected));
                ASSERT_FALSE(images.empty()) << expected;
                for (const vxr::test::ExpectedImage& image : images) {
                    ASSERT_LE(static_cast<size_t>(image.offset + image.length), data.size());
                    Submit(
                        std::vector<uint8_t>(data.begin() + image.offset, data.begin() + image.offset + image.length));
                }
                break;
            }
            case Feed::FieldPair:
                fields = true;
                ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, s.width, s.height));
                Submit(data);
                break;
        }
        ASSERT_EQ(VXR_OK, decoder->Drain());
        Collect();
        VXRData* raw = nullptr;
        EXPECT_EQ(VXR_EOF, decoder->QueryOutput(&raw));
        EXPECT_EQ(nullptr, raw);
    }

    // Each input refused by a new decoder of the codec (defined after the mode table).
    void ExpectRefused(int32_t codec, const std::vector<std::vector<uint8_t>>& inputs, const wchar_t* reason);
    void DecodeH264Stream(const std::vector<uint8_t>& stream);

    VXRInterfacePtr_T<vxr::test::TestContext> context = vxr::test::TestContext::Create();
    VXR_MODULE module = nullptr;
    VXRCreateComponentIntFunc create = nullptr;
    VXRInterfacePtr_T<VXRComponent> decoder;
    VXRInterfacePtr_T<vxr::test::DX11OutputCallback> callback;
    std::vector<std::string> hashes;
    size_t outputs = 0;        // outputs taken so far
    std::vector<size_t> keep;  // outputs (counted from 1) the application holds on to, in kept
    std::vector<VXRInterfacePtr_T<VXRData>> kept;
    bool fields = false;              // outputs hashed field by field
    std::vector<int64_t> timestamps;  // of each output
    std::vector<uint32_t> frameTypes;
    int32_t outputWidth = 0;  // of the last output
    int32_t outputHeight = 0;
    std::vector<std::pair<int32_t, int32_t>> outputSizes;  // of each output
};

class WholeDecoder : public WholeDecoderRun, public ::testing::WithParamInterface<std::tuple<StreamCase, ModeCase>> {};

const StreamCase kStreams[] = {
    {"aud_slices", 5, Feed::AnnexB, "h264/aud_slices.264", "h264/aud_slices.framemd5"},
    {"bpyramid", 5, Feed::AnnexB, "h264/bpyramid.264", "h264/bpyramid.framemd5"},
    {"nob_poc2", 5, Feed::AnnexB, "h264/nob_poc2.264", "h264/nob_poc2.framemd5"},
    {"weighted", 5, Feed::AnnexB, "h264/weighted.264", "h264/weighted.framemd5"},
    {"cavlc_baseline", 5, Feed::AnnexB, "h264/cavlc_baseline.264", "h264/cavlc_baseline.framemd5"},
    {"cqm", 5, Feed::AnnexB, "h264/cqm.264", "h264/cqm.framemd5"},
    {"cqm_jvt", 5, Feed::AnnexB, "h264/cqm_jvt.264", "h264/cqm_jvt.framemd5"},
    {"mbaff", 5, Feed::AnnexB, "h264/mbaff.264", "h264/mbaff.framemd5"},
    {"hrd_pic_struct", 5, Feed::AnnexB, "h264/hrd_pic_struct.264", "h264/hrd_pic_struct.framemd5"},
    {"open_gop", 5, Feed::AnnexB, "h264/open_gop.264", "h264/open_gop.framemd5"},
    {"crop1080", 5, Feed::AnnexB, "h264/crop1080.264", "h264/crop1080.framemd5"},
    {"lp_source", 5, Feed::AnnexB, "h264/lp_source.264", "h264/lp_source.framemd5"},
    {"lp_source_lp4", 5, Feed::LengthPrefixed, "h264/lp_source_lp4.lp", "h264/lp_source.framemd5"},
    {"mpeg2_ipb", 1, Feed::Pictures, "mpeg2/mpeg2_ipb.m2v", "mpeg2/mpeg2_ipb.framemd5"},
    {"mpeg2_interlaced", 1, Feed::Pictures, "mpeg2/mpeg2_interlaced.m2v", "mpeg2/mpeg2_interlaced.framemd5"},
    {"mpeg2_matrices", 1, Feed::Pictures, "mpeg2/mpeg2_matrices.m2v", "mpeg2/mpeg2_matrices.framemd5"},
    {"mpeg4_ipb", 2, Feed::AnnexB, "mpeg4/ipb.m4v", "mpeg4/ipb.framemd5"},
    {"mpeg4_matrices_qpel", 2, Feed::AnnexB, "mpeg4/matrices_qpel.m4v", "mpeg4/matrices_qpel.framemd5"},
    {"mpeg4_interlaced", 2, Feed::AnnexB, "mpeg4/interlaced.m4v", "mpeg4/interlaced.framemd5"},
    {"mpeg4_partitioned", 2, Feed::AnnexB, "mpeg4/partitioned.m4v", "mpeg4/partitioned.framemd5"},
    {"mjpeg_frames420", 7, Feed::Images, "mjpeg/frames420.mjpeg", "mjpeg/frames420.framemd5", 64, 48},
    {"mjpeg_fields420", 7, Feed::FieldPair, "mjpeg/fields420.mjpeg", "mjpeg/fields420.framemd5", 64, 48},
};

const ModeCase kModes[] = {
    {"Regular", 0, false, false},      {"RegularCopy", 0, true, false},     {"Compliant", 1, false, false},
    {"CompliantCopy", 1, true, false}, {"RegularCallback", 0, false, true}, {"CompliantCallback", 1, false, true},
};

}  // namespace

namespace {

// Pictures and streams made once for the suite by scripts/teststreams/<kScript>, each with
// ffmpeg's framemd5 beside it.
template <const char* kScript>
class WholeDecoderMadeStreams : public WholeDecoderRun {
protected:
    static void SetUpTestSuite() { folder = vxr::test::MakeTestStreams(kScript); }
    static void TearDownTestSuite() {
        vxr::test::RemoveTestStreams(folder);
        folder.clear();
    }
    void SetUp() override {
        WholeDecoderRun::SetUp();
        ASSERT_FALSE(folder.empty()) << "scripts/teststreams/" << kScript
                                     << " failed (needs ffmpeg with libx264, cjpeg, python3)";
    }

    static std::vector<uint8_t> Made(const std::string& name) { return vxr::test::ReadFileBytes(folder + "/" + name); }
    // The hashes of a made stream's outputs: ffmpeg's framemd5, or for a 4:2:2 JPEG the MD5s of
    // the NV12 made from ffmpeg's 4:2:2 pictures (NAME.nv12md5).
    static std::vector<std::string> MadeHashes(const std::string& name) {
        const std::string stem = folder + "/" + name.substr(0, name.rfind('.'));
        return vxr::test::ReadFrameMd5(stem + (vxr::test::FileExists(stem + ".nv12md5") ? ".nv12md5" : ".framemd5"));
    }
    // The packets ffmpeg's image2 muxer wrote of a stream: folder/name/00001.m2v, 00002.m2v, ...
    // (or another extension)
    static std::vector<std::vector<uint8_t>> MadePackets(const std::string& name, const char* extension = "m2v") {
        std::vector<std::vector<uint8_t>> packets;
        for (int k = 1;; ++k) {
            char file[24];
            std::snprintf(file, sizeof(file), "/%05d.%s", k, extension);
            const std::string path = folder + "/" + name + file;
            if (!vxr::test::FileExists(path)) return packets;
            packets.push_back(vxr::test::ReadFileBytes(path));
        }
    }

    // A decoder of the codec set up for width x height, following new sizes itself when adaptive.
    void Start(int32_t codec, const ModeCase& m, int32_t width, int32_t height, bool adaptive = false) {
        decoder.Reset();
        hashes.clear();
        D3D11StandinReset();
        Make(StreamCase{"", codec, Feed::AnnexB, "", ""}, m);
        ASSERT_EQ(VXR_OK, decoder->SetProperty(L"AdaptiveResolutionChange", VXRVariant(adaptive)));
        ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, width, height));
    }

    void Finish() {
        ASSERT_EQ(VXR_OK, decoder->Drain());
        Collect();
    }

    static std::string folder;
};

template <const char* kScript>
std::string WholeDecoderMadeStreams<kScript>::folder;

constexpr char kOtherEncoders[] = "otherencoders.sh";
constexpr char kLongBRuns[] = "longbruns.sh";
constexpr char kMonochrome[] = "h264_mono.sh";
constexpr char kMpeg2Packets[] = "mpeg2packets.sh";

using WholeDecoderOtherEncoders = WholeDecoderMadeStreams<kOtherEncoders>;
using WholeDecoderLongBRuns = WholeDecoderMadeStreams<kLongBRuns>;
using WholeDecoderMonochrome = WholeDecoderMadeStreams<kMonochrome>;

}  // namespace

TEST_P(WholeDecoder, OutputsHashAsFfmpegDecodesTheStream) {
    const StreamCase& s = std::get<0>(GetParam());
    const ModeCase& m = std::get<1>(GetParam());
    const std::vector<std::string> expected = ReferenceHashes(s.reference);
    ASSERT_FALSE(expected.empty()) << s.reference;
    Make(s, m);
    Run(s);
    EXPECT_EQ(expected, hashes);
    if (m.callback) {
        EXPECT_GT(callback->calls, 0);
    }
    // Every picture was decoded by the stand-in, none refused or only stamped.
    for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) {
        EXPECT_TRUE(f.Decoded) << f.DecodeStatus;
    }
}

INSTANTIATE_TEST_SUITE_P(CommittedStreams, WholeDecoder,
                         ::testing::Combine(::testing::ValuesIn(kStreams), ::testing::ValuesIn(kModes)),
                         [](const ::testing::TestParamInfo<std::tuple<StreamCase, ModeCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The control of the table above: one changed byte of every submitted picture parameter block
// (the initial quantiser) changes every picture, so the hashes come from what the decoder
// submitted.
TEST_F(WholeDecoderRun, AChangedPictureParameterChangesEveryPicture) {
    const StreamCase& s = kStreams[0];
    const std::vector<std::string> expected = ReferenceHashes(s.reference);
    ASSERT_FALSE(expected.empty());
    D3D11StandinSetBufferMutation(0, offsetof(DXVA_PicParams_H264, pic_init_qp_minus26), 0x04);
    Make(s, kModes[0]);
    Run(s);
    ASSERT_EQ(expected.size(), hashes.size());
    for (size_t i = 0; i < hashes.size(); ++i) EXPECT_NE(expected[i], hashes[i]) << i;
}

// Outputs the application holds across Flush: their pictures stay as they were while the next
// stream decodes, that stream loses no picture when one of them is released before its end, and
// releasing the other after the decoder is gone touches nothing of it.
TEST_F(WholeDecoderRun, OutputsHeldAcrossFlushStayTheirOwn) {
    const StreamCase& first = kStreams[1];   // bpyramid
    const StreamCase& second = kStreams[4];  // cavlc_baseline
    const std::vector<std::string> firstHashes = ReferenceHashes(first.reference);
    ASSERT_GE(firstHashes.size(), 3u);
    Make(first, kModes[0]);
    ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 0, 0));
    // The first and the third output are held, the others released at once.
    keep = {1, 3};
    Submit(ReadData(first.input));
    ASSERT_EQ(2u, kept.size());
    keep.clear();
    auto hash = [](VXRData* data) {
        VXRInterfacePtr_TAdapted<VXRSurface> surface(data);
        VXRPlane* luma = surface->GetPlaneAt(0);
        return vxr::test::TextureMd5(static_cast<ID3D11Texture2D*>(luma->GetNative()),
                                     static_cast<UINT>(luma->GetWidth()), static_cast<UINT>(luma->GetHeight()));
    };
    EXPECT_EQ(firstHashes[0], hash(kept[0]));
    EXPECT_EQ(firstHashes[2], hash(kept[1]));
    hashes.clear();

    ASSERT_EQ(VXR_OK, decoder->Flush());
    Submit(ReadData(second.input));
    EXPECT_EQ(firstHashes[0], hash(kept[0]));
    EXPECT_EQ(firstHashes[2], hash(kept[1]));
    kept[1].Reset();
    ASSERT_EQ(VXR_OK, decoder->Drain());
    Collect();
    EXPECT_EQ(ReferenceHashes(second.reference), hashes);
    EXPECT_EQ(firstHashes[0], hash(kept[0]));
    decoder.Reset();  // the decoder is gone before the application lets go of its picture
    kept.clear();
}

// A size change in adaptive mode: one stream after another of another size, each its own
// input, hashes as ffmpeg decodes each stream, in both reorder modes.
TEST_F(WholeDecoderRun, ASizeChangeInAdaptiveModeKeepsEveryPicture) {
    std::vector<std::string> expected = ReferenceHashes("h264/aud_slices.framemd5");
    const std::vector<std::string> second = ReferenceHashes("h264/lp_source.framemd5");
    ASSERT_FALSE(expected.empty());
    ASSERT_FALSE(second.empty());
    expected.insert(expected.end(), second.begin(), second.end());
    for (const ModeCase& m : {kModes[0], kModes[2]}) {
        SCOPED_TRACE(m.name);
        hashes.clear();
        D3D11StandinReset();
        Make(kStreams[0], m);
        ASSERT_EQ(VXR_OK, decoder->SetProperty(L"AdaptiveResolutionChange", VXRVariant(true)));
        ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 0, 0));
        Submit(ReadData("h264/aud_slices.264"));
        Submit(ReadData("h264/lp_source.264"));
        ASSERT_EQ(VXR_OK, decoder->Drain());
        Collect();
        EXPECT_EQ(expected, hashes);
    }
}

namespace {

// The MPEG-4 rows of the stream table.
std::vector<StreamCase> Mpeg4Streams() {
    std::vector<StreamCase> streams;
    for (const StreamCase& s : kStreams)
        if (s.codec == 2) streams.push_back(s);
    return streams;
}

}  // namespace

// "MPEG4Type" 0 takes the maker's profile and its picture-parameter layout (the table above
// runs the published one, the default): the same pictures.
TEST_F(WholeDecoderRun, Mpeg4InTheMakersLayoutHashesAsFfmpegDecodesTheStream) {
    for (const StreamCase& s : Mpeg4Streams()) {
        SCOPED_TRACE(s.name);
        hashes.clear();
        D3D11StandinReset();
        Make(s, kModes[0]);
        ASSERT_EQ(VXR_OK, decoder->SetProperty(L"MPEG4Type", static_cast<int64_t>(0)));
        Run(s);
        EXPECT_EQ(ReferenceHashes(s.reference), hashes);
        const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
        ASSERT_FALSE(frames.empty());
        for (const DxvaStandinFrame& f : frames) {
            EXPECT_TRUE(f.Profile == DXVA_ModeMPEG4pt2_VLD_ZTX);
            EXPECT_TRUE(f.Decoded) << f.DecodeStatus;
        }
    }
}

// One changed byte of every published MPEG-4 buffer of a type changes every picture: a changed
// layer field decodes differently; a changed VOP field no longer matches the VOP header, and
// what the stand-in does not decode or cannot read is refused with its reason.
TEST_F(WholeDecoderRun, Mpeg4AChangedBufferByteChangesEveryPicture) {
    const struct {
        const char* what;
        UINT type;
        UINT offset;
        uint8_t xorValue;
        const char* status;  // of every frame; "" decoded
    } cases[] = {
        {"quant_type", DXVA2_PictureParametersBufferType, offsetof(DXVA_PicParams_MPEG4_PART2, wPicFlagsBitfields),
         0x08, ""},
        {"vop_quant", DXVA2_PictureParametersBufferType, offsetof(DXVA_PicParams_MPEG4_PART2, vop_quant), 0x01,
         "malformed buffers: picture parameters differ from the VOP header: vop_quant"},
        {"short_video_header", DXVA2_PictureParametersBufferType,
         offsetof(DXVA_PicParams_MPEG4_PART2, short_video_header), 0x01, "unsupported: short video header"},
        {"sprite_enable", DXVA2_PictureParametersBufferType, offsetof(DXVA_PicParams_MPEG4_PART2, wSpriteBitfields),
         0x02, "unsupported: sprites (global motion compensation)"},
        {"slice location", DXVA2_SliceControlBufferType, offsetof(DXVA_SliceInfo, dwSliceDataLocation) + 2, 0x01,
         "malformed buffers: slice outside the bitstream buffer"},
        {"VOP start code", DXVA2_BitStreamDateBufferType, 3, 0x01,
         "malformed buffers: bitstream without a VOP start code"},
    };
    const StreamCase s = Mpeg4Streams().front();
    const std::vector<std::string> expected = ReferenceHashes(s.reference);
    ASSERT_FALSE(expected.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hashes.clear();
        D3D11StandinReset();
        // Every frame's status is checked here: refused frames answer as decoded ones would.
        D3D11StandinSetDecodeFailuresReported(FALSE);
        D3D11StandinSetBufferMutation(c.type, c.offset, c.xorValue);
        Make(s, kModes[0]);
        Run(s);
        ASSERT_EQ(expected.size(), hashes.size());
        for (size_t i = 0; i < hashes.size(); ++i) EXPECT_NE(expected[i], hashes[i]) << i;
        const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
        ASSERT_EQ(expected.size(), frames.size());
        for (const DxvaStandinFrame& f : frames) {
            EXPECT_EQ(c.status, f.DecodeStatus);
            EXPECT_EQ(c.status[0] == 0, f.Decoded);
        }
    }
}

namespace {

// The MD5 of a stamped output of width x height, as TextureMd5 hashes it.
std::string StampMd5(uint64_t serial, UINT width, UINT height) {
    vxr::test::Md5 md5;
    const std::vector<uint8_t> luma(width, dxva_standin::StampLuma(serial));
    const std::vector<uint8_t> chroma(width / 2, dxva_standin::StampChroma(serial));
    for (UINT y = 0; y < height; ++y) md5.Update(luma.data(), luma.size());
    for (UINT y = 0; y < height; ++y) md5.Update(chroma.data(), chroma.size());  // U then V, each height / 2 rows
    return md5.HexDigest();
}

struct OrderCase {
    const char* name;
    int32_t codec;
    Feed feed;
    const char* input;   // the stream under the data directory, its .order file beside it
    UINT width, height;  // the output size, given to Init where the parser reports none
};

class WholeDecoderStampOrder : public WholeDecoderRun,
                               public ::testing::WithParamInterface<std::tuple<OrderCase, ModeCase>> {};

const OrderCase kOrderStreams[] = {
    {"ipb", 2, Feed::AnnexB, "mpeg4/ipb.m4v", 64, 48},
    {"matrices_qpel", 2, Feed::AnnexB, "mpeg4/matrices_qpel.m4v", 64, 48},
    {"interlaced", 2, Feed::AnnexB, "mpeg4/interlaced.m4v", 64, 64},
    {"partitioned", 2, Feed::AnnexB, "mpeg4/partitioned.m4v", 64, 48},
    {"mjpeg_frames420", 7, Feed::Images, "mjpeg/frames420.mjpeg", 64, 48},
};

}  // namespace

// With decoding off the stand-in stamps each picture with its submission serial: the outputs
// follow the display order ffprobe gives for the stream.
TEST_P(WholeDecoderStampOrder, OutputSerialsFollowTheDisplayOrder) {
    const OrderCase& o = std::get<0>(GetParam());
    const ModeCase& m = std::get<1>(GetParam());
    std::string order(o.input);
    order.replace(order.rfind('.'), std::string::npos, ".order");
    std::ifstream in(vxr::test::TestDataPath(order));
    std::vector<std::string> expected;
    for (uint64_t decodeIndex; in >> decodeIndex;) expected.push_back(StampMd5(decodeIndex + 1, o.width, o.height));
    ASSERT_FALSE(expected.empty());
    D3D11StandinSetDecoding(FALSE);
    const StreamCase s{
        o.name, o.codec, o.feed, o.input, "", static_cast<int32_t>(o.width), static_cast<int32_t>(o.height)};
    Make(s, m);
    Run(s);
    EXPECT_EQ(expected, hashes);
    for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) EXPECT_TRUE(f.Stamped);
}

INSTANTIATE_TEST_SUITE_P(CommittedStreams, WholeDecoderStampOrder,
                         ::testing::Combine(::testing::ValuesIn(kOrderStreams), ::testing::ValuesIn(kModes)),
                         [](const ::testing::TestParamInfo<std::tuple<OrderCase, ModeCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A picture of several hundred slices (510 at 1080p) reaches the stand-in slice by slice, one
// slice-control record each, and decodes as ffmpeg decodes the stream.
TEST_F(WholeDecoderRun, EverySliceOfAPictureOfHundredsOfSlicesIsDecoded) {
    const std::vector<uint8_t> stream = vxr::test::MakeTestStream("h264_manyslices.sh", "manyslices.264");
    if (stream.empty()) GTEST_SKIP() << "no stream (scripts/teststreams/h264_manyslices.sh needs ffmpeg with libx264)";
    const std::vector<std::string> expected =
        vxr::test::DecodeFrameMd5(stream, "manyslices.264", "h264", "-flags unaligned");
    ASSERT_EQ(4u, expected.size());
    DecodeH264Stream(stream);
    EXPECT_EQ(expected, hashes);
    const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
    ASSERT_EQ(4u, frames.size());
    for (const DxvaStandinFrame& f : frames) {
        EXPECT_TRUE(f.Decoded) << f.DecodeStatus;
        for (const DxvaStandinSubmission& s : f.Submissions) {
            for (const DxvaStandinBuffer& b : s.Buffers) {
                if (b.BufferType == DXVA2_SliceControlBufferType) {
                    EXPECT_EQ(510 * sizeof(DXVA_Slice_H264_Short), b.Bytes.size()) << "frame " << f.Serial;
                }
            }
        }
    }
}

namespace {

// The picture parameters a logged frame submitted.
DXVA_PicParams_H264 SubmittedPicParams(const DxvaStandinFrame& f) {
    DXVA_PicParams_H264 pp{};
    for (const DxvaStandinSubmission& s : f.Submissions) {
        for (const DxvaStandinBuffer& b : s.Buffers) {
            if (b.BufferType == DXVA2_PictureParametersBufferType && b.Bytes.size() >= sizeof(pp))
                std::memcpy(&pp, b.Bytes.data(), sizeof(pp));
        }
    }
    return pp;
}

// The display driver the decoder finds: the maker's, of this version.
void SetDisplayDriver(WORD major, WORD minor) {
#ifdef VXR_TEST_HAVE_SETUPAPI
    SetupStandinClearAdapters();
    SetupStandinAddDriver(SetupStandinAddAdapter(L"adapter"), L"Zeltrox, Inc.", major, minor, 0, 0);
#else
    (void)major;
    (void)minor;
#endif
}

class WholeDecoderReferences : public WholeDecoderRun, public ::testing::WithParamInterface<StreamCase> {
protected:
    void TearDown() override {
        WholeDecoderRun::TearDown();
#ifdef VXR_TEST_HAVE_SETUPAPI
        SetupStandinReset();
#endif
    }
};

std::vector<StreamCase> H264Streams() {
    std::vector<StreamCase> h264;
    for (const StreamCase& s : kStreams) {
        if (s.codec == 5) h264.push_back(s);
    }
    return h264;
}

}  // namespace

// With a display driver older than 14.300 the decoder lists each picture's references itself;
// the stand-in finds every listed entry holding that reference picture, as decoded there.
TEST_P(WholeDecoderReferences, EveryListedReferenceIsTheDecodedPicture) {
    const StreamCase& s = GetParam();
    SetDisplayDriver(14, 299);
    Make(s, kModes[0]);
    Run(s);
    size_t listing = 0;
    const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
    ASSERT_FALSE(frames.empty());
    for (const DxvaStandinFrame& f : frames) {
        EXPECT_EQ("", f.DecodeStatus) << "frame " << f.Serial;
        const DXVA_PicParams_H264 pp = SubmittedPicParams(f);
        EXPECT_EQ(0, pp.Reserved8BitsB & 0x80);
        if (pp.RefFrameList[0].bPicEntry != 0xFF) ++listing;
    }
    if (frames.size() > 1) {
        EXPECT_GT(listing, 0u);
    }
}

// A pool of 6 (the streams list up to 4 references and wait for 5 ready pictures), every output
// released at once: an entry whose picture is still a reference is not decoded over, so the
// stand-in finds every listed reference and the pictures hash as ffmpeg decodes the stream.
TEST_P(WholeDecoderReferences, ASmallPoolKeepsEveryListedReference) {
    const StreamCase& s = GetParam();
    SetDisplayDriver(14, 299);
    Make(s, kModes[0]);
    ASSERT_EQ(VXR_OK, decoder->SetProperty(L"SurfacePoolSize", static_cast<int64_t>(6)));
    Run(s);
    EXPECT_EQ(ReferenceHashes(s.reference), hashes);
    for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) EXPECT_EQ("", f.DecodeStatus) << "frame " << f.Serial;
}

INSTANTIATE_TEST_SUITE_P(CommittedStreams, WholeDecoderReferences, ::testing::ValuesIn(H264Streams()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// The control: one changed top count of every submitted first entry is a reference mismatch on
// every picture that lists one, while the pixels stay those of the stream (the mismatched
// frames answer as decoded ones would, so that every frame is checked); a 14.300 driver
// manages references itself, so the decoder lists none and nothing is checked.
TEST_F(WholeDecoderReferences, AChangedListedCountIsAMismatch) {
    const StreamCase& s = kStreams[1];  // bpyramid
    const std::vector<std::string> expected = ReferenceHashes(s.reference);
    ASSERT_FALSE(expected.empty());
    D3D11StandinSetDecodeFailuresReported(FALSE);
    SetDisplayDriver(14, 299);
    D3D11StandinSetBufferMutation(DXVA2_PictureParametersBufferType, offsetof(DXVA_PicParams_H264, FieldOrderCntList),
                                  0x01);
    Make(s, kModes[0]);
    Run(s);
    EXPECT_EQ(expected, hashes);
    size_t mismatches = 0;
    for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) {
        const DXVA_PicParams_H264 pp = SubmittedPicParams(f);
        if (pp.RefFrameList[0].bPicEntry == 0xFF) {
            EXPECT_EQ("", f.DecodeStatus) << "frame " << f.Serial;
        } else {
            EXPECT_EQ(0u, f.DecodeStatus.find("reference mismatch: entry 0 ")) << f.DecodeStatus;
            EXPECT_NE(std::string::npos, f.DecodeStatus.find("top count")) << f.DecodeStatus;
            EXPECT_FALSE(f.Decoded);
            ++mismatches;
        }
    }
    EXPECT_GT(mismatches, 0u);
#ifdef VXR_TEST_HAVE_SETUPAPI
    decoder.Reset();
    hashes.clear();
    D3D11StandinClearFrames();
    SetDisplayDriver(14, 300);
    Make(s, kModes[0]);
    Run(s);
    EXPECT_EQ(expected, hashes);
    for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) {
        const DXVA_PicParams_H264 pp = SubmittedPicParams(f);
        EXPECT_EQ(0x80, pp.Reserved8BitsB & 0x80);
        EXPECT_EQ(0xFF, pp.RefFrameList[0].bPicEntry);
        EXPECT_TRUE(f.Decoded) << f.DecodeStatus;
    }
#endif
}

// A whole H.264 stream in one input, drained, in the first stream's set-up and the first mode.
void WholeDecoderRun::DecodeH264Stream(const std::vector<uint8_t>& stream) {
    Make(kStreams[0], kModes[0]);
    ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 0, 0));
    Submit(stream);
    ASSERT_EQ(VXR_OK, decoder->Drain());
    Collect();
}

// A new decoder of the codec refuses each input with VXR_NOT_SUPPORTED and the reason: nothing
// reaches the driver and no picture comes out.
void WholeDecoderRun::ExpectRefused(int32_t codec, const std::vector<std::vector<uint8_t>>& inputs,
                                    const wchar_t* reason) {
    decoder.Reset();
    D3D11StandinClearFrames();
    Make(StreamCase{"", codec, Feed::AnnexB, "", ""}, kModes[0]);
    ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 0, 0));
    ASSERT_FALSE(inputs.empty());
    for (const std::vector<uint8_t>& input : inputs) {
        vxr::test::TraceCapture trace;
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(input);
        EXPECT_EQ(VXR_NOT_SUPPORTED, decoder->SubmitInput(in.GetPtr()));
        EXPECT_TRUE(trace.Contains(reason));
        EXPECT_TRUE(trace.Contains(L"DecodeFrame() - PrepareParsedData() - Failed"));
    }
    ASSERT_EQ(VXR_OK, decoder->Drain());
    VXRData* raw = nullptr;
    EXPECT_EQ(VXR_EOF, decoder->QueryOutput(&raw));
    EXPECT_EQ(nullptr, raw);
    EXPECT_TRUE(D3D11StandinGetFrames().empty());
}

// Pictures the MPEG-2 picture parameters cannot describe (4:2:2, MPEG-1) would decode as 4:2:0
// MPEG-2: each input answers VXR_NOT_SUPPORTED with the reason, nothing reaches the driver and
// no picture comes out.
TEST_F(WholeDecoderRun, Mpeg2PicturesTheParametersCannotDescribeAreRefused) {
    const struct {
        const char* stream;
        const wchar_t* reason;
    } cases[] = {
        {"mpeg2_422", L"chroma_format 2: only 4:2:0 is decoded"},
        {"mpeg1_ipb", L"MPEG-1 picture: only MPEG-2 is decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        std::vector<std::vector<uint8_t>> inputs;
        for (const vxr::test::ExpectedPicture& p :
             vxr::test::LoadExpectedStream(vxr::test::TestDataPath("mpeg2"), c.stream)) {
            inputs.push_back(p.packet);
        }
        ExpectRefused(1, inputs, c.reason);
    }
}

namespace {

// What one logged frame submitted: each buffer's type and bytes, in submission order.
using FrameBuffers = std::vector<std::pair<UINT, std::vector<uint8_t>>>;

std::vector<FrameBuffers> LoggedBuffers() {
    std::vector<FrameBuffers> frames;
    for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) {
        FrameBuffers buffers;
        for (const DxvaStandinSubmission& s : f.Submissions) {
            for (const DxvaStandinBuffer& b : s.Buffers) buffers.emplace_back(b.BufferType, b.Bytes);
        }
        frames.push_back(std::move(buffers));
    }
    return frames;
}

// A format-10 input: 516 bytes of 32-bit words, word k + 1 the length of the k-th buffer, then
// the buffers back to back.
std::vector<uint8_t> ReadyMadeInput(const FrameBuffers& f) {
    std::vector<uint8_t> in(516, 0);
    for (size_t k = 0; k < f.size(); ++k) {
        const uint32_t length = static_cast<uint32_t>(f[k].second.size());
        std::memcpy(in.data() + 4 * (k + 1), &length, 4);
        in.insert(in.end(), f[k].second.begin(), f[k].second.end());
    }
    return in;
}

// The streams fed to the decoder's parser as they are (the length-prefixed one needs extra data).
std::vector<StreamCase> ParsedStreams() {
    std::vector<StreamCase> parsed;
    for (const StreamCase& s : kStreams) {
        if (s.feed != Feed::LengthPrefixed) parsed.push_back(s);
    }
    return parsed;
}

class WholeDecoderFeedBack : public WholeDecoderRun, public ::testing::WithParamInterface<StreamCase> {
protected:
    void TearDown() override {
        records.clear();  // before the context goes
        parsedInputs.clear();
        WholeDecoderRun::TearDown();
    }

    // The parser's records of the stream, from the plug-in's own parser, and the size it found.
    void ParseRecords(const StreamCase& s) {
        auto createParser =
            reinterpret_cast<VXRCreateComponentVSPFunc>(vxr_get_proc_address(module, "VXRCreateComponentVSP"));
        ASSERT_NE(createParser, nullptr);
        VXRComponent* raw = nullptr;
        ASSERT_EQ(VXR_OK, createParser(context.GetPtr(), &raw));
        VXRInterfacePtr_T<VXRComponent> parser;
        parser.Attach(raw);
        ASSERT_EQ(VXR_OK, parser->SetProperty(L"CodecId", static_cast<int64_t>(s.codec)));
        ASSERT_EQ(VXR_OK, parser->Init(VXR_SURFACE_NV12, 0, 0));
        std::vector<std::vector<uint8_t>> inputs;
        const std::string path(s.input);
        if (s.feed == Feed::Pictures) {
            const std::string name = path.substr(path.find('/') + 1, path.rfind('.') - path.find('/') - 1);
            for (const auto& p : vxr::test::LoadExpectedStream(vxr::test::TestDataPath("mpeg2"), name))
                inputs.push_back(p.packet);
        } else if (s.feed == Feed::Images) {
            const std::vector<uint8_t> data = ReadData(s.input);
            const std::string expected = path.substr(0, path.rfind('.')) + ".expected";
            for (const vxr::test::ExpectedImage& image :
                 vxr::test::ReadExpectedImages(vxr::test::TestDataPath(expected))) {
                ASSERT_LE(static_cast<size_t>(image.offset + image.length), data.size());
                inputs.emplace_back(data.begin() + image.offset, data.begin() + image.offset + image.length);
            }
        } else {
            inputs.push_back(ReadData(s.input));
        }
        for (const std::vector<uint8_t>& bytes : inputs) {
            // Kept: an MJPEG record addresses the image in its input.
            parsedInputs.push_back(context->MakeHostBuffer(bytes));
            VXRData* next = parsedInputs.back().GetPtr();
            for (VXR_RESULT r = VXR_REPEAT; r == VXR_REPEAT; next = nullptr) {
                r = parser->SubmitInput(next);
                ASSERT_TRUE(r == VXR_OK || r == VXR_REPEAT) << r;
                for (;;) {
                    VXRData* out = nullptr;
                    ASSERT_EQ(VXR_OK, parser->QueryOutput(&out));
                    if (out == nullptr) break;
                    records.emplace_back();
                    records.back().Attach(out);
                }
            }
        }
        // The MJPEG parser reports no size; its streams' size is in the table.
        VXRVariant w, h;
        width = parser->GetProperty(L"Width", &w) == VXR_OK ? static_cast<int32_t>(w.ToInt64()) : 0;
        height = parser->GetProperty(L"Height", &h) == VXR_OK ? static_cast<int32_t>(h.ToInt64()) : 0;
        if (width == 0 || height == 0) {
            width = s.width;
            height = s.height;
        }
        parser->Terminate();
    }

    // A decoder for the stream; MPEG-4 on the maker's profile, whose buffers format 10 carries.
    void MakeDecoder(const StreamCase& s) {
        Make(s, kModes[0]);
        if (s.codec == 2) {
            ASSERT_EQ(VXR_OK, decoder->SetProperty(L"MPEG4Type", static_cast<int64_t>(0)));
        }
    }

    void MakeFedDecoder(const StreamCase& s, int32_t format, int32_t w, int32_t h) {
        decoder.Reset();
        hashes.clear();
        D3D11StandinClearFrames();
        MakeDecoder(s);
        ASSERT_EQ(VXR_OK, decoder->Init(static_cast<VXR_SURFACE_FORMAT>(format), w, h));
    }

    void Finish() {
        ASSERT_EQ(VXR_OK, decoder->Drain());
        Collect();
    }

    std::vector<VXRInterfacePtr_T<VXRData>> records;
    std::vector<VXRInterfacePtr_T<VXRBuffer>> parsedInputs;
    int32_t width = 0;
    int32_t height = 0;
};

}  // namespace

// The records the parser made, fed back as format 11, and the buffers of the frame log, fed as
// format 10, reach the driver byte for byte as the parsed stream did and give its pictures, for
// each codec with committed streams the parser takes as they are (MJPEG: records only).
TEST_P(WholeDecoderFeedBack, RecordsAndLoggedBuffersGiveTheSameFrameLog) {
    const StreamCase& s = GetParam();
    const std::vector<std::string> expected = ReferenceHashes(s.reference);
    ASSERT_FALSE(expected.empty());
    MakeDecoder(s);
    Run(s);
    const std::vector<FrameBuffers> parsed = LoggedBuffers();
    ASSERT_FALSE(parsed.empty());
    ASSERT_EQ(expected, hashes);
    const int32_t shownWidth = outputWidth;
    const int32_t shownHeight = outputHeight;

    ParseRecords(s);
    ASSERT_EQ(parsed.size(), records.size());
    MakeFedDecoder(s, 11, width, height);
    for (const auto& record : records) SubmitData(record.GetPtr());
    Finish();
    EXPECT_TRUE(LoggedBuffers() == parsed) << "format 11";
    EXPECT_EQ(expected, hashes) << "format 11";

    if (s.codec == 7) return;  // MJPEG has no ready-made buffer layout
    // Ready-made buffers carry no cropping: the decoder takes the displayed size.
    MakeFedDecoder(s, 10, shownWidth, shownHeight);
    for (const FrameBuffers& f : parsed) {
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(ReadyMadeInput(f));
        SubmitData(in.GetPtr());
    }
    Finish();
    EXPECT_TRUE(LoggedBuffers() == parsed) << "format 10";
    EXPECT_EQ(expected, hashes) << "format 10";
}

INSTANTIATE_TEST_SUITE_P(CommittedStreams, WholeDecoderFeedBack, ::testing::ValuesIn(ParsedStreams()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A record cut short, a ready-made input cut short and one whose buffer exceeds its room are
// refused, and nothing reaches the driver.
TEST_F(WholeDecoderFeedBack, TruncatedAndOversizedInputsAreRefused) {
    for (const StreamCase& s : {kStreams[1], kStreams[13]}) {
        SCOPED_TRACE(s.name);
        records.clear();
        ParseRecords(s);
        ASSERT_FALSE(records.empty());
        VXRInterfacePtr_TAdapted<VXRBuffer> record(records[0].GetPtr());
        const uint8_t* bytes = static_cast<const uint8_t*>(record->GetNative());
        const std::vector<uint8_t> cutRecord(bytes, bytes + record->GetSize() - 1);

        D3D11StandinClearFrames();
        Make(s, kModes[0]);
        Run(s);
        const FrameBuffers first = LoggedBuffers().at(0);
        std::vector<uint8_t> cutInput = ReadyMadeInput(first);
        cutInput.pop_back();
        std::vector<uint8_t> oversized = ReadyMadeInput(first);
        const uint32_t tooLong = static_cast<uint32_t>(first[2].second.size()) + 0x100000u;  // slice control
        std::memcpy(oversized.data() + 12, &tooLong, 4);
        oversized.resize(oversized.size() + 0x100000u);

        const struct {
            const char* what;
            int32_t format;
            const std::vector<uint8_t>& input;
        } cases[] = {
            {"record cut", 11, cutRecord}, {"input cut", 10, cutInput}, {"slice control too long", 10, oversized}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            MakeFedDecoder(s, c.format, width, height);
            VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(c.input);
            EXPECT_EQ(VXR_INVALID_ARG, decoder->SubmitInput(in.GetPtr()));
            EXPECT_TRUE(D3D11StandinGetFrames().empty());
        }
    }
}

// H.264 streams beyond 8-bit 4:2:0 would decode as 8-bit 4:2:0: the input answers
// VXR_NOT_SUPPORTED with the reason, nothing reaches the driver and no picture comes out.
TEST_F(WholeDecoderRun, H264StreamsTheParametersCannotDescribeAreRefused) {
    const struct {
        const char* input;
        const wchar_t* reason;
    } cases[] = {{"h264/high10.264", L"bit depth 10: only 8-bit pictures are decoded"},
                 {"h264/high422.264", L"chroma_format_idc 2: only 4:2:0 and 4:0:0 are decoded"},
                 {"h264/lossless444.264", L"chroma_format_idc 3: only 4:2:0 and 4:0:0 are decoded"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ExpectRefused(5, {ReadData(c.input)}, c.reason);
    }
}

namespace {

// Reads an RBSP bit by bit (reads past its end give 0 and set failed).
class RbspBits {
public:
    explicit RbspBits(const std::vector<uint8_t>& rbsp) : rbsp_(rbsp) {}
    uint32_t Bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
        return v;
    }
    uint32_t Ue() {
        int len = 0;
        while (Bit() == 0 && !failed && len < 31) ++len;
        return ((1u << len) - 1) + Bits(len);
    }
    uint32_t Bit() {
        if (pos >= rbsp_.size() * 8) {
            failed = true;
            return 0;
        }
        const uint32_t b = (rbsp_[pos / 8] >> (7 - pos % 8)) & 1;
        ++pos;
        return b;
    }
    // The bits [from, to) into w.
    void Copy(size_t from, size_t to, vxr::test::BitWriter& w) const {
        for (size_t i = from; i < to; ++i) w.Bit((rbsp_[i / 8] >> (7 - i % 8)) & 1);
    }
    // Where rbsp_stop_one_bit is.
    size_t StopBit() const {
        size_t i = rbsp_.size() * 8;
        while (i > 0 && ((rbsp_[(i - 1) / 8] >> (7 - (i - 1) % 8)) & 1) == 0) --i;
        return i - 1;
    }
    size_t pos = 0;
    bool failed = false;

private:
    const std::vector<uint8_t>& rbsp_;
};

// The stream's NAL units (header byte first, emulation prevention removed).
std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& stream) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) starts.push_back(i + 3);
    }
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
        while (end > starts[k] && stream[end - 1] == 0) --end;
        std::vector<uint8_t> unit;
        int zeros = 0;
        for (size_t i = starts[k]; i < end; ++i) {
            if (zeros >= 2 && stream[i] == 3) {
                zeros = 0;
                continue;
            }
            unit.push_back(stream[i]);
            zeros = stream[i] == 0 ? zeros + 1 : 0;
        }
        units.push_back(std::move(unit));
    }
    return units;
}

// A start code and the unit with emulation prevention (the same rule as VC-1's).
void AppendUnit(std::vector<uint8_t>& out, const std::vector<uint8_t>& unit) {
    out.insert(out.end(), {0, 0, 0, 1});
    const std::vector<uint8_t> escaped = vxr::test::Escape(unit);
    out.insert(out.end(), escaped.begin(), escaped.end());
}

// A progressive stream of picture order count type 2, or a stream of type 0 with CAVLC slices and
// no memory_management_control_operation 5, given type 1 with the same counts. Type 2: each frame
// adds 2 to the count, a non-reference picture lies 1 below its frame (a one-frame cycle, no
// count in the slices). Type 0: every slice carries its count (top or its field's) less its IDR
// picture's top count as delta_pic_order_cnt[0] in place of pic_order_cnt_lsb (an empty cycle;
// the same distances between counts), a frame's bottom count stays where it was. Empty when the
// stream is not of that kind.
std::vector<uint8_t> WithOrderCountType1(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> out;
    uint32_t frameNumBits = 0, lsbBits = 0, type = 0;
    bool frameMbsOnly = true;
    int32_t prevMsb = 0, prevLsb = 0, idrCount = 0;
    for (const std::vector<uint8_t>& unit : NalUnits(stream)) {
        const std::vector<uint8_t> rbsp(unit.begin() + 1, unit.end());
        const int nalType = unit[0] & 0x1F;
        RbspBits r(rbsp);
        vxr::test::BitWriter w;
        w.Bits(unit[0], 8);
        if (nalType == 7) {
            const uint32_t profile = r.Bits(8);
            r.Bits(16);  // constraint flags, level_idc
            r.Ue();      // seq_parameter_set_id
            if (profile == 100) {
                if (r.Ue() != 1) return {};  // chroma_format_idc
                r.Ue();                      // bit depths
                r.Ue();
                r.Bit();                 // qpprime_y_zero_transform_bypass_flag
                if (r.Bit()) return {};  // scaling matrices
            }
            frameNumBits = r.Ue() + 4;
            const size_t typeAt = r.pos;
            type = r.Ue();
            if (type == 0) lsbBits = r.Ue() + 4;
            const size_t restAt = r.pos;
            r.Ue();   // max_num_ref_frames
            r.Bit();  // gaps_in_frame_num_value_allowed_flag
            r.Ue();   // pic_width_in_mbs_minus1
            r.Ue();   // pic_height_in_map_units_minus1
            frameMbsOnly = r.Bit() != 0;
            if (type == 1 || r.failed) return {};
            r.Copy(0, typeAt, w);
            if (type == 2) {
                w.UE(1).Bit(1).SE(1).SE(0).UE(1).SE(2);
            } else {
                w.UE(1).Bit(0).SE(0).SE(0).UE(0);
            }
            r.Copy(restAt, r.StopBit(), w);
        } else if ((nalType == 1 || nalType == 5) && type == 0) {
            r.Ue();  // first_mb_in_slice
            r.Ue();  // slice_type
            r.Ue();  // pic_parameter_set_id
            r.Bits(static_cast<int>(frameNumBits));
            if (!frameMbsOnly && r.Bit()) r.Bit();  // field_pic_flag, bottom_field_flag
            if (nalType == 5) r.Ue();               // idr_pic_id
            r.Copy(0, r.pos, w);
            // The count from pic_order_cnt_lsb and the last reference picture's count.
            const int32_t lsb = static_cast<int32_t>(r.Bits(static_cast<int>(lsbBits)));
            const int32_t maxLsb = 1 << lsbBits;
            if (nalType == 5) prevMsb = prevLsb = 0;
            int32_t msb = prevMsb;
            if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) msb += maxLsb;
            if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) msb -= maxLsb;
            if (unit[0] & 0x60) {
                prevMsb = msb;
                prevLsb = lsb;
            }
            // delta_pic_order_cnt[0], counted from the period's IDR picture, whose own stays 0;
            // delta_pic_order_cnt[1] is delta_pic_order_cnt_bottom as it was.
            if (nalType == 5) idrCount = msb + lsb;
            w.SE(msb + lsb - idrCount);
            if (r.failed) return {};
            r.Copy(r.pos, r.StopBit(), w);
        } else {
            r.Copy(0, rbsp.size() * 8, w);
            AppendUnit(out, w.Data());
            continue;
        }
        w.Bit(1).AlignZero();  // rbsp_trailing_bits
        AppendUnit(out, w.Data());
    }
    return out;
}

}  // namespace

// Picture order count type 1: x264 streams without B pictures (counts from frame_num) and with B
// pictures, progressive and MBAFF (counts in the slices; temporal direct prediction and implicit
// weights, whose pixels depend on the counts) rewritten to type 1 decode through the whole
// decoder as ffmpeg decodes them, with every listed reference checked.
TEST_F(WholeDecoderRun, OrderCountType1StreamsHashAsFfmpegDecodesThem) {
    if (!vxr::test::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    const struct {
        const char* name;
        std::vector<uint8_t> stream;
    } cases[] = {
        {"P pictures (order count type 2)", ReadData("h264/nob_poc2.264")},
        {"B pictures (order count type 0)",
         vxr::test::EncodeWithFfmpeg("testsrc=size=64x48:rate=25", 9,
                                     "-c:v libx264 -pix_fmt yuv420p -bf 1 -x264-params "
                                     "b-adapt=0:b-pyramid=none:scenecut=0:direct=temporal:weightb=1:cabac=0:ref=2",
                                     "poc1_b.264")},
        {"MBAFF frames with B pictures (order count type 0, bottom counts in the slices)",
         vxr::test::EncodeWithFfmpeg(
             "testsrc=size=64x64:rate=25", 9,
             "-c:v libx264 -pix_fmt yuv420p -bf 1 -flags +ilme+ildct -x264-params "
             "tff=1:b-adapt=0:b-pyramid=none:scenecut=0:direct=temporal:weightb=1:cabac=0:ref=2",
             "poc1_mbaff.264")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.stream.empty());
        const std::vector<uint8_t> type1 = WithOrderCountType1(c.stream);
        ASSERT_FALSE(type1.empty());
        const std::vector<std::string> expected = vxr::test::DecodeFrameMd5(type1, "poc1.264");
        ASSERT_FALSE(expected.empty());
        // The same distances between counts: ffmpeg gives the same pictures in the same order.
        ASSERT_EQ(vxr::test::DecodeFrameMd5(c.stream, "poc.264"), expected);

        decoder.Reset();
        hashes.clear();
        D3D11StandinClearFrames();
        DecodeH264Stream(type1);
        EXPECT_EQ(expected, hashes);
        const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
        ASSERT_EQ(expected.size(), frames.size());
        for (const DxvaStandinFrame& f : frames) {
            EXPECT_EQ(1, SubmittedPicParams(f).pic_order_cnt_type);
            EXPECT_TRUE(f.Decoded) << f.DecodeStatus;
        }
    }
}

namespace {

// The stream cut into one input per picture: each input ends before the first slice of the next
// picture (first_mb_in_slice 0) or before the units that lead up to it.
std::vector<std::vector<uint8_t>> PictureInputs(const std::vector<uint8_t>& stream) {
    std::vector<size_t> starts;  // of each start code
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1)
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
    }
    std::vector<std::vector<uint8_t>> inputs;
    size_t from = 0;
    bool sliceSeen = false;
    for (size_t start : starts) {
        const size_t header = start + (stream[start + 2] == 1 ? 3 : 4);
        const int type = stream[header] & 0x1F;
        const bool slice = type == 1 || type == 5;
        const bool firstSlice = slice && header + 1 < stream.size() && (stream[header + 1] & 0x80) != 0;
        if (sliceSeen && (!slice || firstSlice)) {
            inputs.emplace_back(stream.begin() + from, stream.begin() + start);
            from = start;
            sliceSeen = false;
        }
        sliceSeen = sliceSeen || slice;
    }
    inputs.emplace_back(stream.begin() + from, stream.end());
    return inputs;
}

// Streams with memory_management_control_operation 5.
constexpr char kMmco5[] = "h264_mmco5.sh";
using WholeDecoderMmco5 = WholeDecoderMadeStreams<kMmco5>;

}  // namespace

// After memory_management_control_operation 5 the picture counts as frame_num 0 with its order
// counts taken from 0, and no earlier picture is a reference: P pictures of order count type 2,
// and B pictures of type 0 with temporal direct prediction and implicit weights that refer to the
// operation's picture, decode as ffmpeg decodes them, in order, with every listed reference
// checked, in every output mode, fed whole or one picture per input.
TEST_F(WholeDecoderMmco5, PicturesAfterOperation5HashAsFfmpegDecodesThem) {
    for (const char* name : {"mmco5_p.264", "mmco5_b.264"}) {
        const std::vector<uint8_t> stream = vxr::test::ReadFileBytes(folder + "/" + name);
        ASSERT_FALSE(stream.empty()) << name;
        const std::vector<std::string> expected = vxr::test::DecodeFrameMd5(stream, name);
        ASSERT_GE(expected.size(), 11u) << name;
        const std::vector<std::vector<uint8_t>> pictures = PictureInputs(stream);
        ASSERT_EQ(expected.size(), pictures.size()) << name;
        for (const ModeCase& m : kModes) {
            for (bool whole : {true, false}) {
                SCOPED_TRACE(std::string(name) + " " + m.name + (whole ? " whole" : " picture by picture"));
                decoder.Reset();
                callback.Reset();
                hashes.clear();
                D3D11StandinClearFrames();
                Make(kStreams[0], m);
                ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 0, 0));
                if (whole) {
                    Submit(stream);
                } else {
                    for (const std::vector<uint8_t>& picture : pictures) Submit(picture);
                }
                ASSERT_EQ(VXR_OK, decoder->Drain());
                Collect();
                EXPECT_EQ(expected, hashes);
                const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
                EXPECT_EQ(expected.size(), frames.size());
                for (const DxvaStandinFrame& f : frames) EXPECT_TRUE(f.Decoded) << f.Serial << ": " << f.DecodeStatus;
            }
        }
    }
}

namespace {

// Streams cut as recordings start, at an I picture that is not an IDR picture.
constexpr char kCut[] = "h264_cut.sh";
using WholeDecoderCutStreams = WholeDecoderMadeStreams<kCut>;

}  // namespace

// A stream that starts after its IDR counts from below 0, passes through 0 at a picture that is
// no IDR, and names pictures from before the cut in its first marking operations: from the I
// picture on, every picture comes out as ffmpeg decodes it and in order, in every output mode,
// fed whole and one picture per input, each operation naming a missing picture traced. The
// leading pictures, shown before the I picture and predicted from pictures the stream no longer
// has, come out first; ffmpeg withholds them, so they are set aside.
TEST_F(WholeDecoderCutStreams, PicturesFromTheIPictureOnComeOutInOrder) {
    for (const char* name : {"cut_pyramid", "cut_mbaff"}) {
        const std::vector<uint8_t> stream = Made(std::string(name) + ".264");
        const std::vector<std::string> expected = MadeHashes(std::string(name) + ".264");
        const std::vector<uint8_t> leadingText = Made(std::string(name) + ".leading");
        ASSERT_GE(expected.size(), 90u) << name;
        ASSERT_FALSE(leadingText.empty()) << name;
        const size_t leading = std::stoul(std::string(leadingText.begin(), leadingText.end()));
        ASSERT_GE(leading, 1u) << name;
        const std::vector<std::vector<uint8_t>> pictures = PictureInputs(stream);
        ASSERT_EQ(leading + expected.size(), pictures.size()) << name;
        for (const ModeCase& m : kModes) {
            for (bool whole : {true, false}) {
                SCOPED_TRACE(std::string(name) + " " + m.name + (whole ? " whole" : " picture by picture"));
                vxr::test::TraceCapture trace(L"VXRDecodeEngineImpl", VXR_TRACE_WARNING);
                Start(VXR_CODEC_H264, m, 0, 0);
                if (whole) {
                    Submit(stream);
                } else {
                    for (const std::vector<uint8_t>& picture : pictures) Submit(picture);
                }
                Finish();
                ASSERT_EQ(leading + expected.size(), hashes.size());
                EXPECT_EQ(expected, std::vector<std::string>(hashes.begin() + static_cast<std::ptrdiff_t>(leading),
                                                             hashes.end()));
                EXPECT_GE(trace.Count(L"which was never decoded"), 1u);
                for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) {
                    EXPECT_TRUE(f.Decoded) << f.Serial << ": " << f.DecodeStatus;
                }
            }
        }
    }
}

namespace {

// Open-GOP streams to seek in, cut into ffmpeg's packets.
constexpr char kSeek[] = "h264_seek.sh";
using WholeDecoderSeek = WholeDecoderMadeStreams<kSeek>;

}  // namespace

// A player's seek: the packets up to seven past one I picture that is not an IDR picture, Flush,
// then the packets from another such I picture to the end: back from the second or the third to
// the first, or on from the first to the third. From that I picture on every picture comes out as
// ffmpeg decodes the stream cut there, in order, in every output mode, for the AVC and the MVC
// decoder, with every listed reference checked; the leading pictures, predicted from pictures
// before the cut, are set aside.
TEST_F(WholeDecoderSeek, PicturesFromTheIPictureOnComeOutAsTheStreamCutThere) {
    for (const char* name : {"seek_tff", "seek_weighted"}) {
        const std::vector<std::vector<uint8_t>> packets = MadePackets(name, "h264");
        const std::vector<uint8_t> listing = Made(std::string(name) + ".ipackets");
        std::istringstream positions(std::string(listing.begin(), listing.end()));
        std::vector<size_t> iPackets;  // from 1
        for (size_t k = 0; positions >> k;) iPackets.push_back(k);
        ASSERT_GE(iPackets.size(), 3u) << name;
        ASSERT_LE(iPackets[2] + 7, packets.size()) << name;
        const struct {
            const char* direction;
            size_t fedTo;  // the last packet before Flush
            size_t from;   // the first packet after it
            int cut;       // which I picture that is
        } seeks[] = {{"back one GOP", iPackets[1] + 7, iPackets[0], 1},
                     {"back two GOPs", iPackets[2] + 7, iPackets[0], 1},
                     {"forward", iPackets[0] + 7, iPackets[2], 3}};
        for (const auto& seek : seeks) {
            const std::string stem = std::string(name) + "_i" + std::to_string(seek.cut);
            const std::vector<std::string> expected = MadeHashes(stem + ".264");
            const std::vector<uint8_t> leadingText = Made(stem + ".leading");
            ASSERT_FALSE(leadingText.empty()) << stem;
            const size_t leading = std::stoul(std::string(leadingText.begin(), leadingText.end()));
            ASSERT_EQ(leading + expected.size(), packets.size() - seek.from + 1) << stem;
            for (const int32_t codec : {VXR_CODEC_H264, VXR_CODEC_H264MVC}) {
                for (const ModeCase& m : kModes) {
                    SCOPED_TRACE(std::string(name) + " " + seek.direction + " " + m.name + " codec " +
                                 std::to_string(codec));
                    Start(codec, m, 0, 0);
                    for (size_t k = 1; k <= seek.fedTo; ++k) Submit(packets[k - 1]);
                    ASSERT_EQ(VXR_OK, decoder->Flush());
                    hashes.clear();
                    D3D11StandinClearFrames();
                    for (size_t k = seek.from; k <= packets.size(); ++k) Submit(packets[k - 1]);
                    Finish();
                    ASSERT_EQ(leading + expected.size(), hashes.size());
                    EXPECT_EQ(expected, std::vector<std::string>(hashes.begin() + static_cast<std::ptrdiff_t>(leading),
                                                                 hashes.end()));
                    for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) {
                        EXPECT_TRUE(f.Decoded) << f.Serial << ": " << f.DecodeStatus;
                    }
                }
            }
        }
    }
}

namespace {

// Streams of two sizes for each codec, cut into ffmpeg's packets.
constexpr char kSizeChange[] = "sizechange.sh";

class WholeDecoderSizeChange : public WholeDecoderMadeStreams<kSizeChange> {
protected:
    using Size = std::pair<int32_t, int32_t>;
    struct Stream {
        std::vector<std::vector<uint8_t>> packets;
        std::vector<std::string> hashes;
        Size size;
    };

    static Stream Load(const std::string& codec, const char* which, const char* extension) {
        const std::string name = codec + "_" + which;
        const bool big = std::string(which) == "big";
        return Stream{MadePackets(name, extension), MadeHashes(name + "." + extension),
                      big ? std::make_pair(320, 180) : std::make_pair(176, 144)};
    }

    // Submits one packet as a player that follows a new size does: on VXR_RESOLUTION_CHANGED it
    // takes every picture, sets the decoder up again for the size and submits the packet again.
    void SubmitFollowingSize(const std::vector<uint8_t>& bytes) {
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(bytes);
        VXR_RESULT r = decoder->SubmitInput(in.GetPtr());
        for (int rounds = 0; rounds < 100; ++rounds) {
            if (r == VXR_DECODER_NO_FREE_SURFACES) {
                Collect();
            } else if (r == VXR_RESOLUTION_CHANGED) {
                ASSERT_EQ(VXR_OK, decoder->Drain());
                Collect();
                ASSERT_EQ(VXR_OK, decoder->Reinit(0, 0));
            } else {
                break;
            }
            r = decoder->SubmitInput(in.GetPtr());
        }
        EXPECT_EQ(VXR_OK, r);
        Collect();
    }
};

struct SizeChangeCodec {
    const char* name;
    int32_t codec;
    const char* extension;
    bool sizeAtInit;  // the parser reports no size before its Init is given one
};

const SizeChangeCodec kSizeChangeCodecs[] = {{"h264", VXR_CODEC_H264, "h264", false},
                                             {"mpeg2", VXR_CODEC_MPEG2, "m2v", false},
                                             {"mpeg4", VXR_CODEC_MPEG4, "m4v", false},
                                             {"mjpeg", VXR_CODEC_MJPEG, "jpg", true}};

}  // namespace

// A channel switch: part of one stream, Flush, then a stream of another size from its start,
// followed by Reinit within the set-up size (big to small) or by the decoder itself in adaptive
// mode (small to big). Every picture of the new stream comes out at its own size as ffmpeg
// decodes it, in every output mode.
TEST_F(WholeDecoderSizeChange, AfterFlushEveryPictureOfTheNewStreamHasItsOwnSize) {
    for (const SizeChangeCodec& c : kSizeChangeCodecs) {
        for (const bool adaptive : {false, true}) {
            const Stream first = Load(c.name, adaptive ? "small" : "big", c.extension);
            const Stream second = Load(c.name, adaptive ? "big" : "small", c.extension);
            ASSERT_GE(first.packets.size(), 12u) << c.name;
            ASSERT_EQ(second.packets.size(), second.hashes.size()) << c.name;
            const size_t fed = first.packets.size() * 2 / 3;
            for (const ModeCase& m : kModes) {
                SCOPED_TRACE(std::string(c.name) + (adaptive ? " adaptive " : " Reinit ") + m.name);
                Start(c.codec, m, c.sizeAtInit ? first.size.first : 0, c.sizeAtInit ? first.size.second : 0, adaptive);
                for (size_t k = 0; k < fed; ++k) SubmitFollowingSize(first.packets[k]);
                ASSERT_EQ(VXR_OK, decoder->Flush());
                hashes.clear();
                outputSizes.clear();
                for (const std::vector<uint8_t>& packet : second.packets) SubmitFollowingSize(packet);
                Finish();
                EXPECT_EQ(second.hashes, hashes);
                EXPECT_EQ(std::vector<Size>(second.hashes.size(), second.size), outputSizes);
            }
        }
    }
}

// Streams joined, decoded in adaptive mode without a drain between them: the first stream's
// pictures come out first, in display order, then the second stream's, in display order.
TEST_F(WholeDecoderSizeChange, JoinedStreamsComeOutInDisplayOrderWithoutADrain) {
    for (const SizeChangeCodec& c : kSizeChangeCodecs) {
        const Stream first = Load(c.name, "small", c.extension);
        const Stream second = Load(c.name, "big", c.extension);
        std::vector<std::string> expected = first.hashes;
        expected.insert(expected.end(), second.hashes.begin(), second.hashes.end());
        ASSERT_EQ(first.packets.size() + second.packets.size(), expected.size()) << c.name;
        for (const ModeCase& m : kModes) {
            SCOPED_TRACE(std::string(c.name) + " " + m.name);
            Start(c.codec, m, c.sizeAtInit ? first.size.first : 0, c.sizeAtInit ? first.size.second : 0, true);
            outputSizes.clear();
            for (const std::vector<uint8_t>& packet : first.packets) Submit(packet);
            for (const std::vector<uint8_t>& packet : second.packets) Submit(packet);
            Finish();
            EXPECT_EQ(expected, hashes);
            std::vector<Size> sizes(first.hashes.size(), first.size);
            sizes.resize(expected.size(), second.size);
            EXPECT_EQ(sizes, outputSizes);
        }
    }
}

namespace {

// The MD5 of a surface's visible pixels, plane after plane, read through a host copy unless the
// surface is in host memory; empty when it cannot be read.
std::string VisiblePixelsMd5(VXRData* data) {
    VXRInterfacePtr_T<VXRData> host(data);
    if (data->GetMemoryType() != VXR_MEMORY_HOST) {
        host.Reset();
        if (data->Duplicate(VXR_MEMORY_HOST, &host) != VXR_OK) return std::string();
    }
    VXRInterfacePtr_TAdapted<VXRSurface> surface(host.GetPtr());
    if (surface == nullptr || surface->GetPlanesCount() == 0) return std::string();
    vxr::test::Md5 md5;
    for (uint32_t i = 0; i < surface->GetPlanesCount(); ++i) {
        VXRPlane* plane = surface->GetPlaneAt(i);
        const int32_t bytes = plane->GetWidth() * plane->GetPixelSizeInBytes();
        const uint8_t* base = static_cast<const uint8_t*>(plane->GetNative()) +
                              static_cast<ptrdiff_t>(plane->GetOffsetY()) * plane->GetHPitch() +
                              static_cast<ptrdiff_t>(plane->GetOffsetX()) * plane->GetPixelSizeInBytes();
        for (int32_t y = 0; y < plane->GetHeight(); ++y) {
            md5.Update(base + static_cast<ptrdiff_t>(y) * plane->GetHPitch(), static_cast<size_t>(bytes));
        }
    }
    return md5.HexDigest();
}

// A player's render thread: it takes the outputs the decode thread hands it, reads every third
// back into host memory, keeps up to four on screen and releases them in an order of its own,
// whatever the decoder is doing. Each picture must be the one it received until it lets go.
class RenderThread {
public:
    RenderThread() : m_thread([this] { Run(); }) {}
    ~RenderThread() { Finish(); }

    void Show(VXRInterfacePtr_T<VXRData> output) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(output));
        m_wake.notify_one();
    }
    // Takes every picture off the screen at once, as a player does when the channel changes;
    // returns when the render thread starts to release them.
    void Clear() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_clear = true;
        m_wake.notify_one();
        m_clearing.wait(lock, [this] { return !m_clear; });
    }
    // Releases what it still holds and ends.
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable()) m_thread.join();
    }

    // Read after Finish.
    size_t shown = 0;
    size_t unreadable = 0;  // outputs that could not be read back
    size_t changed = 0;     // outputs whose picture changed while held

private:
    struct Held {
        VXRInterfacePtr_T<VXRData> output;
        std::string md5;
    };

    void Run() {
        std::vector<Held> held;
        for (;;) {
            VXRInterfacePtr_T<VXRData> output;
            std::deque<VXRInterfacePtr_T<VXRData>> cleared;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_done || m_clear || !m_queue.empty(); });
                if (m_clear) {
                    m_clear = false;
                    cleared.swap(m_queue);
                    m_clearing.notify_one();
                } else if (m_queue.empty()) {
                    break;
                } else {
                    output = std::move(m_queue.front());
                    m_queue.pop_front();
                }
            }
            if (output == nullptr) {
                held.clear();
                continue;  // the pictures not yet shown go with the queue
            }
            if (++shown % 3 == 0 && output->Convert(VXR_MEMORY_HOST) != VXR_OK) unreadable++;
            Held h{std::move(output), std::string()};
            h.md5 = VisiblePixelsMd5(h.output);
            if (h.md5.empty()) unreadable++;
            held.push_back(std::move(h));
            for (const size_t onScreen = Next() % 5; held.size() > onScreen;) {
                const size_t k = Next() % held.size();
                Release(held[k]);
                held.erase(held.begin() + static_cast<ptrdiff_t>(k));
            }
        }
        for (Held& h : held) Release(h);
    }
    void Release(Held& h) {
        if (VisiblePixelsMd5(h.output) != h.md5) changed++;
        h.output.Reset();
    }
    uint32_t Next() {
        m_random = m_random * 1664525u + 1013904223u;
        return m_random >> 8;
    }

    uint32_t m_random = 54;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_clearing;
    std::deque<VXRInterfacePtr_T<VXRData>> m_queue;
    bool m_done = false;
    bool m_clear = false;
    std::thread m_thread;
};

// Where the decode thread stands: stopping a decoder, and how many it has stopped.
struct DecodeThreadState {
    std::atomic<bool> stopping{false};
    std::atomic<int> stops{0};
};

// The application's allocator of the decoder's outputs, which watches the surfaces it makes: its
// observer, added first, runs before the decoder's. When a surface goes on another thread while
// the decode thread stops a decoder, the observer takes its time (until that stop is over, or
// some thousands of yields), so that the release is still under way when the decoder goes.
class WatchedOutputCallback : public vxr::test::DX11OutputCallback, private VXRSurfaceObserver {
public:
    WatchedOutputCallback(vxr::test::TestContext* pContext, const DecodeThreadState& decodeThread)
        : DX11OutputCallback(pContext, static_cast<ID3D11Device*>(pContext->GetDX11(VXR_DX11_0))),
          m_decode(decodeThread),
          m_decodeThread(std::this_thread::get_id()) {}
    VXR_RESULT AllocSurface(VXR_MEMORY_TYPE type, VXR_SURFACE_FORMAT format, int32_t width, int32_t height,
                            int32_t allocWidth, int32_t allocHeight, VXRSurface** ppSurface) override {
        const VXR_RESULT r =
            DX11OutputCallback::AllocSurface(type, format, width, height, allocWidth, allocHeight, ppSurface);
        if (r == VXR_OK) (*ppSurface)->AddObserver(this);
        return r;
    }

private:
    void OnSurfaceMemoryRelease(void*) override {
        if (std::this_thread::get_id() == m_decodeThread || !m_decode.stopping) return;
        const int stops = m_decode.stops;
        for (int i = 0; i < 20000 && m_decode.stops == stops; ++i) std::this_thread::yield();
    }
    const DecodeThreadState& m_decode;
    const std::thread::id m_decodeThread;
};

}  // namespace

// A player that decodes on one thread and shows the pictures on another, which keeps some on
// screen, reads some back and releases them as it goes, while the decode thread seeks (Flush),
// drains and sets the decoder up again (Reinit), and every thirty inputs stops: Terminate and a
// new decoder, or Terminate and Init of the same one, for the next channel. No release reaches a
// decoder that is gone, no picture changes while it is held, and nothing waits on the other.
TEST_F(WholeDecoderSizeChange, OutputsReleasedOnARenderThreadWhileTheDecoderStops) {
    const ModeCase* modes[] = {&kModes[0], &kModes[1], &kModes[4]};  // Regular: shared, copied, allocated
    DecodeThreadState decodeThread;
    std::vector<Stream> streams;
    for (const SizeChangeCodec& c : kSizeChangeCodecs) {
        for (const char* which : {"small", "big"}) streams.push_back(Load(c.name, which, c.extension));
        ASSERT_GE(streams.back().packets.size(), 12u) << c.name;
    }
    RenderThread render;
    // Hands over every output now ready; answers whether there was one.
    const auto show = [&]() {
        bool any = false;
        for (;;) {
            VXRData* raw = nullptr;
            const VXR_RESULT r = decoder->QueryOutput(&raw);
            if (raw == nullptr) return any;
            VXRInterfacePtr_T<VXRData> output;
            output.Attach(raw);
            render.Show(std::move(output));
            any = true;
            if (r != VXR_OK && r != VXR_REPEAT) return any;
        }
    };
    const auto drain = [&]() {
        ASSERT_EQ(VXR_OK, decoder->Drain());
        show();
    };
    for (int round = 0; round < 48; ++round) {
        const size_t codec = static_cast<size_t>(round) % 4;
        const SizeChangeCodec& c = kSizeChangeCodecs[codec];
        const Stream& stream = streams[codec * 2 + static_cast<size_t>(round / 4 % 2)];
        SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
        if (decoder == nullptr) {
            const ModeCase& m = *modes[round / 2 % 3];
            Make(StreamCase{"", c.codec, Feed::AnnexB, "", ""}, kModes[m.copy ? 1 : 0]);
            if (m.callback) {
                callback = VXRInterfacePtr_T<vxr::test::DX11OutputCallback>(
                    new WatchedOutputCallback(context.GetPtr(), decodeThread));
                ASSERT_EQ(VXR_OK, decoder->SetOutputDataCallback(callback.GetPtr()));
            }
        }
        ASSERT_EQ(VXR_OK, decoder->SetProperty(L"CodecId", static_cast<int64_t>(c.codec)));
        ASSERT_EQ(VXR_OK, decoder->SetProperty(L"SurfacePoolSize", static_cast<int64_t>(0)));  // the codec's
        ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, c.sizeAtInit ? stream.size.first : 0,
                                        c.sizeAtInit ? stream.size.second : 0));
        size_t next = 0;
        for (int k = 0; k < 30; ++k) {
            if (k == 11) {  // a seek back to the start
                ASSERT_EQ(VXR_OK, decoder->Flush());
                next = 0;
            } else if (k == 21) {  // the stream ends, and starts again
                drain();
                ASSERT_EQ(VXR_OK, decoder->Reinit(0, 0));
                next = 0;
            }
            VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(stream.packets[next++ % stream.packets.size()]);
            VXR_RESULT r = decoder->SubmitInput(in.GetPtr());
            // A full pool waits for the render thread to let go of a picture.
            for (int waits = 0; r == VXR_DECODER_NO_FREE_SURFACES && waits < 1000000; ++waits) {
                if (!show()) std::this_thread::yield();
                r = decoder->SubmitInput(in.GetPtr());
            }
            ASSERT_EQ(VXR_OK, r) << "input " << k;
            show();
        }
        // The channel changes with pictures still in the pool, while the render thread takes
        // those it has off the screen.
        decodeThread.stopping = true;
        if (round % 3 != 2) render.Clear();
        ASSERT_EQ(VXR_OK, decoder->Terminate());
        if (round % 2 == 0) decoder.Reset();
        decodeThread.stops++;
        decodeThread.stopping = false;
    }
    decoder.Reset();
    render.Finish();
    EXPECT_GT(render.shown, 500u);
    EXPECT_EQ(0u, render.unreadable);
    EXPECT_EQ(0u, render.changed);
}

// Monochrome pictures reach the driver as chroma_format_idc 0 and decode as ffmpeg decodes them
// (grey chroma), in every output mode, with every listed reference checked: B pictures with
// weighted P pictures (their pred_weight_table has no chroma part), MBAFF frames, and
// memory_management_control_operation 5 written after such a table.
TEST_F(WholeDecoderMonochrome, PicturesHashAsFfmpegDecodesThem) {
    for (const char* name : {"mono", "mono_mbaff", "mono_mmco5"}) {
        const std::vector<uint8_t> stream = Made(std::string(name) + ".264");
        const std::vector<std::string> expected = MadeHashes(std::string(name) + ".264");
        ASSERT_FALSE(stream.empty()) << name;
        ASSERT_GE(expected.size(), 6u) << name;
        for (const ModeCase& m : kModes) {
            SCOPED_TRACE(std::string(name) + " " + m.name);
            Start(VXR_CODEC_H264, m, 0, 0);
            Submit(stream);
            Finish();
            EXPECT_EQ(expected, hashes);
            const std::vector<DxvaStandinFrame> frames = D3D11StandinGetFrames();
            EXPECT_EQ(expected.size(), frames.size());
            for (const DxvaStandinFrame& f : frames) {
                EXPECT_EQ(0, SubmittedPicParams(f).chroma_format_idc) << f.Serial;
                EXPECT_TRUE(f.Decoded) << f.Serial << ": " << f.DecodeStatus;
            }
        }
    }
}

// Frames the stand-in refuses among frames it decodes, in one input: a changed byte of the second
// slice record refuses every picture of three slices (aud_slices) and none of one slice
// (nob_poc2, after it). The input answers the decoder's failure, also when a pool too small for
// its pictures makes it take several calls; each refused frame has its Error trace and gives no
// picture; the other stream's pictures come out as ffmpeg decodes them.
TEST_F(WholeDecoderRun, FramesTheStandinRefusesAreTheDecodersFailureNotPictures) {
    const std::vector<std::string> expected = ReferenceHashes("h264/nob_poc2.framemd5");
    const size_t refusedPictures = ReferenceHashes("h264/aud_slices.framemd5").size();
    ASSERT_FALSE(expected.empty());
    ASSERT_GT(refusedPictures, 0u);
    std::vector<uint8_t> input = ReadData("h264/aud_slices.264");
    const std::vector<uint8_t> second = ReadData("h264/nob_poc2.264");
    ASSERT_FALSE(input.empty());
    input.insert(input.end(), second.begin(), second.end());
    for (const int64_t poolSize : {0, 2}) {  // 0: the default pool, large enough for one call
        SCOPED_TRACE(poolSize);
        decoder.Reset();
        hashes.clear();
        D3D11StandinReset();
        D3D11StandinSetBufferMutation(
            DXVA2_SliceControlBufferType,
            sizeof(DXVA_Slice_H264_Short) + offsetof(DXVA_Slice_H264_Short, BSNALunitDataLocation) + 3, 0x40);
        Make(kStreams[0], kModes[0]);
        ASSERT_EQ(VXR_OK, decoder->SetProperty(L"SurfacePoolSize", poolSize));
        ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 0, 0));
        vxr::test::TraceCapture trace(L"VXRDecoderHBKImpl");
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(input);
        VXR_RESULT r = decoder->SubmitInput(in.GetPtr());
        int calls = 1;
        for (; r == VXR_DECODER_NO_FREE_SURFACES && calls < 100; ++calls) {
            Collect();
            r = decoder->SubmitInput(in.GetPtr());
        }
        EXPECT_EQ(VXR_FAIL, r);
        EXPECT_EQ(poolSize == 0, calls == 1);
        Collect();
        ASSERT_EQ(VXR_OK, decoder->Drain());
        Collect();
        EXPECT_EQ(expected, hashes);
        size_t refused = 0;
        for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) {
            if (f.Decoded) {
                EXPECT_EQ(S_OK, f.EndResult);
                continue;
            }
            EXPECT_EQ("malformed buffers: slice outside the bitstream buffer", f.DecodeStatus);
            EXPECT_EQ(E_FAIL, f.EndResult);
            ++refused;
        }
        EXPECT_EQ(refusedPictures, refused);
        EXPECT_EQ(refused, trace.Errors(L"VXRDecoderHBKImpl"));
        EXPECT_EQ(refused, trace.Count(L"DecodeFrame() - EndDecodeFrame() failed"));
    }
}

// JPEGs by cjpeg: baseline 4:2:0 ones, whatever their tables, restart interval, fill bytes or
// trailing bytes, decode as ffmpeg decodes them, baseline and extended 4:2:2 ones to the NV12 of
// ffmpeg's 4:2:2 picture; what the driver does not decode is refused with the reason, a picture
// the parser cannot take with its failure, and a good picture after either still decodes.
TEST_F(WholeDecoderOtherEncoders, JpegsDecodeAsFfmpegOrAreRefused) {
    const wchar_t* const kParserRefusal = L"input is neither one whole JPEG image nor two of one size";
    const struct {
        const char* file;
        VXR_RESULT answer;
        const wchar_t* reason;  // null: decoded
    } cases[] = {
        {"jpeg_optimized.jpg", VXR_OK, nullptr},
        {"jpeg_restart65496.jpg", VXR_OK, nullptr},
        {"jpeg_fill.jpg", VXR_OK, nullptr},
        {"jpeg_trailing_ff.jpg", VXR_OK, nullptr},
        {"jpeg_s422.jpg", VXR_OK, nullptr},
        {"jpeg_s422_extended.jpg", VXR_OK, nullptr},
        {"jpeg_progressive.jpg", VXR_NOT_SUPPORTED,
         L"MJPEG progressive Huffman frame (marker 0xC2), 8-bit, 4:2:0, 192x144"},
        {"jpeg_arithmetic.jpg", VXR_NOT_SUPPORTED, L"MJPEG extended arithmetic frame (marker 0xC9), 8-bit, 4:2:0"},
        {"jpeg_precision12.jpg", VXR_NOT_SUPPORTED, L"MJPEG baseline frame (marker 0xC0), 12-bit, 4:2:0"},
        {"jpeg_s444.jpg", VXR_NOT_SUPPORTED,
         L"MJPEG baseline frame (marker 0xC0), 8-bit, 4:4:4, 192x144: only 8-bit baseline or extended 4:2:0 or 4:2:2 "
         L"is decoded"},
        {"jpeg_s440.jpg", VXR_NOT_SUPPORTED, L"MJPEG baseline frame (marker 0xC0), 8-bit, 4:4:0"},
        {"jpeg_grey.jpg", VXR_NOT_SUPPORTED, L"MJPEG baseline frame (marker 0xC0), 8-bit, grey"},
        {"jpeg_rgb.jpg", VXR_NOT_SUPPORTED, L"MJPEG baseline frame (marker 0xC0), 8-bit, RGB"},
        {"jpeg_cmyk.jpg", VXR_NOT_SUPPORTED, L"MJPEG baseline frame (marker 0xC0), 8-bit, four components"},
        {"jpeg_cut.jpg", VXR_FAIL, kParserRefusal},
    };
    const std::vector<uint8_t> good = Made("jpeg_baseline.jpg");
    const std::vector<std::string> goodHashes = MadeHashes("jpeg_baseline.jpg");
    ASSERT_EQ(1u, goodHashes.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Start(VXR_CODEC_MJPEG, kModes[0], 192, 144);
        const std::vector<uint8_t> picture = Made(c.file);
        ASSERT_FALSE(picture.empty());
        if (c.reason == nullptr) {
            const std::vector<std::string> expected = MadeHashes(c.file);
            ASSERT_EQ(1u, expected.size());
            Submit(picture);
            Finish();
            EXPECT_EQ(expected, hashes);
            continue;
        }
        vxr::test::TraceCapture trace;
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(picture);
        EXPECT_EQ(c.answer, decoder->SubmitInput(in.GetPtr()));
        EXPECT_TRUE(trace.Contains(c.reason));
        Submit(good);
        Finish();
        EXPECT_EQ(goodHashes, hashes);
        EXPECT_EQ(1u, D3D11StandinGetFrames().size());
    }
}

// A picture of another size: with adaptive change off the decoder answers
// VXR_RESOLUTION_CHANGED and, set up again, decodes it whole; with it on, every picture comes
// out at its own size.
TEST_F(WholeDecoderOtherEncoders, AJpegOfAnotherSizeIsASizeChange) {
    const std::vector<uint8_t> small = Made("jpeg_baseline.jpg");
    const std::vector<uint8_t> large = Made("jpeg_640x480.jpg");
    const std::vector<std::string> smallHashes = MadeHashes("jpeg_baseline.jpg");
    const std::vector<std::string> largeHashes = MadeHashes("jpeg_640x480.jpg");
    ASSERT_EQ(1u, smallHashes.size());
    ASSERT_EQ(1u, largeHashes.size());

    Start(VXR_CODEC_MJPEG, kModes[0], 192, 144);
    Submit(small);
    Finish();
    EXPECT_EQ(smallHashes, hashes);
    VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(large);
    EXPECT_EQ(VXR_RESOLUTION_CHANGED, decoder->SubmitInput(in.GetPtr()));
    int64_t currentWidth = 0;
    EXPECT_EQ(VXR_OK, decoder->GetProperty(L"CurrentWidth", &currentWidth));
    EXPECT_EQ(640, currentWidth);
    hashes.clear();
    ASSERT_EQ(VXR_OK, decoder->Terminate());
    ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 640, 480));
    Submit(large);
    Finish();
    EXPECT_EQ(largeHashes, hashes);
    EXPECT_EQ(640, outputWidth);
    EXPECT_EQ(480, outputHeight);

    decoder.Reset();
    hashes.clear();
    Make(StreamCase{"", VXR_CODEC_MJPEG, Feed::Images, "", ""}, kModes[0]);
    ASSERT_EQ(VXR_OK, decoder->SetProperty(L"AdaptiveResolutionChange", VXRVariant(true)));
    ASSERT_EQ(VXR_OK, decoder->SetProperty(L"AllocWidth", static_cast<int64_t>(640)));
    ASSERT_EQ(VXR_OK, decoder->SetProperty(L"AllocHeight", static_cast<int64_t>(480)));
    ASSERT_EQ(VXR_OK, decoder->Init(VXR_SURFACE_NV12, 192, 144));
    std::vector<std::string> expected;
    for (const std::vector<uint8_t>* picture : {&small, &large, &small}) {
        Submit(*picture);
        Finish();
        expected.push_back(picture == &small ? smallHashes[0] : largeHashes[0]);
    }
    EXPECT_EQ(expected, hashes);
}

// MPEG-4 part 2 of other encoders, each whole in one input: an interlaced stream with two B-VOPs
// in a row and an Xvid stream whose groups repeat their headers (with not-coded VOPs) decode as
// ffmpeg decodes them; a GMC stream (sprite_enable 2) is refused, no picture of it comes out.
TEST_F(WholeDecoderOtherEncoders, Mpeg4StreamsDecodeAsFfmpegOrAreRefused) {
    for (const char* file : {"mpeg4_interlaced_2b.m4v", "mpeg4_xvid.m4v"}) {
        SCOPED_TRACE(file);
        Start(VXR_CODEC_MPEG4, kModes[0], 0, 0);
        Submit(Made(file));
        Finish();
        const std::vector<std::string> expected = MadeHashes(file);
        ASSERT_GE(expected.size(), 10u);
        EXPECT_EQ(expected, hashes);
        for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) EXPECT_TRUE(f.Decoded) << f.DecodeStatus;
    }

    Start(VXR_CODEC_MPEG4, kModes[0], 0, 0);
    vxr::test::TraceCapture trace;
    VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(ReadData("mpeg4/xvid_gmc.m4v"));
    EXPECT_EQ(VXR_NOT_SUPPORTED, decoder->SubmitInput(in.GetPtr()));
    EXPECT_TRUE(trace.Contains(L"sprite_enable 2: sprites and global motion compensation are not decoded"));
    EXPECT_TRUE(trace.Contains(L"sprite_enable 2 (GMC)"));
    Finish();
    EXPECT_TRUE(hashes.empty());
    EXPECT_TRUE(D3D11StandinGetFrames().empty());
}

// Cameras' 4:2:2 MJPEG decodes to the NV12 of ffmpeg's 4:2:2 pictures in every mode: images
// of an AVI, one per input, first with their own Huffman tables, then without tables (the
// defaults meant, not the tables of the images before them); and a field pair in one input,
// each field into its rows.
TEST_F(WholeDecoderOtherEncoders, CameraMjpeg422DecodesToTheNv12OfFfmpegsPictures) {
    const std::vector<std::string> frameHashes = MadeHashes("camera422.jpg");
    const std::vector<std::string> fieldHashes = MadeHashes("fields422.jpg");
    ASSERT_EQ(6u, frameHashes.size());
    ASSERT_EQ(2u, fieldHashes.size());
    for (const ModeCase& m : kModes) {
        SCOPED_TRACE(m.name);
        Start(VXR_CODEC_MJPEG, m, 320, 240);
        for (int n = 1; n <= 6; ++n) Submit(Made("camera422_" + std::to_string(n) + ".jpg"));
        Finish();
        EXPECT_EQ(frameHashes, hashes);
        for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) EXPECT_TRUE(f.Decoded) << f.DecodeStatus;

        Start(VXR_CODEC_MJPEG, m, 175, 72);
        fields = true;
        Submit(Made("fields422.jpg"));
        Finish();
        fields = false;
        EXPECT_EQ(fieldHashes, hashes);
        for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) EXPECT_TRUE(f.Decoded) << f.DecodeStatus;
    }
}

// Odd sizes (a 227x149 JPEG in 4:2:0 and in 4:2:2, a 175x143 MPEG-4 stream) decode to exactly
// ffmpeg's pictures, whatever the reorder mode, the surface copy and who allocates the outputs.
TEST_F(WholeDecoderOtherEncoders, OddSizesDecodeAsFfmpegInEveryMode) {
    const struct {
        const char* file;
        int32_t codec;
        int32_t width, height;
    } cases[] = {{"jpeg_odd.jpg", VXR_CODEC_MJPEG, 227, 149},
                 {"jpeg_s422_odd.jpg", VXR_CODEC_MJPEG, 227, 149},
                 {"mpeg4_odd.m4v", VXR_CODEC_MPEG4, 175, 143}};
    for (const auto& c : cases) {
        const std::vector<std::string> expected = MadeHashes(c.file);
        ASSERT_FALSE(expected.empty());
        for (const ModeCase& m : kModes) {
            SCOPED_TRACE(std::string(c.file) + " " + m.name);
            Start(c.codec, m, c.codec == VXR_CODEC_MJPEG ? c.width : 0, c.codec == VXR_CODEC_MJPEG ? c.height : 0);
            Submit(Made(c.file));
            Finish();
            EXPECT_EQ(expected, hashes);
            EXPECT_EQ(c.width, outputWidth);
            EXPECT_EQ(c.height, outputHeight);
        }
    }
}

// Runs of 12 and 16 B pictures between two anchors come out in display order, as ffmpeg decodes
// them: MPEG-2 fed one frame per input as ffmpeg's parser cuts it, MPEG-4 part 2 whole.
TEST_F(WholeDecoderLongBRuns, RunsOfMoreThanSevenBPicturesComeOutInDisplayOrder) {
    const struct {
        const char* file;
        int32_t codec;
    } cases[] = {
        {"mpeg2_bf12.m2v", VXR_CODEC_MPEG2}, {"mpeg2_bf16.m2v", VXR_CODEC_MPEG2}, {"mpeg4_bf16.m4v", VXR_CODEC_MPEG4}};
    for (const auto& c : cases) {
        const std::vector<std::string> expected = MadeHashes(c.file);
        ASSERT_EQ(40u, expected.size()) << c.file;
        for (const ModeCase& m : {kModes[0], kModes[2]}) {
            SCOPED_TRACE(std::string(c.file) + " " + m.name);
            Start(c.codec, m, 0, 0);
            if (c.codec == VXR_CODEC_MPEG2) {
                const std::string name(c.file);
                const std::vector<std::vector<uint8_t>> packets = MadePackets(name.substr(0, name.rfind('.')));
                ASSERT_EQ(40u, packets.size());
                for (const std::vector<uint8_t>& packet : packets) Submit(packet);
            } else {
                Submit(Made(c.file));
            }
            Finish();
            EXPECT_EQ(expected, hashes);
            for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) EXPECT_TRUE(f.Decoded) << f.DecodeStatus;
        }
    }
}

namespace {

// The shared MPEG-2 conformance streams: field pairs of both orders among frame pictures, and
// closed GOPs that begin with B pictures predicting only backward.
enum class Mpeg2Feed {
    OnePicture,    // one picture per input, each with the headers before it
    FfmpegPackets  // as ffmpeg's parser packetizes the stream: a field pair in one input
};

struct SharedMpeg2Case {
    const char* stream;
    Mpeg2Feed feed;
};

void PrintTo(const SharedMpeg2Case& c, std::ostream* os) {
    *os << c.stream << (c.feed == Mpeg2Feed::OnePicture ? " one picture per input" : " ffmpeg's packets");
}

// The stream cut before the first start code after each picture's slices (a sequence end stays
// with the picture before it).
std::vector<std::vector<uint8_t>> OnePicturePerInput(const std::vector<uint8_t>& s) {
    std::vector<std::vector<uint8_t>> inputs;
    size_t begin = 0;
    bool inSlices = false;
    for (size_t i = 0; i + 4 <= s.size(); ++i) {
        if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
        const uint8_t code = s[i + 3];
        const bool slice = code >= 0x01 && code <= 0xAF;
        if (inSlices && !slice && code != 0xB7) {
            inputs.emplace_back(s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(i));
            begin = i;
        }
        inSlices = slice;
        i += 3;
    }
    inputs.emplace_back(s.begin() + static_cast<long>(begin), s.end());
    return inputs;
}

// The packets are made once per suite by scripts/teststreams/mpeg2packets.sh.
class WholeDecoderSharedMpeg2 : public WholeDecoderMadeStreams<kMpeg2Packets>,
                                public ::testing::WithParamInterface<SharedMpeg2Case> {
protected:
    static bool Present(const char* stream) {
        return vxr::test::FileExists(vxr::test::SharedTestDataPath(std::string(stream) + ".m2v")) &&
               vxr::test::FileExists(vxr::test::SharedTestDataPath(std::string(stream) + ".framemd5"));
    }

    static std::vector<std::vector<uint8_t>> Inputs(const SharedMpeg2Case& c) {
        if (c.feed == Mpeg2Feed::OnePicture) {
            return OnePicturePerInput(
                vxr::test::ReadFileBytes(vxr::test::SharedTestDataPath(std::string(c.stream) + ".m2v")));
        }
        return MadePackets(c.stream);
    }
};

const SharedMpeg2Case kSharedMpeg2Cases[] = {
    {"mpeg2-sony-ct3", Mpeg2Feed::OnePicture},      {"mpeg2-sony-ct3", Mpeg2Feed::FfmpegPackets},
    {"mpeg2-tcela-8-fp-dp", Mpeg2Feed::OnePicture}, {"mpeg2-tcela-8-fp-dp", Mpeg2Feed::FfmpegPackets},
    {"mpeg2-sony-ct1", Mpeg2Feed::OnePicture},      {"mpeg2-sony-ct1", Mpeg2Feed::FfmpegPackets},
};

}  // namespace

// Every input is taken (VXR_OK), every picture decoded, and the frames hash as ffmpeg decodes
// the stream, in display order.
TEST_P(WholeDecoderSharedMpeg2, OutputsHashAsFfmpegDecodesTheStream) {
    const SharedMpeg2Case& c = GetParam();
    if (!Present(c.stream)) GTEST_SKIP() << "shared stream " << c.stream << " not present";
    const std::vector<std::vector<uint8_t>> inputs = Inputs(c);
    ASSERT_FALSE(inputs.empty());
    Start(VXR_CODEC_MPEG2, kModes[0], 0, 0);
    for (const std::vector<uint8_t>& input : inputs) Submit(input);
    Finish();
    EXPECT_EQ(vxr::test::ReadFrameMd5(vxr::test::SharedTestDataPath(std::string(c.stream) + ".framemd5")), hashes);
    for (const DxvaStandinFrame& f : D3D11StandinGetFrames()) EXPECT_TRUE(f.Decoded) << f.DecodeStatus;
}

INSTANTIATE_TEST_SUITE_P(SharedStreams, WholeDecoderSharedMpeg2, ::testing::ValuesIn(kSharedMpeg2Cases),
                         [](const ::testing::TestParamInfo<SharedMpeg2Case>& info) {
                             std::string name = info.param.stream;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name +
                                    (info.param.feed == Mpeg2Feed::OnePicture ? "_OnePicture" : "_FfmpegPackets");
                         });

// A field pair in one input is one interlaced frame carrying that input's time stamp
// (timestamp mode 0). The stream has no B pictures: its frames come out in input order.
TEST_F(WholeDecoderSharedMpeg2, AFieldPairInOneInputIsOneFrameWithItsInputsTimestamp) {
    const SharedMpeg2Case c = {"mpeg2-tcela-8-fp-dp", Mpeg2Feed::FfmpegPackets};
    if (!Present(c.stream)) GTEST_SKIP() << "shared stream " << c.stream << " not present";
    const std::vector<std::vector<uint8_t>> packets = Inputs(c);
    ASSERT_EQ(4u, packets.size());
    Start(VXR_CODEC_MPEG2, kModes[0], 0, 0);
    std::vector<int64_t> expected;
    for (size_t k = 0; k < packets.size(); ++k) {
        VXRInterfacePtr_T<VXRBuffer> in = context->MakeHostBuffer(packets[k]);
        expected.push_back(1000000 + static_cast<int64_t>(k) * 333667);
        in->SetPts(expected.back());
        in->SetDuration(333667);
        SubmitData(in.GetPtr());
    }
    ASSERT_EQ(VXR_OK, decoder->Drain());
    Collect();
    EXPECT_EQ(expected, timestamps);
    for (uint32_t type : frameTypes) EXPECT_TRUE(type == 0x05000000u || type == 0x09000000u) << std::hex << type;
    EXPECT_EQ(2 * packets.size(), D3D11StandinGetFrames().size());  // a field each
}
